/*
 * Provides the plugin-types Service and its registry-backed Repository. The service forwards List
 * straight to the repository. The repository makes one registry call and maps each returned type
 * onto entities::PluginType, keeping the registry's order. Failures pass through the registry
 * classifier before being returned.
 */
#include "internal/service/plugintypes/plugintypes.h"

#include <utility>

namespace internal::service::plugintypes {
namespace {

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}
  // No checks: the repository's result, success or error, is returned as is.
  platform::Result<std::vector<entities::PluginType>> List(const Context& ctx) override { return repo->List(ctx); }

 private:
  std::shared_ptr<Repository> repo;
};

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Result<std::vector<entities::PluginType>> List(const Context& ctx) override {
    auto res = client->ListPluginTypes(ctx);
    if (!res) return std::unexpected(extensionregistry::ClassifyRegistryError(res.error()));
    std::vector<entities::PluginType> types;
    types.reserve(res->size());
    for (const auto& t : *res) {
      entities::PluginType type;
      // The registry's type field becomes Name, so names stay the registry's identifiers rather
      // than display text.
      type.Name = t.Type;
      type.Title = t.Title;
      type.Description = t.Description;
      type.TemplateURL = t.TemplateURL;
      type.Status = t.Status;
      type.TemplateManifestURL = t.TemplateManifestURL;
      types.push_back(std::move(type));
    }
    return types;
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

}  // namespace internal::service::plugintypes
