/*
 * Exercises unpacking, git-tree filtering, destination checks, downloads and placeholder setup
 * against real temporary directories and a local fake HTTP server. Archives are built in memory by
 * Zip and written to disk, and each result is judged by listing the unpacked tree with Tree and
 * reading files back. The Download fixture points TMPDIR at its own directory, so an empty listing
 * of it proves the temporary ".zip" was removed. Setup tests open a platform::fsutil::Root over a
 * hand-built extension or plugin and check the rewritten files.
 */
#include "internal/scaffolder/scaffolder.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tests/support/zipbuild.h"

namespace internal::scaffolder {
namespace {

namespace fs = std::filesystem;
using tests::support::FakeServer;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::TempDir;
using tests::support::WriteFile;

using Entry = tests::support::ArchiveEntry;

// An entry is a name and its content; an optional third field carries a mode such as S_IFLNK or
// S_IFIFO, which the cases use to give an entry a kind other than plain file.
std::string Zip(const std::vector<Entry>& entries) { return tests::support::BuildZip(entries); }

// A missing root gives an empty list, so a test can assert that nothing was created. Directories
// are listed as well as files, and sorting makes the comparison independent of iteration order.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Scaffold, UnpacksFilesInSubdirectoriesWithoutDirectoryEntriesIntoANewDirectory) {
  TempDir dir;
  // The backslashed name must unpack into nested directories, and "empty/" becomes a directory.
  // "assets" and "plugins" have no entries of their own, so they must be created on the way.
  WriteFile(dir / "t.zip", Zip({{"manifest.json", "{\"id\":\"%id%\"}"}, {"plugins/a/config.json", "{}"},
                                {"assets\\translations\\EN.json", "x"}, {"empty/", ""}}));
  ASSERT_TRUE(Scaffold((dir / "t.zip").string(), (dir / "new/ext").string()));
  EXPECT_EQ(Tree(dir / "new/ext"),
            (std::vector<std::string>{"assets", "assets/translations", "assets/translations/EN.json", "empty",
                                      "manifest.json", "plugins", "plugins/a", "plugins/a/config.json"}));
  // Unpacking copies content verbatim; placeholders are only filled by SetupExtension and
  // SetupPlugin.
  EXPECT_EQ(ReadFile(dir / "new/ext/manifest.json"), "{\"id\":\"%id%\"}");
}

// Nothing of a git repository is unpacked, at any depth, in any spelling a
// git on some system reads as ".git", whatever the entry's kind; each tree
// left out is named once, after the rest unpacked as before.
TEST(Scaffold, GitRepositoriesAreLeftOutAndNamedOnce) {
  TempDir dir;
  // "tarn/a/.git/../b.txt" cleans to "tarn/a/b.txt" and so unpacks. ".gitignore", ".github" and
  // ".gitx" stay because none of them names a repository. The link under "tarn/.git" would refuse
  // the archive if it were judged, but it is dropped with its tree.
  WriteFile(dir / "t.zip",
            Zip({{"tarn/manifest.json", "{}"},
                 {"tarn/.git/", ""},
                 {"tarn/.git/config", "[core]\n\tfsmonitor = \"echo RAN\"\n"},
                 {"tarn/.git/hooks/pre-commit", "#!/bin/sh\necho RAN\n", S_IFREG | 0755},
                 {"tarn/.git/hooks/link", "/etc/passwd", S_IFLNK | 0777},
                 {"tarn/plugins/p/.GIT/config", "x"},
                 {"tarn/plugins/p/config.json", "{}"},
                 {"tarn/plugins/q/.git", "gitdir: ../../x\n"},
                 {"tarn/plugins/r/.Git. /HEAD", "x"},
                 {"tarn/plugins/s/GIT~1/HEAD", "x"},
                 {"tarn/plugins/t/.git/modules/u/.git/config", "x"},
                 {"tarn/.git/objects/aa/bb", "x"},
                 {"tarn/.gitignore", "node_modules\n"},
                 {"tarn/.github/workflow.yml", "y"},
                 {"tarn/.gitx/keep", "k"},
                 {"tarn/a/.git/../b.txt", "b"},
                 {".git/config", "x"}}));
  std::vector<std::string> warnings;
  ASSERT_TRUE(Scaffold((dir / "t.zip").string(), (dir / "out").string(),
                       [&](const std::string& line) { warnings.push_back(line); }));
  EXPECT_EQ(Tree(dir / "out"),
            (std::vector<std::string>{"tarn", "tarn/.github", "tarn/.github/workflow.yml", "tarn/.gitignore",
                                      "tarn/.gitx", "tarn/.gitx/keep", "tarn/a", "tarn/a/b.txt", "tarn/manifest.json",
                                      "tarn/plugins", "tarn/plugins/p", "tarn/plugins/p/config.json"}));
  const std::string why = " of the archive: git repository files are not unpacked";
  // There is one line per tree, in archive order: the many entries below "tarn/.git" give a single
  // warning, and the nested "modules/u/.git" is covered by "tarn/plugins/t/.git". Each name keeps
  // the archive's spelling, such as ".Git. ".
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Skipped \"tarn/.git\"" + why, "Skipped \"tarn/plugins/p/.GIT\"" + why,
                          "Skipped \"tarn/plugins/q/.git\"" + why, "Skipped \"tarn/plugins/r/.Git. \"" + why,
                          "Skipped \"tarn/plugins/s/GIT~1\"" + why, "Skipped \"tarn/plugins/t/.git\"" + why,
                          "Skipped \".git\"" + why}));

  // An archive refused for another entry names nothing.
  warnings.clear();
  // The climbing entry refuses the whole archive. Warnings are only written after a successful
  // unpack, so the ".git" entry listed first names nothing.
  WriteFile(dir / "bad.zip", Zip({{".git/config", "x"}, {"../evil", "x"}}));
  EXPECT_FALSE(Scaffold((dir / "bad.zip").string(), (dir / "out2").string(),
                        [&](const std::string& line) { warnings.push_back(line); }));
  EXPECT_TRUE(warnings.empty());
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(Scaffold, GitTreeOfAPlace) {
  // Each pair maps a place to the tree expected from it. Trailing dots and "git~1" count, while
  // ".git-x", "x.git" and ".gitignore" do not. In "a/.git/b/.git/c" the first matching component
  // wins.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".git", ".git"},       {".git/config", ".git"},          {"a/.git/hooks/x", "a/.git"},
      {"a/.GiT", "a/.GiT"},   {"a/.git.../x", "a/.git..."},     {"a/git~1/x", "a/git~1"},
      {".gitignore", ""},     {"a/.gitattributes", ""},         {"a/git/x", ""},
      {"a/.git-x/y", ""},     {"a/x.git/y", ""},                {".", ""},
      {"a/.git/b/.git/c", "a/.git"},
  };
  for (const auto& [place, tree] : cases) EXPECT_EQ(GitTree(place), tree) << place;
}

