/*
 * Tests the connection rules and the valid-domain matcher by building packages from JSON manifests
 * and comparing the finding lines. Rule tests build a package with WithConnections, flatten it
 * with Flat and compare what Lines gives. Those lines begin with "Error: ", "Warning: ", or
 * "plain: " for errors without a location. The matcher tests compare the combined table with each
 * entry's own expression over a fixed set of URLs, and bound the time and memory of large tables.
 */
#include "scheme/apppackage/connections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/testing.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/connections_testing.h"
#include "scheme/apppackage/manifest_checks_settings.h"
#include "tests/support/bounded.h"

namespace scheme::apppackage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Flat;
using testing::Json;
using testing::Lines;
using testing::PackageBuilder;

// Puts a connections array into a manifest object; more holds any other top-level manifest keys.
PackageBuilder WithConnections(Json connections, Json more = Json::object()) {
  more["connections"] = std::move(connections);
  return PackageBuilder(std::move(more));
}

TEST(FlattenConnections, MembersOfOneOfReplaceTheirHolder) {
  // The holder's translationKey is an arbitrary field: a holder gets no entry of its own, so
  // nothing about it is checked.
  PackageBuilder pkg = WithConnections(Json::array({
      {{"name", "a"}, {"scheme", "apikey"}, {"target", "t"}},
      {{"name", "holder"},
       {"translationKey", "never.checked"},
       {"oneOf", Json::array({{{"name", "b"}, {"scheme", "basic"}}, {{"name", "c"}, {"scheme", "oauth2"}}})}},
  }));
  auto list = Flat(pkg);
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& c : list) seen.push_back(c.connection.Name + " " + connectionLocation(c));
  // Members keep the holder's index with their own: b and c are oneOf[0] and oneOf[1] of
  // connections[1].
  EXPECT_THAT(seen, ElementsAre("a /manifest.json: connections[0]", "b /manifest.json: connections[1].oneOf[0]",
                                "c /manifest.json: connections[1].oneOf[1]"));
}

TEST(FlattenConnections, AnEmptyOneOfGivesNoConnection) {
  // The empty oneOf at index 0 yields nothing, so the only entry keeps its own index 1 rather than
  // 0.
  PackageBuilder pkg = WithConnections(Json::array({{{"name", "holder"}, {"oneOf", Json::array()}},
                                                    {{"name", "a"}, {"scheme", "apikey"}, {"target", "t"}}}));
  auto list = Flat(pkg);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(connectionLocation(list[0]), "/manifest.json: connections[1]");
}

TEST(FlattenConnections, FirstViolationEndsFlattening) {
  struct Case {
    const char* name;
    Json connections;
    const char* want;
  };
  const Json member = {{"name", "m"}, {"scheme", "basic"}};
  // In the first case the holder has both a scheme and a target, but only the scheme error appears
  // because it is checked first.
  const Case cases[] = {
      {"scheme beside oneOf",
       Json::array({{{"name", "ok"}, {"scheme", "basic"}},
                    {{"name", "h"}, {"scheme", "apikey"}, {"target", "x"}, {"oneOf", Json::array({member})}}}),
       "connections[1] has a oneOf attribute and also defines a scheme"},
      {"target beside oneOf", Json::array({{{"name", "h"}, {"target", "x"}, {"oneOf", Json::array({member})}}}),
       "connections[0] has a oneOf attribute and also defines a target"},
      {"nested oneOf",
       Json::array({{{"name", "h"},
                     {"oneOf", Json::array({member, {{"name", "n"}, {"oneOf", Json::array({member})}}})}},
                    {{"name", "later"}, {"target", "y"}, {"oneOf", Json::array({member})}}}),
       "connections[0].oneOf[1] has a oneOf attribute"},
      // An empty list is a "oneOf" all the same.
      {"target beside an empty oneOf", Json::array({{{"name", "h"}, {"target", "x"}, {"oneOf", Json::array()}}}),
       "connections[0] has a oneOf attribute and also defines a target"},
      {"empty nested oneOf",
       Json::array({{{"name", "h"}, {"oneOf", Json::array({{{"name", "n"}, {"oneOf", Json::array()}}})}}}),
       "connections[0].oneOf[0] has a oneOf attribute"},
  };
  // Each case expects exactly one error line. Flattening stops at the first violation, so in
  // "nested oneOf" the second connection, also a holder with a target, is never reported.
  for (const auto& c : cases) {
    PackageBuilder pkg = WithConnections(c.connections);
    auto list = flattenConnections(pkg);
    ASSERT_FALSE(list.has_value()) << c.name;
    EXPECT_THAT(Lines(list.error()), ElementsAre(std::string("Error: ") + c.want)) << c.name;
  }
}

