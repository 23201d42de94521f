#include "scheme/apppackage/ignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/testing.h"
#include "tests/support/bounded.h"

namespace {
namespace pk = scheme::apppackage;
namespace fsutil = platform::fsutil;
using Patterns = std::vector<std::string>;

class IgnoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The patterns of the file at path, read through the root of its directory.
  static platform::Result<Patterns> Read(const std::string& path, const pk::Warn& warn = pk::WarnOnStderr) {
    auto root = fsutil::Root::Open(fsutil::Dir(path), "the extension root");
    if (!root) return std::unexpected(root.error());
    return pk::GetIgnorePatterns(*root, fsutil::Base(path), warn);
  }
  fsutil::testing::ScratchDir scratch_{"ignore-test-*"};
  std::string dir_ = scratch_.Path();
};

TEST_F(IgnoreTest, ReadsPatternsInFileOrder) {
  struct Case {
    const char* name;
    std::string content;
    Patterns want;
  };
  const Case cases[] = {
      {"comment, empty line, pattern, wildcard", "# build output\n\ndist\n*.map\n", {"dist", "*.map"}},
      {"carriage return only is empty", "\r\nkeep\r\n", {"keep"}},
      {"crlf line ends dropped, blanks kept", "node_modules \r\n  lead\r\n", {"node_modules ", "  lead"}},
      {"last line needs no line end", "a\nb", {"a", "b"}},
      {"only the final carriage return goes", "a\r\r\n", {"a\r"}},
      {"hash only at the start", "a#b\n #c\n", {"a#b", " #c"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    const std::string path = Write(".kolvignore", c.content);
    auto r = Read(path, [](const std::string& w) { ADD_FAILURE() << w; });
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST_F(IgnoreTest, OverLongLineIsSkippedWithAWarningAndLaterLinesCount) {
  const std::string fits(pk::kMaxIgnoreLine - 1, 'f');  // with its line feed exactly the limit
  const std::string too_long(pk::kMaxIgnoreLine, 'x');
  const std::string path = Write(".kolvignore", "first\n" + too_long + "\n" + fits + "\nsecret.txt\n" + too_long);
  std::vector<std::string> warnings;
  auto r = Read(path, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Patterns{"first", fits, "secret.txt"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "line 2 of " + path + " is longer than 65536 bytes; it was skipped");
  EXPECT_EQ(warnings[1], "line 5 of " + path + " is longer than 65536 bytes; it was skipped");
}

TEST_F(IgnoreTest, MissingAndUnreadableFiles) {
  auto r = Read(dir_ + "/none");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "file not found at " + dir_ + "/none");
  EXPECT_TRUE(platform::Is<pk::IgnoreFileNotFound>(r.error()));

  const std::string path = Write("locked", "dist\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  fsutil::testing::GiveAway(dir_);
  const std::string got = fsutil::testing::RunUnprivileged([&] {
    auto res = Read(path);
    return res ? std::string("no error") : res.error().Text();
  });
  EXPECT_EQ(got, "open " + path + ": permission denied");
}

TEST_F(IgnoreTest, SpecialFilesAreRefusedWithoutWaiting) {
  // A FIFO would block the open, /dev/zero would never end.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ + "/zero");
  for (const std::string& path : {fifo, dir_ + "/zero"}) {
    auto r = Read(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_NE(r.error().Text().find("not a regular file"), std::string::npos) << r.error().Text();
    EXPECT_FALSE(platform::Is<pk::IgnoreFileNotFound>(r.error()));
  }
}

TEST_F(IgnoreTest, HostileWildcardsStayWithinTheirBound) {
  // Links to "." make every level the root again, and a deep pattern from
  // the file-system root would walk through /proc/*/root: neither link is
  // entered and each expansion stops at its bound with one warning.
  std::filesystem::create_directories(dir_ + "/ext/a");
  Write("ext/a/f.js", "");
  std::filesystem::create_directory_symlink(".", dir_ + "/ext/loop");
  std::filesystem::create_directory_symlink("..", dir_ + "/ext/a/up");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir((dir_ + "/ext").c_str()), 0);
  std::vector<std::string> warnings;
  pk::IgnoreMatcher matcher({"*/*/*/*/*/*/*/*.js", "/*/*/*/*/*/*/*"}, [&](const std::string& w) { warnings.push_back(w); });
  const bool through_loop = matcher.ShouldIgnore(dir_ + "/ext/loop/loop/loop/loop/loop/loop/a/f.js");
  const bool direct = matcher.ShouldIgnore(dir_ + "/ext/b/f.js");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(through_loop);
  EXPECT_FALSE(direct);
  for (const auto& w : warnings) EXPECT_NE(w.find("\"/*/*/*/*/*/*/*\""), std::string::npos) << w;
  EXPECT_LE(warnings.size(), 1u);
}

// The wildcard patterns of one list share one budget, and a repeated one is
// expanded once: the warning names the pattern that spent the budget.
TEST_F(IgnoreTest, WildcardsShareOneBudgetAndRepeatsExpandOnce) {
  for (int i = 0; i < 40; ++i) Write("f" + std::to_string(i) + ".js", "");
  std::filesystem::create_directories(dir_ + "/sub");
  Write("sub/s.js", "");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  struct Case {
    Patterns patterns;
    std::vector<std::string> warnings;
    bool subIgnored;  // "sub/s.js", which only "*/*.js" reaches
  };
  const Case cases[] = {
      // 41 entries at the top: reading them twice passes the budget of 60.
      {{"*.js", "*.js", "*.js"}, {}, false},
      {{"*.js", "*/*.js"},
       {"the ignore pattern \"*/*.js\" reaches more than 60 entries with the patterns before it; only the paths "
        "found before that are ignored through it or any later wildcard pattern"},
       false},
      {{"*/*.js", "*.js"},
       {"the ignore pattern \"*.js\" reaches more than 60 entries with the patterns before it; only the paths "
        "found before that are ignored through it or any later wildcard pattern"},
       true},
      {{"*/*/*/*.js", "*/*/*.js", "*/*.js"},
       {"the ignore pattern \"*/*/*.js\" reaches more than 60 entries with the patterns before it; only the paths "
        "found before that are ignored through it or any later wildcard pattern"},
       false},
  };
  std::vector<std::vector<std::string>> got;
  std::vector<bool> sub;
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    pk::IgnoreMatcher matcher(c.patterns, [&](const std::string& w) { warnings.push_back(w); }, 60);
    sub.push_back(matcher.ShouldIgnore("/elsewhere/sub/s.js"));
    got.push_back(warnings);
  }
  ASSERT_EQ(::chdir(old), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i], cases[i].warnings) << i;
    EXPECT_EQ(sub[i], cases[i].subIgnored) << i;
  }
}

// The ignore files of one command share one budget and what it bought: the
// same wildcard in many files is expanded once, so only distinct patterns
// draw on the budget, and the one that spent it is named once for them all.
TEST_F(IgnoreTest, MatchersOfOneCommandExpandEachPatternOnce) {
  for (int i = 0; i < 40; ++i) Write("f" + std::to_string(i) + ".js", "");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  auto budget = pk::MakeIgnoreBudget(100);
  std::vector<std::string> warnings;
  std::vector<bool> ignored;
  for (int file = 0; file < 4; ++file) {
    pk::IgnoreMatcher matcher({"*.js"}, [&](const std::string& w) { warnings.push_back(w); }, budget);
    ignored.push_back(matcher.ShouldIgnore("/elsewhere/f1.js"));
  }
  const std::size_t left_after_repeats = budget->glob.left;
  // Distinct patterns each read the 40 entries: the third passes 100.
  for (const char* p : {"f*", "?*.js"}) {
    pk::IgnoreMatcher matcher({p}, [&](const std::string& w) { warnings.push_back(w); }, budget);
    ignored.push_back(matcher.ShouldIgnore("/elsewhere/f1.js"));
  }
  // What was expanded before the budget was spent still counts.
  ignored.push_back(pk::IgnoreMatcher({"*.js"}, nullptr, budget).ShouldIgnore("/elsewhere/f2.js"));
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(ignored, (std::vector<bool>{true, true, true, true, true, false, true}));
  EXPECT_EQ(left_after_repeats, 60u);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the ignore pattern \"?*.js\" reaches more than 100 entries with the patterns before it; "
                          "only the paths found before that are ignored through it or any later wildcard pattern"}));
  EXPECT_EQ(budget->glob.left, 0u);
}

