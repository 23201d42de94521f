/*
 * Implements the authentication Repository over the extension registry client. Each call goes to
 * the matching client method, and token replies are copied field by field into entities::Tokens. A
 * failed code exchange is replaced with the fixed kExchangeFailed error. Refresh and state
 * failures pass the client's error through unchanged.
 */
#include <utility>

#include "internal/service/authentication/authentication.h"

namespace internal::service::authentication {
namespace {

// The registry's nonce and authentication-method claims are not kept.
entities::Tokens toTokens(const extensionregistry::Tokens& t) {
  entities::Tokens out;
  out.OpenID = t.OpenID;
  out.Access = t.Access;
  out.ExpiresIn = t.ExpiresIn;
  out.Refresh = t.Refresh;
  out.Scope = t.Scope;
  out.Type = t.Type;
  out.State = t.State;
  const auto& c = t.Claims;
  out.Claims.Issuer = c.Issuer;
  out.Claims.Subject = c.Subject;
  out.Claims.Audience = c.Audience;
  out.Claims.Expiration = c.Expiration;
  out.Claims.IssuedAt = c.IssuedAt;
  out.Claims.Email = c.Email;
  out.Claims.FamilyName = c.FamilyName;
  out.Claims.GivenName = c.GivenName;
  out.Claims.JTI = c.JTI;
  out.Claims.Locale = c.Locale;
  out.Claims.Name = c.Name;
  out.Claims.PreferredUsername = c.PreferredUsername;
  return out;
}

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  // The registry's reason is not shown: the user can only sign in again.
  platform::Result<entities::Tokens> ExchangeAuthorizationCode(const Context& ctx, const std::string& code,
                                                               const std::string& state,
                                                               const std::string& redirectURI) override {
    auto res = client->ExchangeAuthCode(ctx, code, state, redirectURI);
    // The client's error is dropped, not wrapped, so callers cannot find a RegistryError in it.
    if (!res) return platform::Fail(kExchangeFailed);
    return toTokens(*res);
  }

  platform::Result<entities::Tokens> ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                          const std::string& scope) override {
    auto res = client->ExchangeRefreshToken(ctx, refreshToken, scope);
    // Passes the client's error on as it is, so a RegistryError inside it stays reachable through
    // Find.
    if (!res) return std::unexpected(res.error());
    return toTokens(*res);
  }

  platform::Result<std::string> GenerateState(const Context& ctx, const std::string& seed) override {
    // Returns the client's result directly, and the seed is not checked here or in the service.
    return client->GenerateEncryptedState(ctx, seed);
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::authentication
