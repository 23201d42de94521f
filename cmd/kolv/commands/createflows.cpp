// The authoring flows and the hooks of their plugin and connection steps.
// Until a flow's body lands here it fails with notAvailable, which its action
// reports like any other failure.

#include "cmd/kolv/commands/connection.h"
#include "cmd/kolv/commands/creator.h"

namespace cmd::kolv::commands {
namespace {

platform::Error notAvailable() { return platform::Error("this command is not available in this build yet"); }

}  // namespace

FlowResult Creator::createConnection(bool) { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createExtension() { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createPlugin() { return FlowResult::Failed(notAvailable()); }

platform::Result<entities::PluginType> getPluginType(const Context&, const std::string&, ExtensionController&) {
  return std::unexpected(notAvailable());
}
platform::Result<entities::PluginType> showPluginTypePrompt(const Context&, ExtensionController&, bool) {
  return std::unexpected(notAvailable());
}
bool getConsentToDownloadFromCustomLocation() { return false; }
platform::Result<std::string> showStarterCodePackageOptions(const std::string&) {
  return std::unexpected(notAvailable());
}
FlowResult promptAddConnectionToPlugin(ExtensionController&, CreateService&) {
  return FlowResult::Failed(notAvailable());
}
FlowResult assignConnection(CreateService&) { return FlowResult::Failed(notAvailable()); }
FlowResult Updater::updateConnection(CreateService&) { return FlowResult::Failed(notAvailable()); }

}  // namespace cmd::kolv::commands
