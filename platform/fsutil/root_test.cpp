#include "platform/fsutil/root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/fsutil/path.h"
#include "platform/fsutil/testing.h"
#include "tests/support/bounded.h"
#include "tests/support/syscalls.h"
#include "tests/support/tree.h"

namespace {

namespace fsutil = platform::fsutil;
namespace stdfs = std::filesystem;

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base_.empty());
    root_ = base_ + "/root";
    stdfs::create_directories(root_);
    std::ofstream(base_ + "/secret") << "PRIVATE";
  }
  void Write(const std::string& rel, const std::string& text) {
    stdfs::create_directories((stdfs::path(root_) / rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  struct stat Info(const std::string& rel) {
    struct stat st {};
    ::lstat((root_ + "/" + rel).c_str(), &st);
    return st;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fsutil::Root Open() {
    auto r = fsutil::Root::Open(root_, "the extension root");
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  fsutil::testing::ScratchDir scratch_{"root-test-*"};
  std::string base_ = scratch_.Path();
  std::string root_;
};

TEST_F(RootTest, LinksInsideAreFollowedLinksOutsideAreRefused) {
  Write("a/file", "inside");
  stdfs::create_symlink("a/file", root_ + "/in-rel");
  stdfs::create_symlink(root_ + "/a/file", root_ + "/in-abs");
  stdfs::create_symlink("../secret", root_ + "/out-rel");
  stdfs::create_symlink(base_ + "/secret", root_ + "/out-abs");
  stdfs::create_directory_symlink(base_, root_ + "/out-dir");
  auto root = Open();
  for (const char* in : {"a/file", "in-rel", "in-abs", "a/../a/file"}) {
    auto got = root.ReadFile(in, 100);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, "inside");
  }
  for (const char* out : {"out-rel", "out-abs", "out-dir/secret", "../secret"}) {
    auto got = root.ReadFile(out, 100);
    ASSERT_FALSE(got.has_value()) << out;
    EXPECT_TRUE(platform::Is<fsutil::OutsideRoot>(got.error())) << got.error().Text();
    EXPECT_EQ(got.error().Text(), "open " + fsutil::Join({root_, out}) + ": a symbolic link leads outside the extension root");
  }
  EXPECT_FALSE(root.ReadDir("out-dir").has_value());
  EXPECT_FALSE(root.WriteFile("out-rel", "x", 0644).has_value());
  EXPECT_EQ(Read(base_ + "/secret"), "PRIVATE");
}

// Where openat2 is missing (ENOSYS, a kernel before 5.6) the root judges a
// path by where it really leads: the same files are read and refused, and a
// sibling whose name begins with the root's ("root2" beside "root") is
// outside.
TEST_F(RootTest, WithoutOpenat2TheSameLinksAreFollowedAndRefused) {
  Write("a/file", "inside");
  stdfs::create_symlink("a/file", root_ + "/in-rel");
  stdfs::create_symlink(root_ + "/a/file", root_ + "/in-abs");
  stdfs::create_symlink("../secret", root_ + "/out-rel");
  stdfs::create_symlink(base_ + "/secret", root_ + "/out-abs");
  stdfs::create_directories(root_ + "2");
  std::ofstream(root_ + "2/secret") << "PRIVATE";
  stdfs::create_symlink("../root2/secret", root_ + "/sibling-rel");
  stdfs::create_symlink(root_ + "2/secret", root_ + "/sibling-abs");
  stdfs::create_directory_symlink(root_ + "2", root_ + "/sibling-dir");
  const auto reads = [&] {
    auto root = Open();
    std::string seen;
    for (const char* rel : {"a/file", "in-rel", "in-abs", "out-rel", "out-abs", "sibling-rel", "sibling-abs",
                            "sibling-dir/secret", "../root2/secret"}) {
      auto got = root.ReadFile(rel, 100);
      seen += std::string(rel) + ": " +
              (got ? *got : platform::Is<fsutil::OutsideRoot>(got.error()) ? "outside" : got.error().Text()) + "\n";
    }
    seen += std::string("write: ") + (root.WriteFile("sibling-abs", "x", 0644) ? "written" : "refused") + "\n";
    return seen;
  };
  const std::string want =
      "a/file: inside\nin-rel: inside\nin-abs: inside\nout-rel: outside\nout-abs: outside\n"
      "sibling-rel: outside\nsibling-abs: outside\nsibling-dir/secret: outside\n../root2/secret: outside\n"
      "write: refused\n";
  EXPECT_EQ(tests::support::InChild(reads), want);
  EXPECT_EQ(tests::support::InChild(reads, tests::support::FailingSyscall{.nr = SYS_openat2, .error = ENOSYS}), want);
  EXPECT_EQ(Read(root_ + "2/secret"), "PRIVATE");
}

TEST_F(RootTest, ReadsNeverWaitAndAreBounded) {
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  stdfs::create_symlink("/dev/zero", root_ + "/zero");
  Write("big", std::string(101, 'b'));
  Write("fits", std::string(100, 'f'));
  auto root = fsutil::Root::Open("/");
  ASSERT_TRUE(root.has_value());
  auto zero = root->ReadFile("dev/zero", 100);
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(platform::Is<fsutil::NotRegular>(zero.error()));

  auto mine = Open();
  auto fifo = mine.ReadFile("fifo", 100);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().Text(), "open " + root_ + "/fifo: not a regular file");
  EXPECT_FALSE(mine.OpenFile("fifo").has_value());
  auto big = mine.ReadFile("big", 100);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(platform::Is<fsutil::TooLarge>(big.error()));
  EXPECT_EQ(mine.ReadFile("fits", 100).value(), std::string(100, 'f'));
  auto missing = mine.ReadFile("none", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(fsutil::IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Text(), "open " + root_ + "/none: no such file or directory");

  // The same checks by path, for files outside an extension.
  EXPECT_TRUE(platform::Is<fsutil::NotRegular>(fsutil::ReadFile(root_ + "/fifo", 100).error()));
  EXPECT_TRUE(platform::Is<fsutil::TooLarge>(fsutil::ReadFile(root_ + "/big", 100).error()));
  EXPECT_EQ(fsutil::ReadFile(root_ + "/fits", 100).value_or(""), std::string(100, 'f'));
}

TEST_F(RootTest, ReplacingKeepsLinksModesAndReadOnlyFiles) {
  Write("real.json", "old");
  ::chmod((root_ + "/real.json").c_str(), 0640);
  stdfs::create_symlink("real.json", root_ + "/manifest.json");
  Write("locked.json", "keep");
  ::chmod((root_ + "/locked.json").c_str(), 0444);
  auto root = Open();

  ASSERT_TRUE(root.WriteFile("manifest.json", "new", 0777).has_value());
  EXPECT_TRUE(stdfs::is_symlink(root_ + "/manifest.json"));
  EXPECT_EQ(Read(root_ + "/real.json"), "new");
  EXPECT_EQ(stdfs::status(root_ + "/real.json").permissions(), stdfs::perms(0640));

  // The system decides, as for a plain write: a privileged user writes a
  // read-only file (which stays read-only), anyone else is refused.
  auto locked = root.WriteFile("locked.json", "changed", 0777);
  if (::geteuid() == 0) {
    ASSERT_TRUE(locked.has_value()) << locked.error().Text();
    EXPECT_EQ(Read(root_ + "/locked.json"), "changed");
    EXPECT_EQ(stdfs::status(root_ + "/locked.json").permissions(), stdfs::perms(0444));
  } else {
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().Text(), "open " + root_ + "/locked.json: permission denied");
    EXPECT_EQ(Read(root_ + "/locked.json"), "keep");
  }

  // A name at the limit still gets a temporary name that fits.
  const std::string longest(250, 'n');
  ASSERT_TRUE(root.WriteFile(longest + ".json", "{}", 0644).has_value());
  EXPECT_EQ(Read(root_ + "/" + longest + ".json"), "{}");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(root_), stdfs::directory_iterator{}), 4);
}

