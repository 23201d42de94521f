/*
 * Tests the table writer, Title, DisplayWidth, WrapString, Printable and PrintableLine. Most cases
 * compare exact output text. The wrap test checks WrapString against WrapEveryWay on random texts.
 * The large-table test runs Write and WrapString under memory and time bounds, with a stream
 * buffer that only counts what it receives.
 */
#include "platform/table/table.h"
#include "platform/table/printable.h"
#include "platform/table/table_testing.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "tests/support/bounded.h"

namespace platform::table {
namespace {

TEST(TableTest, HeaderOnlyTableIsFourLines) {
  // With no rows the table is four lines: frame, header, frame, closing frame; each width comes
  // from its header alone, such as 12 for "SUBMITTED AT".
  EXPECT_EQ(Render({"Version", "Submitted At", "Submitted By", "Published", "Preview"}, {}),
            "+---------+--------------+--------------+-----------+---------+\n"
            "| VERSION | SUBMITTED AT | SUBMITTED BY | PUBLISHED | PREVIEW |\n"
            "+---------+--------------+--------------+-----------+---------+\n"
            "+---------+--------------+--------------+-----------+---------+\n");
}

TEST(TableTest, HeaderCentredOddBlankRightNumbersRightAligned) {
  // "long-identifier" sets ID to 15 columns, so "ID" gets 6 blanks left and 7 right; " 42 " trims
  // to a plain number and is right-aligned with its own blanks kept; "1,23" has a group of two
  // digits, so it stays left.
  const std::string got = Render({"ID", "Count", "Note"}, {
                                                             {"a", "7", "x"},
                                                             {"long-identifier", "1,234.5", "-12"},
                                                             {"b", " 42 ", "1,23"},
                                                         });
  EXPECT_EQ(got,
            "+-----------------+---------+------+\n"
            "|       ID        |  COUNT  | NOTE |\n"
            "+-----------------+---------+------+\n"
            "| a               |       7 | x    |\n"
            "| long-identifier | 1,234.5 |  -12 |\n"
            "| b               |     42  | 1,23 |\n"
            "+-----------------+---------+------+\n");
}

// The 52-column description wraps at 30 into lines of 29 and 22 columns, so the column is 29 wide;
// the one-line cells get blanks on the second line.
TEST(TableTest, LongCellWrapsAndOtherCellsStayOnFirstLine) {
  const std::string got =
      Render({"Name", "Status", "Description"},
             {{"workflows_task", "active", "Runs a task inside a workflow when the trigger fires"}});
  EXPECT_EQ(got,
            "+----------------+--------+-------------------------------+\n"
            "|      NAME      | STATUS |          DESCRIPTION          |\n"
            "+----------------+--------+-------------------------------+\n"
            "| workflows_task | active | Runs a task inside a workflow |\n"
            "|                |        | when the trigger fires        |\n"
            "+----------------+--------+-------------------------------+\n");
}

TEST(TableTest, LongWordKeepsItsWidthAndLineBreaksBecomeBlanks) {
  // The 34-column word widens its own wrap limit and stays whole; "one\ntwo" flattens to "one
  // two", which fits in 7 columns.
  const std::string word(34, 'w');
  EXPECT_EQ(Render({"A", "B"}, {{word, "one\ntwo"}}),
            "+------------------------------------+---------+\n"
            "|                 A                  |    B    |\n"
            "+------------------------------------+---------+\n"
            "| " + word + " | one two |\n"
            "+------------------------------------+---------+\n");
}

TEST(TableTest, WideAndCombiningCharactersMeasuredByColumns) {
  // "日本" takes four columns, "e" with a combining acute one.
  EXPECT_EQ(Render({"Name", "X"}, {{"日本", "e\u0301"}, {"abcde", "zz"}}),
            "+-------+----+\n"
            "| NAME  | X  |\n"
            "+-------+----+\n"
            "| 日本  | e\u0301  |\n"
            "| abcde | zz |\n"
            "+-------+----+\n");
}

// Each half is 20 columns and goes on its own line, so the column is 20 wide and the frame has 22
// dashes.
TEST(TableTest, WideCharactersWrapByColumns) {
  // Twenty wide characters in two words: 42 columns, wrapped at the blank.
  const std::string a = "漢字漢字漢字漢字漢字", b = "かなかなかなかなかな";
  EXPECT_EQ(Render({"T"}, {{a + " " + b}}),
            "+----------------------+\n"
            "|          T           |\n"
            "+----------------------+\n"
            "| " + a + " |\n"
            "| " + b + " |\n"
            "+----------------------+\n");
}

TEST(TableTest, ShortRowsGetEmptyCells) {
  // The missing second cell is read as empty and padded to the column's one-column width.
  EXPECT_EQ(Render({"A", "B"}, {{"x"}}),
            "+---+---+\n"
            "| A | B |\n"
            "+---+---+\n"
            "| x |   |\n"
            "+---+---+\n");
}

TEST(TableTest, WriteSendsTheTableToTheStream) {
  std::ostringstream out;
  // Write to a string stream gives the same text Render would return.
  Write(out, {"Permission"}, {{"View extension"}});
  EXPECT_EQ(out.str(),
            "+----------------+\n"
            "|   PERMISSION   |\n"
            "+----------------+\n"
            "| View extension |\n"
            "+----------------+\n");
}

// A "." stays only when each neighbour it has is a digit or blank, so ".5" keeps it and "x." turns
// it into a blank that is then trimmed; "ß" stays as it is.
TEST(TableTest, Titles) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Submitted At", "SUBMITTED AT"},
      {"Extension  ID", "EXTENSION  ID"},
      {"role_name", "ROLE NAME"},
      {"_lead_", "LEAD"},
      {"v1.5", "V1.5"},
      {"v.5", "V 5"},
      {"1.5", "1.5"},
      {"a.b", "A B"},
      {"1. 2", "1. 2"},
      {".5", ".5"},
      {"x.", "X"},
      {"über", "ÜBER"},
      {"straße", "STRAßE"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.in), c.want) << c.in;
}

