#pragma once
// The registry client and the transaction context of a command action.

#include <memory>
#include <string>

#include "cmd/kolv/commands/tokens.h"
#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace cmd::kolv::commands {

using RegistryClient = internal::clients::extensionregistry::Client;
using Context = internal::transaction::Context;

// The given context with a new transaction (new transaction and request
// identifiers, no parent).
platform::Result<Context> contextWithTransaction(const Context& ctx);

// Everything the registry client is made from, for a caller that has it at
// hand (tests, flows that swap the token).
struct RegistryClientOptions {
  bool localRegistry = false;     // the root flag `local-registry`
  std::string localPort;          // the root flag `local-port`
  std::string dataCenter;         // getDataCenter(); empty takes the client's default
  StoredToken token;              // getToken()
  std::string registryDomain;     // the "registry-domain" setting
};

// A new registry client: the local-registry address
// ("http://localhost:%s/extension-registry/%s" with the port and "v1") or
// the data center's default one, the credential and its kind, the data
// center and the "X-Client-App" header with the build's version, release and
// build.
std::shared_ptr<RegistryClient> newRegistryServiceClient(const RegistryClientOptions& options);

// Whether the registry address made from options names a host (and a
// port) as it should: "invalid <key> setting: <value>" for the local port, a
// data center or a registry domain that cannot be part of it, which would
// otherwise aim the request (and its credential) elsewhere.
platform::Status checkRegistryAddress(const RegistryClientOptions& options);

// The same from the root flags, the configuration and the settings. Settings
// that cannot make the address end the command here, with their failure and
// exit code 1, before any request.
std::shared_ptr<RegistryClient> createRegistryServiceClient(const Context& ctx);

}  // namespace cmd::kolv::commands
