/*
 * Tests the process-wide schema state. They check that the start-up set of 22 documents compiles
 * in its fixed order and that all 30 schema documents compile together. They check that one
 * failure ends a load and how each layout entry fares when compiled as a raw schema. They cover
 * lookup of preloaded documents, the caching of raw schemas by their exact bytes (failures
 * included), and use from several threads. The remaining tests check the rules of the compiled
 * manifest, plugin-config and translation documents through short "kind@field" strings.
 */
#include "scheme/apppackage/schema_cache.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include "scheme/apppackage/formats.h"

namespace scheme::apppackage {
namespace {

using nlohmann::json;
namespace js = platform::jsonschema;

// Turns each violation into "kind@field", e.g. a pattern failure on version becomes
// "pattern@version", so that whole lists can be matched.
std::vector<std::string> Kinds(const std::vector<js::Violation>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.kind + "@" + v.field);
  return out;
}

// A failed lookup fails the test without stopping it, and then gives no violations, so later
// expectations do not read a missing value.
std::vector<js::Violation> Check(scheme::Schema s, const json& doc) {
  auto schema = GetPreloadedSchema(s);
  EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().Text());
  return schema ? schema->Validate(doc) : std::vector<js::Violation>{};
}

// A minimal manifest that passes ExternalExtensionManifest; each test changes one part of it.
json Manifest() {
  return json::parse(R"({
    "id": "EXT_0a1b2c3d-0000-4000-8000-000000000001",
    "version": "1.2.3-beta.1",
    "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"}
  })");
}

TEST(StartupCompilation, CompilesTheTwentyTwoDocumentsInOrder) {
  // This call builds the shared state, which also registers both string formats checked below.
  ASSERT_TRUE(LoadValidationSchemas().has_value()) << LoadValidationSchemas().error().Text();
  auto loaded = loadAllValidationSchemas();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->cache.size(), 22u);
  // The expected Value of each start-up schema in order; each must also be a key of the cache.
  const std::vector<int> order = {0, 13, 7, 40, 15, 16, 17, 14, 41, 42, 47, 46, 1, 49, 50, 48, 44, 43, 12, 45, 18, 2};
  ASSERT_EQ(StartupSchemas().size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(StartupSchemas()[i].Value(), order[i]);
    EXPECT_TRUE(loaded->cache.contains(scheme::Schema(order[i]).ID()));
  }
  EXPECT_TRUE(js::FormatRegistry::Has(kCSPHostSourceFormat));
  EXPECT_TRUE(js::FormatRegistry::Has(kURLWithSinglePlaceholderFormat));
}

TEST(StartupCompilation, EverySchemaDocumentCompiles) {
  std::vector<scheme::Schema> all;
  for (scheme::Schema s : scheme::AllSchemas()) {
    if (s.IsSchemaDocument()) all.push_back(s);
  }
  // Loaded as one set, documents that refer to each other resolve within the loader.
  ASSERT_EQ(all.size(), 30u);
  auto loaded = loadSchemas(all);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->cache.size(), 30u);
}

// loadSchemas returns an error on the first failure instead of a partial cache.
TEST(StartupCompilation, AFailureEndsTheLoad) {
  // A layout document has no "$id", so the loader cannot hold it by identifier.
  auto loaded = loadSchemas(std::vector<scheme::Schema>{scheme::Shared, scheme::App});
  EXPECT_FALSE(loaded.has_value());
  auto missing = loadSchemas(std::vector<scheme::Schema>{scheme::PurposeBuiltAppConfig});
  EXPECT_FALSE(missing.has_value());  // refers into a document it was not given
}

