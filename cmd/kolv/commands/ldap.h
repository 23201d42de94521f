#pragma once
// Directory (LDAP) sign-in for internal developers: the developer portal's
// login page in the browser, whose page posts the resulting directory
// session to a loopback listener; the session replaces any stored sign-in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kolv/commands/registryclient.h"
#include "platform/error/error.h"

namespace cmd::kolv::commands {

// The body the portal posts (JSON).
struct AuthenticateLdapResponse {
  std::string SessionID;               // "sessionId"
  std::string UserID;                  // "userId"
  std::vector<std::string> Groups;     // "groups"
  std::optional<std::string> SessionStart;  // "sessionStart", RFC 3339; checked, not stored
  std::optional<std::string> SessionEnd;    // "sessionEnd", RFC 3339; checked, not stored
};

// Decodes one posted body: a JSON object whose known keys have their types
// and whose times parse. The error is the decoder's reason.
platform::Result<AuthenticateLdapResponse> decodeAuthenticateLdapResponse(std::string_view body);

// The listener's port; the "ldap-listener-port" setting moves it for tests.
inline constexpr int kLdapListenerPort = 53535;
inline constexpr std::string_view kLdapPath = "/authenticate";
// Larger posts are answered 413 unread.
inline constexpr std::size_t kLdapMaxBodyBytes = 64 * 1024;

// `init` with both --internal and --ldap: asks which one is meant and clears
// the other flag. A failed list is returned (the caller logs it, exit 1).
platform::Status clarifyLoginMethodPrompt();

// Offered to internal users after a browser sign-in. Gives the exit code
// when the process is to end here, nothing when `init` goes on.
std::optional<int> promptPerformLdapLogin(const Context& ctx, const std::string& dataCenter);

// The directory sign-in: 0 once the session is stored, 1 after logging why not.
int handleLdapLogin(const Context& ctx);

}  // namespace cmd::kolv::commands
