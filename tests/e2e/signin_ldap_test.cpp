// The directory sign-in (`kolv init --ldap`) as the built tool runs it: the
// portal's login page is a fake on 127.0.0.1, the listener is answered by
// curl and, for the cross-origin handshake, by headless Chromium loading a
// page that posts the session with fetch.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/jsonlib/json.h"

#include "tests/e2e/signin_support.h"

namespace {
using namespace signin_e2e;
using nlohmann::json;

// The one well-formed session these tests post from the portal; its sessionId, userId and groups
// are what the tool is expected to store under "ldap" as session, user and groups.
const std::string kSession = R"({"sessionId":"LDAP-SESSION-SECRET","userId":"jdoe","groups":["grp-a","grp-b"],)"
                             R"("sessionStart":"2024-05-01T10:00:00Z","sessionEnd":"2024-05-01T18:00:00Z"})";

// One sign-in setting: a fake portal, a fake browser put first on PATH so the tool's opening of a
// page is recorded, the tool under test, and a reserved loopback port the tool's listener is told
// to use.
struct LdapScene {
  FakeServer portal;
  FakeBrowser browser;
  Kolv kolv;
  tests::support::ReservedPort listener;
  // Read from listener in the initializer, which works only because fields are initialised in
  // declaration order; moving this above listener would read an unconstructed member.
  int port = listener.Port();

