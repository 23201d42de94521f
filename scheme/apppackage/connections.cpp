/*
 * Checks the connections an app package manifest declares and builds the matcher that decides
 * whether an entrypoint URL lies within the manifest's valid domains. flattenConnections turns
 * top-level connections and oneOf members into SingleConnection views, and most of the
 * per-connection rules walk that list and gather their findings with Append. Valid-domain entries
 * are split in two: entries of host form go into four Hosts tables looked up by polynomial hash,
 * and every other entry joins one RE2 set. Matches tries the set first, then the tables. Each
 * table must be sealed before any lookup.
 */
#include "scheme/apppackage/connections.h"

#include <algorithm>
#include <optional>
#include <random>
#include <unordered_set>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/manifest_checks_shared.h"
#include "scheme/apppackage/manifest_checks_settings.h"

namespace scheme::apppackage {
namespace {

using platform::gofmt::Sprintf;
using internal::schemas::ExternalConnection;

// Path below the documentation base that ensureValidDomainsAreCorrect appends to its error
// message, after the text ending in "visit: ".
constexpr std::string_view kManifestPropertiesPath =
    "/developer/portal/documentation/81eace9e45c27-manifest-json-properties-reference";

// The only scheme that needs no user credential.
constexpr std::string_view kCredentialFreeScheme = "internal";

// Names the JSON kind of a scheme for the "found %s" part of the schemes() error. Only the listed
// kinds get their own words; any other kind falls to "a number", so a scheme of 7 reads "found a
// number".
std::string KindName(const internal::schemas::Any& v) {
  switch (v.type()) {
    case internal::schemas::Any::value_t::null: return "nothing";
    case internal::schemas::Any::value_t::boolean: return "a boolean";
    case internal::schemas::Any::value_t::object: return "an object";
    case internal::schemas::Any::value_t::string: return "a string";
    case internal::schemas::Any::value_t::array: return "an array";
    default: return "a number";
  }
}

// True only when the scheme is a JSON string equal to text. A list such as ["internal"] or an
// absent scheme never matches, so such connections count as needing credentials in
// ensureNoMultipleConnections and ensureValidDomainsAreCorrect.
bool IsTextScheme(const ExternalConnection& c, std::string_view text) {
  return c.Scheme.is_string() && c.Scheme.get_ref<const std::string&>() == text;
}

}  // namespace

// A oneOfIndex of -1 marks a top-level connection, so only its index in connections is shown.
// Otherwise both the holder's index and the member's place in its oneOf list are shown.
std::string connectionLocation(const SingleConnection& c) {
  if (c.oneOfIndex == -1) return Findingf("/%v: connections[%d]", kManifestFile, c.originalConnectionIndex);
  return Findingf("/%v: connections[%d].oneOf[%d]", kManifestFile, c.originalConnectionIndex, c.oneOfIndex);
}

platform::Result<std::vector<std::string>> schemes(const ExternalConnection& c) {
  // A string scheme becomes a one-element list, so callers treat both forms alike.
  if (c.Scheme.is_string()) return std::vector<std::string>{c.Scheme.get<std::string>()};
  // An empty array gives an empty list without error. The first non-string member fails the whole
  // list with the array message, not the kind message.
  if (c.Scheme.is_array()) {
    std::vector<std::string> out;
    for (const auto& member : c.Scheme) {
      if (!member.is_string()) return platform::Fail("invalid scheme type in scheme array. Expected string");
      out.push_back(member.get<std::string>());
    }
    return out;
  }
  // Reached for null (an absent scheme), booleans, objects and numbers; KindName words the kind
  // found.
  return platform::Fail(
      Findingf("invalid scheme type: found %s, expected a string or an array of strings", KindName(c.Scheme)));
}

std::string SchemeAndTarget::String() const { return Sprintf("(scheme: %s, target: %s)", scheme, target); }

// Walks the manifest's connections in order. Each top-level connection gets one entry; a oneOf
// holder is replaced by its members, each keeping both indices for its location. The first rule
// broken ends the walk with a single error, so later connections are not looked at.
platform::Result<std::vector<SingleConnection>> flattenConnections(const scheme::AppPackage& pkg) {
  std::vector<SingleConnection> out;
  const auto* manifest = pkg.operator->();
  // No manifest means no connections: the result is an empty list, not an error.
  if (manifest == nullptr) return out;
  const auto& connections = manifest->Connections;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto& c = connections[i];
    const int index = static_cast<int>(i);
    // An empty "oneOf" is still a "oneOf": the connection gives no single one.
    if (!c.OneOf) {
      out.push_back({c, index, -1});
      continue;
    }
    // A holder may carry neither a scheme nor a target. The scheme is checked first, so a holder
    // with both reports only the scheme.
    if (!c.Scheme.is_null()) {
      return platform::Fail(ErrorFinding(Findingf("connections[%d] has a oneOf attribute and also defines a scheme", index)));
    }
    if (!c.Target.empty()) {
      return platform::Fail(ErrorFinding(Findingf("connections[%d] has a oneOf attribute and also defines a target", index)));
    }
    const auto& members = *c.OneOf;
    for (std::size_t j = 0; j < members.size(); ++j) {
      // Only one level of nesting is allowed: a member holding a oneOf, even an empty one, is an
      // error.
      if (members[j].OneOf) {
        return platform::Fail(ErrorFinding(Findingf("connections[%d].oneOf[%d] has a oneOf attribute", index, static_cast<int>(j))));
      }
      // The holder itself gets no entry, so the per-connection rules never see its name or other
      // fields.
      out.push_back({members[j], index, static_cast<int>(j)});
    }
  }
  return out;
}

