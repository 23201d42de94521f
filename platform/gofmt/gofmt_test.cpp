/*
 * Checks the Go-style formatter byte for byte against Go's output. The tests cover common verbs,
 * argument text that holds directives, the Shown and Texts filters, lists and maps, and Quote and
 * QuoteRune escaping. They also cover width, precision and flags, shortest float printing, Go's
 * forms for wrong verbs and missing or extra arguments, and Errorf's choice of cause.
 */
#include "platform/gofmt/gofmt.h"

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace platform::gofmt {
namespace {

TEST(GoFmt, CommonVerbs) {
  EXPECT_EQ(Sprintf("Error: %v %v", "Invalid name;", "must be between 3 and 32 characters."),
            "Error: Invalid name; must be between 3 and 32 characters.");
  // An empty argument still leaves its separator, so the result ends in a space.
  EXPECT_EQ(Sprintf("Error: %v %v", "Sentence.", ""), "Error: Sentence. ");
  EXPECT_EQ(Sprintf("%s [%v]: ", std::string("Name"), 42), "Name [42]: ");
  EXPECT_EQ(Sprintf("expected %d, got %d", 36, int64_t{-32}), "expected 36, got -32");
  EXPECT_EQ(Sprintf("%t|%v", true, false), "true|false");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  // %x of a string hexes its bytes rather than failing.
  EXPECT_EQ(Sprintf("%x %X %x", 255, 255u, "hi"), "ff FF 6869");
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  // An error prints its text for %s and quotes it for %q, with the inner quote escaped.
  EXPECT_EQ(Sprintf("%s|%q", Error("boom"), Error("b\"m")), "boom|\"b\\\"m\"");
  EXPECT_EQ(Sprintf("%v", nullptr), "<nil>");
  EXPECT_EQ(Sprintf("%c", 0x263A), "\xe2\x98\xba");
}

TEST(GoFmt, UserTextIsNeverAFormat) {
  // Directives inside an argument are copied literally, because only the format is walked.
  EXPECT_EQ(Sprintf("%v", "50%d %s"), "50%d %s");
  EXPECT_EQ(Sprintf("%s", "%!"), "%!");
}

TEST(GoFmt, ShownFiltersWhatVerbsPrintNotTheFormat) {
  const Shown upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return out;
  };
  // The format's letters and line breaks stay lowercase; the filter receives what %s and %q print,
  // the quotes of %q included.
  EXPECT_EQ(SprintfShown(upper, "line one\n\n%s: %q %d\n", "name", "quo", 7), "line one\n\nNAME: \"QUO\" 7\n");
  EXPECT_EQ(SprintfShown(upper, "%v", "a", "extra"), "A%!(EXTRA string=EXTRA)");
  // A null filter gives exactly the plain Sprintf result.
  EXPECT_EQ(SprintfShown(nullptr, "%v %%", "same"), Sprintf("%v %%", "same"));
}

// Only what a verb prints of a text argument is filtered: an error's text,
// a number and the format stay as they are.
TEST(GoFmt, TextsFiltersOnlyTextArguments) {
  const Shown bar = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = c == '\n' ? '|' : c;
    return out;
  };
  // Only String arguments lose their line breaks: the error keeps its \n, and %q has already
  // escaped g\nh before the filter runs, so nothing changes there.
  EXPECT_EQ(SprintfTexts(bar, "a\n%s %v %d %q\n", "b\nc", platform::Error("e\nf"), 7, "g\nh"),
            "a\nb|c e\nf 7 \"g\\nh\"\n");
  // In the EXTRA list, the string value is still filtered.
  EXPECT_EQ(SprintfTexts(bar, "%v", 1, "x\ny"), "1%!(EXTRA string=x|y)");
}

TEST(GoFmt, Lists) {
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(Sprintf("%q", std::vector<std::string>{"a", "b"}), "[\"a\" \"b\"]");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{}), "[]");
  // The verb applies to each element, so %d works on a list.
  EXPECT_EQ(Sprintf("%d", std::vector<int>{1, 2}), "[1 2]");
  // Keys print in std::map order, whatever the order of the initializer.
  EXPECT_EQ(Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
}

