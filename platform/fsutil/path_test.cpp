/*
 * Table-driven tests of the lexical path helpers, each row pairing an input with the expected
 * output. Clean is also checked to be idempotent by cleaning its own result, and Rel rows with a
 * null expectation must fail.
 */
#include "platform/fsutil/path.h"

#include <gtest/gtest.h>

namespace {
namespace fs = platform::fsutil;

// One input path and the result a helper should return for it.
struct Pair {
  const char* in;
  const char* out;
};

TEST(PathTest, Clean) {
  const Pair cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc//", "abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a/.b", "a/.b"},
      {"a/..b/c", "a/..b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::Clean(c.in), c.out) << c.in;
    // A cleaned path must come back unchanged, which also runs the AlreadyClean shortcut on every
    // expected output.
    EXPECT_EQ(fs::Clean(fs::Clean(c.in)), c.out) << "twice: " << c.in;
  }
}

TEST(PathTest, JoinBaseDirExtSplit) {
  EXPECT_EQ(fs::Join({"a", "b", "c"}), "a/b/c");
  EXPECT_EQ(fs::Join({"a", "", "c"}), "a/c");
  EXPECT_EQ(fs::Join({"", ""}), "");
  EXPECT_EQ(fs::Join({"", "a"}), "a");
  EXPECT_EQ(fs::Join({"/", "a"}), "/a");
  EXPECT_EQ(fs::Join({"a/", "b/"}), "a/b");
  // Join cleans after joining, so the ".." removes "a": "a/../b" becomes "b".
  EXPECT_EQ(fs::Join({"a", "../b"}), "b");
  // The leading "." element is dropped by the clean.
  EXPECT_EQ(fs::Join({".", "x.map"}), "x.map");

  // "/." gives "." because Base strips only trailing separators, and the last element after the
  // final "/" is ".".
  const Pair base[] = {{"", "."},   {".", "."},      {"/.", "."}, {"/", "/"},     {"////", "/"},
                       {"x/", "x"}, {"abc", "abc"},  {"abc/def", "def"}, {"a/b/.x", ".x"}, {"a/b/c.", "c."},
                       {"a/b/c.x", "c.x"}};
  for (const auto& c : base) EXPECT_EQ(fs::Base(c.in), c.out) << c.in;

  // Dir cleans the prefix up to the last separator: "/." keeps "/", and "a//b/" collapses to
  // "a/b".
  const Pair dir[] = {{"", "."},         {".", "."},      {"/.", "/"},        {"/", "/"},    {"////", "/"},
                      {"/foo", "/"},     {"x/", "x"},     {"abc", "."},       {"abc/def", "abc"},
                      {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"}, {"a/b/c.x", "a/b"}, {"a//b/", "a/b"}};
  for (const auto& c : dir) EXPECT_EQ(fs::Dir(c.in), c.out) << c.in;

  // Ext looks only inside the last element, so "a.dir/b" has none, and "x." returns the lone dot.
  const Pair ext[] = {{"path.go", ".go"}, {"path.pb.go", ".go"}, {"a.dir/b", ""}, {"a.dir/b.go", ".go"},
                      {"a.dir/", ""},     {".map", ".map"},      {"x", ""},       {"x.", "."}};
  for (const auto& c : ext) EXPECT_EQ(fs::Ext(c.in), c.out) << c.in;

  EXPECT_EQ(fs::Split("a/b"), std::make_pair(std::string("a/"), std::string("b")));
  // Split keeps the trailing separator on the directory half and leaves an empty file part.
  EXPECT_EQ(fs::Split("a/b/"), std::make_pair(std::string("a/b/"), std::string("")));
  EXPECT_EQ(fs::Split("a"), std::make_pair(std::string(""), std::string("a")));
  EXPECT_EQ(fs::Split("/"), std::make_pair(std::string("/"), std::string("")));

  EXPECT_TRUE(fs::IsAbs("/a"));
  EXPECT_FALSE(fs::IsAbs("a/b"));
  EXPECT_FALSE(fs::IsAbs(""));
  // With "/" as the separator, ToSlash returns the path unchanged.
  EXPECT_EQ(fs::ToSlash("a/b"), "a/b");
}

TEST(PathTest, Rel) {
  struct Case {
    const char* base;
    const char* targ;
    const char* want;  // null: an error
  };
  // A base that climbs out with "..", or a pair with one absolute and one relative path, has no
  // answer, so those rows fail; "/../../a/b" cleans to "/a/b" before comparing.
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/.", "."},
      {"./a/b", "a/b", "."},
      {"a/b", "./a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d", "a/b/", "../.."},
      {"a/b/c/d/", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/a/b/.", "/a/b", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/../../a/b", "/a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"..", ".", nullptr},
      {"..", "a", nullptr},
      {"../..", "..", nullptr},
      {"a", "/a", nullptr},
      {"/a", "a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = fs::Rel(c.base, c.targ);
    if (c.want == nullptr) {
      // For an error row only the failure is checked; its text is not compared.
      EXPECT_FALSE(r.has_value()) << c.base << " " << c.targ;
    } else {
      ASSERT_TRUE(r.has_value()) << c.base << " " << c.targ << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.base << " " << c.targ;
    }
  }
}

}  // namespace
