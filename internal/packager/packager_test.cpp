/*
 * Exercises Package, TemporaryPackagesDir and the deflate pool end to end against real directories
 * built in a scratch area. Each PackagerTest points TMPDIR at its own tmp directory for the test's
 * length. It builds an extension under ext with Write, Mkdir, ManyEntries and BigFile, and runs
 * Package through Run, which collects the warnings. It then inspects the zip's entries with
 * ZipEntries or the unzip tool and checks that neither tmp nor out holds anything left behind.
 * Some tests fork, or run this executable again, to change the user, process limits or allocator,
 * and they skip when the machine cannot give that condition.
 */
#include "internal/packager/packager.h"
#include "internal/packager/deflate.h"

#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/testing.h"
#include "platform/process/process.h"
#include "tests/support/zip.h"

namespace {
namespace pk = internal::packager;
namespace fsutil = platform::fsutil;
namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

// The extension opened as a command opens it.
fsutil::OpenedRoot Ext(const std::string& path) { return fsutil::OpenedRoot::Open(path, "the extension root"); }

using tests::support::ZipEntries;

// Fixture giving each test its own base directory with tmp, ext and out beneath it. SetUp makes
// only tmp and ext, so an absent out shows that a failing run never created it.
class PackagerTest : public ::testing::Test {
 protected:
  // TMPDIR is redirected so the package's work files and "<temp>/kolv" land inside the scratch
  // directory, where List(tmp_) can show nothing is left behind; the earlier value is saved for
  // TearDown.
  void SetUp() override {
    // base_ is taken from scratch_ as the fixture is built; an empty path would make every
    // directory below a relative path from the working directory.
    ASSERT_FALSE(base_.empty());
    tmp_ = base_ + "/tmp";
    ext_ = base_ + "/ext";
    out_ = base_ + "/out";
    stdfs::create_directories(tmp_);
    stdfs::create_directories(ext_);
    if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Puts TMPDIR back, or unsets it again, so later tests in the same process see the environment
  // they started with.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Creates parent directories as needed; the default content is one byte. It overwrites an
  // existing file, which SizeLimit relies on when it grows "b" from 10 to 11 bytes.
  void Write(const std::string& rel, const std::string& content = "x") {
    const stdfs::path p = stdfs::path(ext_) / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void Mkdir(const std::string& rel) { stdfs::create_directories(stdfs::path(ext_) / rel); }

  // Clears warnings_ first so each call's warnings stand alone; the lambda captures by reference,
  // which holds because Package returns before Run does.
  platform::Result<std::string> Run(const std::string& output_dir, bool temporary = false) {
    warnings_.clear();
    return pk::Package(Ext(ext_), output_dir,
                       {.warn = [&](const std::string& w) { warnings_.push_back(w); }, .temporary = temporary});
  }

  Lines Names(const std::string& zip) {
    Lines names;
    for (const auto& e : ZipEntries(zip)) names.push_back(e.name);
    return names;
  }
  // Extracts one entry with the external unzip tool, so contents are also read back by a standard
  // reader. A failed run gives an empty string and shows up as a content mismatch.
  std::string Unzipped(const std::string& zip, const std::string& name) {
    platform::process::Options o;
    o.argv = {"unzip", "-p", zip, name};
    o.keep_bytes = platform::process::kKeepEverything;
    auto r = platform::process::Run(o);
    return r ? r->out : "";
  }
  // Sorted relative paths of everything under dir. An absent directory gives an empty list, which
  // is how tests assert that out was never made.
  static Lines List(const std::string& dir) {
    Lines names;
    if (!stdfs::exists(dir)) return names;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir));
    std::sort(names.begin(), names.end());
    return names;
  }
  // Many entries quickly: n empty directories in one directory.
  void ManyEntries(const std::string& rel_dir, int n) {
    const stdfs::path d = stdfs::path(ext_) / rel_dir;
    stdfs::create_directories(d);
    // mkdir's result is not checked. Each directory becomes one zip entry, so n directories plus
    // rel_dir itself give n + 1 entries.
    for (int i = 0; i < n; ++i) ::mkdir((d / std::to_string(i)).c_str(), 0755);
  }
  // Sets the file's size with ftruncate rather than writing data, so sizes near the 32 MiB limit
  // are made without writing their bytes.
  void BigFile(const std::string& rel, off_t size) {
    const stdfs::path p = stdfs::path(ext_) / rel;
    stdfs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    // Also fails the test when open returned -1, since ftruncate on that descriptor fails.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }

  // Declared before base_ so its path exists when base_ is initialised; members are initialised in
  // declaration order.
  fsutil::testing::ScratchDir scratch_{"packager-test-*"};
  std::string base_ = scratch_.Path();
  std::string tmp_, ext_, out_;
  // Empty when TMPDIR was unset before the test, in which case TearDown unsets it again.
  std::optional<std::string> old_tmpdir_;
  Lines warnings_;
};

// Checks the zip's layout. Each directory has its own "name/" entry of size 0. Each file is
// deflated (method 8) with the fixed time fields and zero attributes, so manifest.json's 0755 mode
// is not carried. The ignored dist and the top-level packages are missing, while packages inside a
// plugin is kept.
TEST_F(PackagerTest, EntriesLayoutMethodsDatesAndAttributes) {
  Write("manifest.json", "{\"id\": \"EXT_1\"}\n");
  Write(".kolvignore", "# build output\ndist\n");
  Write("dist/bundle.js", "ignored");
  Write("assets/images/logo.svg", "<svg/>");
  Mkdir("assets/empty");
  Write("packages/1234.zip", "an earlier package");
  Write("plugins/p1/config.json", "{}");
  Write("plugins/p1/public/index.html", std::string(10000, 'a'));
  Write("plugins/p1/packages/keep.txt", "kept");
  Write("zero-bytes", "");
  ASSERT_EQ(::chmod((ext_ + "/manifest.json").c_str(), 0755), 0);
  const Lines before = List(ext_);

  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(stdfs::path(*zip).parent_path(), out_);
  const std::string file = stdfs::path(*zip).filename();
  EXPECT_TRUE(file.ends_with(".zip"));
  // The name is digits followed by ".zip", so the first non-digit is the dot at size - 4; for a
  // 19-digit name the dot is at index 19 of 23.
  EXPECT_EQ(file.find_first_not_of("0123456789"), file.size() - 4) << file;

  const auto entries = ZipEntries(*zip);
  Lines names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.times, tests::support::kNoZipTimes) << e.name;
    EXPECT_EQ(e.attr, 0) << e.name;
    if (e.name.ends_with("/")) {
      EXPECT_EQ(e.size, 0) << e.name;
    } else {
      EXPECT_EQ(e.method, 8) << e.name;  // Deflate
    }
  }
  EXPECT_EQ(names, (Lines{".kolvignore", "assets/", "assets/empty/", "assets/images/", "assets/images/logo.svg",
                          "manifest.json", "plugins/", "plugins/p1/", "plugins/p1/config.json",
                          "plugins/p1/packages/", "plugins/p1/packages/keep.txt", "plugins/p1/public/",
                          "plugins/p1/public/index.html", "zero-bytes"}));
  // A 10000-byte file checks that content comes back byte for byte after deflate.
  EXPECT_EQ(Unzipped(*zip, "plugins/p1/public/index.html"), std::string(10000, 'a'));
  EXPECT_EQ(Unzipped(*zip, "manifest.json"), "{\"id\": \"EXT_1\"}\n");

