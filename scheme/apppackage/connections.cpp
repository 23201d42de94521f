#include "scheme/apppackage/connections.h"

#include <algorithm>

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

constexpr std::string_view kManifestPropertiesPath =
    "/developer/portal/documentation/81eace9e45c27-manifest-json-properties-reference";

// The only scheme that needs no user credential.
constexpr std::string_view kCredentialFreeScheme = "internal";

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

bool IsTextScheme(const ExternalConnection& c, std::string_view text) {
  return c.Scheme.is_string() && c.Scheme.get_ref<const std::string&>() == text;
}

}  // namespace

std::string connectionLocation(const SingleConnection& c) {
  if (c.oneOfIndex == -1) return Findingf("/%v: connections[%d]", kManifestFile, c.originalConnectionIndex);
  return Findingf("/%v: connections[%d].oneOf[%d]", kManifestFile, c.originalConnectionIndex, c.oneOfIndex);
}

platform::Result<std::vector<std::string>> schemes(const ExternalConnection& c) {
  if (c.Scheme.is_string()) return std::vector<std::string>{c.Scheme.get<std::string>()};
  if (c.Scheme.is_array()) {
    std::vector<std::string> out;
    for (const auto& member : c.Scheme) {
      if (!member.is_string()) return platform::Fail("invalid scheme type in scheme array. Expected string");
      out.push_back(member.get<std::string>());
    }
    return out;
  }
  return platform::Fail(
      Findingf("invalid scheme type: found %s, expected a string or an array of strings", KindName(c.Scheme)));
}

std::string SchemeAndTarget::String() const { return Sprintf("(scheme: %s, target: %s)", scheme, target); }

platform::Result<std::vector<SingleConnection>> flattenConnections(const scheme::AppPackage& pkg) {
  std::vector<SingleConnection> out;
  const auto* manifest = pkg.operator->();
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
    if (!c.Scheme.is_null()) {
      return platform::Fail(ErrorFinding(Findingf("connections[%d] has a oneOf attribute and also defines a scheme", index)));
    }
    if (!c.Target.empty()) {
      return platform::Fail(ErrorFinding(Findingf("connections[%d] has a oneOf attribute and also defines a target", index)));
    }
    const auto& members = *c.OneOf;
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (members[j].OneOf) {
        return platform::Fail(ErrorFinding(Findingf("connections[%d].oneOf[%d] has a oneOf attribute", index, static_cast<int>(j))));
      }
      out.push_back({members[j], index, static_cast<int>(j)});
    }
  }
  return out;
}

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

MaybeError ensureConnectionReferences(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr) return std::nullopt;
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
      out = Append(std::move(out), ErrorFinding(Findingf("/%v/%v: credentials[%d]: Connection name \"%v\" is not declared in /%v",
                                                        dir, "config.json", static_cast<int64_t>(k), name, kManifestFile)));
    }
  }
  for (std::size_t i = 0; i < manifest->Connections.size(); ++i) {
    const auto& name = manifest->Connections[i].Name;
    if (referenced[name]) continue;
    out = Append(std::move(out), NewWarning(Findingf("/%v: connections[%d]: Connection name \"%v\" is not referenced by any plugins",
                                                    kManifestFile, static_cast<int64_t>(i), name)));
  }
  return out;
}

MaybeError ensureConnectionsHaveTargetAndScheme(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  for (const auto& c : connections) {
    if (c.connection.Target.empty()) out = Append(std::move(out), ErrorFinding(Findingf("%s has no target", connectionLocation(c))));
    if (c.connection.Scheme.is_null()) out = Append(std::move(out), ErrorFinding(Findingf("%s has no scheme", connectionLocation(c))));
  }
  return out;
}

MaybeError ensureConnectionsAreUniquelyIdentifiable(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  std::map<std::string, const SingleConnection*> byKey;
  std::map<std::string, const SingleConnection*> byName;
  for (const auto& c : connections) {
    auto list = schemes(c.connection);
    if (!list) return Append(std::move(out), list.error());
    const std::string location = connectionLocation(c);
    for (const auto& s : *list) {
      const std::string key = SchemeAndTarget{s, c.connection.Target}.String();
      if (auto it = byKey.find(key); it != byKey.end()) {
        out = Append(std::move(out),
                     ErrorFinding(Findingf("%s: Connections cannot share the same scheme and target, but %s is also used in %s",
                                          location, key, connectionLocation(*it->second))));
      }
      byKey[key] = &c;
    }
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
    if (!c.connection.Assets || c.connection.Assets->ConnectAccount.empty()) continue;
    const std::string path = platform::fsutil::Join({pkg.Path, "assets", c.connection.Assets->ConnectAccount});
    if (ExistsInside(pkg.Path, path)) continue;
    out = Append(std::move(out), ErrorFinding(Findingf("%s: File does not exist: %s", connectionLocation(c), path)));
  }
  return out;
}

MaybeError ensureOAuthSchemeHasClientCredentialOrOAuthGrant(const scheme::AppPackage&, const Connections& connections) {
  MaybeError out;
  for (const auto& c : connections) {
    auto list = schemes(c.connection);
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

MaybeError ensureAutocreateConfiguredAppropriately(const scheme::AppPackage&, const Connections& connections) {
  for (const auto& c : connections) {
    if (!c.connection.AutocreateCredentials) continue;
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

MaybeError ensureValidDomainsAreCorrect(const scheme::AppPackage& pkg, const Connections& connections) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr || connections.empty()) return std::nullopt;
  const auto exempt = ValidDomainsExemptIDs();
  if (std::find(exempt.begin(), exempt.end(), manifest->Id) != exempt.end()) return std::nullopt;
  const bool allInternal = std::all_of(connections.begin(), connections.end(), [](const SingleConnection& c) {
    return IsTextScheme(c.connection, kCredentialFreeScheme);
  });
  if (allInternal || !manifest->ValidDomains.empty()) return std::nullopt;
  if (manifest->AdminControls && manifest->AdminControls->AddValidDomains) return std::nullopt;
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
static std::string ValidDomainExpression(const std::string& domain) {
  const std::string d = domain.starts_with("https://") ? domain : "https://" + domain;
  const auto wildcard = d.find("*.");
  const auto port = d.find(":*");
  std::string pattern = "^";
  std::size_t literal = 0;
  auto flush = [&](std::size_t upto) {
    pattern += re2::RE2::QuoteMeta(d.substr(literal, upto - literal));
  };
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

platform::Result<ValidDomainRegexes> generateValidDomainsRegexes(const std::vector<std::string>& validDomains) {
  ValidDomainRegexes out;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(false);  // host names are case-insensitive
  for (const auto& d : validDomains) {
    if (out.contains(d)) continue;
    auto re = std::make_shared<const re2::RE2>(ValidDomainExpression(d), options);
    if (!re->ok()) return platform::Fail(Findingf("failed to compile valid domain pattern: %v", re->error()));
    out.emplace(d, std::move(re));
  }
  return out;
}

bool entrypointInValidDomains(std::string_view url, const ValidDomainRegexes& regexes) {
  return std::any_of(regexes.begin(), regexes.end(),
                     [url](const auto& entry) { return re2::RE2::PartialMatch(url, *entry.second); });
}

}  // namespace scheme::apppackage
