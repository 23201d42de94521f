/*
 * Tests the list chooser in both of its modes. Piped runs feed answers through a StringInput and
 * compare the exact prompt text. Terminal runs use a pseudo-terminal: a thread types keys on the
 * master side after a delay, another thread keeps reading whatever reaches the master, and the
 * fixture checks that Run puts the slave's line modes back as they were. WrapColumns is tested on
 * its own for tabs, wrapping, cutting, wide characters and controls. Two tests check the escape
 * sequences a redraw writes to move back over the rows drawn before.
 */
#include "platform/terminal/select.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace platform::terminal {
namespace {

const std::vector<std::string> kItems{"pdx1", "b1-prv", "gov1"};

// Runs a Select over kItems with the given answer lines and starting cursor. When shown is given,
// everything written is copied into it, so a test can check the prompt text as well as the result.
Result<Choice> Piped(const std::string& answers, int cursor = 0, std::string* shown = nullptr) {
  StringInput in(answers);
  std::ostringstream out;
  Select s{.label = "Which datacenter would you like to use?", .items = kItems, .cursor_pos = cursor, .in = &in, .out = &out};
  auto r = s.Run();
  if (shown) *shown = out.str();
  return r;
}

TEST(SelectPiped, ListsEntriesWithNumbers) {
  std::string shown;
  ASSERT_TRUE(Piped("2\n", 0, &shown));
  // The default in brackets is the cursor entry counted from 1, so cursor 0 reads [1].
  EXPECT_EQ(shown,
            "Which datacenter would you like to use?\n  1) pdx1\n  2) b1-prv\n  3) gov1\n"
            "Enter a number from 1 to 3 [1]: ");
}

// Each case gives the answer lines, the starting cursor and the expected 0-based index. Numbers
// count from 1 and blanks around them are trimmed. An empty line takes the cursor entry, and a
// cursor past the end (9) lands on the last entry. Exact text also matches. In the last case 0, 4,
// x and an overflowing number are each refused before 1 is accepted.
TEST(SelectPiped, Answers) {
  struct Case {
    std::string answers;
    int cursor;
    int index;
  } cases[] = {
      {"2\n", 0, 1},        {" 3 \n", 0, 2},      {"\n", 0, 0},   {"\n", 2, 2},
      {"\n", 9, 2},         {"gov1\n", 0, 2},     {"0\n4\nx\n99999999999\n1\n", 2, 0},
  };
  for (const auto& c : cases) {
    auto r = Piped(c.answers, c.cursor);
    ASSERT_TRUE(r.has_value()) << c.answers;
    EXPECT_EQ(r->index, c.index) << c.answers;
    EXPECT_EQ(r->label, kItems[c.index]) << c.answers;
  }
}

// A number out of range and text that differs from an entry only in case are both refused with a
// message quoting the answer. The prompt repeats until 3 is read.
TEST(SelectPiped, RefusedAnswersAreNamedAndAskedAgain) {
  std::string shown;
  ASSERT_EQ(Piped("7\nGOV1\n3\n", 0, &shown)->index, 2);
  EXPECT_NE(shown.find("Invalid choice \"7\"; enter a number from 1 to 3.\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Invalid choice \"GOV1\"; enter a number from 1 to 3.\n"), std::string::npos) << shown;
}

// Empty input, a refused answer followed by end of input, and a final partial line that is not an
// entry all end in EndOfInput instead of asking forever.
TEST(SelectPiped, EndOfInputIsAnErrorNotALoop) {
  for (const char* answers : {"", "x\n", "x\nno-newline"}) {
    auto r = Piped(answers);
    ASSERT_FALSE(r.has_value()) << answers;
    EXPECT_TRUE(Is<EndOfInput>(r.error())) << answers;
  }
}

// A Select without items fails even though an answer is waiting.
TEST(SelectPiped, NoEntriesIsAnError) {
  StringInput in("1\n");
  std::ostringstream out;
  EXPECT_FALSE((Select{.label = "x", .in = &in, .out = &out}.Run().has_value()));
}

// Like Piped, but for SelectWithAdd, with a validator that refuses only empty text.
Result<Choice> PipedAdd(const std::string& answers, std::vector<std::string> items, std::string* shown = nullptr) {
  StringInput in(answers);
  std::ostringstream out;
  SelectWithAdd s{.label = "Would you like to add a description?",
                  .items = std::move(items),
                  .add_label = "Add a translation key",
                  .validate = [](const std::string& t) -> Status {
                    if (t.empty()) return Fail("must not be empty");
                    return {};
                  },
                  .in = &in,
                  .out = &out};
  auto r = s.Run();
  if (shown) *shown = out.str();
  return r;
}

TEST(SelectWithAddPiped, ChoosesOrAdds) {
  std::string shown;
  auto chosen = PipedAdd("1\n", {"No (default)"}, &shown);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->index, 0);
  EXPECT_EQ(chosen->label, "No (default)");
  // With an add row, the prompt also offers a new entry and names it by add_label.
  EXPECT_EQ(shown,
            "Would you like to add a description?\n  1) No (default)\n"
            "Enter a number from 1 to 1, or a new entry (Add a translation key) [1]: ");