  EXPECT_EQ(List(ext_), before);              // the extension is left as it was
  EXPECT_EQ(List(tmp_), Lines{});             // no staging copy or work file left
  EXPECT_EQ(List(out_), Lines{file});
  EXPECT_TRUE(warnings_.empty());
}

// With an empty output_dir, a temporary package goes to "<temp>/kolv", which is made 0700. The zip
// itself has no group or other permission bits.
TEST_F(PackagerTest, TemporaryPackagesArePrivate) {
  Write("manifest.json");
  auto zip = Run("", true);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(stdfs::path(*zip).parent_path(), tmp_ + "/kolv");
  EXPECT_EQ(fsutil::Lstat(tmp_ + "/kolv")->perm, 0700u);
  // & 077 keeps only the group and other bits; for example, a 0600 zip gives 0.
  EXPECT_EQ(fsutil::Lstat(*zip)->perm & 077, 0u);

  // A shared directory made wide by someone (here: us) is tightened.
  ASSERT_EQ(::chmod((tmp_ + "/kolv").c_str(), 0777), 0);
  // After kolv was widened to 0777, packaging into TemporaryPackagesDir must leave both kolv and
  // kolv/packages at 0700.
  zip = Run(pk::TemporaryPackagesDir(), true);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(stdfs::path(*zip).parent_path(), tmp_ + "/kolv/packages");
  EXPECT_EQ(fsutil::Lstat(tmp_ + "/kolv")->perm, 0700u);
  EXPECT_EQ(fsutil::Lstat(tmp_ + "/kolv/packages")->perm, 0700u);
  EXPECT_EQ(Names(*zip), Lines{"manifest.json"});
}