TEST_F(RootTest, WalksByDescriptorAndNeverEntersADirectorySwappedForALink) {
  Write("a/1", "1");
  Write("b/inner/2", "2");
  Write("z", "z");
  stdfs::create_directory_symlink(base_, root_ + "/up");
  stdfs::create_directories(base_ + "/private");
  std::ofstream(base_ + "/private/secret") << "PRIVATE";
  auto root = Open();
  std::vector<std::string> seen;
  auto walked = root.Walk(".", [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* d,
                                   const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    EXPECT_EQ(path, root.Full(rel));
    seen.push_back(rel + (d->IsDir() ? "/" : "") + (d->type == fsutil::FileType::kSymlink ? "@" : ""));
    // Once "b" is reported, it becomes a link to a private tree before the
    // walk opens it.
    if (rel == "b") {
      stdfs::rename(root_ + "/b", base_ + "/b-away");
      stdfs::create_directory_symlink(base_ + "/private", root_ + "/b");
    }
    return fsutil::WalkAction::kContinue;
  });
  ASSERT_TRUE(walked) << walked.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a/", "a/1", "b/", "up@", "z"}));

  // A walk from below the root, and the WalkDir actions.
  seen.clear();
  stdfs::remove(root_ + "/b");
  stdfs::rename(base_ + "/b-away", root_ + "/b");
  walked = root.Walk("b", [&](const std::string&, const std::string& rel, const fsutil::DirEntry* d,
                              const platform::Error*) -> platform::Result<fsutil::WalkAction> {
    seen.push_back(rel);
    return d->IsDir() && rel == "b/inner" ? fsutil::WalkAction::kSkipDir : fsutil::WalkAction::kContinue;
  });
  ASSERT_TRUE(walked);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b/inner"}));
  auto missing = root.Walk("none", [&](const std::string&, const std::string&, const fsutil::DirEntry* d,
                                       const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
    EXPECT_EQ(d, nullptr);
    return std::unexpected(*err);
  });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(fsutil::IsNotExist(missing.error()));
}