// Counts top-level connections, not flattened ones, whose scheme is anything but the text
// "internal". A list, an absent scheme and a oneOf holder all count. For example, ["internal"],
// absent, a holder and "internal" give 3 and an error; fewer than 2 passes.
MaybeError ensureNoMultipleConnections(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr) return std::nullopt;
  const auto count = std::count_if(manifest->Connections.begin(), manifest->Connections.end(),
                                   [](const ExternalConnection& c) { return !IsTextScheme(c, kCredentialFreeScheme); });
  if (count < 2) return std::nullopt;
  return ErrorFinding(Findingf(
      "/%v: connections: Extension declares %d connections that require user credentials, but only one such connection is allowed.",
      kManifestFile, static_cast<int64_t>(count)));
}

// Cross-checks plugin credentials against top-level connection names. Each credential that names
// no connection is an error; then each connection that no plugin names is a warning, errors first.
// Member names are not in the table, so a credential naming a member is undeclared, while one
// naming its holder marks the holder used.
MaybeError ensureConnectionReferences(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr) return std::nullopt;
  // Maps each name to whether some plugin referenced it; duplicate names share one slot.
  std::map<std::string, bool> referenced;
  for (const auto& c : manifest->Connections) referenced.emplace(c.Name, false);

  MaybeError out;
  for (const auto& [dir, config] : pkg.PluginConfigs) {
    for (std::size_t k = 0; k < config.Credentials.size(); ++k) {
      const auto& name = config.Credentials[k];
      if (auto it = referenced.find(name); it != referenced.end()) {
        it->second = true;
        continue;
      }
      // k is the credential's position in that plugin's config.json credentials list.
      out = Append(std::move(out), ErrorFinding(Findingf("/%v/%v: credentials[%d]: Connection name \"%v\" is not declared in /%v",
                                                        dir, "config.json", static_cast<int64_t>(k), name, kManifestFile)));
    }
  }
  for (std::size_t i = 0; i < manifest->Connections.size(); ++i) {
    const auto& name = manifest->Connections[i].Name;
    // operator[] cannot insert here, because every manifest name was added above; a duplicated
    // unreferenced name is warned about at each of its indices.
    if (referenced[name]) continue;
    out = Append(std::move(out), NewWarning(Findingf("/%v: connections[%d]: Connection name \"%v\" is not referenced by any plugins",
                                                    kManifestFile, static_cast<int64_t>(i), name)));
  }
  return out;
}

