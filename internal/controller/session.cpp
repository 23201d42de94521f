/*
 * Reads the stored sign-in from the configuration store in two shapes: a browser sign-in built
 * from token claims with a computed expiration, and a directory session built from user, groups
 * and datacenter. ViewSession tries the browser sign-in first and falls back to the directory
 * session only when it fails.
 */
#include "internal/controller/session.h"

namespace internal::controller {

platform::Result<entities::Time> getExpirationTime(std::int64_t issuedAt, std::int64_t expiresIn) {
  // Both values are rejected at zero or below before the sum, so a successful end is always later
  // than the issue time.
  if (issuedAt <= 0) return platform::Fail("start time must be positive");
  if (expiresIn <= 0) return platform::Fail("duration must be positive");
  // Both come from the configuration (the sign-in service's claims): their
  // sum may not fit, or may lie past the last year a time can show.
  std::int64_t end = 0;
  // __builtin_add_overflow reports a sum that does not fit in int64; e.g. issuedAt 1,700,000,000
  // plus expiresIn 3,600 gives end 1,700,003,600, which then goes through the upper-limit check.
  if (__builtin_add_overflow(issuedAt, expiresIn, &end) || end > platform::timefmt::kMaxUnix) {
    return platform::Fail("expiration time is out of range");
  }
  return platform::timefmt::InLocal(platform::timefmt::Unix(end));
}

platform::Result<entities::SessionInfo> getSessionInfo(const configStore& config) {
  std::string file = config.ConfigFileUsed();
  if (file.empty()) return platform::Fail("no config file found");
  std::int64_t issuedAt = config.GetInt64("veylaconnect.claims.iat");
  // Zero is treated as no stored sign-in and gets its own message; a negative value passes here
  // and is rejected by getExpirationTime.
  if (issuedAt == 0) return platform::Fail("config file does not contain session info");
  auto expiration = getExpirationTime(issuedAt, config.GetInt64("veylaconnect.expires_in"));
  if (!expiration) return platform::Fail(expiration.error());
  entities::SessionInfo info;
  info.Filepath = file;
  info.User.Name = config.GetString("veylaconnect.claims.name");
  info.User.Username = config.GetString("veylaconnect.claims.preferred_username");
  info.User.Email = config.GetString("veylaconnect.claims.email");
  info.User.ID = config.GetString("veylaconnect.claims.sub");
  info.Datacenter = config.GetString("datacenter");
  info.Expiration = *expiration;
  return info;
}

platform::Result<entities::LdapSessionInfo> getLdapSessionInfo(const configStore& config) {
  std::string file = config.ConfigFileUsed();
  if (file.empty()) return platform::Fail("no config file found");
  entities::LdapSessionInfo info;
  info.Filepath = file;
  info.User = config.GetString("ldap.user");
  info.Groups = config.GetStringSlice("ldap.groups");
  info.Datacenter = config.GetString("datacenter");
  // All three must be non-empty; a single group is enough.
  if (info.User.empty() || info.Groups.empty() || info.Datacenter.empty()) {
    return platform::Fail("config file does not contain ldap session info");
  }
  return info;
}

platform::Status SessionController::ViewSession() const {
  auto session = getSessionInfo(*Config);
  if (session) return Presenter->DisplaySession(*session);
  if (auto ldap = getLdapSessionInfo(*Config)) return Presenter->DisplayLdapSession(*ldap);
  // Only the browser sign-in's error reaches the log and the caller; the directory session's error
  // is dropped.
  Logger->Infof("%v", session.error());
  return platform::Fail(session.error());
}

}  // namespace internal::controller
