/*
 * Implements the teams repository over the registry client. Each method fills a request or reads
 * an answer for exactly one client call, routes failures through ClassifyRegistryError, and
 * converts wire records into entities. Get builds the team with every user and ListRoles every
 * role; both share toPermissions for the eight permission flags. CreateInvitation and RemoveUser
 * return only success or the classified error. UpdateUser returns a user holding only the username
 * and role ID from the registry's answer.
 */
#include <utility>

#include "internal/service/teams/teams.h"

namespace internal::service::teams {
namespace {

// Registry failures of this area carry no extra texts.
std::unexpected<platform::Error> classified(const platform::Error& err) {
  return std::unexpected(extensionregistry::ClassifyRegistryError(err));
}

// Copies field by field, so a flag added to either type is not carried across until it is added
// here as well.
entities::RolePermissions toPermissions(const extensionregistry::ListRolesPermissions& p) {
  entities::RolePermissions out;
  out.ViewExtension = p.ViewExtension;
  out.ShareExtension = p.ShareExtension;
  out.DeleteExtension = p.DeleteExtension;
  out.SubmitExtension = p.SubmitExtension;
  out.ChangeTeamOwner = p.ChangeTeamOwner;
  out.InviteTeamMember = p.InviteTeamMember;
  out.RemoveTeamMember = p.RemoveTeamMember;
  out.UpdateTeamMemberRole = p.UpdateTeamMemberRole;
  return out;
}

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Status CreateInvitation(const Context& ctx, const std::string& teamID, const std::string& email,
                                    const std::string& roleID, const std::string& language) override {
    // The team ID goes as a separate argument, and email, role and language go in the request
    // object. The service has already replaced an empty language with the default.
    extensionregistry::CreateTeamInvitationRequest req;
    req.Email = email;
    req.RoleID = roleID;
    req.Language = language;
    if (auto st = client->CreateTeamInvitation(ctx, teamID, req); !st) return classified(st.error());
    return {};
  }

  // A pending member reads like any other.
  platform::Result<entities::Team> Get(const Context& ctx, const std::string& teamID) override {
    // On failure no partial team is returned; the classified error replaces it.
    auto res = client->GetTeam(ctx, teamID);
    if (!res) return classified(res.error());
    entities::Team team;
    team.ID = res->TeamID;
    team.ExtensionID = res->ExtensionID;
    team.Name = res->Name;
    team.CreatedAt = res->CreatedAt;
    team.Users.reserve(res->Users.size());
    // Users keep the registry's order, and each gets its own converted permission set.
    for (const auto& u : res->Users) {
      entities::TeamUser user;
      user.ID = u.UserID;
      user.FirstName = u.FirstName;
      user.LastName = u.LastName;
      user.Email = u.Email;
      user.Username = u.Username;
      user.RoleID = u.RoleID;
      user.RoleName = u.RoleName;
      user.Permissions = toPermissions(u.Permissions);
      team.Users.push_back(std::move(user));
    }
    return team;
  }

  platform::Result<std::vector<entities::Role>> ListRoles(const Context& ctx) override {
    auto res = client->ListRoles(ctx);
    if (!res) return classified(res.error());
    std::vector<entities::Role> roles;
    roles.reserve(res->size());
    // Roles keep the registry's order.
    for (const auto& r : *res) {
      entities::Role role;
      role.ID = r.RoleID;
      role.Name = r.Name;
      role.Permissions = toPermissions(r.Permissions);
      roles.push_back(std::move(role));
    }
    return roles;
  }

  platform::Status RemoveUser(const Context& ctx, const std::string& teamID, const std::string& username) override {
    if (auto st = client->RemoveTeamUser(ctx, teamID, username); !st) return classified(st.error());
    return {};
  }

  platform::Result<entities::TeamUser> UpdateUser(const Context& ctx, const std::string& teamID,
                                                  const std::string& username, const std::string& roleID) override {
    // The team ID travels as its own argument, and the role and username travel in the request
    // object.
    extensionregistry::UpdateTeamUserRoleRequest req;
    req.RoleID = roleID;
    req.Username = username;
    auto res = client->UpdateTeamUser(ctx, teamID, req);
    if (!res) return classified(res.error());
    // Only the username and role ID from the answer are filled; names, email, ID and permissions
    // stay empty.
    entities::TeamUser user;
    user.Username = res->User;
    user.RoleID = res->RoleID;
    return user;
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::teams
