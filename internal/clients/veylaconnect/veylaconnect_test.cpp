/*
 * End-to-end tests of the sign-in client over a real loopback port. Harness replaces the browser
 * with a promise: a test waits for the address the client tried to open, then plays the browser by
 * sending its own HTTP request to the callback. RequestAuthCode blocks until the callback arrives,
 * so Start runs it on another thread and returns a future. The tests cover callback answers and
 * results, control characters in messages, console mode, failures that happen before any
 * listening, a taken port, the loopback-only binding, and cancellation.
 */
#include "internal/clients/veylaconnect/veylaconnect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "internal/clients/veylaconnect/listener.h"
#include "platform/httpclient/httpclient.h"
#include "tests/support/support.h"

namespace {
namespace vc = internal::clients::veylaconnect;
namespace hc = platform::httpclient;
using Context = internal::transaction::Context;

std::string Redirect(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// A transport failure gives a default Response, whose status is not 200, so the console test's
// polling loop simply retries.
hc::Response Get(const std::string& url) {
  hc::Request r;
  r.url = url;
  r.timeout = std::chrono::seconds(10);
  auto res = hc::Default()->Do(r);
  if (!res) return hc::Response{};
  return *res;
}

// A connection to addr:port; -1 when refused.
int Connect(const char* addr, int port, int family = AF_INET) {
  // Returns a connected descriptor the caller must close, or -1 after closing the socket when the
  // connection is refused; IPv6 is used when family is AF_INET6.
  int fd = ::socket(family, SOCK_STREAM, 0);
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, addr, &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client whose browser is a promise: the test learns the address it was
// sent and then plays the browser itself.
struct Harness {
  std::shared_ptr<vc::client> client;
  // Set by Open and read with get_future().get(); a promise can be fulfilled only once, so each
  // Harness serves a single browser open.
  std::promise<std::string> opened;
  std::ostringstream out;
  // Read when Open runs, so a test must set it before Start.
  bool openResult = true;
  tests::support::ReservedPort reserved;
  // Initialized after reserved because members initialize in declaration order; swapping the two
  // lines would read an unbuilt ReservedPort.
  int port = reserved.Port();

  Harness() {
    // An explicit service address, so ServiceBase is never consulted, and a 32-character client
    // identifier.
    client = vc::New("", "https://signin.example/connect", nullptr,
                     {.ServiceBase = nullptr, .ClientID = [](std::string_view) { return std::string(32, 'a'); }});
    client->Writer = &out;
    client->Open = [this](const std::string& address) {
      opened.set_value(address);
      return openResult;
    };
  }
  std::future<platform::Result<std::string>> Start(const std::string& state, bool consoleOnly = false,
                                                   Context ctx = Context::Background()) {
    // Captures this, so the Harness must outlive the returned future.
    return std::async(std::launch::async, [this, state, consoleOnly, ctx] {
      return client->RequestAuthCode(ctx, state, Redirect(port), consoleOnly);
    });
  }
};

TEST(VeylaConnectTest, NewDefaultsAndAuthorizationAddress) {
  std::vector<std::string> asked;
  vc::Settings settings{.ServiceBase =
                            [&](std::string_view dc) {
                              asked.emplace_back(dc);
                              return "https://signin." + std::string(dc) + "/connect";
                            },
                        .ClientID = [](std::string_view dc) { return dc == "gov1" ? "g" : "d"; }};
  auto c = vc::New("", "", nullptr, settings);
  EXPECT_EQ(c->DataCenter, "pdx1");
  // ServiceBase was asked with "pdx1", the default that replaced the empty data center.
  EXPECT_EQ(c->ServiceURL, "https://signin.pdx1/connect");
  EXPECT_EQ(c->ClientID, "d");
  EXPECT_EQ(c->HTTPClient, vc::PackageHTTPClient());
  auto gov = vc::New("gov1", "http://127.0.0.1:9/connect", nullptr, settings);
  EXPECT_EQ(gov->ServiceURL, "http://127.0.0.1:9/connect");
  EXPECT_EQ(gov->ClientID, "g");
  // Asked only once: the "gov1" client had an explicit address, so its ServiceBase was skipped.
  EXPECT_EQ(asked, std::vector<std::string>{"pdx1"});

  EXPECT_EQ(c->AuthorizationAddress("a+b/c=", "http://127.0.0.1:8085/"),
            "https://signin.pdx1/connect/authorize?client_id=d&login_hint=developer"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8085%2F&response_type=code&scope=profile+openid"
            "&state=a%2Bb%2Fc%3D");
}

TEST(VeylaConnectTest, CallbackAnswersAndResults) {
  const std::string want = "ENC-state_1";
  struct Case {
    std::string query;
    long status;
    std::string code;
    std::string error;  // empty: success
  };
  const std::string mismatch = "Error: Returned authorization state does not match initial state: got ";
  const std::vector<Case> cases = {
      {"?code=abc&state=ENC-state_1", 200, "abc", ""},
      {"?state=ENC-state_1&code=x%2By", 200, "x+y", ""},
      {"?code=one&code=two&state=ENC-state_1&state=other", 200, "one", ""},
      {"?state=ENC-state_1", 200, "", ""},  // the exchange refuses the empty code
      {"?code=abc", 400, "", mismatch + ", want ENC-state_1. Try running command again."},
      {"?code=abc&state=", 400, "", mismatch + ", want ENC-state_1. Try running command again."},
      {"?code=abc&state=ENC-state_", 400, "", mismatch + "ENC-state_, want ENC-state_1. Try running command again."},
      {"?code=abc&state=ENC-state_12", 400, "",
       mismatch + "ENC-state_12, want ENC-state_1. Try running command again."},
      {"?code=abc&state=enc-state_1", 400, "", mismatch + "enc-state_1, want ENC-state_1. Try running command again."},
      {"?code=abc&state=%1b%5B2J", 400, "", mismatch + "?[2J, want ENC-state_1. Try running command again."},
  };
  for (const auto& c : cases) {
    Harness h;
    auto result = h.Start(want);
    auto address = h.opened.get_future().get();
    EXPECT_NE(address.find("&state=ENC-state_1"), std::string::npos);
    auto res = Get("http://127.0.0.1:" + std::to_string(h.port) + "/any/path" + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    // The success page and the problem page are both served as text/html.
    EXPECT_EQ(res.Header("Content-Type").value_or(""), "text/html") << c.query;
    auto r = result.get();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.query << ": " << r.error().Text();
      EXPECT_EQ(*r, c.code);
      EXPECT_NE(res.body.find("Success "), std::string::npos);
      EXPECT_NE(res.body.find("You may now close this window. "), std::string::npos);
      EXPECT_NE(res.body.find("Veyla Toolkit CLI"), std::string::npos);
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().Text(), c.error);
      EXPECT_EQ(res.body, vc::kProblemPage);
    }
    // One shot: the listener is gone once the result is in.
    EXPECT_EQ(Connect("127.0.0.1", h.port), -1);
  }
}

TEST(VeylaConnectTest, TheExpectedStateIsShownWithoutControlCharacters) {
  // The state comes from the registry; a clipboard write (OSC 52) in it must
  // not reach the terminal through the mismatch line.
  Harness h;
  // Each control character in the expected state (ESC, BEL, CR) shows as '?' in the message; the
  // rest is kept as written.
  auto result = h.Start("S\x1b]52;c;ZWNobw==\x07\r");
  (void)h.opened.get_future().get();
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(h.port) + "/?code=c&state=other").status, 400);
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Error: Returned authorization state does not match initial state: got other, want "
            "S?]52;c;ZWNobw==??. Try running command again.");
}

