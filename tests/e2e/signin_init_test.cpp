// `kolv init` and `kolv logout` as the built tool runs them: the registry is
// a fake on 127.0.0.1 (--local-registry --local-port), the sign-in service
// and the portal are aimed at it by their settings, the browser is a fake
// opener that records addresses, and curl plays the browser coming back to
// the loopback callback.
#include <gtest/gtest.h>
#include <sstream>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include "platform/jsonlib/json.h"

#include "tests/e2e/signin_support.h"

namespace {
using namespace signin_e2e;
using nlohmann::json;

// Path prefix of every registry endpoint; Scene::Requests adds it to the short paths the tests
// pass.
const std::string kBase = "/extension-registry/v1";
const std::string kState = "ENC-STATE+/=";  // needs escaping on its way out
// Answer of the code exchange. Its state equals kState, and its claims are what the config is
// expected to hold after a sign-in.
const std::string kTokens = R"({"id_token":"ID-TOKEN-SECRET","access_token":"ACCESS-TOKEN-SECRET","expires_in":3600,
  "refresh_token":"REFRESH-TOKEN-SECRET","scope":"profile openid","token_type":"Bearer","state":"ENC-STATE+/=",
  "claims":{"iss":"https://signin.example","sub":"user-1","aud":"kolv","exp":1700003600,"iat":1700000000,
  "nonce":"n","email":"dev@example.com","family_name":"Doe","given_name":"Dev","jti":"j-1","locale":"en",
  "name":"Dev Doe","preferred_username":"dev@example.com"}})";
// Token values that must never appear in kolv's standard output or error.
const std::vector<std::string> kSecrets = {"ID-TOKEN-SECRET", "ACCESS-TOKEN-SECRET", "REFRESH-TOKEN-SECRET"};

// Answer of GET /user. accepted sets legal.developer to 1 or 0; 0 sends the sign-in on to the
// terms page.
std::string UserBody(const std::string& level, bool accepted) {
  return json{{"firstName", "Dev"},
              {"lastName", "Doe"},
              {"email", "dev@example.com"},
              {"status", "active"},
              {"levelID", level},
              {"legal", {{"developer", accepted ? 1 : 0}, {"partner", 1}}}}
      .dump();
}

// One sign-in scene: the registry fake, the browser, kolv's settings.
struct Scene {
  FakeServer registry;
  FakeBrowser browser;
  Kolv kolv;
  // Declared before callbackPort, and members are initialized in declaration order, so the port is
  // read from an already reserved socket.
  tests::support::ReservedPort callback;
  int callbackPort = callback.Port();
  // Atomic because the fake server's handler increments it on its own thread while tests read it.
  std::atomic<int> userCalls{0};
  // Answers of GET /user, in turn; the last one repeats.
  std::vector<std::string> users = {UserBody("LVL_DEVELOPER", true)};
  // Runs before each answer of GET /user.
  std::function<void()> onUser;
  // The answer of GET /sessions/exchange.
  std::string tokens = kTokens;

  // Wires the three registry endpoints of a sign-in and points the browser, callback port, sign-in
  // bases, portal base and client IDs at the fakes.
  Scene() {
    registry.On("POST", kBase + "/sessions/code", Reply{200, json{{"state", kState}}.dump()});
    // Reads tokens when the request arrives, so a test may replace s.tokens after construction but
    // before the exchange.
    registry.On("GET", kBase + "/sessions/exchange", [this](const Request&) { return Reply{200, tokens}; });
    registry.On("GET", kBase + "/user", [this](const Request&) {
      if (onUser) onUser();
      // The post-increment yields the call's index, and the clamp repeats the last answer: with
      // users {A, B}, calls 0, 1, 2 get A, B, B.
      size_t i = static_cast<size_t>(userCalls++);
      return Reply{200, users[std::min(i, users.size() - 1)]};
    });
    // The fake opener is found first on PATH, so each opened address is recorded and no real
    // browser starts.
    kolv.Env("PATH", browser.Path())
        .Env("KOLV_SIGNIN_CALLBACK_PORT", std::to_string(callbackPort))
        .Env("KOLV_SIGNIN_BASE_B1_PRV", registry.Url() + "/b1/connect")
        .Env("KOLV_SIGNIN_BASE_GOV1", registry.Url() + "/gov1/connect")
        .Env("KOLV_PORTAL_BASE_B1_PRV", registry.Url() + "/developer/portal")
        .Env("KOLV_OAUTH_CLIENT_ID_STAGING", "0123456789abcdef0123456789abcdef")
        .Env("KOLV_OAUTH_CLIENT_ID_GOV1", "fedcba9876543210fedcba9876543210");
  }
  // Extra arguments go after the local-registry flags.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"init", "--local-registry", "--local-port", std::to_string(registry.Port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string Callback(const std::string& query = "") const {
    return "http://127.0.0.1:" + std::to_string(callbackPort) + "/" + query;
  }
  // Ends a wait that a failed check left open.
  std::function<void()> Release() const {
    // Captures this, so the Scene must outlive the Background holding it; each test declares the
    // Background after its Scene.
    return [this] { CurlRequest("GET", Callback("?accepted=false&state=release")); };
  }
  // Compares the request path exactly, without query, so "/sessions/exchange" matches whatever
  // parameters were sent.
  std::vector<Request> Requests(const std::string& path) const {
    std::vector<Request> out;
    for (const auto& r : registry.Requests()) {
      if (r.path == kBase + path) out.push_back(r);
    }
    return out;
  }
  json Config() const {
    auto text = ReadFile(kolv.ConfigFile());
    // An empty read gives an empty object instead of a parse exception, so tests can index a
    // config that was never written.
    return text.empty() ? json::object() : json::parse(text);
  }
};

