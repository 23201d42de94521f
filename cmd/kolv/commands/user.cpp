/*
 * Asks the registry for the signed-in user and derives one fact per function. Each function makes
 * its own GetUser call, and a failed lookup gives the same message suggesting `kolv init`.
 */
#include "cmd/kolv/commands/user.h"

namespace cmd::kolv::commands {
namespace {

constexpr const char* kTroubleVerifying = "Error: Trouble verifying user. Try running 'kolv init' again.";

}  // namespace

platform::Result<bool> isInternalUser(const Context& ctx, RegistryClient& client) {
  auto user = client.GetUser(ctx);
  if (!user) return platform::Fail(kTroubleVerifying);
  return user->LevelID == "LVL_INTERNAL" || user->LevelID == "LVL_ADMIN";
}

platform::Result<TermsAcceptance> hasUserAcceptedTerms(const Context& ctx, RegistryClient& client) {
  auto user = client.GetUser(ctx);
  if (!user) return platform::Fail(kTroubleVerifying);
  return TermsAcceptance{user->Legal.Developer > 0 && user->Legal.Partner > 0, *user};
}

}  // namespace cmd::kolv::commands
