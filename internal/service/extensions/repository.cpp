/*
 * Implements the extensions Repository over the extension registry client. Each method fills one
 * registry request from its arguments and makes one client call. On failure it returns the error
 * passed through the registry classifier; on success it maps the reply's fields onto the entities
 * types. NewWebRepository is how the anonymous class leaves this file, as a shared Repository. The
 * client pointer is set once in the constructor and is only read afterwards.
 */
#include <utility>

#include "internal/service/extensions/extensions.h"

namespace internal::service::extensions {
namespace {

// Only this exact address asks the registry for a local drain's stream.
constexpr const char* kLocalCollector = "LOCAL";
// The registry's scheme name for an OAuth2 client credential.
constexpr const char* kOAuth2ClientScheme = "oauth2Client";

// Registry failures of this area carry no extra texts.
std::unexpected<platform::Error> classified(const platform::Error& err) {
  // Every failing branch in this file goes through here. The classifier gets only the error, with
  // none of the extra arguments that the shares area passes.
  return std::unexpected(extensionregistry::ClassifyRegistryError(err));
}

// Get and GetVersion both use this mapping. It copies the extension's identifying and descriptive
// fields, plus each plugin's ID, name, description and type, in the registry's order. A reply with
// no plugins gives an empty Plugins list.
entities::Extension toExtension(const extensionregistry::GetExtensionVersionResponse& r) {
  entities::Extension ext;
  ext.ID = r.ExtensionID;
  ext.TeamID = r.TeamID;
  ext.Name = r.Name;
  ext.Description = r.Description;
  ext.Version = r.Version;
  ext.Party = r.Party;
  ext.Plugins.reserve(r.Plugins.size());
  for (const auto& p : r.Plugins) {
    entities::Plugin plugin;
    plugin.ID = p.PluginID;
    plugin.Name = p.Name;
    plugin.Description = p.Description;
    plugin.Type = p.Type;
    ext.Plugins.push_back(std::move(plugin));
  }
  return ext;
}

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Result<entities::Extension> Create(const Context& ctx, const std::string& party,
                                               const std::string& businessScenario, const std::string& billingTeam,
                                               const std::string& ldapGroup) override {
    extensionregistry::CreateExtensionRequest req;
    req.Party = party;
    req.BusinessScenario = businessScenario;
    req.BillingTeam = billingTeam;
    req.LdapGroup = ldapGroup;
    auto res = client->CreateExtension(ctx, req);
    if (!res) return classified(res.error());
    // Only the new ExtensionID is read back from the registry's reply. Every other field of the
    // returned Extension stays at its default, so a later Get is needed to see name, version or
    // plugins.
    entities::Extension ext;
    ext.ID = res->ExtensionID;
    return ext;
  }

  platform::Result<std::string> CreateCredential(const Context& ctx, const std::string& extensionID,
                                                 const entities::Connection& connection) override {
    extensionregistry::OAuth2ClientCredentialRequest req;
    req.Name = connection.Name;
    req.Secret = connection.OAuth2ClientSecret;
    req.Target = connection.Target;
    req.Scheme = kOAuth2ClientScheme;
    // The credential's scope list holds just this one extension, and Shared is false, so the
    // credential is tied to extensionID in both the path and its scope.
    req.Scopes = std::vector<std::string>{extensionID};
    req.Shared = false;
    // The connection's URI fields go into the registry's endpoint fields, which use different
    // names.
    req.OAuth2Client.OAuth2ClientID = connection.OAuth2ClientID;
    req.OAuth2Client.OAuth2AuthEndpoint = connection.OAuth2AuthorizationURI;
    req.OAuth2Client.OAuth2TokenEndpoint = connection.OAuth2TokenURI;
    auto res = client->CreateCredential(ctx, extensionID, req);
    if (!res) return classified(res.error());
    return res->CredentialID;
  }

