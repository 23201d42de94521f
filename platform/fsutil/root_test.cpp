#include "platform/fsutil/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fsutil/path.h"
#include "platform/fsutil/testing.h"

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

  auto locked = root.WriteFile("locked.json", "changed", 0777);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().Text(), "open " + root_ + "/locked.json: permission denied");
  EXPECT_EQ(Read(root_ + "/locked.json"), "keep");

  // A name at the limit still gets a temporary name that fits.
  const std::string longest(250, 'n');
  ASSERT_TRUE(root.WriteFile(longest + ".json", "{}", 0644).has_value());
  EXPECT_EQ(Read(root_ + "/" + longest + ".json"), "{}");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(root_), stdfs::directory_iterator{}), 4);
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

}  // namespace
