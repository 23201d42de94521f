#include "internal/clients/veylaconnect/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/httpclient/httpclient.h"

namespace internal::clients::veylaconnect {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Our own bind attempt, only to learn why the listener's failed: the
// server library does not keep the reason.
std::string BindFailureReason(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLoopback, &a.sin_addr);
  std::string reason;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    reason = std::string("bind: ") + std::strerror(errno);
  } else if (::listen(fd, 1) != 0) {
    reason = std::string("listen: ") + std::strerror(errno);
  } else {
    reason = "bind: the port could not be taken";
  }
  ::close(fd);
  if (!reason.empty()) {
    auto colon = reason.find(": ");
    if (colon != std::string::npos && colon + 2 < reason.size()) {
      reason[colon + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[colon + 2])));
    }
  }
  return reason;
}

}  // namespace

std::string Address::Origin() const {
  std::string out = scheme + "://" + host;
  bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (port != 0 && !defaultPort) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

platform::Result<Address> ParseAddress(std::string_view address) {
  auto parts = platform::httpclient::ParseURL(address);
  if (!parts) return std::unexpected(parts.error());
  Address out;
  out.scheme = Lower(parts->scheme);
  out.host = Lower(parts->host);
  const std::string& port = parts->port;
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value <= 0 || value > 65535) {
      return platform::Fail("invalid address: invalid port");
    }
    out.port = value;
  }
  if (out.host.empty()) return platform::Fail("invalid address: no host");
  return out;
}

platform::Result<int> CallbackPort(std::string_view redirectAddress) {
  auto address = ParseAddress(redirectAddress);
  if (!address) return std::unexpected(address.error());
  if (address->port == 0) return platform::Fail("invalid redirect address: it names no port");
  return address->port;
}

struct Listener::State {
  httplib::Server server;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool stopped = false;
};

platform::Result<std::unique_ptr<Listener>> Listener::Listen(int port, const Setup& setup, Options options) {
  auto state = std::make_shared<State>();
  auto& server = state->server;
  // Only SO_REUSEADDR (a restart right after a sign-in must not wait for
  // TIME_WAIT); the library's default SO_REUSEPORT would let a second
  // process share the port and receive our callback.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_address_family(AF_INET);
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(options.maxBodyBytes);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  if (setup) setup(server);

  std::string where = std::string("listen tcp ") + kLoopback + ":" + std::to_string(port);
  if (!server.bind_to_port(kLoopback, port)) {
    return std::unexpected(platform::Error(where + ": " + BindFailureReason(port)).With(ListenerFailure{}));
  }
  state->thread = std::thread([state] {
    state->server.listen_after_bind();
    {
      std::lock_guard lock(state->mu);
      state->finished = true;
    }
    state->cv.notify_all();
  });
  // stop() does nothing until the accept loop runs.
  while (!server.is_running()) {
    {
      std::lock_guard lock(state->mu);
      if (state->finished) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::unique_ptr<Listener> listener(new Listener(state));
  {
    std::lock_guard lock(state->mu);
    if (state->finished) {
      listener->Stop();
      return std::unexpected(platform::Error(where + ": the listener ended at once").With(ListenerFailure{}));
    }
  }
  return listener;
}

Listener::~Listener() { Stop(); }

void Listener::Stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  state_->server.stop();
  // A request in flight usually ends within moments; a browser that keeps an
  // idle connection open would hold the server's workers for seconds, so
  // the thread is then left to finish on its own (it owns the state).
  std::unique_lock lock(state_->mu);
  if (state_->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return state_->finished; })) {
    lock.unlock();
    if (state_->thread.joinable()) state_->thread.join();
  } else {
    lock.unlock();
    if (state_->thread.joinable()) state_->thread.detach();
  }
}

struct OneShot::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

platform::Result<std::unique_ptr<OneShot>> OneShot::Listen(int port, Respond respond) {
  auto state = std::make_shared<State>();
  auto handler = [state, respond = std::move(respond)](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    if (state->done) {
      res.status = 404;
    } else {
      respond(req, res);
      state->done = true;
      state->cv.notify_all();
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  auto listener = Listener::Listen(port, [&](httplib::Server& server) { server.set_pre_routing_handler(handler); });
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<OneShot>(new OneShot(state, std::move(*listener)));
}

bool OneShot::Wait(const internal::transaction::Context& ctx) {
  bool done;
  {
    std::unique_lock lock(state_->mu);
    while (!state_->done && !ctx.Cancelled()) {
      if (ctx.Cancellable()) {
        state_->cv.wait_for(lock, std::chrono::milliseconds(100));
      } else {
        state_->cv.wait(lock);
      }
    }
    done = state_->done;
  }
  listener_->Stop();
  return done;
}

platform::Error UserError(const std::string& sentence, const std::string& hint) {
  return platform::Error("Error: " + sentence + " " + hint);
}

void PrintLink(std::ostream* writer, std::string_view intro, const std::string& address) {
  std::ostream& out = writer ? *writer : std::cout;
  out << intro << "\n\n" << address << "\n\n";
  out.flush();
}

}  // namespace internal::clients::veylaconnect