TEST(Scaffold, OnlyANewOrEmptyDestinationIsAccepted) {
  TempDir dir;
  WriteFile(dir / "t.zip", Zip({{"a.txt", "a"}}));
  WriteFile(dir / "mac/.DS_Store", "");
  // A lone ".DS_Store" still counts as empty.
  EXPECT_TRUE(Scaffold((dir / "t.zip").string(), (dir / "mac").string()));
  WriteFile(dir / "full/.gitignore", "keep");
  // Any other file makes the destination non-empty, even a hidden one. The refusal leaves the
  // existing content as it was.
  auto st = Scaffold((dir / "t.zip").string(), (dir / "full").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "destination directory '" + (dir / "full").string() + "' already exists and is non-empty");
  EXPECT_EQ(Tree(dir / "full"), std::vector<std::string>{".gitignore"});
}

TEST(Scaffold, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  // Each archive is refused as a whole. An "ok.txt" listed before the bad entry must not be
  // written, and even the parent "out" must not be created.
  const struct {
    const char* label;
    std::vector<Entry> entries;
  } cases[] = {
      {"climbing", {{"ok.txt", "x"}, {"../evil.txt", "x"}}},
      {"climbing with backslashes", {{"ok.txt", "x"}, {"a\\..\\..\\evil.txt", "x"}}},
      {"absolute", {{"/tmp/evil.txt", "x"}}},
      {"drive", {{"C:\\evil.txt", "x"}}},
      {"symlink", {{"ok.txt", "x"}, {"link", "/etc/passwd", S_IFLNK | 0777}}},
      {"fifo", {{"pipe", "", S_IFIFO | 0644}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "t.zip", Zip(c.entries));
    auto st = Scaffold((dir / "t.zip").string(), (dir / "out/dest").string());
    EXPECT_FALSE(st) << c.label;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.label;
    EXPECT_FALSE(fs::exists(dir / "evil.txt")) << c.label;
  }
}

TEST(Scaffold, NotAZipFailsAndWritesNothing) {
  TempDir dir;
  // A file that is not an archive fails when it is opened, so the error begins with the opening
  // failure.
  WriteFile(dir / "t.zip", "plain text");
  auto st = Scaffold((dir / "t.zip").string(), (dir / "dest").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("failed to open zip file: ", 0), 0u) << st.error().Text();
  EXPECT_FALSE(fs::exists(dir / "dest"));
}

// The destination holds only ".DS_Store", so it counts as empty. That ".DS_Store" is a link to a
// directory outside it, and creating "x.txt" beneath the destination's descriptor must refuse to
// follow it. The link itself survives.
TEST(Scaffold, FilesAreNotWrittenThroughALinkAlreadyInTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "dest");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "dest/.DS_Store");
  WriteFile(dir / "t.zip", Zip({{".DS_Store/x.txt", "x"}}));
  EXPECT_FALSE(Scaffold((dir / "t.zip").string(), (dir / "dest").string()));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/x.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "dest/.DS_Store"));
}

