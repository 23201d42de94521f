/*
 * Declares two interfaces with the same nine operations. Service is the checked front that
 * commands call, and Repository does the registry work behind it. Every operation takes the
 * transaction Context first and returns platform::Result, so a failure reaches the caller as the
 * error side rather than as an exception. Callers hold both through shared_ptr, and the service
 * keeps its repository alive.
 */
#pragma once
// The extensions service: extensions, their versions, plugins, log drains,
// credentials and publishing. The service checks arguments and forwards to
// its repository; the registry-backed repository calls one registry
// operation per call, maps the answer to domain records and turns every
// registry failure into the user's message.
//
// A command action builds both inline, for one use:
//   auto service = extensions::NewService(extensions::NewWebRepository(client));

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::extensions {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;
using CertifyVersionResponse = extensionregistry::CertifyVersionResponse;

class Service {
 public:
  // Virtual, so a Service deleted through the base pointer destroys the concrete class.
  virtual ~Service() = default;
  // The four texts are sent as given. The tests show that empty ones are left out of the request
  // body and that only the new ID is filled in on the returned record.
  virtual platform::Result<entities::Extension> Create(const Context& ctx, const std::string& party,
                                                       const std::string& businessScenario,
                                                       const std::string& billingTeam,
                                                       const std::string& ldapGroup) = 0;
  // The registry's identifier of the new OAuth2 client credential.
  virtual platform::Result<std::string> CreateCredential(const Context& ctx, const std::string& extensionID,
                                                         const entities::Connection& connection) = 0;
  // collectorEndpoint and brands come back on the drain exactly as the caller passed them. A
  // log-streaming session is attached only when the endpoint is exactly LOCAL and the registry's
  // answer carries one.
  virtual platform::Result<entities::LogDrain> CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                              const std::string& collectorEndpoint,
                                                              const std::vector<std::string>& brands) = 0;
  // pluginType is the registry's type name.
  virtual platform::Result<entities::Plugin> CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                          const std::string& pluginType) = 0;
  // Reads the extension's current record, with its plugins in the order the registry lists them.
  virtual platform::Result<entities::Extension> Get(const Context& ctx, const std::string& extensionID) = 0;
  // Reads one named version, such as "latest", and maps it the same way as Get.
  virtual platform::Result<entities::Extension> GetVersion(const Context& ctx, const std::string& extensionID,
                                                           const std::string& version) = 0;
  // Drains come back in the registry's order and never carry a streaming session.
  virtual platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context& ctx,
                                                                          const std::string& extensionID) = 0;
  // Only the registry's first page.
  virtual platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context& ctx,
                                                                                 const std::string& extensionID,
                                                                                 std::uint64_t limit) = 0;
  // audience and version go into the request body. The answer holds the registry's errors and
  // warnings, both empty when the registry replies without a body.
  virtual platform::Result<CertifyVersionResponse> Publish(const Context& ctx, const std::string& extensionID,
                                                           const std::string& version,
                                                           const std::string& audience) = 0;
};

// The same operations, without checks, against the registry.
class Repository {
 public:
  // Virtual so a fake or web repository can be released through the base pointer held by the
  // service.
  virtual ~Repository() = default;
  // Declared in the same order and with the same types as Service, so any repository can stand
  // behind NewService.
  virtual platform::Result<entities::Extension> Create(const Context& ctx, const std::string& party,
                                                       const std::string& businessScenario,
                                                       const std::string& billingTeam,
                                                       const std::string& ldapGroup) = 0;
  // connection is sent as an OAuth2 client credential scoped to extensionID alone and marked as
  // not shared.
  virtual platform::Result<std::string> CreateCredential(const Context& ctx, const std::string& extensionID,
                                                         const entities::Connection& connection) = 0;
  virtual platform::Result<entities::LogDrain> CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                              const std::string& collectorEndpoint,
                                                              const std::vector<std::string>& brands) = 0;
  virtual platform::Result<entities::Plugin> CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                          const std::string& pluginType) = 0;
  virtual platform::Result<entities::Extension> Get(const Context& ctx, const std::string& extensionID) = 0;
  virtual platform::Result<entities::Extension> GetVersion(const Context& ctx, const std::string& extensionID,
                                                           const std::string& version) = 0;
  virtual platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context& ctx,
                                                                          const std::string& extensionID) = 0;
  // limit is sent as the query parameter. Any next page the registry offers is not requested.
  virtual platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context& ctx,
                                                                                 const std::string& extensionID,
                                                                                 std::uint64_t limit) = 0;
  // A 204 with no body still succeeds, with empty findings.
  virtual platform::Result<CertifyVersionResponse> Publish(const Context& ctx, const std::string& extensionID,
                                                           const std::string& version,
                                                           const std::string& audience) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::extensions