TEST(GoFmt, Quote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf", "\"\\u0085\\u00a0\\u200b\\ufeff\""},
      {"<&>'", "\"<&>'\""},
  };
  // Each case is checked directly and through %q, which share one escaping path.
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
    EXPECT_EQ(Sprintf("%q", c.in), c.out) << c.in;
  }
  EXPECT_EQ(Sprintf("%q", 'x'), "'x'");
  // A single quote is escaped only when it is the delimiter; inside double quotes it stays bare,
  // as the last case shows.
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

TEST(GoFmt, WidthPrecisionFlags) {
  EXPECT_EQ(Sprintf("[%5d|%-5d|%05d|%+d]", 42, 42, -42, 7), "[   42|42   |-0042|+7]");
  EXPECT_EQ(Sprintf("[%6s|%-6s|%.2s]", "ab", "ab", "\xc3\xa9t\xc3\xa9"), "[    ab|ab    |\xc3\xa9t]");
  // An int does not convert for %f, so the second value prints in the wrong-verb form.
  EXPECT_EQ(Sprintf("%.1f MiB of %.1f MiB", 33554433.0 / 1048576, 32), "32.0 MiB of %!f(int=32) MiB");
  // The double nearest 0.05 lies slightly above it, so %.1f rounds it up to 0.1.
  EXPECT_EQ(Sprintf("%.1f|%.1f|%.3f|%f", 32.0, 0.05, 2.0 / 3, 1.5), "32.0|0.1|0.667|1.500000");
  EXPECT_EQ(Sprintf("%8.3f|%-8.2f|", 3.14159, 2.5), "   3.142|2.50    |");
  // Precision turns off the zero flag, so %08.3d pads 007 with spaces.
  EXPECT_EQ(Sprintf("%#x|%08.3d", 255, 7), "0xff|     007");
}

TEST(GoFmt, FloatsPrintShortest) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},       {1, "1"},           {1.5, "1.5"},
      {-0.25, "-0.25"}, {100000, "100000"}, {1000000, "1e+06"},
      {123456789, "1.23456789e+08"},       {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e100, "1e+100"},
  };
  // %v stays plain for exponents from -4 through 5 and uses shortest round-trip digits; 2^64 needs
  // 17 of them.
  for (const auto& c : cases) EXPECT_EQ(Sprintf("%v", c.in), c.out);
  // Infinities carry a sign even without the plus flag; NaN never does.
  EXPECT_EQ(Sprintf("%v|%v|%v", std::nan(""), INFINITY, -INFINITY), "NaN|+Inf|-Inf");
  EXPECT_EQ(Sprintf("%e|%g|%.2e", 1234.5678, 1234.5678, 1234.5678),
            "1.234568e+03|1234.5678|1.23e+03");
}

TEST(GoFmt, MistakesPrintLikeGo) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Sprintf("%t", 1.5), "%!t(float64=1.5)");
  EXPECT_EQ(Sprintf("%s", nullptr), "%!s(<nil>)");
  EXPECT_EQ(Sprintf("%d", Error("e")), "&{%!d(string=e)}");
  // A missing argument prints in place, while extra ones are appended after the whole output.
  EXPECT_EQ(Sprintf("%v %v", 1), "1 %!v(MISSING)");
  EXPECT_EQ(Sprintf("%v", 1, "a", true), "1%!(EXTRA string=a, bool=true)");
  EXPECT_EQ(Sprintf("trailing %"), "trailing %!(NOVERB)");
  // An unknown verb is a wrong verb for every kind.
  EXPECT_EQ(Sprintf("%z", 1), "%!z(int=1)");
}

TEST(GoFmt, ErrorfWraps) {
  Error cause("disk full");
  // %w prints like %v and makes the Error argument it consumes the cause.
  Error e = Errorf("unable to read %v: %w", "manifest.json", cause);
  EXPECT_EQ(e.Text(), "unable to read manifest.json: disk full");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "disk full");
  // Without %w no cause is kept, even when an Error is among the arguments.
  Error plain = Errorf("no wrap %v", cause);
  EXPECT_EQ(plain.Text(), "no wrap disk full");
  EXPECT_EQ(plain.Cause(), nullptr);
}

}  // namespace
}  // namespace platform::gofmt