std::string EscapedCallback(const Scene& s) {
  return "http%3A%2F%2F127.0.0.1%3A" + std::to_string(s.callbackPort) + "%2F";
}

// The sign-in page of b1-prv as the browser (or the console) gets it.
std::string AuthorizeAddress(const Scene& s) {
  // Parameters in alphabetical order. The state ENC-STATE+/= appears as ENC-STATE%2B%2F%3D, and
  // the scope's space as "+".
  return s.registry.Url() +
         "/b1/connect/authorize?client_id=0123456789abcdef0123456789abcdef&login_hint=developer&redirect_uri=" +
         EscapedCallback(s) + "&response_type=code&scope=profile+openid&state=ENC-STATE%2B%2F%3D";
}

void ExpectNoSecrets(const Run& r) {
  for (const auto& secret : kSecrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

TEST(SigninInitTest, SignsInAndStoresTheTokens) {
  Scene s;
  // An empty line answers the log-in question with its default, yes.
  Background run(s.kolv, s.Args(), "\n", s.Release());
  const std::string authorize = s.browser.WaitOpened(1);
  EXPECT_EQ(authorize, AuthorizeAddress(s));
  // The callback brings a code and the escaped state; 200 with "Success " is the page the browser
  // would show.
  auto answer = CurlRequest("GET", s.Callback("?code=THE-CODE&state=ENC-STATE%2B%2F%3D"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Success "), std::string::npos);
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the question reaches standard output; the answer came from input, so no newline follows
  // it.
  EXPECT_EQ(r.out, "You must log in to continue. Would you like to log in (Y/n)? [Y]: ");
  EXPECT_EQ(r.err, "Successfully authenticated as: dev@example.com\n");
  ExpectNoSecrets(r);

  // The registry saw the seed, then the exchange of the code with the
  // encrypted state, then the user lookup with the new token.
  auto state = s.Requests("/sessions/code");
  ASSERT_EQ(state.size(), 1u);
  auto seed = json::parse(state[0].body).at("state").get<std::string>();
  // 88 characters ending in "==" matches standard base64 of 64 bytes: 22 groups of 4 characters,
  // with the last group carrying one byte and two pads.
  EXPECT_EQ(seed.size(), 88u);
  EXPECT_EQ(seed.substr(86), "==");
  // The seed request is made before any token exists, so it carries no credential.
  EXPECT_FALSE(state[0].HasHeader("Authorization"));
  auto exchange = s.Requests("/sessions/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  // The code, the escaped callback and the escaped state go to the registry in this order.
  EXPECT_EQ(exchange[0].target, kBase + "/sessions/exchange?code=THE-CODE&redirect_uri=" + EscapedCallback(s) +
                                    "&state=ENC-STATE%2B%2F%3D");
  auto user = s.Requests("/user");
  ASSERT_EQ(user.size(), 1u);
  // The user lookup already uses the access token the exchange returned.
  EXPECT_EQ(user[0].Header("Authorization"), "Bearer ACCESS-TOKEN-SECRET");

  // Terms already accepted: no legal page, no documentation.
  EXPECT_EQ(s.browser.Opened().size(), 1u);
  EXPECT_EQ(Mode(s.kolv.ConfigFile()), 0600u);
  auto config = s.Config();
  // No data center was set, so the stored one is b1-prv, the one whose sign-in base the Scene
  // sets.
  EXPECT_EQ(config["datacenter"], "b1-prv");
  auto vc = config["veylaconnect"];
  EXPECT_EQ(vc["access_token"], "ACCESS-TOKEN-SECRET");
  EXPECT_EQ(vc["id_token"], "ID-TOKEN-SECRET");
  EXPECT_EQ(vc["refresh_token"], "REFRESH-TOKEN-SECRET");
  EXPECT_EQ(vc["expires_in"], 3600);
  EXPECT_EQ(vc["scope"], "profile openid");
  EXPECT_EQ(vc["token_type"], "Bearer");
  EXPECT_EQ(vc["state"], kState);
  // Compared whole: the claims are stored without the nonce that kTokens carries.
  EXPECT_EQ(vc["claims"],
            json::parse(R"({"iss":"https://signin.example","sub":"user-1","aud":"kolv","exp":1700003600,
              "iat":1700000000,"email":"dev@example.com","family_name":"Doe","given_name":"Dev","jti":"j-1",
              "locale":"en","name":"Dev Doe","preferred_username":"dev@example.com"})"));
  EXPECT_FALSE(config.contains("ldap") && !config["ldap"].empty());
}

// The store reads a key under any spelling of its parts: a browser sign-in
// after a directory sign-in removes the old credentials however the file
// spells them, and the next command sends only the new token.
TEST(SigninInitTest, ABrowserSignInRemovesJoinedSpellingsOfTheOldCredentials) {
  Scene s;
  // An old directory sign-in written with dotted keys, a nested key and a differently cased key,
  // all of which the new sign-in must remove.
  WriteFile(s.kolv.ConfigFile(),
            R"({"datacenter":"pdx1","veylaconnect.access_token":"STILL-HERE","ldap.session":"LDAP-STILL",)"
            R"("ldap": {"groups": ["g1"]}, "LDAP.User": "dev"})");
  {
    Background run(s.kolv, s.Args(), "\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
    ASSERT_EQ(run.Result().exit_code, 0);
  }
  const std::string written = ReadFile(s.kolv.ConfigFile());
  for (const char* gone : {"STILL-HERE", "LDAP-STILL", "g1", "\"dev\"", "ldap."}) {
    EXPECT_EQ(written.find(gone), std::string::npos) << gone << " in\n" << written;
  }
  EXPECT_EQ(s.Config()["veylaconnect"]["access_token"], "ACCESS-TOKEN-SECRET");
  // The next command: the new bearer token, no directory session.
  s.registry.Clear();
  auto next = s.kolv({"view", "team", "-t", "TEAM_11111111-1111-4111-8111-111111111111", "--local-registry",
                      "--local-port", std::to_string(s.registry.Port())});
  const auto sent = s.registry.Requests();
  ASSERT_EQ(sent.size(), 1u) << next.err;
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer ACCESS-TOKEN-SECRET");
  EXPECT_FALSE(sent[0].HasHeader("Cookie"));
}

// A claim from the sign-in service is shown on its own line only: its line
// breaks cannot make a line of their own.
TEST(SigninInitTest, AClaimWithLineBreaksStaysOnItsLine) {
  // LF, CRLF and a lone CR, each inside the preferred username claim.
  for (const char* name : {"dev\nFAKE: line", "dev\r\nFAKE: line", "dev\rFAKE: line"}) {
    // The dumped JSON shows the control characters as escapes in the trace.
    SCOPED_TRACE(json(name).dump());
    Scene s;
    auto tokens = json::parse(kTokens);
    tokens["claims"]["preferred_username"] = name;
    s.tokens = tokens.dump();
    Background run(s.kolv, s.Args(), "\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
    auto r = run.Result();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string shown = name;
    for (auto& c : shown) c = c == '\n' || c == '\r' ? '?' : c;
    EXPECT_EQ(r.err, "Successfully authenticated as: " + shown + "\n");
  }
}

// Each callback that fails its checks leaves the stored sign-in as it was and reaches neither the
// exchange nor the user lookup.
TEST(SigninInitTest, BadCallbacksStoreNothing) {
  struct Case {
    std::string query;
    int status;
    std::string err;  // what the user reads
    bool exchanged;
  };
  // The "got" part shows the decoded returned state; "ENC-STATE%2B%2F" shows as "ENC-STATE+/".
  const std::string mismatch = "Error: Returned authorization state does not match initial state: got ";
  const std::string want = ", want ENC-STATE+/=. Try running command again.\n";
  for (const auto& c : std::vector<Case>{
           {"?code=C", 400, mismatch + want, false},
           {"?code=C&state=", 400, mismatch + want, false},
           {"?code=C&state=ENC-STATE%2B%2F", 400, mismatch + "ENC-STATE+/" + want, false},
           {"?code=C&state=ENC-STATE%2B%2F%3D%3D", 400, mismatch + "ENC-STATE+/==" + want, false},
           {"?code=C&state=enc-state%2B%2F%3D", 400, mismatch + "enc-state+/=" + want, false},
           {"?state=ENC-STATE%2B%2F%3D", 200, "invalid authorization code; code must not be an empty string\n", false},
       }) {
    Scene s;
    // A previous sign-in must survive a failed one untouched.
    WriteFile(s.kolv.ConfigFile(), R"({"datacenter":"gov1","veylaconnect":{"access_token":"OLD"}})");
    // "y" answers the question explicitly, unlike the empty line the other tests send.
    Background run(s.kolv, s.Args(), "y\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    auto answer = CurlRequest("GET", s.Callback(c.query));
    EXPECT_EQ(answer.status, c.status) << c.query;
    auto r = run.Result();
    EXPECT_EQ(r.exit_code, 1) << c.query;
    EXPECT_EQ(r.err, c.err) << c.query;
    EXPECT_EQ(s.Requests("/sessions/exchange").size(), c.exchanged ? 1u : 0u) << c.query;
    EXPECT_TRUE(s.Requests("/user").empty());
    EXPECT_EQ(s.Config()["veylaconnect"]["access_token"], "OLD") << c.query;
    EXPECT_EQ(s.Config()["datacenter"], "gov1") << c.query;
  }
}

// The browser's way back to the callback with head, what it was answered
// and how kolv ended.
std::pair<std::string, Run> Callback(const Scene& s, Background& run, const std::string& head) {
  // A raw client sends the head exactly as given, including sizes and bytes a normal client would
  // not send.
  RawClient browser(s.callbackPort);
  EXPECT_TRUE(browser.Send(head));
  std::string answer = browser.Read();
  return {std::move(answer), run.Result()};
}

void ExpectSuccessPage(const std::string& answer, const Run& r) {
  // rfind from position 0 returning 0 checks that the answer starts with the status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Success "), std::string::npos);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The callback reads a head of up to 16 KiB (a browser brings the cookies
// every local page left for 127.0.0.1); a larger one, or any the front
// refuses, gets the refusal and ends the wait with a clear failure.
TEST(SigninInitTest, TheFirstCallbackEndsTheWaitWhateverItsSize) {
  // Heads of growing size; served tells which must succeed. A malformed request line is added as a
  // further refusal.
  auto cases = tests::support::SizedHeads("GET", "/?code=C&state=ENC-STATE%2B%2F%3D");
  cases.push_back({"a malformed request line", "GET /\x01?code=C HTTP/1.1\r\n\r\n", false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    Background run(s.kolv, s.Args(), "\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    const auto [answer, r] = Callback(s, run, c.head);
    if (c.served) {
      ExpectSuccessPage(answer, r);
      EXPECT_EQ(s.Requests("/sessions/exchange").size(), 1u);
      continue;
    }
    // Every refused case other than the malformed line is an oversized head.
    const bool large = c.what != "a malformed request line";
    const std::string status = large ? "431 Request Header Fields Too Large" : "400 Bad Request";
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(r.exit_code, 1);
    // Only the 431 refusal adds the advice to remove cookies, since only there does the browser's
    // own head cause the failure.
    EXPECT_EQ(r.err, "Error: Could not read the browser's answer to the sign-in: its request was refused (" + status +
                         "). " +
                         (large ? "Remove the browser's cookies for 127.0.0.1, then try running command again."
                                : "Try running command again.") +
                         "\n");
    EXPECT_TRUE(s.Requests("/sessions/exchange").empty());
    // A refused first callback leaves no config file at all.
    EXPECT_FALSE(fs::exists(s.kolv.ConfigFile()));
  }
}

// The terms page's callback alike.
TEST(SigninInitTest, TheTermsCallbackEndsTheWaitWhateverItsSize) {
  for (const auto& c : tests::support::SizedHeads("GET", "/?accepted=true")) {
    SCOPED_TRACE(c.what);
    Scene s;
    // Terms not yet accepted on the first lookup, accepted on the second.
    s.users = {UserBody("LVL_DEVELOPER", false), UserBody("LVL_DEVELOPER", true)};
    Background run(s.kolv, s.Args(), "\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    EXPECT_EQ(CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D")).status, 200);
    // The second opened address is the terms page; its callback is the head under test.
    ASSERT_FALSE(s.browser.WaitOpened(2).empty());
    const auto [answer, r] = Callback(s, run, c.head);
    if (c.served) {
      ExpectSuccessPage(answer, r);
      // Sign-in page, terms page and documentation.
      EXPECT_EQ(s.browser.Opened().size(), 3u);  // the documentation too
      continue;
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("You must accept the terms and conditions to proceed\nError: Could not read the "
                                "browser's answer to the terms and conditions: its request was refused (431 Request "
                                "Header Fields Too Large). Remove the browser's cookies for 127.0.0.1, then try "
                                "running command again.\n"))
        << r.err;
    // A refused terms callback ends the run before the second user lookup.
    EXPECT_EQ(s.userCalls.load(), 1);
  }
}

// One connection's head on 127.0.0.1, as a browser sends it; answered with
// a redirection to location.
class HeadSpy {
 public:
  // The thread starts from the initializer list, but members are initialized in declaration order:
  // reserved_, location_, mu_ and head_ exist before thread_, which is declared last.
  explicit HeadSpy(std::string location) : location_(std::move(location)), thread_([this] {
    const int c = ::accept(reserved_.Fd(), nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    // Reads until the blank line that ends a head; a body is not read.
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // The redirect sends the browser on to the callback, and Connection: close tells it this
    // connection ends here.
    const std::string answer =
        "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
    // Head() reads from the test thread, so the head is published under the mutex.
    std::lock_guard lock(mu_);
    head_ = got;
  }) {}
  // Shutdown wakes an accept no browser answered, so join cannot hang; reserved_, declared first,
  // is destroyed last and closes the socket after the join.
  ~HeadSpy() {
    ::shutdown(reserved_.Fd(), SHUT_RDWR);
    thread_.join();
  }
  int Port() const { return reserved_.Port(); }
  std::string Head() {
    std::lock_guard lock(mu_);
    return head_;
  }

 private:
  // Bound and listening during its own construction, so the port is known and connections queue
  // before the thread accepts.
  struct Listening {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listening() {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(fd, 4);
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
    ~Listening() { ::close(fd); }
    int Fd() const { return fd; }
    int Port() const { return port; }
  } reserved_;
  std::string location_;
  std::mutex mu_;
  std::string head_;
  std::thread thread_;
};

// A real browser with large cookies for 127.0.0.1, left by a page on another
// port (cookies are kept per host), comes back to the callback: the sign-in
// completes and the browser shows the success page.
TEST(SigninInitTest, ABrowserWithLargeCookiesForTheLoopbackHostSignsIn) {
  const std::string chromium = ChromiumBinary();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  Scene s;
  FakeServer page;
  // Three cookies of 3000 characters each. document.cookie reads "a=aaa...; b=bbb...; c=ccc...",
  // that is 3 × 3002 characters plus two "; " separators: 9010.
  page.On("GET", "/cookies", Reply{200, R"(<!DOCTYPE html><html><body><pre id="result">pending</pre><script>
for (const name of ["a", "b", "c"]) document.cookie = name + "=" + name.repeat(3000) + "; path=/; max-age=600";
document.getElementById("result").textContent = "set " + document.cookie.length;
</script></body></html>)", "text/html"});
  // The sign-in page, played by a port of the same host: it sends the
  // browser back to the callback.
  HeadSpy signinPage(s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  TempDir profile;
  // Each load runs the headless browser with the same profile directory, so cookies set by one
  // load are sent by the next. It returns the dumped DOM, or "" if the run fails.
  auto load = [&](const std::string& url) {
    platform::process::Options o;
    o.argv = {"timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
              "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile.Path().string(), "--virtual-time-budget=10000", "--dump-dom", url};
    auto r = platform::process::Run(o);
    return r ? r->out : std::string();
  };
  // A local page leaves its cookies (kept in the profile, as a browser
  // keeps them).
  ASSERT_NE(load(page.Url() + "/cookies").find("set 9010"), std::string::npos);
  Background run(s.kolv, s.Args(), "\n", s.Release());
  ASSERT_FALSE(s.browser.WaitOpened(1).empty());
  const std::string shown = load("http://127.0.0.1:" + std::to_string(signinPage.Port()) + "/authorize");
  auto r = run.Result();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully authenticated as: dev@example.com\n");
  EXPECT_NE(shown.find("Success "), std::string::npos) << shown.substr(0, 400);
  EXPECT_EQ(s.Requests("/sessions/exchange").size(), 1u);
  // The browser sends the cookies to every port of the host: more than
  // 8 KiB of them came with the way back.
  const std::string head = signinPage.Head();
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_NE(head.find(std::string(name) + "=" + std::string(3000, name[0])), std::string::npos) << name;
  }
  // The cookie header alone is 9010 characters, so the whole head exceeds 9000 bytes.
  EXPECT_GT(head.size(), 9000u);
}

TEST(SigninInitTest, RegistryFailuresEndTheSignIn) {
  {
    FakeServer registry;
    // The seed request fails, so the run ends before a browser is opened or a config written.
    registry.On("POST", kBase + "/sessions/code", Reply{500, R"({"status":500,"message":"state store down"})"});
    FakeBrowser browser;
    Kolv kolv;
    kolv.Env("PATH", browser.Path());
    auto r = kolv({"init", "--local-registry", "--local-port", std::to_string(registry.Port())}, "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Unknown. Try running command again.\n");
    EXPECT_TRUE(browser.Opened().empty());
    EXPECT_FALSE(fs::exists(kolv.ConfigFile()));
  }
  {
    FakeServer registry;
    registry.On("POST", kBase + "/sessions/code", Reply{200, json{{"state", kState}}.dump()});
    registry.On("GET", kBase + "/sessions/exchange", Reply{401, R"({"message":"bad code"})"});
    FakeBrowser browser;
    Kolv kolv;
    tests::support::ReservedPort callback;
    int port = callback.Port();
    kolv.Env("PATH", browser.Path()).Env("KOLV_SIGNIN_CALLBACK_PORT", std::to_string(port));
    // The release here is a bare callback without state, since this block has no Scene.
    Background run(kolv, {"init", "--local-registry", "--local-port", std::to_string(registry.Port())}, "\n",
                   [port] { CurlRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/"); });
    ASSERT_FALSE(browser.WaitOpened(1).empty());
    CurlRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/?code=C&state=ENC-STATE%2B%2F%3D");
    auto r = run.Result();
    EXPECT_EQ(r.exit_code, 1);
    // The exchange was refused, so nothing is stored.
    EXPECT_EQ(r.err, "Error: Trouble getting authorization tokens Try running command again.\n");
    EXPECT_FALSE(fs::exists(kolv.ConfigFile()));
  }
}

TEST(SigninInitTest, DeclinedQuestionEndsQuietly) {
  // "n", "yes" and end of input all end the command without a sign-in.
  for (std::string answer : {"n\n", "yes\n", ""}) {
    Scene s;
    auto r = s.kolv(s.Args(), answer);
    EXPECT_EQ(r.exit_code, 0) << answer;
    // Standard error holds only a single newline.
    EXPECT_EQ(r.err, "\n") << answer;
    EXPECT_TRUE(s.registry.Requests().empty()) << answer;
    EXPECT_TRUE(s.browser.Opened().empty()) << answer;
  }
}

TEST(SigninInitTest, TakenCallbackPortIsToldAtOnce) {
  Scene s;
  // Holds the port, so kolv's callback listener cannot bind it.
  FakeServer squatter;  // something else holds the port
  s.kolv.Env("KOLV_SIGNIN_CALLBACK_PORT", std::to_string(squatter.Port()));
  auto r = s.kolv(s.Args(), "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Unstamped(r.err), "Error: local auth server error: listen tcp 127.0.0.1:" +
                                  std::to_string(squatter.Port()) +
                                  ": bind: address already in use. Try running command again.\n");
  EXPECT_TRUE(s.browser.Opened().empty());
  EXPECT_TRUE(s.Requests("/sessions/exchange").empty());
  // Nothing reached the port's holder either: kolv gave up before opening the browser.
  EXPECT_TRUE(squatter.Requests().empty());
}

TEST(SigninInitTest, ATakenPortForTheTermsCallbackIsToldByTheStandardLogger) {
  Scene s;
  s.users = {UserBody("LVL_DEVELOPER", false)};
  // Once the sign-in's listener is gone, something else takes the port
  // before the terms page needs it.
  int squatter = -1;
  // Runs before each user lookup, that is after the sign-in's listener has answered. The first
  // call takes the callback port; SO_REUSEADDR lets the bind succeed while connections of the
  // previous listener linger.
  s.onUser = [&] {
    if (squatter >= 0) return;
    squatter = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s.callbackPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(squatter, 1) != 0) {
      ADD_FAILURE() << "cannot take the callback port";
    }
  };
  // Console-only keeps the browser out, so the test waits for the listener instead of an opened
  // address.
  Background run(s.kolv, s.Args({"--console-only"}), "\n", s.Release());
  ASSERT_TRUE(WaitListening(s.callbackPort));
  CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  auto r = run.Result();
  ::close(squatter);
  EXPECT_EQ(r.exit_code, 1);
  // Searching from size()-2 skips the trailing newline: for "a\nb\n", rfind('\n', 2) is 1 and the
  // substring is "b\n".
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_EQ(Unstamped(last), "Error: local auth server error: listen tcp 127.0.0.1:" + std::to_string(s.callbackPort) +
                                 ": bind: address already in use. Try running command again.\n")
      << r.err;
}

TEST(SigninInitTest, ConsoleOnlyPrintsTheLinkAndWaits) {
  Scene s;
  Background run(s.kolv, s.Args({"-c"}), "\n", s.Release());
  ASSERT_TRUE(WaitListening(s.callbackPort));
  EXPECT_EQ(CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D")).status, 200);
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "You must log in to continue. Would you like to log in (Y/n)? [Y]: "
                   "Go to the following link in your browser:\n\n" +
                       AuthorizeAddress(s) + "\n\n");
  EXPECT_TRUE(s.browser.Opened().empty());
}

// The HTTP library's server ignores SIGPIPE for the whole process when it
// is made; kolv keeps the default while its callback listener waits, so a
// closed standard output still ends it.
TEST(SigninInitTest, AWaitingCallbackListenerLeavesSigpipeAtItsDefault) {
  Scene s;
  // Started directly rather than in the background, so the process id can be read while it waits.
  auto run = s.kolv.Start(s.Args({"-c"}));
  run->Write("\n");
  ASSERT_TRUE(WaitListening(s.callbackPort));
  // The SigIgn line of /proc status is a hex mask of ignored signals, with signal n at bit n-1.
  std::istringstream lines(tests::support::ReadFile("/proc/" + std::to_string(run->Pid()) + "/status"));
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("SigIgn:")) continue;
    ++seen;
    EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << line;
  }
  // Exactly one SigIgn line was found, so the check above actually ran.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D")).status, 200);
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SigninInitTest, DataCenterFromTheEnvironmentWithALocalRegistry) {
  Scene s;
  // The data center from the environment chooses the gov1 sign-in base and client ID, while the
  // local registry flags keep requests on the fake.
  s.kolv.Env("DATACENTER", "gov1");
  Background run(s.kolv, s.Args(), "\n", s.Release());
  auto authorize = s.browser.WaitOpened(1);
  EXPECT_EQ(authorize.rfind(s.registry.Url() + "/gov1/connect/authorize?client_id=fedcba9876543210fedcba9876543210&", 0),
            0u)
      << authorize;
  CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(s.Config()["datacenter"], "gov1");
  // The local registry address stays.
  EXPECT_EQ(s.Requests("/sessions/exchange").size(), 1u);
}

TEST(SigninInitTest, TermsPageThenDocumentation) {
  Scene s;
  s.users = {UserBody("LVL_DEVELOPER", false), UserBody("LVL_DEVELOPER", true)};
  Background run(s.kolv, s.Args(), "\n", s.Release());
  ASSERT_FALSE(s.browser.WaitOpened(1).empty());
  CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  // The terms page carries the same escaped callback address.
  EXPECT_EQ(s.browser.WaitOpened(2),
            s.registry.Url() + "/developer/portal/legal?header=kolv&redirect_uri=" + EscapedCallback(s));
  auto answer = CurlRequest("GET", s.Callback("?accepted=true"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Success "), std::string::npos);
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The terms notice follows the success line.
  EXPECT_EQ(r.err, "Successfully authenticated as: dev@example.com\nYou must accept the terms and conditions to proceed\n");
  auto opened = s.browser.Opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2], s.registry.Url() + "/developer/portal/documentation");
  EXPECT_EQ(s.userCalls.load(), 2);
}

TEST(SigninInitTest, DeclinedTermsEndWithoutDocumentation) {
  Scene s;
  s.users = {UserBody("LVL_DEVELOPER", false)};
  Background run(s.kolv, s.Args({"--console-only"}), "\n", s.Release());
  ASSERT_TRUE(WaitListening(s.callbackPort));
  CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  // The same port serves the terms callback once the sign-in's is gone.
  for (int i = 0; i < 3000 && s.userCalls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(WaitListening(s.callbackPort));
  auto answer = CurlRequest("GET", s.Callback("?accepted=false"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "The terms and conditions must be accepted before proceeding. Please close this window and try again.");
  auto r = run.Result();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Go to the following link in your browser:\n\n" + s.registry.Url() +
                       "/developer/portal/legal?header=kolv&redirect_uri=" + EscapedCallback(s) + "\n\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("documentation"), std::string::npos);
  // Two lookups are made even though the terms were declined.
  EXPECT_EQ(s.userCalls.load(), 2);
  EXPECT_TRUE(s.browser.Opened().empty());
}

TEST(SigninInitTest, UnopenableBrowserEndsTheSignIn) {
  Scene s;
  FakeBrowser broken(1);
  s.kolv.Env("PATH", broken.Path());
  auto r = s.kolv(s.Args(), "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Unable to open authentication page in browser. Try running 'kolv init' again or try running "
            "'kolv init -c' to generate a link that you can copy and paste into your browser.\n");
  // The fake opener fails every launch, so each candidate opener is recorded.
  EXPECT_EQ(broken.Opened().size(), 5u);  // every candidate was tried
  // No callback listener stays open after the failure.
  EXPECT_FALSE(Listening(s.callbackPort));
}

TEST(SigninInitTest, LogoutAfterSignInKeepsOnlyTheDataCenter) {
  Scene s;
  {
    Background run(s.kolv, s.Args(), "\n", s.Release());
    ASSERT_FALSE(s.browser.WaitOpened(1).empty());
    CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
    ASSERT_EQ(run.Result().exit_code, 0);
  }
  // Logout needs no registry flags: it only rewrites the config.
  auto r = s.kolv({"logout"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Logged out. Run 'kolv init' to reauthenticate.\n");
  auto config = s.Config();
  EXPECT_EQ(config["datacenter"], "b1-prv");
  // The token section becomes an empty object; the data center and the file mode stay.
  EXPECT_EQ(config["veylaconnect"], json::object());
  EXPECT_EQ(Mode(s.kolv.ConfigFile()), 0600u);
  ExpectNoSecrets(r);
}

// A sign-in whose tokens would make the configuration larger than can be
// read back fails with the reason and writes nothing: the previous file
// stays byte for byte, and later commands still read it.
TEST(SigninInitTest, TokensTooLargeToReadBackLeaveTheOldFile) {
  Scene s;
  auto tokens = json::parse(kTokens);
  // 5 << 20 is 5 MiB of 'T', above the 4 MiB read-back limit the message names.
  tokens["access_token"] = std::string(5 << 20, 'T');
  s.tokens = tokens.dump();
  const std::string old = "{\n  \"datacenter\": \"b1-prv\",\n  \"veylaconnect\": {\n    \"access_token\": \"OLD\"\n  }\n}";
  tests::support::WriteFile(s.kolv.ConfigFile(), old);
  s.kolv.Bounded(512, 60);
  Background run(s.kolv, s.Args(), "\n", s.Release());
  ASSERT_FALSE(s.browser.WaitOpened(1).empty());
  CurlRequest("GET", s.Callback("?code=C&state=ENC-STATE%2B%2F%3D"));
  auto r = run.Result();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Trouble adding or updating authorization tokens in kolv config: the configuration "
                       "would be "),
            std::string::npos)
      << r.err.substr(0, 2000);
  // The size is between two fixed parts of the message, so only the parts around it are matched.
  EXPECT_NE(r.err.find(" bytes, larger than the 4 MiB that can be read back; the file was left as it was. Try "
                       "running 'kolv init' again.\n"),
            std::string::npos)
      << r.err.substr(0, 2000);
  // The token itself never appears in the error.
  EXPECT_EQ(r.err.find("TTTT"), std::string::npos);
  // The old file is compared byte for byte, layout included.
  EXPECT_EQ(ReadFile(s.kolv.ConfigFile()), old);
  // A later command still reads the unchanged file and can sign out from it.
  auto out = s.kolv({"logout"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(s.Config()["veylaconnect"], json::object());
}

}  // namespace
