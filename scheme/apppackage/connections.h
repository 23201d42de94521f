#pragma once
// Connections after flattening and the helpers the connection and entrypoint
// rules share: locations, schemes, scheme-and-target keys and valid-domain
// expressions. The rules themselves are declared in checks.h.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "platform/error/error.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

// One connection after flattening: a top-level connection without "oneOf",
// or one member of a "oneOf" list.
struct SingleConnection {
  internal::schemas::ExternalConnection connection;
  int originalConnectionIndex = 0;  // index in the manifest's "connections"
  int oneOfIndex = -1;              // index inside "oneOf", -1 without one
};

// "/manifest.json: connections[i]" or "/manifest.json: connections[i].oneOf[j]".
std::string connectionLocation(const SingleConnection& c);

// A text scheme as a list of one; a list of texts as it is; anything else
// (an absent scheme included) a plain error.
platform::Result<std::vector<std::string>> schemes(const internal::schemas::ExternalConnection& c);

struct SchemeAndTarget {
  std::string scheme;
  std::string target;
  // "(scheme: %s, target: %s)"
  std::string String() const;
};

// Valid-domain pattern to its compiled expression.
using ValidDomainRegexes = std::map<std::string, std::shared_ptr<const re2::RE2>>;

// Each entry ("https://" added when missing) becomes an expression that must
// match from the start of a URL: its first "*." stands for any number of
// leading labels, its first ":*" for an optional port, all else is literal,
// and the host must end where the entry ends. Plain error "failed to compile
// valid domain pattern: %v" on the first entry that does not compile.
platform::Result<ValidDomainRegexes> generateValidDomainsRegexes(const std::vector<std::string>& validDomains);
// Whether some expression matches the URL; an empty table matches nothing.
bool entrypointInValidDomains(std::string_view url, const ValidDomainRegexes& regexes);

}  // namespace scheme::apppackage
