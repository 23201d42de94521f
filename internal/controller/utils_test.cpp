/*
 * Tests for the shared controller helpers, run against real temporary directories. InDir switches
 * the process's working directory and $PWD for a scope and puts both back on destruction, so
 * directory defaults can be checked against a known working directory. physical gives the
 * canonical path that getcwd reports when $PWD is not used. Table cases print their input on
 * failure, and the manifest tests cover both streams and files under an opened root, including
 * FIFOs, directories and links that lead out.
 */
#include "internal/controller/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support/support.h"

namespace {
namespace ctl = internal::controller;
namespace fs = std::filesystem;
using tests::support::TempDir;
using tests::support::WriteFile;

// The hint userError appends by default; the expected messages end with it.
const std::string kRetry = "Try running command again.";

// Runs the test inside dir (with $PWD as given) and puts both back after.
class InDir {
 public:
  // old_ is captured in the initializer, before the directory changes, so the destructor can
  // return to it.
  explicit InDir(const fs::path& dir, std::optional<std::string> pwd = std::nullopt) : old_(fs::current_path()) {
    if (const char* p = std::getenv("PWD")) oldPwd_ = p;
    fs::current_path(dir);
    // Without a pwd, $PWD is removed, so workingDirectory falls back to getcwd.
    if (pwd) {
      ::setenv("PWD", pwd->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
  }
  ~InDir() {
    fs::current_path(old_);
    if (oldPwd_) {
      ::setenv("PWD", oldPwd_->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
  }

 private:
  fs::path old_;
  std::optional<std::string> oldPwd_;
};

// canonical resolves any links in the temporary path, so the result matches what getcwd returns.
std::string physical(const TempDir& d) { return fs::canonical(d.Path()).string(); }

TEST(ControllerUtilsTest, FileSystemSafeNames) {
  struct Case {
    std::string in, want;
  };
  // Each blank becomes "_", including doubled and leading ones. Letters beyond ASCII are lowered
  // through the table, and the invalid byte \xff becomes EF BF BD while the rest is still lowered.
  for (const auto& c : std::vector<Case>{
           {"My Plugin-2", "my_plugin-2"},
           {"a  b", "a__b"},
           {" lead", "_lead"},
           {"Tab\tStays", "tab\tstays"},
           {"v1.2 Final", "v1.2_final"},
           {"ÄÖÜ Straße", "äöü_straße"},
           {"ΣΟΦΙΑ", "σοφια"},
           {"İstanbul", "istanbul"},
           {"ＡＢＣ", "ａｂｃ"},
           {"bad\xff" "Byte", "bad\xEF\xBF\xBD" "byte"},
           {"", ""},
       }) {
    EXPECT_EQ(ctl::CreateFileSystemSafeName(c.in), c.want) << c.in;
  }
}

TEST(ControllerUtilsTest, DefaultExtensionRootDir) {
  TempDir work;
  const std::string cwd = physical(work);
  // $PWD is unset here, so the working directory is getcwd's answer, which equals physical(work).
  InDir in(work.Path());
  struct Case {
    std::string dir, want;
  };
  // Only "" and the exact cwd string are replaced; every other form of a path is kept byte for
  // byte.
  for (const auto& c : std::vector<Case>{
           {"", cwd + "/my_ext"},
           {cwd, cwd + "/my_ext"},
           {cwd + "/", cwd + "/"},  // not byte for byte the working directory
           {".", "."},
           {"rel//dir/", "rel//dir/"},
           {"/elsewhere", "/elsewhere"},
       }) {
    std::string dir = c.dir;
    ASSERT_TRUE(ctl::GenerateDefaultExtensionRootDir(dir, "My Ext")) << c.dir;
    EXPECT_EQ(dir, c.want) << c.dir;
  }
}

TEST(ControllerUtilsTest, DefaultPluginDir) {
  TempDir work;
  const std::string cwd = physical(work);
  InDir in(work.Path());
  struct Case {
    std::string ext, want;
  };
  for (const auto& c : std::vector<Case>{
           {"", cwd + "/plugins/my_task"},
           {cwd, cwd + "/plugins/my_task"},
           {"ext", "ext/plugins/my_task"},
           {"./ext/", "ext/plugins/my_task"},
           {"/abs/x/", "/abs/x/plugins/my_task"},
       }) {
    // The working directory matters only for the first two cases; the others are joined under the
    // given directory.
    auto dir = ctl::generateDefaultPluginDir(c.ext, "My Task");
    ASSERT_TRUE(dir) << dir.error().Text();
    EXPECT_EQ(*dir, c.want) << c.ext;
  }
}

// The shell's name for a linked working directory counts as the working
// directory, as long as it still leads there.
TEST(ControllerUtilsTest, WorkingDirectoryPrefersTheShellsName) {
  TempDir root;
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  const std::string link = (root / "link").string();
  {
    // $PWD names the link and leads to the same directory, so the link name is kept. Given as dir,
    // it counts as the working directory.
    InDir in(root / "link", link);
    EXPECT_EQ(ctl::workingDirectory().value_or(""), link);
    std::string dir = link;
    ASSERT_TRUE(ctl::GenerateDefaultExtensionRootDir(dir, "X"));
    EXPECT_EQ(dir, link + "/x");
  }
  {
    // This $PWD does not lead to the current directory, so the canonical path from getcwd is
    // returned.
    InDir in(root / "real", link + "/../nowhere");
    EXPECT_EQ(ctl::workingDirectory().value_or(""), fs::canonical(root / "real").string());
  }
}

TEST(ControllerUtilsTest, VanishedWorkingDirectoryIsReported) {
  TempDir root;
  fs::create_directory(root / "gone");
  InDir in(root / "gone");
  // Once the current directory is removed, getcwd fails with ENOENT. InDir still restores the old
  // directory on exit.
  fs::remove(root / "gone");
  std::string dir = "keep";
  auto st = ctl::GenerateDefaultExtensionRootDir(dir, "X");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "Error: Trouble getting working directory while generating extension directory: getwd: no such file or "
            "directory. " + kRetry);
  // The failure leaves the caller's dir untouched.
  EXPECT_EQ(dir, "keep");
  auto plugin = ctl::generateDefaultPluginDir("ext", "p");
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error().Text(),
            "Error: Trouble getting working directory while generating plugin directory: getwd: no such file or "
            "directory. " + kRetry);
}

TEST(ControllerUtilsTest, ExistingExtensionCheck) {
  const std::string refused =
      "Error: An extension already exists at this path. Make sure you're not in an extension directory and try "
      "running 'kolv create extension'.";
  TempDir root;
  WriteFile(root / "file/manifest.json", "{}");
  fs::create_directories(root / "dir/manifest.json");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "dangling");
  // The dangling link passes because its Stat fails; the regular file and the directory of that
  // name are both refused.
  fs::create_symlink(root / "nowhere", root / "dangling/manifest.json");
  struct Case {
    fs::path dir;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{root / "file", refused},
                                         {root / "dir", refused},
                                         {root / "empty", ""},
                                         {root / "missing", ""},
                                         {root / "dangling", ""}}) {
    auto st = ctl::validateExtensionDir(c.dir.string());
    EXPECT_EQ(st ? "" : st.error().Text(), c.want) << c.dir;
  }
}

TEST(ControllerUtilsTest, ReadManifestContents) {
  const std::string bad = "Error: Trouble reading extension manifest. " + kRetry;
  struct Case {
    std::string name, content, want, id;
  };
  // Only the first value is read, so trailing text or a second object is ignored. null decodes to
  // an empty manifest; empty and blank streams, arrays and a numeric id fail.
  for (const auto& c : std::vector<Case>{
           {"empty object", "{}", "", ""},
           {"object then text", "{} and then some", "", ""},
           {"first value only", R"({"id":"EXT_1"} {"id":"EXT_2"})", "", "EXT_1"},
           {"unknown keys", R"({"id":"EXT_1","version":"1.0.0","extra":{"a":[1]}})", "", "EXT_1"},
           {"legacy id", R"({"appID":"APP_1"})", "", "APP_1"},
           {"null", "null", "", ""},
           {"empty stream", "", bad, ""},
           {"blank stream", " \n\t", bad, ""},
           {"truncated", R"({"id":"EXT_1")", bad, ""},
           {"array", "[1]", bad, ""},
           {"wrong field type", R"({"id":5})", bad, ""},
       }) {
    std::istringstream in(c.content);
    auto m = ctl::readManifestContents(&in);
    EXPECT_EQ(m ? "" : m.error().Text(), c.want) << c.name;
    if (m) {
      EXPECT_EQ(m->GetExtensionID(), c.id) << c.name;
    }
  }
  // A null reader gets its own message, distinct from a decode failure.
  auto none = ctl::readManifestContents(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "Error: Trouble reading extension manifest contents. " + kRetry);
}

TEST(ControllerUtilsTest, ReadManifestContentsFromFile) {
  TempDir root;
  WriteFile(root / "ok/manifest.json", R"({"id":"EXT_1","version":"1.2.3","info":{"name":"Tarn"}})");
  WriteFile(root / "broken/manifest.json", "{\"id\": ");
  fs::create_directories(root / "dir/manifest.json");
  fs::create_directories(root / "fifo");
  ASSERT_EQ(::mkfifo((root / "fifo/manifest.json").c_str(), 0600), 0);
  fs::create_directories(root / "out");
  fs::create_symlink(root / "ok/manifest.json", root / "out/manifest.json");
  // Opens a root for one directory; value() throws if the open fails, which ends the test.
  auto at = [&](const char* dir) { return platform::fsutil::Root::Open((root / dir).string(), "the extension root").value(); };
  auto ok = ctl::ReadManifestContentsFromFile(at("ok"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->ID, "EXT_1");
  EXPECT_EQ(ok->Version, "1.2.3");
  EXPECT_EQ(ok->Info->at("name"), "Tarn");

  fs::create_directories(root / "missing");
  const std::string missing = (root / "missing/manifest.json").string();
  auto gone = ctl::ReadManifestContentsFromFile(at("missing"));
  ASSERT_FALSE(gone);
  // The reader's "open <path>: ..." text is embedded between the path and the hint.
  EXPECT_EQ(gone.error().Text(), "Error: Trouble reading extension manifest at " + missing + ": open " + missing +
                                     ": no such file or directory. " + kRetry);

  // Both fall to the generic decode message: a directory is handed to the decoder as an empty
  // stream.
  for (const char* which : {"broken", "dir"}) {
    auto m = ctl::ReadManifestContentsFromFile(at(which));
    ASSERT_FALSE(m) << which;
    EXPECT_EQ(m.error().Text(), "Error: Trouble reading extension manifest. " + kRetry) << which;
  }
  // Never waits on a FIFO, never reads through a link leading out.
  const std::string fifo = (root / "fifo/manifest.json").string();
  // The root's reader refuses the FIFO at open rather than blocking on it.
  auto pipe = ctl::ReadManifestContentsFromFile(at("fifo"));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().Text(), "Error: Trouble reading extension manifest at " + fifo + ": open " + fifo +
                                     ": not a regular file. " + kRetry);
  const std::string out = (root / "out/manifest.json").string();
  auto linked = ctl::ReadManifestContentsFromFile(at("out"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Text(), "Error: Trouble reading extension manifest at " + out + ": open " + out +
                                       ": a symbolic link leads outside the extension root. " + kRetry);
}

TEST(ControllerUtilsTest, ExtensionFromFlagOrManifest) {
  std::istringstream unread("not json");
  // The flag wins even over an unparsable stream or a null one.
  EXPECT_EQ(ctl::extensionIDOrManifest("EXT_flag", &unread).value_or(""), "EXT_flag");
  EXPECT_EQ(ctl::extensionIDOrManifest("EXT_flag", nullptr).value_or(""), "EXT_flag");
  std::istringstream both(R"({"id":"EXT_m","appID":"APP_m"})");
  // id is preferred over appID when both are present.
  EXPECT_EQ(ctl::extensionIDOrManifest("", &both).value_or(""), "EXT_m");
  std::istringstream legacy(R"({"appID":"APP_m"})");
  EXPECT_EQ(ctl::extensionIDOrManifest("", &legacy).value_or(""), "APP_m");
  std::istringstream neither("{}");
  // A manifest with neither key succeeds with an empty identifier; the "failed" default tells this
  // apart from an error.
  EXPECT_EQ(ctl::extensionIDOrManifest("", &neither).value_or("failed"), "");
  auto broken = ctl::extensionIDOrManifest("", &unread);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "Error: Trouble reading extension manifest. " + kRetry);
}

TEST(ControllerUtilsTest, OutputFormat) {
  for (const char* json : {"json", "JSON", "Json", "jSoN"}) EXPECT_TRUE(ctl::wantsJSON(json)) << json;
  // Lengths must match exactly, and surrounding blanks are not trimmed.
  for (const char* other : {"", "yaml", "table", "jsonl", " json", "json ", "jso"})
    EXPECT_FALSE(ctl::wantsJSON(other)) << other;
}

}  // namespace