// Layout documents are the ones that are not schema documents; each entry of their "schema" object
// goes through compileRawSchema as its dump() text, which is what the cache digest is taken over.
TEST(LayoutSchemas, EveryEntryCompilesButTheOneReferringOutsideTheSet) {
  for (scheme::Schema s : scheme::AllSchemas()) {
    if (s.IsSchemaDocument()) continue;
    const json layout = json::parse(*s.GetRawMessage());
    for (const auto& [path, schema] : layout["schema"].items()) {
      auto compiled = compileRawSchema(schema.dump());
      // The entries of this one layout document fail to compile; the failure is stored, so asking
      // again returns the same text.
      if (s == scheme::PluginTypeEndUserAppDefinition) {
        ASSERT_FALSE(compiled.has_value()) << path;
        // Asking again gives the same answer.
        auto again = compileRawSchema(schema.dump());
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().Text(), compiled.error().Text());
      } else {
        EXPECT_TRUE(compiled.has_value()) << s.String() << " " << path << ": " << compiled.error().Text();
      }
    }
  }
}

TEST(PreloadedSchema, LookupByDocument) {
  for (scheme::Schema s : {scheme::ExternalExtensionManifest, scheme::ExternalPluginConfig,
                           scheme::ExtensionTranslations, scheme::PluginTranslations}) {
    auto compiled = GetPreloadedSchema(s);
    ASSERT_TRUE(compiled.has_value()) << s.String();
    EXPECT_EQ(compiled->Uri(), s.ID());
  }
  // App and PluginTypeActionsTask are layout documents and AppProfile is outside the start-up set,
  // so none is in the cache. Schema(99) has an empty String and ID, so its message ends right
  // after "for ".
  struct {
    scheme::Schema s;
    std::string text;
  } missing[] = {
      {scheme::App, "No schema found for app.scheme.json"},
      {scheme::PluginTypeActionsTask, "No schema found for plugin-type/actions_task.scheme.json"},
      {scheme::AppProfile, "No schema found for " + scheme::AppProfile.ID()},
      {scheme::Schema(99), "No schema found for "},
  };
  for (const auto& m : missing) {
    auto r = GetPreloadedSchema(m.s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), m.text);
  }
}

// The key is the digest of the bytes, so identical text gets the same URI. A trailing space gives
// a new digest and its own entry even though the meaning is the same.
TEST(RawSchemas, CachedByTheirExactBytes) {
  const std::string text = R"({"type": "object", "required": ["a"]})";
  auto first = compileRawSchema(text);
  auto second = compileRawSchema(text);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Uri(), second->Uri());
  EXPECT_EQ(first->Uri(), std::string(scheme::kSchemaBaseAddress) + "raw-" + computeHash(text) + ".scheme.json");
  EXPECT_EQ(first->Uri(), RawSchemaID(text));
  auto blank = compileRawSchema(text + " ");
  ASSERT_TRUE(blank.has_value());
  EXPECT_NE(blank->Uri(), first->Uri());
  // The schema requires "a", so an empty object must yield a violation.
  EXPECT_FALSE(first->Validate(json::object()).empty());
}

