#pragma once
// What the registry says about the signed-in user.

#include "cmd/kolv/commands/registryclient.h"
#include "platform/error/error.h"

namespace cmd::kolv::commands {

// True when the user's level is exactly "LVL_INTERNAL" or "LVL_ADMIN".
platform::Result<bool> isInternalUser(const Context& ctx, RegistryClient& client);

struct TermsAcceptance {
  bool accepted = false;  // both legal counters above 0
  internal::clients::extensionregistry::User user;
};
platform::Result<TermsAcceptance> hasUserAcceptedTerms(const Context& ctx, RegistryClient& client);

}  // namespace cmd::kolv::commands
