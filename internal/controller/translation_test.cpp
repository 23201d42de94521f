// The translation pull over a fake translation service and real files.
#include "internal/controller/translation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {
namespace ctl = internal::controller;
namespace fs = std::filesystem;
using internal::clients::localization::Translations;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every namespace list it is asked for and returns whatever answer holds, so a test can
// set either translations or a failure; asked is mutable because GetTranslations is const.
struct FakeClient final : internal::clients::localization::Client {
  mutable std::vector<std::vector<std::string>> asked;
  platform::Result<Translations> answer = Translations{};
  platform::Result<Translations> GetTranslations(const std::vector<std::string>& namespaces) const override {
    asked.push_back(namespaces);
    return answer;
  }
};

using tests::support::Entries;

// Each test gets a fresh temporary extension root and a fake client shared with the controller.
// Every logged line is kept in order, so tests can compare the log output exactly.
struct TranslationTest : ::testing::Test {
  TempDir root;
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::vector<std::string> lines;
  // lines is declared above controller, so it is already constructed before the logger can append
  // to it.
  ctl::TranslationController controller{
      .Logger = ctl::NewLogger([this](std::string_view l) { lines.emplace_back(l); }), .Client = client};

  // With the default empty name the result is the translations directory itself, which is how the
  // tests list its entries.
  fs::path Assets(const std::string& f = "") const { return root / "assets/translations" / f; }
  // Writes the English source file whose meta.namespace holds the comma-separated namespace list;
  // name lets a test use another file name such as EN.json.
  void English(const std::string& namespaces, const std::string& name = "en.json") {
    WriteFile(Assets(name), R"({"meta":{"namespace":")" + namespaces + R"("},"strings":{}})");
  }
  // The extension opened as the command opens it.
  platform::fsutil::OpenedRoot Ext() const {
    // Opened anew on each call, so every Pull and every read sees the files as they are at that
    // moment.
    return platform::fsutil::OpenedRoot::Open(root.Path().string(), "the extension root");
  }
  platform::Result<internal::entities::Translation> Read(const fs::path& file) const {
    // readTranslationFile takes a path relative to the opened root, so the absolute test path is
    // made relative to root first.
    return ctl::readTranslationFile(*Ext(), fs::relative(file, root.Path()).string());
  }
  std::string Text(const fs::path& file, const std::string& key) {
    auto r = Read(file);
    if (!r) return "<" + r.error().Text() + ">";
    auto it = r->Strings.find(key);
    return it == r->Strings.end() ? "<none>" : it->second.Text;
  }
};

// en.json is not JSON, yet the client is asked for a and b and nothing is logged: the namespaces
// come from EN.json.
TEST_F(TranslationTest, AnUpperCaseEnglishFileNamesTheNamespaces) {
  WriteFile(Assets("en.json"), "not json");
  English("a,b", "EN.json");
  // The fr answer spans two namespaces, and both land in the one fr.json.
  client->answer = Translations{{"fr", {{"a", {{"x", "ax"}}}, {"b", {{"y", "by"}}}}}};
  ASSERT_TRUE(controller.Pull(Ext(), {}, true));
  EXPECT_THAT(client->asked, ElementsAre(ElementsAre("a", "b")));
  EXPECT_EQ(Text(Assets("fr.json"), "x"), "ax");
  EXPECT_EQ(Text(Assets("fr.json"), "y"), "by");
  EXPECT_THAT(lines, IsEmpty());
}

// "a,,b," yields only a and b because empty pieces are dropped; "a, b" keeps the blank, and the
// client receives " b" unchanged.
TEST_F(TranslationTest, NamespaceListsAreSplitAtCommasOnly) {
  English("a,,b,");
  // first holds one (directory, namespaces) pair per directory found; second holds the errors met
  // on the way.
  auto paths = ctl::collectNamespacePaths(Ext());
  ASSERT_THAT(paths.second, IsEmpty());
  ASSERT_EQ(paths.first.size(), 1u);
  EXPECT_THAT(paths.first[0].second, ElementsAre("a", "b"));

  English("a, b");
  paths = ctl::collectNamespacePaths(Ext());
  EXPECT_THAT(paths.first[0].second, ElementsAre("a", " b"));
  ASSERT_TRUE(controller.Pull(Ext(), {}, true));
  EXPECT_THAT(client->asked, ElementsAre(ElementsAre("a", " b")));
}

