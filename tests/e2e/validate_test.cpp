// kolv validate extension on small extensions: the lines it prints, their
// order, the verdict, and what --tidy leaves on disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/e2e/package_support.h"

namespace tests::e2e {
namespace {

using support::Kolv;
using Strings = std::vector<std::string>;

constexpr const char* kCommonDir =
    ": This file or directory is usually not needed and may bloat your extension submission. Consider adding this "
    "to your .kolvignore file.";
constexpr const char* kNoPlugins = "[Warning] No plugins directory found: This app will be submitted with no plugins.";
constexpr const char* kInvisible =
    "[Warning] This extension does not contain any visible plugins: it will not be visible in the extension "
    "selector.";

struct Case {
  std::string name;
  std::function<void(const Extension&)> setup;
  int exit_code;
  Strings findings;  // the "- " lines of standard error, in order
};

std::string Svg() { return kLogo; }

void SetManifest(const Extension& e, const std::string& from, const std::string& to) {
  std::string m = e.Read("manifest.json");
  m.replace(m.find(from), from.size(), to);
  e.Write("manifest.json", m);
}

class ValidateCases : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateCases, PrintsFindingsInOrder) {
  const Case& c = GetParam();
  Extension ext;
  c.setup(ext);
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  Strings want = c.findings;
  if (!want.empty()) want.push_back(kTidyHint);
  EXPECT_EQ(Lines(run.err), want);
  EXPECT_EQ(run.out, c.exit_code == 0 ? "Valid extension!\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    ValidateExtension, ValidateCases,
    ::testing::Values(
        Case{"Clean", [](const Extension&) {}, 0, {}},
        Case{"NoPluginsDirectoryPassesWithTwoWarnings", [](const Extension& e) { e.Remove("plugins"); }, 0,
             {kNoPlugins, kInvisible}},
        Case{"PluginWithoutPublicStopsAfterTranslations",
             [](const Extension& e) {
               e.Remove("plugins/p1/public");
               // Rules of later steps would complain about this; they do not run.
               SetManifest(e, R"("version")", R"("eventHooks": {"install": "missing.txt"}, "version")");
             },
             1, {"[Error] Missing public folder in plugins directory plugins/p1"}},
        // ESC, C1 CSI, BEL, DEL and a byte that is not UTF-8 in names the
        // extension's files give.
        Case{"TerminalControlsInADirectoryNameShowAsQuestionMarks",
             [](const Extension& e) { e.Mkdir("plugins/q\x1b[2J\xc2\x9b\a\xffx"); }, 1,
             {"[Error] Missing public folder in plugins directory plugins/q?[2J???x"}},
        Case{"TerminalControlsInACredentialNameShowAsQuestionMarks",
             [](const Extension& e) {
               e.Write("plugins/p1/config.json", "{\"id\": \"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\", "
                                                 "\"type\": \"reporting_widget\", \"credentials\": "
                                                 "[\"w\\u001b]0;T\\u0007\\u009b\\u007fx\"]}");
             },
             1,
             {"[Error] /p1/config.json: credentials[0]: Connection name \"w?]0;T???x\" is not declared in "
              "/manifest.json"}},
        Case{"PlainFileUnderPluginsIsOnlyAWarning",
             [](const Extension& e) { e.Write("plugins/notes.txt", "x"); }, 0,
             {R"([Warning] Unexpected file "notes.txt" found in plugins directory)"}},
        Case{"OnlyHiddenPluginsAreInvisible",
             [](const Extension& e) {
               e.Write("plugins/p1/config.json",
                       R"({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget", "hidden": true})");
             },
             0, {kInvisible}},
        Case{"OneVisiblePluginIsEnough",
             [](const Extension& e) {
               e.Write("plugins/p1/config.json",
                       R"({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget", "hidden": true})");
               e.Write("plugins/p2/config.json",
                       R"({"id": "PLUG_1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"})");
               e.Write("plugins/p2/public/translations/en.json", kTranslations);
             },
             0, {}},
        Case{"MissingLogoStopsAfterLayoutButKeepsIgnoreWarnings",
             [](const Extension& e) {
               e.Remove("assets/images/logo.svg");
               e.Mkdir("node_modules");
               e.Write("manifest.json", "{");  // never read
             },
             1,
             {R"([Error] assets/images: missing required file "logo.svg")", std::string("[Warning] node_modules") +
                                                                                kCommonDir}},
        Case{"PngLogo",
             [](const Extension& e) { e.Write("assets/images/logo.svg", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"); }, 1,
             {"[Error] invalid Content-Type for file assets/images/logo.svg. Must be image/svg+xml"}},
        Case{"EmptyLogo", [](const Extension& e) { e.Write("assets/images/logo.svg", ""); }, 1,
             {"[Error] invalid Content-Type for file assets/images/logo.svg. Must be image/svg+xml"}},
        Case{"NoEnglishTranslations",
             [](const Extension& e) {
               e.Remove("assets/translations/en.json");
               e.Write("assets/translations/de.json", kTranslations);
             },
             1, {R"([Error] assets/translations: missing required file "en.json")"}},
        Case{"NoTranslationsDirectory", [](const Extension& e) { e.Remove("assets/translations"); }, 1,
             {R"([Error] assets/translations: missing required file "en.json")",
              "[Error] missing required directory assets/translations"}},
        Case{"ManifestSchemaFailureStillReportsPluginsAndTranslations",
             [](const Extension& e) {
               SetManifest(e, R"("info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},)",
                           "");
               SetManifest(e, R"("1.0.0")", R"("1.0")");
               e.Remove("plugins/p1/public");
               e.Write("assets/translations/notes.txt", "x");
             },
             1,
             {"[Error] manifest.json: info is required",
              R"([Error] manifest.json: version: Submitted version "1.0" is not a valid semantic version)",
              "[Error] Missing public folder in plugins directory plugins/p1",
              R"([Warning] assets/translations: The translations directory contains the non-json file "notes.txt", which will be ignored.)"}},
        Case{"WrongTypeInManifest", [](const Extension& e) { SetManifest(e, R"("1.0.0")", "1"); }, 1,
             {"[Error] manifest.json: version: Invalid type. Expected: string, given: integer"}},
        Case{"TrailingCommaInTranslationFile",
             [](const Extension& e) {
               e.Write("assets/translations/de.json",
                       R"({"meta": {}, "strings": {"name": {"text": "N"}, "description": {"text": "D"},}})");
             },
             1, {"[Error] assets/translations/de.json: failed to parse JSON"}},
        Case{"PluginTranslationFilesParsedAndCheckedOnce",
             [](const Extension& e) {
               const std::string dir = "plugins/p1/public/translations/";
               e.Write(dir + "de.json", "{\"meta\": {}, \"strings\": {\"name\": {\"text\": \"N\xff\"}, "
                                        "\"description\": {\"text\": \"D\"}}}");
               e.Write(dir + "fr.json",
                       R"({"meta": {}, "strings": {"name": {"text": "\ud800"}, "description": {"text": "D"}}})");
               e.Write(dir + "it.json",
                       R"({"meta": {}, "strings": {"name": {"text": ""}, "description": {"text": "D"}, "title": {}, "b": 1}})");
             },
             1,
             {"[Error] plugins/p1/public/translations/de.json: failed to parse JSON",
              "[Error] plugins/p1/public/translations/fr.json: failed to parse JSON",
              "[Error] plugins/p1/public/translations/it.json: strings.b: Invalid type. Expected: object, given: integer",
              "[Error] plugins/p1/public/translations/it.json: strings.name.text: String length must be greater than "
              "or equal to 1",
              "[Error] plugins/p1/public/translations/it.json: strings.title: text is required"}},
        Case{"TrailingCommaInManifest", [](const Extension& e) { SetManifest(e, R"("1.0.0")", R"("1.0.0",)"); }, 1,
             {"[Info] invalid character '}' looking for beginning of object key string"}},
        Case{"InvalidUtf8InManifestIsNotJson",
             [](const Extension& e) { SetManifest(e, R"("version")", "\"org\xff\": 1, \"version\""); }, 1,
             {"[Info] invalid UTF-8 in JSON text"}},
        Case{"UpperCaseExtensionIsNotATranslationFile",
             [](const Extension& e) { e.Write("assets/translations/de.JSON", "not json"); }, 0,
             {R"([Warning] assets/translations: The translations directory contains the non-json file "de.JSON", which will be ignored.)"}},
        Case{"LegacyEnglishAloneIsEnough",
             [](const Extension& e) {
               stdfs::rename(e.Root() / "assets/translations/en.json", e.Root() / "assets/translations/EN.json");
             },
             0, {}},
        Case{"MixedLanguageCodeStandards",
             [](const Extension& e) {
               e.Write("assets/translations/EN.json", kTranslations);
               e.Write("assets/translations/de.json", kTranslations);
               e.Remove("assets/translations/en.json");
             },
             1,
             {"[Error] /assets/translations: All the extension translation files need to use only one language code "
              "standard. This folder contains a mixture of legacy language codes (EN) and BCP-47 language codes "
              "(de)."}},
        Case{"FoldersAmongTranslations",
             [](const Extension& e) {
               e.Mkdir("assets/translations/old");
               e.Mkdir("plugins/p1/public/translations/old");
               e.Write("plugins/p1/public/translations/readme.md", "x");
             },
             0,
             {R"([Warning] assets/translations: The translations directory contains the folder "old", which will be ignored.)",
              R"([Warning] plugins/p1/public/translations: The plugin translations directory contains the folder "old", which will be ignored.)",
              R"([Warning] plugins/p1/public/translations: The translations directory contains the non-json file "readme.md", which will be ignored.)"}},
        Case{"DeprecatedKeysWarnLastWithTheirFile",
             [](const Extension& e) {
               SetManifest(e, R"("id")", R"("appInfo": {}, "entitlementKey": "k", "appId")");
               e.Write("plugins/p1/config.json",
                       R"({"pluginID": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"})");
               e.Write("plugins/notes.txt", "x");
             },
             0,
             {R"([Warning] Unexpected file "notes.txt" found in plugins directory)",
              R"([Warning] manifest.json: "appId" is deprecated. Use "id" instead.)",
              R"([Warning] manifest.json: "appInfo" is deprecated. Use "info" instead.)",
              R"([Warning] manifest.json: "entitlementKey" is deprecated. Please remove it from your manifest.)",
              R"([Warning] plugins/p1/config.json: "pluginID" is deprecated. Use "id" instead.)"}},
        Case{"IgnoreFileWarnings",
             [](const Extension& e) {
               // A malformed pattern matches nothing and breaks nothing.
               e.Write(".kolvignore", "# comment\n\n[\nnode_modules\r\n");
               e.Mkdir("node_modules/x");
               e.Mkdir("plugins/p1/node_modules");
               e.Mkdir("my_node_modules");
               e.Mkdir(".git/objects");
             },
             0, {std::string("[Warning] .git") + kCommonDir}},
        Case{"UnknownPluginTypeIsRefusedBySchema",
             [](const Extension& e) {
               e.Write("plugins/p1/config.json",
                       R"({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "nope"})");
             },
             1,
             {R"([Error] plugins/p1/config.json: type: Must be one of the following: "actions_event", "actions_task", "agent", "custom_block", "data_connector", "distributions", "embed_insights", "end_user_app_definition", "externaldata_ingest", "licensed_data", "project_tool", "project_type", "prototype", "purpose_built_app", "reporting_widget", "solution", "survey_question", "survey_webservice", "workflows_event", "workflows_task")"}},
        Case{"PluginLayoutFindingsKeepThePluginOut",
             [](const Extension& e) { e.Remove("plugins/p1/public/translations/en.json"); }, 1,
             // Reading stops before the visibility check.
             {R"([Error] plugins/p1/public/translations: missing required file "en.json")"}}),
    [](const auto& info) { return info.param.name; });

