/*
 * Tests the registry client with a recording fake HTTP client that stores each request and returns
 * a scripted reply. They cover the defaults of an empty client and which fields those defaults
 * overwrite. They check the three credential headers and the refusal of tokens that would break a
 * request. Other tests cover address validation, path-segment encoding, decoding of error records,
 * and one client shared by several threads against a fake server.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "internal/clients/extensionregistry/client_internal.h"
#include "tests/support/support.h"

namespace {
namespace er = internal::clients::extensionregistry;
namespace hc = platform::httpclient;
using internal::transaction::Context;

// Keeps what the client would send and answers from a script.
class Recorder : public er::HTTPClient {
 public:
  // Records the request under the lock and returns the scripted reply; the fields are mutable so
  // the const Do can record.
  platform::Result<hc::Response> Do(const Context&, hc::Request r) const override {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(r);
    return reply;
  }
  // The default answer is 200 with "{}", enough for calls that decode an object.
  hc::Response reply{200, {}, "{}"};
  mutable std::mutex mu;
  mutable std::vector<hc::Request> seen;
};

struct Fixture {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  er::Client client;
  // The recorder is set before the first call, so init keeps it instead of the shared client.
  Fixture() { client.HTTPClient = rec; }
};

// An empty client builds the default address and headers, and with an empty token it still sends
// "Bearer ".
TEST(ClientTest, DefaultsOfAnEmptyClient) {
  Fixture f;
  ASSERT_TRUE(f.client.GetUser(Context::Background()));
  ASSERT_EQ(f.rec->seen.size(), 1u);
  EXPECT_EQ(f.rec->seen[0].url, "https://pdx1.veyla.corvantis.com/extension-registry/v1/user");
  hc::Headers want = {{"X-Client-App", "registryservice"}, {"Authorization", "Bearer "}};
  EXPECT_EQ(f.rec->seen[0].headers, want);
  EXPECT_EQ(f.client.DataCenter, "pdx1");
}

// ServiceURL set before the first call is kept. Changing DataCenter afterwards does not rebuild
// it; only UpdateDataCenter with keepAddress false does.
TEST(ClientTest, FieldsSetBeforeTheFirstCallStayAndLaterChangesAreNotDefaulted) {
  Fixture f;
  f.client.ServiceURL = "http://localhost:9000/extension-registry/v1";
  f.client.DataCenter = "gov1";
  f.rec->reply.body = "[]";
  ASSERT_TRUE(f.client.ListRoles(Context::Background()));
  f.client.DataCenter = "b1-prv";
  ASSERT_TRUE(f.client.ListRoles(Context::Background()));
  EXPECT_EQ(f.rec->seen[1].url, "http://localhost:9000/extension-registry/v1/roles");
  f.client.UpdateDataCenter("g1-cmh", true);
  EXPECT_EQ(f.client.ServiceURL, "http://localhost:9000/extension-registry/v1");
  f.client.UpdateDataCenter("g1-cmh", false);
  EXPECT_EQ(f.client.ServiceURL, "https://g1-cmh.veyla.corvantis.com/extension-registry/v1");

  // Without a ServiceURL, the address is built from the configured data center and domain.
  Fixture d;
  d.client.DataCenter = "gov1";
  d.client.RegistryDomain = "registry.example.test";
  d.rec->reply.body = "[]";
  ASSERT_TRUE(d.client.ListRoles(Context::Background()));
  EXPECT_EQ(d.rec->seen[0].url, "https://gov1.registry.example.test/extension-registry/v1/roles");
}

TEST(ClientTest, Credentials) {
  Fixture ldap;
  ldap.client.Token = "sess-1";
  ldap.client.UsingLdapSession = true;
  ASSERT_TRUE(ldap.client.GetUser(Context::Background()));
  EXPECT_EQ(hc::FindHeader(ldap.rec->seen[0].headers, "Cookie").value_or(""), "devplatsessionid=sess-1");
  EXPECT_FALSE(hc::FindHeader(ldap.rec->seen[0].headers, "Authorization"));

  // With both flags set, the API token wins and no Cookie header is sent.
  Fixture both;
  both.client.Token = "api";
  both.client.UsingLdapSession = true;
  both.client.UsingAPIToken = true;
  ASSERT_TRUE(both.client.GetUser(Context::Background()));
  hc::Headers want = {{"X-Client-App", "registryservice"}, {"X-API-TOKEN", "api"}};
  EXPECT_EQ(both.rec->seen[0].headers, want);

  Fixture bearer;
  bearer.client.Token = "tok";
  bearer.rec->reply.status = 201;
  // std::map order puts Content-Type first; the call's JSON type, set last, replaces its value, as
  // want2 shows.
  bearer.client.HTTPHeaders = std::map<std::string, std::string>{{"X-Client-App", "kolv"}, {"Content-Type", "x/y"}};
  ASSERT_TRUE(bearer.client.CreatePlugin(Context::Background(), "EXT_1", {"actions_task"}));
  hc::Headers want2 = {{"Content-Type", "application/json"}, {"X-Client-App", "kolv"}, {"Authorization", "Bearer tok"}};
  EXPECT_EQ(bearer.rec->seen[0].headers, want2);
}

TEST(ClientTest, CredentialsThatWouldBreakTheRequestAreRefused) {
  struct Case {
    std::string token;
    bool ldap;
    bool api;
  };
  // Bearer tokens are refused for CRLF, a newline and NUL. Session ids are refused for CRLF, ';'
  // and a space. API tokens are refused for CRLF.
  std::vector<Case> cases = {
      {"tok\r\nX-Evil: 1", false, false}, {"tok\n", false, false}, {std::string("t\0k", 3), false, false},
      {"s\r\n", true, false},            {"a;b=c", true, false},  {"x y", true, false},
      {"api\r\n", false, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.client.Token = c.token;
    f.client.UsingLdapSession = c.ldap;
    f.client.UsingAPIToken = c.api;
    auto r = f.client.GetExtension(Context::Background(), "EXT_1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("Error: Invalid ")) << r.error().Text();
    // The refusal text never repeats the token.
    EXPECT_EQ(r.error().Text().find(c.token), std::string::npos);
    EXPECT_TRUE(er::IsUserMessage(r.error()));
    // Nothing is sent when the credential is refused.
    EXPECT_TRUE(f.rec->seen.empty());
  }
  // The sign-in operations send no credential, so a bad token does not matter there.
  Fixture s;
  // The recorder answers, so the refresh succeeds even though the token holds a newline.
  s.client.Token = "bad\n";
  s.client.ServiceURL = "http://127.0.0.1:1/extension-registry/v1";
  EXPECT_TRUE(s.client.ExchangeRefreshToken(Context::Background(), "r", ""));
}

// An invalid address fails in build before sending, and its error is not prefixed with the HTTP
// error wrapper.
TEST(ClientTest, MalformedAddressIsReturnedUnwrappedAndNothingSent) {
  Fixture f;
  f.client.ServiceURL = "not an address";
  auto r = f.client.ListPluginTypes(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("invalid address")) << r.error().Text();
  EXPECT_TRUE(f.rec->seen.empty());
}

// Slash, dots and '?' in an id are percent-encoded, and ".." becomes "%2E%2E". An empty version
// becomes "latest", and RequestURL returns the last address sent.
TEST(ClientTest, IdentifiersStayInTheirSegment) {
  Fixture f;
  f.client.ServiceURL = "http://h/r";
  ASSERT_TRUE(f.client.GetExtensionVersion(Context::Background(), "EXT/../x?y", "1.0.0-BETA.1"));
  EXPECT_EQ(f.rec->seen[0].url, "http://h/r/extensions/EXT%2F..%2Fx%3Fy/versions/1.0.0-BETA.1");
  EXPECT_EQ(f.client.RequestURL(), f.rec->seen[0].url);
  ASSERT_TRUE(f.client.GetExtensionVersion(Context::Background(), "..", ""));
  EXPECT_EQ(f.rec->seen[1].url, "http://h/r/extensions/%2E%2E/versions/latest");
}

// Cases: a full record; a partial one that leaves status 0; trailing text after the first value,
// which is ignored; long HTML cut to 512 bytes; 401 as "Unauthorized". When field types are wrong
// the decode counts as failed, the status comes from the answer, the code read so far stays and
// the whole body becomes the message.
TEST(UnexpectedResponseTest, RecordsAsSentOrCompleted) {
  std::string html = "<html><body>" + std::string(3000, 'x') + "</body></html>";
  struct Case {
    long status;
    std::string body;
    er::RegistryError want;
  };
  std::vector<Case> cases = {
      {404, R"({"status":404,"errorCode":"EXT_5.2","message":"nope","requestID":"r","transactionID":"t"})",
       {404, "EXT_5.2", "nope", "r", "t"}},
      {403, R"({"message":"only a message"})", {0, "", "only a message", "", ""}},
      {400, R"({"status":400,"errorCode":"EXT_9.14","message":"m"} trailing)", {400, "EXT_9.14", "m", "", ""}},
      {502, html, {502, "", html.substr(0, 512), "", ""}},
      {401, "", {401, "", "Unauthorized", "", ""}},
      {401, "<html>denied</html>", {401, "", "Unauthorized", "", ""}},
      {500, "", {500, "", "", "", ""}},
      {500, R"({"status":"bad","errorCode":"APP_1.0","message":7})",
       {500, "APP_1.0", R"({"status":"bad","errorCode":"APP_1.0","message":7})", "", ""}},
      {500, R"({"status":500,"errorCo)", {500, "", R"({"status":500,"errorCo)", "", ""}},
      {503, "[1,2]", {503, "", "[1,2]", "", ""}},
  };
  for (const auto& c : cases) {
    platform::Error e = er::handleUnexpectedResponse(c.status, c.body);
    const er::RegistryError* got = e.Find<er::RegistryError>();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.want) << c.body.substr(0, 60);
    EXPECT_EQ(e.Text(), c.want.Message);
  }
}

// Four threads make five rounds of two calls, giving 40 requests. Only the roles route is defined,
// so just the 20 ListRoles calls succeed, and each request must carry the context's transaction id
// and the bearer header.
TEST(ClientTest, ThreadsShareOneClient) {
  tests::support::FakeServer server;
  server.On("GET", "/extension-registry/v1/roles", tests::support::Reply{200, "[]"});
  er::Client client;
  client.ServiceURL = server.Url() + "/extension-registry/v1";
  client.Token = "t";
  Context ctx = internal::transaction::NewContext();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (client.ListRoles(ctx)) ++ok;
        client.GetExtensionVersion(ctx, "EXT_" + std::to_string(k), "");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 40u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("x-transaction-id"), ctx.GetTransaction()->TransactionID);
    EXPECT_EQ(r.Header("authorization"), "Bearer t");
  }
}

}  // namespace
