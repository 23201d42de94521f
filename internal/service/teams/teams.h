#pragma once
// The teams service: an extension's team, its members and the roles they
// may hold. The service checks identifiers, e-mail addresses and roles and
// forwards to its repository; the registry-backed repository calls one
// registry operation per call, maps the answer and classifies failures.
//
// A command action builds both inline, for one use:
//   auto service = teams::NewService(teams::NewWebRepository(client));

#include <memory>
#include <string>
#include <vector>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::teams {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

// The language of an invitation when none is given.
inline constexpr const char* kDefaultInvitationLanguage = "EN";

class Service {
 public:
  virtual ~Service() = default;
  // An empty language invites in kDefaultInvitationLanguage.
  virtual platform::Status CreateInvitation(const Context& ctx, const std::string& teamID, const std::string& email,
                                            const std::string& roleID, const std::string& language) = 0;
  virtual platform::Result<entities::Team> Get(const Context& ctx, const std::string& teamID) = 0;
  virtual platform::Result<std::vector<entities::Role>> ListRoles(const Context& ctx) = 0;
  // A user name is the member's e-mail address.
  virtual platform::Status RemoveUser(const Context& ctx, const std::string& teamID, const std::string& username) = 0;
  // The member as the registry confirms it: only Username and RoleID are set.
  virtual platform::Result<entities::TeamUser> UpdateUser(const Context& ctx, const std::string& teamID,
                                                          const std::string& username,
                                                          const std::string& roleID) = 0;
};

// The same operations, without checks, against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Status CreateInvitation(const Context& ctx, const std::string& teamID, const std::string& email,
                                            const std::string& roleID, const std::string& language) = 0;
  virtual platform::Result<entities::Team> Get(const Context& ctx, const std::string& teamID) = 0;
  virtual platform::Result<std::vector<entities::Role>> ListRoles(const Context& ctx) = 0;
  virtual platform::Status RemoveUser(const Context& ctx, const std::string& teamID, const std::string& username) = 0;
  virtual platform::Result<entities::TeamUser> UpdateUser(const Context& ctx, const std::string& teamID,
                                                          const std::string& username,
                                                          const std::string& roleID) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::teams