// The task-plugin findings end in a blank line, the documentation address and
// a line break: shown as written, with only what the disk names filtered.
TEST(ValidateExtension, MultiLineFindingsKeepTheirLineBreaksByteForByte) {
  const std::string address =
      "https://docs.test/developer/portal/documentation/4d4a457173a30-workflows-task"
      "#choosing-the-input-and-output-fields-present-in-workflows-run-history";
  const std::string tag =
      "Actions Task Plugins must include the 'wf-schematized' tag in metadata.tags in config.json and a workflow "
      "execution history schematization file. Reference the Developer Portal Documentation for more information."
      "\n\n" + address + "\n";
  const std::string schema =
      "Actions Task Plugins must include a 'public/schemas/schema.json' file in the plugin directory. Reference the "
      "Developer Portal Documentation for more information.\n\n" + address + "\n";
  const std::string worker = "Plugin config.json with 'hasWorker' set to true is missing the 'worker.js' file.";
  struct Case {
    std::string dir, shown;
    std::string tags;
    bool hasWorker;
    std::string text;  // what follows "plugins/<shown>: "
  };
  const std::vector<Case> cases = {
      {"task", "task", "[]", false, tag},
      {"task", "task", "[\"wf-schematized\"]", false, schema},
      {"task", "task", "[]", true, worker + "; " + tag},
      // A hostile directory name: ESC, OSC, BEL, a line feed and a tab.
      {"t\x1b]0;x\a\n\tz", "t?]0;x???z", "[]", false, tag},
  };
  for (const auto& c : cases) {
    Extension ext;
    ext.Write("plugins/" + c.dir + "/config.json",
              R"({"id": "PLUG_1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "workflows_task", "version": "1.0.0", )"
              R"("name": "Task", "description": "A task plugin", "metadata": {"hasWorker": )" +
                  std::string(c.hasWorker ? "true" : "false") + R"(, "tags": )" + c.tags + "}}");
    ext.Write("plugins/" + c.dir + "/public/index.html", "<html></html>");
    ext.Write("plugins/" + c.dir + "/public/translations/en.json", kTranslations);
    auto run = Kolv().Env("KOLV_DOCUMENTATION_SITE", "https://docs.test")({"validate", "extension", "--path", ext.Path()});
    EXPECT_EQ(run.exit_code, 1);
    const std::string block = "- [Error] plugins/" + c.shown + ": " + c.text + "\n";
    EXPECT_NE(run.err.find(block), std::string::npos) << run.err;
    // Nothing of the name reaches the terminal raw.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\a'), std::string::npos);
    EXPECT_EQ(run.err.find('\t'), std::string::npos);
  }
}

