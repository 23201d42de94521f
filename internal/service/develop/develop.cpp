/*
 * Implements the develop service and its registry-backed repository. The service passes each call
 * to its repository with the same arguments and returns the result unchanged. webRepository maps
 * each call to one client operation and returns a successful answer as the client gave it. On
 * failure it replaces the client's error with the one ClassifyRegistryError builds. Both classes
 * live in an anonymous namespace, so NewService and NewWebRepository are the only way to obtain
 * them.
 */
#include "internal/service/develop/develop.h"

#include <utility>

namespace internal::service::develop {
namespace {

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Result<entities::DevelopSession> Create(const Context& ctx, const std::string& extensionID,
                                                    const std::string& version) override {
    return repo->Create(ctx, extensionID, version);
  }
  platform::Result<entities::DevelopContext> Get(const Context& ctx, const std::string& extensionID,
                                                 const std::string& version) override {
    return repo->Get(ctx, extensionID, version);
  }
  platform::Result<entities::DevelopContext> Update(const Context& ctx, const platform::fsutil::OpenedRoot& extensionDir,
                                                    const entities::DevelopRequest& request) override {
    return repo->Update(ctx, extensionDir, request);
  }

 private:
  std::shared_ptr<Repository> repo;
};

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Result<entities::DevelopSession> Create(const Context& ctx, const std::string& extensionID,
                                                    const std::string& version) override {
    auto res = client->CreateDevelopSession(ctx, extensionID, version);
    // Create passes the extension ID and version as extra texts so the classified message can name
    // them. For a 409, for example, the user reads both in the "another developer" text.
    if (!res) return std::unexpected(extensionregistry::ClassifyRegistryError(res.error(), {extensionID, version}));
    return res;
  }

  platform::Result<entities::DevelopContext> Get(const Context& ctx, const std::string& extensionID,
                                                 const std::string& version) override {
    auto res = client->GetDevelopContext(ctx, extensionID, version);
    // No extra texts here, so Get's classified messages say "this extension version" rather than
    // naming it.
    if (!res) return std::unexpected(extensionregistry::ClassifyRegistryError(res.error()));
    return res;
  }

  platform::Result<entities::DevelopContext> Update(const Context& ctx, const platform::fsutil::OpenedRoot& extensionDir,
                                                    const entities::DevelopRequest& request) override {
    auto res = client->DevelopPrereleaseExtension(ctx, extensionDir, request);
    if (!res) {
      // The names come from the request, not from extensionDir. An Update for version 2.0.0-BETA
      // therefore names 2.0.0-BETA, whatever the session was created with.
      return std::unexpected(
          extensionregistry::ClassifyRegistryError(res.error(), {request.ExtensionID, request.Version}));
    }
    return res;
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  return std::make_shared<service>(std::move(repo));
}

std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::develop
