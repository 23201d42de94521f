/*
 * Checks the translation-key rules and the error-message pattern rule on packages built with
 * PackageBuilder. Flat supplies the flattened connections, Lines renders findings as text and
 * Missing renders the expected missing-key finding. Most tests use a single connection with "de"
 * and "en" tables, so every location starts with L. The last two tests cover the shared limit on
 * translation findings within a read, and a package with no translation table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/connections_testing.h"
#include "scheme/apppackage/translations_read.h"
#include "tests/support/bounded.h"

namespace scheme::apppackage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Flat;
using testing::Json;
using testing::Missing;
using testing::Lines;
using testing::Package;
using testing::PackageBuilder;

// One connection with the given fields, translations in "de" and "en".
PackageBuilder OneConnection(Json fields, const std::map<std::string, std::string>& de = {},
                             const std::map<std::string, std::string>& en = {}) {
  // Every connection starts with name "c" and scheme "apikey". The given fields are then copied
  // over these or added to them.
  Json c = {{"name", "c"}, {"scheme", "apikey"}};
  for (auto& [k, v] : fields.items()) c[k] = v;
  // A single connection, so every finding location is connections[0].
  PackageBuilder pkg = Package({{"connections", Json::array({c})}});
  pkg.Language("de", de).Language("en", en);
  return pkg;
}

constexpr const char* L = "/manifest.json: connections[0]";

TEST(ConnectionAttributeKeys, Cases) {
  struct Case {
    const char* name;
    Json attributes;
    std::map<std::string, std::string> de, en;
    std::vector<std::string> want;
  };
  // The table holding all three keys the attribute cases use.
  const std::map<std::string, std::string> both = {{"k", "x"}, {"h", "x"}, {"e", "x"}};
  // Findings come in attribute order, then field order, and within each field "de" before "en". An
  // empty helpTranslationKey is skipped, but a validation block without an error key is reported
  // as a missing "".
  const Case cases[] = {
      {"a key in one file only names the other",
       Json::array({{{"id", "a"}, {"translationKey", "k"}}}), {}, {{"k", "x"}},
       {Missing("de", "k", std::string(L) + ".attributes[0].translationKey")}},
      {"help only when given, validation whenever present",
       Json::array({{{"id", "a"}, {"translationKey", "k"}, {"helpTranslationKey", ""}},
                    {{"id", "b"}, {"translationKey", "k"}, {"helpTranslationKey", "h2"}, {"validation", {{"pattern", "^a$"}}}}}),
       both, both,
       {Missing("de", "h2", std::string(L) + ".attributes[1].helpTranslationKey"),
        Missing("en", "h2", std::string(L) + ".attributes[1].helpTranslationKey"),
        Missing("de", "", std::string(L) + ".attributes[1].validation.errorTranslationKey"),
        Missing("en", "", std::string(L) + ".attributes[1].validation.errorTranslationKey")}},
      {"all present", Json::array({{{"id", "a"}, {"translationKey", "k"}, {"helpTranslationKey", "h"},
                                    {"validation", {{"errorTranslationKey", "e"}}}}}),
       both, both, {}},
      {"the fixed entries never count", Json::array({{{"id", "a"}, {"translationKey", "name"}}}), {}, {},
       {Missing("de", "name", std::string(L) + ".attributes[0].translationKey"),
        Missing("en", "name", std::string(L) + ".attributes[0].translationKey")}},
  };
  for (const auto& c : cases) {
    PackageBuilder pkg = OneConnection({{"attributes", c.attributes}}, c.de, c.en);
    // Each case builds a fresh package and compares the full list of finding lines.
    EXPECT_EQ(Lines(ensureConnectionAttributesHaveTranslations(pkg, Flat(pkg))), c.want) << c.name;
  }
}

// "(" fails to compile and "bad" is missing only from "de". Both findings are reported for entry
// 0, pattern first, and entry 1 yields nothing.
TEST(ConnectionTestErrorMessages, BadPatternAndKeyLookupAreIndependent) {
  PackageBuilder pkg = OneConnection(
      {{"test",
        {{"url", "https://x"}, {"method", "GET"}, {"expectedStatus", 200}, {"connectionData", Json::object()},
         {"errorMessages",
          {{"401", Json::array({{{"pattern", "("}, {"translationKey", "bad"}}, {{"pattern", "denied"}, {"translationKey", "ok"}}})}}}}}},
      {{"ok", "x"}}, {{"ok", "x"}, {"bad", "x"}});
  EXPECT_THAT(Lines(ensureConnectionTestErrorMessagesValid(pkg, Flat(pkg))),
              ElementsAre(std::string("plain: ") + L + ".errorMessages[\"401\"][0].pattern: invalid regex string \"(\"",
                          Missing("de", "bad", std::string(L) + ".errorMessages[\"401\"][0].translationKey")));
}

PackageBuilder WithErrorMessages(Json messages) {
  return OneConnection({{"test",
                         {{"url", "https://x"}, {"method", "GET"}, {"expectedStatus", 200},
                          {"connectionData", Json::object()}, {"errorMessages", std::move(messages)}}}},
                       {{"k", "x"}}, {{"k", "x"}});
}

// "a{1001}" is past RE2's repetition limit and "[z-a]" is an inverted range. "\pL{1000}" parses
// but is refused as too large for the per-pattern allowance, while "\pL{30}" fits.
TEST(ConnectionTestErrorMessages, PatternVerdicts) {
  const std::pair<const char*, bool> cases[] = {
      {"denied", true}, {"^4[0-9]{2}$", true}, {"(?i)token.*expired", true}, {"invalid_grant|invalid_token", true},
      {"\\pL{30}", true}, {"(?P<code>[A-Z]+)", true}, {"(", false}, {"a{1001}", false}, {"[z-a]", false},
      {"\\pL{1000}", false}};
  for (const auto& [pattern, valid] : cases) {
    PackageBuilder pkg = WithErrorMessages({{"401", Json::array({{{"pattern", pattern}, {"translationKey", "k"}}})}});
    const auto lines = Lines(ensureConnectionTestErrorMessagesValid(pkg, Flat(pkg)));
    // Key "k" is present in both languages, so any finding comes from the pattern.
    EXPECT_EQ(lines.empty(), valid) << pattern;
  }
}

// A thousand copies of a pattern too large to compile (74 KB of manifest)
// took 50 s, each compiled with RE2's whole budget: now each distinct
// pattern is compiled once, within a small budget.
TEST(ConnectionTestErrorMessages, ManyCostlyPatternsCompileOnce) {
  // Each of the 401 and 403 lists has 1020 too-large entries and one valid one, so 2040
  // invalid-pattern lines are expected. Only 21 distinct patterns are compiled, drawing about 21
  // MiB of the 64 MiB budget, so the check is never cut short.
  Json entries = Json::array();
  for (int i = 0; i < 1000; ++i) entries.push_back({{"pattern", "\\pL{1000}"}, {"translationKey", "k"}});
  for (int i = 0; i < 20; ++i) entries.push_back({{"pattern", "\\pL{" + std::to_string(980 + i) + "}"}, {"translationKey", "k"}});
  entries.push_back({{"pattern", "denied"}, {"translationKey", "k"}});
  PackageBuilder pkg = WithErrorMessages({{"401", entries}, {"403", entries}});
  const auto flat = Flat(pkg);
  // The check runs under a 64 MiB memory bound and a 30 second time limit. The lambda's result
  // decides whether the outcome counts as passed.
  auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 30}, [&] {
    const auto lines = Lines(ensureConnectionTestErrorMessagesValid(pkg, flat));
    return lines.size() == 2 * 1020 &&
           lines[0] == std::string("plain: ") + L + ".errorMessages[\"401\"][0].pattern: invalid regex string \"\\pL{1000}\"";
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// The description limit counts bytes, not characters. The "de" text of 501 bytes fails while the
// "en" one of exactly 500 passes. The three-byte text fails despite 200 characters. Length
// findings name the translation file, not the manifest location.
TEST(ConnectionDescription, LengthCountsBytes) {
  const std::string at_limit(500, 'a');
  const std::string over(501, 'a');
  std::string three_byte;
  for (int i = 0; i < 200; ++i) three_byte += "\xe2\x82\xac";  // 200 characters, 600 bytes
  struct Case {
    const char* name;
    Json fields;
    std::map<std::string, std::string> de, en;
    std::vector<std::string> want;
  };
  const std::string too_long = "\" exceeds the maximum length of 500 characters";
  const Case cases[] = {
      {"not given", Json::object(), {}, {}, {}},
      {"500 bytes pass, 501 fail", {{"descriptionTranslationKey", "d"}}, {{"d", over}}, {{"d", at_limit}},
       {"Error: /assets/translations/de.json: strings: Translation \"d" + too_long}},
      {"three-byte characters", {{"descriptionTranslationKey", "d"}}, {{"d", "short"}}, {{"d", three_byte}},
       {"Error: /assets/translations/en.json: strings: Translation \"d" + too_long}},
      {"missing", {{"descriptionTranslationKey", "d"}}, {{"d", "x"}}, {},
       {Missing("en", "d", std::string(L) + ".descriptionTranslationKey")}},
  };
  for (const auto& c : cases) {
    PackageBuilder pkg = OneConnection(c.fields, c.de, c.en);
    EXPECT_EQ(Lines(ensureConnectionDescriptionValid(pkg, Flat(pkg))), c.want) << c.name;
  }
}

// The empty "username" key is skipped and "l.apikey" is in both tables. Only connectAccount's key,
// missing from "de", is reported.
TEST(ConnectionLabelOverrides, PresentFieldsOnly) {
  PackageBuilder pkg = OneConnection(
      {{"labelOverrideTranslationKeys", {{"apikey", "l.apikey"}, {"connectAccount", "l.connect"}, {"username", ""}}}},
      {{"l.apikey", "x"}}, {{"l.apikey", "x"}, {"l.connect", "x"}});
  EXPECT_THAT(Lines(ensureAuthOverrideLabelsHaveTranslations(pkg, Flat(pkg))),
              ElementsAre(Missing("de", "l.connect", std::string(L) + ".labelOverrideTranslationKeys.connectAccount")));
}

// The null "port" item and the empty password label are skipped. For host, the label is missing in
// "en", and the validation without an error key is reported as "" in both languages.
TEST(ConnectionDefaultFieldOverrides, LabelsAndNullFields) {
  PackageBuilder pkg = OneConnection(
      {{"defaultFieldOverrides",
        {{"host", {{"helpTranslationKey", "h"}, {"labelTranslationKey", "l"}, {"validation", {{"pattern", "x"}}}}},
         {"port", nullptr},
         {"password", {{"labelTranslationKey", ""}}}}}},
      {{"h", "x"}, {"l", "x"}}, {{"h", "x"}});
  const std::string base = std::string(L) + ".defaultFieldOverrides.host";
  EXPECT_THAT(Lines(ensureDefaultFieldOverridesHaveTranslations(pkg, Flat(pkg))),
              ElementsAre(Missing("en", "l", base + ".labelTranslationKey"),
                          Missing("de", "", base + ".validation.errorTranslationKey"),
                          Missing("en", "", base + ".validation.errorTranslationKey")));
}

// The holder's own translationKey is never looked up. Its oneOf members are flattened with
// locations under oneOf[i], and member "n" has no key, so only "m.key" is reported.
TEST(ConnectionTranslationKey, OneOfHolderIsNeverChecked) {
  PackageBuilder pkg = Package({{"connections",
                       Json::array({{{"name", "holder"},
                                     {"translationKey", "holder.key"},
                                     {"oneOf", Json::array({{{"name", "m"}, {"scheme", "basic"}, {"translationKey", "m.key"}},
                                                            {{"name", "n"}, {"scheme", "basic"}}})}}})}});
  pkg.Language("en", {});
  EXPECT_THAT(Lines(ensureConnectionTranslationKeysExist(pkg, Flat(pkg))),
              ElementsAre(Missing("en", "m.key", "/manifest.json: connections[0].oneOf[0].translationKey")));
}

// "en" has only "req.list". The id parameter's error key and the "get" description are reported in
// request order, and the "free" parameter has no validation, so it is skipped.
TEST(ConnectionPredefinedRequests, DescriptionsAndParameterValidation) {
  const Json payload = {{"url", "https://x"}, {"method", "GET"}};
  PackageBuilder pkg = OneConnection(
      {{"predefinedRequests",
        Json::array({{{"name", "list"},
                      {"description", "req.list"},
                      {"payload", payload},
                      {"parameters", Json::array({{{"name", "id"}, {"validation", {{"pattern", "^[0-9]+$"}, {"errorTranslationKey", "req.id"}}}},
                                                  {{"name", "free"}}})}},
                     {{"name", "get"}, {"description", "req.get"}, {"payload", payload}}})}},
      {{"req.list", "x"}, {"req.id", "x"}, {"req.get", "x"}}, {{"req.list", "x"}});
  EXPECT_THAT(Lines(ensureConnectionPredefinedRequestsHaveTranslations(pkg, Flat(pkg))),
              ElementsAre(Missing("en", "req.id", std::string(L) + ".predefinedRequests[list].parameters[id].validation.errorTranslationKey"),
                          Missing("en", "req.get", std::string(L) + ".predefinedRequests[get].description")));
}

// The lookups of one read share one bound: exactly at it nothing is left
// out; one finding past it is left out and named once; after that a lookup
// adds nothing. Without a read's budget the lookups are not bounded.
TEST(TranslationFindings, OneBoundForTheLookupsOfARead) {
  // Four empty languages give four findings per key, so 25000 keys reach exactly
  // kMaxTranslationFindings. The next lookup is left out and named once through LeftOut, and later
  // lookups add nothing. Once the budget's scope ends, Current is null and 26000 keys give all
  // 104000 findings.
  PackageBuilder pkg = Package();
  pkg.Language("de", {}).Language("en", {}).Language("fr", {}).Language("it", {});
  const TranslationTable& table = *pkg.Get().ExtensionTranslations;
  const auto count = [&](int keys) {
    std::size_t found = 0;
    for (int i = 0; i < keys; ++i) found += Flatten(validateTranslationKeyInAllLangs("k" + std::to_string(i), table, "L")).size();
    return found;
  };
  {
    TranslationFindingsBudget budget;
    EXPECT_EQ(count(25000), kMaxTranslationFindings);
    EXPECT_FALSE(budget.LeftOut());
    EXPECT_THAT(Lines(validateDescriptionTranslationKeyInAllLangs("d", table, "L")), IsEmpty());
    EXPECT_THAT(Lines(budget.LeftOut()),
                ElementsAre("Error: /assets/translations: More than 100000 translation findings: the rest are not listed"));
    EXPECT_EQ(count(100), 0u);
  }
  EXPECT_EQ(TranslationFindingsBudget::Current(), nullptr);
  EXPECT_EQ(count(26000), 104000u);
}

// With the translation table reset, the key lookups report nothing even though "k" exists in no
// language.
TEST(ConnectionKeys, NoTranslationTableFindsNothing) {
  PackageBuilder builder = OneConnection({{"translationKey", "k"}});
  scheme::AppPackage pkg = builder.Get();
  pkg.ExtensionTranslations.reset();
  EXPECT_THAT(Lines(ensureConnectionTranslationKeysExist(pkg, Flat(pkg))), IsEmpty());
}

}  // namespace
}  // namespace scheme::apppackage