  auto byDefault = PipedAdd("\n", {"No (default)"});
  ASSERT_TRUE(byDefault);
  EXPECT_EQ(byDefault->index, 0);

  // Text that is neither a number nor an entry becomes the new entry with index -1, trimmed of the
  // blanks around it.
  auto added = PipedAdd("  my.key \n", {"No (default)"});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->index, -1);
  EXPECT_EQ(added->label, "my.key");
}

// With no entries no list is printed and only the new entry is asked for. The empty first line is
// refused with the validator's message after the prompt, then example.com is taken.
TEST(SelectWithAddPiped, WithoutEntriesAsksForTheNewOneUntilValid) {
  std::string shown;
  auto added = PipedAdd("\nexample.com\n", {}, &shown);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->index, -1);
  EXPECT_EQ(added->label, "example.com");
  EXPECT_EQ(shown,
            "Would you like to add a description?\n"
            "Add a translation key: must not be empty\nAdd a translation key: ");
}

TEST(SelectWithAddPiped, EndOfInputIsAnError) {
  for (auto items : {std::vector<std::string>{}, std::vector<std::string>{"No (default)"}}) {
    // With an entry, 5 is out of range and input then ends. Without entries, the empty line fails
    // validation and input then ends. Both give EndOfInput.
    auto r = PipedAdd(items.empty() ? "\n" : "5\n", items);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is<EndOfInput>(r.error()));
  }
}

// A pseudo-terminal stands in for the user's terminal: the test types keys
// on the master side while the list reads the slave side.
class SelectOnTerminal : public ::testing::Test {
 protected:
  // Opens the pseudo-terminal and saves the slave's modes for TearDown to compare. The drain
  // thread reads the master until reading fails, so anything reaching it is consumed and writes to
  // the slave do not stall on a full buffer.
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    drain_ = std::thread([fd = master_] {
      char buf[512];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  // Compares the local and input flags with those saved, so a Run that leaves raw mode on fails
  // here. The slave is closed first, which makes the drain thread's reads fail so it can be joined
  // after the master is closed.
  void TearDown() override {
    termios after{};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag) << "terminal mode restored";
    EXPECT_EQ(after.c_iflag, before_.c_iflag) << "terminal mode restored";
    ::close(slave_);
    if (typist_.joinable()) typist_.join();
    ::close(master_);
    drain_.join();
  }
  // Keys arrive once the list has had time to switch the terminal to raw mode.
  void Type(std::string keys) {
    // The keys are written from their own thread after 150 ms, so Run is already reading in raw
    // mode when they arrive. typist_ holds one thread at a time, so a test that types twice must
    // join the first before calling Type again.
    typist_ = std::thread([fd = master_, keys] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      ASSERT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    });
  }
  // master_ is where the test's threads write keys and drain output; slave_ is given to FdInput as
  // the list's terminal.
  int master_ = -1, slave_ = -1;
  termios before_{};
  std::thread drain_, typist_;
};