// Covers each branch of schemes: a text, a list of texts, a list with a non-text member, an absent
// scheme and a number.
TEST(Schemes, TextListAndInvalidKinds) {
  internal::schemas::ExternalConnection c;
  c.Scheme = "oauth2";
  EXPECT_THAT(*schemes(c), ElementsAre("oauth2"));
  c.Scheme = internal::schemas::Any::array({"oauth2", "apikey"});
  EXPECT_THAT(*schemes(c), ElementsAre("oauth2", "apikey"));
  // The 3 inside the list fails the whole list with the array message, not the kind message.
  c.Scheme = internal::schemas::Any::array({"oauth2", 3});
  EXPECT_EQ(schemes(c).error().Text(), "invalid scheme type in scheme array. Expected string");
  c.Scheme = nullptr;
  EXPECT_EQ(schemes(c).error().Text(), "invalid scheme type: found nothing, expected a string or an array of strings");
  c.Scheme = 7;
  EXPECT_EQ(schemes(c).error().Text(), "invalid scheme type: found a number, expected a string or an array of strings");
  EXPECT_EQ((SchemeAndTarget{"basic", "t"}.String()), "(scheme: basic, target: t)");
}

TEST(EnsureNoMultipleConnections, CountsConnectionsThatNeedCredentials) {
  struct Case {
    const char* name;
    Json connections;
    std::vector<std::string> want;
  };
  // The third case counts top-level connections: a list ["internal"], an absent scheme and the
  // holder with a null scheme each count, even though the holder's member is internal. Only e is
  // exempt, giving 3.
  const Case cases[] = {
      {"oauth2 and apikey", Json::array({{{"name", "a"}, {"scheme", "oauth2"}}, {{"name", "b"}, {"scheme", "apikey"}}}),
       {"Error: /manifest.json: connections: Extension declares 2 connections that require user credentials, but only one such connection is allowed."}},
      {"oauth2 beside internal",
       Json::array({{{"name", "a"}, {"scheme", "oauth2"}}, {{"name", "b"}, {"scheme", "internal"}}}), {}},
      {"a list, an absent scheme and a oneOf all count",
       Json::array({{{"name", "a"}, {"scheme", Json::array({"internal"})}},
                    {{"name", "b"}},
                    {{"name", "c"}, {"oneOf", Json::array({{{"name", "d"}, {"scheme", "internal"}}})}},
                    {{"name", "e"}, {"scheme", "internal"}}}),
       {"Error: /manifest.json: connections: Extension declares 3 connections that require user credentials, but only one such connection is allowed."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(ensureNoMultipleConnections(WithConnections(c.connections))), c.want) << c.name;
  }
}

TEST(EnsureConnectionReferences, UndeclaredAndUnreferencedNames) {
  PackageBuilder pkg = WithConnections(Json::array({
      {{"name", "used"}, {"scheme", "apikey"}},
      {{"name", "idle"}, {"scheme", "internal"}},
      {{"name", "holder"}, {"oneOf", Json::array({{{"name", "member"}, {"scheme", "basic"}}})}},
  }));
  // Credentials refer to top-level names. ghost is declared nowhere and member exists only inside
  // a oneOf, so both are undeclared at their positions 1 and 2, while beta's "holder" marks the
  // holder used.
  pkg.Plugin("alpha", {{"credentials", Json::array({"used", "ghost", "member"})}});
  pkg.Plugin("beta", {{"credentials", Json::array({"holder"})}});
  // Errors come before the warning, and only idle is unreferenced.
  EXPECT_THAT(Lines(ensureConnectionReferences(pkg)),
              ElementsAre("Error: /alpha/config.json: credentials[1]: Connection name \"ghost\" is not declared in /manifest.json",
                          "Error: /alpha/config.json: credentials[2]: Connection name \"member\" is not declared in /manifest.json",
                          "Warning: /manifest.json: connections[1]: Connection name \"idle\" is not referenced by any plugins"));
}

TEST(EnsureConnectionsHaveTargetAndScheme, ReportsBoth) {
  // The member's empty-string scheme counts as present, so only its missing target is reported;
  // connections[1] gets both errors, target first.
  PackageBuilder pkg = WithConnections(Json::array({
      {{"name", "a"}, {"scheme", "basic"}, {"target", "t"}},
      {{"name", "b"}},
      {{"name", "h"}, {"oneOf", Json::array({{{"name", "m"}, {"scheme", ""}}})}},
  }));
  EXPECT_THAT(Lines(ensureConnectionsHaveTargetAndScheme(pkg, Flat(pkg))),
              ElementsAre("Error: /manifest.json: connections[1] has no target",
                          "Error: /manifest.json: connections[1] has no scheme",
                          "Error: /manifest.json: connections[2].oneOf[0] has no target"));
}

TEST(EnsureConnectionsAreUniquelyIdentifiable, Cases) {
  struct Case {
    const char* name;
    Json connections;
    std::vector<std::string> want;
  };
  // In the last case the duplicate name a is found at index 1; then connection 2 has no scheme, so
  // the rule stops and the repeated name b at index 3 is never compared.
  const Case cases[] = {
      {"a scheme listed twice meets itself", Json::array({{{"name", "a"}, {"scheme", Json::array({"oauth2", "oauth2"})}, {"target", "t"}}}),
       {"Error: /manifest.json: connections[0]: Connections cannot share the same scheme and target, but (scheme: oauth2, target: t) is also used in /manifest.json: connections[0]"}},
      {"a third user names the second",
       Json::array({{{"name", "a"}, {"scheme", "basic"}, {"target", "t"}},
                    {{"name", "b"}, {"scheme", "basic"}, {"target", "t"}},
                    {{"name", "c"}, {"scheme", "basic"}, {"target", "t"}}}),
       {"Error: /manifest.json: connections[1]: Connections cannot share the same scheme and target, but (scheme: basic, target: t) is also used in /manifest.json: connections[0]",
        "Error: /manifest.json: connections[2]: Connections cannot share the same scheme and target, but (scheme: basic, target: t) is also used in /manifest.json: connections[1]"}},
      {"names are unique across oneOf members",
       Json::array({{{"name", "a"}, {"scheme", "basic"}, {"target", "t"}},
                    {{"name", "h"}, {"oneOf", Json::array({{{"name", "a"}, {"scheme", "apikey"}, {"target", "t"}}})}}}),
       {"Error: /manifest.json: connections[1].oneOf[0]: Connection name values must be unique, but \"a\" is also used in /manifest.json: connections[0]"}},
      {"a bad scheme ends the rule after what it found",
       Json::array({{{"name", "a"}, {"scheme", "basic"}, {"target", "t"}},
                    {{"name", "a"}, {"scheme", "apikey"}, {"target", "t"}},
                    {{"name", "b"}},
                    {{"name", "b"}, {"scheme", "basic"}, {"target", "t"}}}),
       {"Error: /manifest.json: connections[1]: Connection name values must be unique, but \"a\" is also used in /manifest.json: connections[0]",
        "plain: invalid scheme type: found nothing, expected a string or an array of strings"}},
  };
  // The second case names connections[1] for the third duplicate, not connections[0], because the
  // map keeps the latest user of each key.
  for (const auto& c : cases) {
    PackageBuilder pkg = WithConnections(c.connections);
    EXPECT_EQ(Lines(ensureConnectionsAreUniquelyIdentifiable(pkg, Flat(pkg))), c.want) << c.name;
  }
}

// Checks that connectAccount is resolved below assets. A present file passes; a missing file, a
// file reached by .. outside the package and a file reached through a link to another directory
// are all reported; an empty value is skipped.
TEST(EnsureConnectionAssetsValid, FilesBelowAssets) {
  platform::fsutil::testing::ScratchDir root;
  ASSERT_TRUE(platform::fsutil::MkdirAll(root.Path() + "/assets/pages", 0755));
  ASSERT_TRUE(platform::fsutil::Create(root.Path() + "/assets/pages/connect.html"));
  // Something that exists outside the extension still counts as missing.
  ASSERT_TRUE(platform::fsutil::Create(root.Path() + "/../outside-" + platform::fsutil::Base(root.Path()) + ".html"));
  // Relative to assets, two levels up is the scratch directory's parent, where the outside file
  // was created; its name carries the scratch directory's base name.
  const std::string outside = "../../outside-" + platform::fsutil::Base(root.Path()) + ".html";
  // And a page that exists outside, reached through a link below assets.
  platform::fsutil::testing::ScratchDir elsewhere;
  ASSERT_TRUE(platform::fsutil::Create(elsewhere.Path() + "/connect.html"));
  // assets/linked points at the other scratch directory, which does hold connect.html.
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (root.Path() + "/assets/linked").c_str()), 0);
  PackageBuilder pkg = WithConnections(Json::array({
      {{"name", "a"}, {"scheme", "basic"}, {"assets", {{"connectAccount", "pages/connect.html"}}}},
      {{"name", "b"}, {"scheme", "basic"}, {"assets", {{"connectAccount", "pages/missing.html"}}}},
      {{"name", "c"}, {"scheme", "basic"}, {"assets", {{"connectAccount", ""}}}},
      {{"name", "d"}, {"scheme", "basic"}, {"assets", {{"connectAccount", outside}}}},
      {{"name", "e"}, {"scheme", "basic"}, {"assets", {{"connectAccount", "linked/connect.html"}}}},
  }));
  pkg.Root(root.Path());
  // Findings are taken before the outside file is removed, so the rule sees it existing.
  auto lines = Lines(ensureConnectionAssetsValid(pkg, Flat(pkg)));
  (void)::unlink((root.Path() + "/../outside-" + platform::fsutil::Base(root.Path()) + ".html").c_str());
  // The messages show the joined path, even for the entry that leaves the package.
  EXPECT_THAT(lines,
              ElementsAre("Error: /manifest.json: connections[1]: File does not exist: " + root.Path() + "/assets/pages/missing.html",
                          "Error: /manifest.json: connections[3]: File does not exist: " +
                              platform::fsutil::Join({root.Path(), "assets", outside}),
                          "Error: /manifest.json: connections[4]: File does not exist: " + root.Path() +
                              "/assets/linked/connect.html"));
}

