/*
 * Tests the authentication service and its registry-backed repository. In the service cases, each
 * call goes to a FakeRepo that counts calls. Empty arguments must be rejected in a fixed order
 * with a specific message and never reach the repository, while valid calls are forwarded exactly
 * once. The repository cases pair the web repository with a scripted server and check the request
 * targets and bodies sent. They also check how a token reply maps into entities::Tokens and how a
 * registry failure surfaces from each of the three calls.
 */
#include "internal/service/authentication/authentication.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace authentication_cases {
namespace au = internal::service::authentication;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;

// Its percent-encoded form must appear in the expected exchange target.
const std::string kRedirect = "http://127.0.0.1:8085/";


// Counts every call and returns empty tokens, or the seed behind "enc:". The count alone tells
// whether the service forwarded.
struct FakeRepo : au::Repository {
  int calls = 0;
  platform::Result<ent::Tokens> ExchangeAuthorizationCode(const Context&, const std::string&, const std::string&,
                                                          const std::string&) override {
    ++calls;
    return ent::Tokens{};
  }
  platform::Result<ent::Tokens> ExchangeRefreshToken(const Context&, const std::string&, const std::string&) override {
    ++calls;
    return ent::Tokens{};
  }
  platform::Result<std::string> GenerateState(const Context&, const std::string& seed) override {
    ++calls;
    return "enc:" + seed;
  }
};

// Each case adds one more non-empty argument, so the messages fix the checking order: code, state,
// redirectURI, then refresh token before scope. GenerateState forwards even an empty seed.
TEST(AuthenticationServiceTest, ChecksArgumentsBeforeForwarding) {
  using Run = std::function<std::string(au::Service&, const Context&)>;
  struct Case {
    std::string name;
    Run run;
    std::string want;  // empty: forwarded
  };
  std::vector<Case> cases = {
      {"code first", [](au::Service& s, const Context& c) { return Text(s.ExchangeAuthorizationCode(c, "", "", "")); },
       "invalid authorization code; code must not be an empty string"},
      {"then state",
       [](au::Service& s, const Context& c) { return Text(s.ExchangeAuthorizationCode(c, "code", "", "")); },
       "invalid authorization state; state must not be an empty string"},
      {"then redirect",
       [](au::Service& s, const Context& c) { return Text(s.ExchangeAuthorizationCode(c, "code", "st", "")); },
       "invalid authorization redirectURI; redirectURI must not be an empty string"},
      {"exchange",
       [](au::Service& s, const Context& c) { return Text(s.ExchangeAuthorizationCode(c, "code", "st", kRedirect)); },
       ""},
      {"refresh token first", [](au::Service& s, const Context& c) { return Text(s.ExchangeRefreshToken(c, "", "")); },
       "invalid refresh token; token must not be an empty string"},
      {"then scope", [](au::Service& s, const Context& c) { return Text(s.ExchangeRefreshToken(c, "rt", "")); },
       "invalid scope; scope must not be an empty string"},
      {"refresh", [](au::Service& s, const Context& c) { return Text(s.ExchangeRefreshToken(c, "rt", "openid")); },
       ""},
      {"state seed unchecked", [](au::Service& s, const Context& c) { return Text(s.GenerateState(c, "")); }, ""},
  };
  for (const auto& c : cases) {
    // A fresh repository for each case keeps the call counts independent.
    auto repo = std::make_shared<FakeRepo>();
    auto service = au::NewService(repo);
    EXPECT_EQ(c.run(*service, Context::Background()), c.want) << c.name;
    // A rejected call must leave calls at 0, and a forwarded one at exactly 1.
    EXPECT_EQ(repo->calls, c.want.empty() ? 1 : 0) << c.name;
  }
}

// Builds its repository through NewWebRepository; the server, repo and ctx members are used below.
struct Registry : svt::Registry<au::Repository> {
  Registry() : svt::Registry<au::Repository>(au::NewWebRepository) {}
};

// Includes nonce, acr, amr and azp claims, which the conversion does not copy. expectTokens checks
// only the fields that are kept.
const std::string kTokens =
    R"({"id_token":"idt","access_token":"at","expires_in":3600,"refresh_token":"rt","scope":"openid email",)"
    R"("token_type":"Bearer","state":"st","claims":{"iss":"https://issuer","sub":"U1","aud":"kolv","exp":1700003600,)"
    R"("iat":1700000000,"nonce":"n","acr":"1","amr":"pwd","azp":"kolv","email":"a@b.co","family_name":"Doe",)"
    R"("given_name":"Ann","jti":"J1","locale":"en-US","name":"Ann Doe","preferred_username":"adoe"}})";