// Only a null scheme counts as missing, so an empty-string scheme passes here, while an empty
// target does not. Target and scheme are reported as separate errors, target first.
MaybeError ensureConnectionsHaveTargetAndScheme(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  for (const auto& c : connections) {
    if (c.connection.Target.empty()) out = Append(std::move(out), ErrorFinding(Findingf("%s has no target", connectionLocation(c))));
    if (c.connection.Scheme.is_null()) out = Append(std::move(out), ErrorFinding(Findingf("%s has no scheme", connectionLocation(c))));
  }
  return out;
}

// Reports each repeat of a scheme-and-target pair and each repeat of a name across all flattened
// connections, so oneOf members share one namespace with top-level connections.
MaybeError ensureConnectionsAreUniquelyIdentifiable(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  // Keyed by the SchemeAndTarget text, e.g. "(scheme: basic, target: t)". Each value is the latest
  // user, so a third duplicate is reported against the second, not the first.
  std::map<std::string, const SingleConnection*> byKey;
  std::map<std::string, const SingleConnection*> byName;
  for (const auto& c : connections) {
    auto list = schemes(c.connection);
    // A scheme that is not a string or a list of strings ends the rule. The findings so far are
    // kept with the scheme error appended, and later connections, this one's name included, go
    // unchecked.
    if (!list) return Append(std::move(out), list.error());
    const std::string location = connectionLocation(c);
    for (const auto& s : *list) {
      // A list scheme gives one key per member, so ["oauth2","oauth2"] collides with itself and
      // names its own location.
      const std::string key = SchemeAndTarget{s, c.connection.Target}.String();
      if (auto it = byKey.find(key); it != byKey.end()) {
        out = Append(std::move(out),
                     ErrorFinding(Findingf("%s: Connections cannot share the same scheme and target, but %s is also used in %s",
                                          location, key, connectionLocation(*it->second))));
      }
      byKey[key] = &c;
    }
    // Names are checked after schemes, so one connection can get both kinds of error,
    // scheme-and-target lines first.
    if (auto it = byName.find(c.connection.Name); it != byName.end()) {
      out = Append(std::move(out), ErrorFinding(Findingf("%s: Connection name values must be unique, but \"%s\" is also used in %s",
                                                        location, c.connection.Name, connectionLocation(*it->second))));
    }
    byName[c.connection.Name] = &c;
  }
  return out;
}

MaybeError ensureConnectionAssetsValid(const scheme::AppPackage& pkg, const Connections& connections) {
  MaybeError out;
  for (const auto& c : connections) {
    // Connections without assets or with an empty connectAccount are skipped.
    if (!c.connection.Assets || c.connection.Assets->ConnectAccount.empty()) continue;
    // The joined path only words the error; existence is checked through ExistsInside with the
    // package-relative path.
    const std::string path = platform::fsutil::Join({pkg.Path, "assets", c.connection.Assets->ConnectAccount});
    if (ExistsInside(pkg, "assets/" + c.connection.Assets->ConnectAccount)) continue;
    out = Append(std::move(out), ErrorFinding(Findingf("%s: File does not exist: %s", connectionLocation(c), path)));
  }
  return out;
}

// Flags each connection that lists "oauth2" among its schemes, as a text or inside a list, and has
// neither oauth2GrantTypes nor a non-null clientCredentialId.
MaybeError ensureOAuthSchemeHasClientCredentialOrOAuthGrant(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  for (const auto& c : connections) {
    auto list = schemes(c.connection);
    // Unlike ensureConnectionsAreUniquelyIdentifiable, a bad scheme replaces everything found so
    // far: the result is that one plain error.
    if (!list) return list.error();
    const bool oauth2 = std::find(list->begin(), list->end(), "oauth2") != list->end();
    if (oauth2 && !c.connection.Oauth2GrantTypes && c.connection.ClientCredentialId.is_null()) {
      out = Append(std::move(out),
                   ErrorFinding(Findingf("%s: Connection name \"%v\" has scheme \"oauth2\" without \"clientCredentialId\" or \"oauth2GrantTypes\" property",
                                        connectionLocation(c), c.connection.Name)));
    }
  }
  return out;
}