// Symbolic links that leave the extension are never followed by the reader:
// what they point at is neither read nor shown.
TEST(ValidateExtension, LinksOutsideTheRootAreNotRead) {
  Extension ext;
  support::WriteFile(ext.Outside("secret.json"), R"({"password": "hunter2"})");
  support::WriteFile(ext.Outside("logo.svg"), Svg());
  ext.Remove("manifest.json");
  stdfs::create_symlink(ext.Outside("secret.json"), ext.Root() / "manifest.json");
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err), (Strings{"[Info] unable to read manifest.json: open " + ext.Path() +
                                         "/manifest.json: a symbolic link leads outside the extension root",
                                     kTidyHint}));

  Extension logo;
  logo.Remove("assets/images/logo.svg");
  support::WriteFile(logo.Outside("logo.svg"), Svg());
  stdfs::create_symlink(logo.Outside("logo.svg"), logo.Root() / "assets/images/logo.svg");
  support::WriteFile(logo.Outside("fr.json"), kTranslations);
  stdfs::create_symlink(logo.Outside("fr.json"), logo.Root() / "assets/translations/fr.json");
  run = Kolv()({"validate", "extension", "--path", logo.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err), (Strings{R"([Error] assets/images: missing required file "logo.svg")",
                                     R"([Error] assets/translations: missing required file "fr.json")", kTidyHint}));
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}

