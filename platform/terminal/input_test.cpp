#include "platform/terminal/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
