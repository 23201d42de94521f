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
// - Its body is read with the head when Content-Length gives it and it is
//   at most Limits::maxBody bytes; a longer one reads as ended where the
//   head ends, so the handler answers 413 for it. A body sent in chunks
//   ("Transfer-Encoding: chunked", alone) is decoded as it comes: at most
//   Limits::maxBody bytes of it (413 beyond), its trailers counted with the
//   head and dropped, a malformed chunk 400. Any other transfer coding, or
//   one beside a Content-Length, is refused 400.
// - The whole request must have arrived within Limits::deadline of its
//   connection (408 after); Exchange::Send writes the answer within the same
//   deadline.
// - A connection whose request is still arriving costs no thread: one thread
//   waits on all of them. At most Limits::maxWaiting wait at once; a new one
//   pushes out the one that has waited longest.
// - A request that has arrived whole is answered on a thread of its own, at
//   most Limits::maxActive at once (503 beyond, unless the server frees a
//   worker for it: Options::busy). One request per connection:
//   the connection closes after its answer. A file that ends an answer is
//   written from its descriptor by the waiting thread (Exchange::SendFileAfter).
// After a refusal or an answer the server stops writing and, for at most
// kLinger, reads and drops what the client still sends, so the client reads
// the answer rather than a reset. Nothing of a client is kept once it has
// gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/fs.h"

namespace platform::loopback {

using namespace std::chrono_literals;

// Request line and headers together.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
// A chunk's size line with its extensions (which are dropped).
inline constexpr std::size_t kMaxChunkLine = 1024;
// From a connection's accept until its request has arrived, and again for
// writing the answer; the "loopback-request-timeout" setting changes it.
inline constexpr std::chrono::milliseconds kRequestDeadline = 10s;
inline constexpr std::size_t kMaxWaiting = 256;
inline constexpr std::size_t kMaxActive = 64;
inline constexpr std::chrono::milliseconds kLinger = 1s;
// Answers whose file the server's thread is still writing.
inline constexpr std::size_t kMaxSending = 256;

struct Limits {
  std::size_t maxHead = kMaxRequestHead;
  std::size_t maxBody = kMaxRequestBody;
  std::chrono::milliseconds deadline = kRequestDeadline;
  std::size_t maxWaiting = kMaxWaiting;
  std::size_t maxActive = kMaxActive;
  std::size_t maxSending = kMaxSending;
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
  // The body read with the head (see above), decoded when it came in
  // chunks; empty when there is none.
  std::string_view Body() const { return std::string_view(bytes_).substr(headSize_); }

  // The connection, in blocking mode, for a handler that streams its answer
  // and bounds its own writes.
  int Fd() const { return fd_; }
  std::chrono::steady_clock::time_point Deadline() const { return deadline_; }
  // Writes all of data before the deadline: false once the client has gone
  // or the deadline has passed.
  bool Send(std::string_view data);
  // Ends the answer with length bytes of file from offset on, which the
  // server writes from the descriptor once the handler has returned, before
  // the same deadline. A client that reads slowly then holds no worker and
  // no copy of the file: only the two descriptors, at most
  // Limits::maxSending such answers at once (a new one pushes out the
  // oldest). A file that ends early ends the connection.
  void SendFileAfter(platform::fsutil::File file, std::uint64_t offset, std::uint64_t length);
  bool SendsFile() const { return tail_.has_value(); }

 private:
  friend struct ExchangeAccess;
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string bytes_;
  std::size_t headSize_ = 0;
  std::string method_, target_, version_;
  std::vector<std::pair<std::string, std::string>> headers_;
  struct FileTail {
    platform::fsutil::File file;
    std::uint64_t offset = 0, length = 0;
  };
  std::optional<FileTail> tail_;
};

// Payload of a Listen failure because the port is taken.
struct AddressInUse {};

class Server {
 public:
  using Handler = std::function<void(Exchange&)>;

  struct Options {
    // IP literals, all served on one port ("localhost" names both loopback
    // addresses). Each must be had: a port in use on any of them fails the
    // start. Only a host after the first that the system cannot have (no
    // such address, no such family) is left out.
    std::vector<std::string> hosts = {"127.0.0.1"};
    int port = 0;      // 0: a free port
    std::string name;  // the address in failures; empty: "<first host>:<port>"
    Limits limits = DefaultLimits();
    // Header lines added to every refusal this server makes itself (400,
    // 408, 413, 431, 503), such as the CORS headers without which a page sees a
    // network failure in place of the status.
    std::vector<std::pair<std::string, std::string>> refusalHeaders;
    // Asked on the server's thread when a request has arrived whole while
    // every worker is busy (queued: how many already wait for one). A server
    // whose workers are held by long answers (streams) ends one of them and
    // gives true: the request then waits for a worker within its deadline,
    // at most Limits::maxWaiting such (a new one pushes out the oldest, 503).
    // Unset or false: 503 at once.
    std::function<bool(std::size_t queued)> busy;
  };

  // Binds every host (exclusively: no other socket may share the port) and
  // serves on a thread of its own. A port that another socket holds fails
  // with "listen tcp <name>: bind: address already in use", carrying
  // AddressInUse; any other failure to listen with its own text.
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

// A whole answer for a refusal: the status line, the headers given, a
// plain-text body of the reason and "Connection: close".
std::string PlainAnswer(int status, std::string_view reason,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace platform::loopback