TEST(ValidateExtension, LinksInsideTheRootAreRead) {
  Extension ext;
  stdfs::rename(ext.Root() / "manifest.json", ext.Root() / "real-manifest.json");
  stdfs::create_symlink("real-manifest.json", ext.Root() / "manifest.json");
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
}

// A plugin that is a link to a directory elsewhere is neither read nor
// renamed through: the files there keep their names.
TEST(ValidateExtension, PluginLinkedOutsideTheRootIsNeverRenamed) {
  Extension ext;
  support::WriteFile(ext.Outside("evil/public/translations/EN.json"), kTranslations);
  support::WriteFile(ext.Outside("evil/config.json"), kPluginConfig);
  stdfs::create_directory_symlink(ext.Outside("evil"), ext.Root() / "plugins/evil");
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(stdfs::exists(ext.Outside("evil/public/translations/EN.json")));
  EXPECT_FALSE(stdfs::exists(ext.Outside("evil/public/translations/en.json")));

  // The same for a monolith extension, which would rename the other way.
  Extension legacy;
  legacy.Remove("assets/translations/en.json");
  legacy.Write("assets/translations/EN.json", kTranslations);
  legacy.Remove("plugins/p1/public/translations/en.json");
  legacy.Write("plugins/p1/public/translations/EN.json", kTranslations);
  support::WriteFile(legacy.Outside("evil/public/translations/en.json"), kTranslations);
  stdfs::create_directory_symlink(legacy.Outside("evil"), legacy.Root() / "plugins/evil");
  run = Kolv()({"validate", "extension", "--path", legacy.Path()});
  EXPECT_TRUE(stdfs::exists(legacy.Outside("evil/public/translations/en.json")));
  EXPECT_FALSE(stdfs::exists(legacy.Outside("evil/public/translations/EN.json")));
}

