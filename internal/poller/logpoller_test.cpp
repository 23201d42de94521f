/*
 * Tests the stream address parser and the poll loop. poll is driven with a scripted provider in
 * place of CloudWatch and with a logger that keeps each formatted line. The poll tests check which
 * NextToken each request carried, what was written and in what order, and that a failed call ends
 * the run with its error. The drain tests check that nothing is logged or sent when the session or
 * the address is unusable.
 */
#include "internal/poller/logpoller.h"

#include <gtest/gtest.h>

#include <deque>

namespace {
using namespace internal::poller;

class Lines : public logger {
 public:
  std::vector<std::string> lines;

 protected:
  // Formats with gofmt and stores the result, so tests compare the exact text each call produced.
  void infof(internal::controller::Format format, std::span<const platform::gofmt::Arg> args) override {
    lines.push_back(platform::gofmt::Format(format.Text(), args));
  }
};

TEST(LogPollerTest, StreamAddress) {
  auto a = ParseStreamAddress("arn:aws:logs:us-west-2:ACCOUNT:log-group:my-group:log-stream:my-stream", "123456789012");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->region, "us-west-2");
  EXPECT_EQ(a->logGroupIdentifier, "arn:aws:logs:us-west-2:123456789012:log-group:my-group:");
  EXPECT_EQ(a->logStreamName, "my-stream");
  // Only the first placeholder is replaced; the stream name keeps its colons.
  a = ParseStreamAddress("arn:aws:logs:eu-central-1:ACCOUNT:log-group:g:log-stream:s:ACCOUNT:x", "1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->logStreamName, "s:ACCOUNT:x");

  // Each of these fails: too few fields, no "log-stream:", or a region holding a dot, slash,
  // capital letter, nothing, CR/LF or "#".
  for (const char* bad : {
           "arn:aws:logs",                                         // no region field
           "arn:aws:logs:us-west-2:1:log-group:g",                 // no stream
           "arn:aws:logs:us-west-2:1:log-group:g:log-stream",      // no "log-stream:"
           "arn:aws:logs:evil.example/x:1:log-group:g:log-stream:s",
           "arn:aws:logs:US-WEST-2:1:log-group:g:log-stream:s",
           "arn:aws:logs::1:log-group:g:log-stream:s",
           "arn:aws:logs:us-west-2\r\nX: y:1:log-group:g:log-stream:s",
           "arn:aws:logs:127.0.0.1#:1:log-group:g:log-stream:s",
       }) {
    EXPECT_FALSE(ParseStreamAddress(bad, "1")) << bad;
  }
}

// Answers from a script; records each request as it was at the call.
class ScriptedLogs : public LogsProvider {
 public:
  std::deque<platform::Result<GetLogEventsOutput>> answers;
  std::vector<GetLogEventsInput> seen;
  // The request is copied before answering, so poll's later changes to its own request do not
  // alter what was recorded. An empty script answers with no events and no token.
  platform::Result<GetLogEventsOutput> GetLogEvents(const GetLogEventsInput& input) override {
    seen.push_back(input);
    if (answers.empty()) return GetLogEventsOutput{};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Every event gets timestamp 0, since only the messages and the token matter to the poll tests.
GetLogEventsOutput Events(std::vector<std::string> messages, std::string token) {
  GetLogEventsOutput o;
  for (auto& m : messages) o.Events.push_back({m, 0});
  o.NextForwardToken = token;
  return o;
}

TEST(LogPollerTest, TokenOnlyAfterTheFirstEvent) {
  ScriptedLogs logs;
  logs.answers = {Events({}, "f/1"), Events({}, "f/2"), Events({"one", "two"}, "f/3"), Events({}, "f/4"),
                  Events({"three"}, "f/5")};
  Lines out;
  GetLogEventsInput req{"grp", "str", 42, std::nullopt};
  int calls = 0;
  // The pause stands for the clock: the fifth pause ends the time. No pause
  // reaches past the end of the time, however long the interval.
  auto status = poll(logs, req, out, std::chrono::milliseconds(200), std::chrono::milliseconds(5000),
                     [&](std::chrono::milliseconds d) {
                       EXPECT_GT(d.count(), 0);
                       EXPECT_LE(d.count(), 200);
                       if (++calls == 5) std::this_thread::sleep_for(std::chrono::milliseconds(250));
                     });
  ASSERT_TRUE(status);
  // Request 3 carries no token because answers 1 and 2 had no events. Answer 3 had events, so
  // request 4 carries f/3, and request 5 carries f/4 even though answer 4 was empty.
  ASSERT_EQ(logs.seen.size(), 5u);
  EXPECT_FALSE(logs.seen[0].NextToken);
  EXPECT_FALSE(logs.seen[1].NextToken);
  EXPECT_FALSE(logs.seen[2].NextToken);
  EXPECT_EQ(logs.seen[3].NextToken, "f/3");
  EXPECT_EQ(logs.seen[4].NextToken, "f/4");
  for (const auto& r : logs.seen) EXPECT_EQ(r.StartTime, 42);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "two", "three", kSessionExpired}));
}

TEST(LogPollerTest, FailedCallEndsThePoll) {
  ScriptedLogs logs;
  logs.answers = {Events({"100% done %s"}, "f/1"), platform::Fail("GetLogEvents failed with status 500")};
  Lines out;
  GetLogEventsInput req;
  // The sleep does nothing and 14 minutes is far off, so only the failure on the second call can
  // end the loop.
  auto status = poll(logs, req, out, std::chrono::minutes(14), std::chrono::milliseconds(5000), [](auto) {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "GetLogEvents failed with status 500");
  // A message is an argument, never a format.
  EXPECT_EQ(out.lines, (std::vector<std::string>{"100% done %s", kUnexpected}));
}

TEST(LogPollerTest, DrainWithoutSession) {
  auto out = std::make_shared<Lines>();
  LogPoller poller(out, {});
  for (auto drain : {std::optional<internal::entities::LogDrain>{}, std::optional(internal::entities::LogDrain{})}) {
    auto status = poller.PollLocalLogdrain(drain);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), kMissingSession);
  }
  // The session check comes before kBeginning is logged, so nothing is written.
  EXPECT_TRUE(out->lines.empty());
}

TEST(LogPollerTest, BadAddressSendsNothing) {
  auto out = std::make_shared<Lines>();
  // The endpoint is set, yet the region is still checked before anything is signed.
  LogPoller poller(out, {.cloudAccount = "1", .endpoint = "http://127.0.0.1:1"});
  internal::entities::LogDrain drain;
  drain.CloudWatchSession = internal::entities::CloudWatchSession{"AK", "SECRETKEY", "SESSIONTOKEN",
                                                                  "arn:aws:logs:x.evil:1:log-group:g:log-stream:s"};
  auto status = poller.PollLocalLogdrain(&drain);
  ASSERT_FALSE(status);
  // The region "x.evil" fails the plain-region check. The error holds the address but not the
  // secret key, and nothing is logged because the check comes before kBeginning.
  EXPECT_EQ(status.error().Text().find("SECRETKEY"), std::string::npos);
  EXPECT_TRUE(out->lines.empty());
}

}  // namespace