// Three Down keys from the first of three entries stop on the last one instead of wrapping, and
// one Up then leaves the cursor on b1-prv. Had the cursor wrapped, Up would end on gov1. The last
// line written repeats the label with the chosen entry.
TEST_F(SelectOnTerminal, ArrowKeysAndEnter) {
  FdInput in(slave_);
  std::ostringstream out;
  Type("\x1b[B\x1b[B\x1b[B\x1b[A\r");
  auto r = Select{.label = "Pick", .items = kItems, .in = &in, .out = &out}.Run();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->index, 1);
  EXPECT_EQ(r->label, "b1-prv");
  EXPECT_TRUE(out.str().ends_with("\xe2\x9c\x94 Pick b1-prv\n")) << out.str();
}

// Starting on item-6 with three rows shown, item-4 appears and item-3 never does, so the window is
// item-4 to item-6. One Down then picks item-7.
TEST_F(SelectOnTerminal, StartsOnTheCursorAndScrollsWithinTheVisibleRows) {
  FdInput in(slave_);
  std::ostringstream out;
  std::vector<std::string> items;
  for (int i = 0; i < 10; ++i) items.push_back("item-" + std::to_string(i));
  Type("\x1b[B\r");
  auto r = Select{.label = "Pick", .items = items, .size = 3, .cursor_pos = 6, .hide_help = true, .in = &in, .out = &out}.Run();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->index, 7);
  const std::string shown = out.str();
  EXPECT_EQ(shown.find("item-3"), std::string::npos) << "only three rows around the cursor are drawn";
  EXPECT_NE(shown.find("item-4"), std::string::npos);
  EXPECT_EQ(shown.find("arrow keys"), std::string::npos) << "help hidden";
}

// Ctrl-C after a key gives Interrupted. The first typist is joined before Type starts another one,
// and a second Run over the same input reads Ctrl-D as EndOfInput.
TEST_F(SelectOnTerminal, CtrlCAndCtrlDAreErrors) {
  FdInput in(slave_);
  std::ostringstream out;
  Type("\x1b[B\x03");
  auto r = Select{.label = "Pick", .items = kItems, .in = &in, .out = &out}.Run();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is<Interrupted>(r.error()));
  typist_.join();
  Type("\x04");
  r = Select{.label = "Pick", .items = kItems, .in = &in, .out = &out}.Run();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is<EndOfInput>(r.error()));
}

// Up from the starting entry reaches the add row. Enter there asks for the text, and the typed
// line becomes the new entry with index -1.
TEST_F(SelectOnTerminal, AddRowAsksForTheEntry) {
  FdInput in(slave_);
  std::ostringstream out;
  Type("\x1b[A\rmy.domain.com\n");
  auto r = SelectWithAdd{.label = "How would you like to proceed?",
                         .items = {"I have already set up my valid domains"},
                         .add_label = "Add a new valid domain to your extension",
                         .in = &in,
                         .out = &out}
               .Run();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->index, -1);
  EXPECT_EQ(r->label, "my.domain.com");
}

// Enter alone picks the listed entry, so the cursor does not begin on the add row.
TEST_F(SelectOnTerminal, AddVariantStartsOnTheFirstEntry) {
  FdInput in(slave_);
  std::ostringstream out;
  Type("\r");
  auto r = SelectWithAdd{.label = "Q", .items = {"No (default)"}, .add_label = "Add", .in = &in, .out = &out}.Run();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->index, 0);
  EXPECT_EQ(r->label, "No (default)");
}

