/*
 * Carries out the team commands against a team service and an extension service, logging each
 * failure before returning it. getExtensionTeam finds the team: a given team ID is fetched
 * directly, otherwise the team comes through the extension's latest version. When neither ID is
 * given, the extension ID is first read from a manifest. Invitations, updates and removals check
 * the caller's or the target's membership on that team before calling the team service.
 * getValidRole turns a role ID or name into the service's role, and invitations and updates refuse
 * the owner role.
 */
#include "internal/controller/team.h"

#include <filesystem>

#include "internal/controller/utils.h"
#include "platform/gofmt/gofmt.h"

namespace internal::controller {
namespace {

using platform::gofmt::Sprintf;

// The extension's identifier from the manifest, read only when neither a
// team nor an extension was named.
platform::Result<std::string> teamExtension(const std::string& teamID, const std::string& extensionID,
                                            std::istream* manifest) {
  // Either identifier is enough here: with only a team ID the empty extension ID returned goes
  // unused, because getExtensionTeam takes the team first.
  if (!teamID.empty() || !extensionID.empty()) return extensionID;
  auto m = readManifestContents(manifest);
  if (!m) return platform::Fail(m.error());
  return m->GetExtensionID();
}

// Returns a pointer into team.Users, usable only while team lives, or null when no member has
// exactly that user name.
const entities::TeamUser* findByUsername(const entities::Team& team, const std::string& username) {
  for (const auto& user : team.Users) {
    if (user.Username == username) return &user;
  }
  return nullptr;
}

}  // namespace

platform::Result<entities::Team> getExtensionTeam(const transaction::Context& ctx,
                                                  service::extensions::Service& extensions,
                                                  service::teams::Service& teams, const std::string& extensionID,
                                                  const std::string& teamID) {
  // A team ID wins over the extension, and the extension service is then not called at all.
  if (!teamID.empty()) return teams.Get(ctx, teamID);
  auto extension = extensions.GetVersion(ctx, extensionID, "latest");
  if (!extension) return platform::Fail(extension.error());
  return teams.Get(ctx, extension->TeamID);
}

platform::Result<entities::Role> TeamController::getValidRole(const transaction::Context& ctx,
                                                              const std::string& role) const {
  // Roles are fetched from the service on every call; nothing is cached between calls.
  auto roles = TeamService->ListRoles(ctx);
  if (!roles) {
    Logger->Infof("%v", roles.error());
    return platform::Fail(roles.error());
  }
  // Both ID and name are accepted, compared exactly and case-sensitively; the first match in the
  // service's order wins.
  for (const auto& r : *roles) {
    if (r.ID == role || r.Name == role) return r;
  }
  // The hint names every role but the owner, which can't be chosen here. For example, roles Owner
  // (ROLE_OWNER), Admin and Developer give "Error: Invalid role; must be one of Admin, Developer."
  std::string names;
  for (const auto& r : *roles) {
    if (r.ID == kOwnerRoleID) continue;
    if (!names.empty()) names += ", ";
    names += r.Name;
  }
  platform::Error err(Sprintf("Error: %v %v", "Invalid role;", Sprintf("must be one of %s.", names)));
  Logger->Infof("%v", err);
  return platform::Fail(std::move(err));
}

platform::Status TeamController::ListRoles(const transaction::Context& ctx) const {
  auto roles = TeamService->ListRoles(ctx);
  if (!roles) {
    Logger->Infof("%v", roles.error());
    return platform::Fail(roles.error());
  }
  return Presenter->DisplayTabularRolePermissions(*roles);
}

platform::Status TeamController::CreateTeamInvitation(const transaction::Context& ctx, const std::string& teamID,
                                                      const std::string& extensionID, const std::string& userID,
                                                      const std::string& email, const std::string& role,
                                                      const std::string& language,
                                                      const platform::fsutil::OpenedRoot& extensionDir) const {
  std::string extension = extensionID;
  // The manifest is read only when neither identifier is given; with a team ID alone, extension
  // stays empty and getExtensionTeam uses the team.
  if (teamID.empty() && extensionID.empty()) {
    auto m = ReadManifestContentsFromDir(extensionDir);
    if (!m) {
      Logger->Infof("%v", m.error());
      return platform::Fail(m.error());
    }
    extension = m->GetExtensionID();
  }

  auto team = getExtensionTeam(ctx, *ExtensionService, *TeamService, extension, teamID);
  if (!team) {
    Logger->Infof("%v", team.error());
    return platform::Fail(team.error());
  }

  // The inviter is found by user ID, unlike memberTeam, which matches by user name; a caller not
  // on the team gets a login hint.
  const entities::TeamUser* self = nullptr;
  for (const auto& user : team->Users) {
    if (user.ID == userID) {
      self = &user;
      break;
    }
  }
  if (self == nullptr) {
    platform::Error err(Sprintf("Error: %v %v", Sprintf("Unable to verify user permissions for team %s.", team->ID),
                                "Run 'kolv init' and ensure you're logged into the correct account."));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }
  // Membership alone isn't enough: the member's permissions must allow inviting.
  if (!self->Permissions.InviteTeamMember) {
    platform::Error err(Sprintf("Error: %v %v", "You are unauthorized to invite members to this team.",
                                "To view team roles, run 'kolv view roles'. To change your role, ask a team "
                                "administrator to promote you to the Admin role."));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }

  // The role is checked only after both permission checks, so an unauthorized caller is refused
  // before the role list is fetched.
  auto valid = getValidRole(ctx, role);
  if (!valid) return platform::Fail(valid.error());
  if (valid->ID == kOwnerRoleID) {
    platform::Error err(Sprintf("Error: %v %v", "Unable to add another owner.",
                                "Only one owner is allowed per extension team. To transfer ownership, go to the "
                                "Developer Portal and navigate to Team tab."));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }

  // The service gets the role's ID even when the caller gave its name; the log lines below then
  // show the role's name.
  if (auto st = TeamService->CreateInvitation(ctx, team->ID, email, valid->ID, language); !st) {
    Logger->Infof("%v", st.error());
    return st;
  }
  Logger->Infof("Team invitation sent:");
  Logger->Infof("Email - %s", email);
  Logger->Infof("Team - %s", team->ID);
  Logger->Infof("Role - %s", valid->Name);
  return {};
}

platform::Status TeamController::GetTeam(const transaction::Context& ctx, const std::string& teamID,
                                         const std::string& extensionID, std::istream* manifest) const {
  auto extension = teamExtension(teamID, extensionID, manifest);
  if (!extension) {
    Logger->Infof("Unable to read extension manifest: %v", extension.error());
    return platform::Fail(extension.error());
  }
  auto team = getExtensionTeam(ctx, *ExtensionService, *TeamService, *extension, teamID);
  if (!team) {
    Logger->Infof("%v", team.error());
    return platform::Fail(team.error());
  }
  if (auto st = Presenter->DisplayTeam(*team); !st) {
    // teamID is logged as given, so it is empty when the team was found through the extension.
    Logger->Infof("Unable to display information for team %s: %v", teamID, st.error());
    return st;
  }
  return {};
}

platform::Result<entities::Team> TeamController::memberTeam(const transaction::Context& ctx,
                                                            const std::string& username, const std::string& teamID,
                                                            const std::string& extensionID, std::istream* manifest,
                                                            Format manifestFailure,
                                                            const char* notFoundSentence) const {
  // The user name is checked before any manifest read or service call.
  if (username.empty()) {
    Logger->Infof("missing required username");
    return platform::Fail("invalid username");
  }
  auto extension = teamExtension(teamID, extensionID, manifest);
  if (!extension) {
    // manifestFailure is a format taking one error, so each caller picks this line's wording.
    Logger->Infof(manifestFailure, extension.error());
    return platform::Fail(extension.error());
  }
  auto team = getExtensionTeam(ctx, *ExtensionService, *TeamService, *extension, teamID);
  if (!team) {
    Logger->Infof("%v", team.error());
    return platform::Fail(team.error());
  }
  // Membership is checked by user name, the same key the service calls below receive.
  if (findByUsername(*team, username) == nullptr) {
    // For example, notFoundSentence "Trouble updating user." and user name u1 give "Error: Trouble
    // updating user. User u1 not found on team. To view team users, run 'kolv view team'."
    platform::Error err(Sprintf(
        "Error: %v %v", notFoundSentence,
        Sprintf("User %v not found on team. To view team users, run 'kolv view team'.", username)));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }
  return team;
}

platform::Status TeamController::UpdateUser(const transaction::Context& ctx, const std::string& username,
                                            const std::string& role, const std::string& teamID,
                                            const std::string& extensionID, std::istream* manifest) const {
  auto team = memberTeam(ctx, username, teamID, extensionID, manifest, "Unable to read extension manifest: %v",
                         "Trouble updating user.");
  if (!team) return platform::Fail(team.error());
  // The member is confirmed on the team before the role is looked up.
  auto valid = getValidRole(ctx, role);
  if (!valid) return platform::Fail(valid.error());
  // The owner role can't be assigned here; the message sends the user to the portal.
  if (valid->ID == kOwnerRoleID) {
    platform::Error err("unable to transfer ownership in kolv. Log into the developer portal to complete this action");
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }
  // The user is named by user name and the role by the ID found above.
  if (auto updated = TeamService->UpdateUser(ctx, team->ID, username, valid->ID); !updated) {
    Logger->Infof("%v", updated.error());
    return platform::Fail(updated.error());
  }
  Logger->Infof("Updated %s to %s on team %s", username, valid->Name, team->ID);
  return {};
}

platform::Status TeamController::RemoveUser(const transaction::Context& ctx, const std::string& username,
                                            const std::string& teamID, const std::string& extensionID,
                                            std::istream* manifest) const {
  // Unlike UpdateUser, a manifest failure is logged as the bare error.
  auto team = memberTeam(ctx, username, teamID, extensionID, manifest, "%v", "Trouble removing user.");
  if (!team) return platform::Fail(team.error());
  if (auto st = TeamService->RemoveUser(ctx, team->ID, username); !st) {
    Logger->Infof("%v", st.error());
    return st;
  }
  // Success logs nothing, unlike UpdateUser.
  return {};
}

}  // namespace internal::controller