  platform::Result<entities::LogDrain> CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                      const std::string& collectorEndpoint,
                                                      const std::vector<std::string>& brands) override {
    extensionregistry::CreateLogdrainRequest req;
    req.CollectorEndpoint = collectorEndpoint;
    req.BrandAllowList = brands;
    auto res = client->CreateLogdrain(ctx, extensionID, req);
    if (!res) return classified(res.error());
    // The drain is described as asked for, not as the registry echoes it.
    entities::LogDrain drain;
    drain.ID = res->LogdrainID;
    drain.CollectorEndpoint = collectorEndpoint;
    drain.BrandAllowList = brands;
    // Both conditions must hold. A session the registry returns for any other endpoint is dropped.
    // A LOCAL drain whose reply has no session comes back with CloudWatchSession left at its
    // default.
    if (collectorEndpoint == kLocalCollector && res->CloudWatchSession) {
      const auto& s = *res->CloudWatchSession;
      entities::CloudWatchSession session;
      session.StreamAccessKey = s.StreamAccessKey;
      session.StreamSecretKey = s.StreamSecretKey;
      session.StreamSessionToken = s.StreamSessionToken;
      session.StreamARN = s.StreamARN;
      drain.CloudWatchSession = std::move(session);
    }
    return drain;
  }

  platform::Result<entities::Plugin> CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                  const std::string& pluginType) override {
    extensionregistry::CreatePluginRequest req;
    req.Type = pluginType;
    auto res = client->CreatePlugin(ctx, extensionID, req);
    if (!res) return classified(res.error());
    // Type is taken from the registry's reply, not from pluginType, so the caller sees the type
    // that was recorded. Name and description stay empty.
    entities::Plugin plugin;
    plugin.ID = res->PluginID;
    plugin.Type = res->Type;
    return plugin;
  }

  platform::Result<entities::Extension> Get(const Context& ctx, const std::string& extensionID) override {
    // Same mapping as GetVersion; the two differ only in which registry call picks the version.
    auto res = client->GetExtension(ctx, extensionID);
    if (!res) return classified(res.error());
    return toExtension(*res);
  }

  platform::Result<entities::Extension> GetVersion(const Context& ctx, const std::string& extensionID,
                                                   const std::string& version) override {
    auto res = client->GetExtensionVersion(ctx, extensionID, version);
    if (!res) return classified(res.error());
    return toExtension(*res);
  }

  platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context& ctx,
                                                                  const std::string& extensionID) override {
    auto res = client->ListLogDrains(ctx, extensionID);
    if (!res) return classified(res.error());
    std::vector<entities::LogDrain> drains;
    drains.reserve(res->Logdrains.size());
    // Each drain gets only its ID, endpoint and allow list. No CloudWatch session is filled in
    // here, even for LOCAL drains, so stream credentials appear only in CreateLogdrain's result.
    for (const auto& item : res->Logdrains) {
      entities::LogDrain drain;
      drain.ID = item.LogdrainID;
      drain.CollectorEndpoint = item.CollectorEndpoint;
      drain.BrandAllowList = item.BrandAllowList;
      drains.push_back(std::move(drain));
    }
    return drains;
  }

  // Only the first page is read; "nextPage" is not followed.
  platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context& ctx,
                                                                         const std::string& extensionID,
                                                                         std::uint64_t limit) override {
    // limit goes to the registry unchanged. How many elements come back is the registry's choice,
    // and their order is kept.
    auto res = client->ListExtensionVersions(ctx, extensionID, limit);
    if (!res) return classified(res.error());
    std::vector<entities::ExtensionVersion> versions;
    versions.reserve(res->Result.Elements.size());
    for (const auto& item : res->Result.Elements) {
      entities::ExtensionVersion v;
      v.Version = item.Version;
      v.Published = item.Published;
      v.Preview = item.Preview;
      v.SubmittedAt = item.SubmittedAt;
      v.SubmittedBy = item.SubmittedBy;
      versions.push_back(std::move(v));
    }
    return versions;
  }

  platform::Result<CertifyVersionResponse> Publish(const Context& ctx, const std::string& extensionID,
                                                   const std::string& version, const std::string& audience) override {
    extensionregistry::PublishExtensionRequest req;
    req.Audience = audience;
    req.Version = version;
    auto res = client->PublishExtension(ctx, extensionID, req);
    if (!res) return classified(res.error());
    // The registry's reply is returned whole. It is moved out because res is not used again.
    return std::move(*res);
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

// The client is stored without a check; the header requires it to be non-null.
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::extensions
