#pragma once
// The team use cases of an extension: its roles, inviting a user, viewing
// the team, changing a member's role and removing a member. Every extension
// has one team; it is found from a given team identifier or through the
// extension's latest version.

#include <istream>
#include <memory>
#include <string>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/presenter/presenter.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/teams/teams.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::controller {

// The role that owns an extension; it is never handed out here.
inline constexpr const char* kOwnerRoleID = "ROLE_OWNER";

struct TeamController {
  std::shared_ptr<service::teams::Service> TeamService;
  std::shared_ptr<service::extensions::Service> ExtensionService;
  std::shared_ptr<presenter::TeamPresenter> Presenter;  // absent for the commands that print nothing
  std::shared_ptr<logger> Logger;

  platform::Status ListRoles(const transaction::Context& ctx) const;
  // The invitation is sent only by a member who may invite, and never for
  // the owner role. Without identifiers the extension comes from
  // extensionDir/manifest.json.
  platform::Status CreateTeamInvitation(const transaction::Context& ctx, const std::string& teamID,
                                        const std::string& extensionID, const std::string& userID,
                                        const std::string& email, const std::string& role,
                                        const std::string& language,
                                        const platform::fsutil::OpenedRoot& extensionDir) const;
  // Without a team or extension identifier the extension comes from manifest.
  platform::Status GetTeam(const transaction::Context& ctx, const std::string& teamID,
                           const std::string& extensionID, std::istream* manifest) const;
  platform::Status UpdateUser(const transaction::Context& ctx, const std::string& username, const std::string& role,
                              const std::string& teamID, const std::string& extensionID,
                              std::istream* manifest) const;
  platform::Status RemoveUser(const transaction::Context& ctx, const std::string& username,
                              const std::string& teamID, const std::string& extensionID,
                              std::istream* manifest) const;

  // The first role, in the registry's order, whose identifier or name is
  // exactly role.
  platform::Result<entities::Role> getValidRole(const transaction::Context& ctx, const std::string& role) const;

  // The first steps of UpdateUser and RemoveUser: the user name, the
  // extension, its team, and the member's presence on it.
  platform::Result<entities::Team> memberTeam(const transaction::Context& ctx, const std::string& username,
                                              const std::string& teamID, const std::string& extensionID,
                                              std::istream* manifest, Format manifestFailure,
                                              const char* notFoundSentence) const;
};

// The team named by teamID, else the team of the extension's latest version.
platform::Result<entities::Team> getExtensionTeam(const transaction::Context& ctx,
                                                  service::extensions::Service& extensions,
                                                  service::teams::Service& teams, const std::string& extensionID,
                                                  const std::string& teamID);

}  // namespace internal::controller