// An existing "<temp>/kolv" that is a symbolic link is refused rather than followed, even for a
// non-temporary package with an empty output_dir.
TEST_F(PackagerTest, PlantedTemporaryDirectoryIsRefused) {
  Write("manifest.json");
  const std::string elsewhere = base_ + "/elsewhere";
  stdfs::create_directories(elsewhere);
  stdfs::create_directory_symlink(elsewhere, tmp_ + "/kolv");
  auto zip = Run("");
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(), "Error: Trouble packaging extension: failed to create directory for zip file: " +
                                    tmp_ + "/kolv is a symbolic link, not a private directory. ");
  // The link's target stays empty: nothing was written through it.
  EXPECT_EQ(List(elsewhere), Lines{});
  EXPECT_EQ(List(tmp_), Lines{"kolv"});

  // Owned by another user.
  stdfs::remove(tmp_ + "/kolv");
  // Only root can chown to another user, so the ownership case runs only with an effective uid of
  // 0.
  if (::geteuid() == 0) {
    stdfs::create_directories(tmp_ + "/kolv");
    ASSERT_EQ(::chown((tmp_ + "/kolv").c_str(), fsutil::testing::kNobody, fsutil::testing::kNobody), 0);
    zip = Run("");
    ASSERT_FALSE(zip.has_value());
    EXPECT_NE(zip.error().Text().find(tmp_ + "/kolv is not owned by the current user"), std::string::npos)
        << zip.error().Text();
    EXPECT_EQ(List(tmp_ + "/kolv"), Lines{});
  }
}

// Each plugin's ignore file applies only inside that plugin, so a's node_modules is left out while
// b's is kept. "packages" is skipped only at the top level, and a plain file directly in plugins
// is packaged like any other file.
TEST_F(PackagerTest, PluginIgnoreFilesAndTopLevelPackagesOnly) {
  Write("plugins/a/.kolvignore", "node_modules\n");
  Write("plugins/a/node_modules/lib.js");
  Write("plugins/a/index.js");
  Write("plugins/b/node_modules/lib.js");
  Write("plugins/b/packages/x");
  Write("packages/old.zip");
  Write("plugins/readme.txt");  // not a plugin directory
  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip), (Lines{"plugins/", "plugins/a/", "plugins/a/.kolvignore", "plugins/a/index.js",
                                "plugins/b/", "plugins/b/node_modules/", "plugins/b/node_modules/lib.js",
                                "plugins/b/packages/", "plugins/b/packages/x", "plugins/readme.txt"}));
}

