/*
 * Tests the manifest, plugin config and translation record types by decoding JSON text through
 * UnmarshalJSON and an already-parsed value through Decode, and by checking the encoded output of
 * ToJSON. A parameterized suite runs each Case through both decode paths and expects either
 * success or an exact error text, so the two paths must report the same first fault. The expected
 * texts show which records reject unknown keys and which ignore them, and that required keys are
 * reported in alphabetical order. Small string builders assemble valid manifests so that each case
 * differs from a valid one by a single fault.
 */
#include "scheme/internal/schemas/records.h"

#include <gtest/gtest.h>

namespace scheme::internal::schemas {
namespace {

// Holds both keys that info requires, so every manifest built from it passes the info checks
// unless a case breaks something else.
const char* kInfo = R"("info": {"privacyUrl": "https://p.example.com", "termsUrl": "https://t.example.com"})";

// Builds a valid manifest and splices extra in after a comma only when extra is non-empty;
// Manifest("") yields an object with just id, version and info.
std::string Manifest(const std::string& extra) {
  return std::string(R"({"id": "EXT_0a1b2c3d-0000-4000-8000-000000000001", "version": "1.0.0", )") + kInfo +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Wraps body as the sole connection, named "c". The body must be non-empty, because Connection("")
// would leave a trailing comma and produce text that is not JSON.
std::string Connection(const std::string& body) {
  return Manifest(R"("connections": [{"name": "c", )" + body + "}]");
}

// Supplies all four keys that a connection test requires, so cases can add errorMessages or extra
// keys after it without tripping a missing-key error.
const char* kTest = R"("url": "https://x", "method": "get", "expectedStatus": 200, "connectionData": {})";
// Deliberately leaves the payload object open; callers close it with "}" or first append keys such
// as "timeout" to test strictness inside payload.
const char* kPayload = R"("payload": {"url": "https://x", "method": "get")";

// One decode case. name becomes the gtest suffix, text is the input, and error is the exact
// expected failure text.
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: decodes
};

// Runs every Case through both decode paths; the two TEST_P bodies differ only in how the input
// reaches the record.
class ManifestDecoding : public ::testing::TestWithParam<Case> {};

// Decodes raw text through UnmarshalJSON, so malformed JSON and missing or extra keys are reported
// from the text itself.
TEST_P(ManifestDecoding, DecodesOrFailsWithTheGivenText) {
  const Case& c = GetParam();
  ExternalExtensionManifest m;
  auto s = m.UnmarshalJSON(c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(s.has_value()) << s.error().Text();
  } else {
    // ASSERT rather than EXPECT, so a case that unexpectedly succeeds stops here instead of
    // reading error() from a successful result.
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
}

// The reader decodes unfixed files from the value the schema validator parsed
// (keys sorted); with one fault per text the outcome is the same.
TEST_P(ManifestDecoding, FromTheSortedValueAlike) {
  const Case& c = GetParam();
  // Parses with no callback and with exceptions turned off, so malformed text yields a discarded
  // value instead of throwing.
  Any value = Any::parse(c.text, nullptr, false);
  ASSERT_FALSE(value.is_discarded()) << "every case is JSON; text that is not is no value to decode";
  ExternalExtensionManifest m;
  // The cast selects the Decode overload that takes a const Any reference.
  auto s = m.Decode(static_cast<const Any&>(value));
  if (c.error.empty()) {
    EXPECT_TRUE(s.has_value()) << s.error().Text();
  } else {
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
}

// The cases show that null info satisfies the required check, and that the top level, info,
// connections, defaultFieldOverrides items, test, connectionData, attributes and assets ignore
// unknown keys. adminControls, eventHooks, pluginTypeTranslationKeys and its entries, the
// defaultFieldOverrides map, label overrides, oauth2ClientJWT, grant types, predefined requests,
// parameters, validation, payload and error message items reject them. Missing-key errors name the
// alphabetically first absent key, for example "{}" reports "id" and an empty test reports
// "connectionData". Names must be unique identifiers because the name generator uses them as test
// suffixes.
INSTANTIATE_TEST_SUITE_P(
    Records, ManifestDecoding,
    ::testing::Values(
        Case{"Plain", Manifest(""), ""},
        Case{"MissingInfo", R"({"id": "EXT_1", "version": "1.0.0"})", "\"info\" is required but was not present"},
        Case{"MissingAll", "{}", "\"id\" is required but was not present"},
        Case{"MissingVersion", R"({"id": "x", "info": null})", "\"version\" is required but was not present"},
        Case{"InfoNullCountsAsPresent", R"({"id": "x", "info": null, "version": "1"})", ""},
        Case{"InfoMissingTerms", R"({"id": "x", "version": "1", "info": {"privacyUrl": "p"}})",
             "\"termsUrl\" is required but was not present"},
        Case{"InfoMissingBoth", R"({"id": "x", "version": "1", "info": {}})",
             "\"privacyUrl\" is required but was not present"},
        Case{"ExtraTopLevelKey", Manifest(R"("somethingElse": [1, 2])"), ""},
        Case{"ExtraInInfo", R"({"id": "x", "version": "1", "info": {"privacyUrl": "p", "termsUrl": "t", "x": 1}})", ""},
        Case{"ExtraInAdminControls", Manifest(R"("adminControls": {"addValidDomains": true, "other": 1})"),
             "additional property not allowed: \"other\""},
        Case{"ExtraInEventHooks", Manifest(R"("eventHooks": {"install": "abc", "reinstall": "x"})"),
             "additional property not allowed: \"reinstall\""},
        Case{"ExtraInPluginTypeTranslationKeys",
             Manifest(R"("pluginTypeTranslationKeys": {"custom_block": {"descriptionTranslationKey": "d"}})"),
             "additional property not allowed: \"custom_block\""},
        Case{"ExtraInPluginTypeEntry",
             Manifest(R"("pluginTypeTranslationKeys": {"solution": {"descriptionTranslationKey": "d", "x y": 1}})"),
             "additional property not allowed: \"x y\""},
        Case{"PluginTypeEntryMissingDescription",
             Manifest(R"("pluginTypeTranslationKeys": {"solution": {"longDescriptionTranslationKey": "d"}})"),
             "\"descriptionTranslationKey\" is required but was not present"},
        Case{"ExtraInConnectionIsIgnored", Connection(R"("unknown": {"a": 1})"), ""},
        Case{"ConnectionMissingName", Manifest(R"("connections": [{"scheme": "apikey"}])"),
             "\"name\" is required but was not present"},
        Case{"ExtraInDefaultFieldOverrides", Connection(R"("defaultFieldOverrides": {"apikey": {}, "pin": {}})"),
             "additional property not allowed: \"pin\""},
        Case{"ExtraInDefaultFieldOverrideItemIsIgnored",
             Connection(R"("defaultFieldOverrides": {"apikey": {"labelTranslationKey": "l", "x": 1}})"), ""},
        Case{"ExtraInLabelOverrides", Connection(R"("labelOverrideTranslationKeys": {"connectAccount": "k", "pin": "p"})"),
             "additional property not allowed: \"pin\""},
        Case{"ExtraInClientJWT", Connection(R"("oauth2ClientJWT": {"tokenUrl": "https://t", "audience": "a"})"),
             "additional property not allowed: \"audience\""},
        Case{"ExtraInGrantTypes", Connection(R"("oauth2GrantTypes": {"authorizationCode": {}, "implicit": {}})"),
             "additional property not allowed: \"implicit\""},
        Case{"ExtraInPredefinedRequest",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", )" + std::string(kPayload) +
                        R"(}, "extra": 1}])"),
             "additional property not allowed: \"extra\""},
        Case{"PredefinedRequestMissingPayload", Connection(R"("predefinedRequests": [{"name": "n", "description": "d"}])"),
             "\"payload\" is required but was not present"},
        Case{"PredefinedRequestMissingAll", Connection(R"("predefinedRequests": [{}])"),
             "\"description\" is required but was not present"},
        Case{"ExtraInParameter",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", )" + std::string(kPayload) +
                        R"(}, "parameters": [{"name": "p", "default": "x"}]}])"),
             "additional property not allowed: \"default\""},
        Case{"ExtraInParameterValidation",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", )" + std::string(kPayload) +
                        R"(}, "parameters": [{"name": "p", "validation": {"pattern": "a", "errorTranslationKey": "e", "flags": "i"}}]}])"),
             "additional property not allowed: \"flags\""},
        Case{"ParameterValidationMissingKey",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", )" + std::string(kPayload) +
                        R"(}, "parameters": [{"name": "p", "validation": {}}]}])"),
             "\"errorTranslationKey\" is required but was not present"},
        Case{"ExtraInPayload",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", )" + std::string(kPayload) +
                        R"(, "timeout": 3}}])"),
             "additional property not allowed: \"timeout\""},
        Case{"PayloadMissingUrl",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", "payload": {"method": "get"}}])"),
             "\"url\" is required but was not present"},
        Case{"PayloadMissingBoth",
             Connection(R"("predefinedRequests": [{"name": "n", "description": "d", "payload": {}}])"),
             "\"method\" is required but was not present"},
        Case{"ExtraInErrorMessage",
             Connection(std::string(R"("test": {)") + kTest +
                        R"(, "errorMessages": {"401": [{"pattern": "p", "translationKey": "k", "level": 1}]}})"),
             "additional property not allowed: \"level\""},
        Case{"ErrorMessageMissingKey",
             Connection(std::string(R"("test": {)") + kTest + R"(, "errorMessages": {"401": [{"pattern": "p"}]}})"),
             "\"translationKey\" is required but was not present"},
        Case{"ExtraInTestIsIgnored", Connection(std::string(R"("test": {)") + kTest + R"(, "retries": 2})"), ""},
        Case{"TestMissingEverything", Connection(R"("test": {})"), "\"connectionData\" is required but was not present"},
        Case{"TestMissingMethod",
             Connection(R"("test": {"url": "u", "expectedStatus": 200, "connectionData": null})"),
             "\"method\" is required but was not present"},
        Case{"ExtraInConnectionDataIsIgnored",
             Connection(R"("test": {"url": "u", "method": "get", "expectedStatus": 200, "connectionData": {"paramName": "a", "x": 1}})"),
             ""},
        Case{"ExtraInAttributeIsIgnored", Connection(R"("attributes": [{"id": "i", "translationKey": "t", "x": 1}])"), ""},
        Case{"AttributeMissingTranslationKey", Connection(R"("attributes": [{"id": "i"}])"),
             "\"translationKey\" is required but was not present"},
        Case{"ExtraInAssetsIsIgnored", Connection(R"("assets": {"connectAccount": "a.html", "x": 1})"), ""},
        Case{"ExpectedStatusNotWhole",
             Connection(R"("test": {"url": "u", "method": "get", "expectedStatus": 200.5, "connectionData": {}})"),
             "json: cannot unmarshal number 200.5 into Go value of type int"},
        Case{"ExpectedStatusText",
             Connection(R"("test": {"url": "u", "method": "get", "expectedStatus": "200", "connectionData": {}})"),
             "json: cannot unmarshal string into Go value of type int"},
        Case{"SchemeAsText", Connection(R"("scheme": "apikey")"), ""},
        Case{"SchemeAsList", Connection(R"("scheme": ["apikey", "basic"])"), ""},
        Case{"NestedOneOf", Connection(R"("oneOf": [{"name": "a"}, {"scheme": "basic"}])"),
             "\"name\" is required but was not present"},
        Case{"IdNotText", R"({"id": 5, "info": null, "version": "1"})",
             "json: cannot unmarshal number into Go value of type string"},
        Case{"ConnectionsNotList", Manifest(R"("connections": {})"),
             "json: cannot unmarshal object into Go value of type []schemas.ExternalConnection"},
        Case{"ValidDomainNotText", Manifest(R"("validDomains": ["a", 1])"),
             "json: cannot unmarshal number into Go value of type string"},
        Case{"InfoNotObject", R"({"id": "x", "info": "i", "version": "1"})",
             "json: cannot unmarshal string into Go value of type map[string]json.RawMessage"},
        Case{"PlainRecordFieldType", Manifest(R"("configurations": {"a": {"adminControlled": "yes"}})"),
             "json: cannot unmarshal string into Go struct field ConfigurationsItem.adminControlled of type bool"},
        Case{"NestedPlainRecordFieldType",
             Connection(R"("defaultFieldOverrides": {"apikey": {"validation": {"format": 1}}})"),
             "json: cannot unmarshal number into Go struct field AccountInputValidation.validation.format of type string"},
        Case{"PlainRecordNotObject", Connection(R"("assets": [1])"),
             "json: cannot unmarshal array into Go value of type schemas.ConnectionAssets"},
        Case{"NotAnObject", "[1, 2]", "json: cannot unmarshal array into Go value of type map[string]json.RawMessage"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Decodes one manifest that sets nearly every modelled key and checks that values reach the typed
// fields, optionals and nested records.
TEST(ManifestRecord, DecodesTheModelledKeys) {
  ExternalExtensionManifest m;
  auto s = m.UnmarshalJSON(Manifest(R"(
    "adminControls": {"addValidDomains": true},
    "eventHooks": {"install": "https://i"},
    "configurations": {"key": {"type": "string", "defaultValue": 1.5, "adminControlled": true}},
    "validDomains": ["*.example.com"],
    "corvantisScopes": ["read:users"],
    "pluginTypeTranslationKeys": {"workflows_task": {"descriptionTranslationKey": "d"}},
    "connections": [{"name": "c", "scheme": ["apikey", "basic"], "target": "t",
                     "oneOf": [{"name": "inner"}],
                     "test": {"url": "u", "method": "GET", "expectedStatus": 201, "connectionData": {"paramFormat": "header"},
                              "errorMessages": {"401": [{"pattern": "p", "translationKey": "k"}]}}}])"));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(m.Id, "EXT_0a1b2c3d-0000-4000-8000-000000000001");
  ASSERT_TRUE(m.Info.has_value());
  EXPECT_EQ(m.Info->TermsUrl, "https://t.example.com");
  EXPECT_TRUE(m.AdminControls->AddValidDomains);
  EXPECT_EQ(m.EventHooks->Install, "https://i");
  // defaultValue is held as a generic value, so 1.5 survives as a number instead of being coerced
  // to a string or integer.
  EXPECT_EQ(m.Configurations.at("key").DefaultValue, Any(1.5));
  EXPECT_TRUE(m.Configurations.at("key").AdminControlled);
  EXPECT_EQ(m.ValidDomains, std::vector<std::string>{"*.example.com"});
  // Only the plugin type key present in the input gets a value; workflows_task is set while
  // actions_task stays empty.
  EXPECT_EQ(m.PluginTypeTranslationKeys->WorkflowsTask->DescriptionTranslationKey, "d");
  EXPECT_FALSE(m.PluginTypeTranslationKeys->ActionsTask.has_value());
  ASSERT_EQ(m.Connections.size(), 1u);
  const auto& c = m.Connections[0];
  // scheme accepts either a string or a list and is kept as the generic value given, here a
  // two-element array.
  EXPECT_EQ(c.Scheme, Any::array({"apikey", "basic"}));
  ASSERT_TRUE(c.OneOf.has_value());
  // Each oneOf item is decoded as a connection in its own right, which is also why NestedOneOf
  // fails on the missing "name".
  EXPECT_EQ(c.OneOf->at(0).Name, "inner");
  EXPECT_EQ(c.Test->ExpectedStatus, 201);
  EXPECT_EQ(c.Test->ConnectionData->ParamFormat, "header");
  EXPECT_EQ(c.Test->ErrorMessages.at("401").at(0).TranslationKey, "k");
}

// Truncated text fails with the parser's end-of-input error before any required key is checked, so
// "id" is never reported here.
TEST(ManifestRecord, TextThatIsNotJsonFailsBeforeAnyKeyIsChecked) {
  ExternalExtensionManifest m;
  auto s = m.UnmarshalJSON("{\"id\": ");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "unexpected end of JSON input");
}

// info: null satisfies the required check yet leaves the optional empty, unlike entrypoint values,
// where null is decoded as an empty object.
TEST(ManifestRecord, InfoNullLeavesInfoAbsent) {
  ExternalExtensionManifest m;
  // The decode result is tested directly as a bool; success is all this step needs.
  ASSERT_TRUE(m.UnmarshalJSON(R"({"id": "x", "info": null, "version": "1"})"));
  EXPECT_FALSE(m.Info.has_value());
}

// Encoding always writes id, version and info, and info is written as null when it is absent.
// Empty optional lists and the empty connections list are left out, and the dump lists keys in
// sorted order.
TEST(ManifestRecord, EncodesRequiredKeysAndLeavesEmptyOptionalOnesOut) {
  ExternalExtensionManifest m;
  m.Id = "EXT_1";
  m.Version = "1.0.0";
  // With only the required fields set, info still appears as null rather than being omitted.
  EXPECT_EQ(m.ToJSON().dump(), R"({"id":"EXT_1","info":null,"version":"1.0.0"})");
  m.Info = Info{};
  m.Info->PrivacyUrl = "p";
  m.ValidDomains = {"a.com"};
  ExternalConnection c;
  c.Name = "c";
  c.Scheme = "apikey";
  m.Connections.push_back(c);
  // A present Info always writes both of its keys, so the unset termsUrl comes out as an empty
  // string, while the connection writes only name and scheme.
  EXPECT_EQ(m.ToJSON().dump(),
            R"({"connections":[{"name":"c","scheme":"apikey"}],"id":"EXT_1","info":{"privacyUrl":"p","termsUrl":""},)"
            R"("validDomains":["a.com"],"version":"1.0.0"})");
}

// Plugin config reports "id" before "type" and ignores unknown keys. Each entrypoint value needs a
// url, even when the value is null.
TEST(PluginConfigRecord, RequiredKeysInOrderAndExtraKeysIgnored) {
  ExternalPluginConfig p;
  EXPECT_EQ(p.UnmarshalJSON("{}").error().Text(), "\"id\" is required but was not present");
  EXPECT_EQ(p.UnmarshalJSON(R"({"id": "PLUG_1"})").error().Text(), "\"type\" is required but was not present");
  // A fresh record is used for each decode, so fields left over from a failed attempt cannot
  // affect the next one.
  ExternalPluginConfig q;
  ASSERT_TRUE(q.UnmarshalJSON(R"({"id": "PLUG_1", "type": "solution", "hidden": true, "metadata": {"a": 1},
                                  "credentials": ["c"], "entrypoint": {"main": {"url": "https://x"}}})"));
  EXPECT_TRUE(q.Hidden);
  EXPECT_EQ(q.Entrypoint.at("main").Url, "https://x");
  EXPECT_EQ(q.Credentials, std::vector<std::string>{"c"});
  ExternalPluginConfig r;
  EXPECT_EQ(r.UnmarshalJSON(R"({"id": "PLUG_1", "type": "solution", "entrypoint": {"main": {}}})").error().Text(),
            "\"url\" is required but was not present");
  ExternalPluginConfig n;
  // A null entrypoint value is checked like an empty object, so it fails on the missing "url".
  EXPECT_EQ(n.UnmarshalJSON(R"({"id": "PLUG_1", "type": "solution", "entrypoint": {"main": null}})").error().Text(),
            "\"url\" is required but was not present");
  // The expected dump has no metadata key even though metadata was given on input.
  EXPECT_EQ(q.ToJSON().dump(),
            R"({"credentials":["c"],"entrypoint":{"main":{"url":"https://x"}},"hidden":true,"id":"PLUG_1","type":"solution"})");
}

// Unknown keys under strings are collected into AdditionalProperties instead of being rejected,
// and ToJSON writes neither them nor meta.
TEST(TranslationRecords, OtherStringsGoToAdditionalProperties) {
  ExtensionTranslations t;
  auto s = t.UnmarshalJSON(R"({"meta": {"lang": "en"}, "strings": {
      "name": {"text": "N"}, "description": {"text": "D"}, "title": {"text": "T", "context": "c"}}})");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  ASSERT_TRUE(t.Strings.has_value());
  EXPECT_EQ(t.Strings->Name->Text, "N");
  EXPECT_EQ(t.Strings->Description->Text, "D");
  EXPECT_FALSE(t.Strings->LongDescription.has_value());
  ASSERT_EQ(t.Strings->AdditionalProperties.size(), 1u);
  EXPECT_EQ(t.Strings->AdditionalProperties.at("title").Text, "T");
  // Never written back.
  EXPECT_EQ(t.ToJSON().dump(), R"({"strings":{"description":{"text":"D"},"name":{"text":"N"}}})");

  // Decoded from a sorted value, the record is the same.
  PluginTranslations p;
  // The parsed value keeps keys sorted, so alpha and zeta arrive on either side of the modelled
  // keys, yet both still land in AdditionalProperties.
  ASSERT_TRUE(p.Decode(static_cast<const Any&>(Any::parse(R"({"strings": {"zeta": {"text": "Z"},
      "name": {"text": "N"}, "description": {"text": "D"}, "alpha": {"text": "A"}}})"))));
  EXPECT_EQ(p.Strings->Name->Text, "N");
  EXPECT_EQ(p.Strings->Description->Text, "D");
  ASSERT_EQ(p.Strings->AdditionalProperties.size(), 2u);
  EXPECT_EQ(p.Strings->AdditionalProperties.at("alpha").Text, "A");
  EXPECT_EQ(p.Strings->AdditionalProperties.at("zeta").Text, "Z");
}

// Each text must fail with the same error through ExtensionTranslations text decoding, its
// sorted-value decoding and PluginTranslations text decoding. The last case shows that an extra
// string entry must be an object, and a plain string hits the map type error.
TEST(TranslationRecords, RequiredKeys) {
  struct {
    std::string text, error;
  } cases[] = {
      {R"({"meta": {}})", "\"strings\" is required but was not present"},
      {R"({"strings": {}})", "\"description\" is required but was not present"},
      {R"({"strings": {"description": {"text": "d"}}})", "\"name\" is required but was not present"},
      {R"({"strings": {"name": {"text": "n"}, "description": {}}})", "\"text\" is required but was not present"},
      {R"({"strings": {"name": {"text": "n"}, "description": {"text": "d"}, "title": {}}})",
       "\"text\" is required but was not present"},
      {R"({"strings": {"name": {"text": "n"}, "description": {"text": "d"}, "title": "T"}})",
       "json: cannot unmarshal string into Go value of type map[string]json.RawMessage"},
  };
  // Each step uses a fresh record so that a failure in one case cannot leave fields behind for the
  // next.
  for (const auto& c : cases) {
    ExtensionTranslations e;
    auto s = e.UnmarshalJSON(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().Text(), c.error) << c.text;
    ExtensionTranslations sorted;
    auto u = sorted.Decode(static_cast<const Any&>(Any::parse(c.text)));
    ASSERT_FALSE(u.has_value()) << c.text;
    EXPECT_EQ(u.error().Text(), c.error) << c.text;
    PluginTranslations p;
    auto t = p.UnmarshalJSON(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().Text(), c.error) << c.text;
  }
  PluginTranslations p;
  // An extra entry is accepted as long as its text key is present, even when the text is empty.
  ASSERT_TRUE(p.UnmarshalJSON(R"({"strings": {"name": {"text": "n"}, "description": {"text": "d"}, "x": {"text": ""}}})"));
  EXPECT_EQ(p.Strings->AdditionalProperties.at("x").Text, "");
}

// The entry type rejects unknown keys even when it is decoded on its own, and ToJSON writes both
// translation keys back in sorted order.
TEST(PluginTypeTranslationKeysEntryRecord, StrictAndReusable) {
  PluginTypeTranslationKeysEntry e;
  ASSERT_TRUE(e.UnmarshalJSON(R"({"descriptionTranslationKey": "d", "longDescriptionTranslationKey": "l"})"));
  EXPECT_EQ(e.LongDescriptionTranslationKey, "l");
  EXPECT_EQ(e.ToJSON().dump(), R"({"descriptionTranslationKey":"d","longDescriptionTranslationKey":"l"})");
  PluginTypeTranslationKeysEntry f;
  EXPECT_EQ(f.UnmarshalJSON(R"({"descriptionTranslationKey": "d", "x": 1})").error().Text(),
            "additional property not allowed: \"x\"");
}

}  // namespace
}  // namespace scheme::internal::schemas