// The first row reaches column 3 before the tab, so the tab becomes five blanks to reach column 8.
TEST(WrapColumns, TabsFirstThenWordsOntoAsManyRowsAsTheyNeed) {
  using V = std::vector<std::string>;
  // The tab of a toggle row reaches the next stop; nothing is cut.
  EXPECT_EQ(WrapColumns("  \xe2\x9c\x94\tAlpha", 79, 2), V{"  \xe2\x9c\x94     Alpha"});
  // At width 10, "? one two" takes 9 columns and adding " three" would make 15, so three starts a
  // new row indented by 2.
  EXPECT_EQ(WrapColumns("? one two three four", 10, 2), (V{"? one two", "  three", "  four"}));
  // A word longer than a row is cut; a blank at a break is dropped.
  EXPECT_EQ(WrapColumns("? abcdefghijkl", 6, 2), (V{"? abcd", "  efgh", "  ijkl"}));
  EXPECT_EQ(WrapColumns("ab cd", 2, 2), (V{"ab", "cd"}));
  // Wide characters take two columns; controls, line feeds included, one "?".
  EXPECT_EQ(WrapColumns("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 4, 0), (V{"\xe4\xb8\xad\xe4\xb8\xad", "\xe4\xb8\xad"}));
  // The escape byte, the bell byte and the line feed each become one "?", so the label cannot move
  // the cursor or break the row.
  EXPECT_EQ(WrapColumns("a\x1b]0;t\a\nb", 80, 2), V{"a?]0;t??b"});
  // Empty text still gives one empty row.
  EXPECT_EQ(WrapColumns("", 80, 2), V{""});
}

// A label longer than the terminal is wrapped rather than cut, and every
// redraw goes back over all the rows the last one took.
TEST_F(SelectOnTerminal, LongLabelsWrapAndRedrawsRewindEveryRow) {
  // Setting a 40-column window on the slave makes the label wrap. The expected rows have the "? "
  // prefix on the first row and a two-blank indent on the rows after it.
  winsize ws{.ws_row = 24, .ws_col = 40, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
  FdInput in(slave_);
  std::ostringstream out;
  Type("\x1b[B\r");
  const std::string label =
      "You have created the maximum number of connections for this extension. Would you like to update your "
      "\"crm\" connection?";
  auto r = Select{.label = label, .items = {"yes", "no"}, .in = &in, .out = &out}.Run();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->index, 1);
  const std::string shown = out.str();
  EXPECT_NE(shown.find("? You have created the maximum number\n  of connections for this extension.\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("  Would you like to update your \"crm\"\n  connection?\n"), std::string::npos) << shown;
  // Help (2 rows at 40 columns), the label (4), two entries: 8 rows, then 8 again.
  EXPECT_NE(shown.find("\r\x1b[8A\x1b[J"), std::string::npos) << shown;
}

// A list that starts after a question on the same line (column 35 here)
// redraws and clears from that column on, so the question stays; keys typed
// before the terminal said where its cursor was are kept.
TEST(SelectAfterText, RedrawsFromTheColumnItStartedIn) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  // The terminal: a Down key typed early, then the cursor report, then Enter.
  std::thread terminal([master] {
    std::string seen;
    char buf[512];
    bool answered = false;
    while (true) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      // The loop ends when the slave and master are closed and reads fail.
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      // Answers the cursor position request only once. A Down key is sent ahead of the report of
      // row 7, column 36, so Run must keep keys that arrive while it waits for the report. Enter
      // follows after a pause.
      if (!answered && seen.find("\x1b[6n") != std::string::npos) {
        answered = true;
        const std::string reply = "\x1b[B\x1b[7;36R";
        (void)!::write(master, reply.data(), reply.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!::write(master, "\r", 1);
      }
    }
  });
  FdInput in(slave);
  std::ostringstream out;
  auto r = Select{.label = "How would you like to proceed", .items = {"Continue", "Pause"}, .hide_help = true,
                  .in = &in, .out = &out}
               .Run();
  ::close(slave);
  ::close(master);
  terminal.join();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Pause is the second entry, which shows the Down key typed early was applied.
  EXPECT_EQ(r->label, "Pause");
  const std::string shown = out.str();
  // Three rows drawn: back up over them, to column 36, and clear from there.
  EXPECT_NE(shown.find("\r\x1b[3A\x1b[36G\x1b[J"), std::string::npos) << shown;
  // A rewind that clears from the start of the row must not appear, since it would erase the
  // question.
  EXPECT_EQ(shown.find("\r\x1b[3A\x1b[J"), std::string::npos) << shown;
}

}  // namespace
}  // namespace platform::terminal
