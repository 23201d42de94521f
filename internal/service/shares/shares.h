#pragma once
// The shares service: which organizations may use an extension, at which
// version and for which audience. The service checks its arguments and
// forwards to its repository; the registry-backed repository calls one
// registry operation per call and classifies failures, naming the
// organization where the registry's messages have room for it.
//
// A command action builds both inline, for one use:
//   auto service = shares::NewService(shares::NewWebRepository(client));

#include <memory>
#include <string>
#include <vector>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::shares {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

// The audience that needs a version: without one nothing would be shared.
inline constexpr const char* kAudienceNone = "none";

class Service {
 public:
  virtual ~Service() = default;
  virtual platform::Status Create(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID, const std::string& version,
                                  const std::string& audience) = 0;
  virtual platform::Status Delete(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID) = 0;
  virtual platform::Result<std::vector<entities::Share>> List(const Context& ctx, const std::string& extensionID) = 0;
  virtual platform::Status Update(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID, const std::string& version,
                                  const std::string& audience) = 0;
};

// The same operations, without checks, against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Status Create(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID, const std::string& version,
                                  const std::string& audience) = 0;
  virtual platform::Status Delete(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID) = 0;
  virtual platform::Result<std::vector<entities::Share>> List(const Context& ctx, const std::string& extensionID) = 0;
  virtual platform::Status Update(const Context& ctx, const std::string& extensionID,
                                  const std::string& organizationID, const std::string& version,
                                  const std::string& audience) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::shares
