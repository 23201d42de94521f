// The live-reload event stream: a server-sent event stream on the loopback
// interface that tells the platform's pages what to reload.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/kolv/commands/develop.h"
#include "platform/fsutil/fs.h"

namespace cmd::kolv::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr auto kRequestHeadTimeout = 10s;
// How often a waiting stream looks whether its page is still there.
constexpr auto kPeerCheck = 200ms;
constexpr int kSendTimeoutSeconds = 5;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; plus is a blank in query values. A malformed escape
// gives false.
bool unescape(std::string_view in, bool query, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// The first value of key in a raw query; absent when missing or malformed.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string k, v;
    if (!unescape(pair.substr(0, eq), true, k)) continue;
    if (k != key) continue;
    if (eq != std::string_view::npos && !unescape(pair.substr(eq + 1), true, v)) continue;
    return v;
  }
  return std::nullopt;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True while the page keeps its end open. Anything it sends after the
// request is read and dropped.
bool peerOpen(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r = ::poll(&p, 1, 0);
  if (r <= 0) return r == 0;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

std::string chunk(std::string_view data) {
  char size[32];
  auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
  (void)ec;
  std::string out(size, end);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

}  // namespace

EventClients& eventClients() {
  static EventClients registry;
  return registry;
}

void broadcastSse(const std::string& event, EventClients& registry) {
  {
    std::lock_guard lock(registry.mu);
    registry.lastBroadcast = nowMillis();
    if (registry.lastEvent != "page") registry.lastEvent = event;
    for (const auto& client : registry.clients) {
      if (client->pending == "page") continue;
      client->pending = event;
    }
  }
  registry.wake.notify_all();
}

bool replayFor(const std::string* timeQuery, const EventClients& registry) {
  if (timeQuery == nullptr || registry.lastEvent.empty()) return false;
  std::string_view t = *timeQuery;
  // A leading "+" is a sign too; anything else but digits is no number.
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return false;
  }
  std::int64_t value = 0;
  auto [stop, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
  if (t.empty() || ec != std::errc() || stop != t.data() + t.size()) return false;
  return value < registry.lastBroadcast;
}

struct EventStreamServer::State {
  int listenFd = -1;
  int port = 0;
  std::string path;
  EventClients* registry = nullptr;
  std::atomic<bool> stopped{false};
  std::atomic<int> pages{0};
  std::thread acceptor;

  void Serve(int fd);
  void Stream(int fd, const std::shared_ptr<EventClient>& me);
};

namespace {

// The request head up to the blank line, within the size and time bounds.
bool readHead(int fd, std::string& head) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestHeadTimeout;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void EventStreamServer::State::Serve(int fd) {
  std::string head;
  if (!readHead(fd, head)) return;
  auto lineEnd = head.find_first_of("\r\n");
  std::string_view line(head.data(), lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
                "400 Bad Request");
    return;
  }
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  std::string_view rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::string decodedPath;
  if (!unescape(rawPath, false, decodedPath) || decodedPath != path) {
    sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
                "404 page not found\n");
    return;
  }

  auto me = std::make_shared<EventClient>();
  {
    std::lock_guard lock(registry->mu);
    auto time = queryValue(rawQuery, "time");
    if (replayFor(time ? &*time : nullptr, *registry)) me->pending = registry->lastEvent;
    registry->clients.insert(me);
  }
  Stream(fd, me);
  std::lock_guard lock(registry->mu);
  registry->clients.erase(me);
}

void EventStreamServer::State::Stream(int fd, const std::shared_ptr<EventClient>& me) {
  if (!sendAll(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
                   "Connection: keep-alive\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) {
    return;
  }
  while (!stopped) {
    std::string event;
    {
      std::lock_guard lock(registry->mu);
      event.swap(me->pending);
    }
    if (!event.empty()) {
      if (!sendAll(fd, chunk("data: " + event + "\n\n"))) return;
      continue;
    }
    if (!peerOpen(fd)) return;
    std::unique_lock lock(registry->mu);
    registry->wake.wait_for(lock, kPeerCheck, [&] { return !me->pending.empty() || stopped; });
  }
}

platform::Result<std::unique_ptr<EventStreamServer>> EventStreamServer::Listen(int port, const std::string& extensionID,
                                                                               EventClients& registry) {
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Fail(where + ": socket: " + platform::fsutil::ErrnoText(errno));
  // SO_REUSEADDR only: a restart need not wait out TIME_WAIT, but a second
  // process can never share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return platform::Fail(where + ": bind: " + platform::fsutil::ErrnoText(e));
  }
  if (::listen(fd, 64) != 0) {
    int e = errno;
    ::close(fd);
    return platform::Fail(where + ": listen: " + platform::fsutil::ErrnoText(e));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  auto state = std::make_shared<State>();
  state->listenFd = fd;
  state->port = ntohs(addr.sin_port);
  state->path = "/kolv-develop/" + extensionID;
  state->registry = &registry;
  state->acceptor = std::thread([state] {
    while (!state->stopped) {
      pollfd p{state->listenFd, POLLIN, 0};
      int r = ::poll(&p, 1, 200);
      if (r <= 0) continue;
      int conn = ::accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (state->pages.fetch_add(1) >= kMaxEventPages) {
        state->pages.fetch_sub(1);
        sendAll(conn, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(conn);
        continue;
      }
      timeval tv{kSendTimeoutSeconds, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::thread([state, conn] {
        state->Serve(conn);
        ::shutdown(conn, SHUT_RDWR);
        ::close(conn);
        state->pages.fetch_sub(1);
      }).detach();
    }
  });
  return std::unique_ptr<EventStreamServer>(new EventStreamServer(state));
}

EventStreamServer::~EventStreamServer() { Stop(); }

void EventStreamServer::Stop() {
  if (!state_ || state_->stopped.exchange(true)) return;
  if (state_->acceptor.joinable()) state_->acceptor.join();
  ::close(state_->listenFd);
  state_->registry->wake.notify_all();
}

int EventStreamServer::Port() const { return state_->port; }

}  // namespace cmd::kolv::commands