TEST(VeylaConnectTest, ConsoleOnlyPrintsTheAddressAndStillListens) {
  Harness h;
  auto result = h.Start("S", true);
  // No browser tells us when to answer: knock until the listener is up.
  long status = 0;
  // Up to 500 tries 10 ms apart (about 5 s), since nothing signals when the listener is up; a
  // refused connection gives a status other than 200.
  for (int i = 0; i < 500 && status != 200; ++i) {
    status = Get("http://127.0.0.1:" + std::to_string(h.port) + "/?code=c&state=S").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto r = result.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "c");
  // Console output is the heading, a blank line, the address, and a blank line.
  EXPECT_EQ(h.out.str(), "Go to the following link in your browser:\n\n" + h.client->AuthorizationAddress("S", Redirect(h.port)) +
                             "\n\n");
  // Still pending, because console mode never calls Open.
  EXPECT_EQ(h.opened.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(VeylaConnectTest, RefusalsBeforeAnyListening) {
  {
    Harness h;
    h.openResult = false;
    auto r = h.Start("S").get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "Error: Unable to open authentication page in browser. Try running 'kolv init' again or try running "
              "'kolv init -c' to generate a link that you can copy and paste into your browser.");
    // A failed browser open leaves the port free, so a later attempt can bind it.
    EXPECT_EQ(Connect("127.0.0.1", h.port), -1);
  }
  // Called directly rather than through Start: each of these fails before any waiting, on the port
  // check, and never reaches Open.
  for (std::string redirect : {"http://127.0.0.1/", "not an address", "http://127.0.0.1:99999/"}) {
    Harness h;
    auto r = h.client->RequestAuthCode(Context::Background(), "S", redirect, false);
    EXPECT_FALSE(r) << redirect;
    EXPECT_EQ(h.opened.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  {
    Harness h;
    auto r = h.client->RequestAuthCode(Context::Background(), "", Redirect(h.port), false);
    ASSERT_FALSE(r);
    // No "Error:" prefix or hint here, unlike the user errors in the other cases.
    EXPECT_EQ(r.error().Text(), "invalid authorization state; state must not be an empty string");
  }
}

TEST(VeylaConnectTest, TakenPortIsToldAtOnce) {
  Harness h;
  // Our own listener holds the port, so the client's Listen must fail before Open is called.
  auto first = vc::Listener::Listen(h.port, nullptr);
  ASSERT_TRUE(first);
  auto r = h.client->RequestAuthCode(Context::Background(), "S", Redirect(h.port), false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is<vc::ListenerFailure>(r.error()));
  EXPECT_EQ(r.error().Text(), "Error: local auth server error: listen tcp 127.0.0.1:" + std::to_string(h.port) +
                                  ": bind: address already in use. Try running command again.");
  EXPECT_EQ(h.opened.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(VeylaConnectTest, ListensOnTheLoopbackAddressAlone) {
  Harness h;
  auto result = h.Start("S");
  h.opened.get_future().get();
  EXPECT_EQ(Connect("127.0.0.2", h.port), -1);
  EXPECT_EQ(Connect("::1", h.port, AF_INET6), -1);
  // A browser's idle connection does not hold the sign-in back.
  int idle = Connect("127.0.0.1", h.port);
  ASSERT_GE(idle, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(h.port) + "/?code=c&state=S").status, 200);
  auto r = result.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::close(idle);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "c");
}

TEST(VeylaConnectTest, CancelledContextEndsTheWait) {
  Harness h;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto result = h.Start("S", false, Context::Background().WithCancel(flag));
  h.opened.get_future().get();
  // Raising the flag after the browser step cancels the context, and Wait returns false.
  flag->store(true);
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
}

}  // namespace
