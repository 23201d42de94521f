/*
 * Tests the semver parsers and range constraints with table-driven cases. It covers lenient Parse
 * results and its fixed error text, where the range and strict parsers differ in what they accept,
 * precedence over a list in standard order, and Constraints::Parse plus Check on versions built by
 * NewVersion. Each assertion streams its input into the failure message, so a failing row can be
 * found in its table.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace platform::semver {
namespace {

// Each row gives the input, the expected Core(), and the separate pre-release and metadata parts.
// Together the rows show the lenient rules: "v" is dropped, missing parts are padded ("1" gives
// "1.0.0"), leading zeros are read as numbers ("01.02.03" gives "1.2.3") and a fourth number is
// discarded.
TEST(SemVer, LenientParse) {
  struct Case {
    const char* in;
    const char* core;
    const char* pre;
    const char* meta;
  } cases[] = {
      {"1.2.3", "1.2.3", "", ""},
      {"v1.2.3", "1.2.3", "", ""},
      {"1", "1.0.0", "", ""},
      {"1.2", "1.2.0", "", ""},
      {"1.2.3-beta.1", "1.2.3", "beta.1", ""},
      {"1.2.3-dev+build.7", "1.2.3", "dev", "build.7"},
      {"1.2.3+meta-data", "1.2.3", "", "meta-data"},
      {"01.02.03", "1.2.3", "", ""},
      {"1.2.3.4", "1.2.3", "", ""},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().Text();
    EXPECT_EQ(v->Core(), c.core) << c.in;
    EXPECT_EQ(v->prerelease, c.pre) << c.in;
    EXPECT_EQ(v->metadata, c.meta) << c.in;
  }
  // Rejected inputs include a leading blank, an empty part after "-" or "+", an empty identifier
  // in "a..b", an underscore, a wildcard and a major above 64 bits. The error must repeat the
  // input exactly after the fixed prefix.
  for (const char* bad : {"", "v", "1.", ".1", "1..2", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                          "1.2.3-be_ta", "1.2.x", " 1.2.3", "99999999999999999999.0.0"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().Text(), std::string("malformed version: ") + bad);
  }
}

// Unlike Parse, NewVersion refuses a fourth number and reports overflow with its own segment
// message. StrictNewVersion also refuses "v", a short core, and leading zeros in numbers and
// numeric pre-release identifiers.
TEST(SemVer, RangeParsers) {
  EXPECT_EQ(NewVersion("v1.2")->Core(), "1.2.0");
  EXPECT_EQ(NewVersion("2147483647.0.0")->major, 2147483647u);
  EXPECT_EQ(NewVersion("1.2.3.4").error().Text(), "Invalid Semantic Version");
  EXPECT_EQ(NewVersion("1.2.3-").error().Text(), "Invalid Semantic Version");
  EXPECT_EQ(NewVersion("99999999999999999999.0.0").error().Text(),
            "Error parsing version segment: strconv.ParseUint: parsing "
            "\"99999999999999999999\": value out of range");
  EXPECT_TRUE(StrictNewVersion("1.0.0-alpha.1+001"));
  for (const char* bad : {"v1.2.3", "1.2", "01.2.3", "1.2.3-01", "1.2.3-alpha..1"})
    EXPECT_FALSE(StrictNewVersion(bad)) << bad;
  // "0a" passes even though it starts with zero, because an identifier with a letter is not
  // numeric.
  EXPECT_TRUE(StrictNewVersion("1.2.3-0a"));
}

// Each adjacent pair must compare less one way and greater the other. This covers numeric
// identifiers compared as numbers ("beta.2" before "beta.11"), a shorter identifier list first
// ("alpha" before "alpha.1"), a pre-release below its release, and majors compared numerically
// ("2.0.0" before "10.0.0").
TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                           "1.1.0",            "2.0.0",         "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *Parse(ordered[i]);
    auto b = *Parse(ordered[i + 1]);
    EXPECT_TRUE(a.LessThan(b)) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(b.GreaterThan(a));
  }
  // Build metadata does not affect equality, and String() rebuilds mixed identifiers in their
  // parsed order.
  EXPECT_TRUE(Parse("1.0.0+a")->Equal(*Parse("1.0.0+b")));
  EXPECT_EQ(Parse("1.2.3-x.7.z")->String(), "1.2.3-x.7.z");
}

// A bound with missing parts acts as a wildcard: 1.2.9 is not above "1.2" but is at most "1.2".
// "^0.0.3" rejects 0.0.4. A pre-release version matches only when the constraint itself names a
// pre-release.
TEST(SemVer, Constraints) {
  struct Case {
    const char* constraint;
    const char* version;
    bool ok;
  } cases[] = {
      {">= 1.2.3", "1.2.3", true},     {">= 1.2.3", "1.2.2", false},
      {">=1.2.3, <2.0.0", "1.9.9", true}, {">=1.2.3 <2.0.0", "2.0.0", false},
      {"> 1.2", "1.2.9", false},       {"> 1.2", "1.3.0", true},
      {"<= 1.2", "1.2.9", true},       {"<= 1.2", "1.3.0", false},
      {"1.2.x", "1.2.7", true},        {"1.2.x", "1.3.0", false},
      {"*", "0.0.1", true},            {"= 1.0.0", "1.0.0", true},
      {"!= 1.0.0", "1.0.0", false},    {"!= 1.0.0", "1.0.1", true},
      {"~1.2.3", "1.2.9", true},       {"~1.2.3", "1.3.0", false},
      {"^1.2.3", "1.9.0", true},       {"^1.2.3", "2.0.0", false},
      {"^0.2.3", "0.2.9", true},       {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.4", false},      {"< 1.0 || >= 3", "0.5.0", true},
      {"< 1.0 || >= 3", "2.0.0", false}, {"< 1.0 || >= 3", "3.1.0", true},
      {">= 1.0.0", "1.5.0-beta", false}, {">= 1.5.0-alpha", "1.5.0-beta", true},
      {"< 2147483647", "2147483646.0.0", true}, {"< 2147483647", "2147483647.0.0", false},
      // Bounds above the largest numbers carry over rather than wrap to 0.
      {"^18446744073709551615.0.0", "18446744073709551615.0.0", true},
      {"~18446744073709551615.18446744073709551615.1", "18446744073709551615.18446744073709551615.7", true},
      {"18446744073709551615.x", "18446744073709551615.9.9", true},
      {"> 18446744073709551615.x", "18446744073709551615.5.0", false},
      {"<= 18446744073709551615.x", "3.0.0", true},
      {"<= 1.18446744073709551615", "1.18446744073709551615.5", true},
      {"<= 1.18446744073709551615", "2.0.0", false},
      {"^0.18446744073709551615.1", "0.18446744073709551615.4", true},
      {"^0.18446744073709551615.1", "1.0.0", false},
  };
  for (const auto& c : cases) {
    auto cs = Constraints::Parse(c.constraint);
    ASSERT_TRUE(cs) << c.constraint;
    EXPECT_EQ(cs->Check(*NewVersion(c.version)), c.ok) << c.constraint << " / " << c.version;
  }
  // Every malformed constraint, including an empty one, an operator without a version, a number
  // after a wildcard, a reversed operator and a trailing "||", reports the whole input after
  // "improper constraint: ".
  for (const char* bad : {"", ">= ", ">= abc", "~> 1.x.2", "=! 1", "1.2.3 ||"}) {
    auto cs = Constraints::Parse(bad);
    ASSERT_FALSE(cs) << bad;
    EXPECT_EQ(cs.error().Text(), std::string("improper constraint: ") + bad);
  }
}

}  // namespace
}  // namespace platform::semver
