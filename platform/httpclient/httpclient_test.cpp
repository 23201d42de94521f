/*
 * Exercises CurlClient, the multipart writer, the escaping helpers and the no-proxy list against
 * servers on the loopback, checking what actually reaches the wire and not only what Do returns.
 * Most tests start a FakeServer, send one or more requests, then compare the Response with the
 * requests the server recorded. Failures are judged by the TransportFailure payload of the
 * returned Error, and the error text is checked to leave out the address. The head-bound cases run
 * each request under a memory and time bound, so growth without end shows as a failed outcome
 * instead of a stuck process. The proxy tests change process environment variables and put them
 * back when each scope ends.
 */
#include "platform/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/support.h"

namespace {
namespace hc = platform::httpclient;
using tests::support::FakeServer;
using tests::support::Reply;

// Every test request gets a 20 second overall timeout so that a hung exchange fails the test
// instead of blocking it; tests that need a shorter bound overwrite it.
hc::Request Get(const std::string& url) {
  hc::Request r;
  r.url = url;
  r.timeout = std::chrono::seconds(20);
  return r;
}


// The whole recorded header map is compared, so any header libcurl added by itself would make it
// unequal; only Host and the one listed header may appear.
TEST(HttpClientTest, SendsOnlyTheListedHeaders) {
  FakeServer server;
  server.On("GET", "/x", Reply{200, "hello", "text/plain", {{"X-Answer", "42"}}});
  hc::Request r = Get(server.Url() + "/x?a=1");
  r.headers = {{"X-One", "1"}};
  auto res = hc::CurlClient().Do(r);
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  // The lookup uses a lower-case name for a header the server sent as X-Answer, showing that
  // Header ignores case.
  EXPECT_EQ(res->Header("x-answer").value_or(""), "42");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/x?a=1");
  // Host carries the port because the server listens on a non-default port of 127.0.0.1.
  std::multimap<std::string, std::string> want = {
      {"host", "127.0.0.1:" + std::to_string(server.Port())}, {"x-one", "1"}};
  EXPECT_EQ(reqs[0].headers, want);
}

// Each case pairs a method and body with the Content-Length that must go out: POST and PATCH with
// empty bodies still send "0", while DELETE with no body sends no Content-Length at all.
TEST(HttpClientTest, BodiesAndContentLength) {
  FakeServer server;
  server.Fallback([](const tests::support::Request&) { return Reply{204, "", "text/plain", {}}; });
  struct Case {
    std::string method, body, content_type, content_length;
    bool has_length;
  };
  std::vector<Case> cases = {
      {"POST", "{\"a\":1}\n", "application/json", "8", true},
      {"POST", "", "", "0", true},
      {"PUT", "x", "", "1", true},
      {"PATCH", "", "", "0", true},
      {"DELETE", "", "", "", false},
  };
  for (const auto& c : cases) {
    // Clear resets the recorded requests so that each case sees only its own single request.
    server.Clear();
    hc::Request r = Get(server.Url() + "/b");
    r.method = c.method;
    r.body = c.body;
    // Content-Type is sent only when listed; the empty expected value in the other cases shows
    // libcurl adds no form type of its own.
    if (!c.content_type.empty()) r.headers.push_back({"Content-Type", c.content_type});
    auto res = hc::CurlClient().Do(r);
    ASSERT_TRUE(res.has_value()) << c.method << ": " << res.error().Text();
    EXPECT_EQ(res->status, 204);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].Header("content-type"), c.content_type) << c.method;
    EXPECT_EQ(reqs[0].HasHeader("content-length"), c.has_length) << c.method;
    EXPECT_EQ(reqs[0].Header("content-length"), c.content_length) << c.method;
    EXPECT_FALSE(reqs[0].HasHeader("expect"));
    EXPECT_FALSE(reqs[0].HasHeader("accept"));
  }
}

// Dot segments and a trailing empty query must reach the server untouched, so the request target
// is compared byte for byte.
TEST(HttpClientTest, PathGoesOutAsBuilt) {
  FakeServer server;
  hc::Request r = Get(server.Url() + "/a/../b/./c?");
  auto res = hc::CurlClient().Do(r);
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/a/../b/./c?");
}

