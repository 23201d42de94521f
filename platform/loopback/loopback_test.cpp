#include "platform/loopback/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/support.h"

namespace platform::loopback {
namespace {

// A client connection to 127.0.0.1:port.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(std::string_view data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Everything until the server closes (or until needle came), or what
  // came within wait.
  std::string ReadAll(std::chrono::milliseconds wait = std::chrono::seconds(10), std::string_view needle = {}) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
      if (!needle.empty() && out.find(needle) != std::string::npos) break;
    }
    return out;
  }
  bool Closed() const { return closed_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

std::string Exchanged(int port, std::string_view request) {
  Client c(port);
  c.Send(request);
  return c.ReadAll();
}

// count trailer lines of length bytes each, line breaks included.
std::string Trailers(int count, std::size_t length) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "X-T" + std::to_string(i) + ": " + std::string(length - 8, 't') + "\r\n";
  return out;
}

// Answers with what it was given: method, target, body.
std::unique_ptr<Server> EchoServer(Limits limits) {
  auto server = Server::Listen({.limits = limits}, [](Exchange& e) {
    const std::string body = e.Method() + " " + e.Target() + " [" + std::string(e.Body()) + "]";
    e.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  EXPECT_TRUE(server) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

TEST(LoopbackTest, AnswersRequestsThatArriveWholeAndRefusesTheRest) {
  Limits limits;
  limits.maxHead = 1024;
  limits.maxBody = 64;
  auto server = EchoServer(limits);
  ASSERT_TRUE(server);
  const int port = server->Port();
  struct Case {
    std::string what, request, answer;  // answer: the start of it
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
           {"bare line feeds", "GET /lf HTTP/1.0\n\n", "HTTP/1.1 200 OK"},
           {"body", "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK"},
           {"body past the cap is refused unread", "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'),
            "HTTP/1.1 413 Payload Too Large"},
           {"chunked body", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 200 OK"},
           {"chunked and a length", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello",
            "HTTP/1.1 400 Bad Request"},
           {"another transfer coding", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nhello",
            "HTTP/1.1 400 Bad Request"},
           {"chunked after another coding", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunked twice",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunk size no number", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunk size signed", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunk longer than its size", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunk size line past its cap",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(2000, 'e') + "\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunk size past any body", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
            "HTTP/1.1 400 Bad Request"},
           {"chunked body past the cap",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'b') + "\r\n21\r\n" +
                std::string(33, 'b') + "\r\n0\r\n\r\n",
            "HTTP/1.1 413 Payload Too Large"},
           {"chunked trailers past the head's cap",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(1024, 't') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           // Each trailer is far below the cap; together with the head they
           // are past it.
           {"chunked trailers that together pass the head's cap",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + Trailers(4, 300) + "\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"chunked trailers that together stay below the head's cap",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + Trailers(2, 300) + "\r\n",
            "HTTP/1.1 200 OK"},
           {"head past the cap", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(1024, 'h') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"no end of head within the cap", "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(2000, 'h'),
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"control character in the target", "GET /a\x1b]0;x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"another protocol", "GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"more after the version", "GET / HTTP/1.1\rX\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"control characters in the method", std::string("G\0T\r/ /a HTTP/1.1\r\nHost: x\r\n\r\n", 30),
            "HTTP/1.1 400 Bad Request"},
           {"a separator in the method", "GET/x /a HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            "HTTP/1.1 400 Bad Request"},
           {"length no number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
           {"a blank before the colon", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length : 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
           {"a folded line", "POST / HTTP/1.1\r\nHost: x\r\nX: a\r\n Content-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
           {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX: y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
           {"two Hosts", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"a line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nHost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"a carriage return inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"a tab and bytes past ASCII in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\tb\xc3\xa9\r\n\r\n", "HTTP/1.1 200 OK"},
       }) {
    const std::string answer = Exchanged(port, c.request);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.what << ": " << answer;
  }
  // A refusal of HEAD has its head alone.
  const std::string head = Exchanged(port, "HEAD / HTTP/1.1\r\nHost: x\r\nX: " + std::string(1024, 'h') + "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 431 ", 0), 0u) << head;
  EXPECT_TRUE(head.ends_with("\r\nContent-Length: 36\r\nConnection: close\r\n\r\n")) << head;
  EXPECT_TRUE(Exchanged(port, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello").ends_with("POST /p [hello]"));
  EXPECT_TRUE(Exchanged(port, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'))
                  .ends_with("\r\n\r\n413 Payload Too Large\n"));
  // A chunked body reaches the handler decoded, up to the cap whole; sizes
  // in either case, extensions, bare line feeds and trailers are taken.
  EXPECT_TRUE(Exchanged(port, "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=y\r\nhello\r\n1\n \n"
                              "A\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n")
                  .ends_with("POST /c [hello 0123456789]"));
  EXPECT_TRUE(Exchanged(port, "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'b') +
                                  "\r\n0\r\n\r\n")
                  .ends_with("POST /c [" + std::string(64, 'b') + "]"));
  EXPECT_TRUE(Exchanged(port, "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").ends_with("POST /c []"));
  // Sent a byte at a time, it is decoded alike.
  {
    Client slow(port);
    const std::string request = "PUT /s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    for (char c : request) {
      slow.Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(slow.ReadAll().ends_with("PUT /s [abcde]"));
  }

  // A client that waits for leave to send its body is told to go on, unless
  // the body is past the cap.
  Client tooLarge(port);
  tooLarge.Send("PUT /w HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(tooLarge.ReadAll().rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
  Client waiting(port);
  waiting.Send("PUT /w HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(waiting.ReadAll(std::chrono::seconds(10), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  waiting.Send("abc");
  EXPECT_TRUE(waiting.ReadAll().ends_with("PUT /w [abc]"));
  Client waitingChunked(port);
  waitingChunked.Send("PUT /w HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(waitingChunked.ReadAll(std::chrono::seconds(10), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  waitingChunked.Send("3\r\nabc\r\n0\r\n\r\n");
  EXPECT_TRUE(waitingChunked.ReadAll().ends_with("PUT /w [abc]"));
}

TEST(LoopbackTest, SlowClientsHoldNoWorkerAndEndAtTheDeadline) {
  Limits limits;
  limits.deadline = std::chrono::milliseconds(300);
  limits.maxWaiting = 8;
  limits.maxActive = 1;
  auto server = EchoServer(limits);
  ASSERT_TRUE(server);
  const int port = server->Port();

  // More slow clients than may wait, each with half a head: the newest wait,
  // the oldest are pushed out, and a whole request is answered at once.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\nX-Part: ");
  }
  EXPECT_TRUE(Exchanged(port, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("GET /quick []"));
  // At the deadline every one of them is refused and closed.
  int timedOut = 0;
  for (auto& c : slow) {
    const std::string answer = c->ReadAll();
    EXPECT_TRUE(c->Closed());
    if (answer.rfind("HTTP/1.1 408 Request Timeout", 0) == 0) ++timedOut;
  }
  EXPECT_EQ(timedOut, 7);
}

TEST(LoopbackTest, BusyWorkersAnswer503AndStopFreesThePort) {
  Limits limits;
  limits.maxActive = 1;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto listening = Server::Listen({.limits = limits, .refusalHeaders = {{"Access-Control-Allow-Origin", "https://portal"},
                                                                         {"X-Bad", "a\r\nSet-Cookie: x"}}},
                                  [&](Exchange& e) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    e.Send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  auto& server = **listening;
  const int port = server.Port();
  Client held(port);
  held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Refusals carry the server's own headers, never a line break of theirs.
  const std::string busy = Exchanged(port, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\nAccess-Control-Allow-Origin: https://portal\r\n", 0), 0u)
      << busy;
  EXPECT_EQ(busy.find("Set-Cookie"), std::string::npos) << busy;
  const std::string bad = Exchanged(port, "GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(bad.rfind("HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: https://portal\r\n", 0), 0u) << bad;
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(held.ReadAll().rfind("HTTP/1.1 204 No Content", 0), 0u);

  // The port is never shared, and free again once stopped.
  auto second = Server::Listen({.port = port}, nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  EXPECT_TRUE(platform::Is<AddressInUse>(second.error()));
  // Told by its payload, not its words: another failure whose text holds
  // them is no taken port.
  auto absent = Server::Listen({.hosts = {"192.0.2.1"}, .name = "address already in use"}, nullptr);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().Text().find("address already in use"), std::string::npos) << absent.error().Text();
  EXPECT_FALSE(platform::Is<AddressInUse>(absent.error()));
  std::thread waiter([&] { EXPECT_TRUE(server.Wait()); });
  server.Stop();
  waiter.join();
  EXPECT_TRUE(Server::Listen({.port = port}, nullptr));
}

// A listening socket of another process on host:port (port 0: a free one).
struct Squatter {
  int fd = -1;
  int port = 0;
  Squatter(const char* host, int wanted) {
    const bool v6 = std::string_view(host) == "::1";
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&a);
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(static_cast<std::uint16_t>(wanted));
      s6->sin6_addr = in6addr_loopback;
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&a);
      s4->sin_family = AF_INET;
      s4->sin_port = htons(static_cast<std::uint16_t>(wanted));
      s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *s4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    sockaddr_storage b{};
    socklen_t blen = sizeof b;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&b), &blen);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&b)->sin6_port : reinterpret_cast<sockaddr_in*>(&b)->sin_port);
  }
  ~Squatter() {
    if (fd >= 0) ::close(fd);
  }
};

// A server whose workers hold long answers can free one for a request that
// arrives while all are busy: the request then waits for it (within its
// deadline) instead of being refused.
TEST(LoopbackTest, BusyWorkersFreedByTheServerAnswerWaitingRequests) {
  Limits limits;
  limits.maxActive = 1;
  limits.maxWaiting = 2;
  limits.deadline = std::chrono::milliseconds(1500);
  std::mutex mu;
  std::condition_variable cv;
  int held = 0, released = 0;
  bool grant = true, accept = true;
  std::vector<std::size_t> asked;
  Server::Options options{.limits = limits};
  options.busy = [&](std::size_t queued) {
    std::lock_guard lock(mu);
    asked.push_back(queued);
    if (grant) ++released;
    cv.notify_all();
    return accept;
  };
  auto listening = Server::Listen(options, [&](Exchange& e) {
    if (e.Target() == "/held") {
      std::unique_lock lock(mu);
      ++held;
      cv.notify_all();
      cv.wait(lock, [&] { return released > 0; });
      --released;
    }
    e.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(e.Target().size()) +
           "\r\nConnection: close\r\n\r\n" + e.Target());
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  auto hold = [&](Client& c, int count) {
    c.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return held == count; });
  };
  Client first(port);
  ASSERT_TRUE(hold(first, 1));
  // The server frees its worker for the one that waits.
  EXPECT_TRUE(Exchanged(port, "GET /next HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\n/next"));
  EXPECT_TRUE(first.ReadAll().ends_with("/held"));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, std::vector<std::size_t>{0});
    grant = false;
  }
  // While the worker stays held, those waiting end at their deadline, and
  // past the cap on waiting the oldest is refused.
  Client second(port);
  ASSERT_TRUE(hold(second, 2));
  {
    // The first's worker may still have been finishing when the second came.
    std::lock_guard lock(mu);
    asked.clear();
  }
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<Client>(port));
    waiting.back()->Send("GET /w" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(waiting[0]->ReadAll().rfind("HTTP/1.1 503 ", 0), 0u);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(waiting[i]->ReadAll().rfind("HTTP/1.1 408 ", 0), 0u) << i;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
    accept = false;
  }
  // A server that frees none: refused at once.
  EXPECT_EQ(Exchanged(port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 503 ", 0), 0u);
  {
    std::lock_guard lock(mu);
    ++released;
  }
  cv.notify_all();
  second.ReadAll();
}

TEST(LoopbackTest, APortTakenOnEitherLoopbackAddressFailsTheStart) {
  struct Case {
    const char* taken;  // nullptr: both free
  };
  std::vector<std::string> skipped;
  for (const auto& c : std::vector<Case>{{"127.0.0.1"}, {"::1"}, {nullptr}}) {
    SCOPED_TRACE(c.taken ? c.taken : "both free");
    // A port free on both, then held on one of them (or none).
    Squatter probe("127.0.0.1", 0);
    ASSERT_GE(probe.fd, 0);
    const int port = probe.port;
    ::close(probe.fd);
    probe.fd = -1;
    std::unique_ptr<Squatter> squatter;
    if (c.taken) {
      squatter = std::make_unique<Squatter>(c.taken, port);
      // Only this case needs the address; the others still run.
      if (squatter->fd < 0) {
        skipped.push_back(std::string("the port taken on ") + c.taken + " (no " + c.taken + " here)");
        continue;
      }
    }
    auto server = Server::Listen({.hosts = {"127.0.0.1", "::1"}, .port = port, .name = "localhost:" + std::to_string(port)},
                                 [](Exchange& e) { e.Send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); });
    if (c.taken) {
      ASSERT_FALSE(server);
      EXPECT_EQ(server.error().Text(), "listen tcp localhost:" + std::to_string(port) + ": bind: address already in use");
      // Nothing of the failed start keeps the other address.
      squatter.reset();
      EXPECT_TRUE(Server::Listen({.hosts = {"127.0.0.1", "::1"}, .port = port}, nullptr));
    } else {
      ASSERT_TRUE(server) << server.error().Text();
      EXPECT_EQ((*server)->Port(), port);
      EXPECT_EQ(Exchanged(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 204", 0), 0u);
    }
  }
  // A host the system does not have is left out; a free port is had on both.
  auto some = Server::Listen({.hosts = {"127.0.0.1", "::1", "192.0.2.1"}}, nullptr);
  ASSERT_TRUE(some) << some.error().Text();
  EXPECT_GT((*some)->Port(), 0);
  if (!skipped.empty()) {
    std::string text;
    for (const auto& what : skipped) text += (text.empty() ? "" : "; ") + what;
    GTEST_SKIP() << "skipped: " << text;
  }
}

// A client that connects, asks, and reads nothing.
std::unique_ptr<Client> Stalled(int port, const std::string& request) {
  auto c = std::make_unique<Client>(port);
  int small = 4096;
  // The smallest window the system allows, so the answer cannot all fit.
  ::setsockopt(c->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  c->Send(request);
  return c;
}

TEST(LoopbackTest, FilesAreSentFromTheirDescriptorAndStalledClientsHoldNoWorker) {
  tests::support::TempDir dir;
  std::string content(8 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + i / 997) % 251);
  tests::support::WriteFile(dir / "big.bin", content);
  const std::string path = (dir / "big.bin").string();
  Limits limits;
  limits.maxActive = 2;
  limits.maxSending = 4;
  limits.deadline = std::chrono::seconds(5);
  auto listening = Server::Listen({.limits = limits}, [&](Exchange& e) {
    if (e.Target() == "/small") {
      e.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nsmall");
      return;
    }
    auto file = platform::fsutil::Open(path);
    ASSERT_TRUE(file) << file.error().Text();
    // "/short" promises more than the file holds.
    const std::uint64_t length = e.Target() == "/short" ? content.size() + 10 : content.size();
    e.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n");
    e.SendFileAfter(std::move(*file), 0, length);
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();

  // More stalled clients than workers and than answers being sent: the
  // workers are free at once, the oldest sends are pushed out, and a small
  // request is answered beside them.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 8; ++i) stalled.push_back(Stalled(port, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Exchanged(port, "GET /small HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\nsmall"));

  // A client that reads gets the whole file, byte for byte.
  const std::string whole = Exchanged(port, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = whole.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(whole.size() - head - 4, content.size());
  EXPECT_TRUE(whole.substr(head + 4) == content);
  // A file that ends before its length ends the connection short.
  const std::string shortened = Exchanged(port, "GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(shortened.size() - shortened.find("\r\n\r\n") - 4, content.size());
  // The oldest stalled clients were closed; at the deadline the rest are.
  for (auto& c : stalled) {
    const std::string got = c->ReadAll(std::chrono::seconds(15));
    EXPECT_TRUE(c->Closed()) << got.size() << " " << got.substr(0, 40);
  }
}

// The head of an answer as sent, and its body.
std::pair<std::string, std::string> Split(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, ""};
  return {answer.substr(0, end + 2), answer.substr(end + 4)};
}

// Answers are written by the front: a length where a body may come (never on
// 204, 304 or 1xx), Date, "Connection: close", no header the handler did not
// give, and no body for HEAD; a file follows its head from the descriptor.
TEST(LoopbackAnswerTest, TheFrontWritesOnlyTheHeadersHttpCallsFor) {
  tests::support::TempDir dir;
  tests::support::WriteFile(dir / "file.txt", "0123456789");
  const std::string path = (dir / "file.txt").string();
  auto listening = Server::Listen({}, [&](Exchange& e) {
    const HeaderList type = {{"Content-Type", "text/x"}, {"X-Bad", "a\r\nSet-Cookie: x"}};
    if (e.Path() == "/204") {
      e.Reply(204, {{"Allow", "GET"}});
    } else if (e.Path() == "/file") {
      auto file = platform::fsutil::Open(path);
      ASSERT_TRUE(file);
      e.ReplyFile(200, type, std::move(*file), 10);
    } else if (e.Path() == "/empty") {
      e.Reply(500, {});
    } else {
      e.Reply(200, type, "body of " + e.Method());
    }
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  struct Case {
    std::string what, request, status;
    std::vector<std::string> lines;  // the head's header lines after the status line, Date left out
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {"GET", "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", {"Content-Type: text/x", "Content-Length: 11", "Connection: close"},
            "body of GET"},
           {"HEAD", "HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK",
            {"Content-Type: text/x", "Content-Length: 12", "Connection: close"}, ""},
           {"HTTP/1.0", "GET /x HTTP/1.0\n\n", "200 OK", {"Content-Type: text/x", "Content-Length: 11", "Connection: close"},
            "body of GET"},
           {"204", "OPTIONS /204 HTTP/1.1\r\nHost: x\r\n\r\n", "204 No Content", {"Allow: GET", "Connection: close"}, ""},
           {"empty 500", "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n", "500 Internal Server Error",
            {"Content-Length: 0", "Connection: close"}, ""},
           {"a range is no business of the front", "GET /x HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n", "200 OK",
            {"Content-Type: text/x", "Content-Length: 11", "Connection: close"}, "body of GET"},
           {"file", "GET /file HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK",
            {"Content-Type: text/x", "Content-Length: 10", "Connection: close"}, "0123456789"},
           {"file to HEAD", "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK",
            {"Content-Type: text/x", "Content-Length: 10", "Connection: close"}, ""},
       }) {
    const auto [head, body] = Split(Exchanged(port, c.request));
    std::vector<std::string> lines;
    std::string status;
    for (std::size_t at = 0; at < head.size();) {
      const auto end = head.find("\r\n", at);
      const std::string line = head.substr(at, end - at);
      at = end + 2;
      if (status.empty()) {
        status = line;
      } else if (line.starts_with("Date: ")) {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        EXPECT_EQ(line.size(), 35u) << c.what << ": " << line;
        EXPECT_TRUE(line.ends_with(" GMT")) << c.what << ": " << line;
      } else {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(status, "HTTP/1.1 " + c.status) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what << "\n" << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << c.what;
    EXPECT_EQ(head.find("\r\nDate: "), head.rfind("\r\nDate: ")) << c.what;
    EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

// Methods any server may be sent reach the handler with their body, as the
// front read it; the target's path and query come from an absolute-form
// target as from an origin-form one.
TEST(LoopbackTest, AnyMethodReachesTheHandlerWithItsBodyAndItsPath) {
  Limits limits;
  limits.maxBody = 16;
  auto listening = Server::Listen({.limits = limits}, [](Exchange& e) {
    e.Reply(200, {}, e.Method() + " " + e.Path() + " " + e.Query() + " [" + std::string(e.Body()) + "]");
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  struct Case {
    std::string what, request, status, body;
  };
  for (const auto& c : std::vector<Case>{
           {"known", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "POST /echo  [ab]"},
           {"unknown with a body", "FOO /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "FOO /echo  [ab]"},
           {"lower case", "get /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "get /echo  [ab]"},
           {"unknown without a body", "PROPFIND /echo HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", "PROPFIND /echo  []"},
           {"TRACE", "TRACE /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "TRACE /echo  [ab]"},
           {"CONNECT", "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "CONNECT   [ab]"},
           {"GET with a body", "GET /echo?a=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "200 OK", "GET /echo a=1 [ab]"},
           {"unknown with a chunked body", "FOO /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
            "200 OK", "FOO /echo  [ab]"},
           {"unknown with a body past the cap", "FOO /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'),
            "413 Payload Too Large", "413 Payload Too Large\n"},
           {"absolute form", "GET http://localhost:9121/plugin-registry/v1/apps?language=en HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK",
            "GET /plugin-registry/v1/apps language=en []"},
           {"absolute form, scheme in capitals", "GET HTTPS://[::1]:9/a/b HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", "GET /a/b  []"},
           {"absolute form without a path", "GET http://localhost:9121?q HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", "GET / q []"},
           {"absolute form without a path or query", "OPTIONS http://localhost HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK",
            "OPTIONS /  []"},
           {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", "OPTIONS   []"},
           {"another scheme is no path", "GET ftp://host/a HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", "GET   []"},
       }) {
    const auto [head, body] = Split(Exchanged(port, c.request));
    EXPECT_EQ(head.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.what << ": " << head;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

// A server learns of each refusal of a request that had begun to arrive
// (a listener waiting for its first request ends its wait by it, and
// stops); a connection that sent nothing is no request. The client of the
// refusal reads it whole.
TEST(LoopbackTest, RefusalsOfRequestsAreTold) {
  Limits limits;
  limits.maxHead = 1024;
  limits.deadline = std::chrono::milliseconds(300);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> told;
  Server::Options options{.limits = limits};
  options.refused = [&](int status) {
    std::lock_guard lock(mu);
    told.push_back(status);
    cv.notify_all();
  };
  auto listening = Server::Listen(options, nullptr);
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  auto toldNow = [&](std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return told.size() >= n; });
    return told;
  };
  {
    Client silent(port);  // sends nothing: refused at the deadline, untold
    silent.ReadAll();
  }
  EXPECT_EQ(Exchanged(port, "GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
  EXPECT_EQ(toldNow(1), std::vector<int>{400});
  {
    Client half(port);
    half.Send("GET / HTTP/1.1\r\nHost: x\r\nX: ");
    EXPECT_EQ(half.ReadAll().rfind("HTTP/1.1 408 ", 0), 0u);
  }
  EXPECT_EQ(toldNow(2), (std::vector<int>{400, 408}));

  // More than the head's cap, the rest never read by the server; it is
  // refused, and then the server stops.
  Client large(port);
  large.Send("GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(2000, 'c'));
  EXPECT_EQ(toldNow(3), (std::vector<int>{400, 408, 431}));
  (*listening)->Stop();
  const std::string answer = large.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer.substr(0, 80);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n431 Request Header Fields Too Large\n")) << answer;
}

// Answers a server gives without looking further (Options::quick) need no
// worker: with the only one held they are still given, and a request the
// server leaves to its worker waits or is refused as before.
TEST(LoopbackTest, QuickAnswersNeedNoWorker) {
  Limits limits;
  limits.maxActive = 1;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  Server::Options options{.limits = limits};
  options.quick = [](const Exchange& e) -> std::optional<std::string> {
    if (e.Path() == "/held") return std::nullopt;
    return e.Answer(404, {{"Content-Type", "text/plain"}}, "quick " + e.Method() + "\n");
  };
  auto listening = Server::Listen(options, [&](Exchange& e) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    e.Reply(200, {}, "held");
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  Client held(port);
  held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  EXPECT_TRUE(Exchanged(port, "DELETE /x HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\nquick DELETE\n"));
  const std::string head = Exchanged(port, "HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << head;
  EXPECT_TRUE(head.ends_with("Content-Length: 11\r\nConnection: close\r\n\r\n")) << head;
  EXPECT_EQ(Exchanged(port, "GET /held HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 503 ", 0), 0u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(held.ReadAll().ends_with("\r\n\r\nheld"));
}

// A handler that waits on its client's behalf learns when the client has
// left.
TEST(LoopbackTest, AWorkerLearnsThatItsClientLeft) {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const std::atomic<bool>> gone;
  bool seen = false;
  auto listening = Server::Listen({}, [&](Exchange& e) {
    {
      std::lock_guard lock(mu);
      gone = e.Gone();
      cv.notify_all();
    }
    for (int i = 0; i < 1000 && !e.Gone()->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mu);
    seen = e.Gone()->load();
    cv.notify_all();
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  {
    Client leaving((*listening)->Port());
    leaving.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return gone != nullptr; }));
    EXPECT_FALSE(gone->load());
  }
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen; }));
}

// Percent-decoding of paths and queries as every server reads them.
TEST(LoopbackTest, QueriesAndPathsDecode) {
  EXPECT_EQ(Unescape("/a%20b+c%2F", false), "/a b+c/");
  EXPECT_EQ(Unescape("a+b%2B", true), "a b+");
  for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_FALSE(Unescape(bad, false)) << bad;
  EXPECT_EQ(QueryValue("code=C&state=ENC-STATE%2B%2F%3D", "state"), "ENC-STATE+/=");
  EXPECT_EQ(QueryValue("state=%zz&state=second", "state"), "second");
  EXPECT_EQ(QueryValue("a&b=", "a"), "");
  EXPECT_EQ(QueryValue("a&b=", "b"), "");
  EXPECT_FALSE(QueryValue("ab=1", "a"));
  EXPECT_EQ(QueryPairs("&x=1&&y&z=%41+"), (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", ""}, {"z", "A "}}));
}

}  // namespace
}  // namespace platform::loopback