TEST(RawSchemas, FailuresAreReturned) {
  // Text that is not JSON fails; the failure is stored under the digest of its text and given back
  // on the second call.
  auto bad = compileRawSchema("{not json");
  ASSERT_FALSE(bad.has_value());
  auto again = compileRawSchema("{not json");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), bad.error().Text());
  // Never fetched from anywhere.
  EXPECT_FALSE(compileRawSchema(R"({"$ref": "https://elsewhere.example.com/x.json"})").has_value());
}

TEST(RawSchemas, RelativeReferencesResolveToTheSet) {
  auto compiled = compileRawSchema(R"({"$ref": "extensiontranslations.scheme.json"})");
  ASSERT_TRUE(compiled.has_value()) << compiled.error().Text();
  EXPECT_TRUE(compiled->Validate(json::parse(R"({"meta": {}, "strings": {"name": {"text": "N"}, "description": {"text": "D"}}})")).empty());
  EXPECT_THAT(Kinds(compiled->Validate(json::parse(R"({"meta": {}, "strings": {"name": {"text": ""}, "description": {"text": "D"}}})"))),
              ::testing::ElementsAre("string_gte@strings.name.text"));
}

// Eight threads compile only two texts (minLength 0 for even i, 1 for odd i); the lock makes every
// thread with the same text get the URI of thread 0 or thread 1.
TEST(RawSchemas, SafeToUseFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> uris(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &uris] {
      auto c = compileRawSchema(R"({"type": "string", "minLength": )" + std::to_string(i % 2) + "}");
      if (c) uris[i] = c->Uri();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(uris[i].empty());
    EXPECT_EQ(uris[i], uris[i % 2]);
  }
}

// Unknown top-level keys are allowed, but the three named objects reject unknown keys, reported at
// the key itself; an entry under pluginTypeTranslationKeys is closed as well.
TEST(ManifestSchema, ExtraKeys) {
  auto m = Manifest();
  m["somethingNew"] = {{"a", 1}};
  EXPECT_TRUE(Check(scheme::ExternalExtensionManifest, m).empty());
  for (const char* key : {"adminControls", "eventHooks", "pluginTypeTranslationKeys"}) {
    auto bad = Manifest();
    bad[key] = {{"unexpected", true}};
    EXPECT_THAT(Kinds(Check(scheme::ExternalExtensionManifest, bad)),
                ::testing::Contains(std::string("additional_property_not_allowed@") + key))
        << key;
  }
  auto entry = Manifest();
  entry["pluginTypeTranslationKeys"] = {{"solution", {{"descriptionTranslationKey", "d"}, {"other", "x"}}}};
  EXPECT_THAT(Kinds(Check(scheme::ExternalExtensionManifest, entry)),
              ::testing::ElementsAre("additional_property_not_allowed@pluginTypeTranslationKeys.solution"));
}

// An empty object gives three "required" violations, all reported at (root). "1.0" breaks only the
// version pattern, and a non-UUID id breaks the id pattern.
TEST(ManifestSchema, RequiredAndVersion) {
  EXPECT_THAT(Kinds(Check(scheme::ExternalExtensionManifest, json::object())),
              ::testing::ElementsAre("required@(root)", "required@(root)", "required@(root)"));
  auto m = Manifest();
  m["version"] = "1.0";
  auto vs = Check(scheme::ExternalExtensionManifest, m);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].kind, "pattern");
  EXPECT_EQ(vs[0].field, "version");
  m["id"] = "EXT_not-a-uuid";
  EXPECT_THAT(Kinds(Check(scheme::ExternalExtensionManifest, m)), ::testing::Contains("pattern@id"));
}

// Cases on the scheme of a connection. "internal" with label overrides fails, and so does a
// missing scheme or a repeated one. An array scheme with defaultFieldOverrides fails, as does an
// empty name. An array scheme with labels passes, and so do a single scheme with a description key
// and a bare "internal".
TEST(ManifestSchema, ConnectionSchemeRules) {
  auto with = [](const json& connection) {
    auto m = Manifest();
    m["connections"] = json::array({connection});
    return Check(scheme::ExternalExtensionManifest, m);
  };
  const json labels = {{"apikey", "label_key"}};
  EXPECT_FALSE(with({{"name", "c"}, {"scheme", "internal"}, {"labelOverrideTranslationKeys", labels}}).empty());
  EXPECT_TRUE(with({{"name", "c"}, {"scheme", {"apikey", "basic"}}, {"labelOverrideTranslationKeys", labels}}).empty());
  EXPECT_TRUE(with({{"name", "c"}, {"scheme", "apikey"}, {"descriptionTranslationKey", "d"}}).empty());
  EXPECT_FALSE(with({{"name", "c"}, {"descriptionTranslationKey", "d"}}).empty());
  EXPECT_FALSE(with({{"name", "c"}, {"scheme", {"apikey"}}, {"defaultFieldOverrides", json::object()}}).empty());
  EXPECT_TRUE(with({{"name", "c"}, {"scheme", "internal"}}).empty());
  EXPECT_FALSE(with({{"name", "c"}, {"scheme", {"apikey", "apikey"}}}).empty());
  EXPECT_FALSE(with({{"name", ""}}).empty());
}

