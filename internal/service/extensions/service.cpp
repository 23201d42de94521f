/*
 * Implements the extensions Service as a checking layer in front of a Repository. Each method
 * first refuses bad arguments locally. Only when every check passes does it forward the call
 * unchanged to repo, so a refused call never reaches the registry. Every method except Create
 * validates the extension ID first; the other checks refuse empty strings or lists with the fixed
 * texts below.
 */
#include <utility>

#include "internal/service/extensions/extensions.h"

namespace internal::service::extensions {
namespace {

// Texts of the refusals made before the repository is called.
constexpr const char* kEmptyURL = "invalid url; url must not be empty";
constexpr const char* kEmptyBrands = "invalid list of brands; brands must not be empty";
constexpr const char* kEmptyPluginType = "must specify a plugin type";
constexpr const char* kEmptyVersion = "invalid version; version must not be empty";

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Result<entities::Extension> Create(const Context& ctx, const std::string& party,
                                               const std::string& businessScenario, const std::string& billingTeam,
                                               const std::string& ldapGroup) override {
    // Create forwards with no checks at all. An empty party, scenario, team or group is left for
    // the registry to refuse.
    return repo->Create(ctx, party, businessScenario, billingTeam, ldapGroup);
  }

  platform::Result<std::string> CreateCredential(const Context& ctx, const std::string& extensionID,
                                                 const entities::Connection& connection) override {
    // The validator's own error is returned, so the caller sees its text rather than one defined
    // in this file.
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    return repo->CreateCredential(ctx, extensionID, connection);
  }

  platform::Result<entities::LogDrain> CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                      const std::string& collectorEndpoint,
                                                      const std::vector<std::string>& brands) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // Checks run in a fixed order: with an invalid ID and an empty endpoint, only the ID error is
    // reported. A non-empty endpoint is not otherwise checked here.
    if (collectorEndpoint.empty()) return platform::Fail(kEmptyURL);
    if (brands.empty()) return platform::Fail(kEmptyBrands);
    return repo->CreateLogdrain(ctx, extensionID, collectorEndpoint, brands);
  }

  platform::Result<entities::Plugin> CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                  const std::string& pluginType) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // Any non-empty type is passed on; whether it names a real plugin type is left to the
    // registry.
    if (pluginType.empty()) return platform::Fail(kEmptyPluginType);
    return repo->CreatePlugin(ctx, extensionID, pluginType);
  }

  platform::Result<entities::Extension> Get(const Context& ctx, const std::string& extensionID) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    return repo->Get(ctx, extensionID);
  }

  platform::Result<entities::Extension> GetVersion(const Context& ctx, const std::string& extensionID,
                                                   const std::string& version) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // Unlike Publish, version is passed on unchecked here, so an empty one reaches the repository.
    return repo->GetVersion(ctx, extensionID, version);
  }

  platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context& ctx,
                                                                  const std::string& extensionID) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    return repo->ListLogDrains(ctx, extensionID);
  }

  platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context& ctx,
                                                                         const std::string& extensionID,
                                                                         std::uint64_t limit) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // limit is forwarded as given, zero included.
    return repo->ListVersions(ctx, extensionID, limit);
  }

  // The audience is the registry's to judge.
  platform::Result<CertifyVersionResponse> Publish(const Context& ctx, const std::string& extensionID,
                                                   const std::string& version, const std::string& audience) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // Only emptiness is checked for version; its format, like the audience, is left to the
    // registry.
    if (version.empty()) return platform::Fail(kEmptyVersion);
    return repo->Publish(ctx, extensionID, version, audience);
  }

 private:
  std::shared_ptr<Repository> repo;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  // repo is stored as given, with no null check.
  return std::make_shared<service>(std::move(repo));
}

}  // namespace internal::service::extensions