  // Both login pages, default and gov1, lead to the fake portal under different paths, so the page
  // the fake browser records tells which data center the tool chose.
  LdapScene() {
    kolv.Env("PATH", browser.Path())
        .Env("KOLV_LDAP_LISTENER_PORT", std::to_string(port))
        .Env("KOLV_PORTAL_LOGIN_DEFAULT", Login())
        .Env("KOLV_PORTAL_LOGIN_GOV1", portal.Url() + "/gov/developer/portal/login");
  }
  std::string Login() const { return portal.Url() + "/developer/portal/login"; }
  std::string Origin() const { return portal.Url(); }
  // The default path is the one the portal posts to; other paths are passed only to check the 404
  // answers.
  std::string Listener(const std::string& path = "/authenticate") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // Always adds the JSON content type and sends the body; headers is taken by value so the
  // caller's list is left as it was.
  Curl Post(const std::string& body, std::vector<std::string> headers) const {
    headers.push_back("Content-Type: application/json");
    return CurlRequest("POST", Listener(), headers, body, true);
  }
  // Names the portal's origin exactly, the only origin whose posts the listener takes.
  Curl PostFromPortal(const std::string& body) const { return Post(body, {"Origin: " + Origin()}); }
  // Posts a throwaway non-empty session from the portal, which ends the tool's wait; the lambda
  // captures this, so it must not be called once the scene is gone.
  std::function<void()> Release() const {
    return [this] { PostFromPortal(R"({"sessionId":"release"})"); };
  }
  // A missing or empty config file reads as an empty object, so lookups such as Config()["ldap"]
  // work before anything is stored; a non-empty invalid file still makes json::parse throw.
  json Config() const {
    auto text = ReadFile(kolv.ConfigFile());
    return text.empty() ? json::object() : json::parse(text);
  }
};

// The three access-control headers, naming the portal, on an answer.
void ExpectCors(const Curl& c, const std::string& origin, const std::string& what) {
  // Each header is searched with its trailing CRLF, so a value that only starts with the expected
  // one, such as the origin plus a suffix, does not match.
  EXPECT_NE(c.headers.find("Access-Control-Allow-Origin: " + origin + "\r\n"), std::string::npos) << what;
  EXPECT_NE(c.headers.find("Access-Control-Allow-Methods: POST, OPTIONS\r\n"), std::string::npos) << what;
  EXPECT_NE(c.headers.find("Access-Control-Allow-Headers: *\r\n"), std::string::npos) << what;
}

// Every post that is not a valid session from the exact portal origin is refused with the portal's
// access-control headers while the wait goes on; then one good post is stored, the tool exits, and
// later posts find nobody.
TEST(SigninLdapTest, ListenerAnswersOnlyThePortalAndKeepsWaiting) {
  LdapScene s;
  // An earlier data center and token let the test show that the refusals leave the file alone and
  // that the good post replaces both.
  WriteFile(s.kolv.ConfigFile(), R"({"datacenter":"gov1","veylaconnect":{"access_token":"OLD-ACCESS",)"
                                 R"("claims":{"sub":"old-user"}}})");
  Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
  // The login page opens only after the listener is up, so waiting for it makes the requests below
  // reach a listening port.
  ASSERT_EQ(s.browser.WaitOpened(1), s.Login());

  const std::string origin = s.Origin();
  std::string oneOff = origin;
  // Changes only the last character, a digit of the port: a final 9 becomes 8 and a final 4
  // becomes 5, so the origin differs by one character and stays well formed.
  oneOff.back() = oneOff.back() == '9' ? '8' : static_cast<char>(oneOff.back() + 1);
  struct Case {
    std::string what, method;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string answer;  // expected body; "*" for any
  };
  // 100 KiB of filler used as a sessionId, so the body is past the listener's size cap and must be
  // answered 413.
  const std::string big(100 * 1024, 'x');
  // Within the size limit, far past the nesting limit: refused on the
  // listener's own thread without exhausting its stack.
  const std::string deep = R"({"sessionId":"S","groups":)" + std::string(30000, '[');
  // Origin refusals answer 403 with an empty body, decoding refusals answer 400 with the decoder's
  // message plus a newline, and "*" marks cases whose message is not pinned; the origin-exact
  // cases cover prefix, suffix, trailing slash and scheme case.
  std::vector<Case> cases{
           {"preflight", "OPTIONS", {"Origin: " + origin, "Access-Control-Request-Method: POST"}, "", 204, ""},
           {"one character off", "POST", {"Origin: " + oneOff}, kSession, 403, ""},
           {"longer origin", "POST", {"Origin: " + origin + ".evil.example"}, kSession, 403, ""},
           {"origin with a path", "POST", {"Origin: " + origin + "/"}, kSession, 403, ""},
           {"upper-case scheme", "POST", {"Origin: HTTP" + origin.substr(4)}, kSession, 403, ""},
           {"no origin", "POST", {}, kSession, 403, ""},
           {"other origin preflight", "OPTIONS", {"Origin: " + oneOff}, "", 403, ""},
           {"not JSON", "POST", {"Origin: " + origin}, "sessionId=S", 400,
            "invalid character 's' looking for beginning of value\n"},
           {"truncated", "POST", {"Origin: " + origin}, R"({"sessionId":"S")", 400, "unexpected end of JSON input\n"},
           {"time that is no time", "POST", {"Origin: " + origin}, R"({"sessionId":"S","sessionEnd":"tomorrow"})", 400,
            "*"},
           {"time as a number", "POST", {"Origin: " + origin}, R"({"sessionId":"S","sessionStart":1714557600})", 400,
            "Time.UnmarshalJSON: input is not a JSON string\n"},
           {"groups as text", "POST", {"Origin: " + origin}, R"({"sessionId":"S","groups":"g"})", 400, "*"},
           {"empty session", "POST", {"Origin: " + origin}, R"({"sessionId":"","userId":"jdoe"})", 400,
            "sessionId must not be empty\n"},
           {"no session", "POST", {"Origin: " + origin}, "null", 400, "sessionId must not be empty\n"},
           {"nested deep", "POST", {"Origin: " + origin}, deep, 400, "invalid character '[' exceeded max depth\n"},
           {"too large", "POST", {"Origin: " + origin}, R"({"sessionId":")" + big + R"("})", 413, "*"},
           {"other method, empty session", "PROPFIND", {"Origin: " + origin}, R"({"sessionId":""})", 400,
            "sessionId must not be empty\n"},
           {"other method, other origin", "FOO", {"Origin: " + oneOff}, kSession, 403, ""},
           {"other method too large", "FOO", {"Origin: " + origin}, R"({"sessionId":")" + big + R"("})", 413, "*"},
  };
  // Any other method is decoded alike, whether or not the HTTP library
  // knows it.
  for (const std::string method : {"FOO", "get", "PUT", "DELETE", "GET", "TRACE"}) {
    // "notjson" starts with n, so the decoder takes it for the start of null and fails at the o.
    cases.push_back({method + " not JSON", method, {"Origin: " + origin}, "notjson", 400,
                     "invalid character 'o' in literal null (expecting 'u')\n"});
  }
  // Each answer must carry headers naming the real portal even when the request named another
  // origin, and the tool must still be waiting afterwards.
  for (const auto& c : cases) {
    auto h = c.headers;
    h.push_back("Content-Type: application/json");
    // A body is sent only when the case has one, so preflights go out without a body.
    auto answer = CurlRequest(c.method, s.Listener(), h, c.body, !c.body.empty());
    EXPECT_EQ(answer.status, c.status) << c.what;
    ExpectCors(answer, origin, c.what);
    if (c.answer != "*") {
      EXPECT_EQ(answer.body, c.answer) << c.what;
    }
    EXPECT_TRUE(run.Running()) << c.what;
  }
  // A trailing slash makes a different path, which is answered 404 and never reaches the handler.
  auto other = CurlRequest("POST", s.Listener("/authenticate/"), {"Origin: " + origin}, kSession, true);
  EXPECT_EQ(other.status, 404);
  ExpectCors(other, origin, "other path");
  EXPECT_EQ(CurlRequest("GET", s.Listener("/"), {"Origin: " + origin}).status, 404);
  // Unknown and lower-case methods on an unknown path also get 404 with the portal's headers.
  for (const std::string method : {"FOO", "get"}) {
    auto elsewhere = CurlRequest(method, s.Listener("/nothere"), {"Origin: " + origin}, kSession, true);
    EXPECT_EQ(elsewhere.status, 404) << method;
    ExpectCors(elsewhere, origin, method + " other path");
  }
  EXPECT_TRUE(run.Running());
  // Nothing of the refused posts was stored.
  EXPECT_EQ(s.Config()["veylaconnect"]["access_token"], "OLD-ACCESS");

  // The first valid post from the exact origin is answered 200 with an empty body and ends the
  // wait.
  auto good = s.PostFromPortal(kSession);
  EXPECT_EQ(good.status, 200);
  EXPECT_TRUE(good.body.empty());
  ExpectCors(good, origin, "good post");
  // Result waits for the tool to exit; a sign-in through the listener writes nothing to either
  // stream.
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // A second post finds nobody to take it.
  EXPECT_NE(s.PostFromPortal(R"({"sessionId":"SECOND"})").status, 200);

  auto config = s.Config();
  // "-d prod" is stored as pdx1 over the earlier gov1, the earlier token section is emptied, and
  // the file is left readable and writable by its owner only.
  EXPECT_EQ(config["datacenter"], "pdx1");
  EXPECT_EQ(config["ldap"], json::parse(R"({"session":"LDAP-SESSION-SECRET","groups":["grp-a","grp-b"],"user":"jdoe"})"));
  EXPECT_EQ(config["veylaconnect"], json::object());
  EXPECT_EQ(Mode(s.kolv.ConfigFile()), 0600u);
}

// The listener shares the caps of every loopback server: a head past the
// cap is refused, one that never ends is cut at the deadline, and neither
// holds up the portal's post.
TEST(SigninLdapTest, TheListenerIsCappedLikeEveryLoopbackServer) {
  LdapScene s;
  // A short request deadline, so heads that never finish are cut soon enough for the test.
  s.kolv.Env("KOLV_LOOPBACK_REQUEST_TIMEOUT", "1");
  Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
  ASSERT_EQ(s.browser.WaitOpened(1), s.Login());
  std::vector<std::unique_ptr<RawClient>> slow;
  // Twelve clients each send a request line and one header but never the blank line ending the
  // head, so each holds a connection open.
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawClient>(s.port));
    slow.back()->Send("POST /authenticate HTTP/1.1\r\nOrigin: " + s.Origin() + "\r\n");
  }
  RawClient large(s.port);
  // A 20000-byte header is past the head cap and must be answered 431 at once, while the twelve
  // slow heads are still open.
  large.Send("POST /authenticate HTTP/1.1\r\nX-Large: " + std::string(20000, 'l') + "\r\n\r\n");
  // rfind with position 0 returning 0 means the answer starts with that status line.
  EXPECT_EQ(large.Read().rfind("HTTP/1.1 431 ", 0), 0u);
  // A preflight is still answered 204 while twelve heads are held open, so slow clients do not
  // block others.
  auto preflight = CurlRequest("OPTIONS", s.Listener(), {"Origin: " + s.Origin(), "Access-Control-Request-Method: POST"});
  EXPECT_EQ(preflight.status, 204);
  // None of the slow clients has an answer yet; reading then waits for each one's 408 at the
  // deadline.
  for (auto& c : slow) EXPECT_FALSE(c->Answered());
  for (auto& c : slow) EXPECT_EQ(c->Read().rfind("HTTP/1.1 408 ", 0), 0u);
  EXPECT_TRUE(run.Running());
  EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
  EXPECT_EQ(run.Result().exit_code, 0);
}

