/*
 * Builds the registry client from flags, settings and the stored credential.
 * createRegistryServiceClient gathers the options, and checkRegistryAddress vets every part that
 * goes into the service address. newRegistryServiceClient then fills the client. A bad part ends
 * the process before any client exists. contextWithTransaction only forwards to the transaction
 * package.
 */
#include "cmd/kolv/commands/registryclient.h"

#include <re2/re2.h>

#include <cstdlib>

#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/settings.h"
#include "cmd/kolv/commands/logger.h"
#include "internal/version/version.h"

namespace cmd::kolv::commands {

platform::Result<Context> contextWithTransaction(const Context& ctx) {
  return internal::transaction::NewContext(ctx);
}

std::shared_ptr<RegistryClient> newRegistryServiceClient(const RegistryClientOptions& options) {
  auto client = std::make_shared<RegistryClient>();
  // Only the local registry sets ServiceURL here. Otherwise it stays empty until the client
  // derives it from the data center.
  if (options.localRegistry) {
    client->ServiceURL = "http://localhost:" + options.localPort + "/extension-registry/v1";
  }
  client->Token = options.token.token;
  // Any other token kind leaves UsingLdapSession false.
  client->UsingLdapSession = options.token.kind == TokenKind::DirectorySession;
  client->HTTPHeaders = std::map<std::string, std::string>{
      {"X-Client-App", "kolv - version: " + internal::version::Version + " release: " + internal::version::Release +
                           " build: " + internal::version::Build}};
  client->DataCenter = options.dataCenter;
  client->RegistryDomain = options.registryDomain;
  return client;
}

platform::Status checkRegistryAddress(const RegistryClientOptions& options) {
  // Dot-separated labels of letters, digits and inner hyphens; the domain
  // may carry a port.
  static const RE2 labels(R"([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*)");
  // Same label grammar as labels, plus an optional ":" and one to five digits, e.g.
  // "registry.example.test:8443".
  static const RE2 domain(R"([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]{1,5})?)");
  auto invalid = [](std::string_view key, const std::string& value) {
    return platform::Fail("invalid " + std::string(key) + " setting: " + value);
  };
  if (options.localRegistry) {
    const auto& p = options.localPort;
    const bool digits = !p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos;
    // Checking at most five digits first keeps stoi in range. "8080" passes, while "0", "65536"
    // and "80a" fail.
    if (!digits || std::stoi(p) == 0 || std::stoi(p) > 65535) return invalid("local-port", p);
    // A local registry skips the data-center and domain checks, since neither goes into its
    // address.
    return {};
  }
  // An empty value is allowed and leaves the client's default in use.
  if (!options.dataCenter.empty() && !RE2::FullMatch(options.dataCenter, labels)) {
    return invalid("datacenter", options.dataCenter);
  }
  if (!options.registryDomain.empty() && !RE2::FullMatch(options.registryDomain, domain)) {
    return invalid(settings::kRegistryDomain, options.registryDomain);
  }
  return {};
}

std::shared_ptr<RegistryClient> createRegistryServiceClient(const Context&) {
  RegistryClientOptions o;
  o.localRegistry = flags::localRegistry;
  o.localPort = flags::localPort;
  o.dataCenter = getDataCenter();
  o.token = getToken();
  o.registryDomain = Setting(settings::kRegistryDomain);
  // The check runs before the client is built, so a bad setting never reaches a request.
  if (auto ok = checkRegistryAddress(o); !ok) {
    initLogger()->Infof("%v", ok.error());
    // The caller gets no error back: the process ends here with exit code 1.
    std::exit(1);
  }
  return newRegistryServiceClient(o);
}

}  // namespace cmd::kolv::commands
