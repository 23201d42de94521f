/*
 * Decides which credential registry requests carry, and keeps a browser sign-in's tokens in the
 * process-wide configuration store. getToken checks environment variables first and the store
 * second. removeStoredTokens and updateVeylaConnectConfig both empty the credential sections in
 * memory through clearStoredTokens before writeConfigFile puts the store on disk.
 */
#include "cmd/kolv/commands/tokens.h"

#include <cstdlib>

#include "cmd/kolv/commands/root.h"
#include "internal/entities/entities.h"
#include "platform/config/config.h"

namespace cmd::kolv::commands {

StoredToken getToken() {
  // A set variable wins even when its value is empty. Setting it to nothing therefore sends an
  // empty token instead of falling back to the stored one.
  if (const char* v = std::getenv("KOLV_ACCESS_TOKEN")) return {v, TokenKind::Bearer};
  if (const char* v = std::getenv("KOLV_LDAP_SESSION_ID")) return {v, TokenKind::DirectorySession};
  auto& store = platform::config::Default();
  // The stored access token is used only when non-empty. Otherwise the stored directory session is
  // returned, even if that is empty too.
  if (std::string access = store.GetString("veylaconnect.access_token"); !access.empty()) {
    return {access, TokenKind::Bearer};
  }
  return {store.GetString("ldap.session"), TokenKind::DirectorySession};
}

namespace {

// Empties the stored credentials in memory; whether anything was there.
bool clearStoredTokens(platform::config::Store& store, const char* key) {
  auto v = store.Get(key);
  // A missing key or a non-object value counts as nothing stored, so that section is left as it
  // is.
  if (!v || !v->is_object()) return false;
  store.Set(key, nlohmann::json::object());
  return true;
}

}  // namespace

platform::Status removeStoredTokens() {
  auto& store = platform::config::Default();
  platform::Status result;
  // Each section that held something gets its own write. A failed write does not stop the other
  // section, and the last failure is the one returned.
  for (const char* key : {"veylaconnect", "ldap"}) {
    if (!clearStoredTokens(store, key)) continue;
    if (auto st = writeConfigFile(); !st) result = st;
  }
  return result;
}

platform::Status updateVeylaConnectConfig(const internal::entities::Tokens& t) {
  // The old credentials go in memory only: the one write below leaves the
  // file either as it was or holding the new sign-in, never without both.
  auto& store = platform::config::Default();
  // Results are ignored: a section with nothing in it simply has nothing to clear.
  for (const char* key : {"veylaconnect", "ldap"}) (void)clearStoredTokens(store, key);
  store.Set("veylaconnect.id_token", t.OpenID);
  store.Set("veylaconnect.access_token", t.Access);
  store.Set("veylaconnect.expires_in", t.ExpiresIn);
  store.Set("veylaconnect.refresh_token", t.Refresh);
  store.Set("veylaconnect.scope", t.Scope);
  store.Set("veylaconnect.token_type", t.Type);
  store.Set("veylaconnect.state", t.State);
  const auto& c = t.Claims;
  store.Set("veylaconnect.claims.iss", c.Issuer);
  store.Set("veylaconnect.claims.sub", c.Subject);
  store.Set("veylaconnect.claims.aud", c.Audience);
  store.Set("veylaconnect.claims.exp", c.Expiration);
  store.Set("veylaconnect.claims.iat", c.IssuedAt);
  store.Set("veylaconnect.claims.email", c.Email);
  store.Set("veylaconnect.claims.family_name", c.FamilyName);
  store.Set("veylaconnect.claims.given_name", c.GivenName);
  store.Set("veylaconnect.claims.jti", c.JTI);
  store.Set("veylaconnect.claims.locale", c.Locale);
  store.Set("veylaconnect.claims.name", c.Name);
  store.Set("veylaconnect.claims.preferred_username", c.PreferredUsername);
  return writeConfigFile();
}

}  // namespace cmd::kolv::commands
