/*
 * Implements the teams service as validation in front of a repository. Each method checks the team
 * ID, then the email or username, then the role ID, in that order. Only when all pass does it call
 * the repository once. ListRoles has no arguments and forwards directly. UpdateUser differs by
 * wrapping a refusal into a user message, adding a role hint only for the role check.
 * CreateInvitation replaces an empty language with kDefaultInvitationLanguage.
 */
#include <utility>

#include "internal/service/teams/teams.h"
#include "platform/gofmt/gofmt.h"

namespace internal::service::teams {
namespace {

using platform::gofmt::Sprintf;

// Attached only to a role ID refusal in UpdateUser.
constexpr const char* kInvalidRoleHint =
    "Rerun the command and ensure that the provided role is valid. Run 'kolv view roles' to view valid roles.";

// Updating a member shows the rule's refusal as a user message.
std::unexpected<platform::Error> userMessage(const platform::Error& refusal, const char* hint) {
  // Builds a new failure whose text is "Error: ", then the refusal, then the hint, so the
  // validator's error is not passed on as is.
  return platform::Fail(Sprintf("Error: %v %v", refusal, hint));
}

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Status CreateInvitation(const Context& ctx, const std::string& teamID, const std::string& email,
                                    const std::string& roleID, const std::string& language) override {
    // The validator's Status is returned unchanged, unlike in UpdateUser.
    if (auto st = entities::IsValidTeamID(teamID); !st) return st;
    if (auto st = entities::IsValidEmail(email); !st) return st;
    if (auto st = entities::IsValidRoleID(roleID); !st) return st;
    // Any non-empty language is passed through unchecked; only an empty one is replaced.
    return repo->CreateInvitation(ctx, teamID, email, roleID, language.empty() ? kDefaultInvitationLanguage : language);
  }

  platform::Result<entities::Team> Get(const Context& ctx, const std::string& teamID) override {
    if (auto st = entities::IsValidTeamID(teamID); !st) return std::unexpected(st.error());
    return repo->Get(ctx, teamID);
  }

  // Nothing to validate, so the call goes straight through.
  platform::Result<std::vector<entities::Role>> ListRoles(const Context& ctx) override { return repo->ListRoles(ctx); }

  platform::Status RemoveUser(const Context& ctx, const std::string& teamID, const std::string& username) override {
    if (auto st = entities::IsValidTeamID(teamID); !st) return st;
    // The username must pass the email check, so one that is not an email address is refused
    // before any request.
    if (auto st = entities::IsValidEmail(username); !st) return st;
    return repo->RemoveUser(ctx, teamID, username);
  }

  platform::Result<entities::TeamUser> UpdateUser(const Context& ctx, const std::string& teamID,
                                                  const std::string& username, const std::string& roleID) override {
    if (auto st = entities::IsValidTeamID(teamID); !st) return userMessage(st.error(), "");
    if (auto st = entities::IsValidEmail(username); !st) return userMessage(st.error(), "");
    // Only this refusal carries the hint pointing to the list of valid roles; the two checks above
    // pass an empty hint.
    if (auto st = entities::IsValidRoleID(roleID); !st) return userMessage(st.error(), kInvalidRoleHint);
    return repo->UpdateUser(ctx, teamID, username, roleID);
  }

 private:
  std::shared_ptr<Repository> repo;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  return std::make_shared<service>(std::move(repo));
}

}  // namespace internal::service::teams