TEST(HttpClientTest, HeaderWithLineBreakIsRefusedAndNothingSent) {
  FakeServer server;
  // Three values that would break a header line: a CRLF that would inject a second header, a bare
  // LF, and an embedded NUL, kept in the string by the explicit length 3.
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    hc::Request r = Get(server.Url() + "/x");
    r.headers = {{"Authorization", bad}};
    auto res = hc::CurlClient().Do(r);
    ASSERT_FALSE(res.has_value());
    // The error names the header but not its value, which here stands for a credential.
    EXPECT_EQ(res.error().Text(), "invalid header field value for \"Authorization\"");
    ASSERT_NE(res.error().Find<hc::TransportFailure>(), nullptr);
    EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::InvalidRequest);
  }
  hc::Request r = Get(server.Url() + "/x");
  // A space in a header name is also refused; after all four refusals the server must have
  // recorded nothing, so the check runs before any connection is made.
  r.headers = {{"Bad Name", "v"}};
  EXPECT_FALSE(hc::CurlClient().Do(r).has_value());
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientTest, TransportFailuresAreClassifiedWithoutTheAddress) {
  tests::support::ReservedPort closed;
  // Nothing answers at closed's address, so the attempt is expected to be classed as Connect.
  auto res = hc::CurlClient().Do(Get(closed.Url() + "/secret?code=abc"));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::Connect);
  // Neither the query nor the host may appear in the error text.
  EXPECT_EQ(res.error().Text().find("code=abc"), std::string::npos);
  EXPECT_EQ(res.error().Text().find("127.0.0.1"), std::string::npos);

  FakeServer server;
  server.On("GET", "/slow", [](const tests::support::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Reply{200, "late"};
  });
  hc::Request r = Get(server.Url() + "/slow");
  // The handler sleeps 1500 ms against a 200 ms bound, a wide margin for the time-out to fire
  // first.
  r.timeout = std::chrono::milliseconds(200);
  res = hc::CurlClient().Do(r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::Timeout);

  // Unparseable text and a non-http scheme both fail; only the second is checked to be
  // InvalidRequest.
  res = hc::CurlClient().Do(Get("not a url"));
  ASSERT_FALSE(res.has_value());
  res = hc::CurlClient().Do(Get("file:///etc/passwd"));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::InvalidRequest);
}

// Without follow_redirects the 302 comes back with its Location; with it, the final 200 answer
// replaces it, headers included.
TEST(HttpClientTest, RedirectsFollowedOnlyWhenAsked) {
  FakeServer server;
  server.On("GET", "/from", Reply{302, "", "text/plain", {{"Location", "/to"}}});
  server.On("GET", "/to", Reply{200, "arrived", "text/plain"});
  auto res = hc::CurlClient().Do(Get(server.Url() + "/from"));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->Header("Location").value_or(""), "/to");

  hc::Request r = Get(server.Url() + "/from");
  r.follow_redirects = true;
  res = hc::CurlClient().Do(r);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "arrived");
  EXPECT_FALSE(res->Header("Location").has_value());
}

TEST(HttpClientTest, BodyLimitSinkAndCancel) {
  FakeServer server;
  server.On("GET", "/big", Reply{200, std::string(100000, 'x'), "text/plain"});
  hc::Request r = Get(server.Url() + "/big");
  r.max_body_bytes = 1000;
  auto res = hc::CurlClient().Do(r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::TooLarge);
  EXPECT_EQ(res.error().Text(), "response body larger than 1000 bytes");
  // The bound itself is accepted, one byte more is not.
  r.max_body_bytes = 100000;
  // The body is exactly 100000 bytes: a bound equal to it passes and 99999 fails, so the limit is
  // inclusive.
  EXPECT_TRUE(hc::CurlClient().Do(r).has_value());
  r.max_body_bytes = 99999;
  EXPECT_FALSE(hc::CurlClient().Do(r).has_value());

  std::string got;
  // Zero falls back to kMaxBodyBytes; with a sink all 100000 bytes pass through it and Response
  // body stays empty.
  r.max_body_bytes = 0;
  r.body_sink = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  res = hc::CurlClient().Do(r);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(got.size(), 100000u);
  EXPECT_TRUE(res->body.empty());

  hc::Request c = Get(server.Url() + "/big");
  // A cancel check that is always true aborts the transfer, reported as Aborted rather than as a
  // time-out.
  c.cancelled = [] { return true; };
  res = hc::CurlClient().Do(c);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Find<hc::TransportFailure>()->kind, hc::FailureKind::Aborted);
}

