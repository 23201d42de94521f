/*
 * Tests WalkDir against a small fixed tree in a scratch directory: visit order, each WalkAction, a
 * callback error, a missing root and a directory that cannot be listed. Visit records each visited
 * path relative to the root, marks directories with "/" and symbolic links with "@", and lets each
 * test's function pick the action.
 */
#include "platform/fsutil/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/testing.h"

namespace {
namespace fs = platform::fsutil;
using fs::WalkAction;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // a-empty sorts before b, so the order test sees an empty directory visited with nothing
    // reported below it.
    for (const char* dir : {"b", "b/inner", "c", "a-empty"}) std::filesystem::create_directories(root_ + "/" + dir);
    for (const char* f : {"z.txt", "b/1", "b/2", "b/3", "b/inner/deep", "c/x"}) std::ofstream(root_ + "/" + f) << f;
    // A link to a directory is reported as a link and never entered, so b's files appear only
    // once.
    std::filesystem::create_directory_symlink(root_ + "/b", root_ + "/link-to-b");
  }

  // Visited paths relative to the root, directories marked with "/".
  std::vector<std::string> Visit(const std::function<WalkAction(const std::string&, const fs::DirEntry&)>& act,
                                 platform::Status* status = nullptr) {
    std::vector<std::string> seen;
    auto st = fs::WalkDir(root_, [&](const std::string& path, const fs::DirEntry* d,
                                     const platform::Error* err) -> platform::Result<WalkAction> {
      if (err != nullptr) return std::unexpected(*err);
      // Rel of the root itself is ".", which the directory marker turns into "./".
      std::string rel = *fs::Rel(root_, path);
      if (d->IsDir()) rel += "/";
      if (d->type == fs::FileType::kSymlink) rel += "@";
      seen.push_back(rel);
      return act(path, *d);
    });
    if (status != nullptr) *status = st;
    return seen;
  }
  // scratch_ is declared before root_ so it exists when root_ copies its path; SetUp fails the
  // test when no directory could be made.
  fs::testing::ScratchDir scratch_{"walk-test-*"};
  std::string root_ = scratch_.Path();
};

TEST_F(WalkTest, LexicalOrderDirectoryFirstLinksNotFollowed) {
  auto seen = Visit([](auto&, auto&) { return WalkAction::kContinue; });
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a-empty/", "b/", "b/1", "b/2", "b/3", "b/inner/", "b/inner/deep",
                                            "c/", "c/x", "link-to-b@", "z.txt"}));
}

TEST_F(WalkTest, SkipDirOnDirectoryAndOnFileSkipAll) {
  // Skipping a directory leaves its contents out.
  auto seen = Visit([&](const std::string& p, auto&) {
    return fs::Base(p) == "b" ? WalkAction::kSkipDir : WalkAction::kContinue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a-empty/", "b/", "c/", "c/x", "link-to-b@", "z.txt"}));

  // Skipping on a file leaves out the rest of its directory.
  seen = Visit([&](const std::string& p, auto&) {
    // Skipping at b/2 drops b/3 and all of b/inner, and the walk resumes with c.
    return fs::Base(p) == "2" ? WalkAction::kSkipDir : WalkAction::kContinue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a-empty/", "b/", "b/1", "b/2", "c/", "c/x", "link-to-b@", "z.txt"}));

  platform::Status st;
  seen = Visit([&](const std::string& p, auto&) {
    return fs::Base(p) == "inner" ? WalkAction::kSkipAll : WalkAction::kContinue;
  }, &st);
  // kSkipAll ends the walk with success, and nothing after b/inner/ is visited.
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(seen.back(), "b/inner/");
}

TEST_F(WalkTest, CallbackErrorEndsTheWalk) {
  std::vector<std::string> seen;
  auto st = fs::WalkDir(root_, [&](const std::string& path, const fs::DirEntry*, const platform::Error*)
                                   -> platform::Result<WalkAction> {
    seen.push_back(fs::Base(path));
    if (fs::Base(path) == "1") return platform::Fail("stop here");
    return WalkAction::kContinue;
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "stop here");
  // The error stops the walk at 1, so 2 and everything after it are never reported.
  EXPECT_EQ(seen.back(), "1");
}

TEST_F(WalkTest, MissingRootAndUnlistableDirectory) {
  int calls = 0;
  auto st = fs::WalkDir(root_ + "/none", [&](const std::string&, const fs::DirEntry* d, const platform::Error* err)
                                             -> platform::Result<WalkAction> {
    ++calls;
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(err, nullptr);
    EXPECT_TRUE(fs::IsNotExist(*err));
    return std::unexpected(*err);
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "lstat " + root_ + "/none: no such file or directory");

  // Mode 0 on b, with the tree owned by the unprivileged user, makes listing b fail even when the
  // tests run as root.
  ASSERT_EQ(::chmod((root_ + "/b").c_str(), 0), 0);
  fs::testing::GiveAway(root_);
  // The callback may run in a child process, so the trace comes back as the returned string rather
  // than through captured variables.
  const std::string log = fs::testing::RunUnprivileged([&] {
    std::string out;
    auto s = fs::WalkDir(root_, [&](const std::string& p, const fs::DirEntry*, const platform::Error* err)
                                    -> platform::Result<WalkAction> {
      out += fs::Base(p) + (err != nullptr ? " ERR " + err->Text() : "") + "\n";
      return WalkAction::kContinue;
    });
    return out + (s ? "ok" : "failed");
  });
  ::chmod((root_ + "/b").c_str(), 0755);
  const std::string b = root_ + "/b";
  // b is reported twice, first without an error and then with the listing error; returning
  // kContinue then moves on to c.
  EXPECT_NE(log.find("b\nb ERR open " + b + ": permission denied\nc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ok"), std::string::npos);
}

}  // namespace
