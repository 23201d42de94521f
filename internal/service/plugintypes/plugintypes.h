#pragma once
// The plugin-types service: the kinds of plugin the registry offers, under
// the registry's own type names (display names are the presenter's work).
//
// A command action builds it inline, for one use:
//   auto service = plugintypes::NewService(plugintypes::NewWebRepository(client));

#include <memory>
#include <vector>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::plugintypes {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

class Service {
 public:
  virtual ~Service() = default;
  virtual platform::Result<std::vector<entities::PluginType>> List(const Context& ctx) = 0;
};

// The same operation against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Result<std::vector<entities::PluginType>> List(const Context& ctx) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::plugintypes