// 5000 entries are allowed and 5001 are not. The failed run leaves no zip in out and no work files
// in tmp.
TEST_F(PackagerTest, EntryLimit) {
  // "many/" and 4999 directories in it: exactly 5000 entries.
  ManyEntries("many", 4999);
  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip).size(), 5000u);
  // Removed so that out is empty for the List check after the failing run.
  stdfs::remove(*zip);

  Write("one-more");
  zip = Run(out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(),
            "Error: Trouble packaging extension; filecount 5001 exceeds the limit of 5000 files. Consider adding "
            "entries to the .kolvignore file to ignore unnecessary files.");
  EXPECT_EQ(List(out_), Lines{});
  EXPECT_EQ(List(tmp_), Lines{});

  // Over both limits: only the count is reported.
  BigFile("big", pk::kMaxBytes + 1);
  zip = Run(out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_NE(zip.error().Text().find("filecount 5002 exceeds"), std::string::npos) << zip.error().Text();
}

TEST_F(PackagerTest, EntryLimitPastWhatAPlainZipHolds) {
  // More entries than a zip without its 64-bit records can hold: refused by
  // the limit, before any archive is written.
  const stdfs::path many = stdfs::path(ext_) / "many";
  stdfs::create_directories(many);
  // Empty regular files made with open and close; 69999 files plus "many/" give the 70000 in the
  // message.
  for (int i = 0; i < 69999; ++i) ::close(::open((many / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  auto zip = Run(out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(),
            "Error: Trouble packaging extension; filecount 70000 exceeds the limit of 5000 files. Consider adding "
            "entries to the .kolvignore file to ignore unnecessary files.");
  EXPECT_EQ(List(out_), Lines{});
  EXPECT_EQ(List(tmp_), Lines{});
}

// kMaxBytes - 10 plus a 10-byte file is exactly 33554432 bytes and passes; with 11 bytes the total
// is 33554433 and fails. Both figures print as "32.0 MiB" because one byte is far below a 0.1 MiB
// step.
TEST_F(PackagerTest, SizeLimit) {
  BigFile("a/big", pk::kMaxBytes - 10);
  Write("b", std::string(10, 'b'));
  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  stdfs::remove(*zip);

  Write("b", std::string(11, 'b'));
  zip = Run(out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(),
            "Error: Trouble packaging extension; package size 32.0 MiB exceeds the limit of 32.0 MiB. Consider adding "
            "entries to the .kolvignore file to ignore unnecessary files.");
  EXPECT_EQ(List(out_), Lines{});
  EXPECT_EQ(List(tmp_), Lines{});
}

// Where no worker thread can be made (a process limit), the files are
// compressed on the caller's thread and the package is the same.
TEST_F(PackagerTest, NoWorkerThreadToBeHadStillPackages) {
  // First builds a reference package the usual way and records its entry names, for comparison
  // with the run under the process limit.
  Write("a.txt", std::string(5000, 'a'));
  Write("plugins/p/public/b.js", "console.log(1)");
  auto expected = Run(out_);
  ASSERT_TRUE(expected.has_value()) << expected.error().Text();
  const auto names = Names(*expected);
  stdfs::remove(*expected);

  // The limit counts the processes of the real user: root is exempt from
  // it, so a privileged run packages as nobody.
  stdfs::permissions(base_, stdfs::perms::all, stdfs::perm_options::add);
  for (const auto& e : stdfs::recursive_directory_iterator(base_)) {
    stdfs::permissions(e.path(), stdfs::perms::all, stdfs::perm_options::add);
  }
  // The limit is set in a forked child so the test process keeps its threads. The child answers by
  // exit code: 2 when the setup could not be made, 3 when a thread could still be created, and
  // otherwise 0 or 1 for Package's result.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(2);
    // A probe thread shows whether the limit takes effect: std::thread throws std::system_error
    // when it cannot create the thread.
    std::thread probe;
    try {
      probe = std::thread([] {});
      probe.join();
      ::_exit(3);  // threads can still be made: nothing to show
    } catch (const std::system_error&) {
    }
    ::_exit(pk::Package(Ext(ext_), out_, {}).has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no process limit to be had here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const Lines made = List(out_);
  ASSERT_EQ(made.size(), 1u);
  // The child's zip must have the same entry names as the reference package.
  EXPECT_EQ(Names(out_ + "/" + made[0]), names);
  EXPECT_EQ(List(tmp_), Lines{});
}

// A missing path and a regular file are both reported as invalid file paths, and out is not even
// created.
TEST_F(PackagerTest, InvalidExtensionDirectory) {
  auto zip = pk::Package(Ext(base_ + "/none"), out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(), "Error: Trouble packaging extension: " + base_ + "/none is an invalid file path. ");
  std::ofstream(base_ + "/a-file") << "x";
  zip = pk::Package(Ext(base_ + "/a-file"), out_);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().Text(), "Error: Trouble packaging extension: " + base_ + "/a-file is an invalid file path. ");
  EXPECT_FALSE(stdfs::exists(out_));
  EXPECT_EQ(List(tmp_), Lines{});
}

// Runs Package twice through RunUnprivileged, since mode 0 does not stop root. An unreadable file
// fails the whole package with its open error and leaves nothing behind. An unreadable directory
// only warns and is packaged as an empty directory entry.
TEST_F(PackagerTest, UnreadableFileFailsCleanlyUnreadableDirectoryIsPackagedEmpty) {
  Write("manifest.json");
  Write("locked-dir/inside");
  Write("secret.txt", "s");
  ASSERT_EQ(::chmod((ext_ + "/locked-dir").c_str(), 0), 0);
  ASSERT_EQ(::chmod((ext_ + "/secret.txt").c_str(), 0), 0);
  fsutil::testing::GiveAway(base_);
  // Returns one string so the result can come back from RunUnprivileged: "zip <path>" or "error
  // <text>", then one "\nwarning <text>" line per warning.
  const auto as_user = [&] {
    return fsutil::testing::RunUnprivileged([&] {
      Lines warnings;
      auto r = pk::Package(Ext(ext_), out_, {.warn = [&](const std::string& w) { warnings.push_back(w); }});
      std::string report = r ? "zip " + *r : "error " + r.error().Text();
      for (const auto& w : warnings) report += "\nwarning " + w;
      return report;
    });
  };
  const std::string failed = as_user();
  EXPECT_TRUE(failed.starts_with("error open " + ext_ + "/secret.txt: permission denied\n")) << failed;
  EXPECT_EQ(List(tmp_), Lines{});
  EXPECT_EQ(List(out_), Lines{});

  ASSERT_EQ(::chmod((ext_ + "/secret.txt").c_str(), 0644), 0);
  const std::string report = as_user();
  ASSERT_TRUE(report.starts_with("zip ")) << report;
  // Takes the path between the 4-character "zip " prefix and the first newline.
  const std::string zip = report.substr(4, report.find('\n') - 4);
  EXPECT_NE(report.find("\nwarning " + ext_ + "/locked-dir could not be read and is packaged empty: open " + ext_ +
                        "/locked-dir: permission denied"),
            std::string::npos)
      << report;
  ::chmod((ext_ + "/locked-dir").c_str(), 0755);
  EXPECT_EQ(Names(zip), (Lines{"locked-dir/", "manifest.json", "secret.txt"}));
  EXPECT_EQ(List(tmp_), Lines{});
}

// A link is packaged, with its target's content, only when the target is a regular file inside the
// extension that no pattern ignores; link-to-link resolves through link-in to real.txt. Every
// other link is left out with a warning naming its reason, and the secret's text must not appear
// in the zip's raw bytes.
TEST_F(PackagerTest, SymbolicLinksNeverReachOutsideTheExtension) {
  const std::string secret = base_ + "/home-secret";
  std::ofstream(secret) << "PRIVATE KEY";
  Write("real.txt", "real content");
  Write(".kolvignore", ".env\n");
  Write(".env", "TOKEN=1");
  Write("assets/a.txt");
  stdfs::create_symlink(secret, ext_ + "/link-out");
  stdfs::create_symlink("../home-secret", ext_ + "/link-out-relative");
  stdfs::create_symlink("real.txt", ext_ + "/link-in");
  stdfs::create_symlink(ext_ + "/link-in", ext_ + "/link-to-link");
  stdfs::create_symlink("assets", ext_ + "/link-dir");
  stdfs::create_symlink(".env", ext_ + "/link-ignored");
  stdfs::create_symlink("missing", ext_ + "/link-dangling");
  stdfs::create_directory_symlink(base_, ext_ + "/link-up");

  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip), (Lines{".kolvignore", "assets/", "assets/a.txt", "link-in", "link-to-link", "real.txt"}));
  EXPECT_EQ(Unzipped(*zip, "link-in"), "real content");
  EXPECT_EQ(Unzipped(*zip, "link-to-link"), "real content");
  auto bytes = fsutil::ReadFile(*zip);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->find("PRIVATE KEY"), std::string::npos);

  // Matches the exact warning text "symbolic link <ext>/<link> is left out: <why>".
  const auto warned = [&](const std::string& link, const std::string& why) {
    return std::find(warnings_.begin(), warnings_.end(),
                     "symbolic link " + ext_ + "/" + link + " is left out: " + why) != warnings_.end();
  };
  EXPECT_TRUE(warned("link-out", "it points outside the extension directory"));
  EXPECT_TRUE(warned("link-out-relative", "it points outside the extension directory"));
  EXPECT_TRUE(warned("link-up", "it points outside the extension directory"));
  EXPECT_TRUE(warned("link-dir", "it does not point to a regular file"));
  EXPECT_TRUE(warned("link-ignored", "it points to an ignored path"));
  EXPECT_TRUE(warned("link-dangling", "its target cannot be resolved"));
}

