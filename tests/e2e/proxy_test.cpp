// A proxy the environment names never sees a request to the loopback host,
// nor the credential it carries: the built kolv with http_proxy,
// HTTPS_PROXY, ALL_PROXY or all_proxy aimed at a listening trap on
// 127.0.0.1, for every client that goes on the network (the registry, the
// sign-in, the translation service, a template download, the self-update
// and the log poller), each against a fake on 127.0.0.1, "localhost" or
// [::1].

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/signin_support.h"

namespace {

using namespace signin_e2e;  // NOLINT: the sign-in scene's browser and callback helpers
using ::testing::HasSubstr;
using tests::support::ProxyTrap;

const std::string kBase = "/extension-registry/v1";
const std::string kExt = "EXT_22222222-2222-4222-8222-222222222222";
const std::string kSecret = "my-secret-token";

// How the environment names the trap: the variable, and whether the
// services' addresses go https (HTTPS_PROXY serves only those).
struct ProxyEnv {
  std::string variable;
  bool https = false;
  std::string noProxy;  // the user's own no_proxy, when set
};

const std::vector<ProxyEnv> kProxyEnvs = {
    {"http_proxy"}, {"HTTPS_PROXY", true}, {"ALL_PROXY"}, {"all_proxy", true}, {"http_proxy", false, "example.test"},
};

void AimAt(Kolv& kolv, const ProxyEnv& e, const ProxyTrap& trap) {
  kolv.Env(e.variable, trap.Url());
  if (!e.noProxy.empty()) kolv.Env("no_proxy", e.noProxy);
}

std::string Scheme(const ProxyEnv& e) { return e.https ? "https" : "http"; }

std::string Label(const ProxyEnv& e) {
  return e.variable + (e.https ? " (https)" : "") + (e.noProxy.empty() ? "" : " with no_proxy=" + e.noProxy);
}

void ExpectNothingReached(const ProxyTrap& trap, const Run& r) {
  const auto seen = trap.Seen();
  EXPECT_TRUE(seen.empty()) << seen.size() << " connection(s), the first: " << (seen.empty() ? "" : seen[0])
                            << "\nkolv said: " << r.err;
}

// One service against a fake of its own; the case says how kolv reaches it
// and what the fake must have seen when the address is plain http (over
// https the fake, which speaks http only, sees no request).
struct ServiceCase {
  std::string name;
  std::function<void(Kolv&, FakeServer&, const std::string& scheme)> aim;
  std::function<std::vector<std::string>(const FakeServer&)> args;
  std::function<void(const FakeServer&)> check;  // over http only
};

TEST(ProxyTest, LoopbackRequestsNeverGoThroughTheEnvironmentsProxy) {
  TempDir zips;
  const std::string zip = tests::support::MakeZip(zips, {{"app/manifest.json", R"({"id":")" + kExt + R"("})"}});
  const std::vector<ServiceCase> cases = {
      {"registry",
       [](Kolv& kolv, FakeServer& fake, const std::string&) {
         kolv.Env("KOLV_ACCESS_TOKEN", kSecret);
         fake.On("GET", kBase + "/plugintypes", Reply{.body = "[]"});
       },
       [](const FakeServer& fake) {
         return std::vector<std::string>{"view", "plugintype", "--local-registry", "--local-port",
                                         std::to_string(fake.Port())};
       },
       [](const FakeServer& fake) {
         const auto reqs = fake.Requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].Header("authorization"), "Bearer " + kSecret);
       }},
      {"translation service",
       [](Kolv& kolv, FakeServer& fake, const std::string& scheme) {
         kolv.Env("KOLV_TRANSLATION_BASE", scheme + "://127.0.0.1:" + std::to_string(fake.Port()));
         fake.On("GET", "/localization/v1/translations", Reply{.body = "{}"});
       },
       [](const FakeServer&) { return std::vector<std::string>{"update", "translations"}; },
       [](const FakeServer& fake) { EXPECT_EQ(fake.Requests().size(), 1u); }},
      {"translation service on [::1]",
       [](Kolv& kolv, FakeServer& fake, const std::string& scheme) {
         // Nothing listens there: the request fails, directly.
         kolv.Env("KOLV_TRANSLATION_BASE", scheme + "://[::1]:" + std::to_string(fake.Port()));
       },
       [](const FakeServer&) { return std::vector<std::string>{"update", "translations"}; }, nullptr},
      {"template download",
       [&zip](Kolv&, FakeServer& fake, const std::string&) {
         fake.On("GET", "/t.zip", Reply{.body = zip, .content_type = "application/zip"});
       },
       [](const FakeServer& fake) {
         // The scheme rides in the link; see the loop.
         return std::vector<std::string>{"clone", "extension", "-n", "Copied", "-l",
                                         "SCHEME://127.0.0.1:" + std::to_string(fake.Port()) + "/t.zip"};
       },
       [](const FakeServer& fake) { EXPECT_EQ(fake.Requests().size(), 1u); }},
      {"self-update",
       [](Kolv& kolv, FakeServer& fake, const std::string& scheme) {
         kolv.Env("KOLV_DISABLE_AUTOUPDATE", "false")
             .Env("KOLV_DOWNLOAD_AREA", scheme + "://127.0.0.1:" + std::to_string(fake.Port()));
       },
       [](const FakeServer&) { return std::vector<std::string>{"version"}; },
       [](const FakeServer& fake) {
         const auto reqs = fake.Requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_THAT(reqs[0].path, HasSubstr("/sha.txt"));
       }},
  };
  for (const auto& env : kProxyEnvs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " with " + Label(env));
      ProxyTrap trap;
      FakeServer fake;
      TempDir work;
      WriteFile(work / "ext/manifest.json", R"({"id":")" + kExt + R"(","version":"1.0.0"})");
      WriteFile(work / "ext/assets/translations/en.json", R"({"meta":{"namespace":"a"},"strings":{}})");
      Kolv kolv;
      kolv.Dir(work / "ext");
      AimAt(kolv, env, trap);
      c.aim(kolv, fake, Scheme(env));
      auto args = c.args(fake);
      for (auto& a : args) {
        if (a.rfind("SCHEME://", 0) == 0) a = Scheme(env) + a.substr(6);
      }
      auto r = kolv(args);
      ExpectNothingReached(trap, r);
      if (!env.https && c.check) c.check(fake);
    }
  }
}

