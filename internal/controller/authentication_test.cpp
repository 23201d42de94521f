/*
 * Tests of the sign-in controller with fakes in place of the registry service and the sign-in
 * client. Each fake records the arguments it received and returns a configurable result, so a test
 * can check what travelled between the steps and in what order. Fixture collects the controller's
 * log lines through NewLogger, so each test can also check what was logged on success and on each
 * kind of failure.
 */
#include "internal/controller/authentication.h"

#include <gtest/gtest.h>

#include <set>

namespace {
namespace ctl = internal::controller;
namespace auth = internal::service::authentication;
using Context = internal::transaction::Context;

struct FakeService final : auth::Service {
  // Names of the service methods in call order, used to check that a failed step stops the later
  // ones.
  std::vector<std::string> calls;
  std::string seed;
  platform::Result<std::string> state = std::string("ENCRYPTED");
  platform::Result<internal::entities::Tokens> tokens = internal::entities::Tokens{};
  std::string code, exchangedState, redirect;

  platform::Result<internal::entities::Tokens> ExchangeAuthorizationCode(const Context&, const std::string& c,
                                                                         const std::string& s,
                                                                         const std::string& r) override {
    calls.push_back("exchange");
    code = c;
    exchangedState = s;
    redirect = r;
    return tokens;
  }
  platform::Result<internal::entities::Tokens> ExchangeRefreshToken(const Context&, const std::string&,
                                                                    const std::string&) override {
    calls.push_back("refresh");
    return tokens;
  }
  platform::Result<std::string> GenerateState(const Context&, const std::string& s) override {
    calls.push_back("state");
    seed = s;
    return state;
  }
};

struct FakeSignIn final : internal::clients::veylaconnect::Client {
  int calls = 0;
  std::string state, redirect;
  bool consoleOnly = false;
  // Returned as given, so a test can make the sign-in step fail with any error.
  platform::Result<std::string> code = std::string("CODE");
  platform::Result<std::string> RequestAuthCode(const Context&, const std::string& s, const std::string& r,
                                                bool c) override {
    ++calls;
    state = s;
    redirect = r;
    consoleOnly = c;
    return code;
  }
};

struct Fixture {
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<FakeSignIn> signIn = std::make_shared<FakeSignIn>();
  std::vector<std::string> lines;
  ctl::AuthenticationController controller{
      .AuthService = service,
      .SignInClient = signIn,
      .DeveloperPortalClient = nullptr,
      .Logger = ctl::NewLogger([this](std::string_view l) { lines.emplace_back(l); }),
      .ConsoleOnly = true,
  };
};

TEST(AuthenticationControllerTest, RandomSeeds) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto s = ctl::generateRandomString();
    ASSERT_TRUE(s);
    // 64 bytes fill 21 full three-byte groups plus one leftover byte, giving 22 four-character
    // groups, or 88 characters. The leftover group carries "==" as padding.
    ASSERT_EQ(s->size(), 88u);
    EXPECT_EQ(s->substr(86), "==");
    // Only the URL-safe alphabet appears before the padding: letters, digits, '-' and '_'.
    for (char c : s->substr(0, 86)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    seen.insert(*s);
  }
  // Two calls give two different strings.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(AuthenticationControllerTest, TheEncryptedStateTravelsAndTheTokensComeBack) {
  Fixture f;
  internal::entities::Tokens t;
  t.Access = "access";
  t.Claims.PreferredUsername = "dev@example.com";
  f.service->tokens = t;
  auto r = f.controller.Authenticate(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Access, "access");
  EXPECT_EQ(r->Claims.PreferredUsername, "dev@example.com");
  // GenerateState runs before the exchange, and the refresh method is never called.
  EXPECT_EQ(f.service->calls, (std::vector<std::string>{"state", "exchange"}));
  EXPECT_EQ(f.service->seed.size(), 88u);
  // The sign-in client and the exchange both receive the encrypted state, never the 88-character
  // seed.
  EXPECT_EQ(f.signIn->state, "ENCRYPTED");
  EXPECT_EQ(f.signIn->redirect, "http://127.0.0.1:8085/");
  EXPECT_TRUE(f.signIn->consoleOnly);
  EXPECT_EQ(f.service->code, "CODE");
  EXPECT_EQ(f.service->exchangedState, "ENCRYPTED");
  EXPECT_EQ(f.service->redirect, "http://127.0.0.1:8085/");
  // A successful sign-in logs nothing.
  EXPECT_TRUE(f.lines.empty());
}

TEST(AuthenticationControllerTest, EachStepStopsAtItsFailure) {
  {
    Fixture f;
    f.service->state = platform::Fail("unexpected registry service HTTP error: Couldn't connect to server");
    auto r = f.controller.Authenticate(Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "unexpected registry service HTTP error: Couldn't connect to server");
    // A state failure is logged as a generic line, while the returned error keeps the service's
    // own text. The sign-in client is never called.
    EXPECT_EQ(f.lines, std::vector<std::string>{"Error: Unknown. Try running command again."});
    EXPECT_EQ(f.signIn->calls, 0);
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"state"});
  }
  {
    Fixture f;
    f.signIn->code = platform::Fail("Error: Returned authorization state does not match initial state: got x, want "
                                    "ENCRYPTED. Try running command again.");
    auto r = f.controller.Authenticate(Context::Background());
    ASSERT_FALSE(r);
    // A sign-in error without the ListenerFailure tag is logged with its own text, and the
    // exchange is skipped.
    EXPECT_EQ(f.lines, std::vector<std::string>{r.error().Text()});
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"state"});
  }
  {
    Fixture f;
    f.service->tokens = platform::Fail(auth::kExchangeFailed);
    auto r = f.controller.Authenticate(Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), auth::kExchangeFailed);
    // An exchange failure is both returned and logged with the same text.
    EXPECT_EQ(f.lines, std::vector<std::string>{auth::kExchangeFailed});
  }
}

}  // namespace
