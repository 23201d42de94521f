#include "cmd/kolv/commands/registryclient.h"

#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/version/version.h"

namespace cmd::kolv::commands {

platform::Result<Context> contextWithTransaction(const Context& ctx) {
  return internal::transaction::NewContext(ctx);
}

std::shared_ptr<RegistryClient> newRegistryServiceClient(const RegistryClientOptions& options) {
  auto client = std::make_shared<RegistryClient>();
  if (options.localRegistry) {
    client->ServiceURL = "http://localhost:" + options.localPort + "/extension-registry/v1";
  }
  client->Token = options.token.token;
  client->UsingLdapSession = options.token.kind == TokenKind::DirectorySession;
  client->HTTPHeaders = std::map<std::string, std::string>{
      {"X-Client-App", "kolv - version: " + internal::version::Version + " release: " + internal::version::Release +
                           " build: " + internal::version::Build}};
  client->DataCenter = options.dataCenter;
  client->RegistryDomain = options.registryDomain;
  return client;
}

std::shared_ptr<RegistryClient> createRegistryServiceClient(const Context&) {
  RegistryClientOptions o;
  o.localRegistry = flags::localRegistry;
  o.localPort = flags::localPort;
  o.dataCenter = getDataCenter();
  o.token = getToken();
  o.registryDomain = Setting(settings::kRegistryDomain);
  return newRegistryServiceClient(o);
}

}  // namespace cmd::kolv::commands
