/*
 * Tests single package rules on packages built with PackageBuilder, comparing the rendered finding
 * lines. Each test runs one rule and checks its lines, usually from a table of cases whose name is
 * streamed on failure. The event-hook test alone touches the disk: it builds a scratch root, with
 * a link leading outside, so that hook values are judged as the packager would read them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/testing.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/connections_testing.h"

namespace scheme::apppackage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Json;
using testing::Missing;
using testing::Lines;
using testing::Package;
using testing::PackageBuilder;

TEST(EnsureUniquePluginIds, OneErrorPerRepeat) {
  PackageBuilder pkg;
  // Plugins a and b share "same", and only b is reported, so the first holder of an id keeps it
  // silently.
  pkg.Plugin("a", {{"id", "same"}}).Plugin("b", {{"id", "same"}}).Plugin("c", {{"id", "other"}});
  EXPECT_THAT(Lines(ensureUniquePluginIds(pkg)),
              ElementsAre("Error: /plugins/b/config.json: id: \"same\" is not unique. Please ensure each plugin has a unique plugin Id"));
  // A third holder adds a second error, so each repeat yields its own line rather than one line
  // per shared id.
  pkg.Plugin("d", {{"id", "same"}});
  EXPECT_EQ(Lines(ensureUniquePluginIds(pkg)).size(), 2u);
}

TEST(EnsureConfigurationsAreValid, Count) {
  // 50 is the last count that passes and 51 the first rejected, so the bound is inclusive.
  for (int n : {50, 51}) {
    Json configurations = Json::object();
    // Names c100 onward keep every key distinct, so the object really holds n entries.
    for (int i = 0; i < n; ++i) configurations["c" + std::to_string(100 + i)] = {{"type", "string"}, {"defaultValue", "x"}};
    PackageBuilder pkg = Package({{"configurations", configurations}});
    auto lines = Lines(ensureConfigurationsAreValid(pkg));
    if (n == 50) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre("Error: /manifest.json: configurations: Extension declares 51 configurations, but a maximum of 50 configurations is allowed."));
    }
  }
}

TEST(EnsureConfigurationsAreValid, TypesAndDefaults) {
  const std::string p = "Error: /manifest.json: configurations: ";
  struct Case {
    const char* name;
    Json item;
    std::vector<std::string> want;
  };
  // A numeric string fails the number type, and a missing default on a typed item yields two
  // lines: the missing default first, then the type mismatch. With no type, only the two
  // missing-field lines appear, and types outside the checked set, such as "secret", pass
  // anything.
  const Case cases[] = {
      {"boolean", {{"type", "boolean"}, {"defaultValue", false}}, {}},
      {"number from text", {{"type", "number"}, {"defaultValue", "3"}},
       {p + "Configuration \"c\" has a number type but a non-number default value."}},
      {"number", {{"type", "number"}, {"defaultValue", 2.5}}, {}},
      {"json from a list", {{"type", "json"}, {"defaultValue", Json::array({1})}},
       {p + "Configuration \"c\" has a json type but a non-json default value."}},
      {"array from an object", {{"type", "array"}, {"defaultValue", Json::object()}},
       {p + "Configuration \"c\" has an array type but a non-array default value."}},
      {"string from a number", {{"type", "string"}, {"defaultValue", 1}},
       {p + "Configuration \"c\" has a string type but a non-string default value."}},
      {"missing default of a boolean", {{"type", "boolean"}},
       {p + "DefaultValue is required but not present on configuration \"c\".",
        p + "Configuration \"c\" has a boolean type but a non-boolean default value."}},
      {"no type, no default", Json::object(),
       {p + "Type is required but not present on configuration \"c\".",
        p + "DefaultValue is required but not present on configuration \"c\"."}},
      {"other types are not checked", {{"type", "secret"}, {"defaultValue", 1}}, {}},
  };
  for (const auto& c : cases) {
    // Each item sits under the single configuration name "c", which every expected message names.
    PackageBuilder pkg = Package({{"configurations", {{"c", c.item}}}});
    EXPECT_EQ(Lines(ensureConfigurationsAreValid(pkg)), c.want) << c.name;
  }
}

TEST(EnsureConfigurationsAreValid, AdminControlledKeys) {
  const std::string p = "Error: /manifest.json: configurations: ";
  // a lacks a description key; b has one but pairs validationRegex with no
  // validationTranslationKey; c is not admin-controlled, so it is not reported.
  PackageBuilder pkg = Package({{"configurations",
                       {{"a", {{"type", "string"}, {"defaultValue", ""}, {"adminControlled", true}}},
                        {"b", {{"type", "string"}, {"defaultValue", ""}, {"adminControlled", true},
                               {"descriptionTranslationKey", "b.d"}, {"validationRegex", "^x$"}}},
                        {"c", {{"type", "string"}, {"defaultValue", ""}, {"adminControlled", false}}}}}});
  // b.d exists in both languages, so only the absent keys are reported, each once per language,
  // with de before en.
  pkg.Language("de", {{"b.d", "x"}}).Language("en", {{"b.d", "x"}});
  EXPECT_THAT(Lines(ensureConfigurationsAreValid(pkg)),
              ElementsAre(p + "Configuration \"a\" has adminControlled set but is missing descriptionTranslationKey.",
                          Missing("de", "", "configurations.a.descriptionTranslationKey"),
                          Missing("en", "", "configurations.a.descriptionTranslationKey"),
                          p + "Configuration \"b\" has adminControlled set but is missing validationTranslationKey.",
                          Missing("de", "", "configurations.b.validationTranslationKey"),
                          Missing("en", "", "configurations.b.validationTranslationKey")));
}

TEST(EnsurePluginTypeTranslationsValid, BothNamesAndLookups) {
  // Both event names and both task names are set, so each pair gives one error, even though
  // workflows_task carries an empty long description.
  PackageBuilder pkg = Package({{"pluginTypeTranslationKeys",
                       {{"actions_event", {{"descriptionTranslationKey", "ev"}}},
                        {"workflows_event", {{"descriptionTranslationKey", "ev"}}},
                        {"actions_task", {{"descriptionTranslationKey", "t"}, {"longDescriptionTranslationKey", "t.long"}}},
                        {"workflows_task", {{"descriptionTranslationKey", "t"}, {"longDescriptionTranslationKey", ""}}}}}});
  // "t.long" is missing from en, so it is reported under actions_task; the empty long description
  // of workflows_task adds no missing-translation line.
  pkg.Language("en", {{"ev", "x"}, {"t", "x"}});
  EXPECT_THAT(Lines(ensurePluginTypeTranslationsValid(pkg)),
              ElementsAre("Error: manifest.json: pluginTypeTranslations: Extension cannot have translations defined for both actions_event and workflows_event plugin types",
                          "Error: manifest.json: pluginTypeTranslations: Extension cannot have translations defined for both actions_task and workflows_task plugin types",
                          Missing("en", "t.long", "pluginTypeTranslationKeys.actions_task")));
}

TEST(EnsureSemanticVersionWithinLimits, Cases) {
  struct Case {
    const char* version;
    std::vector<std::string> want;
  };
  // One below 2147483647 passes, even with a pre-release tag, while 2147483647 itself fails. Minor
  // and patch are each judged and reported separately, and text that is no version gives one plain
  // finding instead.
  const Case cases[] = {
      {"2147483646.2147483646.2147483646-beta", {}},
      {"2147483647.0.0", {"Error: /manifest.json: version: Major version \"2147483647\" must be less than 2147483647"}},
      {"1.2147483648.99999999999",
       {"Error: /manifest.json: version: Minor version \"2147483648\" must be less than 2147483647",
        "Error: /manifest.json: version: Patch version \"99999999999\" must be less than 2147483647"}},
      {"one.two", {"plain: Invalid semantic version: Invalid Semantic Version"}},
  };
  for (const auto& c : cases) {
    PackageBuilder pkg = Package({{"version", c.version}});
    EXPECT_EQ(Lines(ensureSemanticVersionWithinLimits(pkg)), c.want) << c.version;
  }
}

TEST(EnsurePluginEntrypointsValid, SchemeAndDomains) {
  PackageBuilder pkg = Package({{"validDomains", Json::array({"*.example.com"})}});
  // The elsewhere URL holds the domain only in its path, so its host fails. The plain URL fails
  // both the https rule and the domain rule, and its scheme line comes first.
  pkg.Plugin("p", {{"entrypoint",
                    {{"good", {{"url", "https://app.example.com/index.html"}}},
                     {"plain", {{"url", "http://app.example.com/"}}},
                     {"elsewhere", {{"url", "https://evil.test/app.example.com"}}}}}});
  EXPECT_THAT(Lines(ensurePluginEntrypointsValid(pkg)),
              ElementsAre("Error: /plugins/p/config.json: entrypoint.elsewhere: URL \"https://evil.test/app.example.com\" does not match any of the valid domains at /manifest.json: validDomains",
                          "Error: /plugins/p/config.json: entrypoint.plain: URL \"http://app.example.com/\" does not have the required https schema",
                          "Error: /plugins/p/config.json: entrypoint.plain: URL \"http://app.example.com/\" does not match any of the valid domains at /manifest.json: validDomains"));
}

TEST(EnsurePluginEntrypointsValid, NoValidDomainsRejectsEveryEntrypoint) {
  PackageBuilder pkg;
  // With no validDomains every entrypoint fails, and the quotes inside the URL appear escaped in
  // the message.
  pkg.Plugin("p", {{"entrypoint", {{"main", {{"url", "https://app.example.com/\"q\""}}}}}});
  EXPECT_THAT(Lines(ensurePluginEntrypointsValid(pkg)),
              ElementsAre("Error: /plugins/p/config.json: entrypoint.main: URL \"https://app.example.com/\\\"q\\\"\" does not match any of the valid domains at /manifest.json: validDomains"));
}

TEST(EnsureEventHooksValid, ExistenceAndExtension) {
  platform::fsutil::testing::ScratchDir root;
  ASSERT_TRUE(platform::fsutil::MkdirAll(root.Path() + "/hooks", 0755));
  ASSERT_TRUE(platform::fsutil::Create(root.Path() + "/hooks/install.ts"));
  ASSERT_TRUE(platform::fsutil::Create(root.Path() + "/hooks/ok.js"));
  // A hook present outside, reached through a link below the root.
  platform::fsutil::testing::ScratchDir outside;
  ASSERT_TRUE(platform::fsutil::Create(outside.Path() + "/install.js"));
  // root/linked points at the outside directory, so linked/install.js exists on disk but lies
  // outside the extension.
  ASSERT_EQ(::symlink(outside.Path().c_str(), (root.Path() + "/linked").c_str()), 0);
  struct Case {
    const char* name;
    Json hooks;
    std::vector<std::string> want;
  };
  const std::string r = root.Path();
  // The extension check is case-sensitive, so .JS fails. A missing file that is also not .js gives
  // both lines, with the existence line first. Paths are shown joined to the root without
  // cleaning, a value that climbs out and back into the root passes, and empty values are skipped.
  const Case cases[] = {
      {"both fine", {{"install", "hooks/ok.js"}, {"uninstall", "hooks/ok.js"}}, {}},
      {"existing file that is not .js", {{"install", "hooks/install.ts"}},
       {"Error: /manifest.json: .eventHooks.install: \"" + r + "/hooks/install.ts\" is not a .js file"}},
      {"missing .js file", {{"uninstall", "hooks/gone.js"}},
       {"Error: /manifest.json: .eventHooks.uninstall: Specified file \"" + r + "/hooks/gone.js\" does not exist"}},
      {"missing and not .js", {{"install", "hooks/gone.JS"}},
       {"Error: /manifest.json: .eventHooks.install: Specified file \"" + r + "/hooks/gone.JS\" does not exist",
        "Error: /manifest.json: .eventHooks.install: \"" + r + "/hooks/gone.JS\" is not a .js file"}},
      {"leaving and re-entering the root", {{"install", "../" + platform::fsutil::Base(r) + "/hooks/ok.js"}}, {}},
      {"climbing out", {{"install", "../../etc/hostname.js"}},
       {"Error: /manifest.json: .eventHooks.install: Specified file \"" + platform::fsutil::Join({r, "../../etc/hostname.js"}) +
        "\" does not exist"}},
      {"empty values are skipped", {{"install", ""}}, {}},
      {"through a link leading out", {{"install", "linked/install.js"}},
       {"Error: /manifest.json: .eventHooks.install: Specified file \"" + r + "/linked/install.js\" does not exist"}},
  };
  for (const auto& c : cases) {
    PackageBuilder pkg = Package({{"eventHooks", c.hooks}});
    // Hook values are resolved against the scratch root, which the expected paths also use as
    // their prefix.
    pkg.Root(r);
    EXPECT_EQ(Lines(ensureEventHooksValid(pkg)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace scheme::apppackage
