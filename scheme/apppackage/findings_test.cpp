/*
 * Tests the finding helpers: severity names, how text substituted into a finding is filtered, full
 * and user texts, how severity is read through wrapping, how Append merges errors into flat
 * groups, and how firstError picks the first error from warnings, plain errors and nested groups.
 */
#include "scheme/apppackage/findings.h"

#include <gtest/gtest.h>

namespace scheme::apppackage {
namespace {

TEST(Severity, String) {
  EXPECT_EQ(String(Severity::Warning), "Warning");
  EXPECT_EQ(String(Severity::Error), "Error");
  // Values outside the named ones print as "Severity(n)" with their number, negative ones
  // included.
  EXPECT_EQ(String(static_cast<Severity>(5)), "Severity(5)");
  EXPECT_EQ(String(static_cast<Severity>(-2)), "Severity(-2)");
}

TEST(Finding, QuotedValuesAreFilteredTheOwnWordsAreNot) {
  // Only the substituted arguments are filtered: each control byte in them (the escape, the bell,
  // the line feed and the tab) becomes one '?', while the format's own line feeds stay.
  EXPECT_EQ(Findingf("/%v: more.\n\n%s\n", "a\x1b]0;t\a\n\tb", "addr"), "/a?]0;t???b: more.\n\naddr\n");
  // %q already escapes; the filter leaves its output alone.
  EXPECT_EQ(Findingf("%q %d", "x\x1by", 3), "\"x\\x1by\" 3");
  // Quoted applies the same filter: the two-byte sequence at the start and the stray last byte
  // each become a single '?'.
  EXPECT_EQ(Quoted("\xc2\x9b" "2J\xff"), "?2J?");
}

TEST(Finding, TextsAndSeverity) {
  // With an empty short text, UserText falls back to the full text; an Error finding cannot
  // continue.
  auto plain = NewFinding("full text", "", Severity::Error);
  EXPECT_EQ(plain.Text(), "full text");
  EXPECT_EQ(UserText(plain), "full text");
  ASSERT_NE(AsFinding(plain), nullptr);
  EXPECT_FALSE(AsFinding(plain)->CanContinue());

  auto short_text = NewWarning("full text", "short");
  EXPECT_EQ(short_text.Text(), "full text");
  EXPECT_EQ(UserText(short_text), "short");
  EXPECT_EQ(SeverityOf(short_text), Severity::Warning);
  EXPECT_TRUE(AsFinding(short_text)->CanContinue());

  // An error that is no finding has no severity, and its user text is its own text.
  platform::Error os("open x: no such file or directory");
  EXPECT_FALSE(SeverityOf(os).has_value());
  EXPECT_EQ(UserText(os), os.Text());
}

TEST(Finding, AWrappedFindingIsAPlainError) {
  // Severity is read from the outermost error only, so firstError treats the wrapper as a plain
  // error with its own text.
  platform::Error wrapped("context", NewWarning("w"));
  EXPECT_FALSE(SeverityOf(wrapped).has_value());
  EXPECT_EQ(firstError(wrapped)->Text(), "context");
}

TEST(Aggregator, AppendRules) {
  EXPECT_FALSE(Append(std::nullopt, std::nullopt).has_value());
  auto a = NewWarning("a");
  auto one = Append(std::nullopt, a);
  ASSERT_TRUE(one.has_value());
  // One error appended to nothing stays itself rather than becoming a group of one.
  EXPECT_EQ(GroupMembers(*one), nullptr);  // the added error itself
  EXPECT_EQ(one->Text(), "a");
  EXPECT_EQ(Append(one, std::nullopt)->Text(), "a");

  auto two = Append(one, platform::Error("b"));
  ASSERT_NE(GroupMembers(*two), nullptr);
  EXPECT_EQ(two->Text(), "a; b");
  // Appending a group splices its members in, so the result is four flat members, not three with
  // one nested.
  auto four = Append(two, Append(platform::Error("c"), platform::Error("d")));
  ASSERT_EQ(GroupMembers(*four)->size(), 4u);
  EXPECT_EQ(four->Text(), "a; b; c; d");
  EXPECT_EQ(Flatten(four).size(), 4u);
  EXPECT_TRUE(Flatten(std::nullopt).empty());
}

TEST(Aggregator, GathersManyFindingsOneByOneInLinearTime) {
  // Each append used to copy every member gathered so far; 200,000 of them
  // took minutes that way.
  constexpr int kCount = 200000;
  MaybeError all;
  for (int i = 0; i < kCount; ++i) all = Append(std::move(all), NewWarning("w"));
  ASSERT_NE(GroupMembers(*all), nullptr);
  EXPECT_EQ(GroupMembers(*all)->size(), static_cast<size_t>(kCount));
  // 200000 letters plus 199999 separators of two bytes: 200000 + 2 × 199999 = 3 × 200000 − 2.
  EXPECT_EQ(all->Text().size(), static_cast<size_t>(kCount) * 3 - 2);  // "w; w; ...; w"
  EXPECT_EQ(Flatten(all).size(), static_cast<size_t>(kCount));
}

TEST(FirstError, Cases) {
  EXPECT_FALSE(firstError(std::nullopt).has_value());

  auto warnings = Append(Append(NewWarning("w1"), NewWarning("w2")), NewWarning("w3"));
  // A list of warnings only has no first error.
  EXPECT_FALSE(firstError(warnings).has_value());

  auto mixed = Append(NewWarning("w"), platform::Error("plain"));
  ASSERT_TRUE(firstError(mixed).has_value());
  // A plain error counts as an error even after a warning.
  EXPECT_EQ(firstError(mixed)->Text(), "plain");

  auto severe = NewFinding("five", "", static_cast<Severity>(5));
  // A severity above Error counts as an error too.
  EXPECT_EQ(firstError(Append(NewWarning("w"), severe))->Text(), "five");

  auto errors = Append(NewFinding("e1", "", Severity::Error), platform::Error("e2"));
  // Of two errors the earlier one is returned.
  EXPECT_EQ(firstError(errors)->Text(), "e1");

  // Nested groups are searched in order.
  auto nested = NewGroup({NewWarning("w"), NewGroup({NewWarning("x"), NewFinding("deep", "", Severity::Error)})});
  EXPECT_EQ(firstError(nested)->Text(), "deep");
}

}  // namespace
}  // namespace scheme::apppackage