TEST(EnsureOAuthSchemeHasClientCredentialOrOAuthGrant, Cases) {
  struct Case {
    const char* name;
    Json connections;
    std::vector<std::string> want;
  };
  // b has clientCredentialId and c has grant types, so only a and d, whose list includes oauth2,
  // are reported; e never uses oauth2.
  const Case cases[] = {
      {"oauth2 alone and in a list",
       Json::array({{{"name", "a"}, {"scheme", "oauth2"}},
                    {{"name", "b"}, {"scheme", "oauth2"}, {"clientCredentialId", {{"prod", "x"}}}},
                    {{"name", "c"}, {"scheme", "oauth2"}, {"oauth2GrantTypes", {{"authorizationCode", Json::object()}}}},
                    {{"name", "d"}, {"scheme", Json::array({"apikey", "oauth2"})}},
                    {{"name", "e"}, {"scheme", "apikey"}}}),
       {"Error: /manifest.json: connections[0]: Connection name \"a\" has scheme \"oauth2\" without \"clientCredentialId\" or \"oauth2GrantTypes\" property",
        "Error: /manifest.json: connections[3]: Connection name \"d\" has scheme \"oauth2\" without \"clientCredentialId\" or \"oauth2GrantTypes\" property"}},
      {"a bad scheme is the whole result",
       Json::array({{{"name", "a"}, {"scheme", "oauth2"}}, {{"name", "b"}, {"scheme", true}}}),
       {"plain: invalid scheme type: found a boolean, expected a string or an array of strings"}},
  };
  // In the second case b's boolean scheme replaces the finding already made for a, so the only
  // line is the plain scheme error.
  for (const auto& c : cases) {
    PackageBuilder pkg = WithConnections(c.connections);
    EXPECT_EQ(Lines(ensureOAuthSchemeHasClientCredentialOrOAuthGrant(pkg, Flat(pkg))), c.want) << c.name;
  }
}