// Stops at the first ineligible connection with one error that names no connection, so several
// ineligible connections still give a single line.
MaybeError ensureAutocreateConfiguredAppropriately(const scheme::AppPackage&, const Connections& connections) {
  for (const auto& c : connections) {
    if (!c.connection.AutocreateCredentials) continue;
    // To be eligible, the scheme must be exactly the text "oauth2" (a list does not qualify),
    // grant types must be present, and their clientCredentials must be non-null. A
    // clientCredentialId alone is not enough.
    const bool eligible = IsTextScheme(c.connection, "oauth2") && c.connection.Oauth2GrantTypes &&
                          !c.connection.Oauth2GrantTypes->ClientCredentials.is_null();
    if (!eligible) {
      return ErrorFinding(Findingf(
          "/%v: connections: 'autocreateCredentials' field found on ineligible connection. This field is only valid on oauth2 connections in conjunction with clientCredentials",
          kManifestFile));
    }
  }
  return std::nullopt;
}

// Requires a valid-domains setup once any flattened connection needs credentials. The rule gives
// nothing when any of these holds: no manifest, no flattened connections (an empty oneOf
// included), an exempt manifest id, only text "internal" schemes, a non-empty validDomains, or
// adminControls.addValidDomains set.
MaybeError ensureValidDomainsAreCorrect(const scheme::AppPackage& pkg, const Connections& connections) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr || connections.empty()) return std::nullopt;
  // The exempt ids are a setting read on each call.
  const auto exempt = ValidDomainsExemptIDs();
  if (std::find(exempt.begin(), exempt.end(), manifest->Id) != exempt.end()) return std::nullopt;
  const bool allInternal = std::all_of(connections.begin(), connections.end(), [](const SingleConnection& c) {
    return IsTextScheme(c.connection, kCredentialFreeScheme);
  });
  if (allInternal || !manifest->ValidDomains.empty()) return std::nullopt;
  if (manifest->AdminControls && manifest->AdminControls->AddValidDomains) return std::nullopt;
  // The link is the configured documentation base followed by kManifestPropertiesPath, so changing
  // the base changes the message.
  return ErrorFinding(
      Findingf("%v: The manifest file for this extension doesn't have a correct \"validDomains\" array configuration. Please add a non-empty list of domains that your extension should be allowed to communicate with. If it's not possible to determine the domains, add the \"adminControls.addValidDomains\" boolean flag set to true to allow Brand Administrators to configure on their brand the domains that will be used by the backend proxy service. For more information visit: ",
              kManifestFile) +
      DocumentationBase() + std::string(kManifestPropertiesPath));
}

// The expression of one valid domain. The wildcard label "*." and the port
// wildcard ":*" (their first occurrences) become groups; everything else is
// matched literally, from the start of the URL, and the host must end where
// the entry ends. Matching the bare text anywhere would let any address pass
// that merely mentions the domain in its path or query.
std::string ValidDomainExpression(const std::string& domain) {
  const std::string d = domain.starts_with("https://") ? domain : "https://" + domain;
  // Positions of the first occurrence of each wildcard, or npos; later occurrences stay literal
  // text.
  const auto wildcard = d.find("*.");
  const auto port = d.find(":*");
  std::string pattern = "^";
  std::size_t literal = 0;
  // Quotes the literal text from the end of the last group up to upto and appends it.
  auto flush = [&](std::size_t upto) {
    pattern += re2::RE2::QuoteMeta(d.substr(literal, upto - literal));
  };
  // When ":*" is followed by ".", the port group consumes the "*" that starts "*.", so that
  // wildcard position is passed over and never becomes a group. For example, "p.test:*.q" gives an
  // optional port, then the literal ".q".
  for (std::size_t i = 0; i < d.size();) {
    if (i == wildcard) {
      flush(i);
      pattern += "(?:[a-zA-Z0-9-]+\\.)*";
      i += 2;
      literal = i;
    } else if (i == port) {
      flush(i);
      pattern += "(?::[0-9]+)?";
      i += 2;
      literal = i;
    } else {
      ++i;
    }
  }
  flush(d.size());
  return pattern + "(?:[/?#]|$)";
}