// A matcher takes from the shared expansions only what its own patterns
// reached, however the files' patterns overlap; the same paths are
// ignored as by a matcher of its own.
TEST_F(IgnoreTest, AMatcherTakesOnlyWhatItsOwnPatternsReached) {
  for (const char* f : {"a1.js", "a2.css", "b1.js", "b2.css", "sub/a3.js"}) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + f).parent_path());
    Write(f, "");
  }
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const std::vector<Patterns> files = {{"a*"}, {"*.js", "*/*.js"}, {"b*", "a*"}, {"*.css"}, {"[", "nothing*"}, {"*/a*"}};
  const std::vector<std::string> paths = {"/x/a1.js", "/x/a2.css", "/x/b1.js", "/x/b2.css", "/x/sub/a3.js",
                                          "/x/a3.js", "/x/sub",      "/x/y/sub",  "sub/a3.js",  "/x/c.js"};
  auto budget = pk::MakeIgnoreBudget(1000);
  std::vector<std::vector<bool>> shared, alone;
  for (const auto& patterns : files) {
    const pk::IgnoreMatcher together(patterns, nullptr, budget);
    const pk::IgnoreMatcher own(patterns, nullptr, 1000);
    shared.emplace_back();
    alone.emplace_back();
    for (const auto& path : paths) {
      shared.back().push_back(together.ShouldIgnore(path));
      alone.back().push_back(own.ShouldIgnore(path));
    }
  }
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(shared, alone);
  EXPECT_EQ(alone[0], (std::vector<bool>{true, true, false, false, false, false, false, false, false, false}));
  EXPECT_EQ(alone[5], (std::vector<bool>{false, false, false, false, true, false, false, false, true, false}));
}