// A session the portal sends in chunks, or with a method the HTTP library
// does not know, is taken like any post.
TEST(SigninLdapTest, ChunkedAndOtherMethodPostsAreTaken) {
  // The session split in two pieces: sent as two chunks in the first case, joined into one body or
  // one chunk in the others.
  const std::string chunked = R"({"sessionId":"SESS1",)";
  const std::string rest = R"("userId":"u","groups":["g"]})";
  // Chunk sizes are lower-case hex without a prefix; the 21-byte first piece gives "15".
  auto hex = [](std::size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  struct Case {
    std::string what, method, framing, body;
  };
  // The second chunk's size carries a ";part=2" extension the decoder must skip; GET and
  // lower-case get show the method is not checked once the body decodes.
  for (const auto& c : std::vector<Case>{
           {"chunked", "POST", "Transfer-Encoding: chunked\r\n",
            hex(chunked.size()) + "\r\n" + chunked + "\r\n" + hex(rest.size()) + ";part=2\r\n" + rest + "\r\n0\r\n\r\n"},
           {"other method", "FOO", "Content-Length: " + std::to_string((chunked + rest).size()) + "\r\n", chunked + rest},
           {"lower-case method", "get", "Content-Length: " + std::to_string((chunked + rest).size()) + "\r\n",
            chunked + rest},
           {"GET", "GET", "Content-Length: " + std::to_string((chunked + rest).size()) + "\r\n", chunked + rest},
           {"other method, chunked", "PROPFIND", "Transfer-Encoding: chunked\r\n",
            hex((chunked + rest).size()) + "\r\n" + chunked + rest + "\r\n0\r\n\r\n"},
       }) {
    // A fresh scene per case, since a taken post ends the tool.
    LdapScene s;
    Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
    ASSERT_EQ(s.browser.WaitOpened(1), s.Login()) << c.what;
    RawClient client(s.port);
    // A raw socket sends the request exactly as written, so framing, method and Host are under the
    // test's control.
    ASSERT_TRUE(client.Send(c.method + " /authenticate HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + s.Origin() +
                            "\r\nContent-Type: application/json\r\n" + c.framing + "\r\n" + c.body))
        << c.what;
    const std::string answer = client.Read();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << answer;
    EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: " + s.Origin() + "\r\n"), std::string::npos) << c.what;
    auto r = run.Result();
    ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
    // Each framing must store the same session, user and groups.
    EXPECT_EQ(s.Config()["ldap"], json::parse(R"({"session":"SESS1","groups":["g"],"user":"u"})")) << c.what;
  }
}

// What the loopback front refuses before the handler runs carries the
// portal's access-control headers too, so the portal's page sees the status
// and not a network failure: a chunked body the front cannot decode or
// that is past the listener's cap is refused there.
TEST(SigninLdapTest, RefusalsOfTheFrontCarryThePortalsHeaders) {
  LdapScene s;
  // A short deadline again, so the head that never ends is cut soon.
  s.kolv.Env("KOLV_LOOPBACK_REQUEST_TIMEOUT", "1");
  Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
  ASSERT_EQ(s.browser.WaitOpened(1), s.Login());
  // Host and Origin lines prefixed to every request below, without the blank line that ends a
  // head.
  const std::string origin = "Host: 127.0.0.1\r\nOrigin: " + s.Origin() + "\r\n";
  struct Case {
    std::string what, request, status, body;  // body: "" for any
  };
  // "10" is hex for 16 but the chunk's data is 17 bytes; the body past the cap is two 0x8000
  // chunks plus one byte, 65537 bytes; the last case is framed correctly, so it reaches the
  // handler and gets the decoder's message.
  for (const auto& c : std::vector<Case>{
           {"head past the cap", "POST /authenticate HTTP/1.1\r\n" + origin + "X-Large: " + std::string(20000, 'l') +
                                     "\r\n\r\n",
            "431 Request Header Fields Too Large", ""},
           {"head that never ends", "POST /authenticate HTTP/1.1\r\n" + origin, "408 Request Timeout", ""},
           {"malformed request line", "POST /authenticate\x1b HTTP/1.1\r\n" + origin + "\r\n", "400 Bad Request", ""},
           {"chunk longer than its size",
            "POST /authenticate HTTP/1.1\r\n" + origin +
                "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"sessionId\":\"S\"}\r\n0\r\n\r\n",
            "400 Bad Request", "400 Bad Request\n"},
           {"chunk size no number",
            "POST /authenticate HTTP/1.1\r\n" + origin + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n{}\r\n0\r\n\r\n",
            "400 Bad Request", "400 Bad Request\n"},
           {"chunked and a length",
            "POST /authenticate HTTP/1.1\r\n" + origin +
                "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            "400 Bad Request", "400 Bad Request\n"},
           {"another transfer coding",
            "POST /authenticate HTTP/1.1\r\n" + origin + "Transfer-Encoding: gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            "400 Bad Request", "400 Bad Request\n"},
           {"chunked body past the cap",
            "POST /authenticate HTTP/1.1\r\n" + origin + "Transfer-Encoding: chunked\r\n\r\n8000\r\n" +
                std::string(0x8000, ' ') + "\r\n8000\r\n" + std::string(0x8000, ' ') + "\r\n1\r\n \r\n0\r\n\r\n",
            "413 Payload Too Large", "413 Payload Too Large\n"},
           {"chunked not JSON",
            "POST /authenticate HTTP/1.1\r\n" + origin + "Transfer-Encoding: chunked\r\n\r\n7\r\nnotjson\r\n0\r\n\r\n",
            "400 Bad Request", "invalid character 'o' in literal null (expecting 'u')\n"},
       }) {
    RawClient client(s.port);
    ASSERT_TRUE(client.Send(c.request)) << c.what;
    const std::string answer = client.Read();
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.what << "\n" << answer;
    // The head runs through the last header's CRLF, so each expected line can be searched with
    // CRLF on both sides.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    for (const std::string& line : {"Access-Control-Allow-Origin: " + s.Origin(),
                                   std::string("Access-Control-Allow-Methods: POST, OPTIONS"),
                                   std::string("Access-Control-Allow-Headers: *")}) {
      EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << c.what << "\n" << head;
    }
    // An empty expected body accepts any body, as for the 431 and 408 answers.
    if (!c.body.empty()) {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << c.what << "\n" << answer;
    }
    // No refusal by the front ends the wait; the portal's post afterwards is still taken.
    EXPECT_TRUE(run.Running()) << c.what;
  }
  EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
  EXPECT_EQ(run.Result().exit_code, 0);
}

// Heads of up to 16 KiB reach the handler (a post that names no session is
// refused 400 there), larger ones are refused 431 by the front; both with
// the portal's headers, and the wait goes on.
TEST(SigninLdapTest, HeadsUpToTheCapReachTheListener) {
  LdapScene s;
  Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
  ASSERT_EQ(s.browser.WaitOpened(1), s.Login());
  // An empty sessionId lets a head that reaches the handler be told apart by its 400 "sessionId
  // must not be empty" from the front's 431.
  const std::string body = R"({"sessionId":""})";
  const std::string headers = "Origin: " + s.Origin() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n";
  // Each generated case carries a head, a label and whether it is expected to reach the handler.
  auto cases = tests::support::SizedHeads("POST", "/authenticate", headers);
  // The same sizes with an absolute-form request target, which the cap must treat alike.
  for (auto& h : tests::support::SizedHeads("POST", "http://127.0.0.1:" + std::to_string(s.port) + "/authenticate",
                                            headers)) {
    h.what += ", absolute form";
    cases.push_back(h);
  }
  for (const auto& c : cases) {
    RawClient client(s.port);
    ASSERT_TRUE(client.Send(c.head + body)) << c.what;
    const std::string answer = client.Read();
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    // Both outcomes must carry the portal's origin header and leave the tool waiting.
    if (c.served) {
      EXPECT_EQ(head.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.what << "\n" << head;
      EXPECT_TRUE(answer.ends_with("\r\n\r\nsessionId must not be empty\n")) << c.what;
    } else {
      EXPECT_EQ(head.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << c.what << "\n" << head;
    }
    EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: " + s.Origin() + "\r\n"), std::string::npos) << c.what;
    EXPECT_TRUE(run.Running()) << c.what;
  }
  // A preflight's 204 has no length.
  auto preflight = CurlRequest("OPTIONS", s.Listener(), {"Origin: " + s.Origin(), "Access-Control-Request-Method: POST"});
  EXPECT_EQ(preflight.status, 204);
  // No Content-Length on a 204, which carries no body.
  EXPECT_EQ(preflight.headers.find("Content-Length"), std::string::npos) << preflight.headers;
  EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
  EXPECT_EQ(run.Result().exit_code, 0);
}

// Each case gives the arguments, the typed input, the expected login path, the data center stored
// and whether the data center list was printed.
TEST(SigninLdapTest, DataCenterChoice) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string login;  // "" for the default login page
    std::string stored;
    bool listed;
  };
  // "-d pdx1" still prints the list and takes the typed g1-cmh; "-l" alone prints the list and 3
  // picks pdx1; the internal case answers one prompt and gets no list.
  for (const auto& c : std::vector<Case>{
           {{"--ldap", "--datacenter", "gov1"}, "", "/gov/developer/portal/login", "gov1", false},
           {{"--ldap", "-d", "pdx1"}, "g1-cmh\n", "", "g1-cmh", true},  // pdx1 is offered as prod
           {{"-l"}, "3\n", "", "pdx1", true},
           {{"--internal", "--ldap", "-d", "b1-prv"}, "LDAP\n", "", "b1-prv", false},
       }) {
    LdapScene s;
    std::vector<std::string> args = {"init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Background run(s.kolv, args, c.input, s.Release());
    // An empty expected path means the default login page.
    const std::string want = c.login.empty() ? s.Login() : s.portal.Url() + c.login;
    EXPECT_EQ(s.browser.WaitOpened(1), want) << c.stored;
    EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
    auto r = run.Result();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(s.Config()["datacenter"], c.stored);
    EXPECT_EQ(r.out.find("Which datacenter would you like to use?") != std::string::npos, c.listed) << r.out;
  }
}

// Three starts: the port is taken, input ends at the data center list, or no browser opens.
TEST(SigninLdapTest, FailuresBeforeAnySession) {
  {
    LdapScene s;
    // Another server already holds the port the listener is told to use, so binding fails and the
    // tool exits 1 before opening a page or writing config.
    FakeServer squatter;
    s.kolv.Env("KOLV_LDAP_LISTENER_PORT", std::to_string(squatter.Port()));
    auto r = s.kolv({"init", "--ldap", "-d", "prod"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Unstamped(r.err), "could not start server: listen tcp 127.0.0.1:" + std::to_string(squatter.Port()) +
                                    ": bind: address already in use\n");
    EXPECT_TRUE(s.browser.Opened().empty());
    EXPECT_FALSE(fs::exists(s.kolv.ConfigFile()));
  }
  {
    LdapScene s;
    // Without -d the list needs an answer; empty input ends it with EOF and exit 1.
    auto r = s.kolv({"init", "--ldap"}, "");  // the list meets the end of input
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Failed to select datacenter: EOF\n");
    EXPECT_TRUE(s.browser.Opened().empty());
  }
  {
    // No browser: the address is given to the user and the wait goes on.
    LdapScene s;
    // With PATH pointing nowhere the fake browser is never found, so readiness is checked by the
    // port listening rather than by an opened page.
    s.kolv.Env("PATH", "/nonexistent");
    Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
    ASSERT_TRUE(WaitListening(s.port));
    EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
    auto r = run.Result();
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Failed to open browser: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nVisit " + s.Login() + " to log in to the cli\n"), std::string::npos) << r.err;
  }
}

// Chromium loads a page that posts the session to the listener with fetch;
// its own preflight and CORS checks decide whether the post goes through.
std::string PostingPage(int port) {
  // A JSON content type makes the cross-origin fetch preflighted; the pre element shows "status N"
  // on any answer or "refused" plus the error when fetch rejects.
  return R"(<!DOCTYPE html><html><body><pre id="result">pending</pre><script>
fetch("http://127.0.0.1:)" +
         std::to_string(port) + R"(/authenticate", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({sessionId: "BROWSER-SESSION", userId: "jdoe", groups: ["grp-a"],
                        sessionStart: "2024-05-01T10:00:00Z", sessionEnd: "2024-05-01T18:00:00Z"})})
  .then(r => { document.getElementById("result").textContent = "status " + r.status; })
  .catch(e => { document.getElementById("result").textContent = "refused " + e; });
</script></body></html>)";
}

// Empty when no Chromium binary is found, which makes the handshake test skip.
std::string Chromium() { return ChromiumBinary(); }

// What the page says after Chromium loaded it.
std::string LoadInChromium(const std::string& chromium, const std::string& url) {
  // A fresh profile directory per run, so nothing is carried between loads.
  TempDir profile;
  platform::process::Options o;
  // timeout caps the whole run at 90 seconds; the virtual time budget lets the script's fetch
  // finish before --dump-dom prints the page to stdout.
  o.argv = {"timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile.Path().string(), "--virtual-time-budget=10000", "--dump-dom", url};
  auto r = platform::process::Run(o);
  if (!r) return "chromium did not start";
  auto start = r->out.find("<pre id=\"result\">");
  // Without the result element, the first 400 characters of Chromium's errors are returned for the
  // failure message.
  if (start == std::string::npos) return "no page: " + r->err.substr(0, 400);
  start += std::string("<pre id=\"result\">").size();
  // The text between the result element's opening tag and the next closing tag.
  return r->out.substr(start, r->out.find("</pre>", start) - start);
}

// The same posting page is served from the portal and from another fake server; only the load from
// the portal's origin passes the preflight and stores the session.
TEST(SigninLdapTest, BrowserHandshakeFromThePortalOnly) {
  LdapScene s;
  FakeServer elsewhere;
  const std::string page = PostingPage(s.port);
  // The fake browser only records the page, so the tool keeps waiting until Chromium loads it
  // below.
  s.portal.On("GET", "/developer/portal/login", Reply{200, page, "text/html"});
  elsewhere.On("GET", "/developer/portal/login", Reply{200, page, "text/html"});

  Background run(s.kolv, {"init", "--ldap", "-d", "prod"}, "", s.Release());
  ASSERT_EQ(s.browser.WaitOpened(1), s.Login());
  EXPECT_TRUE(run.Running());

  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  // Another origin: the preflight is refused and the page sees no answer.
  EXPECT_EQ(LoadInChromium(chromium, elsewhere.Url() + "/developer/portal/login"), "refused TypeError: Failed to fetch");
  EXPECT_TRUE(run.Running());
  // The refused post wrote nothing, so the config file still does not exist.
  EXPECT_FALSE(fs::exists(s.kolv.ConfigFile()));

  // From the portal's origin the preflight and the post both pass, and the tool exits after
  // storing the session.
  EXPECT_EQ(LoadInChromium(chromium, s.Login()), "status 200");
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto config = s.Config();
  EXPECT_EQ(config["ldap"], json::parse(R"({"session":"BROWSER-SESSION","groups":["grp-a"],"user":"jdoe"})"));
  EXPECT_EQ(config["datacenter"], "pdx1");
}

// After a browser sign-in an internal user is offered the directory sign-in,
// which then replaces the browser tokens.
TEST(SigninLdapTest, OfferedToInternalUsersAfterTheBrowserSignIn) {
  const std::string base = "/extension-registry/v1";
  // One run that declines the offer and one that accepts it.
  for (const std::string answer : {"No", "Yes"}) {
    LdapScene s;
    FakeServer registry;
    // The fake registry answers the browser sign-in: the code step, the token exchange, and a user
    // whose level marks an internal user.
    registry.On("POST", base + "/sessions/code", Reply{200, R"({"state":"ENC"})"});
    registry.On("GET", base + "/sessions/exchange",
                Reply{200, R"({"access_token":"ACCESS-SECRET","claims":{"preferred_username":"dev"}})"});
    registry.On("GET", base + "/user", Reply{200, R"({"levelID":"LVL_INTERNAL","legal":{"developer":1,"partner":1}})"});
    tests::support::ReservedPort reserved;
    int callback = reserved.Port();
    s.kolv.Env("KOLV_SIGNIN_CALLBACK_PORT", std::to_string(callback));
    // In the No run, 3 is given first, which opens the documentation and asks again, then No; the
    // lambda answers the callback without a code and posts a throwaway session, capturing locals
    // by reference.
    Background run(s.kolv, {"init", "--local-registry", "--local-port", std::to_string(registry.Port()), "-d", "prod"},
                   answer == "Yes" ? "\nYes\n" : "\n3\nNo\n", [&] {
                     CurlRequest("GET", "http://127.0.0.1:" + std::to_string(callback) + "/");
                     s.PostFromPortal(R"({"sessionId":"release"})");
                   });
    // The first opened page is the browser sign-in address; only its presence is checked.
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    // The callback gets a code and the state the fake registry handed out, which completes the
    // browser sign-in.
    EXPECT_EQ(CurlRequest("GET", "http://127.0.0.1:" + std::to_string(callback) + "/?code=C&state=ENC").status, 200);
    if (answer == "Yes") {
      // Accepting opens the portal's login page as a second page, and the portal's post completes
      // the directory sign-in.
      EXPECT_EQ(s.browser.WaitOpened(2), s.Login());
      EXPECT_EQ(s.PostFromPortal(kSession).status, 200);
    }
    auto r = run.Result();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("First party developers are encouraged to authenticate using LDAP (kolv init --ldap). "
                         "Would you like to authenticate using LDAP now?"),
              std::string::npos)
        << r.out;
    auto config = s.Config();
    // Accepting empties the browser tokens and stores the session with pdx1; declining keeps the
    // browser token and adds no ldap section.
    if (answer == "Yes") {
      EXPECT_EQ(config["veylaconnect"], json::object());
      EXPECT_EQ(config["ldap"]["session"], "LDAP-SESSION-SECRET");
      EXPECT_EQ(config["datacenter"], "pdx1");
    } else {
      EXPECT_EQ(config["veylaconnect"]["access_token"], "ACCESS-SECRET");
      EXPECT_FALSE(config.contains("ldap"));
      // "Learn more" opened the tooling documentation and asked again.
      EXPECT_EQ(s.browser.WaitOpened(2), "https://developer.b1-prv.veyla.corvantis.com/developer/portal/documentation/"
                           "extension-sdk-tooling-developer-portal");
    }
  }
}

}  // namespace