namespace {

// Hashes of texts as polynomials in a base drawn once per process, modulo
// 2^61 - 1, so the hashes of every suffix of a host come from one pass and
// no manifest can be written to make its hosts collide.
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << 61) - 1;

// The base is drawn once, on first use, from two random_device words and kept for the process, so
// every hash in every table uses the same base.
std::uint64_t HashBase() {
  static const std::uint64_t base = [] {
    std::random_device rd;
    const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    // Keeps the base within [2^20, 2^61 - 2^20 - 2], away from tiny values and from the modulus.
    return (std::uint64_t{1} << 20) + r % (kHashModulus - (std::uint64_t{1} << 21));
  }();
  return base;
}

// A 128-bit unsigned type, so the product of two values below 2^61 fits before reduction.
__extension__ typedef unsigned __int128 Wide;

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b) {
  const Wide p = static_cast<Wide>(a) * b;
  // Reduces using 2^61 ≡ 1 modulo 2^61 - 1: the low 61 bits plus the bits above them leave the
  // same remainder, and one conditional subtraction brings the sum back below the modulus.
  std::uint64_t r = static_cast<std::uint64_t>(p & kHashModulus) + static_cast<std::uint64_t>(p >> 61);
  return r >= kHashModulus ? r - kHashModulus : r;
}

// Both inputs are below the modulus, so the sum fits in 64 bits and one subtraction is enough.
std::uint64_t AddMod(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t r = a + b;
  return r >= kHashModulus ? r - kHashModulus : r;
}

std::uint64_t HashOf(std::string_view text) {
  std::uint64_t h = 0;
  // Horner's rule over the bytes. Each byte counts as its value plus one, so a leading zero byte
  // still changes the hash. For example, "ab" hashes to 98·B + 99 for base B.
  for (unsigned char c : text) h = AddMod(MulMod(h, HashBase()), c + 1);
  return h;
}

