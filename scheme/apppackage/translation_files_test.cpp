/*
 * Tests translation renaming against real temporary directories opened as roots. The cases cover
 * the mirror table, the plugin renamer's two directions, literal root names, refusal to replace
 * files, RenameNoReplace itself, and the warnings of the legacy-to-BCP-47 migration. Names lists a
 * directory's entries so that each test can compare whole directory contents after renaming.
 */
#include "scheme/apppackage/translation_files.h"

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fsutil/root.h"
#include "tests/support/support.h"

namespace scheme::apppackage {
namespace {

namespace stdfs = std::filesystem;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// The directory opened as the extension root a command opens.
platform::fsutil::Root RootOf(const stdfs::path& dir) {
  // value() assumes the open succeeds; every caller passes a directory the test has already
  // created.
  return platform::fsutil::Root::Open(dir.string(), "the extension root").value();
}
stdfs::path Made(const stdfs::path& dir) {
  stdfs::create_directories(dir);
  return dir;
}

std::set<std::string> Names(const stdfs::path& dir) {
  std::set<std::string> out;
  // A missing directory reads as empty, so tests can assert that nothing was created.
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// "ES" to "es-419" and "ES-ES" to "es" exercise the legacy-to-BCP-47 map. "pb", "ri-GI" and their
// legacy forms, the unknown "xx", the empty code and lowercase "en-gb" all come back unchanged.
// Any target other than "monolith" maps toward BCP-47.
TEST(MirroredTranslationFileName, Cases) {
  struct {
    std::string code, target, want;
  } cases[] = {
      {"zh-Hans", "monolith", "ZH-S"}, {"ES", "bcp47", "es-419"}, {"ES-ES", "bcp47", "es"},
      {"pb", "monolith", "pb"},        {"PB", "bcp47", "PB"},     {"ri-GI", "monolith", "ri-GI"},
      {"RI-GI", "bcp47", "RI-GI"},     {"xx", "bcp47", "xx"},     {"en", "monolith", "EN"},
      {"EN", "bcp47", "en"},           {"EN", "monolith", "EN"},  {"en", "bcp47", "en"},
      {"EN", "anything else", "en"},   {"", "bcp47", ""},         {"en-gb", "monolith", "en-gb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getMirroredTranslationFileName(c.code, c.target), c.want) << c.code << " " << c.target;
  }
}

class PluginRename : public ::testing::Test {
 protected:
  // Builds the same relative path the renamer lists under each plugin.
  stdfs::path Translations(const stdfs::path& root, const std::string& plugin) {
    return root / "plugins" / plugin / "public" / "translations";
  }
  void Put(const stdfs::path& dir, const std::string& name, const std::string& content = "{}") {
    stdfs::create_directories(dir);
    WriteFile(dir / name, content);
  }
  TempDir tmp_;
};

// Plugin "a" mixes renamable codes, the excluded "PB" and a non-JSON file. A second run toward
// "monolith" restores the legacy names, showing the two directions undo each other for these
// codes.
TEST_F(PluginRename, RenamesToTheExtensionsStandard) {
  const auto root = tmp_.Path() / "ext";
  Put(Translations(root, "a"), "EN.json", "english");
  Put(Translations(root, "a"), "ZH-S.json");
  Put(Translations(root, "a"), "PB.json");
  Put(Translations(root, "a"), "notes.txt");
  Put(Translations(root, "b"), "DE.json");
  ASSERT_TRUE(updatePluginTranslationsLanguageCodeStandard(RootOf(root), "bcp47"));
  EXPECT_EQ(Names(Translations(root, "a")), (std::set<std::string>{"en.json", "zh-Hans.json", "PB.json", "notes.txt"}));
  // Renaming keeps the file's content.
  EXPECT_EQ(ReadFile(Translations(root, "a") / "en.json"), "english");
  EXPECT_EQ(Names(Translations(root, "b")), (std::set<std::string>{"de.json"}));

  ASSERT_TRUE(updatePluginTranslationsLanguageCodeStandard(RootOf(root), "monolith"));
  EXPECT_EQ(Names(Translations(root, "a")), (std::set<std::string>{"EN.json", "ZH-S.json", "PB.json", "notes.txt"}));
}

// A root without "plugins", a plugin without translations, and a plain file inside "plugins" are
// all not errors.
TEST_F(PluginRename, NothingToDoWithoutPlugins) {
  EXPECT_TRUE(updatePluginTranslationsLanguageCodeStandard(RootOf(Made(tmp_.Path() / "empty")), "bcp47"));
  stdfs::create_directories(tmp_.Path() / "ext" / "plugins" / "no-translations");
  WriteFile(tmp_.Path() / "ext" / "plugins" / "file.json", "{}");
  EXPECT_TRUE(updatePluginTranslationsLanguageCodeStandard(RootOf((tmp_.Path() / "ext")), "bcp47"));
}

// The root is a name, not a pattern: a root holding pattern characters
// neither fails nor reaches the extensions whose names the pattern matches.
TEST_F(PluginRename, PatternCharactersInTheRootAreLiteral) {
  // As globs, "ex*t", "ex?t" and "ex[a-z]t" would match the sibling "exit", and "ex[t" is
  // malformed, so the sibling's file must stay untouched.
  for (std::string name : {"ex*t", "ex?t", "ex[t", "ex[a-z]t"}) {
    // A fresh TempDir for each name keeps the iterations from seeing each other's files.
    TempDir tmp;
    const auto root = tmp.Path() / name;
    const auto sibling = tmp.Path() / "exit";
    Put(Translations(root, "p"), "EN.json");
    Put(Translations(sibling, "p"), "EN.json");
    auto s = updatePluginTranslationsLanguageCodeStandard(RootOf(root), "bcp47");
    ASSERT_TRUE(s.has_value()) << name << ": " << s.error().Text();
    EXPECT_EQ(Names(Translations(root, "p")), std::set<std::string>{"en.json"}) << name;
    EXPECT_EQ(Names(Translations(sibling, "p")), std::set<std::string>{"EN.json"}) << name;
  }
}

// A plugin that holds both "en.json" and "EN.json" keeps both: the rename
// fails instead of replacing the other file, and files after it stay.
TEST_F(PluginRename, NeverReplacesAnExistingFile) {
  const auto root = tmp_.Path() / "ext";
  Put(Translations(root, "a"), "EN.json", "legacy");
  Put(Translations(root, "a"), "en.json", "bcp");
  Put(Translations(root, "b"), "DE.json");
  // The test relies on plugin "a" being visited before "b", so the failed rename in "a" returns
  // before "b" is reached.
  auto s = updatePluginTranslationsLanguageCodeStandard(RootOf(root), "bcp47");
  ASSERT_FALSE(s.has_value());
  const auto dir = Translations(root, "a").string();
  // The error text names both full paths as the rename reports them.
  EXPECT_EQ(s.error().Text(), "rename " + dir + "/EN.json " + dir + "/en.json: file exists");
  EXPECT_EQ(ReadFile(Translations(root, "a") / "EN.json"), "legacy");
  EXPECT_EQ(ReadFile(Translations(root, "a") / "en.json"), "bcp");
  EXPECT_EQ(Names(Translations(root, "b")), std::set<std::string>{"DE.json"});
}

TEST(RenameNoReplace, RenamesFilesAndDirectoriesButKeepsTargets) {
  TempDir tmp;
  auto root = platform::fsutil::Root::Open(tmp.Path().string(), "the extension root").value();
  WriteFile(tmp / "a", "A");
  // "." renames within the root directory itself.
  ASSERT_TRUE(root.RenameNoReplace(".", "a", "b"));
  EXPECT_EQ(ReadFile(tmp / "b"), "A");
  EXPECT_FALSE(stdfs::exists(tmp / "a"));

  WriteFile(tmp / "c", "C");
  // An existing target makes the rename fail and leaves both files as they were.
  auto s = root.RenameNoReplace(".", "b", "c");
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().Text(), ::testing::EndsWith(": file exists"));
  EXPECT_EQ(ReadFile(tmp / "b"), "A");
  EXPECT_EQ(ReadFile(tmp / "c"), "C");

  stdfs::create_directories(tmp / "d");
  // Directories can be renamed too.
  ASSERT_TRUE(root.RenameNoReplace(".", "d", "e"));
  EXPECT_TRUE(stdfs::is_directory(tmp / "e"));

  // A missing source is an OS error whose text also names both full paths.
  auto missing = root.RenameNoReplace(".", "nope", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "rename " + (tmp / "nope").string() + " " + (tmp / "x").string() +
                                        ": no such file or directory");
}

class Migration : public ::testing::Test {
 protected:
  // Flattens the findings into (Text, UserText) pairs and fails the test on any finding that is
  // not a warning.
  std::vector<std::pair<std::string, std::string>> Findings(const MaybeError& e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : Flatten(e)) {
      EXPECT_EQ(SeverityOf(f), Severity::Warning) << f.Text();
      out.emplace_back(f.Text(), UserText(f));
    }
    return out;
  }
  TempDir tmp_;
};

// Only "EN", "PB" and "ES" are renamed, while the directory "sub.json", "DE.txt" and upper-case
// "FR.JSON" are passed over without any finding. "PB" becomes "pb" here, unlike in the plugin
// renamer, because this path uses languagemapper's map rather than the filtered table.
TEST_F(Migration, RenamesLegacyNamesAndPassesOverTheRest) {
  const auto dir = tmp_ / "assets/translations";
  stdfs::create_directories(dir / "sub.json");
  WriteFile(dir / "EN.json", "en");
  WriteFile(dir / "PB.json", "pb");
  WriteFile(dir / "ES.json", "es");
  WriteFile(dir / "DE.txt", "");
  WriteFile(dir / "FR.JSON", "");
  auto findings = migrateTranslationsFromMonolithToBcp47(RootOf(tmp_.Path()), "assets/translations");
  EXPECT_FALSE(findings.has_value()) << findings->Text();
  EXPECT_EQ(Names(dir), (std::set<std::string>{"en.json", "pb.json", "es-419.json", "DE.txt", "FR.JSON", "sub.json"}));
  EXPECT_EQ(ReadFile(dir / "en.json"), "en");
}

TEST_F(Migration, CodesWithoutBcp47Equivalent) {
  const auto dir = tmp_ / "assets/translations";
  stdfs::create_directories(dir);
  WriteFile(dir / "en.json", "");
  WriteFile(dir / "a.b.json", "");
  auto findings = migrateTranslationsFromMonolithToBcp47(RootOf(tmp_.Path()), "assets/translations");
  using P = std::pair<std::string, std::string>;
  // The two findings come in name order, and each has the same text for Text and UserText.
  EXPECT_THAT(Findings(findings),
              ::testing::ElementsAre(
                  P{"/assets/translations/a.b.json: The language code \"a.b\" does not have a BCP-47 equivalent.",
                    "/assets/translations/a.b.json: The language code \"a.b\" does not have a BCP-47 equivalent."},
                  P{"/assets/translations/en.json: The language code \"en\" does not have a BCP-47 equivalent.",
                    "/assets/translations/en.json: The language code \"en\" does not have a BCP-47 equivalent."}));
  // Files without an equivalent keep their names.
  EXPECT_EQ(Names(dir), (std::set<std::string>{"en.json", "a.b.json"}));
}

TEST_F(Migration, ARenameThatWouldReplaceAFileIsAWarning) {
  const auto dir = tmp_ / "assets/translations";
  stdfs::create_directories(dir);
  WriteFile(dir / "DE.json", "legacy");
  WriteFile(dir / "de.json", "bcp");
  WriteFile(dir / "FR.json", "fr");
  auto findings = Findings(migrateTranslationsFromMonolithToBcp47(RootOf(tmp_.Path()), "assets/translations"));
  // One warning is DE's refused rename, and the other is the unmapped "de.json".
  ASSERT_EQ(findings.size(), 2u);
  const std::string full = (dir / "DE.json").string() + " " + (dir / "de.json").string();
  EXPECT_EQ(findings[0].first, "rename " + full + ": file exists");
  EXPECT_EQ(findings[0].second,
            "/assets/translations/DE.json: There was an OS error attempting to rename the file to "
            "\"assets/translations/de.json\".");
  EXPECT_THAT(findings[1].first, ::testing::HasSubstr("\"de\" does not have a BCP-47 equivalent"));
  EXPECT_EQ(ReadFile(dir / "DE.json"), "legacy");
  EXPECT_EQ(ReadFile(dir / "de.json"), "bcp");
  EXPECT_EQ(ReadFile(dir / "fr.json"), "fr");  // the next entry still follows
}

// The missing "gone" plugin yields one read warning, while "here" and the assets directory are
// still migrated.
TEST_F(Migration, WholePackageGoesOnPastAMissingPluginDirectory) {
  scheme::AppPackage pkg;
  pkg.Path = tmp_.Path().string();
  pkg.PluginConfigs["gone"] = {};
  pkg.PluginConfigs["here"] = {};
  stdfs::create_directories(tmp_ / "assets/translations");
  WriteFile(tmp_ / "assets/translations/EN.json", "");
  stdfs::create_directories(tmp_ / "plugins/here/public/translations");
  WriteFile(tmp_ / "plugins/here/public/translations/ZH-T.json", "");
  auto findings = Findings(migrateTranslations(RootOf(tmp_.Path()), pkg));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(findings[0].first, ::testing::HasSubstr("no such file or directory"));
  EXPECT_EQ(findings[0].second, "/plugins/gone/public/translations: There was an OS error when reading the directory.");
  EXPECT_EQ(Names(tmp_ / "assets/translations"), std::set<std::string>{"en.json"});
  EXPECT_EQ(Names(tmp_ / "plugins/here/public/translations"), std::set<std::string>{"zh-Hant.json"});
}

}  // namespace
}  // namespace scheme::apppackage