// Depth costs heap, never the stack, and a bounded number of descriptors:
// 19,500 nested directories (paths far past PATH_MAX) are walked within a
// fixed memory budget, also under the sanitizer, each path whole, with no
// more than 256 files open.
TEST_F(RootTest, WalksNestedDirectoriesWithAStackOfItsOwn) {
  constexpr int kDepth = 19500;
  // Made level by level through descriptors: the paths are too long to name.
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i <= kDepth && fd >= 0; ++i) {
    const char* name = i == 0 ? "deep" : "d";
    ASSERT_EQ(::mkdirat(fd, name, 0700), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto root = Open();
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 120}, [&] {
    rlimit few{};
    if (::getrlimit(RLIMIT_NOFILE, &few) != 0) return false;
    few.rlim_cur = std::min<rlim_t>(few.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
    std::size_t dirs = 0, deepest = 0;
    bool whole = true;
    auto walked = root.Walk(".", [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* d,
                                     const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
      if (err != nullptr) return std::unexpected(*err);
      dirs += d->IsDir();
      deepest = std::max(deepest, rel.size());
      if (rel != ".") whole = whole && path.size() == root_.size() + 1 + rel.size() && path.ends_with(rel);
      return fsutil::WalkAction::kContinue;
    });
    return walked && whole && dirs == kDepth + 2 && deepest == 4 + 2 * kDepth;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
  EXPECT_EQ(std::system(("rm -rf '" + root_ + "/deep'").c_str()), 0);
}

TEST_F(RootTest, WritesReplaceOnlyWhereNothingVisibleChanges) {
  auto root = Open();
  // A plain file of this user: replaced whole, mode kept.
  Write("plain.json", "old");
  ::chmod((root_ + "/plain.json").c_str(), 0640);
  const auto before = Info("plain.json");
  ASSERT_TRUE(root.WriteFile("plain.json", "new", 0777));
  EXPECT_NE(Info("plain.json").st_ino, before.st_ino);
  EXPECT_EQ(Info("plain.json").st_mode & 07777, 0640u);
  EXPECT_EQ(Read(root_ + "/plain.json"), "new");

  // A second hard link: written in place, both names see it.
  Write("linked.json", "a much longer old content");
  ASSERT_EQ(::link((root_ + "/linked.json").c_str(), (root_ + "/other.json").c_str()), 0);
  const auto linked = Info("linked.json");
  ASSERT_TRUE(root.WriteFile("linked.json", "short", 0777));
  EXPECT_EQ(Info("linked.json").st_ino, linked.st_ino);
  EXPECT_EQ(Read(root_ + "/other.json"), "short");

  // Another user's file stays theirs: written in place.
  if (::geteuid() == 0) {
    Write("theirs.json", "old");
    ASSERT_EQ(::chown((root_ + "/theirs.json").c_str(), fsutil::testing::kNobody, fsutil::testing::kNobody), 0);
    const auto theirs = Info("theirs.json");
    ASSERT_TRUE(root.WriteFile("theirs.json", "new", 0777));
    EXPECT_EQ(Info("theirs.json").st_ino, theirs.st_ino);
    EXPECT_EQ(Info("theirs.json").st_uid, fsutil::testing::kNobody);
    EXPECT_EQ(Read(root_ + "/theirs.json"), "new");
    stdfs::remove(root_ + "/theirs.json");
  }

  // A file with an access ACL keeps it: written in place (where the file
  // system holds ACLs at all).
  Write("acl.json", "old");
  const std::uint32_t acl[] = {2,                       // version
                               0x00060001u, 0xFFFFFFFFu, // user::rw-
                               0x00040002u, 65534u,      // user:65534:r--
                               0x00040004u, 0xFFFFFFFFu, // group::r--
                               0x00040010u, 0xFFFFFFFFu, // mask::r--
                               0x00040020u, 0xFFFFFFFFu};// other::r--
  if (::setxattr((root_ + "/acl.json").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0) {
    const auto with_acl = Info("acl.json");
    ASSERT_TRUE(root.WriteFile("acl.json", "new", 0777));
    EXPECT_EQ(Info("acl.json").st_ino, with_acl.st_ino);
    EXPECT_GE(::getxattr((root_ + "/acl.json").c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(Read(root_ + "/acl.json"), "new");
  }
  stdfs::remove(root_ + "/acl.json");

  // A new data file gets its mode without execute bits, less the umask,
  // however it is made; a directory keeps them. A FIFO or a directory is no
  // file.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(root.WriteFile("new.json", "{}", 0777));
  ASSERT_TRUE(root.WriteFileFrom("streamed.json", [](fsutil::File& out) { return out.WriteAll("{}"); }, 0777));
  ASSERT_TRUE(root.Create("created.zip", 0777, true));
  ASSERT_TRUE(root.MkdirAll("made/below", 0777));
  ::umask(mask);
  for (const char* rel : {"new.json", "streamed.json", "created.zip"}) EXPECT_EQ(Info(rel).st_mode & 07777, 0644u) << rel;
  EXPECT_EQ(Info("made/below").st_mode & 07777, 0755u);
  stdfs::remove(root_ + "/streamed.json");
  stdfs::remove(root_ + "/created.zip");
  stdfs::remove_all(root_ + "/made");
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  auto fifo = root.WriteFile("fifo", "x", 0644);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(platform::Is<fsutil::NotRegular>(fifo.error()));
  stdfs::create_directories(root_ + "/dir");
  EXPECT_EQ(root.WriteFile("dir", "x", 0644).error().Text(), "open " + root_ + "/dir: is a directory");

  // Streamed content may read the file it replaces, whichever way it is written.
  for (const char* rel : {"plain.json", "linked.json"}) {
    ASSERT_TRUE(root.WriteFileFrom(
        rel,
        [&](fsutil::File& out) -> platform::Status {
          auto old = root.ReadFile(rel);
          if (!old) return std::unexpected(old.error());
          return out.WriteAll(*old + *old);
        },
        0644))
        << rel;
  }
  EXPECT_EQ(Read(root_ + "/plain.json"), "newnew");
  EXPECT_EQ(Read(root_ + "/other.json"), "shortshort");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(root_), stdfs::directory_iterator{}), 6);
}

TEST_F(RootTest, AsAnotherUserWritesFailOrGoInPlaceAsAPlainWriteWould) {
  Write("mine.json", "mine");
  Write("theirs.json", "theirs");
  Write("locked.json", "locked");
  Write("ro/inside.json", "inside");
  fsutil::testing::GiveAway(base_);
  ASSERT_EQ(::lchown((root_ + "/theirs.json").c_str(), 0, 0), 0);
  ::chmod((root_ + "/theirs.json").c_str(), 0666);
  ::chmod((root_ + "/locked.json").c_str(), 0444);
  ::chmod((root_ + "/ro").c_str(), 0555);
  const auto theirs = Info("theirs.json");
  const auto inside = Info("ro/inside.json");
  const std::string report = fsutil::testing::RunUnprivileged([&] {
    auto root = fsutil::Root::Open(root_, "the extension root");
    if (!root) return root.error().Text();
    std::string out;
    for (const char* rel : {"mine.json", "theirs.json", "locked.json", "ro/inside.json", "ro/new.json"}) {
      auto st = root->WriteFile(rel, "written", 0644);
      out += std::string(rel) + ": " + (st ? "ok" : st.error().Text()) + "\n";
    }
    return out;
  });
  ::chmod((root_ + "/ro").c_str(), 0755);
  EXPECT_EQ(report, "mine.json: ok\ntheirs.json: ok\nlocked.json: open " + root_ +
                        "/locked.json: permission denied\nro/inside.json: ok\nro/new.json: open " + root_ +
                        "/ro/new.json: permission denied\n");
  EXPECT_EQ(Info("theirs.json").st_uid, 0u);
  EXPECT_EQ(Info("theirs.json").st_ino, theirs.st_ino);
  EXPECT_EQ(Info("ro/inside.json").st_ino, inside.st_ino);
  EXPECT_EQ(Read(root_ + "/theirs.json"), "written");
  EXPECT_EQ(Read(root_ + "/ro/inside.json"), "written");
  EXPECT_EQ(Read(root_ + "/locked.json"), "locked");
}

TEST_F(RootTest, CreatesBeneathTheRootAndKnowsWhereLinksLead) {
  stdfs::create_directories(root_ + "/dist");
  stdfs::create_directory_symlink("dist", root_ + "/in");
  stdfs::create_directory_symlink(base_, root_ + "/out");
  auto root = Open();
  ASSERT_TRUE(root.MkdirAll("in/a/b", 0755));
  EXPECT_TRUE(stdfs::is_directory(root_ + "/dist/a/b"));
  auto refused = root.MkdirAll("out/x", 0755);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "mkdir " + root_ + "/out: a symbolic link leads outside the extension root");
  EXPECT_FALSE(stdfs::exists(base_ + "/x"));
  // Links that climb out and back in, or name the root absolutely, stay
  // inside: what is missing below them is made there.
  stdfs::create_directory_symlink("../" + stdfs::path(root_).filename().string() + "/dist", root_ + "/up");
  stdfs::create_directory_symlink(root_ + "/dist", root_ + "/abs");
  for (const std::string link : {"up", "abs"}) {
    auto below = root.MkdirAll(link + "/new-" + link + "/deeper", 0755);
    EXPECT_TRUE(below) << below.error().Text();
    EXPECT_TRUE(stdfs::is_directory(root_ + "/dist/new-" + link + "/deeper")) << link;
  }

  auto made = root.Create("in/a/b/f.zip", 0600, true);
  ASSERT_TRUE(made) << made.error().Text();
  ASSERT_TRUE(made->WriteAll("zip"));
  EXPECT_FALSE(root.Create("in/a/b/f.zip", 0600, true));  // exclusive
  stdfs::create_symlink("../secret", root_ + "/dist/link.zip");
  EXPECT_FALSE(root.Create("dist/link.zip", 0600, false));  // never through a link
  EXPECT_EQ(Read(base_ + "/secret"), "PRIVATE");
  ASSERT_TRUE(root.Remove("in/a/b/f.zip"));
  ASSERT_TRUE(root.Remove("in/a/b/f.zip"));  // gone already: no error
  EXPECT_FALSE(stdfs::exists(root_ + "/dist/a/b/f.zip"));

  Write("dist/t.txt", "t");
  stdfs::create_symlink("dist/t.txt", root_ + "/to-t");
  auto file = root.OpenFile("to-t");
  ASSERT_TRUE(file);
  EXPECT_EQ(root.Located(*file).value_or("?"), "dist/t.txt");
  EXPECT_EQ(root.RelOf(root_ + "/dist/../dist/t.txt").value_or("?"), "dist/t.txt");
  EXPECT_EQ(root.RelOf(root_).value_or("?"), ".");
  EXPECT_FALSE(root.RelOf(base_ + "/secret"));
  EXPECT_FALSE(root.RelOf(root_ + "2/x"));

  auto none = fsutil::Root::OpenFor(base_ + "/none", "manifest.json", "the extension root");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "open " + base_ + "/none/manifest.json: no such file or directory");
  stdfs::create_directory_symlink(root_, base_ + "/alias");
  EXPECT_EQ(fsutil::ResolveDir(base_ + "/alias"), root_);
  EXPECT_EQ(fsutil::ResolveDir(base_ + "/none/../none"), base_ + "/none");
}

// A path holding a NUL names no file: the part before it is never read,
// written, made or removed in its place.
TEST_F(RootTest, APathWithANulNamesNoFile) {
  using namespace std::string_literals;
  Write("a", "kept");
  stdfs::create_directories(root_ + "/d");
  auto root = Open();
  const std::string a = "a\0.txt"s, d = "d\0/x"s;
  EXPECT_FALSE(root.ReadFile(a));
  EXPECT_FALSE(root.OpenFile(a));
  EXPECT_FALSE(root.Lstat(a));
  EXPECT_FALSE(root.WriteFile(a, "lost", 0644));
  EXPECT_FALSE(root.WriteFile(d, "lost", 0644));
  EXPECT_FALSE(root.Create(a, 0600, false));
  EXPECT_FALSE(root.MkdirAll("n\0/m"s, 0755));
  ASSERT_TRUE(root.Remove(a));  // nothing of that name: nothing to remove
  EXPECT_EQ(Read(root_ + "/a"), "kept");
  EXPECT_FALSE(stdfs::exists(root_ + "/d/x"));
  EXPECT_FALSE(stdfs::exists(root_ + "/n"));
  EXPECT_FALSE(fsutil::Lstat(root_ + "/" + a));
  EXPECT_FALSE(fsutil::Exists(root_ + "/" + a));
  EXPECT_FALSE(fsutil::Open(root_ + "/" + a, {}));
}

TEST_F(RootTest, RenameNeverReplaces) {
  Write("d/EN.json", "en");
  Write("d/de.json", "de");
  auto root = Open();
  ASSERT_TRUE(root.RenameNoReplace("d", "EN.json", "en.json").has_value());
  auto clash = root.RenameNoReplace("d", "en.json", "de.json");
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().Text(), "rename " + root_ + "/d/en.json " + root_ + "/d/de.json: file exists");
  EXPECT_EQ(Read(root_ + "/d/de.json"), "de");
}