TEST(EnsureAutocreateConfiguredAppropriately, Cases) {
  const std::string ineligible =
      "Error: /manifest.json: connections: 'autocreateCredentials' field found on ineligible connection. This field is only valid on oauth2 connections in conjunction with clientCredentials";
  struct Case {
    const char* name;
    Json connections;
    std::vector<std::string> want;
  };
  // Grant types with a clientCredentials object; its tokenEndpoint only makes it non-null.
  const Json grants = {{"clientCredentials", {{"tokenEndpoint", "https://t"}}}};
  // The eligible case needs a text oauth2 scheme, grant types and clientCredentials among them;
  // each other case lacks one of these. The last has two ineligible connections yet expects one
  // line, since the rule stops at the first.
  const Case cases[] = {
      {"eligible", Json::array({{{"name", "a"}, {"scheme", "oauth2"}, {"autocreateCredentials", true}, {"oauth2GrantTypes", grants}}}), {}},
      {"false is never checked", Json::array({{{"name", "a"}, {"scheme", "basic"}, {"autocreateCredentials", false}}}), {}},
      {"clientCredentialId without grant types",
       Json::array({{{"name", "a"}, {"scheme", "oauth2"}, {"autocreateCredentials", true}, {"clientCredentialId", {{"prod", "x"}}}}}),
       {ineligible}},
      {"grant types without clientCredentials",
       Json::array({{{"name", "a"}, {"scheme", "oauth2"}, {"autocreateCredentials", true},
                     {"oauth2GrantTypes", {{"authorizationCode", Json::object()}}}}}),
       {ineligible}},
      {"a list scheme does not qualify, reported once",
       Json::array({{{"name", "a"}, {"scheme", Json::array({"oauth2"})}, {"autocreateCredentials", true}, {"oauth2GrantTypes", grants}},
                    {{"name", "b"}, {"scheme", "apikey"}, {"autocreateCredentials", true}}}),
       {ineligible}},
  };
  for (const auto& c : cases) {
    PackageBuilder pkg = WithConnections(c.connections);
    EXPECT_EQ(Lines(ensureAutocreateConfiguredAppropriately(pkg, Flat(pkg))), c.want) << c.name;
  }
}

