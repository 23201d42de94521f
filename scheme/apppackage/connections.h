#pragma once
// Connections after flattening and the helpers the connection and entrypoint
// rules share: locations, schemes, scheme-and-target keys and valid-domain
// expressions. The rules themselves are declared in checks.h.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "platform/error/error.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

// One connection after flattening: a top-level connection without "oneOf",
// or one member of a "oneOf" list. It refers to the manifest's own record,
// which outlives the flattened list: a copy for each entry would cost the
// whole record once more for every connection.
struct SingleConnection {
  const internal::schemas::ExternalConnection& connection;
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

// The valid domains as one matcher, whatever their number: a URL is looked
// up once, not tried against each domain in turn.
//
// Each entry ("https://" added when missing) stands for an expression that
// must match from the start of a URL, case-insensitively: its first "*."
// stands for any number of leading labels, its first ":*" for an optional
// port, all else is literal, and the host must end where the entry ends.
// Entries of host form ([https://][*.]host[:port|:*], the host of ASCII
// letters, digits, dots and hyphens) are kept as host texts and found by
// hashing the suffixes of the URL's host; any other entry joins one RE2 set
// of those expressions, within kMaxValidDomainSetMemory.
class ValidDomainRegexes {
 public:
  // The number of distinct entries.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool Matches(std::string_view url) const;

  // Host texts, found by the hash of their lower-case bytes.
  class Hosts {
   public:
    void Add(std::string_view host);
    // Sorts what was added; Add no more after it.
    void Seal();
    bool Empty() const { return entries_.empty(); }
    // Whether text, whose hash is given, is one of the hosts.
    bool Contains(std::uint64_t hash, std::string_view text) const;

   private:
    struct Entry {
      std::uint64_t hash;
      std::size_t at, size;
    };
    std::string text_;  // every host, one after another
    std::vector<Entry> entries_;
  };

 private:
  friend platform::Result<ValidDomainRegexes> generateValidDomainsRegexes(const std::vector<std::string>&);
  // Without and with the leading-labels wildcard; port literal or absent,
  // and "any port".
  Hosts exact_, exact_any_port_, wildcard_, wildcard_any_port_;
  std::shared_ptr<const re2::RE2::Set> others_;
  std::size_t size_ = 0;
};

// What the set of entries that are not of host form may take (its program
// and its matching): past it the entries fail as too large to compile.
inline constexpr std::int64_t kMaxValidDomainSetMemory = 64 << 20;

// The expression of one entry, as RE2 syntax, to be matched
// case-insensitively and unanchored (it anchors itself at the start).
std::string ValidDomainExpression(const std::string& domain);

// Plain error "failed to compile valid domain pattern: %v" on the first entry
// that does not compile.
platform::Result<ValidDomainRegexes> generateValidDomainsRegexes(const std::vector<std::string>& validDomains);
// Whether some entry matches the URL; an empty table matches nothing.
bool entrypointInValidDomains(std::string_view url, const ValidDomainRegexes& regexes);

}  // namespace scheme::apppackage