// An authorization-code grant may be empty, a credential id given as a string or as a map, or an
// endpoint pair whose auth URL may hold a "{{}}" placeholder. Mixing an id with an endpoint, a
// non-URL endpoint or a too-short id fails.
TEST(ManifestSchema, GrantForms) {
  auto grant = [](const json& g) {
    auto m = Manifest();
    m["connections"] = json::array({{{"name", "c"}, {"scheme", "oauth2"}, {"oauth2GrantTypes", {{"authorizationCode", g}}}}});
    return Check(scheme::ExternalExtensionManifest, m);
  };
  EXPECT_TRUE(grant(json::object()).empty());
  EXPECT_TRUE(grant({{"clientCredentialId", "CRED_abcdefghijk"}}).empty());
  EXPECT_TRUE(grant({{"clientCredentialId", {{"prod", "CREG_abcdefghijk"}}}}).empty());
  EXPECT_TRUE(grant({{"authEndpoint", "https://{{}}.example.com/auth"}, {"tokenEndpoint", "https://example.com/token"}}).empty());
  EXPECT_FALSE(grant({{"clientCredentialId", "CRED_abcdefghijk"}, {"tokenEndpoint", "https://example.com/token"}}).empty());
  EXPECT_FALSE(grant({{"authEndpoint", "not a url"}, {"tokenEndpoint", "https://example.com/token"}}).empty());
  EXPECT_FALSE(grant({{"clientCredentialId", "CRED_short"}}).empty());
}

// A wildcard host and an https address with a port pass; an http address fails the host-source
// format at index 0.
TEST(ManifestSchema, ValidDomainsUseTheHostSourceFormat) {
  auto m = Manifest();
  m["validDomains"] = {"*.example.com", "https://api.example.com:443"};
  EXPECT_TRUE(Check(scheme::ExternalExtensionManifest, m).empty());
  m["validDomains"] = {"http://example.com"};
  EXPECT_THAT(Kinds(Check(scheme::ExternalExtensionManifest, m)), ::testing::ElementsAre("format@validDomains.0"));
}

// ExternalPluginConfig allows extra keys but checks type against a list. The older PluginConfig
// document rejects "workflows_task" as its type.
TEST(PluginConfigSchema, TypesAndIdentifiers) {
  json config = {{"id", "PLUG_0a1b2c3d-0000-4000-8000-000000000001"}, {"type", "workflows_task"}, {"extra", 1}};
  EXPECT_TRUE(Check(scheme::ExternalPluginConfig, config).empty());
  config["type"] = "unknown_type";
  EXPECT_THAT(Kinds(Check(scheme::ExternalPluginConfig, config)), ::testing::ElementsAre("enum@type"));
  json older = {{"pluginId", "PLUG_0a1b2c3d-0000-4000-8000-000000000001"}, {"type", "workflows_task"}};
  EXPECT_THAT(Kinds(Check(scheme::PluginConfig, older)), ::testing::ElementsAre("enum@type"));
}

// An empty title text fails ExtensionTranslations yet passes PluginTranslations;
// PluginTranslations requires "meta".
TEST(TranslationSchemas, Lengths) {
  const json base = json::parse(R"({"meta": {}, "strings": {"name": {"text": "N"}, "description": {"text": "D"}}})");
  auto ext = base;
  ext["strings"]["title"] = {{"text", ""}};
  EXPECT_THAT(Kinds(Check(scheme::ExtensionTranslations, ext)), ::testing::ElementsAre("string_gte@strings.title.text"));
  EXPECT_TRUE(Check(scheme::PluginTranslations, ext).empty());
  auto no_meta = base;
  no_meta.erase("meta");
  EXPECT_THAT(Kinds(Check(scheme::PluginTranslations, no_meta)), ::testing::ElementsAre("required@(root)"));
}

}  // namespace
}  // namespace scheme::apppackage
