#pragma once
// The develop service: the live-development session of one extension
// version at the registry, the files it holds, and incremental updates. The
// service checks nothing (live development has checked the manifest before)
// and forwards to its repository; the registry-backed repository calls one
// registry operation per call and classifies failures, naming the extension
// and version where the registry's messages have room for them.
//
// A command action builds both inline, for one use:
//   auto service = develop::NewService(develop::NewWebRepository(client));

#include <memory>
#include <string>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::service::develop {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

class Service {
 public:
  virtual ~Service() = default;
  // Creates or renews the session. An empty session (IsEmpty) means the
  // registry does not know this extension version.
  virtual platform::Result<entities::DevelopSession> Create(const Context& ctx, const std::string& extensionID,
                                                            const std::string& version) = 0;
  virtual platform::Result<entities::DevelopContext> Get(const Context& ctx, const std::string& extensionID,
                                                         const std::string& version) = 0;
  // Uploads request.FilesToUpload read below extensionDir and deletes
  // request.FileKeysToDelete; the answer is the session's new context.
  virtual platform::Result<entities::DevelopContext> Update(const Context& ctx,
                                                            const platform::fsutil::OpenedRoot& extensionDir,
                                                            const entities::DevelopRequest& request) = 0;
};

// The same operations against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Result<entities::DevelopSession> Create(const Context& ctx, const std::string& extensionID,
                                                            const std::string& version) = 0;
  virtual platform::Result<entities::DevelopContext> Get(const Context& ctx, const std::string& extensionID,
                                                         const std::string& version) = 0;
  virtual platform::Result<entities::DevelopContext> Update(const Context& ctx,
                                                            const platform::fsutil::OpenedRoot& extensionDir,
                                                            const entities::DevelopRequest& request) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
// The develop workers share one client between threads, which it allows.
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::develop
