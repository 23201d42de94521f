#pragma once
// The extension-level use cases: creating an extension or a plugin from its
// template, listing versions and log drains, creating a log drain,
// publishing, packaging, and the manifest's connections and credentials.
//
// Creating changes the registry before any file is written: when scaffolding
// fails afterwards the extension or plugin stays provisioned and nothing is
// undone or retried.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/presenter/presenter.h"
#include "internal/scaffolder/scaffolder.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/plugintypes/plugintypes.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::controller {

// Below the template storage address.
inline constexpr const char* kExtensionTemplatePath = "/plugin-framework/templates/app-schema/0.2.0/extension.zip";

struct ExtensionController {
  std::shared_ptr<service::extensions::Service> ExtensionService;
  std::shared_ptr<service::plugintypes::Service> PluginTypeService;
  std::shared_ptr<presenter::ExtensionPresenter> Presenter;
  std::shared_ptr<scaffolder::Scaffolder> Scaffolder;
  std::shared_ptr<logger> Logger;
  // The static asset storage of templates; empty means the "template-storage"
  // setting of the process-wide configuration.
  std::string TemplateStorage;

  // directory is read and, as far as it was resolved, written back also on
  // failure.
  platform::Status CreateExtension(const transaction::Context& ctx, const std::string& name, const std::string& party,
                                   std::string& directory, const std::string& businessScenario,
                                   const std::string& billingTeam, const std::string& ldapGroup,
                                   platform::fsutil::OpenedRoot* created = nullptr) const;
  // pluginType in the shown or the registry's form; templateURL, when not
  // empty, replaces the type's template address.
  platform::Status CreatePlugin(const transaction::Context& ctx, const std::string& pluginName,
                                const std::string& pluginType, const platform::fsutil::OpenedRoot& extensionDir, bool stage,
                                const std::string& templateURL) const;

  platform::Status ListExtensionVersions(const transaction::Context& ctx, const std::string& extensionID,
                                         const std::string& format, std::uint64_t limit,
                                         std::istream* manifest) const;
  platform::Status ListLogDrains(const transaction::Context& ctx, const std::string& extensionID,
                                 std::istream* manifest, const std::string& format) const;
  platform::Result<entities::LogDrain> CreateLogdrain(const transaction::Context& ctx, const std::string& extensionID,
                                                      std::istream* manifest, const std::string& collectorEndpoint,
                                                      const std::vector<std::string>& brands) const;
  platform::Status Publish(const transaction::Context& ctx, const std::string& extensionID,
                           const std::string& version, const std::string& audience, std::istream* manifest) const;
  platform::Status PackageExtension(const platform::fsutil::OpenedRoot& extensionDir, const std::string& outputDir) const;
  // Registers an OAuth2 client when the connection carries one, then makes the
  // connection the manifest's only one; the client's id and secret never
  // reach the manifest.
  platform::Status CreateConnection(const transaction::Context& ctx, const entities::Connection& connection,
                                    const platform::fsutil::OpenedRoot& extensionDir, const std::string& dataCenter) const;
  platform::Result<std::vector<entities::Connection>> GetConnections(std::istream* manifest) const;
  platform::Status ListConnections(const transaction::Context& ctx, std::istream* manifest,
                                   const std::string& format) const;
  platform::Status AddCredentialToPluginConfig(const platform::fsutil::Root& root, const std::string& configPath,
                                               const std::string& connection) const;
};

// The credential slot of a data center: "gov", "beta", "gamma", else "prod".
std::string credentialSlot(const std::string& dataCenter);

}  // namespace internal::controller
