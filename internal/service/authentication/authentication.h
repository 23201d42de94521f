#pragma once
// The authentication service: the registry's part of the browser sign-in
// (an encrypted state for the authorization request, the code exchange) and
// the refresh of stored tokens. Unlike the other areas its failures are not
// classified: state and refresh failures come back as the registry client
// made them, and a failed code exchange always gives kExchangeFailed.
//
// A command action builds both inline, for one use:
//   auto service = authentication::NewService(authentication::NewWebRepository(client));

#include <memory>
#include <string>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::authentication {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

// The whole text of every failed code exchange.
inline constexpr const char* kExchangeFailed = "Error: Trouble getting authorization tokens Try running command again.";

class Service {
 public:
  virtual ~Service() = default;
  virtual platform::Result<entities::Tokens> ExchangeAuthorizationCode(const Context& ctx, const std::string& code,
                                                                       const std::string& state,
                                                                       const std::string& redirectURI) = 0;
  virtual platform::Result<entities::Tokens> ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                                  const std::string& scope) = 0;
  // The registry's encrypted form of seed, sent as the sign-in state.
  virtual platform::Result<std::string> GenerateState(const Context& ctx, const std::string& seed) = 0;
};

// The same operations against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Result<entities::Tokens> ExchangeAuthorizationCode(const Context& ctx, const std::string& code,
                                                                       const std::string& state,
                                                                       const std::string& redirectURI) = 0;
  virtual platform::Result<entities::Tokens> ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                                  const std::string& scope) = 0;
  virtual platform::Result<std::string> GenerateState(const Context& ctx, const std::string& seed) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::authentication
