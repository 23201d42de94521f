#include "platform/fsutil/match.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/testing.h"
#include "platform/fsutil/testing_match.h"
#include "tests/support/bounded.h"

namespace {
namespace fs = platform::fsutil;

TEST(MatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    bool bad;
  };
  const Case cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\u263Ab", true, false},
      {"a[^a]b", "a\u263Ab", true, false},
      {"a???b", "a\u263Ab", false, false},
      {"a[^a][^a][^a]b", "a\u263Ab", false, false},
      {"[a-\u03B6]*", "\u03B1", true, false},
      {"*[a-\u03B6]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "x", true, false},
      {"[\\-x]", "-", true, false},
      {"[\\-x]", "a", false, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[x-]", "z", false, true},
      {"[-x]", "x", false, true},
      {"[-x]", "-", false, true},
      {"[-x]", "a", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x", "xxx", true, false},
      {"*.map", "app.js.map", true, false},
      {"*.map", "dist/app.js.map", false, false},
  };
  for (const auto& c : cases) {
    auto r = fs::Match(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(r.has_value()) << c.pattern << " " << c.name;
      EXPECT_EQ(r.error().Text(), "syntax error in pattern");
      EXPECT_TRUE(platform::Is<fs::BadPattern>(r.error()));
    } else {
      ASSERT_TRUE(r.has_value()) << c.pattern << " " << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.match) << c.pattern << " " << c.name;
    }
  }
}

// The compiled pattern answers as Go's matcher, which reads the pattern's
// text at every try. Short random patterns and names over the bytes that
// matter (meta characters, the separator, a two-byte letter, bytes that are
// not UTF-8), malformed ones included; then long patterns of well-formed
// pieces, whose chunks after a star are looked for at every start at once
// (up to several words of elements), against names made to fit them and
// names that nearly fit.
TEST(MatchTest, CompiledPatternsAnswerAsGo) {
  std::mt19937 rng(20240601);
  auto pick = [&](const auto& from) { return std::string(from[rng() % std::size(from)]); };
  auto compare = [](const std::string& pattern, const std::string& name) {
    const auto want = fs::testing::ReferenceMatch(pattern, name);
    auto compiled = fs::GlobPattern::Compile(pattern);
    auto got = fs::Match(pattern, name);
    if (got.has_value() != want.has_value() || compiled.has_value() != want.has_value()) return false;
    return !want || (*got == *want && compiled->Matches(name) == *want);
  };
  const std::string_view bytes[] = {"a", "b", "/", "*", "?", "[", "]", "^", "-", "\\", "\u00E9", "\xC3", "\xFF"};
  for (int i = 0; i < 60000; ++i) {
    std::string pattern, name;
    for (size_t n = rng() % 10; n > 0; --n) pattern += pick(bytes);
    for (size_t n = rng() % 9; n > 0; --n) name += pick(bytes);
    ASSERT_TRUE(compare(pattern, name)) << pattern << " " << name;
  }
  // Each piece with a text that fits it; a star takes some letters.
  const std::pair<std::string_view, std::string_view> pieces[] = {
      {"a", "a"}, {"b", "b"}, {"?", "\u00E9"}, {"?", "b"}, {"[ab]", "b"}, {"[^b]", "\u00E9"}, {"[^b]", "\xC3"},
      {"[a-\u00E9]", "c"}, {"[^\u00E9]", "\xA9"}, {"\u00E9", "\u00E9"}, {"\xC3", "\xC3"}, {"[\u00E9\xC3\xA9]", "\u00E9"},
      {"[/]", "/"}, {"\\*", "*"}, {"*", ""}, {"*", "a\u00E9"}};
  int fitting = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string pattern, name;
    for (size_t n = rng() % (i < 850 ? 40 : 160); n > 0; --n) {
      const auto& [piece, text] = pieces[rng() % std::size(pieces)];
      pattern += piece;
      name += text;
    }
    for (int j = 0; j < 4; ++j) {
      std::string near = name;
      if (j > 0 && !near.empty()) near[rng() % near.size()] = "ab/"[rng() % 3];
      if (j == 3) near = "a" + near;
      ASSERT_TRUE(compare(pattern, near)) << pattern << " " << near;
      fitting += *fs::Match(pattern, near);
    }
  }
  EXPECT_GT(fitting, 1000);
}