TEST(EnsureAutocreateConfiguredAppropriately, ClientCredentialIdGivesOnlyTheAutocreateError) {
  PackageBuilder pkg = WithConnections(Json::array(
      {{{"name", "a"}, {"scheme", "oauth2"}, {"autocreateCredentials", true}, {"clientCredentialId", {{"prod", "x"}}}}}));
  auto list = Flat(pkg);
  // clientCredentialId satisfies the oauth2 rule, yet autocreate still fails because it needs
  // oauth2GrantTypes with clientCredentials.
  EXPECT_THAT(Lines(ensureOAuthSchemeHasClientCredentialOrOAuthGrant(pkg, list)), IsEmpty());
  EXPECT_EQ(Lines(ensureAutocreateConfiguredAppropriately(pkg, list)).size(), 1u);
}

class ValidDomainsRule : public ::testing::Test {
 protected:
  // The exempt ids and the documentation base are process-wide settings. Resetting them after each
  // test keeps a changed value out of the next test, and the restored base is the one the expected
  // text in Cases is built from.
  void TearDown() override {
    SetValidDomainsExemptIDs({});
    SetDocumentationBase("https://developer.veyla.corvantis.com");
  }
};

TEST_F(ValidDomainsRule, Cases) {
  const std::string error =
      "Error: manifest.json: The manifest file for this extension doesn't have a correct \"validDomains\" array configuration. Please add a non-empty list of domains that your extension should be allowed to communicate with. If it's not possible to determine the domains, add the \"adminControls.addValidDomains\" boolean flag set to true to allow Brand Administrators to configure on their brand the domains that will be used by the backend proxy service. For more information visit: https://developer.veyla.corvantis.com/developer/portal/documentation/81eace9e45c27-manifest-json-properties-reference";
  // internal uses the credential-free scheme; apikey needs credentials and triggers the rule
  // unless domains or admin controls are given.
  const Json internal = {{"name", "i"}, {"scheme", "internal"}};
  const Json apikey = {{"name", "k"}, {"scheme", "apikey"}};
  struct Case {
    const char* name;
    Json manifest;
    std::vector<std::string> want;
  };
  // A list ["internal"] still needs valid domains, and addValidDomains set to false gives the
  // error just as its absence does.
  const Case cases[] = {
      {"no connections", Json::object(), {}},
      {"only internal connections", {{"connections", Json::array({internal, internal})}}, {}},
      {"an apikey connection", {{"connections", Json::array({internal, apikey})}}, {error}},
      {"internal as a list is not internal", {{"connections", Json::array({{{"name", "i"}, {"scheme", Json::array({"internal"})}}})}}, {error}},
      {"valid domains given", {{"connections", Json::array({apikey})}, {"validDomains", Json::array({"*.example.com"})}}, {}},
      {"admin controls", {{"connections", Json::array({apikey})}, {"adminControls", {{"addValidDomains", true}}}}, {}},
      {"admin controls off", {{"connections", Json::array({apikey})}, {"adminControls", {{"addValidDomains", false}}}}, {error}},
  };
  for (const auto& c : cases) {
    // Each case is a whole manifest, so "no connections" has no connections key at all.
    PackageBuilder pkg(c.manifest);
    EXPECT_EQ(Lines(ensureValidDomainsAreCorrect(pkg, Flat(pkg))), c.want) << c.name;
  }
}

