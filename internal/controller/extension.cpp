/*
 * Carries out the extension commands. These create an extension or plugin from a template, list
 * versions, log drains and connections, create a log drain, publish, package, and write an OAuth2
 * connection into the manifest. Most commands get an extension ID from an argument or a manifest
 * stream and call the extension service. They then log a line or hand the result to the presenter
 * as JSON or a table. A failing step is mostly logged once with "%v" and the same error returned,
 * though some service and scaffolding failures are returned unlogged. Creation steps run in order
 * and stop at the first failure, so remote records made by earlier steps remain.
 */
#include "internal/controller/extension.h"

#include <utility>

#include "internal/controller/package.h"
#include "internal/controller/utils.h"
#include "internal/server/pluginconfig.h"
#include "platform/config/config.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"

namespace internal::controller {
namespace {

using platform::gofmt::Sprintf;

// Joins a sentence and a hint after "Error: "; ("Failed to create logdrain.", "Cannot create
// logdrain for first party extension.") gives "Error: Failed to create logdrain. Cannot create
// logdrain for first party extension."
platform::Error twoPart(const std::string& sentence, const char* hint) {
  return platform::Error(Sprintf("Error: %v %v", sentence, hint));
}

}  // namespace

// Picks the key under which a new OAuth2 credential is stored. Three named data centers map to
// their own slots; any other value, empty included, falls back to "prod".
std::string credentialSlot(const std::string& dataCenter) {
  if (dataCenter == "gov1") return "gov";
  if (dataCenter == "b1-prv") return "beta";
  if (dataCenter == "g1-cmh") return "gamma";
  return "prod";
}

platform::Status ExtensionController::CreateExtension(const transaction::Context& ctx, const std::string& name,
                                                      const std::string& party, std::string& directory,
                                                      const std::string& businessScenario,
                                                      const std::string& billingTeam, const std::string& ldapGroup,
                                                      platform::fsutil::OpenedRoot* created) const {
  // Logs the error once and turns it into the failing status, so each early return below keeps the
  // shared logging rule.
  auto failed = [&](const platform::Error& e) {
    Logger->Infof("%v", e);
    return platform::Fail(e);
  };
  if (auto st = entities::IsValidName(name); !st) return failed(st.error());
  // directory is a non-const reference handed over before any other use, so validation,
  // scaffolding and the caller all see whatever path it holds afterwards.
  if (auto st = GenerateDefaultExtensionRootDir(directory, name); !st) return failed(st.error());
  if (auto st = validateExtensionDir(directory); !st) return failed(st.error());
  // The extension is created remotely before scaffolding, so any later failure returns after that
  // record already exists.
  auto extension = ExtensionService->Create(ctx, party, businessScenario, billingTeam, ldapGroup);
  if (!extension) return failed(extension.error());
  extension->Name = name;
  Logger->Infof("Provisioned extension %s with ID %s", name, extension->ID);
  Logger->Infof("Scaffolding new extension");
  // A set TemplateStorage wins; otherwise the default config's "template-storage" value is used,
  // and the template path is appended to either.
  const std::string storage =
      TemplateStorage.empty() ? platform::config::Default().GetString("template-storage") : TemplateStorage;
  if (auto st = Scaffolder->ScaffoldFromURL(storage + kExtensionTemplatePath, directory); !st) {
    return failed(st.error());
  }
  const entities::Extension scaffolded{.ID = extension->ID, .Name = name};
  // The new extension is opened once, here; the rest of the command works
  // below that root.
  auto root = platform::fsutil::OpenedRoot::Open(directory, "the extension directory");
  if (!root) return failed(root.ErrorFor("manifest.json"));
  if (auto st = Scaffolder->SetupExtension(scaffolded, *root); !st) return failed(st.error());
  // created is optional and receives the opened root only after setup has succeeded.
  if (created != nullptr) *created = root;
  Logger->Infof("Created extension %s (%s) at %v", name, extension->ID, directory);
  return {};
}

platform::Status ExtensionController::CreatePlugin(const transaction::Context& ctx, const std::string& pluginName,
                                                   const std::string& pluginType,
                                                   const platform::fsutil::OpenedRoot& extensionDir, bool stage,
                                                   const std::string& templateURL) const {
  auto failed = [&](const platform::Error& e) {
    Logger->Infof("%v", e);
    return platform::Fail(e);
  };
  if (auto st = entities::IsValidName(pluginName); !st) return failed(st.error());
  auto opened = OpenExtensionRoot(extensionDir);
  if (!opened) return failed(opened.error());
  const platform::fsutil::Root* root = *opened;
  auto manifest = ReadManifestContentsFromFile(*root);
  if (!manifest) return failed(manifest.error());
  auto types = PluginTypeService->List(ctx);
  if (!types) return failed(types.error());

  // A type given by an alias in PluginTypeRegistryNames is translated to its registry name before
  // the search; any other name is searched as given.
  std::string wanted = pluginType;
  if (auto it = entities::PluginTypeRegistryNames.find(pluginType); it != entities::PluginTypeRegistryNames.end()) {
    wanted = it->second;
  }
  // chosen points into *types, which lives until the call returns.
  const entities::PluginType* chosen = nullptr;
  for (const auto& t : *types) {
    if (t.Name == wanted) {
      chosen = &t;
      break;
    }
  }
  if (chosen == nullptr) {
    return failed(twoPart(Sprintf("Invalid plugin type: %v.", pluginType),
                          "Run 'kolv view plugintypes' for a list of valid plugin types."));
  }
  auto pluginDir = generateDefaultPluginDir(extensionDir.Path(), pluginName);
  if (!pluginDir) return failed(pluginDir.error());

  std::string address = chosen->TemplateURL;
  if (stage) {
    // Only the first "prod.zip" is replaced, and 8 is its length: ".../x-prod.zip" becomes
    // ".../x-stage.zip". An address without it is used unchanged.
    if (auto at = address.find("prod.zip"); at != std::string::npos) address.replace(at, 8, "stage.zip");
  }
  // A non-empty template URL overrides both the registry address and the stage choice.
  if (!templateURL.empty()) address = templateURL;

  Logger->Infof("Scaffolding new plugin");
  // Below the extension's own root: a link in the way is judged as every
  // other path of the extension is.
  const std::string pluginRel = platform::fsutil::Join({"plugins", CreateFileSystemSafeName(pluginName)});
  // Scaffolding runs before the plugin is registered, so a template failure leaves no remote
  // plugin behind.
  if (auto st = Scaffolder->ScaffoldFromURLBelow(address, *root, pluginRel); !st) {
    // Without stage the scaffolder's error is returned unlogged; with stage it is logged, wrapped
    // in a hint about the stage template.
    if (!stage) return st;
    return failed(twoPart(Sprintf("Unable to create plugin using stage version of template: %v.", st.error()),
                          "Make sure the stage version of the template exists and rerun the command, or rerun it "
                          "without the 'stage' flag."));
  }
  // The plugin is registered under the registry type name, not the alias the user typed.
  auto plugin = ExtensionService->CreatePlugin(ctx, manifest->GetExtensionID(), chosen->Name);
  if (!plugin) return failed(plugin.error());
  plugin->Name = pluginName;
  Logger->Infof("Provisioned %s plugin %s with ID %s", pluginType, pluginName, plugin->ID);
  // A setup failure logs a wrapped message but returns the scaffolder's own error, so the returned
  // text differs from the logged line.
  if (auto st = Scaffolder->SetupPlugin(*plugin, *root, pluginRel); !st) {
    Logger->Infof("%v", twoPart(Sprintf("Trouble setting up plugin: %v.", st.error()), "Try running command again."));
    return st;
  }
  Logger->Infof("Created plugin %s (%s) at %v", pluginName, plugin->ID, *pluginDir);
  return {};
}

platform::Status ExtensionController::ListExtensionVersions(const transaction::Context& ctx,
                                                            const std::string& extensionID,
                                                            const std::string& format, std::uint64_t limit,
                                                            std::istream* manifest) const {
  auto id = extensionIDOrManifest(extensionID, manifest);
  if (!id) {
    Logger->Infof("%v", id.error());
    return platform::Fail(id.error());
  }
  auto versions = ExtensionService->ListVersions(ctx, *id, limit);
  if (!versions) {
    Logger->Infof("%v", versions.error());
    return platform::Fail(versions.error());
  }
  // JSON output can fail and is then logged with the extension ID; tabular output has no failure
  // path.
  if (wantsJSON(format)) {
    if (auto st = Presenter->DisplayJSONVersions(*versions); !st) {
      Logger->Infof("Unable to display versions for extension %s: %v", *id, st.error());
      return st;
    }
    return {};
  }
  Presenter->DisplayTabularVersions(*versions);
  return {};
}

platform::Status ExtensionController::ListLogDrains(const transaction::Context& ctx, const std::string& extensionID,
                                                    std::istream* manifest, const std::string& format) const {
  auto id = extensionIDOrManifest(extensionID, manifest);
  if (!id) {
    Logger->Infof("%v", id.error());
    return platform::Fail(id.error());
  }
  auto drains = ExtensionService->ListLogDrains(ctx, *id);
  // A service failure here is returned without a log line.
  if (!drains) return platform::Fail(drains.error());
  if (wantsJSON(format)) {
    if (auto st = Presenter->DisplayJSONLogDrains(*drains); !st) {
      Logger->Infof("Unable to display log drains for extension %s: %v", *id, st.error());
      return st;
    }
    return {};
  }
  Presenter->DisplayTabularLogDrains(*drains);
  return {};
}

platform::Result<entities::LogDrain> ExtensionController::CreateLogdrain(const transaction::Context& ctx,
                                                                         const std::string& extensionID,
                                                                         std::istream* manifest,
                                                                         const std::string& collectorEndpoint,
                                                                         const std::vector<std::string>& brands) const {
  auto id = extensionIDOrManifest(extensionID, manifest);
  if (!id) {
    Logger->Infof("%v", id.error());
    return platform::Fail(id.error());
  }
  auto extension = ExtensionService->Get(ctx, *id);
  if (!extension) return platform::Fail(extension.error());
  // Only the "LOCAL" collector may serve a first-party extension; any other endpoint is refused
  // before the service is asked to create anything.
  if (collectorEndpoint != "LOCAL" && extension->Party == "first_party") {
    return platform::Fail(twoPart("Failed to create logdrain.", "Cannot create logdrain for first party extension."));
  }
  auto drain = ExtensionService->CreateLogdrain(ctx, *id, collectorEndpoint, brands);
  if (!drain) return platform::Fail(drain.error());
  Logger->Infof("Successfully created logdrain %s for extension %s", drain->ID, *id);
  return drain;
}

platform::Status ExtensionController::Publish(const transaction::Context& ctx, const std::string& extensionID,
                                              const std::string& version, const std::string& audience,
                                              std::istream* manifest) const {
  auto id = extensionIDOrManifest(extensionID, manifest);
  if (!id) {
    Logger->Infof("%v", id.error());
    return platform::Fail(id.error());
  }
  auto answer = ExtensionService->Publish(ctx, *id, version, audience);
  if (!answer) {
    Logger->Infof("%v", answer.error());
    return platform::Fail(answer.error());
  }
  Logger->Infof("Publishing finished!");
  // Any error in the answer makes the command fail even though the call succeeded. "Publishing
  // finished!" is already logged, errors come first, and warnings only after them.
  if (!answer->Errors.empty()) {
    Logger->Infof("Failed to publish extension %s version %s. The following errors were found:", *id, version);
    for (const auto& e : answer->Errors) Logger->Infof("- %s", e);
    if (!answer->Warnings.empty()) {
      Logger->Infof("Additionally, there were warnings:");
      for (const auto& w : answer->Warnings) Logger->Infof("- %s", w);
    }
    return platform::Fail("Failed to publish");
  }
  if (!answer->Warnings.empty()) {
    Logger->Infof("The following warnings were found:");
    for (const auto& w : answer->Warnings) Logger->Infof("- %s", w);
  }
  // Only the audience "preview" changes the success wording.
  if (audience == "preview") {
    Logger->Infof("Success! Published preview version %v of extension %v", version, *id);
  } else {
    Logger->Infof("Success! Published version %v of extension %v", version, *id);
  }
  return {};
}

platform::Status ExtensionController::PackageExtension(const platform::fsutil::OpenedRoot& extensionDir,
                                                       const std::string& outputDir) const {
  // Logger is dereferenced without a check, so it must be set.
  return controller::PackageExtension(*Logger, extensionDir, outputDir);
}

platform::Status ExtensionController::CreateConnection(const transaction::Context& ctx,
                                                       const entities::Connection& connection,
                                                       const platform::fsutil::OpenedRoot& extensionDir,
                                                       const std::string& dataCenter) const {
  auto opened = OpenExtensionRoot(extensionDir);
  if (!opened) {
    Logger->Infof("%v", opened.error());
    return platform::Fail(opened.error());
  }
  const platform::fsutil::Root* root = *opened;
  auto manifest = ReadManifestContentsFromFile(*root);
  if (!manifest) {
    Logger->Infof("%v", manifest.error());
    return platform::Fail(manifest.error());
  }
  entities::Connection conn = connection;
  // A credential is created only for the oauth2 scheme with all four client fields non-empty;
  // otherwise the connection is written as given.
  if (conn.Scheme == "oauth2" && !conn.OAuth2ClientID.empty() && !conn.OAuth2ClientSecret.empty() &&
      !conn.OAuth2TokenURI.empty() && !conn.OAuth2AuthorizationURI.empty()) {
    auto credential = ExtensionService->CreateCredential(ctx, manifest->GetExtensionID(), conn);
    if (!credential) {
      Logger->Infof("%v", credential.error());
      return platform::Fail(credential.error());
    }
    const std::string slot = credentialSlot(dataCenter);
    // Only a grant that asked for credentials now holds a map; the others
    // are left to the installing users and stay as they are.
    if (conn.OAuth2GrantTypes) {
      // Each of the two grants that is present and already has a credential map gets the new
      // credential under this data center's slot, replacing any earlier value there.
      for (auto* grant : {&conn.OAuth2GrantTypes->AuthorizationCode, &conn.OAuth2GrantTypes->ClientCredentials}) {
        if (*grant && (*grant)->ClientCredentialId) (*(*grant)->ClientCredentialId)[slot] = *credential;
      }
    }
  }
  // The encoded form leaves out the client's id, secret and endpoints.
  auto encoded = platform::gojson::Marshal(entities::ToJSON(conn));
  if (!encoded) {
    Logger->Infof("%s", twoPart(Sprintf("Trouble marshalling connection: %v.", encoded.error()),
                                "Try running command again."));
    return platform::Fail(encoded.error());
  }
  // Marshalling and parsing back turn the connection into the generic JSON value the manifest
  // stores.
  auto decoded = platform::gojson::Parse(*encoded);
  if (!decoded) {
    Logger->Infof("%s", twoPart(Sprintf("Trouble unmarshalling connection: %v.", decoded.error()),
                                "Try running command again."));
    return platform::Fail(decoded.error());
  }
  // The manifest keeps only this one connection; any connections listed before are replaced.
  manifest->Connections = std::vector<entities::Json>{std::move(*decoded)};
  if (auto st = manifest->WriteExtensionManifest(*root); !st) {
    Logger->Infof("%s", st.error());
    return st;
  }
  return {};
}

// Reads the whole connection list from a manifest stream and logs a read failure once.
platform::Result<std::vector<entities::Connection>> ExtensionController::GetConnections(std::istream* manifest) const {
  auto m = readManifestContents(manifest);
  if (!m) {
    Logger->Infof("%v", m.error());
    return platform::Fail(m.error());
  }
  return m->GetConnections();
}

platform::Status ExtensionController::ListConnections(const transaction::Context&, std::istream* manifest,
                                                      const std::string& format) const {
  auto connections = GetConnections(manifest);
  // GetConnections has already logged its failure, so it is only returned here.
  if (!connections) return platform::Fail(connections.error());
  if (wantsJSON(format)) {
    if (auto st = Presenter->DisplayJSONConnections(*connections); !st) {
      Logger->Infof("Unable to display connections for extension: %v", st.error());
      return st;
    }
    return {};
  }
  Presenter->DisplayTabularConnections(*connections);
  return {};
}

platform::Status ExtensionController::AddCredentialToPluginConfig(const platform::fsutil::Root& root,
                                                                  const std::string& configPath,
                                                                  const std::string& connection) const {
  // Forwards unchanged; nothing is logged at this level.
  return server::AddCredentialToPluginConfig(root, configPath, connection);
}

}  // namespace internal::controller
