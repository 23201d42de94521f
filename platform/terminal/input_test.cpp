#include "platform/terminal/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/support.h"

namespace platform::terminal {
namespace {

struct PipePair {
  int fd[2];
  PipePair() { EXPECT_EQ(::pipe(fd), 0); }
  ~PipePair() {
    CloseWrite();
    ::close(fd[0]);
  }
  void Write(const std::string& s) { ASSERT_EQ(::write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void CloseWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

// Answers written ahead in one go must all reach the questions that follow,
// and an unfinished last line is not an answer.
TEST(FdInput, KeepsLinesThatArriveTogether) {
  PipePair p;
  p.Write("first\nsecond\r\n\nthird");
  p.CloseWrite();
  FdInput in(p.fd[0]);
  EXPECT_EQ(in.ReadLine().value(), "first");
  EXPECT_EQ(ReadInput(in).value(), "second");
  EXPECT_EQ(in.ReadLine().value(), "");
  auto end = in.ReadLine();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(Is<EndOfInput>(end.error()));
  EXPECT_EQ(end.error().Text(), "EOF");
  EXPECT_FALSE(in.ReadLine().has_value()) << "stays at the end";
}

TEST(FdInput, LongLinesAndBytesShareTheBuffer) {
  PipePair p;
  std::string big(10000, 'x');
  p.Write("ab" + big + "\nrest\n");
  p.CloseWrite();
  FdInput in(p.fd[0]);
  EXPECT_EQ(in.ReadByte(-1).value(), std::optional<char>('a'));
  EXPECT_EQ(in.ReadLine().value(), "b" + big);
  EXPECT_EQ(in.ReadLine().value(), "rest");
  auto end = in.ReadByte(-1);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(Is<EndOfInput>(end.error()));
}

TEST(FdInput, ByteWaitEndsEmptyWhenNothingComes) {
  PipePair p;
  FdInput in(p.fd[0]);
  EXPECT_EQ(in.ReadByte(10).value(), std::nullopt);
  p.Write("z");
  EXPECT_EQ(in.ReadByte(1000).value(), std::optional<char>('z'));
}

// A line of the bound is an answer; one byte more is refused once the bound
// has come, and nothing after it is read as an answer, line or byte.
TEST(FdInput, LinesPastTheBoundAreRefusedAndEndTheInput) {
  tests::support::TempDir dir;
  const std::string most(kMaxLineBytes, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // read before the refusal
  };
  const std::vector<Case> cases = {
      {most + "\n" + most + "\r\nnext\n", {most, most, "next"}},
      {"first\n" + most + "b\nyes\n", {"first"}},
      {most + "b\r\nyes\n", {}},
      // Without a line feed at all, from a file of 16 MiB: refused after
      // the bound, without the rest.
      {std::string(16u << 20, 'x'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto path = dir / "input";
    tests::support::WriteFile(path, c.text);
    auto outcome = tests::support::RunBounded({.memory_mib = 8, .seconds = 20}, [&] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      FdInput in(fd);
      for (const auto& want : c.lines) {
        auto line = in.ReadLine();
        if (!line || *line != want) return false;
      }
      if (c.lines.size() == 3) return Is<EndOfInput>(in.ReadLine().error());
      for (int k = 0; k < 2; ++k) {
        auto refused = in.ReadLine();
        if (refused || !Is<LineTooLong>(refused.error()) ||
            refused.error().Text() != "read standard input: a line is longer than 1 MiB") {
          return false;
        }
      }
      auto byte = in.ReadByte(-1);
      if (byte || !Is<LineTooLong>(byte.error())) return false;
      // Not read to its end: the rest is left where it is.
      return ::lseek(fd, 0, SEEK_CUR) < static_cast<off_t>(2 * kMaxLineBytes);
    });
    EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
  }
}

TEST(StringInput, SameLineRules) {
  StringInput in("one\r\ntwo\nunfinished");
  EXPECT_EQ(in.ReadLine().value(), "one");
  EXPECT_EQ(in.ReadLine().value(), "two");
  auto end = in.ReadLine();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(Is<EndOfInput>(end.error()));
  EXPECT_FALSE(in.ReadByte(-1).has_value());
}

TEST(Stdin, IsOneReaderForTheProcess) {
  EXPECT_EQ(&Stdin(), &Stdin());
  EXPECT_EQ(Stdin().Fd(), 0);
}

}  // namespace
}  // namespace platform::terminal
