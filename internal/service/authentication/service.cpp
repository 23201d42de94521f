/*
 * Checks the arguments of token exchanges and passes each call that passes them to a repository.
 * The service class holds only the shared repository pointer given to NewService. Each exchange
 * method checks its string arguments in parameter order and fails with a fixed message for the
 * first empty one, without calling the repository. GenerateState checks nothing, so even an empty
 * seed reaches the repository.
 */
#include <utility>

#include "internal/service/authentication/authentication.h"

namespace internal::service::authentication {
namespace {

// Each message names the one argument it refuses. The methods below return it as the failure text.
constexpr const char* kEmptyCode = "invalid authorization code; code must not be an empty string";
constexpr const char* kEmptyState = "invalid authorization state; state must not be an empty string";
constexpr const char* kEmptyRedirect = "invalid authorization redirectURI; redirectURI must not be an empty string";
constexpr const char* kEmptyRefreshToken = "invalid refresh token; token must not be an empty string";
constexpr const char* kEmptyScope = "invalid scope; scope must not be an empty string";

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Result<entities::Tokens> ExchangeAuthorizationCode(const Context& ctx, const std::string& code,
                                                               const std::string& state,
                                                               const std::string& redirectURI) override {
    // The order of the checks decides the message. If code and state are both empty, only
    // kEmptyCode is reported.
    if (code.empty()) return platform::Fail(kEmptyCode);
    if (state.empty()) return platform::Fail(kEmptyState);
    if (redirectURI.empty()) return platform::Fail(kEmptyRedirect);
    return repo->ExchangeAuthorizationCode(ctx, code, state, redirectURI);
  }

  platform::Result<entities::Tokens> ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                          const std::string& scope) override {
    if (refreshToken.empty()) return platform::Fail(kEmptyRefreshToken);
    if (scope.empty()) return platform::Fail(kEmptyScope);
    return repo->ExchangeRefreshToken(ctx, refreshToken, scope);
  }

  // There is no check here, unlike the two exchanges. The repository's result or failure is
  // returned unchanged.
  platform::Result<std::string> GenerateState(const Context& ctx, const std::string& seed) override {
    return repo->GenerateState(ctx, seed);
  }

 private:
  std::shared_ptr<Repository> repo;
};

}  // namespace

// The returned service shares ownership of repo and keeps it alive while any caller holds the
// service.
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  return std::make_shared<service>(std::move(repo));
}

}  // namespace internal::service::authentication
