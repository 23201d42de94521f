#pragma once
// Loopback HTTP listeners for the browser hand-offs: the sign-in callback,
// the terms callback and the directory sign-in. They listen on 127.0.0.1
// only, never share their port with another process, fail at once when the
// port is taken, and answer within the caps every loopback server shares
// (platform/loopback: head, body, deadline, workers; one request per
// connection).

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/loopback/loopback.h"
#include "platform/table/printable.h"

namespace internal::clients::veylaconnect {

// Payload of the error Listener::Listen gives.
struct ListenerFailure {};

// The parts of an absolute http or https address that the hand-offs need.
struct Address {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  int port = 0;        // the explicit port, 0 when none was written
  // scheme://host[:port] as a browser sends it in "Origin" (default ports left out).
  std::string Origin() const;
};
platform::Result<Address> ParseAddress(std::string_view address);

// The port a loopback callback listens on: the redirect address's explicit
// port. An address without one is refused rather than left to chance.
platform::Result<int> CallbackPort(std::string_view redirectAddress);

class Listener {
 public:
  using Handler = platform::loopback::Server::Handler;

  struct Options {
    std::size_t maxBodyBytes = 64 * 1024;  // larger bodies are answered 413
    // Added to the refusals the loopback front makes before any handler
    // runs (431, 408, 400, 413, 503), as the handlers add them to theirs.
    platform::loopback::HeaderList refusalHeaders;
    // Told of each such refusal (see platform::loopback::Server::Options).
    std::function<void(int status)> refused;
  };

  // Binds 127.0.0.1:port and answers each request with handler (a server
  // without one answers 404) on a background thread. A port that cannot be
  // bound gives an error such as
  // "listen tcp 127.0.0.1:8085: bind: address already in use" carrying
  // ListenerFailure.
  static platform::Result<std::unique_ptr<Listener>> Listen(int port, Handler handler, Options options);
  static platform::Result<std::unique_ptr<Listener>> Listen(int port, Handler handler) {
    return Listen(port, std::move(handler), Options{});
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Closes the listening socket. A request being answered may finish.
  void Stop();

 private:
  struct State;
  explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// What a one-shot callback answers: a status and an HTML body.
struct Page {
  int status = 200;
  std::string body;
};

// Payload of the error a hand-off gives when the browser's request came and
// the front refused it (too large, malformed): its answer could not be read.
struct AnswerUnread {};

// A listener for one browser hand-off: the first request, on any path and
// with any method, is answered by respond and ends the wait; requests after
// it get 404 and change nothing. A first request the front refuses gets that
// refusal and ends the wait too (Refused).
class OneShot {
 public:
  using Respond = std::function<Page(const platform::loopback::Exchange&)>;

  // As Listener::Listen. respond runs on the server's thread, and its page
  // is written, before Wait returns true, so what it records may be read
  // after Wait.
  static platform::Result<std::unique_ptr<OneShot>> Listen(int port, Respond respond);

  // Waits (no time limit) for the first request, or until ctx is
  // cancelled; then stops the listener. True when a request came.
  bool Wait(const internal::transaction::Context& ctx);
  // After Wait: the status of the front's refusal when the first request
  // was refused, else 0.
  int Refused() const;
  void Stop() { listener_->Stop(); }

 private:
  struct State;
  OneShot(std::shared_ptr<State> state, std::unique_ptr<Listener> listener)
      : state_(std::move(state)), listener_(std::move(listener)) {}
  std::shared_ptr<State> state_;
  std::unique_ptr<Listener> listener_;
};

// The failure of a hand-off whose first request the front refused with
// status, carrying AnswerUnread: "Error: Could not read the browser's answer
// to the <what>: its request was refused (<status> <reason>)." and a hint.
platform::Error UnreadAnswer(std::string_view what, int status);

// The hand-offs' two-part user message: "Error: ", the sentence, a blank, the hint.
platform::Error UserError(const std::string& sentence, const std::string& hint);

// Console-only hand-offs: intro, a blank line, the address, a blank line,
// on writer (standard output when null).
void PrintLink(std::ostream* writer, std::string_view intro, const std::string& address);

// A text safe to put in a log line: control characters (which could steer a
// terminal) become "?". Used for values that arrive from a browser or from
// the registry.
inline std::string Printable(std::string_view text) { return platform::table::PrintableLine(text); }

}  // namespace internal::clients::veylaconnect