// The directories on the way to a link's target are judged once per
// matcher: 1,000 targets 2,000 levels down cost the length of their paths,
// not their depth times it, and each answer is the one the walk would give
// for every prefix.
TEST_F(IgnoreTest, TheWayToATargetIsJudgedInTheLengthOfItsPath) {
  auto root = fsutil::Root::Open(dir_);
  ASSERT_TRUE(root.has_value());
  auto naive = [&](const pk::IgnoreMatcher& m, const std::string& rel) {
    for (size_t end = 0; end != std::string::npos;) {
      end = rel.find('/', end + 1);
      if (m.ShouldIgnore(root->Full(rel.substr(0, end)))) return true;
    }
    return false;
  };
  const std::vector<Patterns> lists = {{}, {"secret"}, {"d/d/secret"}, {"x/d", "d/x"}, {dir_ + "/d/d"}, {".env"}};
  const std::vector<std::string> rels = {"d/d/secret/f", "d/secret", "d/d/d/f.env", "x/d/f", "d/x", "d/d", "d",
                                         "d/d/f",        ".",        "a/../d/d",    "d//x"};
  for (const auto& patterns : lists) {
    const pk::IgnoreMatcher m(patterns);
    for (int round = 0; round < 2; ++round) {
      for (const auto& rel : rels) {
        EXPECT_EQ(pk::IgnoredOnTheWay(m, *root, rel), naive(m, rel)) << rel << " " << round;
      }
    }
  }
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "d/";
  auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 60}, [&] {
    const pk::IgnoreMatcher m({"secret", "*.never"});
    for (int i = 0; i < 1000; ++i) {
      if (pk::IgnoredOnTheWay(m, *root, deep + "f" + std::to_string(i))) return false;
      if (!pk::IgnoredOnTheWay(m, *root, deep + "secret/f" + std::to_string(i))) return false;
    }
    return true;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Matching costs the path's length, whatever the number of patterns: 10,000
// patterns of every kind against 40,000 paths.
TEST_F(IgnoreTest, ManyPatternsAreMatchedBySetLookups) {
  Patterns patterns;
  for (int i = 0; i < 2500; ++i) {
    const std::string n = std::to_string(i);
    patterns.push_back("/ext/exact" + n);          // the whole path
    patterns.push_back(".e" + n);                  // an extension
    patterns.push_back("base" + n);                // a base name
    patterns.push_back("./dir" + n + "/sub/../leaf");  // trailing elements, cleaned
  }
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 60}, [&] {
    const pk::IgnoreMatcher matcher(patterns);
    int ignored = 0;
    for (int i = 0; i < 40000; ++i) {
      const std::string n = std::to_string(i % 5000);
      const std::string paths[] = {"/ext/exact" + n, "/ext/a/file.e" + n, "/ext/a/base" + n, "/ext/x/dir" + n + "/leaf"};
      ignored += matcher.ShouldIgnore(paths[i % 4]);
    }
    // Every path whose number is below 2,500 is covered, and only those;
    // a near miss is not.
    return ignored == 20000 && !matcher.ShouldIgnore("/ext/x/dir1/leafy") && !matcher.ShouldIgnore("/ext/xdir1/leaf");
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

TEST_F(IgnoreTest, ShouldIgnore) {
  struct Case {
    const char* path;
    Patterns patterns;
    bool want;
  };
  const Case cases[] = {
      {"/ext/node_modules", {"node_modules"}, true},
      {"/ext/plugins/p/node_modules", {"node_modules"}, true},
      {"/ext/my_node_modules", {"node_modules"}, false},
      {"/ext/node_modules", {"node_modules "}, false},
      {"/ext/dist/app.js.map", {".map"}, true},
      {"/ext/map", {".map"}, false},
      {"/ext/plugins/p/assets/raw", {"assets/raw"}, true},
      {"/ext/assets/raw/file", {"assets/raw"}, false},
      {"/ext/assets/rawx", {"assets/raw"}, false},
      {"/ext/xassets/raw", {"assets/raw"}, false},
      {"/ext/a/b", {"./a/b"}, true},
      {"/ext/a/b/", {"a/b"}, true},
      {"dist", {"dist"}, true},
      {"/ext/secret", {"/ext/secret"}, true},
      {"/ext/[", {"["}, true},  // malformed: still compared as text
      {"/ext/x", {"["}, false},
      {"/ext/anything", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pk::ShouldIgnore(c.path, c.patterns), c.want) << c.path;
}

TEST_F(IgnoreTest, WildcardsExpandAgainstTheWorkingDirectory) {
  Write("app.js.map", "");
  Write("style.css", "");
  std::filesystem::create_directories(dir_ + "/sub");
  const Patterns wildcard{"*.map"};
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);

  ASSERT_EQ(::chdir((dir_ + "/sub").c_str()), 0);  // holds no ".map" file
  const bool in_empty = pk::ShouldIgnore("/ext/dist/app.js.map", wildcard);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const bool same_name = pk::ShouldIgnore("/ext/dist/app.js.map", wildcard);
  const bool other_name = pk::ShouldIgnore("/ext/dist/other.map", wildcard);
  ASSERT_EQ(::chdir(old), 0);

  EXPECT_FALSE(in_empty);
  EXPECT_TRUE(same_name);
  EXPECT_FALSE(other_name);
}

}  // namespace