// A server on 127.0.0.1 that answers every request with a start and then
// the same piece again and again, until the client goes away.
class EndlessServer {
 public:
  // The port is left at zero so the system picks a free one, read back by getsockname; if any call
  // fails the constructor returns with port_ still 0 and no thread, so requests to Url fail.
  EndlessServer(std::string start, std::string piece) : start_(std::move(start)), piece_(std::move(piece)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // One connection is served at a time: the head is read until the blank line that ends it (or
    // until the peer closes), then start goes out once, followed by batches of piece.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        std::string out = start_;
        // out is refilled with copies of piece to at least 64 KiB per send; the loop ends when
        // stop_ is set or a send fails or is short, as it does once the client closes.
        // MSG_NOSIGNAL keeps a write to a closed socket from raising SIGPIPE.
        while (!stop_ && ::send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
          out.clear();
          while (out.size() < 65536) out += piece_;
        }
        ::close(c);
      }
    });
  }
  // shutdown on the listening socket is used to make the blocked accept fail so the thread leaves
  // its loop and join returns; the socket is closed only after the join.
  ~EndlessServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string start_, piece_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Heads and trailers that never end, and interim answers without end, stop
// at one bound for the whole request instead of growing the process.
TEST(HttpClientTest, EndlessHeadsTrailersAndInterimAnswersFailAsTooLarge) {
  // Each pad line is 109 bytes: 7 for "X-Pad: ", 100 letters, 2 for CRLF.
  const std::string header = "X-Pad: " + std::string(100, 'a') + "\r\n";
  struct Case {
    std::string name, start, piece;
    bool sink;
  };
  // Trailers: a chunked body of one byte and the final zero chunk, then trailer lines forever.
  // Head: a status line, then header lines forever. Interim: 100 or 103 answers repeated with no
  // final answer.
  const std::vector<Case> cases = {
      {"trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", header, false},
      {"trailers of a streamed body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", header,
       true},
      {"head", "HTTP/1.1 200 OK\r\n", header, false},
      {"interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n", false},
      {"interim answers with headers", "", "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessServer server(c.start, c.piece);
    // The request runs under 64 MiB and 30 seconds; the lambda passes only when Do fails as
    // TooLarge with the head bound, kMaxHeadBytes of 262144, in its text.
    auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 30}, [&] {
      hc::Request r = Get(server.Url() + "/x");
      if (c.sink) r.body_sink = [](std::string_view) { return true; };
      auto res = hc::CurlClient().Do(r);
      return !res && res.error().Find<hc::TransportFailure>()->kind == hc::FailureKind::TooLarge &&
             res.error().Text() == "response head larger than 262144 bytes";
    });
    EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
  }
  // A head of 160 KB is still read.
  std::multimap<std::string, std::string> many;
  // 1500 headers of about 110 bytes each come to roughly 165000 bytes, under 262144, so a large
  // but finite head is still accepted.
  for (int i = 0; i < 1500; ++i) many.emplace("X-B" + std::to_string(i), std::string(100, 'b'));
  FakeServer ok;
  ok.On("GET", "/x", Reply{200, "fine", "text/plain", many});
  auto res = hc::CurlClient().Do(Get(ok.Url() + "/x"));
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body, "fine");
  EXPECT_EQ(res->Header("X-B1499").value_or(""), std::string(100, 'b'));
}