// Files that would block or never end are refused without waiting, and
// refusing them stops the command: what they would keep back is never
// packaged.
TEST(ValidateExtension, IgnoreFilesThatWouldBlockOrNeverEndAreRefused) {
  Extension fifo;
  const std::string fifoFile = (fifo.Root() / ".kolvignore").string();
  ASSERT_EQ(::mkfifo(fifoFile.c_str(), 0644), 0);
  auto run = Kolv()({"validate", "extension", "--path", fifo.Path()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE((run.out + run.err).find("open " + fifoFile + ": not a regular file"), std::string::npos) << run.err;
  support::TempDir out;
  run = Kolv()({"package", "extension", "-p", fifo.Path(), "-o", out.Path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "Error: Trouble reading ignore file: open " + fifoFile +
                         ": not a regular file. Make it a readable file or remove it.\n");
  EXPECT_TRUE(Zips(out.Path()).empty());

  // Through a link, to a device that never ends.
  Extension zero;
  const std::string zeroFile = (zero.Root() / ".kolvignore").string();
  stdfs::create_symlink("/dev/zero", zeroFile);
  support::TempDir out2;
  run = Kolv()({"package", "extension", "-p", zero.Path(), "-o", out2.Path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "Error: Trouble reading ignore file: open " + zeroFile +
                         ": not a regular file. Make it a readable file or remove it.\n");
  EXPECT_TRUE(Zips(out2.Path()).empty());
}

// No ignore file costs more than its bound: a deep pattern from the
// file-system root repeated 200 times is expanded once, its expansion and
// the others' together stop at one budget, links to "." inside the
// extension are not entered, a line of 32,000 elements costs no stack and
// linear time, and the pattern that spent the budget is named once.
TEST(ValidateExtension, HostileIgnorePatternsFinishWithinTheirBound) {
  Extension ext;
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "/*/*/*/*/*/*/*\n";
  lines += "*/*/*/*/*/*/*/*/*/*\n";
  for (int i = 0; i < 32000; ++i) lines += "*/";
  lines += "x\n";
  ext.Write(".kolvignore", lines);
  stdfs::create_directory_symlink(".", ext.Root() / "loop");
  stdfs::create_directory_symlink("..", ext.Root() / "assets/up");
  auto run = Kolv().Dir(ext.Root()).Bounded(512, 60)({"validate", "extension"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
  support::TempDir out;
  // Packaging cannot go on past the budget: what the later patterns keep
  // back would be packaged.
  auto packaged = Kolv().Dir(ext.Root()).Bounded(512, 60)({"package", "extension", "-o", out.Path().string()});
  EXPECT_EQ(packaged.exit_code, 1) << packaged.err;
  EXPECT_TRUE(Zips(out.Path()).empty());
  for (const auto* err : {&run.err, &packaged.err}) {
    int spent = 0;
    for (const auto& line : Lines(*err)) {
      if (line.find("reaches more than") == std::string::npos) continue;
      ++spent;
      EXPECT_NE(line.find("\"/*/*/*/*/*/*/*\""), std::string::npos) << line;
    }
    EXPECT_LE(spent, 1);
  }
}

// A class in an ignore pattern is read once, when the pattern is compiled:
// "node_modules/*[a-aa-a...]z" with classes of 6,000 and 60,000 bytes over
// 3,000 names of 204 bytes costs validate and package what a short class
// does, and the names it reaches are still left out.
TEST(ValidateExtension, AHugeClassInAnIgnorePatternIsReadOnce) {
  Extension ext;
  ext.Mkdir("node_modules");
  const std::string dir = (ext.Root() / "node_modules/").string();
  for (int i = 0; i < 3000; ++i) {
    ::close(::open((dir + std::to_string(10000 + i) + std::string(199, 'b')).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  ::close(::open((dir + "az").c_str(), O_CREAT | O_WRONLY, 0644));
  for (std::size_t bytes : {6000u, 60000u}) {
    std::string cls;
    for (std::size_t i = 0; i < bytes / 3; ++i) cls += "a-a";
    ext.Write(".kolvignore", "node_modules/*[" + cls + "]z\n");
    auto run = Kolv().Dir(ext.Root()).Bounded(512, 60)({"validate", "extension"});
    EXPECT_EQ(run.exit_code, 0) << bytes << ": " << run.err;
    EXPECT_EQ(run.out, "Valid extension!\n") << bytes;
    support::TempDir out;
    auto packaged = Kolv().Dir(ext.Root()).Bounded(512, 60)({"package", "extension", "-o", out.Path().string()});
    ASSERT_EQ(packaged.exit_code, 0) << bytes << ": " << packaged.err;
    ASSERT_EQ(Zips(out.Path()).size(), 1u);
    std::vector<std::string> names;
    for (const auto& e : ZipEntries(Zips(out.Path())[0])) names.push_back(e.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "node_modules/az"), 0) << bytes;
    EXPECT_EQ(std::count(names.begin(), names.end(), "node_modules/10000" + std::string(199, 'b')), 1) << bytes;
  }
}

// Unique items are found by hashing: 20,000 distinct predefined requests and
// a repeat of the first cost linear time, and the pair is named.
TEST(ValidateExtension, UniqueItemsOfALongListAreCheckedInLinearTime) {
  Extension ext;
  std::string requests;
  for (int i = 0; i <= 20000; ++i) {
    requests += std::string(i ? "," : "") + R"({"name":"r)" + std::to_string(i % 20000) +
                R"(","description":"d","payload":{"url":"https://x.example","method":"GET"}})";
  }
  ext.Write("manifest.json", R"({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
 "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
 "validDomains": ["x.example"],
 "connections": [{"name": "c", "scheme": "basic", "target": "x", "predefinedRequests": [)" + requests + "]}]}");
  auto run = Kolv().Bounded(512, 60)({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err),
            (Strings{"[Error] manifest.json: connections.0.predefinedRequests: Array items must be unique: items 0 and "
                     "20000 are equal",
                     "Run 'kolv validate extension --tidy' to try to auto-fix the validation errors"}));
}

// A manifest with one connection of the given JSON text, beside the
// extension's translation files.
std::string WithConnection(const std::string& connection) {
  return R"({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
 "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
 "validDomains": ["x.example"], "connections": [)" + connection + "]}";
}

// Keys times languages: attributes whose keys no language has, in 67
// languages, are one finding each up to the bound of one validation, then
// one line says the rest were left out; past it the lookups cost nothing,
// so a hundred times as many keys take little more time and memory.
TEST(ValidateExtension, TranslationFindingsPastTheirBoundAreLeftOutWithOneLine) {
  struct Case {
    int attributes;
    std::size_t listed;  // missing translations printed
    bool leftOut;
  };
  // Ten and a hundred times the 1,493 attributes whose 100,031 findings
  // pass the bound in 67 languages.
  for (const Case c : {Case{14930, 100000, true}, Case{149300, 100000, true}}) {
    SCOPED_TRACE(c.attributes);
    Extension ext;
    for (int i = 1; i < 67; ++i) ext.Write("assets/translations/x" + std::to_string(i) + ".json", kTranslations);
    std::string attributes;
    for (int i = 0; i < c.attributes; ++i) {
      attributes += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + R"(","translationKey":"k)" +
                    std::to_string(i) + R"("})";
    }
    ext.Write("manifest.json",
              WithConnection(R"({"name": "c", "scheme": "apikey", "target": "x", "attributes": [)" + attributes + "]}"));
    // The findings kept and the attributes take most of it (the sanitizer's
    // share included); every finding kept took 8 GB at the hundredfold.
    auto run =
        Kolv().Bounded(c.attributes < 100000 ? 900 : 1400, 600)({"validate", "extension", "--path", ext.Path()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with(std::string(kTidyHint) + "\n")) << run.err.substr(0, 300);
    std::size_t missing = 0, left = 0;
    for (const auto& line : Lines(run.err)) {
      missing += line.find("strings: Missing required translation \"k") != std::string::npos;
      left += line == "[Error] /assets/translations: More than 100000 translation findings: the rest are not listed";
    }
    EXPECT_EQ(missing, c.listed);
    EXPECT_EQ(left, c.leftOut ? 1u : 0u);
  }
}

// The errorMessages patterns of one validation share one compile budget:
// distinct patterns that each need more than their own bound (about 6 ms of
// compiling apiece) end the check at the budget, with one error naming the
// pattern it stopped at, instead of minutes; ordinary patterns by the
// thousand stay well inside it.
TEST(ValidateExtension, ErrorMessagePatternsShareOneCompileBudget) {
  const auto connection = [](int patterns, const std::string& pattern) {
    std::string entries;
    for (int i = 0; i < patterns; ++i) {
      entries += (i ? "," : "") + std::string(R"({"pattern":")") + pattern + std::to_string(i) +
                 R"(","translationKey":"k"})";
    }
    return WithConnection(
        R"({"name": "c", "scheme": "apikey", "target": "x", "test": {"url": "https://x.example", "method": "get",
 "expectedStatus": 200, "connectionData": {}, "errorMessages": {"401": [)" + entries + "]}}}");
  };
  const std::string translations =
      R"({"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}, "k": {"text": "K"}}})";
  for (const int n : {1000, 10000}) {
    SCOPED_TRACE(n);
    Extension ext;
    ext.Write("assets/translations/en.json", translations);
    ext.Write("manifest.json", connection(n, R"((\\pL{1000})x)"));
    auto run = Kolv().Bounded(400, 300)({"validate", "extension", "--path", ext.Path()});
    EXPECT_EQ(run.exit_code, 1);
    const Strings lines = Lines(run.err);
    std::size_t invalid = 0, stopped = 0;
    for (const auto& line : lines) {
      invalid += line.find("pattern: invalid regex string") != std::string::npos;
      stopped += line.find("pattern: the errorMessages patterns need more than 64 MiB to compile together; the "
                           "patterns from here on are not checked") != std::string::npos;
    }
    EXPECT_EQ(invalid, 64u);
    EXPECT_EQ(stopped, 1u);
    EXPECT_NE(run.err.find(R"(/manifest.json: connections[0].errorMessages["401"][64].pattern: the errorMessages)"),
              std::string::npos)
        << run.err.substr(0, 3000);
  }
  Extension ordinary;
  ordinary.Write("assets/translations/en.json", translations);
  ordinary.Write("manifest.json", connection(10000, "^error [a-z]+ (\\\\d+)$"));
  auto run = Kolv().Bounded(400, 300)({"validate", "extension", "--path", ordinary.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
}

// Flattened connections refer to the manifest's records, which hold the
// parts most connections lack on the heap: 20,000 and 200,000 bare
// connections validate in memory near the manifest's size, not kilobytes
// for each (the issue's 200,000 once took 2.5 GB).
TEST(ValidateExtension, ManyConnectionsCostMemoryNearTheManifestsSize) {
  for (const int n : {20000, 200000}) {
    SCOPED_TRACE(n);
    Extension ext;
    std::string connections;
    for (int i = 0; i < n; ++i) connections += (i ? "," : "") + std::string(R"({"name":"c"})");
    std::string manifest = WithConnection(connections);
    ext.Write("manifest.json", manifest);
    // Most of it is the three findings of each connection (the sanitizer's
    // share included); flattened copies of the records took 6 KB each.
    auto run = Kolv().Bounded(n == 20000 ? 400 : 1400, 600)({"validate", "extension", "--path", ext.Path()});
    EXPECT_EQ(run.exit_code, 1) << run.err.substr(0, 500);
    EXPECT_NE(run.err.find("connections[" + std::to_string(n - 1) + "] has no target"), std::string::npos)
        << run.err.substr(run.err.size() - std::min<std::size_t>(run.err.size(), 500));
  }
}

// Numbers below the smallest float64 read as the nearest one (zero); only
// numbers too large fail the manifest.
TEST(ValidateExtension, NumbersTooSmallForAFloat64ReadAsZero) {
  Extension ext;
  auto manifest = [](const std::string& n) {
    return R"({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
 "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
 "metadata": {"n": )" + n + R"(, "m": -4.9e-325}})";
  };
  ext.Write("manifest.json", manifest("1e-400"));
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
  ext.Write("manifest.json", manifest("1e400"));
  auto large = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(large.exit_code, 1);
  EXPECT_EQ(Lines(large.err), (Strings{"[Info] json: cannot unmarshal number 1e400 into Go value of type float64",
                                       "Run 'kolv validate extension --tidy' to try to auto-fix the validation errors"}));
}