TEST_F(ValidDomainsRule, ExemptIdAndDocumentationBaseAreSettings) {
  PackageBuilder pkg({{"id", "EXT_exempt"}, {"connections", Json::array({{{"name", "k"}, {"scheme", "apikey"}}})}});
  // The id is not exempt yet, so the error appears with the configured base in its link.
  SetDocumentationBase("http://127.0.0.1:9/docs");
  auto lines = Lines(ensureValidDomainsAreCorrect(pkg, Flat(pkg)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("visit: http://127.0.0.1:9/docs/developer/portal/documentation/81eace9e45c27-manifest-json-properties-reference"));
  // Once the id is in the exempt list, at any position, the rule gives nothing.
  SetValidDomainsExemptIDs({"EXT_other", "EXT_exempt"});
  EXPECT_THAT(Lines(ensureValidDomainsAreCorrect(pkg, Flat(pkg))), IsEmpty());
}

TEST(ValidDomainExpressions, MatchHostsNotMentions) {
  // Four entries with one duplicate give size 3: a wildcard domain, a host allowing any port and a
  // host with the literal port 8443.
  auto regexes = generateValidDomainsRegexes({"*.example.com", "api.other.org:*", "https://fixed.net:8443", "*.example.com"});
  ASSERT_TRUE(regexes.has_value()) << regexes.error().Text();
  EXPECT_EQ(regexes->size(), 3u);
  struct Case {
    const char* url;
    bool inside;
  };
  // Upper-case hosts match, api.other.org matches with or without a port, fixed.net matches only
  // with 8443, and http never matches.
  const Case cases[] = {
      {"https://example.com", true},
      {"https://app.example.com/index.html", true},
      {"https://a.b.example.com?x=1", true},
      {"https://APP.Example.com/", true},
      {"https://api.other.org:8080/x", true},
      {"https://api.other.org/x", true},
      {"https://fixed.net:8443/", true},
      {"https://fixed.net/", false},
      // The domain's text inside the path, the query or a longer host.
      {"https://evil.test/example.com", false},
      {"https://evil.test/?next=https://app.example.com", false},
      {"https://example.com.evil.test/", false},
      {"https://exampleXcom/", false},
      {"https://example.com@evil.test/", false},
      {"http://app.example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(entrypointInValidDomains(c.url, *regexes), c.inside) << c.url;
  // A default-constructed table with no entries matches nothing.
  EXPECT_FALSE(entrypointInValidDomains("https://example.com", {}));
}

// The one matcher gives, for every URL, what trying each entry's own
// expression gives: entries of host form (found by hashing) and any other
// form (matched by one RE2 set) alike, case and port rules included.
TEST(ValidDomainExpressions, OneMatcherAgreesWithEachExpression) {
  // The entries cover each host-form variant, the empty entry and a bare "*.", next to entries
  // that go to the RE2 set.
  const std::vector<std::string> entries = {
      "example.com", "*.example.com", "api.other.org:*", "*.wild.net:*", "fixed.net:8443", "*.fixed.net:8443",
      "https://Upper.Example.ORG", "*.", "", "kelvin.test", "s.test",
      // Not of host form: a path, an inner wildcard, a dangling colon, a
      // scheme in capitals, a wildcard after the port, a regex character.
      "example.com/path", "a*.b.test", "x.test:", "HTTPS://caps.test", "p.test:*.q", "x+.test", "h\xC3\xA9.test"};
  // The URLs probe empty and doubled labels, underscores, malformed ports, a capitalised scheme
  // and non-ASCII text. Some of it is folded to ASCII letters by case-insensitive matching, so the
  // folding in Matches is checked against RE2's own.
  const std::vector<std::string> urls = {
      "https://example.com", "https://example.com/", "https://EXAMPLE.com?q", "https://a.example.com#f",
      "https://a.b.example.com/x", "https://.example.com", "https://a..example.com", "https://a_b.example.com",
      "https://example.com:443", "https://api.other.org", "https://api.other.org:8080/x", "https://api.other.org:/",
      "https://api.other.org:80:80", "https://x.wild.net:1", "https://wild.net", "https://fixed.net:8443",
      "https://fixed.net", "https://a.fixed.net:8443/", "https://upper.example.org/", "https://a.b./",
      "https://", "https:///x", "https://\xE2\x84\xAA" "elvin.test", "https://\xC5\xBF.test", "httpſ://s.test",
      "HTTPS://kelvin.test", "https://example.com/path", "https://example.com/pathx", "https://ab.b.test",
      "https://a.b.test", "https://x.test:", "https://HTTPS://caps.test", "https://p.test:8.q", "https://xx.test",
      "https://h\xC3\xA9.test", "https://H\xC3\x89.test", "http://example.com", "https://example.com.evil.test",
      "https://evil.test/example.com", "https://example.com@evil.test"};
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  // Same options as the table's set apart from the memory limit: case-insensitive, no logging.
  options.set_log_errors(false);
  for (const auto& entry : entries) {
    re2::RE2 own(ValidDomainExpression(entry), options);
    ASSERT_TRUE(own.ok()) << entry;
    auto one = generateValidDomainsRegexes({entry});
    ASSERT_TRUE(one.has_value()) << entry;
    for (const auto& url : urls) {
      // For each entry alone, the table built from it must agree with a partial match of the
      // entry's own expression, which anchors itself at the start.
      EXPECT_EQ(entrypointInValidDomains(url, *one), re2::RE2::PartialMatch(url, own)) << entry << " " << url;
    }
  }
  auto all = generateValidDomainsRegexes(entries);
  ASSERT_TRUE(all.has_value());
  for (const auto& url : urls) {
    bool any = false;
    for (const auto& entry : entries) any = any || re2::RE2::PartialMatch(url, re2::RE2(ValidDomainExpression(entry), options));
    // All entries together must match exactly the URLs that some single expression matches, so
    // entries of different forms do not interfere.
    EXPECT_EQ(entrypointInValidDomains(url, *all), any) << url;
  }
}

TEST(ValidDomainExpressions, AnEntryThatDoesNotCompileFailsThemAll) {
  auto regexes = generateValidDomainsRegexes({"example.com", "bad\xff.test", "other.test"});
  ASSERT_FALSE(regexes.has_value());
  // The middle entry is not of host form; the RE2 set rejects it as invalid UTF-8, and the whole
  // table fails although the other two entries are fine.
  EXPECT_EQ(regexes.error().Text(), "failed to compile valid domain pattern: invalid UTF-8");
}

// n domains and n entrypoints cost about n, not n times n: 100,000 of each
// took an hour entry by entry; a million domains stay within a fixed budget.
TEST(ValidDomainExpressions, ManyDomainsAndEntrypointsCostLinearTime) {
  std::vector<std::string> domains, urls;
  for (int i = 0; i < 100000; ++i) {
    // Even i gives d<i>.example.com and odd i gives *.d<i>.example.com; each i divisible by 3 adds
    // ":*". So d0 allows any port, d1 is a wildcard without a port and d3 a wildcard with any
    // port, filling all four tables.
    domains.push_back((i % 2 ? "*.d" : "d") + std::to_string(i) + ".example.com" + (i % 3 ? "" : ":*"));
    // No URL host contains a d<i> label, so every one of these must miss.
    urls.push_back("https://app.u" + std::to_string(i) + ".example.com/index.html");
  }
  std::vector<std::string> million;
  for (int i = 0; i < 1000000; ++i) million.push_back("*.d" + std::to_string(i) + ".example.com");
  // Runs the body within 160 MiB and 60 seconds; a false return or an overrun fails the test.
  auto outcome = tests::support::RunBounded({.memory_mib = 160, .seconds = 60}, [&] {
    auto regexes = generateValidDomainsRegexes(domains);
    // All 100,000 entries are distinct, so size must equal the count.
    if (!regexes || regexes->size() != domains.size()) return false;
    for (const auto& url : urls) {
      if (entrypointInValidDomains(url, *regexes)) return false;
    }
    // x.d3 with port 8 matches its wildcard any-port entry, and d3 alone matches it with no
    // labels. d0 with 443 matches its exact any-port entry. a.d1 matches its wildcard entry, but
    // not with port 1, and a.d0 has no wildcard to match.
    if (!entrypointInValidDomains("https://x.d3.example.com:8/", *regexes) ||
        !entrypointInValidDomains("https://d3.example.com", *regexes) ||
        !entrypointInValidDomains("https://d0.example.com:443/", *regexes) ||
        !entrypointInValidDomains("https://a.d1.example.com/", *regexes) ||
        entrypointInValidDomains("https://a.d0.example.com/", *regexes) ||
        entrypointInValidDomains("https://a.d1.example.com:1/", *regexes))
      return false;
    auto big = generateValidDomainsRegexes(million);
    // A million wildcard entries must still build within the same limits. d999999 exists and
    // matches with two leading labels, while d1000000 lies one past the last.
    return big && entrypointInValidDomains("https://a.b.d999999.example.com/", *big) &&
           !entrypointInValidDomains("https://d1000000.example.com/", *big);
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

}  // namespace
}  // namespace scheme::apppackage