// Four threads send ten requests each with distinct targets through the one shared client; the
// server echoes the target, so a mixed-up answer would not match and the count would fall short of
// 40.
TEST(HttpClientTest, ThreadsShareOneClient) {
  FakeServer server;
  server.Fallback([](const tests::support::Request& q) { return Reply{200, q.target}; });
  auto client = hc::Default();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto res = client->Do(Get(server.Url() + target));
        if (res && res->body == target) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(server.Requests().size(), 40u);
}

TEST(MultipartTest, WritesPartsLikeGo) {
  hc::MultipartWriter w("BOUND");
  // Backslashes and double quotes in the file name each get a backslash before them, as the
  // expected Content-Disposition line shows.
  w.WriteFile("files", "\\plugins\\p\\\"q\".json", "{}");
  w.WriteField("filePaths", "{\"private\":\"a\",\"public\":\"\"}");
  w.WriteFilePart("file", "file.zip", "application/zip", std::string("PK\0\1", 4));
  EXPECT_EQ(w.ContentType(), "multipart/form-data; boundary=BOUND");
  // The first part has no CRLF before its delimiter; each later one is preceded by CRLF, and the
  // form ends with the closing delimiter and CRLF. Bytes such as NUL in content pass unchanged.
  std::string want =
      "--BOUND\r\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"\\\\plugins\\\\p\\\\\\\"q\\\".json\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "{}"
      "\r\n--BOUND\r\n"
      "Content-Disposition: form-data; name=\"filePaths\"\r\n"
      "\r\n"
      "{\"private\":\"a\",\"public\":\"\"}"
      "\r\n--BOUND\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"file.zip\"\r\n"
      "Content-Type: application/zip\r\n"
      "\r\n";
  want += std::string("PK\0\1", 4);
  want += "\r\n--BOUND--\r\n";
  EXPECT_EQ(w.Finish(), want);
}

TEST(MultipartTest, EmptyFormRandomBoundaryAndLineBreaksInNames) {
  hc::MultipartWriter empty("B");
  // With no parts only the closing delimiter is written, with no leading CRLF.
  EXPECT_EQ(empty.Finish(), "--B--\r\n");

  auto a = hc::MultipartWriter::Create();
  auto b = hc::MultipartWriter::Create();
  ASSERT_TRUE(a && b);
  // 30 random bytes in hexadecimal give 60 lower-case hex characters; two writers getting
  // different boundaries shows the boundary is not fixed.
  EXPECT_EQ(a->Boundary().size(), 60u);
  EXPECT_EQ(a->Boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->Boundary(), b->Boundary());

  hc::MultipartWriter w("B");
  // CR and LF in a file name are percent-encoded so they cannot start a new part header.
  w.WriteFile("f", "a\r\nContent-Type: text/html", "");
  EXPECT_NE(w.Finish().find("filename=\"a%0D%0AContent-Type: text/html\""), std::string::npos);
}

TEST(EscapeTest, SegmentsAndQueryValues) {
  struct Case {
    std::string in, segment, query;
  };
  // Plus is kept in a segment but encoded in a query value; space becomes %20 in a segment and
  // plus in a query; "&", "=", ":", "@" and "$" stay in a segment. "." and ".." are encoded as
  // segments so they cannot act as dot segments, but stay as they are in a query value.
  std::vector<Case> cases = {
      {"EXT_0f8fad5b-d9cb-469f-a165-70867728950e", "EXT_0f8fad5b-d9cb-469f-a165-70867728950e",
       "EXT_0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"1.0.0-BETA.1+b~", "1.0.0-BETA.1+b~", "1.0.0-BETA.1%2Bb~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"a b&c=d", "a%20b&c=d", "a+b%26c%3Dd"},
      {"x;y,z:@$", "x%3By%2Cz:@$", "x%3By%2Cz%3A%40%24"},
      {"é", "%C3%A9", "%C3%A9"},
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hc::PathSegment(c.in), c.segment) << c.in;
    EXPECT_EQ(hc::QueryValue(c.in), c.query) << c.in;
  }
}