// Both a and b give k, and the value from a wins because a is listed first. The existing context
// of k, the untouched key keep, the new key n and the file's meta all survive the merge.
TEST_F(TranslationTest, TheFirstListedNamespaceWinsAndContextsStay) {
  English("a,b");
  WriteFile(Assets("de.json"),
            R"({"meta":{"k":"v"},"strings":{"k":{"text":"alt","context":"ctx"},"keep":{"text":"bleibt"}}})");
  client->answer = Translations{{"de", {{"a", {{"k", "von a"}}}, {"b", {{"k", "von b"}, {"n", "neu"}}}}}};
  ASSERT_TRUE(controller.Pull(Ext(), {}, true));
  auto t = Read(Assets("de.json"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Strings["k"].Text, "von a");
  EXPECT_EQ(t->Strings["k"].Context, "ctx");
  EXPECT_EQ(t->Strings["keep"].Text, "bleibt");
  EXPECT_EQ(t->Strings["n"].Text, "neu");
  EXPECT_EQ(t->Meta, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST_F(TranslationTest, OnlyDirectoriesThatListANamespaceGetFiles) {
  English("a");
  const fs::path plugin = root / "plugins/one/public/translations";
  WriteFile(plugin / "en.json", R"({"meta":{"namespace":"p"}})");
  // An entry that is a link to a directory is not a plugin directory.
  fs::create_directory_symlink(root / "plugins/one", root / "plugins/link");
  // fr is filed under a, so assets gets fr.json; it is filed only under a namespace no directory
  // lists, so no it.json appears anywhere. The plugin lists p, which the answer lacks, so the
  // plugin gets no new file.
  client->answer = Translations{{"fr", {{"a", {{"x", "1"}}}}}, {"it", {{"unlisted", {{"x", "1"}}}}}};
  ASSERT_TRUE(controller.Pull(Ext(), {}, true));
  EXPECT_THAT(Entries(Assets()), ElementsAre("en.json", "fr.json"));
  EXPECT_THAT(Entries(plugin), ElementsAre("en.json"));
  // The linked plugin entry is absent from the listing; exactly the two real directories are
  // returned.
  auto dirs = ctl::findTranslationDirectories(Ext());
  ASSERT_TRUE(dirs);
  EXPECT_THAT(*dirs, ElementsAre((root / "assets/translations").string(), plugin.string()));
}

// plugins is a regular file, so the listing fails. Pull then stops before asking the client and
// logs the cause with a "- " prefix under its own summary error.
TEST_F(TranslationTest, APluginsEntryThatIsNoDirectoryFailsTheListing) {
  English("a");
  WriteFile(root / "plugins", "a file");
  auto dirs = ctl::findTranslationDirectories(Ext());
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().Text(), "failed to read plugins directory contents");
  auto st = controller.Pull(Ext(), {}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "error identifying translation namespace paths");
  EXPECT_THAT(lines, ElementsAre("- failed to read plugins directory contents"));
  EXPECT_THAT(client->asked, IsEmpty());
}

// With standard codes off, es-419 gets no file of its own and ES.json keeps the ES text. pt-BR is
// written as PT-BR.json, and an unknown code keeps its name.
TEST_F(TranslationTest, LegacyCodesUnlessStandardCodesAreAsked) {
  English("a");
  client->answer = Translations{{"ES", {{"a", {{"x", "from ES"}}}}},
                                {"es-419", {{"a", {{"x", "from es-419"}}}}},
                                {"pt-BR", {{"a", {{"x", "br"}}}}},
                                {"xx-YY", {{"a", {{"x", "unknown"}}}}}};
  ASSERT_TRUE(controller.Pull(Ext(), {}, false));
  EXPECT_THAT(Entries(Assets()), ElementsAre("ES.json", "PT-BR.json", "en.json", "xx-YY.json"));
  EXPECT_EQ(Text(Assets("ES.json"), "x"), "from ES");
}

// An empty namespace list yields a distinct error. IsNoNamespacesFound recognizes it, but a plain
// Error with the same text is rejected, so the check does not go by the message text.
TEST_F(TranslationTest, NothingToFetch) {
  English("");
  auto st = controller.Pull(Ext(), {}, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(ctl::IsNoNamespacesFound(st.error()));
  EXPECT_EQ(st.error().Text(), "controller: no namespaces found");
  EXPECT_THAT(lines, ElementsAre("Error: No namespaces were found. Run 'kolv update translations --help' to learn "
                                 "about configuring namespaces for translations."));
  EXPECT_THAT(client->asked, IsEmpty());
  EXPECT_FALSE(ctl::IsNoNamespacesFound(platform::Error("controller: no namespaces found")));
}

TEST_F(TranslationTest, ServiceFailure) {
  English("a");
  client->answer = platform::Fail("not found");
  // Namespaces passed to Pull go to the client as given, instead of the "a" read from en.json; the
  // service failure is wrapped into one user message and logged once.
  auto st = controller.Pull(Ext(), {"given"}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error: Trouble pulling translation files: not found. Try running command again.");
  EXPECT_THAT(lines, ElementsAre(st.error().Text()));
  EXPECT_THAT(client->asked, ElementsAre(ElementsAre("given")));
}

TEST_F(TranslationTest, OnlyPlainLanguageCodesNameFiles) {
  // Letters, digits, '-' and '_' pass in these cases. Empty names, dot names, path separators,
  // blanks, dots, control characters and non-ASCII letters are all refused.
  for (const std::string ok : {"en", "pt-BR", "zh_Hans", "ES-419"}) EXPECT_TRUE(ctl::isPlainLanguageCode(ok)) << ok;
  for (const std::string bad : {"", ".", "..", "a/b", "..\\x", "a b", "de.json", "fr\n", "é"}) {
    EXPECT_FALSE(ctl::isPlainLanguageCode(bad)) << bad;
  }
}

// A file that cannot be written is reported, the others are still written,
// and a file that was there keeps its old bytes.
TEST_F(TranslationTest, AWriteFailureIsNotSuccessAndLeavesNoHalfFile) {
  English("a");
  const std::string old = R"({"meta":{},"strings":{"k":{"text":"old"}}})";
  WriteFile(Assets("de.json"), old);
  // de's 4096-byte value exceeds the 1024-byte file-size limit set below; fr stays small enough to
  // be written within it.
  client->answer = Translations{{"de", {{"a", {{"k", std::string(4096, 'x')}}}}}, {"fr", {{"a", {{"k", "ok"}}}}}};

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
  // the write fail with an error instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both the limit and the signal action are restored right after Pull and before any ASSERT, so a
  // failing assertion cannot leave them changed for later tests.
  auto st = controller.Pull(Ext(), {}, true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error: Trouble writing 1 translation file(s). Try running command again.");
  EXPECT_THAT(lines, ElementsAre(Assets("de.json").string() +
                                     ": failed to write translations for writing; skipping translation",
                                 st.error().Text()));
  // The old bytes of de.json are intact and only three entries exist, so no partial or temporary
  // file was left beside it.
  EXPECT_EQ(ReadFile(Assets("de.json")), old);
  EXPECT_EQ(Text(Assets("fr.json"), "k"), "ok");
  EXPECT_THAT(Entries(Assets()), ElementsAre("de.json", "en.json", "fr.json"));
}

TEST_F(TranslationTest, ADamagedFileStopsThePullAndEarlierFilesStay) {
  English("a");
  // k is a string where an object is required, so fr.json cannot be read. de is handled before fr,
  // and its written file remains after the pull stops.
  WriteFile(Assets("fr.json"), R"({"strings":{"k":"not an object"}})");
  client->answer = Translations{{"de", {{"a", {{"k", "ja"}}}}}, {"fr", {{"a", {{"k", "oui"}}}}}};
  auto st = controller.Pull(Ext(), {}, true);
  ASSERT_FALSE(st);
  EXPECT_THAT(lines, ElementsAre("unable to read translation file at " + Assets("fr.json").string()));
  EXPECT_EQ(Text(Assets("de.json"), "k"), "ja");
}

TEST_F(TranslationTest, ThePullNeverLeavesTheExtension) {
  TempDir elsewhere;
  // The extension's translations directory is a link to a directory
  // elsewhere: it is skipped, nothing there is written.
  WriteFile(elsewhere / "dir/en.json", R"({"meta":{"namespace":"a"},"strings":{}})");
  fs::create_directories(root / "assets");
  fs::create_directory_symlink(elsewhere / "dir", root / "assets/translations");
  WriteFile(root / "plugins/p/public/translations/en.json", R"({"meta":{"namespace":"a"},"strings":{}})");
  // A language file linked outside is neither read nor written; one linked
  // inside is written at its target.
  WriteFile(elsewhere / "secret.json", R"({"meta":{},"strings":{"k":{"text":"PRIVATE"}}})");
  fs::create_symlink(elsewhere / "secret.json", root / "plugins/p/public/translations/de.json");
  WriteFile(root / "plugins/p/real-fr.json", R"({"meta":{},"strings":{"k":{"text":"old","context":"c"}}})");
  // The relative link resolves to plugins/p/real-fr.json, which lies inside the root.
  fs::create_symlink("../../real-fr.json", root / "plugins/p/public/translations/fr.json");
  const std::string longCode(245, 'x');  // a legal name with ".json", too long with any usual suffix
  client->answer = Translations{{"de", {{"a", {{"k", "ja"}}}}},
                                {"fr", {{"a", {{"k", "oui"}}}}},
                                {longCode, {{"a", {{"k", "long"}}}}}};
  auto st = controller.Pull(Ext(), {}, true);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_THAT(Entries(elsewhere / "dir"), ElementsAre("en.json"));
  EXPECT_EQ(ReadFile(elsewhere / "secret.json"), R"({"meta":{},"strings":{"k":{"text":"PRIVATE"}}})");
  // The link itself is kept, and the merged text is written to its target.
  EXPECT_TRUE(fs::is_symlink(root / "plugins/p/public/translations/fr.json"));
  EXPECT_EQ(Text(root / "plugins/p/real-fr.json", "k"), "oui");
  // 245 characters plus ".json" gives a 250-byte name, and it is written with the new text.
  EXPECT_EQ(Text(root / "plugins/p/public/translations" / (longCode + ".json"), "k"), "long");
  bool skippedDir = false, skippedFile = false;
  // Matched by substring because the full lines carry absolute temporary paths.
  for (const auto& l : lines) {
    skippedDir |= l.find("assets/translations: a symbolic link leads outside the extension root") != std::string::npos;
    skippedFile |= l.find("de.json: a symbolic link leads outside the extension root") != std::string::npos;
  }
  EXPECT_TRUE(skippedDir) << ::testing::PrintToString(lines);
  EXPECT_TRUE(skippedFile) << ::testing::PrintToString(lines);
}

TEST_F(TranslationTest, AFileThatWouldBlockStopsThePullWithoutWaiting) {
  English("a");
  // Opening a FIFO for reading would block until a writer appears; the pull must refuse the file
  // instead, or this test would hang.
  ASSERT_EQ(::mkfifo(Assets("fr.json").c_str(), 0644), 0);
  client->answer = Translations{{"fr", {{"a", {{"k", "oui"}}}}}};
  auto st = controller.Pull(Ext(), {}, true);
  ASSERT_FALSE(st);
  EXPECT_THAT(lines, ElementsAre("unable to read translation file at " + Assets("fr.json").string()));
}

}  // namespace