TEST(TableTest, DisplayWidths) {
  const struct {
    const char* in;
    int want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},
      {"ｱ", 1},         // halfwidth katakana
      {"Ａ", 2},        // fullwidth letter
      {"e\u0301", 1},   // combining acute
      {"a\u200Bb", 2},  // zero-width space
      {"\x1b[31mred\x1b[0m", 3},
      {"\xff\xfe", 2},  // invalid bytes count one each
      {"😀", 2},
      {"한", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
}

// With limit 6, "aaa" + "bb cc" costs 3² + 1² = 10, less than the 0 + 4² = 16 of "aaa bb" + "cc";
// the last line costs nothing.
TEST(TableTest, WrapKeepsRaggednessLow) {
  // A greedy fill would leave "ccc" alone on the second line.
  EXPECT_EQ(WrapString("aaa bb cc ddddd", 6), (std::vector<std::string>{"aaa", "bb cc", "ddddd"}));
  // "enormousword" widens the limit to 12, and the 17 columns of both words do not fit, so they go
  // on two lines.
  EXPECT_EQ(WrapString("tiny enormousword", 5), (std::vector<std::string>{"tiny", "enormousword"}));
  EXPECT_EQ(WrapString("one", 30), (std::vector<std::string>{"one"}));
  // Empty text is one empty word, so there is one empty line.
  EXPECT_EQ(WrapString("", 0), (std::vector<std::string>{""}));
}

using testing::WrapEveryWay;

// Wrapping works from the last word back over a bounded window: it breaks
// where trying every way would, blanks in a row, wide words, lines over the
// limit and all.
TEST(TableTest, WrapBreaksWhereTryingEveryWayWould) {
  // A fixed seed makes every round repeatable.
  std::mt19937 random(20240531);
  // The empty piece makes blanks in a row; the 45-column piece is wider than any limit tried, so
  // it widens the limit; the escape piece is measured without its codes.
  const std::vector<std::string> pieces = {"a", "bb", "ccc", "dddd", "eeeee", "", "漢字", "x\u0301", "\x1b[1mb\x1b[0m",
                                           std::string(17, 'w'), std::string(45, 'W')};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int words = 1 + static_cast<int>(random() % 40);
    for (int w = 0; w < words; ++w) text += (w == 0 ? "" : " ") + pieces[random() % pieces.size()];
    // Limits run from 0 to 30, so many words are wider than the limit.
    const int limit = static_cast<int>(random() % 31);
    EXPECT_EQ(WrapString(text, limit), WrapEveryWay(text, limit)) << text << " at " << limit;
  }
}

