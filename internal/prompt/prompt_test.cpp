/*
 * Tests Prompt end to end. Each test gives the prompt a StringInput, an FdInput over a pipe, or
 * the process's own file descriptor 0 redirected to a pipe, and collects everything written in an
 * ostringstream. The tests cover how the question is shown, the default taking the place of an
 * empty line, refused answers being explained and asked again, every end of input stopping the
 * loop, and several prompts reading from one reader without losing each other's buffered lines.
 */
#include "internal/prompt/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

namespace internal::prompt {
namespace {

using platform::terminal::EndOfInput;
using platform::terminal::FdInput;
using platform::terminal::StringInput;

platform::Status NotEmpty(const std::string& s) {
  if (s.empty()) return platform::Fail("Error: Invalid name; must not be empty.");
  return {};
}

TEST(Prompt, ShowsTheQuestionWithAndWithoutDefault) {
  struct Case {
    std::string def, shown;
  } cases[] = {{"", "Extension name: "}, {"my-ext", "Extension name [my-ext]: "}};
  for (const auto& c : cases) {
    std::ostringstream out;
    Prompt{.Question = "Extension name", .Default = c.def, .Writer = &out}.DisplayQuestion();
    EXPECT_EQ(out.str(), c.shown);
  }
}

TEST(Prompt, EmptyLineGivesTheDefault) {
  // The first Run reads the empty line and gets the default; the second Run reads "answer" from
  // the same reader.
  StringInput in("\nanswer\n");
  std::ostringstream out;
  Prompt p{.Question = "Target", .Default = "https://example.com", .Reader = &in, .Writer = &out};
  EXPECT_EQ(p.Run().value(), "https://example.com");
  EXPECT_EQ(p.Run().value(), "answer");
}

TEST(Prompt, RefusedAnswersAreExplainedAndAskedAgain) {
  // With no default an empty line stays empty, so NotEmpty refuses both blank lines; each refusal
  // prints the error and the question again, and "ok" is accepted.
  StringInput in("\n\nok\n");
  std::ostringstream out;
  Prompt p{.Question = "Plugin name", .Validate = NotEmpty, .Reader = &in, .Writer = &out};
  EXPECT_EQ(p.Run().value(), "ok");
  // No line feed follows a question, because the writer is a string stream and the typed answer is
  // not echoed into it.
  EXPECT_EQ(out.str(),
            "Plugin name: Error: Invalid name; must not be empty.\n"
            "Plugin name: Error: Invalid name; must not be empty.\n"
            "Plugin name: ");
}

TEST(Prompt, ValidationSeesTheDefaultedAnswer) {
  StringInput in("\n");
  std::ostringstream out;
  std::string seen = "unset";
  Prompt p{.Question = "Q", .Default = "d", .Validate = [&](const std::string& s) -> platform::Status {
             seen = s;
             return {};
           },
           .Reader = &in, .Writer = &out};
  EXPECT_EQ(p.Run().value(), "d");
  // The validator is handed "d", not the empty line that was typed.
  EXPECT_EQ(seen, "d");
}

TEST(Prompt, EndOfInputEndsTheQuestionInsteadOfAskingForever) {
  // "" ends at once; "partial" has no line feed, and the test expects EndOfInput for it; "\n" is
  // refused by NotEmpty and the next read reaches the end.
  for (const char* input : {"", "partial", "\n"}) {
    StringInput in(input);
    std::ostringstream out;
    auto r = Prompt{.Question = "Q", .Validate = NotEmpty, .Reader = &in, .Writer = &out}.Run();
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_TRUE(platform::Is<EndOfInput>(r.error())) << input;
  }
}

// Two questions answered by one write to the pipe: the second answer must not
// be lost in a buffer of the first question.
TEST(Prompt, TwoPromptsShareOneReaderOverAPipe) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  const std::string answers = "first answer\nsecond answer\n";
  // Both answers are written before either prompt reads, and the write end is closed so a further
  // read would see end of input.
  ASSERT_EQ(::write(fd[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(fd[1]);
  FdInput shared(fd[0]);
  std::ostringstream out;
  Prompt one{.Question = "One", .Reader = &shared, .Writer = &out};
  Prompt two{.Question = "Two", .Reader = &shared, .Writer = &out};
  EXPECT_EQ(one.Run().value(), "first answer");
  EXPECT_EQ(two.Run().value(), "second answer");
  EXPECT_EQ(out.str(), "One: Two: ");
  ::close(fd[0]);
}

// The same through the default reader: prompts built without a reader all
// read the process's standard input through one buffer.
TEST(Prompt, DefaultReaderIsSharedStandardInput) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  // Descriptor 0 is saved and the pipe put in its place; the saved copy restores it after the
  // three prompts.
  const int saved = ::dup(0);
  ASSERT_EQ(::dup2(fd[0], 0), 0);
  ::close(fd[0]);
  const std::string answers = "alpha\nbeta\n";
  ASSERT_EQ(::write(fd[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(fd[1]);
  std::ostringstream out;
  auto a = Prompt{.Question = "A", .Writer = &out}.Run();
  auto b = Prompt{.Question = "B", .Writer = &out}.Run();
  auto c = Prompt{.Question = "C", .Writer = &out}.Run();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(a.value(), "alpha");
  EXPECT_EQ(b.value(), "beta");
  // Both lines are used up by A and B, so C reaches end of input instead of blocking.
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(platform::Is<EndOfInput>(c.error()));
}

}  // namespace
}  // namespace internal::prompt
