#pragma once
// The loopback HTTP servers of the tool (the local app server, the develop
// event stream, the sign-in callbacks). Any web page the developer has open
// can send requests to them, so they all share one set of caps, enforced
// here before a handler or an HTTP library sees a byte:
//
// - A request's line and headers together take at most Limits::maxHead
//   bytes (431 beyond). The request line is "<method> <target> HTTP/1.x",
//   its method a token and its target free of control characters and blanks
//   (400 otherwise).
// - Its body is read with the head only when Content-Length gives it and it
//   is at most Limits::maxBody bytes; any other body reads as ended where the
//   head ends, so the handler answers 413 or 400 for it.
// - The whole request must have arrived within Limits::deadline of its
//   connection (408 after); Exchange::Send writes the answer within the same
//   deadline.
// - A connection whose request is still arriving costs no thread: one thread
//   waits on all of them. At most Limits::maxWaiting wait at once; a new one
//   pushes out the one that has waited longest.
// - A request that has arrived whole is answered on a thread of its own, at
//   most Limits::maxActive at once (503 beyond). One request per connection:
//   the connection closes after its answer.
// After a refusal or an answer the server stops writing and, for at most
// kLinger, reads and drops what the client still sends, so the client reads
// the answer rather than a reset. Nothing of a client is kept once it has
// gone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::loopback {

using namespace std::chrono_literals;

// Request line and headers together.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
// From a connection's accept until its request has arrived, and again for
// writing the answer; the "loopback-request-timeout" setting changes it.
inline constexpr std::chrono::milliseconds kRequestDeadline = 10s;
inline constexpr std::size_t kMaxWaiting = 256;
inline constexpr std::size_t kMaxActive = 64;
inline constexpr std::chrono::milliseconds kLinger = 1s;

struct Limits {
  std::size_t maxHead = kMaxRequestHead;
  std::size_t maxBody = kMaxRequestBody;
  std::chrono::milliseconds deadline = kRequestDeadline;
  std::size_t maxWaiting = kMaxWaiting;
  std::size_t maxActive = kMaxActive;
};

// The deadline every server made afterwards gets by default; commands set it
// from their setting before they listen.
void SetRequestDeadline(std::chrono::milliseconds deadline);
// The caps above with that deadline.
Limits DefaultLimits();

// One request that has arrived whole, and its connection.
class Exchange {
 public:
  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }  // as sent
  const std::string& Version() const { return version_; }
  // Header lines in their order, names as sent, values without the blanks
  // around them.
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // The first value of the header named name (compared without case).
  std::optional<std::string> Header(std::string_view name) const;
  // Request line and headers up to and with the blank line, as sent.
  std::string_view Head() const { return std::string_view(bytes_).substr(0, headSize_); }
  // The body read with the head (see above); empty when there is none.
  std::string_view Body() const { return std::string_view(bytes_).substr(headSize_); }

  // The connection, in blocking mode, for a handler that streams its answer
  // and bounds its own writes.
  int Fd() const { return fd_; }
  std::chrono::steady_clock::time_point Deadline() const { return deadline_; }
  // Writes all of data before the deadline: false once the client has gone
  // or the deadline has passed.
  bool Send(std::string_view data);

 private:
  friend struct ExchangeAccess;
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string bytes_;
  std::size_t headSize_ = 0;
  std::string method_, target_, version_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

class Server {
 public:
  using Handler = std::function<void(Exchange&)>;

  struct Options {
    // IP literals; the first must be had, the others are served beside it
    // when the system has them ("localhost" names both loopback addresses).
    std::vector<std::string> hosts = {"127.0.0.1"};
    int port = 0;      // 0: a free port
    std::string name;  // the address in failures; empty: "<first host>:<port>"
    Limits limits = DefaultLimits();
  };

  // Binds every host (exclusively: no other socket may share the port) and
  // serves on a thread of its own. A port that cannot be had fails with
  // "listen tcp <name>: bind: address already in use" or the like.
  static Result<std::unique_ptr<Server>> Listen(Options options, Handler handler);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  int Port() const;
  // Blocks until Stop, or until accepting fails; gives that failure.
  Status Wait();
  // Closes the listeners (the port is free again at once) and every
  // connection whose request is still arriving. Answers under way go on on
  // their own threads; this waits for them up to grace.
  void Stop(std::chrono::milliseconds grace = 250ms);

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A whole answer for a refusal: the status line, a plain-text body of the
// reason and "Connection: close".
std::string PlainAnswer(int status, std::string_view reason);

}  // namespace platform::loopback