// A row holds one 100,000-column cell, so every row is that wide: the table
// is written a line at a time, never held whole, and wrapping a long text
// costs time linear in it.
TEST(TableTest, LargeTablesAreWrittenALineAtATime) {
  // Counts what it is given and keeps nothing.
  struct Counting : std::streambuf {
    std::size_t bytes = 0, lines = 0;
    // Counts the line feeds in each block passed to write; overflow covers single characters.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      bytes += static_cast<std::size_t>(n);
      lines += static_cast<std::size_t>(std::count(s, s + n, '\n'));
      return n;
    }
    int overflow(int c) override {
      ++bytes;
      lines += c == '\n';
      return c;
    }
  };
  struct Case {
    std::size_t rows, width;
  };
  // The second case has ten times the rows and ten times the width: its output is 20,004 lines of
  // 100,031 bytes, about 2 GB, far above the 64 MiB allowed.
  for (const Case c : {Case{2000, 10000}, Case{20000, 100000}}) {
    const auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 60}, [&] {
      std::vector<std::vector<std::string>> rows(c.rows, {"workflows_task", "active", "short"});
      // One unbroken word does not wrap, so it sets the column width, and every row is padded to
      // it.
      rows[0][2] = std::string(c.width, 'd');
      Counting counting;
      std::ostream out(&counting);
      Write(out, {"Name", "Status", "Description"}, rows);
      // A line is "|" plus, for each column, its width and 3 for " ", " |", plus the line feed; at
      // width 10,000 that is 1 + 17 + 9 + 10,003 + 1 = 10,031.
      const std::size_t line = 1 + (14 + 3) + (6 + 3) + (c.width + 3) + 1;
      // The extra 4 lines are the three frames and the header line.
      return counting.lines == c.rows + 4 && counting.bytes == line * (c.rows + 4);
    });
    EXPECT_EQ(outcome, tests::support::Outcome::kPassed) << c.rows << " rows";
  }
  for (const std::size_t words : {std::size_t{50000}, std::size_t{500000}}) {
    const auto outcome = tests::support::RunBounded({.memory_mib = 128, .seconds = 60}, [&] {
      std::string text;
      // Every seventh word is 16 columns and the rest are 2; the trailing blank ends the text with
      // an empty word.
      for (std::size_t i = 0; i < words; ++i) text += i % 7 == 0 ? "sixteen-letters! " : "ab ";
      const auto lines = WrapString(text, kMaxCellWidth);
      std::size_t joined = 0;
      for (const auto& l : lines) joined += l.size() + 1;
      // Each line plus one separator adds up to the text plus one only if no byte is lost or
      // added; more than words / 15 lines shows the text was really wrapped.
      return joined == text.size() + 1 && lines.size() > words / 15;
    });
    EXPECT_EQ(outcome, tests::support::Outcome::kPassed) << words << " words";
  }
}

TEST(PrintableTest, ControlsBecomeQuestionMarksOtherTextStays) {
  struct Case {
    std::string in, text, line;
  };
  // Each case gives the input, then what Printable and PrintableLine must return; they differ only
  // where the input has line feeds or tabs.
  const std::vector<Case> cases = {
      {"plain \xc3\xa9 \xe2\x96\xb8 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x96\xb8 \xf0\x9f\x98\x80",
       "plain \xc3\xa9 \xe2\x96\xb8 \xf0\x9f\x98\x80"},
      {"a\nb\tc", "a\nb\tc", "a?b?c"},
      {"\x1b]0;title\x07\x1b[2J\r\x7f", "?]0;title??[2J??", "?]0;title??[2J??"},
      {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "?31m ? \xc2\xa0", "?31m ? \xc2\xa0"},  // C1 controls; NBSP stays
      {"\x9b" "2J \xff \xe2\x96", "?2J ? ??", "?2J ? ??"},  // bytes that are not UTF-8
      {std::string("nul\0end", 7), "nul?end", "nul?end"},
      // Right-to-left override and isolate, marks, zero-width space, word
      // joiner, byte-order mark; the joiners of scripts and emoji stay.
      {"a\xe2\x80\xaeRTL\xe2\x81\xa6x\xe2\x80\x8f\xd8\x9c", "a?RTL?x??", "a?RTL?x??"},
      {"\xe2\x80\x8bz\xe2\x81\xa0\xef\xbb\xbf", "?z??", "?z??"},
      {"\xe2\x80\x8c\xe2\x80\x8d", "\xe2\x80\x8c\xe2\x80\x8d", "\xe2\x80\x8c\xe2\x80\x8d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.in), c.text) << c.in;
    EXPECT_EQ(PrintableLine(c.in), c.line) << c.in;
  }
}

}  // namespace
}  // namespace platform::table
