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
#include "platform/loopback/loopback.h"

namespace cmd::kolv::commands {
namespace {

using namespace std::chrono_literals;

// How often a waiting stream looks whether its page is still there.
constexpr auto kPeerCheck = 200ms;
constexpr int kSendTimeoutSeconds = 5;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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

void displaceOldest(EventClients& registry, std::size_t keep) {
  std::size_t open = 0;
  for (const auto& c : registry.clients) open += c->closed ? 0 : 1;
  while (open > keep) {
    EventClient* oldest = nullptr;
    for (const auto& c : registry.clients) {
      if (!c->closed && (oldest == nullptr || c->opened < oldest->opened)) oldest = c.get();
    }
    oldest->closed = true;
    --open;
  }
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
  std::string path;
  EventClients* registry = nullptr;
  std::atomic<bool> stopped{false};
  std::unique_ptr<platform::loopback::Server> server;

  void Serve(platform::loopback::Exchange& exchange);
  void Stream(int fd, bool chunked, const std::shared_ptr<EventClient>& me);
};

namespace {

// The head of every stream; HTTP/1.0 has no chunks, so its stream ends
// where the connection does.
platform::loopback::HeaderList streamHeaders(bool chunked) {
  platform::loopback::HeaderList headers = {{"Access-Control-Allow-Origin", "*"},
                                            {"Cache-Control", "no-cache"},
                                            {"Connection", "keep-alive"},
                                            {"Content-Type", "text/event-stream"}};
  if (chunked) headers.emplace_back("Transfer-Encoding", "chunked");
  return headers;
}

bool chunkedFor(const platform::loopback::Exchange& exchange) { return exchange.Version() != "HTTP/1.0"; }

// The answers that need no worker: another path than the stream's, another
// method, HEAD.
std::optional<std::string> quickAnswer(const std::string& path, const platform::loopback::Exchange& exchange) {
  const auto decoded = platform::loopback::Unescape(exchange.Path(), false);
  if (!decoded || *decoded != path) {
    return exchange.Answer(404, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                           "404 page not found\n");
  }
  // What is no stream takes neither a page's place nor a worker.
  if (exchange.Method() == "HEAD") return platform::loopback::AnswerHead(200, streamHeaders(chunkedFor(exchange)), std::nullopt);
  if (exchange.Method() != "GET") {
    return exchange.Answer(405, {{"Allow", "GET, HEAD"}, {"Content-Type", "text/plain; charset=utf-8"},
                                 {"X-Content-Type-Options", "nosniff"}},
                           "Method Not Allowed\n");
  }
  return std::nullopt;
}

}  // namespace

void EventStreamServer::State::Serve(platform::loopback::Exchange& exchange) {
  auto me = std::make_shared<EventClient>();
  {
    std::lock_guard lock(registry->mu);
    auto time = platform::loopback::QueryValue(exchange.Query(), "time");
    if (replayFor(time ? &*time : nullptr, *registry)) me->pending = registry->lastEvent;
    displaceOldest(*registry, EventStreamServer::kMaxEventPages - 1);
    me->opened = ++registry->arrivals;
    registry->clients.insert(me);
  }
  registry->wake.notify_all();
  // The stream lasts as long as the page: its writes are bounded each on
  // their own, not by the request's deadline.
  timeval tv{kSendTimeoutSeconds, 0};
  ::setsockopt(exchange.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Stream(exchange.Fd(), chunkedFor(exchange), me);
  std::lock_guard lock(registry->mu);
  registry->clients.erase(me);
}

void EventStreamServer::State::Stream(int fd, bool chunked, const std::shared_ptr<EventClient>& me) {
  if (!sendAll(fd, platform::loopback::AnswerHead(200, streamHeaders(chunked), std::nullopt))) return;
  while (!stopped) {
    std::string event;
    {
      std::lock_guard lock(registry->mu);
      event.swap(me->pending);
    }
    bool displaced = false;
    {
      std::lock_guard lock(registry->mu);
      displaced = me->closed;
    }
    if (displaced) {
      // The stream ends as a stream does; a page still there reconnects.
      if (chunked) (void)sendAll(fd, "0\r\n\r\n");
      return;
    }
    if (!event.empty()) {
      const std::string data = "data: " + event + "\n\n";
      if (!sendAll(fd, chunked ? chunk(data) : data)) return;
      continue;
    }
    if (!peerOpen(fd)) return;
    std::unique_lock lock(registry->mu);
    registry->wake.wait_for(lock, kPeerCheck, [&] { return !me->pending.empty() || stopped || me->closed; });
  }
}

platform::Result<std::unique_ptr<EventStreamServer>> EventStreamServer::Listen(int port, const std::string& extensionID,
                                                                               EventClients& registry) {
  auto state = std::make_shared<State>();
  state->path = "/kolv-develop/" + extensionID;
  state->registry = &registry;
  // Its refusals name any origin as the stream does, so a page sees them.
  platform::loopback::Server::Options options{
      .hosts = {"127.0.0.1"}, .port = port, .refusalHeaders = {{"Access-Control-Allow-Origin", "*"}}};
  options.quick = [path = state->path](const platform::loopback::Exchange& e) { return quickAnswer(path, e); };
  // Each page holds its thread while it stays.
  options.limits.maxActive = kMaxEventPages + kSpareWorkers;
  // With every worker held (a burst of pages, or of programs posing as
  // them), a new page is not refused: that would end its live reload for
  // good, as a browser does not reconnect after a refusal. The stream open
  // longest ends for it, unless enough already end for those waiting.
  // The registry alone, which outlives the server: the server's options
  // must not hold the state that holds the server.
  options.busy = [registry = state->registry](std::size_t queued) {
    {
      std::lock_guard lock(registry->mu);
      std::size_t open = 0, ending = 0;
      for (const auto& c : registry->clients) ++(c->closed ? ending : open);
      if (ending <= queued && open > 0) displaceOldest(*registry, open - 1);
    }
    registry->wake.notify_all();
    return true;
  };
  auto server = platform::loopback::Server::Listen(std::move(options), [state](platform::loopback::Exchange& e) {
    state->Serve(e);
  });
  if (!server) return platform::Fail(server.error());
  state->server = std::move(*server);
  return std::unique_ptr<EventStreamServer>(new EventStreamServer(state));
}

EventStreamServer::~EventStreamServer() { Stop(); }

void EventStreamServer::Stop() {
  if (!state_ || state_->stopped.exchange(true)) return;
  state_->registry->wake.notify_all();
  state_->server->Stop();
}

int EventStreamServer::Port() const { return state_->server->Port(); }

}  // namespace cmd::kolv::commands