TEST_F(PackagerTest, ADirectorySwappedForALinkDuringTheWalkIsNeverFollowed) {
  // Another process keeps exchanging ext/d with a link to a directory of
  // private files; what the walk typed as a directory must be what it reads.
  const std::string secret_dir = base_ + "/private";
  stdfs::create_directories(secret_dir);
  std::ofstream(secret_dir + "/f") << "PRIVATE KEY";
  Write("d/f", "public");
  stdfs::create_directory_symlink(secret_dir, base_ + "/swap");
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps ext/d and the swap link in one step, so d is at every moment either the
  // real directory or a link to the private one; the call's result is not checked.
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, (ext_ + "/d").c_str(), AT_FDCWD, (base_ + "/swap").c_str(), RENAME_EXCHANGE);
    }
  });
  int leaked = 0;
  // 40 runs give the race many chances. Failed runs are allowed, and only leaks count. Both the
  // raw zip bytes and the unzipped d/f are searched, because deflated content would not show in
  // the raw bytes.
  for (int i = 0; i < 40; ++i) {
    auto zip = Run(out_);
    if (!zip) continue;
    auto bytes = fsutil::ReadFile(*zip);
    if (bytes && bytes->find("PRIVATE KEY") != std::string::npos) ++leaked;
    auto raw = Unzipped(*zip, "d/f");
    if (raw.find("PRIVATE") != std::string::npos) ++leaked;
    stdfs::remove(*zip);
  }
  // The swapper must be stopped and joined before the check; a std::thread still joinable when it
  // is destroyed ends the process.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
}