// Coming back up past the directories it holds open, the walk opens each
// again through its child's "..": a directory moved out of the tree
// meanwhile ends the walk there, and the names listed before are never
// looked for in the place it was moved to.
TEST_F(RootTest, AWalkBackUpPastAMovedDirectoryEndsThere) {
  std::string chain = "top";
  for (int i = 1; i <= 100; ++i) chain += "/l" + std::to_string(i);
  stdfs::create_directories(root_ + "/" + chain);
  stdfs::create_directories(root_ + "/top/l1/l2/l3/l4/yy");
  stdfs::create_directories(base_ + "/moved/yy");
  std::ofstream(base_ + "/moved/yy/secret") << "PRIVATE";
  auto root = Open();
  std::vector<std::string> seen;
  auto walked = root.Walk(".", [&](const std::string&, const std::string& rel, const fsutil::DirEntry*,
                                   const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    seen.push_back(rel);
    if (rel == chain) stdfs::rename(root_ + "/top/l1/l2/l3/l4/l5", base_ + "/moved/l5");
    return fsutil::WalkAction::kContinue;
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().Text(), "open " + root_ + "/top/l1/l2/l3/l4: stale file handle");
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& r) { return r.find("yy") != std::string::npos; }), 0);
}

// The root is found by its descriptor: moved while held, it still names the
// files opened through it, with or without openat2.
TEST_F(RootTest, ARootMovedWhileHeldStillLocatesItsFiles) {
  Write("sub/f", "f");
  stdfs::create_symlink("sub/f", root_ + "/to-f");
  const auto located = [&] {
    auto root = Open();
    auto before = root.OpenFile("to-f");
    stdfs::rename(root_, base_ + "/moved");
    auto after = root.OpenFile("sub/f");
    std::string out;
    for (const auto* f : {&before, &after}) out += (*f ? root.Located(**f).value_or("?") : f->error().Text()) + "\n";
    stdfs::rename(base_ + "/moved", root_);
    return out;
  };
  EXPECT_EQ(tests::support::InChild(located), "sub/f\nsub/f\n");
  EXPECT_EQ(tests::support::InChild(located, tests::support::FailingSyscall{.nr = SYS_openat2, .error = ENOSYS}),
            "sub/f\nsub/f\n");
}

