// The extension as one opened root, as the built tool meets it: a command
// keeps working below the directory it opened when its path is swapped,
// existence checks judge files beneath that root, a staging copy of any
// depth, running out of descriptors, and files that grow while packaged.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/package_support.h"

namespace extension_root_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tests::e2e::Extension;
using tests::e2e::Lines;
using tests::e2e::ZipEntries;
using tests::e2e::Zips;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

const std::string kValid = "Valid extension!\n";

// The process that `launcher` started for kolv: its only child.
pid_t ChildOf(pid_t launcher) {
  std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
  pid_t pid = 0;
  return children >> pid ? pid : 0;
}

// Whether pid holds a descriptor of the directory dir.
bool Holds(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == dir) return true;
  }
  return false;
}

// A directory chain of depth levels below dir/first, made level by level
// through descriptors: its paths are too long to name.
void Chain(const fs::path& dir, const char* first, int depth) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= depth; ++i) {
    const char* name = i == 0 ? first : "d";
    ASSERT_EQ(::mkdirat(fd, name, 0700), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
}

// At least want open files for this process and the kolv it starts, for
// as long as the object lives; false when the hard limit is lower.
class OpenFiles {
 public:
  explicit OpenFiles(rlim_t want) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0 && (saved_.rlim_max == RLIM_INFINITY || saved_.rlim_max >= want);
    if (!ok_) return;
    rlimit raised = saved_;
    raised.rlim_cur = std::max<rlim_t>(saved_.rlim_cur, want);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~OpenFiles() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The extension's path is given to another directory while the command
// runs: whatever it reads, writes and packages is the directory it opened,
// and the paths it prints are the ones the user gave.
TEST(OneExtensionRoot, ACommandKeepsTheDirectoryItOpenedWhenItsPathIsSwapped) {
  // The command halts at its first look below the root it opened, long
  // enough for the swap.
  const auto halt = tests::support::Injecting("openat2:delay_enter=1500000:when=1");
  if (halt.empty()) GTEST_SKIP() << "strace cannot trace here: no way to halt the command after its open";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"package", {"package", "extension"}},
      {"validate --tidy", {"validate", "extension", "--tidy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extension ext;
    ext.Write("plugins/p1/public/app.js", "the opened one");
    const fs::path moved = ext.Root().parent_path() / "moved";
    Kolv kolv;
    kolv.Env("ASAN_OPTIONS", "detect_leaks=0");  // a traced process has no leak check
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", ext.Path()});
    auto run = kolv.Start(args, false, halt);
    pid_t pid = 0;
    ASSERT_TRUE(tests::support::WaitUntil([&] { return (pid = ChildOf(run->Pid())) != 0 && Holds(pid, ext.Root()); },
                                          std::chrono::seconds(30)));
    fs::rename(ext.Root(), moved);
    // Another extension at the path, every file of it told apart.
    Extension decoy;
    fs::rename(decoy.Root(), ext.Root());
    ext.Write("plugins/p1/public/app.js", "the decoy");
    std::string decoyManifest = ext.Read("manifest.json");
    decoyManifest.replace(decoyManifest.find("1.0.0"), 5, "9.9.9");
    ext.Write("manifest.json", decoyManifest);
    auto done = run->Wait();

    ASSERT_EQ(done.exit_code, 0) << done.err;
    if (c.name == "package") {
      auto zips = Zips(moved / "packages");
      ASSERT_EQ(zips.size(), 1u) << done.err;
      EXPECT_FALSE(fs::exists(ext.Root() / "packages"));
      EXPECT_EQ(done.err, "Successfully created extension package at " + ext.Path() + "/packages/" +
                              zips[0].filename().string() + "\n");
      bool found = false;
      for (const auto& e : ZipEntries(zips[0].string())) {
        if (e.name != "plugins/p1/public/app.js") continue;
        found = true;
        EXPECT_EQ(e.size, static_cast<long>(std::string("the opened one").size()));
      }
      EXPECT_TRUE(found);
    } else {
      EXPECT_EQ(done.out, kValid);
      // Rewritten in the tidy form, one tab a level: the opened manifest,
      // not the one now at the path.
      EXPECT_THAT(ReadFile(moved / "manifest.json"), HasSubstr("\n\t\"version\": \"1.0.0\""));
      EXPECT_EQ(ext.Read("manifest.json"), decoyManifest);
    }
  }
}

// What validate finds present is what the package carries: a hook or an
// asset reached through a link leading out of the extension is missing for
// both, however much the file exists out there.
TEST(OneExtensionRoot, ValidateFindsFilesOnlyWhereThePackageTakesThem) {
  const std::string hooks = R"({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b",
    "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
    "version": "1.0.0", "eventHooks": {"install": "hooks/install.js"}})";
  struct Case {
    std::string name;
    bool linked;  // hooks is a link to a directory outside
  };
  for (const Case& c : {Case{"a hook inside", false}, Case{"a hook through a link leading out", true}}) {
    SCOPED_TRACE(c.name);
    Extension ext;
    ext.Write("manifest.json", hooks);
    WriteFile(ext.Outside("hooks/install.js"), "outside");
    if (c.linked) {
      fs::create_directory_symlink(ext.Outside("hooks"), ext.Root() / "hooks");
    } else {
      ext.Write("hooks/install.js", "inside");
    }
    auto validated = Kolv()({"validate", "extension", "-p", ext.Path()});
    TempDir out;
    auto packaged = Kolv()({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
    ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
    auto zips = Zips(out.Path());
    ASSERT_EQ(zips.size(), 1u);
    bool carried = false;
    for (const auto& e : ZipEntries(zips[0].string())) carried = carried || e.name == "hooks/install.js";
    EXPECT_EQ(carried, !c.linked);
    if (!c.linked) {
      EXPECT_EQ(validated.exit_code, 0) << validated.err;
      EXPECT_EQ(validated.out, kValid);
      continue;
    }
    EXPECT_EQ(validated.exit_code, 1);
    EXPECT_EQ(validated.out, "");
    EXPECT_THAT(Lines(validated.err), ::testing::Contains("[Error] /manifest.json: .eventHooks.install: Specified file \"" +
                                                          ext.Path() + "/hooks/install.js\" does not exist"));
    EXPECT_THAT(packaged.err, HasSubstr("symbolic link " + ext.Path() + "/hooks is left out: it points outside"));
  }
}

// The staging copy keeps its own stack and a bounded number of directories
// open: a tree 20,000 levels deep, with the common 8 MiB stack and open-file
// limit, ends with the package's entry limit within a fixed memory budget
// (sanitizer build included).
TEST(OneExtensionRoot, ATwentyThousandLevelTreeEndsWithAClearError) {
  constexpr int kDepth = 20000;
  Extension ext;
  Chain(ext.Root() / "assets", "deep", kDepth);
  TempDir out, tmp;
  auto run = Kolv()
                 .Env("TMPDIR", tmp.Path().string())
                 .Through({"prlimit", "--stack=8388608", "--nofile=1024", "--"})
                 .Bounded(512, 300)({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  EXPECT_EQ(std::system(("rm -rf '" + (ext.Root() / "assets/deep").string() + "'").c_str()), 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           "Error: Trouble packaging extension; filecount [0-9]+ exceeds the limit of 5000 files\\. "
                           "Consider adding entries to the \\.kolvignore file to ignore unnecessary files\\.\n"));
  EXPECT_TRUE(fs::is_empty(out.Path()));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// A chain within every bound (3,001 levels): with descriptors to spare for the walk's
// bounded number of open directories it is packaged whole, its deepest file
// included; out of descriptors half way down, the command fails, never a
// package with the deeper part left out.
TEST(OneExtensionRoot, RunningOutOfDescriptorsEndsTheCommand) {
  struct Case {
    const char* nofile;
    bool enough;
  };
  for (const Case c : {Case{"--nofile=256", true}, Case{"--nofile=48", false}}) {
    SCOPED_TRACE(c.nofile);
    Extension ext;
    Chain(ext.Root() / "assets", "deep", 3000);
    TempDir out, tmp;
    Kolv kolv;
    kolv.Env("TMPDIR", tmp.Path().string()).Through({"prlimit", c.nofile, "--"});
    auto packaged = kolv({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
    auto validated = kolv({"validate", "extension", "-p", ext.Path()});
    EXPECT_EQ(std::system(("rm -rf '" + (ext.Root() / "assets/deep").string() + "'").c_str()), 0);
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
    if (c.enough) {
      EXPECT_EQ(packaged.exit_code, 0) << packaged.err;
      auto zips = Zips(out.Path());
      ASSERT_EQ(zips.size(), 1u);
      // Listed by Python's zipfile: unzip cuts names past its own buffer.
      platform::process::Options o;
      o.argv = {tests::support::Python(), "-c",
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "print(sum(n.startswith('assets/deep') for n in z.namelist()), z.testzip())",
                zips.front().string()};
      auto listed = platform::process::Run(o);
      ASSERT_TRUE(listed) << listed.error().Text();
      EXPECT_EQ(listed->out, "3001 None\n") << "every level is packaged, and the zip is sound";
      EXPECT_EQ(validated.exit_code, 0) << validated.err;
      continue;
    }
    EXPECT_EQ(packaged.exit_code, 1);
    EXPECT_THAT(packaged.err, HasSubstr("too many open files"));
    EXPECT_THAT(packaged.err, Not(HasSubstr("packaged empty")));
    EXPECT_TRUE(fs::is_empty(out.Path()));
    EXPECT_EQ(validated.exit_code, 1);
    EXPECT_THAT(validated.err, HasSubstr("too many open files"));
  }
}

// A file whose bytes go on past the size it had when it was counted (here a
// file of the kernel's, of size 0 and never empty, mounted over one of the
// extension's) is staged up to that size: the limits hold as counted.
TEST(OneExtensionRoot, AFileIsStagedUpToTheSizeItWasCountedAt) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare to mount a file with";
  Extension ext;
  ext.Write("plugins/p1/public/growing.txt", "");
  TempDir out;
  const std::string file = (ext.Root() / "plugins/p1/public/growing.txt").string();
  // In a mount namespace of kolv's own, the status file of the process that
  // becomes kolv lies over the extension's file.
  Kolv kolv;
  kolv.Through({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount --bind /proc/self/status \"$0\" && exec \"$@\"", file});
  auto run = kolv({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  if (run.exit_code != 0 && run.err.find("mount") != std::string::npos) GTEST_SKIP() << "no mount here: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto zips = Zips(out.Path());
  ASSERT_EQ(zips.size(), 1u);
  bool found = false;
  for (const auto& e : ZipEntries(zips[0].string())) {
    if (e.name != "plugins/p1/public/growing.txt") continue;
    found = true;
    EXPECT_EQ(e.size, 0);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace extension_root_e2e