// The log poller signs its requests (SigV4 "Authorization" and the session
// token): neither goes to the proxy for an endpoint on 127.0.0.1.
TEST(ProxyTest, TheLogPollersSignedRequestsGoStraightToALoopbackEndpoint) {
  for (const auto& env : kProxyEnvs) {
    SCOPED_TRACE(Label(env));
    ProxyTrap trap;
    FakeServer registry, logs;
    registry.On("GET", kBase + "/extensions/" + kExt,
                Reply{.body = R"({"id":")" + kExt + R"(","teamId":"TEAM_1","name":"n","party":"third_party"})"});
    registry.On("POST", kBase + "/extensions/" + kExt + "/logdrains",
                Reply{.status = 201,
                      .body = R"({"logdrainId":"LD_7","extensionId":")" + kExt +
                              R"(","cloudWatchSession":{"streamAccessKey":"AKIDLOCAL","streamSecretKey":"s3cr3t-key",)"
                              R"("streamSessionToken":"session-tok","streamArn":)"
                              R"("arn:aws:logs:us-west-2:ACCOUNT:log-group:my-group:log-stream:my-stream"}})"});
    logs.On("POST", "/",
            Reply{.body = R"({"events":[],"nextForwardToken":"f/1","nextBackwardToken":"b/1"})",
                  .content_type = "application/x-amz-json-1.1"});
    TempDir work;
    WriteFile(work / "manifest.json", R"({"id":")" + kExt + R"(","version":"1.0.0"})");
    Kolv kolv;
    kolv.Dir(work.Path())
        .Env("KOLV_ACCESS_TOKEN", kSecret)
        .Env("KOLV_LOGS_ENDPOINT", Scheme(env) + "://127.0.0.1:" + std::to_string(logs.Port()))
        .Env("KOLV_CLOUD_ACCOUNT", "123456789012")
        .Env("KOLV_LOG_POLL_INTERVAL", "0.2")
        .Env("KOLV_LOG_POLL_DURATION", "0.5");
    AimAt(kolv, env, trap);
    auto r = kolv({"create", "logdrain", "--local", "-o", "ORG_1", "--local-registry", "--local-port",
                   std::to_string(registry.Port())});
    ExpectNothingReached(trap, r);
    EXPECT_EQ(registry.Requests().size(), 2u) << r.err;
    if (env.https) continue;
    const auto tailed = logs.Requests();
    ASSERT_FALSE(tailed.empty()) << r.err;
    EXPECT_THAT(tailed[0].Header("authorization"), HasSubstr("AWS4-HMAC-SHA256 Credential=AKIDLOCAL/"));
    EXPECT_EQ(tailed[0].Header("x-amz-security-token"), "session-tok");
  }
}

// The browser sign-in: every registry exchange of it (the seed, the code,
// the user) reaches the registry on localhost directly.
TEST(ProxyTest, TheSignInExchangesGoStraightToALoopbackRegistry) {
  for (const auto& env : kProxyEnvs) {
    SCOPED_TRACE(Label(env));
    ProxyTrap trap;
    FakeServer registry;
    FakeBrowser browser;
    tests::support::ReservedPort callback;
    registry.On("POST", kBase + "/sessions/code", Reply{200, R"({"state":"S"})"});
    registry.On("GET", kBase + "/sessions/exchange",
                Reply{200, R"({"access_token":"ACCESS-SECRET","expires_in":3600,"token_type":"Bearer","state":"S"})"});
    registry.On("GET", kBase + "/user",
                Reply{200, R"({"firstName":"Dev","lastName":"Doe","email":"dev@example.com","status":"active",)"
                               R"("levelID":"LVL_DEVELOPER","legal":{"developer":1,"partner":1}})"});
    Kolv kolv;
    kolv.Env("PATH", browser.Path())
        .Env("KOLV_SIGNIN_CALLBACK_PORT", callback.Number())
        .Env("KOLV_SIGNIN_BASE_B1_PRV", registry.Url() + "/b1/connect")
        .Env("KOLV_OAUTH_CLIENT_ID_STAGING", "0123456789abcdef0123456789abcdef");
    AimAt(kolv, env, trap);
    const std::string back = "http://127.0.0.1:" + callback.Number() + "/";
    Background run(kolv, {"init", "--local-registry", "--local-port", std::to_string(registry.Port())}, "\n",
                   [&] { CurlRequest("GET", back + "?accepted=false&state=release"); });
    ASSERT_FALSE(browser.WaitOpened(1).empty());
    EXPECT_EQ(CurlRequest("GET", back + "?code=C&state=S").status, 200);
    auto r = run.Result();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectNothingReached(trap, r);
    std::vector<std::string> paths;
    for (const auto& q : registry.Requests()) paths.push_back(q.method + " " + q.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"POST " + kBase + "/sessions/code",
                                               "GET " + kBase + "/sessions/exchange", "GET " + kBase + "/user"}));
  }
}

}  // namespace