// Beneath follows a path as the system does, from the working directory or
// "/", and keeps only plain names that are missing at its end. A link in the
// root must lead back into it by itself ("back" does, "up" does not, even
// where the names after it would come back).
TEST_F(RootTest, BeneathTakesAPathAsTheSystemWould) {
  Write("manifest.json", "{}");
  stdfs::create_directories(root_ + "/sub");
  stdfs::create_directory_symlink(root_, base_ + "/alias");
  stdfs::create_symlink("manifest.json/../sub", root_ + "/l");
  stdfs::create_symlink("missing/../../o3", root_ + "/l2");
  stdfs::create_directory_symlink("..", root_ + "/up");
  stdfs::create_directory_symlink("sub/../sub", root_ + "/s");
  stdfs::create_directory_symlink("../root/sub", root_ + "/back");
  const auto beneath = [&] {
    if (::chdir(root_.c_str()) != 0) return std::string("chdir failed");
    auto root = Open();
    std::string out;
    for (const std::string& dir : {root_ + "/l/x", root_ + "/l2/q", root_ + "/up/x", std::string("s/new/deeper"),
                                  base_ + "/alias/s/x", std::string("back/x"), std::string("up/root/s"), base_, std::string("sub/../../x")}) {
      auto rel = root.Beneath(dir);
      out += dir + ": " + (!rel ? rel.error().Text() : *rel ? **rel : std::string("outside")) + "\n";
    }
    return out;
  };
  const auto line = [](const std::string& dir, const std::string& said) { return dir + ": " + said + "\n"; };
  const std::string want = line(root_ + "/l/x", "mkdir " + root_ + "/l/x: not a directory") +
                           line(root_ + "/l2/q", "mkdir " + root_ + "/l2/q: no such file or directory") +
                           line(root_ + "/up/x", "mkdir " + root_ + "/up/x: a symbolic link leads outside the extension root") +
                           line("s/new/deeper", "sub/new/deeper") + line(base_ + "/alias/s/x", "sub/x") +
                           line("back/x", "sub/x") +
                           line("up/root/s", "mkdir up/root/s: a symbolic link leads outside the extension root") +
                           line(base_, "outside") + line("sub/../../x", "outside");
  EXPECT_EQ(tests::support::InChild(beneath), want);
  EXPECT_EQ(tests::support::InChild(beneath, tests::support::FailingSyscall{.nr = SYS_openat2, .error = ENOSYS}), want);
}