namespace proxies {

// Sets a variable for the test's scope and puts back what was there.
class ScopedEnv {
 public:
  // The earlier value is saved before the change; a null value unsets the variable, and the
  // destructor restores or unsets accordingly.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(HttpClientProxyTest, TheLoopbackIsAlwaysExemptAndTheUsersHostsAreAdded) {
  struct Case {
    const char* lower;  // no_proxy
    const char* upper;  // NO_PROXY
    std::string list;
  };
  const std::string loop(hc::kLoopbackNoProxy);
  // Unset or empty gives the loopback list alone; no_proxy wins when both are set; blank entries
  // and surrounding spaces are dropped; "*" alone, even padded, replaces the whole list.
  const std::vector<Case> cases = {
      {nullptr, nullptr, loop},
      {"", nullptr, loop},
      {"corp.example,10.0.0.0/8", nullptr, loop + ",corp.example,10.0.0.0/8"},
      {nullptr, "corp.example", loop + ",corp.example"},
      {"lower.example", "upper.example", loop + ",lower.example"},
      {" ,corp.example, ", nullptr, loop + ",corp.example"},
      {"*", nullptr, "*"},
      {nullptr, " * ", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower ? c.lower : "(unset)") + " / " + (c.upper ? c.upper : "(unset)"));
    ScopedEnv lower("no_proxy", c.lower), upper("NO_PROXY", c.upper);
    EXPECT_EQ(hc::NoProxyList(), c.list);
  }
}

// With every proxy variable aimed at a trap, requests to the loopback
// (by address or by name) and to the user's own exempt hosts go straight
// to their server with their credential; any other host goes to the proxy.
TEST(HttpClientProxyTest, ALoopbackRequestNeverReachesTheProxy) {
  tests::support::ProxyTrap trap;
  FakeServer server;
  server.On("GET", "/x", Reply{200, "direct", "text/plain", {}});
  // Both cases of the all-proxy variable and the http and https ones point at the trap; NO_PROXY
  // is unset so that no_proxy alone names the exempt host.
  ScopedEnv http("http_proxy", trap.Url().c_str()), https("HTTPS_PROXY", trap.Url().c_str()),
      all("ALL_PROXY", trap.Url().c_str()), allLower("all_proxy", trap.Url().c_str()),
      lower("no_proxy", "exempt.invalid"), upper("NO_PROXY", nullptr);
  const std::string port = std::to_string(server.Port());
  // 127.1 is a shortened dotted form of a loopback address, so the address range and not the exact
  // text must exempt it.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"), std::string("127.1")}) {
    SCOPED_TRACE(host);
    hc::Request r = Get("http://" + host + ":" + port + "/x");
    r.headers = {{"Authorization", "Bearer secret"}};
    auto res = hc::CurlClient().Do(r);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->body, "direct");
  }
  EXPECT_TRUE(trap.Seen().empty()) << trap.Seen()[0];
  ASSERT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Requests()[0].Header("authorization"), "Bearer secret");

  // Not resolvable, so only a direct attempt fails before any proxy is asked.
  auto exempt = hc::CurlClient().Do(Get("http://exempt.invalid:" + port + "/x"));
  EXPECT_FALSE(exempt.has_value());
  EXPECT_TRUE(trap.Seen().empty()) << trap.Seen()[0];
  // A host outside the list goes to the trap: the transfer succeeds with status 502, and the trap
  // records one request whose line carries the absolute address, the form sent to a proxy.
  auto proxied = hc::CurlClient().Do(Get("http://proxied.invalid:" + port + "/x"));
  ASSERT_TRUE(proxied.has_value()) << proxied.error().Text();
  EXPECT_EQ(proxied->status, 502);
  ASSERT_EQ(trap.Seen().size(), 1u);
  EXPECT_EQ(trap.Seen()[0].rfind("GET http://proxied.invalid:" + port + "/x HTTP/1.1\r\n", 0), 0u) << trap.Seen()[0];
}

}  // namespace proxies

}  // namespace
