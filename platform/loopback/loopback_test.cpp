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

#include "platform/loopback/httpserver.h"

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
           {"body", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK"},
           {"body past the cap is not read", "POST /p HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'),
            "HTTP/1.1 200 OK"},
           {"chunked body is not read", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 200 OK"},
           {"head past the cap", "GET / HTTP/1.1\r\nX: " + std::string(1024, 'h') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"no end of head within the cap", "GET / HTTP/1.1\r\n" + std::string(2000, 'h'),
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"control character in the target", "GET /a\x1b]0;x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"another protocol", "GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"more after the version", "GET / HTTP/1.1\rX\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"control characters in the method", std::string("G\0T\r/ /a HTTP/1.1\r\n\r\n", 21),
            "HTTP/1.1 400 Bad Request"},
           {"a separator in the method", "GET/x /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            "HTTP/1.1 400 Bad Request"},
           {"length no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
       }) {
    const std::string answer = Exchanged(port, c.request);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.what << ": " << answer;
  }
  EXPECT_TRUE(Exchanged(port, "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello").ends_with("POST /p [hello]"));
  EXPECT_TRUE(Exchanged(port, "POST /p HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'))
                  .ends_with("POST /p []"));

  // A client that waits for leave to send its body is told to go on.
  Client waiting(port);
  waiting.Send("PUT /w HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(waiting.ReadAll(std::chrono::seconds(10), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  waiting.Send("abc");
  EXPECT_TRUE(waiting.ReadAll().ends_with("PUT /w [abc]"));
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
    slow.back()->Send("GET /slow HTTP/1.1\r\nX-Part: ");
  }
  EXPECT_TRUE(Exchanged(port, "GET /quick HTTP/1.1\r\n\r\n").ends_with("GET /quick []"));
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
  auto listening = Server::Listen({.limits = limits}, [&](Exchange& e) {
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
  held.Send("GET /held HTTP/1.1\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  EXPECT_EQ(Exchanged(port, "GET /other HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 503 Service Unavailable", 0), 0u);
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
  std::thread waiter([&] { EXPECT_TRUE(server.Wait()); });
  server.Stop();
  waiter.join();
  EXPECT_TRUE(Server::Listen({.port = port}, nullptr));
}

TEST(LoopbackHttpServerTest, TheLibraryAnswersWholeContentWithinTheCaps) {
  Limits limits;
  limits.maxBody = 16;
  auto listening = HttpServer::Listen({.limits = limits}, [](httplib::Server& s) {
    s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { res.set_header("X-Seen", "1"); });
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789abcdef", "text/x"); });
    s.Post("/file", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/x"); });
  });
  ASSERT_TRUE(listening) << listening.error().Text();
  const int port = (*listening)->Port();
  for (const std::string& range :
       std::vector<std::string>{"bytes=0-3", "bytes=0-,0-,0-,0-", "bytes=x", "bytes=" + std::string(4000, '-')}) {
    const std::string answer = Exchanged(port, "GET /file HTTP/1.1\r\nRange: " + range + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << range << answer;
    EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << range;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n0123456789abcdef")) << range;
  }
  const std::string posted = Exchanged(port, "POST /file HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_TRUE(posted.ends_with("\r\n\r\nbody")) << posted;
  EXPECT_NE(posted.find("Connection: close\r\n"), std::string::npos) << posted;
  // A body past the cap gets the library's own answer, with its handlers'
  // headers.
  const std::string large = Exchanged(port, "POST /file HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'));
  EXPECT_EQ(large.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << large;
  EXPECT_NE(large.find("X-Seen: 1\r\n"), std::string::npos) << large;
  const std::string chunked =
      Exchanged(port, "POST /file HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << chunked;
}

}  // namespace
}  // namespace platform::loopback
