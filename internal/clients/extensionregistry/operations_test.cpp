/*
 * Runs every registry operation against a local fake server and checks what goes over the wire and
 * what comes back. Each test builds a Registry, whose Client points at the server with a bearer
 * token and a client-app header, registers answers by route with On or for any request with
 * Fallback, and reads back the recorded requests. The tests cover each operation's exact method,
 * target, body and header set; that each accepts only its own success statuses; decoding of good
 * and broken answers; the two multipart uploads; and how transport failures, time-outs and
 * non-record error bodies are reported and classified.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "internal/clients/extensionregistry/client_internal.h"
#include "tests/support/support.h"

namespace {
namespace er = internal::clients::extensionregistry;
namespace ent = internal::entities;
using internal::transaction::Context;
using tests::support::FakeServer;
using tests::support::Reply;

// The service path prefix; Registry joins it to the server address as ServiceURL, and every
// expected target below is written relative to it.
constexpr const char* kBase = "/extension-registry/v1";

// Collapses a Result to a comparable string: "" on success, the error text otherwise, so a table
// case expects "" and shows the failure text when it breaks.
template <class T>
std::string Outcome(const platform::Result<T>& r) {
  return r ? "" : r.error().Text();
}

// One fake server and one client wired to it, with a fresh transaction context whose identifiers
// the header checks read back. Setting HTTPHeaders means the default {"X-Client-App":
// "registryservice"} is not used, and the given value must arrive as the only x-client-app header.
struct Registry {
  FakeServer server;
  er::Client client;
  Context ctx = internal::transaction::NewContext();
  // ServiceURL is given without a trailing slash, as the Client field expects; the token "tok-1"
  // must surface as "Bearer tok-1" in the authorization header.
  Registry() {
    client.ServiceURL = server.Url() + kBase;
    client.Token = "tok-1";
    client.HTTPHeaders = std::map<std::string, std::string>{{"X-Client-App", "kolv - version: 1 release: stable build: b"}};
  }
  // Expects exactly one recorded request; when none arrived it returns an empty Request, so the
  // caller's field checks fail instead of indexing an empty vector.
  tests::support::Request Only() {
    auto reqs = server.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? tests::support::Request{} : reqs[0];
  }
};


// The raw request of every operation: method, target, body, and exactly the
// headers it sends.
TEST(OperationsTest, RequestsOnTheWire) {
  using Run = std::function<std::string(er::Client&, const Context&)>;
  // One table row: the call to make, what the server must see, the canned reply, and whether an
  // authorization header is expected (false only for the three sign-in session calls).
  struct Case {
    std::string name;
    Run run;
    std::string method, target, body, contentType;
    Reply reply;
    bool credential = true;
  };
  // A fixed extension identifier used in every extension path below.
  const std::string E = "EXT_0f8fad5b-d9cb-469f-a165-70867728950e";
  std::vector<Case> cases = {
      {"CreateExtension",
       [](er::Client& c, const Context& x) {
         return Outcome(c.CreateExtension(x, {"first_party", "integration", "", "grp<&>"}));
       },
       "POST", "/extensions", R"({"party":"first_party","businessScenario":"integration","ldapGroup":"grp\u003c\u0026\u003e"})",
       "", Reply{201, R"({"id":"EXT_1","status":"ok"})"}},
      {"CreateExtension empty",
       [](er::Client& c, const Context& x) { return Outcome(c.CreateExtension(x, {})); }, "POST", "/extensions",
       R"({"party":""})", "", Reply{201, "{}"}},
      {"GetExtension", [&](er::Client& c, const Context& x) { return Outcome(c.GetExtension(x, E)); }, "GET",
       "/extensions/" + E, "", "", Reply{200, "{}"}},
      {"GetExtensionVersion latest",
       [&](er::Client& c, const Context& x) { return Outcome(c.GetExtensionVersion(x, E, "")); }, "GET",
       "/extensions/" + E + "/versions/latest", "", "", Reply{200, "{}"}},
      {"GetExtensionVersion",
       [&](er::Client& c, const Context& x) { return Outcome(c.GetExtensionVersion(x, E, "1.0.0")); }, "GET",
       "/extensions/" + E + "/versions/1.0.0", "", "", Reply{200, "{}"}},
      {"ListExtensionVersions",
       [&](er::Client& c, const Context& x) { return Outcome(c.ListExtensionVersions(x, E, 0)); }, "GET",
       "/extensions/" + E + "/versions?limit=0", "", "", Reply{200, "{}"}},
      {"ListLogDrains", [&](er::Client& c, const Context& x) { return Outcome(c.ListLogDrains(x, E)); }, "GET",
       "/extensions/" + E + "/logdrains", "", "", Reply{200, "{}"}},
      {"CreateLogdrain",
       [&](er::Client& c, const Context& x) { return Outcome(c.CreateLogdrain(x, E, {"https://c.example/in", {}})); },
       "POST", "/extensions/" + E + "/logdrains", R"({"collectorEndpoint":"https://c.example/in","brandAllowList":null})",
       "", Reply{201, "{}"}},
      {"CreateLogdrain list",
       [&](er::Client& c, const Context& x) {
         // With a list the allow-list is sent as an array; with the default empty value in the
         // previous case it is sent as null, not omitted.
         return Outcome(c.CreateLogdrain(x, E, {"", std::vector<std::string>{"b1"}}));
       },
       "POST", "/extensions/" + E + "/logdrains", R"({"collectorEndpoint":"","brandAllowList":["b1"]})", "",
       Reply{201, "{}"}},
      {"PublishExtension",
       [&](er::Client& c, const Context& x) { return Outcome(c.PublishExtension(x, E, {"published", "1.0.0", ""})); },
       "PUT", "/extensions/" + E + "/publishedVersion", R"({"audience":"published","version":"1.0.0"})", "",
       Reply{204, ""}},
      {"CreateCredential",
       [&](er::Client& c, const Context& x) {
         // The scopes left as nullopt serialize as null, while the empty fourth oauth2Client field
         // is left out of the nested object.
         er::OAuth2ClientCredentialRequest r{"conn", "s3cret", "t", "oauth2", std::nullopt, true,
                                             {"cid", "https://a", "https://t", "", "https://w"}};
         return Outcome(c.CreateCredential(x, E, r));
       },
       "POST", "/extensions/" + E + "/credentials",
       R"({"name":"conn","secret":"s3cret","target":"t","scheme":"oauth2","scopes":null,"shared":true,)"
       R"("oauth2Client":{"oauth2ClientId":"cid","oauth2AuthEndpoint":"https://a","oauth2TokenEndpoint":"https://t",)"
       R"("openIdWellKnownEndpoint":"https://w"}})",
       "", Reply{201, R"({"credentialId":"C1"})"}},
      {"AssignLaunchTicket",
       [&](er::Client& c, const Context& x) {
         // The reply "not json" still gives success: AssignLaunchTicket reads only the status.
         auto s = c.AssignLaunchTicket(x, E, "LAUNCH-1234");
         return s ? std::string() : s.error().Text();
       },
       "POST", "/extensions/" + E + "/launchTicket", R"({"launchTicketId":"LAUNCH-1234"})", "", Reply{200, "not json"}},
      {"CreatePlugin",
       [&](er::Client& c, const Context& x) { return Outcome(c.CreatePlugin(x, E, {"actions_task"})); }, "POST",
       "/extensions/" + E + "/plugins", "{\"type\":\"actions_task\"}\n", "application/json", Reply{201, "{}"}},
      {"ListPluginTypes", [](er::Client& c, const Context& x) { return Outcome(c.ListPluginTypes(x)); }, "GET",
       "/plugintypes", "", "", Reply{200, "[]"}},
      {"ListRoles", [](er::Client& c, const Context& x) { return Outcome(c.ListRoles(x)); }, "GET", "/roles", "", "",
       Reply{200, "[]"}},
      {"GetUser", [](er::Client& c, const Context& x) { return Outcome(c.GetUser(x)); }, "GET", "/user", "", "",
       Reply{200, "{}"}},
      {"CreateShare",
       [&](er::Client& c, const Context& x) {
         // The 201 reply body "ignored" is never decoded; this body, unlike CreateExtension's,
         // ends in a newline and carries application/json.
         auto s = c.CreateShare(x, E, {"preview", "1.0.0", "ORG_1", "cli"});
         return s ? std::string() : s.error().Text();
       },
       "POST", "/extensions/" + E + "/shares",
       "{\"audience\":\"preview\",\"version\":\"1.0.0\",\"organizationId\":\"ORG_1\",\"source\":\"cli\"}\n",
       "application/json", Reply{201, "ignored"}},
      {"ListShares", [&](er::Client& c, const Context& x) { return Outcome(c.ListShares(x, E)); }, "GET",
       "/extensions/" + E + "/shares", "", "application/json", Reply{200, "[]"}},
      {"UpdateShare",
       [&](er::Client& c, const Context& x) {
         auto s = c.UpdateShare(x, E, {"preview", "1.0.0", "ORG_1", "active", "cli"});
         return s ? std::string() : s.error().Text();
       },
       "PUT", "/extensions/" + E + "/shares",
       "{\"audience\":\"preview\",\"version\":\"1.0.0\",\"organizationId\":\"ORG_1\",\"state\":\"active\","
       "\"source\":\"cli\"}\n",
       "application/json", Reply{200, ""}},
      {"DeleteShare",
       [&](er::Client& c, const Context& x) {
         // An organization identifier holding &, = and a space is form-encoded into the query as
         // %26, %3D and +, so it stays a single organizationId value.
         auto s = c.DeleteShare(x, E, "ORG_1&admin=1 x");
         return s ? std::string() : s.error().Text();
       },
       "DELETE", "/extensions/" + E + "/shares?organizationId=ORG_1%26admin%3D1+x", "", "application/json",
       Reply{204, ""}},
      {"CreateTeamInvitation",
       [](er::Client& c, const Context& x) {
         // The share, team and submission calls all send Content-Type application/json, the
         // bodiless GET and DELETE ones included.
         auto s = c.CreateTeamInvitation(x, "TEAM_1", {"a@b.c", "ROLE_admin", "en-US"});
         return s ? std::string() : s.error().Text();
       },
       "POST", "/teams/TEAM_1/invitations", "{\"email\":\"a@b.c\",\"roleId\":\"ROLE_admin\",\"languageCode\":\"en-US\"}\n",
       "application/json", Reply{200, ""}},
      {"GetTeam", [](er::Client& c, const Context& x) { return Outcome(c.GetTeam(x, "TEAM_1")); }, "GET",
       "/teams/TEAM_1?", "", "application/json", Reply{200, "{}"}},
      {"UpdateTeamUser",
       [](er::Client& c, const Context& x) { return Outcome(c.UpdateTeamUser(x, "TEAM_1", {"ROLE_viewer", ""})); },
       "PATCH", "/teams/TEAM_1/users", "{\"roleId\":\"ROLE_viewer\"}\n", "application/json", Reply{200, "{}"}},
      {"RemoveTeamUser",
       [](er::Client& c, const Context& x) {
         // Removing a member is a POST to .../users/delete with the username in a JSON body,
         // answered with 204.
         auto s = c.RemoveTeamUser(x, "TEAM_1", "jdoe");
         return s ? std::string() : s.error().Text();
       },
       "POST", "/teams/TEAM_1/users/delete", "{\"username\":\"jdoe\"}\n", "application/json", Reply{204, ""}},
      {"ListSubmissions", [&](er::Client& c, const Context& x) { return Outcome(c.ListSubmissions(x, E)); }, "GET",
       "/extensions/" + E + "/submissions", "", "application/json", Reply{200, "[]"}},
      {"GetSubmission", [&](er::Client& c, const Context& x) { return Outcome(c.GetSubmission(x, E, "SUB_1")); },
       "GET", "/extensions/" + E + "/submissions/SUB_1", "", "application/json", Reply{200, "{}"}},
      {"GenerateEncryptedState",
       [](er::Client& c, const Context& x) { return Outcome(c.GenerateEncryptedState(x, "a\"b")); }, "POST",
       "/sessions/code", R"({"state":"a\"b"})", "application/json", Reply{200, R"({"state":"enc"})"}, false},
      {"ExchangeAuthCode",
       [](er::Client& c, const Context& x) {
         // Query parameters come out sorted by name and form-encoded: the space in the code
         // becomes +, its + becomes %2B, and the redirect URI's colons and slashes are escaped.
         return Outcome(c.ExchangeAuthCode(x, "c o+de", "st", "http://127.0.0.1:8085/"));
       },
       "GET", "/sessions/exchange?code=c+o%2Bde&redirect_uri=http%3A%2F%2F127.0.0.1%3A8085%2F&state=st", "", "",
       Reply{200, "{}"}, false},
      {"ExchangeRefreshToken",
       [](er::Client& c, const Context& x) { return Outcome(c.ExchangeRefreshToken(x, "r/t", "")); }, "GET",
       "/sessions/refresh?refreshToken=r%2Ft&scope=", "", "", Reply{200, "{}"}, false},
      {"CreateDevelopSession",
       [&](er::Client& c, const Context& x) { return Outcome(c.CreateDevelopSession(x, E, "1.0.1-SNAPSHOT")); },
       "POST", "/develop/" + E + "/version/1.0.1-SNAPSHOT", "", "", Reply{200, "{}"}},
      {"GetDevelopContext",
       [&](er::Client& c, const Context& x) { return Outcome(c.GetDevelopContext(x, E, "1.0.1-SNAPSHOT")); }, "GET",
       "/develop/" + E + "/version/1.0.1-SNAPSHOT", "", "", Reply{200, "{}"}},
  };
  // Each case gets its own Registry, so requests never mix between cases and Only() sees just this
  // call.
  for (const auto& c : cases) {
    Registry reg;
    // The fallback captures the case by reference and answers every request with its reply,
    // whatever the route.
    reg.server.Fallback([&](const tests::support::Request&) { return c.reply; });
    EXPECT_EQ(c.run(reg.client, reg.ctx), "") << c.name;
    auto req = reg.Only();
    EXPECT_EQ(req.method, c.method) << c.name;
    // The target includes the query string, so a stray or missing "?" fails the case; GetTeam's
    // ends with one.
    EXPECT_EQ(req.target, kBase + c.target) << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    // The full expected header set; comparing the whole multimap means any extra header, such as a
    // stray content-type or a token on a session call, fails the case. Header names are compared
    // in lower case.
    std::multimap<std::string, std::string> want = {
        {"host", "127.0.0.1:" + std::to_string(reg.server.Port())},
        {"x-client-app", "kolv - version: 1 release: stable build: b"},
        {"x-transaction-id", reg.ctx.GetTransaction()->TransactionID},
        {"x-parent-request-id", reg.ctx.GetTransaction()->RequestID},
    };
    // Only credentialed calls send "Bearer tok-1"; for the session cases the exact match checks
    // its absence.
    if (c.credential) want.emplace("authorization", "Bearer tok-1");
    if (!c.contentType.empty()) want.emplace("content-type", c.contentType);
    // Content-Length is expected only for POST, PUT and PATCH, whose bodies may be empty; DELETE
    // and GET send none, even with a content type.
    if (c.method == "POST" || c.method == "PUT" || c.method == "PATCH") {
      want.emplace("content-length", std::to_string(c.body.size()));
    }
    EXPECT_EQ(req.headers, want) << c.name;
  }
}

// Each operation gets a status it does not accept, with a well-formed error body; every one must
// fail with that body's message "m" rather than succeed or try to decode a result.
TEST(OperationsTest, OnlyTheirOwnSuccessStatuses) {
  struct Case {
    std::string name;
    std::function<std::string(er::Client&, const Context&)> run;
    int status;
  };
  std::vector<Case> cases = {
      {"CreateShare 200",
       [](er::Client& c, const Context& x) {
         // CreateShare accepts only 201, so a 200 is refused.
         auto s = c.CreateShare(x, "E", {});
         return s ? "" : s.error().Text();
       },
       200},
      {"RemoveTeamUser 200",
       [](er::Client& c, const Context& x) {
         // RemoveTeamUser accepts only 204, so a 200 is refused.
         auto s = c.RemoveTeamUser(x, "T", "u");
         return s ? "" : s.error().Text();
       },
       200},
      {"CreateExtension 200", [](er::Client& c, const Context& x) { return Outcome(c.CreateExtension(x, {})); }, 200},
      {"GetExtension 201", [](er::Client& c, const Context& x) { return Outcome(c.GetExtension(x, "E")); }, 201},
      {"AssignLaunchTicket 400",
       [](er::Client& c, const Context& x) {
         auto s = c.AssignLaunchTicket(x, "E", "LAUNCH-1");
         return s ? "" : s.error().Text();
       },
       400},
      {"GetDevelopContext 404", [](er::Client& c, const Context& x) { return Outcome(c.GetDevelopContext(x, "E", "v")); },
       404},
  };
  for (const auto& c : cases) {
    Registry reg;
    reg.server.Fallback([&](const tests::support::Request&) {
      // The body's status mirrors the HTTP status so the record is complete; the text checked is
      // its message.
      return Reply{c.status, R"({"status":)" + std::to_string(c.status) + R"(,"errorCode":"EH_3.1","message":"m"})"};
    });
    std::string text = c.run(reg.client, reg.ctx);
    EXPECT_EQ(text, "m") << c.name;
  }
  // The upload as well.
  Registry reg;
  // The upload accepts only 201, so this 200 must fail even though its body looks like a
  // submission; the failure still carries that body decoded as a RegistryError.
  reg.server.Fallback([](const tests::support::Request&) { return Reply{200, R"({"submissionId":"S"})"}; });
  std::istringstream zip("PK");
  auto r = reg.client.CreateExtensionSubmission(reg.ctx, "E", "", "", "", &zip, "");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().Find<er::RegistryError>(), nullptr);
  // The body decodes as a record without "status": the record keeps 0.
  EXPECT_EQ(r.error().Find<er::RegistryError>()->Status, 0);
}

// Well-formed answers decode into the record types, including their optional and raw fields. The
// routes are registered without the query a request may carry, such as GetTeam's trailing "?" and
// the versions limit, and the calls still reach them.
TEST(OperationsTest, DecodedAnswers) {
  Registry reg;
  reg.server.On("GET", std::string(kBase) + "/teams/TEAM_1", Reply{200, R"({
      "teamId":"TEAM_1","extensionId":"EXT_1","name":"Team","createdAt":"2024-03-01T12:00:00.5Z",
      "users":[{"id":"U1","username":"a","permissions":{"extension.view":true,"team.updateMemberRole":true}},
               {"id":"U2","pending":false},{"id":"U3","pending":true}]})"});
  auto team = reg.client.GetTeam(reg.ctx, "TEAM_1");
  ASSERT_TRUE(team) << team.error().Text();
  EXPECT_EQ(team->Name, "Team");
  // The fractional ".5" of createdAt is kept: half a second gives nsec 500000000.
  EXPECT_EQ(team->CreatedAt.nsec, 500000000);
  ASSERT_EQ(team->Users.size(), 3u);
  EXPECT_TRUE(team->Users[0].Permissions.ViewExtension);
  EXPECT_TRUE(team->Users[0].Permissions.UpdateTeamMemberRole);
  EXPECT_FALSE(team->Users[0].Permissions.ShareExtension);
  // A user without "pending" leaves Pending empty, distinct from an explicit false (U2) or true
  // (U3).
  EXPECT_FALSE(team->Users[0].Pending.has_value());
  EXPECT_EQ(team->Users[1].Pending, std::optional<bool>(false));
  EXPECT_EQ(team->Users[2].Pending, std::optional<bool>(true));

  reg.server.On("GET", std::string(kBase) + "/extensions/EXT_1", Reply{200, R"({
      "id":"EXT_1","teamId":"TEAM_1","name":"N","version":"1.0.0","party":"third_party","assets":{"logo":"x"},
      "plugins":[{"id":"PLG_1","name":"p","type":"actions_task"}],"ldapGroups":[]})"});
  auto ext = reg.client.GetExtension(reg.ctx, "EXT_1");
  ASSERT_TRUE(ext) << ext.error().Text();
  // Assets holds the raw JSON text of the object, not decoded fields.
  EXPECT_EQ(ext->Assets, R"({"logo":"x"})");
  ASSERT_EQ(ext->Plugins.size(), 1u);
  EXPECT_EQ(ext->Plugins[0].Type, "actions_task");
  // An empty "ldapGroups" array still sets the optional: LdapGroups has a value and that value is
  // empty.
  ASSERT_TRUE(ext->LdapGroups.has_value());
  EXPECT_TRUE(ext->LdapGroups->empty());

  // A 200 publish answer is decoded for its findings, unlike the empty result a 204 gives.
  reg.server.On("PUT", std::string(kBase) + "/extensions/EXT_1/publishedVersion",
                Reply{200, R"({"errors":["e1"],"warnings":["w1","w2"]})"});
  auto pub = reg.client.PublishExtension(reg.ctx, "EXT_1", {"published", "1.0.0", ""});
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->Errors, std::vector<std::string>{"e1"});
  EXPECT_EQ(pub->Warnings.size(), 2u);

  // Registered without the "?limit=10" query the call adds.
  reg.server.On("GET", std::string(kBase) + "/extensions/EXT_1/versions",
                Reply{200, R"({"result":{"elements":[{"version":"1.0.0","published":true,"submittedAt":"when",
                  "certification":{"status":"passed"}}],"nextPage":"p2"}})"});
  auto versions = reg.client.ListExtensionVersions(reg.ctx, "EXT_1", 10);
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->Result.Elements.size(), 1u);
  EXPECT_EQ(versions->Result.Elements[0].SubmittedAt, "when");
  // Nested objects decode: certification.status lands in Certification.Status, and nextPage sits
  // under result.
  EXPECT_EQ(versions->Result.Elements[0].Certification.Status, "passed");
  EXPECT_EQ(versions->Result.NextPage, "p2");

  reg.server.On("POST", std::string(kBase) + "/extensions/EXT_1/logdrains",
                Reply{201, R"({"logdrainId":"L","cloudWatchSession":{"streamArn":"arn"}})"});
  auto drain = reg.client.CreateLogdrain(reg.ctx, "EXT_1", {});
  ASSERT_TRUE(drain);
  // CloudWatchSession is set because the answer has the object; its streamArn maps to StreamARN.
  ASSERT_TRUE(drain->CloudWatchSession.has_value());
  EXPECT_EQ(drain->CloudWatchSession->StreamARN, "arn");

  reg.server.On("GET", std::string(kBase) + "/sessions/exchange",
                Reply{200, R"({"access_token":"A","expires_in":3600,"claims":{"sub":"U1","exp":1700000000}})"});
  auto tokens = reg.client.ExchangeAuthCode(reg.ctx, "c", "s", "r");
  ASSERT_TRUE(tokens);
  // expires_in and the claims' sub and exp decode, exp kept as the plain number of seconds given.
  EXPECT_EQ(tokens->ExpiresIn, 3600);
  EXPECT_EQ(tokens->Claims.Subject, "U1");
  EXPECT_EQ(tokens->Claims.Expiration, 1700000000);

  reg.server.On("POST", std::string(kBase) + "/sessions/code", Reply{200, R"({"state":"encrypted"})"});
  // Only the answer's "state" field is returned, as a plain string.
  EXPECT_EQ(reg.client.GenerateEncryptedState(reg.ctx, "s").value_or(""), "encrypted");

  reg.server.On("GET", std::string(kBase) + "/plugintypes", Reply{200, "[]"});
  auto types = reg.client.ListPluginTypes(reg.ctx);
  ASSERT_TRUE(types);
  EXPECT_TRUE(types->empty());
}

// 200 answers whose bodies do not decode fail with the decoder's error instead of giving an empty
// record.
TEST(OperationsTest, UndecodableSuccessAnswers) {
  Registry reg;
  reg.server.On("GET", std::string(kBase) + "/extensions/E/submissions",
                Reply{200, R"([{"submissionId":"S","submittedAt":"yesterday"}])"});
  // The only unusual value is submittedAt "yesterday", and it alone makes the whole list fail to
  // decode.
  EXPECT_FALSE(reg.client.ListSubmissions(reg.ctx, "E"));
  reg.server.On("GET", std::string(kBase) + "/user", Reply{200, ""});
  // An empty body reports "EOF"; a cut-off one, below, reports "unexpected EOF".
  EXPECT_EQ(Outcome(reg.client.GetUser(reg.ctx)), "EOF");
  reg.server.On("GET", std::string(kBase) + "/roles", Reply{200, "[{\"id\":"});
  EXPECT_EQ(Outcome(reg.client.ListRoles(reg.ctx)), "unexpected EOF");
  reg.server.On("GET", std::string(kBase) + "/teams/T", Reply{200, R"({"users":"none"})"});
  auto team = reg.client.GetTeam(reg.ctx, "T");
  ASSERT_FALSE(team);
  // A type mismatch names the record and the field in the error text.
  EXPECT_EQ(team.error().Text(), "json: cannot unmarshal string into field GetTeamResponse.users of type array");
}

// The fallback reads status and body by reference, so changing them between calls changes the next
// answer without a new server.
TEST(OperationsTest, DevelopSessionAnswers) {
  Registry reg;
  int status = 404;
  std::string body = R"({"status":404,"errorCode":"EXT_5.2","message":"unknown version"})";
  reg.server.Fallback([&](const tests::support::Request&) { return Reply{status, body}; });
  // A 404 with a decodable error record means the registry does not know the version: success with
  // an empty session.
  auto s = reg.client.CreateDevelopSession(reg.ctx, "E", "1.0.0-A");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->IsEmpty());

  body = "";
  // A 404 with an empty body has no record, so it fails with the decoder's "EOF" instead of giving
  // an empty session.
  EXPECT_EQ(Outcome(reg.client.CreateDevelopSession(reg.ctx, "E", "1.0.0-A")), "EOF");

  status = 409;
  body = R"({"status":409,"errorCode":"DEV_1.0","message":"busy"})";
  auto busy = reg.client.CreateDevelopSession(reg.ctx, "E", "1.0.0-A");
  ASSERT_FALSE(busy);
  // The extra texts fill the busy message's extension identifier and version, in that order.
  EXPECT_EQ(er::ClassifyRegistryError(busy.error(), {"E", "1.0.0-A"}).Text(),
            "Error: Another developer is developing on extension E, version 1.0.0-A right now. Try again or submit a "
            "different prerelease version to develop on.");

  status = 200;
  body = R"({"developSessionId":"D","extensionId":"E","version":"1.0.0-A","userId":"U",
             "sessionExpires":"2030-01-01T00:00:00Z"})";
  s = reg.client.CreateDevelopSession(reg.ctx, "E", "1.0.0-A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DevSessionID, "D");
  // sessionExpires decodes into SessionEnd, which is then no longer the zero time.
  EXPECT_FALSE(s->SessionEnd.IsZero());
}

// The boundary of a recorded form body.
std::string BoundaryOf(const tests::support::Request& r) {
  std::string ct = r.Header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(ct.rfind(prefix, 0), 0u) << ct;
  return ct.substr(prefix.size());
}

TEST(OperationsTest, SubmissionUpload) {
  struct Query {
    std::string party, scenario, billing, ldap, query;
  };
  std::vector<Query> queries = {
      {"third_party", "", "", "", "party=third_party"},
      {"p", "s", "b", "l", "billingTeam=b&businessScenario=s&ldapGroup=l&party=p"},
      {"", "", "", "", ""},
      {"", "", "", "dev group&co", "ldapGroup=dev+group%26co"},
  };
  for (const auto& q : queries) {
    // Parameters come out in name order, empty ones are dropped, and values are form-encoded
    // (space to +, & to %26); all empty gives "".
    EXPECT_EQ(er::generateCreateExtensionSubmissionParams(q.party, q.scenario, q.billing, q.ldap), q.query);
  }

  Registry reg;
  reg.server.Fallback(
      [](const tests::support::Request&) { return Reply{201, R"({"extensionId":"E","submissionId":"SUB_1"})"}; });
  // 4 + 70000 + 3 = 70007 bytes, most of them NUL; the body check below needs every byte to reach
  // the server unchanged.
  std::string zipBytes = std::string("PK\3\4", 4) + std::string(70000, '\0') + "end";
  std::istringstream zip(zipBytes);
  auto r = reg.client.CreateExtensionSubmission(reg.ctx, "E", "", "", "", &zip, "");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SubmissionID, "SUB_1");
  auto req = reg.Only();
  // With every parameter empty the query is empty, but the "?" is still sent.
  EXPECT_EQ(req.target, std::string(kBase) + "/extensions/E/submissions?");
  std::string b = BoundaryOf(req);
  // The boundary is 60 characters; the expected body is built from the one recorded rather than a
  // fixed value.
  EXPECT_EQ(b.size(), 60u);
  // One part named "file" with filename "file.zip" and type application/zip, then the closing
  // boundary; nothing else is in the body.
  EXPECT_EQ(req.body, "--" + b +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.zip\"\r\n"
                          "Content-Type: application/zip\r\n\r\n" +
                          zipBytes + "\r\n--" + b + "--\r\n");
  // The upload carries the credential like the other extension calls.
  EXPECT_EQ(req.Header("authorization"), "Bearer tok-1");

  Registry none;
  // A null stream fails before any request: the server records nothing.
  auto missing = none.client.CreateExtensionSubmission(none.ctx, "E", "p", "", "", nullptr, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "missing or invalid zip");
  EXPECT_TRUE(none.server.Requests().empty());
}

// The develop update sends each readable file of FilesToUpload as a "files" part followed by its
// "filePaths" field, then one "toDelete" field per key pair.
TEST(OperationsTest, DevelopUpdateForm) {
  tests::support::TempDir root;
  tests::support::WriteFile(root / "plugins/p/config.json", "{\"id\":1}");
  tests::support::WriteFile(root / "manifest.json", "{}");
  // Written beside the root, outside it; the "/../outside-secret.txt" entry below refers to it.
  tests::support::WriteFile(root.Path().parent_path() / "outside-secret.txt", "secret");
  ent::DevelopRequest req;
  req.ExtensionID = "EXT_1";
  req.Version = "1.0.0-A";
  req.FilesToUpload["/manifest.json"] = {"priv/manifest.json", ""};
  req.FilesToUpload["/plugins/p/config.json"] = {"priv/p/config.json", "pub/p/config.json"};
  // gone.js is never written, so it cannot be read and is left out of the form.
  req.FilesToUpload["/plugins/p/gone.js"] = {"priv/gone.js", ""};
  // This entry climbs out of the opened root; the expected body has no part for it, so "secret"
  // must never be sent.
  req.FilesToUpload["/../outside-secret.txt"] = {"x", ""};
  req.FileKeysToDelete = {{"priv/old.js", "pub/old.js"}};

  Registry reg;
  reg.server.Fallback([](const tests::support::Request&) {
    return Reply{200, R"({"developSessionId":"D","s3Context":{"/manifest.json":"etag1"}})"};
  });
  // The root is opened once as an OpenedRoot, and every file is read relative to it.
  auto ctx = reg.client.DevelopPrereleaseExtension(reg.ctx, platform::fsutil::OpenedRoot::Open(root.Path().string(), "the extension root"), req);
  ASSERT_TRUE(ctx) << ctx.error().Text();
  // The answer's s3Context maps onto S3KeyToEtag.
  EXPECT_EQ(ctx->S3KeyToEtag.at("/manifest.json"), "etag1");
  auto r = reg.Only();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, std::string(kBase) + "/develop/EXT_1/version/1.0.0-A");
  std::string b = BoundaryOf(r);
  // A file part: the first part has no leading CRLF, the later ones start with "\r\n--".
  auto file = [&](const std::string& name, const std::string& content, bool first) {
    return (first ? "--" : "\r\n--") + b + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content;
  };
  auto field = [&](const std::string& name, const std::string& value) {
    return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
  };
  // Parts follow the key order of FilesToUpload, and each "/" of a key becomes two backslashes in
  // the filename (the literal "\\\\" is two backslash characters).
  std::string want = file("\\\\manifest.json", "{}", true) +
                     field("filePaths", R"({"private":"priv/manifest.json","public":""})") +
                     file("\\\\plugins\\\\p\\\\config.json", "{\"id\":1}", false) +
                     field("filePaths", R"({"private":"priv/p/config.json","public":"pub/p/config.json"})") +
                     field("toDelete", R"({"private":"priv/old.js","public":"pub/old.js"})") + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body, want);

  // With nothing to upload or delete, the form holds only the closing boundary.
  ent::DevelopRequest empty{"EXT_1", "1.0.0-A", {}, {}};
  Registry reg2;
  reg2.server.Fallback([](const tests::support::Request&) { return Reply{200, "{}"}; });
  ASSERT_TRUE(reg2.client.DevelopPrereleaseExtension(reg2.ctx, platform::fsutil::OpenedRoot::Open(root.Path().string(), "the extension root"), empty));
  auto r2 = reg2.Only();
  EXPECT_EQ(r2.body, "--" + BoundaryOf(r2) + "--\r\n");
}

// Nothing listens on the reserved port, so every call fails in transport and each operation's wrap
// decides the text; the texts are compared exactly, so neither token value can appear in them.
TEST(OperationsTest, TransportFailures) {
  er::Client c;
  tests::support::ReservedPort closed;
  c.ServiceURL = closed.Url() + kBase;
  c.Token = "secret-token";
  Context x = internal::transaction::NewContext();
  const std::string cause = "Couldn't connect to server";
  // GetExtension and ExchangeRefreshToken put "unexpected registry service HTTP error: " before
  // the cause; the next four return the bare cause.
  EXPECT_EQ(Outcome(c.GetExtension(x, "E")), "unexpected registry service HTTP error: " + cause);
  EXPECT_EQ(Outcome(c.ExchangeRefreshToken(x, "refresh-secret", "s")), "unexpected registry service HTTP error: " + cause);
  EXPECT_EQ(Outcome(c.CreateCredential(x, "E", {})), cause);
  EXPECT_EQ(c.DeleteShare(x, "E", "O").error().Text(), cause);
  EXPECT_EQ(Outcome(c.UpdateTeamUser(x, "T", {})), cause);
  EXPECT_EQ(c.RemoveTeamUser(x, "T", "u").error().Text(), cause);
  EXPECT_EQ(c.AssignLaunchTicket(x, "E", "LAUNCH-1").error().Text(), "could not set LAUNCH ticket: " + cause);

  // The plugin's user message is made once: its repository classifying it
  // again leaves it as it is.
  auto plugin = c.CreatePlugin(x, "E", {"actions_task"});
  ASSERT_FALSE(plugin);
  std::string once = "Error: Unexpected registry service HTTP error: " + cause + ". Try running command again.";
  EXPECT_EQ(plugin.error().Text(), once);
  EXPECT_EQ(er::ClassifyRegistryError(plugin.error()).Text(), once);
  // The others are classified once by their repositories.
  EXPECT_EQ(er::ClassifyRegistryError(c.GetTeam(x, "T").error()).Text(),
            "Error: unexpected registry service HTTP error: " + cause + " Try running command again.");
}

// A 200 ms client time-out against a 1200 ms handler, plus two error answers whose bodies are not
// complete registry records.
TEST(OperationsTest, TimeOutAndBadErrorBodies) {
  FakeServer server;
  server.On("GET", std::string(kBase) + "/user", [](const tests::support::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return Reply{200, "{}"};
  });
  server.On("GET", std::string(kBase) + "/roles", Reply{502, "<html><h1>Bad gateway</h1></html>", "text/html"});
  server.On("GET", std::string(kBase) + "/plugintypes", Reply{500, R"({"status":500,"errorCode":"PTYPE_1.1")"});
  er::Client c;
  c.ServiceURL = server.Url() + kBase;
  // The injected HTTPClient replaces the 300 s default of PackageHTTPClient, so the test waits 200
  // ms, not minutes.
  c.HTTPClient = std::make_shared<internal::http::Client>(std::chrono::milliseconds(200));
  Context x = internal::transaction::NewContext();
  EXPECT_EQ(Outcome(c.GetUser(x)), "unexpected registry service HTTP error: Timeout was reached");
  auto roles = c.ListRoles(x);
  ASSERT_FALSE(roles);
  EXPECT_EQ(er::ClassifyRegistryError(roles.error()).Text(),
            "Error: Trouble executing command: <html><h1>Bad gateway</h1></html>. Try running command again.");
  auto types = c.ListPluginTypes(x);
  ASSERT_FALSE(types);
  // The truncated JSON cannot be decoded, so the record is completed from the HTTP status: Status
  // 500, with the whole body as the text.
  EXPECT_EQ(types.error().Find<er::RegistryError>()->Status, 500);
  EXPECT_EQ(types.error().Text(), R"({"status":500,"errorCode":"PTYPE_1.1")");
}

}  // namespace
