#include "internal/clients/veylaconnect/listener.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "internal/clients/veylaconnect/veylaconnect.h"
#include "platform/httpclient/httpclient.h"

namespace internal::clients::veylaconnect {
namespace {

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
  std::unique_ptr<platform::loopback::Server> server;
};

platform::Result<std::unique_ptr<Listener>> Listener::Listen(int port, Handler handler, Options options) {
  platform::loopback::Server::Options where{.hosts = {"127.0.0.1"}, .port = port};
  where.limits.maxBody = options.maxBodyBytes;
  where.refusalHeaders = std::move(options.refusalHeaders);
  where.refused = std::move(options.refused);
  auto server = platform::loopback::Server::Listen(std::move(where), std::move(handler));
  if (!server) return std::unexpected(platform::Error(server.error().Text()).With(ListenerFailure{}));
  auto state = std::make_shared<State>();
  state->server = std::move(*server);
  return std::unique_ptr<Listener>(new Listener(state));
}

Listener::~Listener() { Stop(); }

void Listener::Stop() {
  // An answer under way usually ends within moments and is waited for a
  // little; it ends on its own thread otherwise.
  if (state_ && state_->server) state_->server->Stop();
}

struct OneShot::State {
  std::mutex mu;
  std::condition_variable cv;
  bool claimed = false;  // the first request has come
  bool done = false;     // and been answered (or refused)
  int refused = 0;
};

platform::Result<std::unique_ptr<OneShot>> OneShot::Listen(int port, Respond respond) {
  auto state = std::make_shared<State>();
  auto handler = [state, respond = std::move(respond)](platform::loopback::Exchange& e) {
    bool first = false;
    {
      // Claimed under the lock, answered outside it: the server's own
      // thread takes the lock too (refused) and must never wait for a
      // client.
      std::lock_guard lock(state->mu);
      first = !state->claimed;
      state->claimed = true;
    }
    if (!first) {
      e.Reply(404, {{"Content-Type", "text/plain; charset=utf-8"}}, "404 page not found\n");
      return;
    }
    const Page page = respond(e);
    e.Reply(page.status, {{"Content-Type", "text/html"}}, page.body);
    std::lock_guard lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  };
  // The first request ends the wait even when it cannot be read: a browser
  // whose cookies for 127.0.0.1 make its head too large would otherwise
  // leave the command waiting for good.
  Listener::Options options;
  options.refused = [state](int status) {
    std::lock_guard lock(state->mu);
    if (state->claimed) return;
    state->claimed = true;
    state->refused = status;
    state->done = true;
    state->cv.notify_all();
  };
  auto listener = Listener::Listen(port, std::move(handler), std::move(options));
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

int OneShot::Refused() const {
  std::lock_guard lock(state_->mu);
  return state_->refused;
}

platform::Error UnreadAnswer(std::string_view what, int status) {
  const std::string sentence = "Could not read the browser's answer to the " + std::string(what) +
                               ": its request was refused (" + std::to_string(status) + " " +
                               std::string(platform::loopback::Reason(status)) + ").";
  // Browsers keep cookies per host, whatever the port: those another local
  // page left for 127.0.0.1 come along, and can make the head too large.
  const std::string hint = status == 431 ? "Remove the browser's cookies for 127.0.0.1, then try running command again."
                                         : kTryAgainHint;
  return UserError(sentence, hint).With(AnswerUnread{});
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