class Download : public ::testing::Test {
 protected:
  // Temporary downloads land in tmp_, where Tree can see whether anything was left behind.
  void SetUp() override {
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
  }
  void TearDown() override {
    // old_ cannot tell an unset TMPDIR from an empty one; both end up unset.
    if (old_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  std::string old_;
  TempDir tmp_, dir_;
  FakeServer server_;
};

TEST_F(Download, FollowsRedirectsSendsNoHeadersAndLeavesNoTemporaryFile) {
  // The Location is relative, and the status is judged on the final 200 answer, not on the 302.
  server_.On("GET", "/old.zip", Reply{.status = 302, .body = "", .headers = {{"Location", "/t.zip"}}});
  server_.On("GET", "/t.zip", Reply{.status = 200, .body = Zip({{"config.json", "{\"id\":\"%id%\"}"}}),
                                    .content_type = "application/zip"});
  auto s = NewScaffolder();
  ASSERT_TRUE(s->ScaffoldFromURL(server_.Url() + "/old.zip", (dir_ / "p").string()));
  EXPECT_EQ(ReadFile(dir_ / "p/config.json"), "{\"id\":\"%id%\"}");
  EXPECT_TRUE(Tree(tmp_.Path()).empty());
  // Every request is checked, the redirected one included.
  for (const auto& r : server_.Requests()) {
    EXPECT_FALSE(r.HasHeader("authorization"));
    EXPECT_FALSE(r.HasHeader("cookie"));
    EXPECT_FALSE(r.HasHeader("x-client-app"));
  }
}

TEST_F(Download, FailuresLeaveNoDirectoryAndNoTemporaryFile) {
  server_.On("GET", "/missing.zip", Reply{.status = 404, .body = "no"});
  server_.On("GET", "/broken.zip", Reply{.status = 500, .body = "no"});
  server_.On("GET", "/text.zip", Reply{.status = 200, .body = "not a zip"});
  server_.On("GET", "/evil.zip", Reply{.status = 200, .body = Zip({{"a", "x"}, {"../../evil", "x"}})});
  tests::support::ReservedPort closed;
  const struct {
    std::string url;
    std::string want;  // prefix of the failure
  } cases[] = {
      {server_.Url() + "/missing.zip",
       "Error: Unexpected status code while retrieving plugin template: 404. Try running command again."},
      {server_.Url() + "/broken.zip",
       "Error: Unexpected status code while retrieving plugin template: 500. Try running command again."},
      {server_.Url() + "/text.zip", "failed to open zip file: "},
      {server_.Url() + "/evil.zip", "illegal file path in archive: ../../evil"},
      {"file:///etc/passwd", "Error: Trouble retrieving template files: "},
      {closed.Url() + "/t.zip", "Error: Trouble retrieving template files: "},
  };
  auto s = NewScaffolder();
  for (const auto& c : cases) {
    // The same scaffolder is reused, so a failure must not leave state that changes the next case.
    auto st = s->ScaffoldFromURL(c.url, (dir_ / "new/p").string());
    ASSERT_FALSE(st) << c.url;
    EXPECT_EQ(st.error().Text().rfind(c.want, 0), 0u) << st.error().Text();
    // The parent "new" must be absent too: a failed unpack removes every directory it made.
    EXPECT_FALSE(fs::exists(dir_ / "new")) << c.url;
    // The temporary ".zip" is removed on failure as well as on success.
    EXPECT_TRUE(Tree(tmp_.Path()).empty()) << c.url;
  }
}

TEST(Setup, PlaceholdersAreReplacedAsPlainTextAndLowerCaseTranslationsAreFound) {
  TempDir dir;
  // "%id%%id%" checks that every occurrence is replaced, including adjacent ones.
  WriteFile(dir / "ext/manifest.json", "{\"id\":\"%id%\",\"x\":\"%id%%id%\"}");
  // The translation file is lower-case "en.json"; SetupExtension must find it ignoring case.
  WriteFile(dir / "ext/assets/translations/en.json", "{\"name\":\"%name%\"}");
  ::chmod((dir / "ext/manifest.json").c_str(), 0600);
  auto s = NewScaffolder();
  auto ext = platform::fsutil::Root::Open((dir / "ext").string(), "the extension directory");
  ASSERT_TRUE(ext);
  // The name holds "$1", a backslash and "&", which must appear literally, with no substitution
  // syntax applied.
  ASSERT_TRUE(s->SetupExtension({.ID = "EXT_1", .Name = "A $1 \\ & name"}, *ext));
  EXPECT_EQ(ReadFile(dir / "ext/manifest.json"), "{\"id\":\"EXT_1\",\"x\":\"EXT_1EXT_1\"}");
  EXPECT_EQ(ReadFile(dir / "ext/assets/translations/en.json"), "{\"name\":\"A $1 \\ & name\"}");
  // Rewriting the file keeps its permission bits.
  EXPECT_EQ(fs::status(dir / "ext/manifest.json").permissions() & fs::perms::mask, fs::perms(0600));

  WriteFile(dir / "plug/config.json", "{\"id\":\"%id%\"}");
  auto root = platform::fsutil::Root::Open(dir.Path().string(), "the extension root");
  ASSERT_TRUE(root);
  // There are no translations yet, and SetupPlugin still succeeds because that file is optional.
  ASSERT_TRUE(s->SetupPlugin({.ID = "PLUG_1", .Name = "p"}, *root, "plug"));
  EXPECT_EQ(ReadFile(dir / "plug/config.json"), "{\"id\":\"PLUG_1\"}");
  // "En.json" is found ignoring case, and its placeholder is filled on the second run.
  WriteFile(dir / "plug/public/translations/En.json", "%name%");
  ASSERT_TRUE(s->SetupPlugin({.ID = "PLUG_1", .Name = "p"}, *root, "plug"));
  EXPECT_EQ(ReadFile(dir / "plug/public/translations/En.json"), "p");
}

TEST(Setup, AMissingFileIsReturnedAndTheSecondStepDoesNotRun) {
  TempDir dir;
  WriteFile(dir / "ext/assets/translations/EN.json", "%name%");
  auto s = NewScaffolder();
  auto ext = platform::fsutil::Root::Open((dir / "ext").string(), "the extension directory");
  ASSERT_TRUE(ext);
  // The missing manifest.json fails the id step. EN.json keeps "%name%", which shows the name step
  // never ran.
  EXPECT_FALSE(s->SetupExtension({.ID = "E", .Name = "n"}, *ext));
  EXPECT_EQ(ReadFile(dir / "ext/assets/translations/EN.json"), "%name%");
  auto root = platform::fsutil::Root::Open(dir.Path().string(), "the extension root");
  ASSERT_TRUE(root);
  // The plugin directory "none" has no config.json, so the id step fails.
  EXPECT_FALSE(s->SetupPlugin({.ID = "P", .Name = "n"}, *root, "none"));
}

}  // namespace
}  // namespace internal::scaffolder