// A FIFO is left out with exactly one warning. The test would hang if the packager opened it for
// reading, since no writer ever comes.
TEST_F(PackagerTest, SpecialFilesAreLeftOutWithoutWaiting) {
  Write("manifest.json");
  ASSERT_EQ(::mkfifo((ext_ + "/pipe").c_str(), 0644), 0);
  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip), Lines{"manifest.json"});
  EXPECT_EQ(warnings_, Lines{ext_ + "/pipe is not a regular file or directory and is left out"});
}

TEST_F(PackagerTest, ExtensionInsideTheTemporaryDirectory) {
  // The extension lies directly in the temporary directory: packaged like
  // any other and left unchanged.
  const std::string ext = tmp_ + "/my-ext";
  stdfs::create_directories(ext + "/assets");
  std::ofstream(ext + "/manifest.json") << "{}";
  auto zip = pk::Package(Ext(ext), out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip), (Lines{"assets/", "manifest.json"}));
  EXPECT_EQ(List(tmp_), (Lines{"my-ext", "my-ext/assets", "my-ext/manifest.json"}));

  // The temporary directory is the extension: the run's own work directory
  // is not packaged.
  ext_ = tmp_;
  zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  // my-ext is packaged as an ordinary subdirectory. No kolv or other work entry appears in the
  // zip, and none is left in tmp afterwards.
  EXPECT_EQ(Names(*zip), (Lines{"my-ext/", "my-ext/assets/", "my-ext/manifest.json"}));
  EXPECT_EQ(List(tmp_), (Lines{"my-ext", "my-ext/assets", "my-ext/manifest.json"}));
}