// The hash of text.substr(p) for every p, in one pass from the end.
std::vector<std::uint64_t> SuffixHashes(std::string_view text) {
  std::vector<std::uint64_t> out(text.size() + 1, 0);
  std::uint64_t power = 1;
  // Walking back from the end, each byte is weighted by the base raised to its distance from the
  // end of the text. That is its weight in HashOf of any suffix holding it, so out[p] equals
  // HashOf(text.substr(p)), and out[size] stays 0 for the empty suffix. For "ab": out[1] = 99,
  // out[0] = 98·B + 99.
  for (std::size_t p = text.size(); p-- > 0;) {
    out[p] = AddMod(MulMod(static_cast<unsigned char>(text[p]) + 1, power), out[p + 1]);
    power = MulMod(power, HashBase());
  }
  return out;
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Only lower-case letters count, so callers lower the character first.
bool IsLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An entry of host form: leading-labels wildcard, the host (with a literal
// port, if any) in lower case, and whether any port is allowed.
struct HostEntry {
  bool wildcard = false;
  std::string host;
  bool any_port = false;
};

// Entries of any other form have no host entry: their expressions decide.
std::optional<HostEntry> AsHostEntry(std::string_view d) {
  if (d.starts_with("https://")) d.remove_prefix(8);
  HostEntry e;
  if (d.starts_with("*.")) {
    e.wildcard = true;
    d.remove_prefix(2);
  }
  // Only a trailing ":*" counts; "p.test:*.q" keeps it inside and fails below.
  if (d.ends_with(":*")) {
    e.any_port = true;
    d.remove_suffix(2);
  }
  std::size_t i = 0;
  while (i < d.size() && (IsLabelChar(LowerASCII(d[i])) || d[i] == '.')) ++i;
  // Anything after the host must be ':' followed by one or more digits, and only when no ":*" was
  // taken. So "x.test:" and "a*.b.test" are not of host form and go to the RE2 set.
  if (i < d.size()) {
    // Only a literal port may follow the host.
    if (e.any_port || d[i] != ':' || i + 1 == d.size() ||
        !std::all_of(d.begin() + static_cast<std::ptrdiff_t>(i) + 1, d.end(), IsDigit))
      return std::nullopt;
  }
  // An entry of "" or "*." yields an empty host, which SuffixAfterLabels and the exact lookup
  // still handle as the expressions would.
  e.host.reserve(d.size());
  for (char c : d) e.host.push_back(LowerASCII(c));
  return e;
}

// The URL as the case-insensitive expressions see it: ASCII letters in lower
// case, and the two other characters that fold to one (the long s and the
// Kelvin sign) written as that letter.
std::string Folded(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Each of the two multi-byte sequences becomes one letter, and the index skips their remaining
    // bytes. Every other byte is kept, with only A–Z lowered.
    if (url.substr(i, 2) == "\xC5\xBF") {
      out.push_back('s');
      i += 1;
    } else if (url.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(LowerASCII(url[i]));
    }
  }
  return out;
}

// Whether some suffix of host that follows a run of whole labels (each
// letters, digits or hyphens, then a dot), or the whole host, is in hosts.
bool SuffixAfterLabels(std::string_view host, const ValidDomainRegexes::Hosts& hosts) {
  // With no entries there is nothing to hash.
  if (hosts.Empty()) return false;
  // One pass gives the hash of every suffix, so each candidate costs one table probe, not a
  // rehash.
  const std::vector<std::uint64_t> hashes = SuffixHashes(host);
  // The whole host is tried first because "*." may stand for no labels: "example.com" is inside
  // "*.example.com".
  if (hosts.Contains(hashes[0], host)) return true;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '.') {
      // An empty label (a leading dot or two dots in a row) can never match the label group, so
      // the search ends. For example, "a..example.com" gives up at its second dot.
      if (label == 0) return false;
      if (hosts.Contains(hashes[i + 1], host.substr(i + 1))) return true;
      label = 0;
    } else if (IsLabelChar(host[i])) {
      ++label;
    } else {
      // Any other character, such as '_' or the ':' of a port, ends the run of labels; no suffix
      // starting after it is tried.
      return false;
    }
  }
  return false;
}

}  // namespace

void ValidDomainRegexes::Hosts::Add(std::string_view host) {
  // Records the hash with the host's offset and length in the shared text_, so one string holds
  // every host.
  entries_.push_back(Entry{HashOf(host), text_.size(), host.size()});
  text_ += host;
}

void ValidDomainRegexes::Hosts::Seal() {
  // Contains binary-searches by hash, so it relies on this order.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  entries_.shrink_to_fit();
}

bool ValidDomainRegexes::Hosts::Contains(std::uint64_t hash, std::string_view text) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                             [](const Entry& e, std::uint64_t h) { return e.hash < h; });
  // Entries with equal hashes are scanned and their texts compared, so a hash collision never
  // gives a false match; a duplicate host only adds another equal entry.
  for (; it != entries_.end() && it->hash == hash; ++it) {
    if (std::string_view(text_).substr(it->at, it->size) == text) return true;
  }
  return false;
}