// A link shape as the tree around the root has it, and a file and a
// directory named through it.
struct Shape {
  std::string name;
  std::vector<std::pair<std::string, std::string>> links;  // below the base: link, target ("@" is the base)
  std::string file, dir;                                    // below the root
};

// Every shape of link against every operation of the root: the file an
// operation reads, writes, makes, removes or inspects is the one the system
// names by the same path (the oracle is the system itself, by path), and
// nothing else below the base changes. Gives what went otherwise.
std::string EveryShapeAgainstEveryOperation() {
  const std::vector<Shape> shapes = {
      {"a/../f with a a link to a directory", {{"root/a", "sub/deep"}}, "a/../f", "a/.."},
      {"a chain",
       {{"root/a", "sub/deep"}, {"root/k1", "a/../k2"}, {"root/sub/k2", "f"}, {"root/d1", "a/../deep"}},
       "k1",
       "d1"},
      {"a link that climbs out and back in",
       {{"root/up", "../root/sub/f"}, {"root/upd", "../root/sub/deep"}},
       "up",
       "upd"},
      {"an absolute target naming the root another way",
       {{"alias", "@/root"}, {"root/abs", "@/alias/sub/f"}, {"root/absd", "@/alias/sub/deep"}},
       "abs",
       "absd"},
      {"a trailing slash", {{"root/ts", "f/"}, {"root/tsd", "sub/deep/"}}, "ts", "tsd"},
      {"a link to .. beyond the root", {{"root/p", ".."}}, "p/secret", "p/outside"},
  };
  ::umask(022);
  std::string report;
  const auto note = [&](const Shape& s, const char* op, const std::string& what) {
    report += s.name + " / " + op + ": " + what + "\n";
  };
  for (const Shape& shape : shapes) {
    for (const char* op : {"read", "rewrite", "create", "remove", "lstat", "mkdirall", "walk"}) {
      fsutil::testing::ScratchDir scratch("root-shapes-*");
      const std::string base = scratch.Path(), top = base + "/root";
      stdfs::create_directories(top + "/sub/deep");
      stdfs::create_directories(base + "/outside");
      std::ofstream(top + "/f") << "root-f";
      std::ofstream(top + "/sub/f") << "sub-f";
      std::ofstream(top + "/sub/deep/g") << "deep-g";
      std::ofstream(base + "/secret") << "PRIVATE";
      std::ofstream(base + "/outside/o") << "outside-o";
      for (const auto& [link, target] : shape.links) {
        const std::string to = target.starts_with("@") ? base + target.substr(1) : target;
        stdfs::create_symlink(to, base + "/" + link);
      }
      const bool on_dir = std::string_view(op) == "create" || std::string_view(op) == "mkdirall" || std::string_view(op) == "walk";
      const std::string path = on_dir ? shape.dir : shape.file;
      const std::string by_path = top + "/" + path;
      // Where the system takes the path, and where it takes its last name
      // without following it.
      char* real = ::realpath(by_path.c_str(), nullptr);
      const int real_err = real == nullptr ? errno : 0;
      const std::string target = real != nullptr ? real : "";
      std::free(real);
      const auto slash = path.rfind('/');
      char* holder = ::realpath((slash == std::string::npos ? top : top + "/" + path.substr(0, slash)).c_str(), nullptr);
      const std::string last_at = holder != nullptr ? std::string(holder) + "/" + path.substr(slash + 1) : "";
      std::free(holder);
      const auto inside = [&](const std::string& p) { return p == top || p.starts_with(top + "/"); };
      const auto rel_of = [&](const std::string& p) { return p.size() > base.size() ? p.substr(base.size() + 1) : p; };
      const auto before = tests::support::TreeSnapshot(base);
      auto opened = fsutil::Root::Open(top, "the extension root");
      if (!opened) {
        note(shape, op, opened.error().Text());
        continue;
      }
      const fsutil::Root& root = *opened;
      // The outcome expected of a failure: refused as outside, or the
      // system's own reason.
      const auto failed_as = [&](const platform::Error& e, bool outside, int code) -> std::string {
        if (outside) return platform::Is<fsutil::OutsideRoot>(e) ? "" : "not refused as outside: " + e.Text();
        const auto* sys = e.Find<fsutil::SysErrno>();
        return sys != nullptr && sys->code == code ? "" : "failed otherwise than " + fsutil::ErrnoText(code) + ": " + e.Text();
      };
      std::string got, expected;
      // Where the system takes the path to no place inside, the operation
      // fails as the system does (or as outside); else it succeeds and makes
      // that change alone.
      const auto judge = [&](const platform::Status& done, const std::string& change) {
        if (real_err != 0 || !inside(target)) {
          got = done ? "done" : failed_as(done.error(), real_err == 0, real_err);
        } else if (!done) {
          got = done.error().Text();
        } else {
          expected = change;
        }
      };
      const std::string op_s = op;
      if (op_s == "read") {
        auto r = root.ReadFile(path);
        if (real_err != 0 || !inside(target)) {
          if (r) got = "read " + *r;
          else got = failed_as(r.error(), real_err == 0, real_err);
        } else if (!r) {
          got = r.error().Text();
        } else if (*r != fsutil::ReadFile(target).value_or("?")) {
          got = "read " + *r + " where the system reads " + target;
        }
      } else if (op_s == "rewrite") {
        judge(root.WriteFile(path, "written", 0644), "~" + rel_of(target) + " file 420 written;");
      } else if (op_s == "create") {
        judge(root.WriteFile(path + "/new.json", "{}", 0777), "+" + rel_of(target) + "/new.json file 420 {};");
      } else if (op_s == "remove") {
        auto w = root.Remove(path);
        if (last_at.empty() || !inside(last_at.substr(0, last_at.rfind('/')))) {
          got = w ? "removed" : failed_as(w.error(), !last_at.empty(), ENOENT);
        } else if (!w) {
          got = w.error().Text();
        } else {
          expected = "-" + rel_of(last_at) + ";";
        }
      } else if (op_s == "lstat") {
        auto i = root.Lstat(path);
        struct stat st {};
        const bool there = !last_at.empty() && ::lstat(last_at.c_str(), &st) == 0;
        if (!there || !inside(last_at.substr(0, last_at.rfind('/')))) {
          got = i ? "found" : failed_as(i.error(), there, real_err != 0 ? real_err : ENOENT);
        } else if (!i) {
          got = i.error().Text();
        } else if (i->dev != st.st_dev || i->ino != st.st_ino) {
          got = "another file than " + last_at;
        }
      } else if (op_s == "mkdirall") {
        judge(root.MkdirAll(path + "/x/y", 0777), "+" + rel_of(target) + "/x dir;+" + rel_of(target) + "/x/y dir;");
      } else {
        std::vector<std::string> listed;
        platform::Error failure("");
        bool failed = false;
        (void)root.Walk(path + "/", [&](const std::string&, const std::string& rel, const fsutil::DirEntry*,
                                        const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
          if (err != nullptr) {
            failure = *err;
            failed = true;
            return fsutil::WalkAction::kSkipAll;
          }
          listed.push_back(rel);
          return fsutil::WalkAction::kContinue;
        });
        if (real_err != 0 || !inside(target)) {
          got = !failed ? "walked" : failed_as(failure, real_err == 0, real_err);
        } else if (failed) {
          got = failure.Text();
        } else {
          std::vector<std::string> want = {path};
          for (const auto& e : stdfs::recursive_directory_iterator(target)) {
            want.push_back(path + "/" + e.path().lexically_relative(target).string());
          }
          std::sort(want.begin(), want.end());
          std::sort(listed.begin(), listed.end());
          if (listed != want) got = "walked another tree than " + target;
        }
      }
      if (!got.empty()) note(shape, op, got);
      const std::string changed = tests::support::TreeChanges(before, tests::support::TreeSnapshot(base));
      if (changed != expected) {
        note(shape, op, "changed " + changed + " where " + (expected.empty() ? "nothing" : expected) + " should");
      }
    }
  }
  return report;
}