TEST_F(PackagerTest, IgnoreFileEdgeCases) {
  // An over-long line hides nothing after it; a malformed pattern still
  // matches as plain text.
  Write(".kolvignore", std::string(70000, 'x') + "\nsecret.txt\n[\n");
  Write("secret.txt");
  Write("[");
  Write("kept");
  auto zip = Run(out_);
  ASSERT_TRUE(zip.has_value()) << zip.error().Text();
  EXPECT_EQ(Names(*zip), (Lines{".kolvignore", "kept"}));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "line 1 of " + ext_ + "/.kolvignore is longer than 65536 bytes; it was skipped");
}

// "*.map" behaves differently depending on the working directory. From base_, where there is no
// .map file, it covers nothing. From ext_ it covers only the top-level app.js.map, not the files
// in dist.
TEST_F(PackagerTest, WildcardPatternsDependOnTheWorkingDirectory) {
  Write(".kolvignore", "*.map\n");
  Write("app.js.map");
  Write("dist/app.js.map");
  Write("dist/other.map");
  // The original directory is restored before any result is checked, so a failed expectation
  // cannot leave the process in another directory.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);

  ASSERT_EQ(::chdir(base_.c_str()), 0);  // no ".map" file here
  auto elsewhere = Run(out_);
  ASSERT_EQ(::chdir(ext_.c_str()), 0);
  auto at_root = Run(out_);
  ASSERT_EQ(::chdir(old), 0);

  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(Names(*elsewhere), (Lines{".kolvignore", "app.js.map", "dist/", "dist/app.js.map", "dist/other.map"}));
  ASSERT_TRUE(at_root.has_value());
  EXPECT_EQ(Names(*at_root), (Lines{".kolvignore", "dist/", "dist/other.map"}));
}

// Set in the run of this executable that the test below starts: the file
// its worker is given.
constexpr const char* kThrowingWorkerFile = "KOLV_DEFLATE_THROWING_WORKER_FILE";

