/*
 * Tests TransformBytes with hooks that run the manifest and plugin rules without a reader, the
 * error texts for input that is refused, the order of the warnings a reader gathers, and the
 * tab-indented output of MarshalTidy.
 */
#include <gtest/gtest.h>

#include "scheme/apppackage/reader.h"
#include "scheme/apppackage/writer.h"

namespace scheme::apppackage {
namespace {

// A null reader applies the rules but gathers no warnings, so the findings stay empty.
const FixHook kManifestHook = [](JsonObject& o) { return fixManifest(nullptr, o); };
const FixHook kPluginHook = [](JsonObject& o) { return fixPluginConfig(nullptr, o); };

TEST(FixRules, TransformBytesRewritesDeprecatedKeysAndSorts) {
  struct Case {
    const char* in;
    const FixHook* hook;
    const char* out;
  };
  // The first rule that finds its key moves it to "id" and a later one only drops its key, so
  // "appID" wins over "appId"; an existing "id" always wins. For plugins "pluginID" is checked
  // first, so "q" is kept. Output keys are sorted, "<&>" is escaped, and numbers pass through
  // float64: 1.0 becomes 1 and the large integer is rounded.
  const Case cases[] = {
      {R"({"appID":"a","appId":"b"})", &kManifestHook, R"({"id":"a"})"},
      {R"({"appId":"b","id":"c"})", &kManifestHook, R"({"id":"c"})"},
      {R"({"appInfo":{"x":1},"entitlementKey":"k","z":"<&>"})", &kManifestHook,
       R"({"info":{"x":1},"z":"\u003c\u0026\u003e"})"},
      {R"({"pluginId":"p","pluginID":"q"})", &kPluginHook, R"({"id":"q"})"},
      {R"({"b":1.0,"a":[1e21,0.0000001,12345678901234567890]})", &kPluginHook,
       R"({"a":[1e+21,1e-7,12345678901234567000],"b":1})"},
      {"null", &kManifestHook, "null"},
      {R"({"b" : 1})", nullptr, R"({"b" : 1})"},  // no hook: unchanged
  };
  // Each case must yield bytes and no findings, since no rule here reports to a reader.
  for (const auto& c : cases) {
    Transformed t = TransformBytes(c.in, c.hook);
    ASSERT_TRUE(t.bytes) << c.in;
    EXPECT_EQ(*t.bytes, c.out) << c.in;
    EXPECT_FALSE(t.findings) << c.in;
  }
}

TEST(FixRules, TransformBytesRefusesWhatIsNotAnObject) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"\xff\"", "invalid UTF-8 in JSON text"},
  };
  // Every refused input yields no bytes and an error whose text matches the decoder's message.
  for (const auto& [in, text] : cases) {
    Transformed t = TransformBytes(in, &kManifestHook);
    EXPECT_FALSE(t.bytes) << in;
    ASSERT_TRUE(firstError(t.findings)) << in;
    EXPECT_EQ(firstError(t.findings)->Text(), text);
  }
}

TEST(FixRules, WarningsNameTheReadersCurrentFile) {
  reader r(platform::fsutil::OpenedRoot::Open("/nowhere", "the extension root"));
  JsonObject o = JsonObject::parse(R"({"appID":"a","appId":"b","appInfo":{},"entitlementKey":1})");
  // fixManifest returns no error; its warnings come back in the order of the rule table.
  EXPECT_FALSE(r.fixManifest(o));
  std::vector<std::string> texts;
  for (const auto& w : r.Warnings()) texts.push_back(w.Text());
  EXPECT_EQ(texts, (std::vector<std::string>{R"("appID" is deprecated. Use "id" instead.)",
                                             R"("appId" is deprecated. Use "id" instead.)",
                                             R"("appInfo" is deprecated. Use "info" instead.)",
                                             R"("entitlementKey" is deprecated. Please remove it from your manifest.)"}));
  // "appID" became "id", "appId" was dropped since "id" then existed, "appInfo" became "info" and
  // "entitlementKey" was removed.
  EXPECT_EQ(o.dump(), R"({"id":"a","info":{}})");
}

TEST(FixRules, MarshalTidyUsesTabsAndNoFinalNewline) {
  // Keys sort at every level, "<" is escaped, and empty containers stay on one line.
  auto text = MarshalTidy(JsonObject::parse(R"({"b":{"y":[],"x":{}},"a":"<"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n\t\"a\": \"\\u003c\",\n\t\"b\": {\n\t\t\"x\": {},\n\t\t\"y\": []\n\t}\n}");
}

}  // namespace
}  // namespace scheme::apppackage