void expectTokens(const ent::Tokens& t) {
  EXPECT_EQ(t.OpenID, "idt");
  EXPECT_EQ(t.Access, "at");
  EXPECT_EQ(t.ExpiresIn, 3600);
  EXPECT_EQ(t.Refresh, "rt");
  EXPECT_EQ(t.Scope, "openid email");
  EXPECT_EQ(t.Type, "Bearer");
  EXPECT_EQ(t.State, "st");
  const auto& c = t.Claims;
  EXPECT_EQ(c.Issuer, "https://issuer");
  EXPECT_EQ(c.Subject, "U1");
  EXPECT_EQ(c.Audience, "kolv");
  EXPECT_EQ(c.Expiration, 1700003600);
  EXPECT_EQ(c.IssuedAt, 1700000000);
  EXPECT_EQ(c.Email, "a@b.co");
  EXPECT_EQ(c.FamilyName, "Doe");
  EXPECT_EQ(c.GivenName, "Ann");
  EXPECT_EQ(c.JTI, "J1");
  EXPECT_EQ(c.Locale, "en-US");
  EXPECT_EQ(c.Name, "Ann Doe");
  EXPECT_EQ(c.PreferredUsername, "adoe");
}

TEST(AuthenticationRepositoryTest, ExchangesMapTheTokenSet) {
  Registry reg;
  reg.server.On("GET", kBase + "/sessions/exchange", Reply{200, kTokens});
  reg.server.On("GET", kBase + "/sessions/refresh", Reply{200, kTokens});
  auto code = reg.repo->ExchangeAuthorizationCode(reg.ctx, "c1", "enc", kRedirect);
  ASSERT_TRUE(code) << code.error().Text();
  expectTokens(*code);
  auto refreshed = reg.repo->ExchangeRefreshToken(reg.ctx, "rt", "openid");
  ASSERT_TRUE(refreshed) << refreshed.error().Text();
  expectTokens(*refreshed);
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The code exchange is a GET with code, redirect_uri and state in the query, and the redirect
  // URI is percent-encoded.
  EXPECT_EQ(reqs[0].target, kBase + "/sessions/exchange?code=c1&redirect_uri=http%3A%2F%2F127.0.0.1%3A8085%2F&state=enc");
  EXPECT_EQ(reqs[1].target, kBase + "/sessions/refresh?refreshToken=rt&scope=openid");
  // The code exchange carries no authorization header.
  EXPECT_FALSE(reqs[0].HasHeader("authorization"));
}

TEST(AuthenticationRepositoryTest, GenerateStateReturnsTheRegistryState) {
  Registry reg;
  reg.server.On("POST", kBase + "/sessions/code", Reply{200, R"({"state":"encrypted"})"});
  auto state = reg.repo->GenerateState(reg.ctx, "seed==");
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(*state, "encrypted");
  ASSERT_EQ(reg.server.Requests().size(), 1u);
  // The seed is sent unchanged as the state field of a JSON body.
  EXPECT_EQ(reg.server.Requests()[0].body, R"({"state":"seed=="})");
}

// The code exchange hides the registry's reason; the other two pass the
// registry client's error on unclassified.
TEST(AuthenticationRepositoryTest, FailuresAreNotClassified) {
  Registry reg;
  // Every request gets the same 400 registry error, so the three calls differ only in how they
  // pass it on.
  reg.server.Fallback([](const tests::support::Request&) {
    return Reply{400, R"({"status":400,"errorCode":"APP_6.0","message":"bad grant"})"};
  });
  auto code = reg.repo->ExchangeAuthorizationCode(reg.ctx, "c1", "enc", kRedirect);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().Text(), "Error: Trouble getting authorization tokens Try running command again.");
  // The exchange failure holds no RegistryError, so neither the registry's message nor its code
  // reaches the caller.
  EXPECT_EQ(code.error().Find<er::RegistryError>(), nullptr);

  auto refreshed = reg.repo->ExchangeRefreshToken(reg.ctx, "rt", "openid");
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().Text(), "bad grant");
  // Refresh and state keep the registry error: its message as the text and its errorCode through
  // Find.
  ASSERT_NE(refreshed.error().Find<er::RegistryError>(), nullptr);

  auto state = reg.repo->GenerateState(reg.ctx, "seed");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Text(), "bad grant");
  EXPECT_EQ(state.error().Find<er::RegistryError>()->ErrorCode, "APP_6.0");
}

}  // namespace authentication_cases
}  // namespace