// A class is read once, when the pattern is compiled: a name is tested
// against it by its merged ranges, so classes of 6,000 and 60,000 bytes
// cost a name what a short one does, and a name costs at most its length
// times the pattern's elements.
TEST(MatchTest, AClassCostsItsSizeOnceNotPerTry) {
  auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 60}, [] {
    for (size_t bytes : {6000u, 60000u}) {
      std::string cls = "[";
      for (size_t i = 0; i < bytes / 3; ++i) cls += "a-a";
      const std::string pattern = "*" + cls + "]z";
      auto p = fs::GlobPattern::Compile(pattern);
      if (!p) return false;
      for (int i = 0; i < 30000; ++i) {
        const std::string name = std::to_string(i) + std::string(200, 'b');
        if (p->Matches(name) || !p->Matches(name + "az")) return false;
      }
      // One call compiles its pattern once, whatever the name's length.
      auto m = fs::Match(pattern, std::string(100000, 'b') + "az");
      if (!m || !*m) return false;
    }
    // Many stars each take the first place their chunk fits: linear in the
    // name, as Go's matcher is.
    std::string stars;
    for (int i = 0; i < 20000; ++i) stars += "*a";
    auto m = fs::Match(stars + "*b", std::string(200000, 'a'));
    return m && !*m;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

class GlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    for (const char* dir : {"a", "a/sub", "b", "c.map"}) std::filesystem::create_directories(root_ + "/" + dir);
    for (const char* f : {"x.map", "y.map", "z.js", "a/one.map", "b/two.map", "a/sub/three.map", "[x]"}) {
      std::ofstream(root_ + "/" + f) << "x";
    }
  }
  fs::testing::ScratchDir scratch_{"glob-test-*"};
  std::string root_ = scratch_.Path();
};

TEST_F(GlobTest, ListsSortedMatches) {
  auto r = fs::Glob(root_ + "/*.map");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{root_ + "/c.map", root_ + "/x.map", root_ + "/y.map"}));

  r = fs::Glob(root_ + "/*/*.map");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{root_ + "/a/one.map", root_ + "/b/two.map"}));

  r = fs::Glob(root_ + "/[ab]/s?b");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{root_ + "/a/sub"}));

  // A literal path yields itself when it exists, nothing otherwise.
  r = fs::Glob(root_ + "/z.js");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{root_ + "/z.js"}));
  r = fs::Glob(root_ + "/nothing");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());

  // Escaped meta characters match themselves.
  r = fs::Glob(root_ + "/\\[x\\]");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{root_ + "/[x]"}));
}

// A NUL ends the name the system sees: the file before it is not a match.
TEST_F(GlobTest, ANameWithANulMatchesNothing) {
  using namespace std::string_literals;
  for (const std::string& pattern : {root_ + "/z.js\0tail"s, root_ + "/a\0x/*"s, root_ + "/*/sub\0"s}) {
    auto r = fs::Glob(pattern);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty()) << (*r)[0];
  }
}

TEST_F(GlobTest, RelativePatternsUseTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  auto r = fs::Glob("*.map");
  auto sub = fs::Glob("a/*");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{"c.map", "x.map", "y.map"}));
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(*sub, (std::vector<std::string>{"a/one.map", "a/sub"}));
}

// A pattern of many elements costs linear time and no stack: past Go's
// limit of nested levels it is malformed, below it every level is expanded,
// and a syntax error at any level is still found.
TEST_F(GlobTest, PatternsOfManyElementsCostLinearTime) {
  auto deep = [](int levels, const std::string& last) {
    std::string p;
    for (int i = 0; i < levels; ++i) p += "*/";
    return p + last;
  };
  struct Case {
    std::string pattern;
    bool bad;
    std::vector<std::string> matches;
  };
  const std::vector<Case> cases = {
      {root_ + "/" + deep(32000, "x"), true, {}},
      {root_ + "/" + deep(10000, "x"), true, {}},
      {root_ + "/" + deep(9998, "x"), false, {}},
      {root_ + "/" + deep(2, "three.map"), false, {root_ + "/a/sub/three.map"}},
      {root_ + "/[ab/" + deep(5000, "x"), true, {}},
      {root_ + "/" + deep(5000, "[x"), true, {}},
      {root_ + "/" + deep(5000, "\\"), true, {}},
      {root_ + "/" + std::string(60000, '*') + "/*.map", false, {root_ + "/a/one.map", root_ + "/b/two.map"}},
  };
  fs::GlobBudget budget{1000000};
  auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 60}, [&] {
    for (const auto& c : cases) {
      auto r = fs::GlobBounded(c.pattern, budget);
      if (r.has_value() == c.bad || (r && r->matches != c.matches)) return false;
      if (!r && !platform::Is<fs::BadPattern>(r.error())) return false;
    }
    return true;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Expansions sharing a budget stop together once it is spent.
TEST_F(GlobTest, ABudgetIsSharedByEveryPatternExpandedAgainstIt) {
  fs::GlobBudget budget{7};  // the top holds 7 entries
  auto first = fs::GlobBounded(root_ + "/*.map", budget);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->truncated);
  EXPECT_EQ(first->matches.size(), 3u);
  auto second = fs::GlobBounded(root_ + "/*.js", budget);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->truncated);
  EXPECT_TRUE(second->matches.empty());
  EXPECT_TRUE(budget.exhausted);
}

TEST_F(GlobTest, MalformedPatternIsAnErrorEvenWithoutMatches) {
  for (const std::string& p : {root_ + "/[", root_ + "/nothing/[", std::string("[]"), root_ + "/*\\"}) {
    auto r = fs::Glob(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_TRUE(platform::Is<fs::BadPattern>(r.error())) << p;
  }
}

}  // namespace
