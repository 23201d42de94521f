/*
 * Tests DecodeAnswer, which reads a GetLogEvents answer while parsing it, against a second reading
 * of the same body from a full JSON tree. Both readings are flattened into one string of
 * "timestamp:message;" entries, then "token=..." when a token is present, or "!" on refusal. One
 * equality check therefore covers events, token and refusal alike. A second test builds answers of
 * many empty events and checks the event bound under a memory and time limit.
 */
#include "internal/poller/cloudwatchlogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jsonlib/parse.h"
#include "tests/support/bounded.h"

namespace {
using namespace internal::poller;

// What a parsed answer gives, read from its whole tree: the events and the
// token, or "!" for an answer that cannot be read.
std::string FromTree(const std::string& body) {
  // Whatever Parse returns that is no object, including a top-level array or string, counts as
  // unreadable here, as DecodeAnswer also refuses non-objects.
  auto parsed = platform::jsonlib::Parse(body, false);
  if (!parsed.is_object()) return "!";
  std::string out;
  if (auto it = parsed.find("events"); it != parsed.end() && !it->is_null()) {
    if (!it->is_array()) return "!";
    for (const auto& e : *it) {
      if (!e.is_object()) return "!";
      std::string message;
      std::int64_t time = 0;
      // A missing or null message stays empty, and any other non-string makes the whole answer
      // "!". The timestamp instead falls back to 0 when it is no integer, so a lone
      // {"timestamp":2.5} gives "0:;".
      if (auto m = e.find("message"); m != e.end() && !m->is_null()) {
        if (!m->is_string()) return "!";
        message = m->get<std::string>();
      }
      if (auto t = e.find("timestamp"); t != e.end() && t->is_number_integer()) time = t->get<std::int64_t>();
      out += std::to_string(time) + ":" + message + ";";
    }
  }
  // The token follows the message rule: absent or null adds nothing, a string adds "token=" and
  // its text, and anything else gives "!".
  if (auto it = parsed.find("nextForwardToken"); it != parsed.end() && !it->is_null()) {
    if (!it->is_string()) return "!";
    out += "token=" + it->get<std::string>();
  }
  return out;
}

// Flattens DecodeAnswer's result the same way FromTree does, so a refusal from either reading
// compares as "!".
std::string Decoded(const std::string& body) {
  auto got = DecodeAnswer(body);
  if (!got) return "!";
  std::string out;
  for (const auto& e : got->Events) out += std::to_string(e.Timestamp) + ":" + e.Message + ";";
  if (got->NextForwardToken) out += "token=" + *got->NextForwardToken;
  return out;
}

// Read as it is parsed, an answer gives what its whole tree gives, repeated
// keys, nulls, nesting and wrong kinds included.
TEST(CloudWatchAnswerTest, ReadAsParsedGivesWhatTheTreeGives) {
  const std::vector<std::string> bodies = {
      R"({"events":[{"timestamp":1,"message":"first"},{"timestamp":2,"message":"second"}],"nextForwardToken":"f/1"})",
      R"({"events":[],"nextForwardToken":"f/2","nextBackwardToken":"b/1"})",
      R"({"events":null,"nextForwardToken":null})",
      R"({})",
      R"({"events":[{}],"extra":{"events":[{"message":5}],"nextForwardToken":7}})",
      R"({"events":5})",
      R"({"events":{"message":"x"}})",
      R"({"events":[1]})",
      R"({"events":[[{"message":"x"}]]})",
      R"({"events":[{"message":7}]})",
      R"({"events":[{"message":{"a":[1]}}]})",
      R"({"events":[{"message":7,"message":"later"}]})",
      R"({"events":[{"message":"earlier","message":null}]})",
      R"({"events":[{"timestamp":1,"timestamp":2.5}],"nextForwardToken":"a","nextForwardToken":null})",
      R"({"events":[{"timestamp":18446744073709551615,"m":{"message":"deep"}}]})",
      R"({"events":[{"timestamp":-3,"message":"x","more":[{"message":"y"}]}],"events":[{"message":"z"}]})",
      R"({"events":[1],"events":[]})",
      R"({"events":[],"events":5})",
      R"({"nextForwardToken":["f"]})",
      R"({"nextForwardToken":"\u00e9\n"})",
      R"([{"events":[]}])",
      R"("events")",
      R"({"events":[]} trailing)",
      R"({"events":[{"message":"unterminated)",
      "",
      std::string(600, '[') + std::string(600, ']'),
      R"({"events":[{"message":)" + std::string(520, '[') + std::string(520, ']') + "}]}",
      R"({"events":[{"message":"x"}],"nextForwardToken":"f"})" "\xff",
  };
  // Only the first 200 bytes go into a failure message, since some bodies are over a thousand
  // brackets long.
  for (const auto& body : bodies) EXPECT_EQ(Decoded(body), FromTree(body)) << body.substr(0, 200);
}

// An answer within the byte bound may hold millions of empty events: past
// the bound on events it is refused, and reading it never holds more than
// the answer itself.
TEST(CloudWatchAnswerTest, EventsPastTheBoundAreRefusedInLittleMemory) {
  // Builds {"events":[{},{},...],"nextForwardToken":"f"}, with 3 bytes for each event after the
  // first, so 2,700,000 events make a body of about 8 MB.
  const auto answer = [](std::size_t events) {
    std::string body = R"({"events":[)";
    for (std::size_t i = 0; i < events; ++i) body += i == 0 ? "{}" : ",{}";
    return body + R"(],"nextForwardToken":"f"})";
  };
  auto all = DecodeAnswer(answer(kMaxAnswerEvents));
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->Events.size(), kMaxAnswerEvents);
  // One event past the bound and a body far past it must both be refused with this exact text,
  // within 48 MiB and 30 seconds. The body is built before the bounded run starts.
  for (const std::size_t events : {kMaxAnswerEvents + 1, std::size_t{2700000}}) {
    const std::string body = answer(events);
    const auto outcome = tests::support::RunBounded({.memory_mib = 48, .seconds = 30}, [&] {
      auto got = DecodeAnswer(body);
      return !got && got.error().Text() == "GetLogEvents answer holds more than 10000 events";
    });
    EXPECT_EQ(outcome, tests::support::Outcome::kPassed) << events;
  }
}

}  // namespace
