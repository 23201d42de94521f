// Answers no real server gives: too large, broken late, nested deep, holding
// terminal controls, or times past the last representable year. Each ends
// with a clear error and exit code 1 (or is shown harmlessly), never with a
// crash, unbounded memory or a terminal taken over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// No byte that would start a terminal control: C0 controls but line feed,
// DEL, and the C1 controls in their UTF-8 form.
bool Harmless(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

// Window title, bell, screen clear, carriage return, clipboard write (OSC
// 52), CSI as a C1 control, as JSON escapes.
const std::string kHostile = R"(a\u001b]0;owned\u0007\u001b[2J\rb\u001b]52;c;ZWNobw==\u0007\u009b31m)";
const std::string kShown = "a?]0;owned??[2J?b?]52;c;ZWNobw==??31m";

TEST(AnswersTest, ServerTextReachesTheTerminalWithoutControls) {
  struct Case {
    std::string name;
    std::string path;
    Reply reply;
    std::vector<std::string> args;
    std::string shown;  // where the text shows, with its controls replaced
    int exit = 1;
  };
  const std::vector<Case> cases = {
      {"an error message", "/roles", RegistryError(500, "NEW_9.9", kHostile), {"view", "roles"},
       "Error: Trouble executing command: " + kShown + ". Try running command again.\n"},
      {"an error body that is not JSON", "/roles",
       Reply{.status = 502, .body = "\x1b]0;owned\x07\r\n<html>", .content_type = "text/html"}, {"view", "roles"}, ""},
      {"role names", "/roles",
       Reply{.body = R"([{"id":"ROLE_A","name":")" + kHostile + R"(","permissions":{"extension.view":true}}])"},
       {"view", "roles"}, "", 0},
      {"team users", "/teams/" + kTeam,
       Reply{.body = R"({"teamId":")" + kTeam + R"(","users":[{"username":")" + kHostile + R"(","roleName":"x"}]})"},
       {"view", "team", "-t", kTeam}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", kBase + c.path, c.reply);
    auto r = reg(c.args, elsewhere.Path());
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    EXPECT_TRUE(Harmless(r.out)) << r.out;
    EXPECT_TRUE(Harmless(r.err)) << r.err;
    if (!c.shown.empty()) {
      EXPECT_EQ(r.err, c.shown);
    }
  }
}

TEST(AnswersTest, ATranslationServiceErrorBodyIsShownWithoutControls) {
  FakeServer service;
  Kolv kolv;
  kolv.Env("KOLV_TRANSLATION_BASE", service.Url());
  Extension ext;
  WriteFile(ext.dir / "assets/translations/en.json", R"({"meta":{"namespace":"a"},"strings":{}})");
  service.On("GET", "/localization/v1/translations",
             Reply{.status = 503, .body = "down\x1b]0;owned\x07\r", .content_type = "text/plain"});
  kolv.Dir(ext.Root());
  auto r = kolv({"update", "translations"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Trouble pulling translation files: down?]0;owned??. Try running command again.\n");
}

TEST(AnswersTest, AnAnswerPastTheLimitIsRefused) {
  Registry reg;
  TempDir elsewhere;
  // 64 MiB is the most any answer may hold; this one is larger.
  std::string huge = "[" + std::string((64u << 20) + 16, ' ') + "]";
  reg.server.On("GET", kBase + "/roles", Reply{.body = std::move(huge)});
  auto r = reg({"view", "roles"}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("response body larger than 67108864 bytes"));
}

TEST(AnswersTest, ALateSyntaxErrorIsFoundInOnePass) {
  // 4 MiB of text, then the error. An error body that is not the registry's
  // record becomes the message, as far as it was read: the whole 512-byte
  // pieces up to the one that shows the error, here all of it.
  const std::string text(4u << 20, 'a');
  const std::string errorBody = R"({"errorCode":"NEW_9.9","message":")" + text + R"("x)";
  const std::string successBody = R"([{"id":"ROLE_A","name":")" + text + R"("x)";
  struct Case {
    std::string name;
    Reply reply;
    std::string start, end;  // of standard error
  };
  const std::vector<Case> cases = {
      {"an error body", Reply{.status = 404, .body = errorBody}, "Error: Trouble executing command: " + errorBody,
       ". Try running command again.\n"},
      {"a success body", Reply{.body = successBody}, "", "invalid character 'x' after object key:value pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", kBase + "/roles", c.reply);
    auto r = reg({"view", "roles"}, elsewhere.Path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Compared, not printed: the texts are megabytes long.
    EXPECT_TRUE(r.err.starts_with(c.start)) << r.err.substr(0, 200);
    EXPECT_NE(r.err.find(c.end, c.start.size()), std::string::npos) << r.err.substr(0, 200);
  }
}

TEST(AnswersTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Reply> replies = {
      Reply{.body = deep},
      Reply{.body = R"([{"id":"ROLE_A","name":"n","permissions":)" + deep + "}]"},
      Reply{.status = 500, .body = R"({"errorCode":"NEW_9.9","message":)" + deep + "}"},
  };
  for (const auto& reply : replies) {
    Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", kBase + "/roles", reply);
    auto r = reg({"view", "roles"}, elsewhere.Path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, Not(HasSubstr("AddressSanitizer")));
  }
}

TEST(AnswersTest, SessionTimesPastTheLastYearAreRefused) {
  struct Case {
    std::string iat, expiresIn;
  };
  const std::vector<Case> cases = {
      {"9223372036854775807", "3600"},
      {"1700000000", "9223372036854775807"},
      {"253402300799", "1"},
      {"1e300", "3600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iat + " + " + c.expiresIn);
    Kolv kolv;
    WriteFile(kolv.ConfigFile(), R"({"datacenter":"pdx1","veylaconnect":{"expires_in":)" + c.expiresIn +
                                     R"(,"claims":{"iat":)" + c.iat + R"(,"sub":"USR_1"}}})");
    auto r = kolv({"view", "session"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "expiration time is out of range\n");
  }
}

}  // namespace
}  // namespace management_e2e