TEST(RootShapes, EveryOperationActsOnTheFileTheSystemNames) {
  EXPECT_EQ(tests::support::InChild(EveryShapeAgainstEveryOperation), "");
}

TEST(RootShapes, WithoutOpenat2EveryOperationActsOnTheFileTheSystemNames) {
  EXPECT_EQ(tests::support::InChild(EveryShapeAgainstEveryOperation,
                                    tests::support::FailingSyscall{.nr = SYS_openat2, .error = ENOSYS}),
            "");
}

// Another process keeps exchanging a directory of the root with a link
// leading out of it while the root reads, rewrites and makes directories
// there: without openat2 as with it, the outside is never read or written.
TEST_F(RootTest, ADirectorySwappedWithALinkOutNeverLeadsOut) {
  Write("plugins/w/config.json", "inside");
  stdfs::create_directories(base_ + "/out");
  std::ofstream(base_ + "/out/config.json") << "SECRET";
  stdfs::create_directory_symlink(base_ + "/out", root_ + "/plugins/x");
  const std::string w = root_ + "/plugins/w", x = root_ + "/plugins/x";
  const auto attack = [&] {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) ::syscall(SYS_renameat2, AT_FDCWD, w.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE);
    });
    std::string seen;
    {
      auto root = Open();
      for (int i = 0; i < 1000 && seen.size() < 200; ++i) {
        auto got = root.ReadFile("plugins/w/config.json");
        if (got && *got != "inside" && *got != "written") seen += "read " + *got + "\n";
        if (i % 4 == 0) (void)root.WriteFile("plugins/w/config.json", "written", 0644);
        if (i % 16 == 0) (void)root.MkdirAll("plugins/w/made/below", 0755);
      }
    }
    stop.store(true);
    swapper.join();
    return seen;
  };
  const auto outside = tests::support::TreeSnapshot(base_ + "/out");
  EXPECT_EQ(tests::support::InChild(attack), "");
  EXPECT_EQ(tests::support::InChild(attack, tests::support::FailingSyscall{.nr = SYS_openat2, .error = ENOSYS}), "");
  EXPECT_EQ(tests::support::TreeChanges(outside, tests::support::TreeSnapshot(base_ + "/out")), "");
}

