// The live-reload stream: broadcast collapsing, replay on reconnect, the
// wire form read over a real socket, the exclusive port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cmd/kolv/commands/develop.h"
#include "platform/loopback/loopback.h"

namespace cmd::kolv::commands {
namespace {

using namespace std::chrono_literals;
const std::string kExt = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";

std::string Pending(EventClients& reg, const std::shared_ptr<EventClient>& c) {
  std::lock_guard lock(reg.mu);
  return c->pending;
}

TEST(DevelopEventsTest, BroadcastsCollapseIntoOnePendingEventWithPageFirst) {
  struct Case {
    std::vector<std::string> sent;
    std::string pending, replayed;
  };
  for (const auto& c : std::vector<Case>{{{"iframe", "page"}, "page", "page"},
                                         {{"page", "iframe"}, "page", "page"},
                                         {{"iframe", "iframe"}, "iframe", "iframe"}}) {
    EventClients reg;
    auto client = std::make_shared<EventClient>();
    reg.clients.insert(client);
    for (const auto& e : c.sent) broadcastSse(e, reg);
    EXPECT_EQ(Pending(reg, client), c.pending);
    EXPECT_EQ(reg.lastEvent, c.replayed);
  }
}

TEST(DevelopEventsTest, ReplayOnlyForANumberOlderThanTheLastBroadcast) {
  EventClients reg;
  const std::string zero = "0";
  EXPECT_FALSE(replayFor(&zero, reg)) << "nothing was broadcast yet";
  broadcastSse("iframe", reg);
  const std::string old = std::to_string(reg.lastBroadcast - 1), now = std::to_string(reg.lastBroadcast);
  for (const std::string& t : {old, std::string("+5"), std::string("-3")}) EXPECT_TRUE(replayFor(&t, reg)) << t;
  for (const std::string& t : {now, std::string(""), std::string("abc"), std::string("12x"), std::string("+-5"),
                              std::string(" 5"), std::string("99999999999999999999"), std::string("0x10")}) {
    EXPECT_FALSE(replayFor(&t, reg)) << t;
  }
  EXPECT_FALSE(replayFor(nullptr, reg));
}

// A page on a raw socket.
struct Page {
  int fd = -1;
  // whole false: the head never ends.
  explicit Page(int port, const std::string& target, bool whole = true, const std::string& method = "GET",
                const std::string& version = "HTTP/1.1") {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (whole) req += "\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  }
  ~Page() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // What arrives until text shows up or the wait ends.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds wait = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The chunked body as it came, once text has arrived.
  std::string BodyUntil(const std::string& text) {
    ReadUntil(text);
    auto head = got.find("\r\n\r\n");
    return head == std::string::npos ? "" : got.substr(head + 4);
  }
  std::string got;
};

std::size_t Clients(EventClients& reg) {
  std::lock_guard lock(reg.mu);
  return reg.clients.size();
}

bool WaitClients(EventClients& reg, std::size_t n) {
  for (int i = 0; i < 100 && Clients(reg) != n; ++i) std::this_thread::sleep_for(20ms);
  return Clients(reg) == n;
}

TEST(DevelopEventsTest, StreamsOnTheExtensionsPathOnlyAndReplaysToLatePages) {
  EventClients reg;
  // Requests must arrive within 300 ms here; the streams then last.
  platform::loopback::SetRequestDeadline(300ms);
  auto server = EventStreamServer::Listen(0, kExt, reg);
  platform::loopback::SetRequestDeadline(platform::loopback::kRequestDeadline);
  ASSERT_TRUE(server) << server.error().Text();
  const int port = (*server)->Port();

  Page other(port, "/kolv-develop/EXT_other");
  EXPECT_NE(other.ReadUntil("page not found").find("HTTP/1.1 404 Not Found"), std::string::npos);
  Page unfinished(port, "/kolv-develop/" + kExt, false);
  EXPECT_EQ(unfinished.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);

  Page live(port, "/kolv-develop/" + kExt + "?time=0");
  std::string head = live.ReadUntil("\r\n\r\n");
  for (const char* h : {"HTTP/1.1 200 OK\r\n", "Access-Control-Allow-Origin: *\r\n",
                        "Content-Type: text/event-stream\r\n", "Cache-Control: no-cache\r\n",
                        "Connection: keep-alive\r\n", "Transfer-Encoding: chunked\r\n"}) {
    EXPECT_NE(head.find(h), std::string::npos) << h << head;
  }
  ASSERT_TRUE(WaitClients(reg, 1));
  EXPECT_EQ(head.find("data:"), std::string::npos) << "nothing to replay before any broadcast";

  // One chunk per event, its size in hexadecimal: 12 bytes is "c".
  broadcastSse("page", reg);
  EXPECT_EQ(live.BodyUntil("data: page\n\n\r\n"), "c\r\ndata: page\n\n\r\n");
  broadcastSse("iframe", reg);
  EXPECT_EQ(live.BodyUntil("data: iframe\n\n\r\n"), "c\r\ndata: page\n\n\r\ne\r\ndata: iframe\n\n\r\n");

  // A page that loaded before the last broadcast is replayed "page" at once.
  Page late(port, "/kolv-develop/" + kExt + "?time=" + std::to_string(reg.lastBroadcast - 10));
  EXPECT_EQ(late.BodyUntil("data: page\n\n\r\n"), "c\r\ndata: page\n\n\r\n");
  Page noNumber(port, "/kolv-develop/" + kExt + "?time=soon");
  ASSERT_TRUE(WaitClients(reg, 3));
  EXPECT_EQ(noNumber.ReadUntil("data:", 300ms).find("data:"), std::string::npos);

  // Pages that went away leave the registry.
  late.Close();
  noNumber.Close();
  EXPECT_TRUE(WaitClients(reg, 1));

  // The port is not shared with a second run.
  auto second = EventStreamServer::Listen(port, kExt, reg);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("address already in use"), std::string::npos) << second.error().Text();
  (*server)->Stop();
  EXPECT_TRUE(WaitClients(reg, 0));
}

// As many streams as there are pages' places, each answered and registered.
void HoldEveryPlace(EventClients& reg, int port, std::vector<std::unique_ptr<Page>>& held) {
  for (int i = 0; i < EventStreamServer::kMaxEventPages; ++i) {
    held.push_back(std::make_unique<Page>(port, "/kolv-develop/" + kExt));
    ASSERT_NE(held.back()->ReadUntil("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos) << i;
  }
  ASSERT_TRUE(WaitClients(reg, EventStreamServer::kMaxEventPages));
}

// Pages that hold a stream and never read do not lock the next page out: it
// displaces the stream open longest, and live reload reaches it.
TEST(DevelopEventsTest, ANewPageDisplacesTheStreamOpenLongest) {
  EventClients reg;
  auto server = EventStreamServer::Listen(0, kExt, reg);
  ASSERT_TRUE(server) << server.error().Text();
  const int port = (*server)->Port();
  const int pages = EventStreamServer::kMaxEventPages;
  std::vector<std::unique_ptr<Page>> held;
  ASSERT_NO_FATAL_FAILURE(HoldEveryPlace(reg, port, held));
  std::vector<std::unique_ptr<Page>> newer;
  for (int extra = 1; extra <= 2; ++extra) {
    newer.push_back(std::make_unique<Page>(port, "/kolv-develop/" + kExt));
    Page& late = *newer.back();
    EXPECT_EQ(late.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << late.got;
    // The oldest stream ends, as a chunked stream ends; the next is kept.
    EXPECT_TRUE(held[extra - 1]->BodyUntil("0\r\n\r\n").ends_with("0\r\n\r\n")) << extra;
    EXPECT_EQ(held[extra]->ReadUntil("0\r\n\r\n", 200ms).find("0\r\n\r\n"), std::string::npos) << extra;
    ASSERT_TRUE(WaitClients(reg, pages));
    broadcastSse("iframe", reg);
    EXPECT_EQ(late.BodyUntil("data: iframe\n\n\r\n"), "e\r\ndata: iframe\n\n\r\n");
  }
  (*server)->Stop();
}

// What is not a stream (HEAD, another method, another path) takes no page's
// place and ends no page's stream, however many come while every place is
// taken; a stream to HTTP/1.0 comes without chunks.
TEST(DevelopEventsTest, WhatIsNoStreamTakesNoPagesPlace) {
  EventClients reg;
  auto server = EventStreamServer::Listen(0, kExt, reg);
  ASSERT_TRUE(server) << server.error().Text();
  const int port = (*server)->Port();
  const int pages = EventStreamServer::kMaxEventPages;
  std::vector<std::unique_ptr<Page>> held;
  ASSERT_NO_FATAL_FAILURE(HoldEveryPlace(reg, port, held));
  for (int round = 0; round < 2 * (pages + EventStreamServer::kSpareWorkers); ++round) {
    for (const std::string method : {"HEAD", "DELETE", "OPTIONS", "get"}) {
      Page other(port, "/kolv-develop/" + kExt, true, method);
      const std::string got = other.ReadUntil("\r\n\r\n");
      EXPECT_EQ(got.rfind(method == "HEAD" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u)
          << method << ": " << got;
    }
  }
  EXPECT_EQ(Clients(reg), static_cast<std::size_t>(pages));
  EXPECT_EQ(held[0]->ReadUntil("0\r\n\r\n", 200ms).find("0\r\n\r\n"), std::string::npos) << "a page was displaced";
  held.clear();
  ASSERT_TRUE(WaitClients(reg, 0));

  Page old(port, "/kolv-develop/" + kExt, true, "GET", "HTTP/1.0");
  const std::string head = old.ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  ASSERT_TRUE(WaitClients(reg, 1));
  broadcastSse("page", reg);
  EXPECT_EQ(old.BodyUntil("data: page\n\n"), "data: page\n\n");
  (*server)->Stop();
}

// A burst of streams larger than the workers (programs that open streams
// faster than they close) gets no refusal: each new stream displaces the
// one open longest, and a page that comes after the burst is streamed to.
TEST(DevelopEventsTest, ABurstOfStreamsDisplacesRatherThanRefuses) {
  EventClients reg;
  auto server = EventStreamServer::Listen(0, kExt, reg);
  ASSERT_TRUE(server) << server.error().Text();
  const int port = (*server)->Port();
  const int burst = 2 * (EventStreamServer::kMaxEventPages + EventStreamServer::kSpareWorkers);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < burst; ++i) pages.push_back(std::make_unique<Page>(port, "/kolv-develop/" + kExt));
    for (int i = 0; i < burst; ++i) {
      const std::string head = pages[i]->ReadUntil("\r\n\r\n", 10000ms);
      EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << round << " " << i << ": " << head.substr(0, 40);
    }
    ASSERT_TRUE(WaitClients(reg, EventStreamServer::kMaxEventPages)) << round;
    Page late(port, "/kolv-develop/" + kExt);
    EXPECT_EQ(late.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << late.got;
    ASSERT_TRUE(WaitClients(reg, EventStreamServer::kMaxEventPages)) << round;
    broadcastSse("iframe", reg);
    EXPECT_EQ(late.BodyUntil("data: iframe\n\n\r\n"), "e\r\ndata: iframe\n\n\r\n") << round;
  }
  (*server)->Stop();
}

}  // namespace
}  // namespace cmd::kolv::commands