// Findings are gathered in linear time: 20,000 stray files in the
// translations directory give 20,000 warnings quickly.
TEST(ValidateExtension, TwentyThousandStrayFilesEachGiveOneWarning) {
  Extension ext;
  for (int i = 0; i < 20000; ++i) {
    std::ofstream((ext.Root() / "assets/translations" / ("stray" + std::to_string(i) + ".txt")).string());
  }
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 500);
  size_t stray = 0;
  for (const auto& line : Lines(run.err)) stray += line.find("contains the non-json file") != std::string::npos;
  EXPECT_EQ(stray, 20000u);
}

// A walk keeps its own stack: up to 19,500 nested directories under assets
// are validated within a fixed memory budget (sanitizer build included)
// instead of overflowing the stack, given open files enough for one per
// level. The soft limit of open files is raised to the hard one first and
// the depth is what that allows, so a machine with a lower limit (4096 is
// common) walks a shallower tree rather than none.
TEST(ValidateExtension, NineteenThousandNestedDirectoriesAreWalkedWithoutRecursion) {
  constexpr rlim_t kMostDepth = 19500;
  // Descriptors the tool holds besides the walk's, with room to spare.
  constexpr rlim_t kMargin = 200;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit raised = files;
  raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? kMostDepth + kMargin : files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  const int kDepth = static_cast<int>(std::min(kMostDepth, raised.rlim_cur - std::min(raised.rlim_cur, kMargin)));
  if (kDepth < 500) {
    ::setrlimit(RLIMIT_NOFILE, &files);
    GTEST_SKIP() << "open files limited to " << raised.rlim_cur;
  }
  Extension ext;
  // Made level by level through descriptors: the paths are too long to name.
  int fd = ::open((ext.Root() / "assets").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i <= kDepth && fd >= 0; ++i) {
    const char* name = i == 0 ? "deep" : "d";
    ASSERT_EQ(::mkdirat(fd, name, 0700), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto run = Kolv().Bounded(512, 120)({"validate", "extension", "--path", ext.Path()});
  ::setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_EQ(std::system(("rm -rf '" + (ext.Root() / "assets/deep").string() + "'").c_str()), 0);
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(run.out, "Valid extension!\n");
}

TEST(ValidateExtension, AliasAppPrintsTheRenameNoticeFirst) {
  Extension ext;
  auto run = Kolv()({"validate", "app", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "[\x1b[1;36mINFO\x1b[0m] kolv validate app is now kolv validate extension\nValid extension!\n");
}

TEST(ValidateExtension, FindsTheRootFromASubdirectory) {
  Extension ext;
  auto run = Kolv().Dir(ext.Root() / "plugins/p1/public")({"validate", "extension"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
}

TEST(ValidateExtension, OutsideAnExtensionValidatesTheWorkingDirectory) {
  support::TempDir dir;
  auto run = Kolv().Dir(dir.Path())({"validate", "extension"});
  EXPECT_EQ(run.exit_code, 1);
  const Strings lines = Lines(run.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error: Invalid path: " + dir.Path().string() +
                          "; command must be run within an extension directory.");
  EXPECT_EQ(lines[1], R"([Error] assets/images: missing required file "logo.svg")");
  EXPECT_EQ(lines.back(), kTidyHint);
}

TEST(ValidateExtension, MissingPathIsAnInfoLine) {
  support::TempDir dir;
  const std::string missing = (dir.Path() / "nope").string();
  auto run = Kolv()({"validate", "extension", "-p", missing});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err), (Strings{"[Info] lstat " + missing + ": no such file or directory", kTidyHint}));
}

TEST(ValidateExtension, PluginTranslationsFollowTheExtensionStandardEvenWhenRulesFail) {
  Extension ext;
  stdfs::rename(ext.Root() / "assets/translations/en.json", ext.Root() / "assets/translations/EN.json");
  SetManifest(ext, R"("version")", R"("eventHooks": {"install": "hooks/install.txt"}, "version")");
  ext.Write("hooks/install.txt", "x");
  auto run = Kolv()({"validate", "extension", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(ext.Exists("plugins/p1/public/translations/EN.json"));
  EXPECT_FALSE(ext.Exists("plugins/p1/public/translations/en.json"));
}

// --tidy rewrites the manifest and the plugin configs in the tool's own form.
TEST(ValidateExtensionTidy, RewritesFilesInTheirTidyForm) {
  Extension ext;
  ext.Write("manifest.json", R"({"appID": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b",
 "appInfo": {"privacyUrl": "https://example.com/p", "termsUrl": "https://example.com/t"},
 "info": {"organizationName": "A <b> & c", "privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
 "version": "1.0.0",
 "zExtra": {"n": 1.0, "big": 12345678901234567890, "small": 0.0000001, "list": []},
 "connections": [{"name": "c", "scheme": "internal", "target": "x", "unmodelled": 1}]})");
  ::chmod((ext.Root() / "manifest.json").c_str(), 0640);
  ext.Write("plugins/p1/config.json",
            R"({"pluginId": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget", "hidden": false})");

  auto run = Kolv()({"validate", "extension", "--tidy", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
  // Only the fresh read's findings show, and never the tidy hint.
  EXPECT_EQ(Lines(run.err),
            (Strings{R"([Warning] /manifest.json: connections[0]: Connection name "c" is not referenced by any plugins)"}));
  EXPECT_EQ(ext.Read("manifest.json"),
            "{\n"
            "\t\"connections\": [\n"
            "\t\t{\n"
            "\t\t\t\"name\": \"c\",\n"
            "\t\t\t\"scheme\": \"internal\",\n"
            "\t\t\t\"target\": \"x\"\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"id\": \"EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b\",\n"
            "\t\"info\": {\n"
            "\t\t\"organizationName\": \"A \\u003cb\\u003e \\u0026 c\",\n"
            "\t\t\"privacyUrl\": \"https://example.com/privacy\",\n"
            "\t\t\"termsUrl\": \"https://example.com/terms\"\n"
            "\t},\n"
            "\t\"version\": \"1.0.0\",\n"
            "\t\"zExtra\": {\n"
            "\t\t\"big\": 12345678901234567000,\n"
            "\t\t\"list\": [],\n"
            "\t\t\"n\": 1,\n"
            "\t\t\"small\": 1e-7\n"
            "\t}\n"
            "}");
  // "hidden" is not written from the record (false is its empty value) but
  // stays as a key of the file.
  EXPECT_EQ(ext.Read("plugins/p1/config.json"),
            "{\n\t\"hidden\": false,\n\t\"id\": \"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\n\t\"type\": \"reporting_widget\"\n}");
  struct stat st{};
  ASSERT_EQ(::stat((ext.Root() / "manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // an existing file keeps its bits
  // Nothing but the rewritten files: no temporary file stays behind.
  Strings names;
  for (const auto& e : stdfs::directory_iterator(ext.Root())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"assets", "manifest.json", "plugins"}));
}

// Tidy's replace keeps what an in-place write keeps: a manifest that is a
// link inside the extension is rewritten at its target, the file keeps its
// mode, and a read-only manifest is written only where a plain write would
// be let through (as root), and keeps its mode.
TEST(ValidateExtensionTidy, KeepsLinksAndModesAndRefusesReadOnlyFiles) {
  Extension ext;
  ext.Write("manifest.json", std::string(kManifest).replace(1, 0, "\"appId\": \"x\", "));
  stdfs::rename(ext.Root() / "manifest.json", ext.Root() / "assets/real-manifest.json");
  stdfs::create_symlink("assets/real-manifest.json", ext.Root() / "manifest.json");
  ::chmod((ext.Root() / "assets/real-manifest.json").c_str(), 0640);
  auto run = Kolv()({"validate", "extension", "--tidy", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(stdfs::is_symlink(ext.Root() / "manifest.json"));
  EXPECT_EQ(ext.Read("assets/real-manifest.json").find("appId"), std::string::npos);
  EXPECT_EQ(ext.Read("assets/real-manifest.json").find('\t'), 2u);  // the tidy form
  struct stat st {};
  ASSERT_EQ(::stat((ext.Root() / "assets/real-manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  Extension locked;
  const std::string before = std::string(kManifest).replace(1, 0, "\"appId\": \"x\", ");
  locked.Write("manifest.json", before);
  ::chmod((locked.Root() / "manifest.json").c_str(), 0444);
  run = Kolv()({"validate", "extension", "--tidy", "--path", locked.Path()});
  if (::geteuid() == 0) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(locked.Read("manifest.json").find("appId"), std::string::npos);
  } else {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("manifest.json: permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(locked.Read("manifest.json"), before);
  }
  ASSERT_EQ(::stat((locked.Root() / "manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(ValidateExtensionTidy, FailedReadWritesNothing) {
  Extension ext;
  SetManifest(ext, R"("1.0.0")", R"("1.0")");
  ext.Write("plugins/p1/config.json",
            R"({"pluginId": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"})");
  const std::string manifest = ext.Read("manifest.json");
  const std::string config = ext.Read("plugins/p1/config.json");
  auto run = Kolv()({"validate", "extension", "-t", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err),
            (Strings{R"([Error] manifest.json: version: Submitted version "1.0" is not a valid semantic version)",
                     R"([Warning] plugins/p1/config.json: "pluginId" is deprecated. Use "id" instead.)"}));
  EXPECT_EQ(ext.Read("manifest.json"), manifest);
  EXPECT_EQ(ext.Read("plugins/p1/config.json"), config);
}

TEST(ValidateExtensionTidy, MovesLegacyTranslationFilesToBcp47) {
  Extension ext;
  stdfs::rename(ext.Root() / "assets/translations/en.json", ext.Root() / "assets/translations/EN.json");
  ext.Write("assets/translations/PT-BR.json", kTranslations);
  ext.Write("plugins/p1/public/translations/DE.json", kTranslations);
  auto run = Kolv()({"validate", "extension", "--tidy", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* f : {"assets/translations/en.json", "assets/translations/pt-BR.json",
                        "plugins/p1/public/translations/en.json", "plugins/p1/public/translations/de.json"}) {
    EXPECT_TRUE(ext.Exists(f)) << f;
  }
  EXPECT_FALSE(ext.Exists("assets/translations/EN.json"));
}

TEST(ValidateExtensionTidy, CodeWithoutBcp47EquivalentFailsTidy) {
  Extension ext;
  stdfs::rename(ext.Root() / "assets/translations/en.json", ext.Root() / "assets/translations/EN.json");
  ext.Write("assets/translations/XX.json", kTranslations);
  auto run = Kolv()({"validate", "extension", "--tidy", "--path", ext.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err),
            (Strings{R"([Warning] /assets/translations/XX.json: The language code "XX" does not have a BCP-47 equivalent.)"}));
  EXPECT_TRUE(ext.Exists("assets/translations/en.json"));
  EXPECT_TRUE(ext.Exists("assets/translations/XX.json"));
}

TEST(ValidateExtension, SampleExtensionIsValid) {
  auto run = Kolv()({"validate", "extension", "--path", KOLV_SOURCE_DIR "/examples/sample-extension"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Valid extension!\n");
}

}  // namespace
}  // namespace tests::e2e