// A tree is removed through descriptors, a bounded number at once, never
// through a link: 3,000 levels (a path far past PATH_MAX) go with at most
// 256 files open, and what links lead to stays.
TEST(FsRemoveAll, RemovesATreeOfAnyDepthWithoutFollowingLinks) {
  fsutil::testing::ScratchDir scratch("remove-all-*");
  const std::string base = scratch.Path();
  stdfs::create_directories(base + "/victim/inner");
  std::ofstream(base + "/victim/keep") << "mine";
  stdfs::create_directories(base + "/tree");
  int fd = ::open((base + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 3000 && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  stdfs::create_directory_symlink(base + "/victim", base + "/tree/out");
  stdfs::create_symlink(base + "/victim/keep", base + "/tree/d/f");
  stdfs::create_directory_symlink(base + "/victim", base + "/alias");
  const std::string seen = tests::support::InChild([&] {
    rlimit few{};
    if (::getrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("no limit");
    few.rlim_cur = std::min<rlim_t>(few.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("no limit");
    std::string out;
    for (const std::string& path : {base + "/tree", base + "/alias", base + "/absent"}) {
      auto removed = fsutil::RemoveAll(path);
      out += (removed ? std::string("removed") : removed.error().Text()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(seen, "removed\nremoved\nremoved\n");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(base + "/tree")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(base + "/alias")));
  EXPECT_TRUE(stdfs::is_directory(base + "/victim/inner"));
  EXPECT_EQ(fsutil::ReadFile(base + "/victim/keep").value_or(""), "mine");
}

// What cannot be removed ends the removal with the first reason met, once a
// pass removes nothing more; the rest is gone.
TEST(FsRemoveAll, WhatCannotGoFailsWithItsReason) {
  fsutil::testing::ScratchDir scratch("remove-all-*");
  const std::string tree = scratch.Path() + "/tree";
  stdfs::create_directories(tree + "/ro");
  stdfs::create_directories(tree + "/rw/below");
  std::ofstream(tree + "/ro/stuck") << "x";
  std::ofstream(tree + "/rw/below/gone") << "x";
  fsutil::testing::GiveAway(scratch.Path());
  ::chmod((tree + "/ro").c_str(), 0555);
  const std::string said = fsutil::testing::RunUnprivileged([&] {
    auto removed = fsutil::RemoveAll(tree);
    return removed ? std::string("removed") : removed.error().Text();
  });
  ::chmod((tree + "/ro").c_str(), 0755);
  EXPECT_EQ(said, "unlinkat " + tree + ": permission denied");
  EXPECT_TRUE(stdfs::exists(tree + "/ro/stuck"));
  EXPECT_FALSE(stdfs::exists(tree + "/rw"));
}

// A path of any depth is made, or refused by the system, without a level of
// the stack or a copy of the path per level.
TEST(FsMkdirAll, APathOfAnyDepthCostsNoStackPerLevel) {
  const std::string base = stdfs::temp_directory_path() / ("kolv-mkdirall-" + std::to_string(::getpid()));
  std::string deep = base;
  for (int i = 0; i < 40000; ++i) deep += "/a";
  auto made = fsutil::MkdirAll(deep, 0755);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().Text().find("file name too long"), std::string::npos) << made.error().Text().substr(0, 200);
  std::string shallow = base;
  for (int i = 0; i < 100; ++i) shallow += "/b";
  EXPECT_TRUE(fsutil::MkdirAll(shallow, 0755));
  EXPECT_TRUE(stdfs::is_directory(shallow));
  stdfs::remove_all(base);
}

}  // namespace