// A worker that throws fails its file; the process goes on, so the packaging
// ends as for any failure and removes its copy itself. Here a file of the
// largest size asks for room that cannot be had. The test runs again in a
// new run of this executable under the preloaded operator new of
// tests/support/allocfail.cpp, which refuses it as a plain build's allocator
// does (std::bad_alloc): the sanitizer's own operator new would end the
// process instead of throwing, and a plain allocator's answer depends on the
// machine.
TEST(DeflatePoolTest, AWorkerThatThrowsFailsItsFileNotTheProcess) {
  // In the second run the variable is set, so this branch makes the real check; the branch below
  // only prepares the file and starts that run.
  if (const char* huge = std::getenv(kThrowingWorkerFile)) {
    pk::DeflatePool pool;
    pool.Submit(huge);
    // Finish reports file 0 as failed, not while opening, and the worker's failure becomes the
    // text "deflate: out of memory".
    auto done = pool.Finish();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().index, 0u);
    EXPECT_FALSE(done.error().opening);
    EXPECT_EQ(done.error().error.Text(), "deflate: out of memory");
    return;
  }
  // The huge file is made in /dev/shm; the test is skipped where that directory is absent or where
  // ftruncate to the largest off_t is refused.
  if (!stdfs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const std::string huge = "/dev/shm/kolv-deflate-huge-" + std::to_string(::getpid());
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const bool sized = ::ftruncate(fd, std::numeric_limits<off_t>::max()) == 0;
  ::close(fd);
  if (!sized) {
    ::unlink(huge.c_str());
    GTEST_SKIP() << "no file that large here";
  }
  platform::process::Options o;
  // Runs this same executable again, filtered to this one test.
  o.argv = {stdfs::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=DeflatePoolTest.AWorkerThatThrowsFailsItsFileNotTheProcess"};
  auto env = platform::process::Environment();
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appends verify_asan_link_order=0 to any existing ASAN_OPTIONS, so a sanitizer build accepts a
  // preloaded library loaded ahead of its runtime.
  platform::process::SetEnv(env, "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  platform::process::SetEnv(env, "LD_PRELOAD", KOLV_ALLOCFAIL);
  // 1 << 40 is 1099511627776 bytes (1 TiB), handed to the preloaded allocator as
  // ALLOCFAIL_LARGEST.
  platform::process::SetEnv(env, "ALLOCFAIL_LARGEST", std::to_string(std::uint64_t{1} << 40));
  platform::process::SetEnv(env, kThrowingWorkerFile, huge);
  o.env = env;
  auto run = platform::process::Run(o);
  ::unlink(huge.c_str());
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  // Exit code 0 alone would also follow a skipped or unmatched test, so the PASSED line for one
  // test is required too.
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out << run->err;
}

// What the pool keeps of a file is near its compressed size, not the room
// its output grew in: a package of many empty files costs no memory a file.
TEST(DeflatePoolTest, ResultsHoldTheirDataNotTheRoomTheyGrewIn) {
  fsutil::testing::ScratchDir dir;
  const std::string empty = dir.Path() + "/empty", text = dir.Path() + "/text";
  std::ofstream(empty).close();
  {
    std::ofstream out(text);
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of a file that compresses well\n";
  }
  // 1000 empty files and one compressible text go through one pool. The test reads indices 0 to
  // 999 as the empty files and back() as the text, in the order they were submitted.
  constexpr int kEmpty = 1000;
  pk::DeflatePool pool;
  for (int i = 0; i < kEmpty; ++i) pool.Submit(empty);
  pool.Submit(text);
  auto done = pool.Finish();
  ASSERT_TRUE(done.has_value());
  std::size_t held = 0;
  for (int i = 0; i < kEmpty; ++i) held += (*done)[i].data.capacity();
  // On average at most 64 bytes of capacity for each empty result: 64000 bytes in total.
  EXPECT_LE(held, kEmpty * std::size_t{64});
  const pk::Deflated& compressed = done->back();
  // size is above data.size(), so the text did compress, and its buffer keeps at most 64 bytes
  // beyond its data.
  EXPECT_GT(compressed.size, compressed.data.size());
  EXPECT_LE(compressed.data.capacity(), compressed.data.size() + 64);
}

}  // namespace