// Tries the RE2 set on the URL as given, since its expressions fold case themselves, then looks up
// the folded URL's host in the four host tables.
bool ValidDomainRegexes::Matches(std::string_view url) const {
  if (others_ != nullptr) {
    re2::RE2::Set::ErrorInfo info{};
    if (others_->Match(url, nullptr, &info)) return true;
  }
  const std::string folded = Folded(url);
  std::string_view rest(folded);
  if (!rest.starts_with("https://")) return false;
  rest.remove_prefix(8);
  // Nothing of host form holds "/", "?" or "#": the host ends at the first.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // The host without a port of digits, for the entries that allow any.
  std::string_view bare = host;
  bool bare_ok = true;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    bare = host.substr(0, colon);
    // A port counts only when it is one or more digits. "api.other.org:80:80" has port "80:80" and
    // "api.other.org:" has none, so neither may use an any-port table.
    bare_ok = !port.empty() && std::all_of(port.begin(), port.end(), IsDigit);
  }
  // exact_ keeps literal ports in its hosts, so the whole host with its port is looked up:
  // "fixed.net:8443" matches only that port.
  if (!exact_.Empty() && exact_.Contains(HashOf(host), host)) return true;
  if (bare_ok && !exact_any_port_.Empty() && exact_any_port_.Contains(HashOf(bare), bare)) return true;
  // Wildcard entries with a literal port are compared against the full host, port included.
  if (SuffixAfterLabels(host, wildcard_)) return true;
  return bare_ok && SuffixAfterLabels(bare, wildcard_any_port_);
}

// Counts the distinct entry texts. Each host-form entry goes into one of four tables by its
// wildcard and any-port flags, and every other distinct entry's expression joins one RE2 set,
// created only when needed. The first entry RE2 cannot add fails the whole table.
platform::Result<ValidDomainRegexes> generateValidDomainsRegexes(const std::vector<std::string>& validDomains) {
  ValidDomainRegexes out;
  std::vector<std::string_view> distinct(validDomains.begin(), validDomains.end());
  std::sort(distinct.begin(), distinct.end());
  // Distinct texts are counted by sorting views and uniquing them, and the views are then dropped.
  // Two copies of "*.example.com" count once.
  out.size_ = static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  distinct = {};

  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(false);  // host names are case-insensitive
  options.set_max_mem(kMaxValidDomainSetMemory);
  std::shared_ptr<re2::RE2::Set> others;
  // Keeps a non-host entry from entering the set twice; host-form duplicates simply go into their
  // table twice.
  std::unordered_set<std::string_view> added;
  for (const auto& d : validDomains) {
    if (auto e = AsHostEntry(d)) {
      (e->wildcard ? (e->any_port ? out.wildcard_any_port_ : out.wildcard_)
                   : (e->any_port ? out.exact_any_port_ : out.exact_))
          .Add(e->host);
      continue;
    }
    if (!added.insert(d).second) continue;
    // UNANCHORED because each expression anchors itself with ^.
    if (others == nullptr) others = std::make_shared<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
    std::string error;
    if (others->Add(ValidDomainExpression(d), &error) < 0)
      return platform::Fail(Findingf("failed to compile valid domain pattern: %v", error));
  }
  // Every table, empty or not, is sealed before any lookup.
  for (auto* hosts : {&out.exact_, &out.exact_any_port_, &out.wildcard_, &out.wildcard_any_port_}) hosts->Seal();
  if (others != nullptr) {
    // A set too large for its memory fails to compile, or later to match.
    re2::RE2::Set::ErrorInfo info{};
    // A match on the empty string shows whether matching stays within the memory limit. Any error
    // kind other than none fails with the same message as a failed Compile; a plain no-match is
    // fine.
    if (!others->Compile() || (!others->Match("", nullptr, &info) && info.kind != re2::RE2::Set::kNoError))
      return platform::Fail(Findingf("failed to compile valid domain pattern: %v", "pattern too large - compile failed"));
    out.others_ = std::move(others);
  }
  return out;
}

// Delegates to Matches. A default-constructed table has no set and only empty tables, so it
// matches nothing.
bool entrypointInValidDomains(std::string_view url, const ValidDomainRegexes& regexes) {
  return regexes.Matches(url);
}

}  // namespace scheme::apppackage
