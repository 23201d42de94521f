#pragma once
// Where the credential of registry requests comes from, and how a sign-in's
// tokens are kept in (and removed from) the configuration. Token values never
// go into a log line or an error text.

#include <string>

#include "platform/error/error.h"

namespace internal::entities {
struct Tokens;
}

namespace cmd::kolv::commands {

enum class TokenKind {
  Bearer,            // "Authorization: Bearer <token>"
  DirectorySession,  // the "devplatsessionid" cookie
};

struct StoredToken {
  std::string token;
  TokenKind kind = TokenKind::DirectorySession;
};

// First match: KOLV_ACCESS_TOKEN (even empty), KOLV_LDAP_SESSION_ID (even
// empty), the stored access token when not empty, the stored directory
// session (possibly empty).
StoredToken getToken();

// Empties the stored browser tokens and directory session (the data center
// stays).
platform::Status removeStoredTokens();  // the failure of a write that left tokens on disk

// Stores a browser sign-in: removes what was stored, sets the nineteen
// veylaconnect keys and writes the file.
platform::Status updateVeylaConnectConfig(const internal::entities::Tokens& tokens);

}  // namespace cmd::kolv::commands
