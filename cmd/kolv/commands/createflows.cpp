// The authoring flows and the hooks of their plugin and connection steps.
// Until a flow's body lands here it fails with notAvailable, which its action
// reports like any other failure.

#include "cmd/kolv/commands/creator.h"

namespace cmd::kolv::commands {
namespace {

platform::Error notAvailable() { return platform::Error("this command is not available in this build yet"); }

}  // namespace

FlowResult Creator::createConnection(bool) { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createDomain() { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createExtension() { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createPlugin() { return FlowResult::Failed(notAvailable()); }
FlowResult Creator::createShare() { return FlowResult::Failed(notAvailable()); }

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
platform::Result<entities::Connection> createConnectionFromPrompts(platform::terminal::Input&, std::ostream&,
                                                                   const std::vector<entities::Connection>&) {
  return std::unexpected(notAvailable());
}
platform::Status updateConnectionFromPrompts(entities::Connection&, platform::terminal::Input&, std::ostream&) {
  return std::unexpected(notAvailable());
}
platform::Result<std::vector<std::string>> promptAddNewValidDomains(const std::vector<std::string>&, CreateService&) {
  return std::unexpected(notAvailable());
}
platform::Result<bool> promptUpdateConnection(const std::string&, CreateService&) {
  return std::unexpected(notAvailable());
}

}  // namespace cmd::kolv::commands
