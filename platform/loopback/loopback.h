#pragma once
// The loopback HTTP servers of the tool (the local app server, the develop
// event stream, the sign-in callbacks). Any web page the developer has open
// can send requests to them, so they all share one set of caps and one
// parse of each request, made here; handlers route on the Exchange and
// answer through it, with nothing else reading the request again:
//
// - A request's line and headers together take at most Limits::maxHead
//   bytes (431 beyond). The request line is "<method> <target> HTTP/1.x",
//   its method a token and its target free of control characters and blanks
//   (400 otherwise). An absolute-form target ("http://host:port/p?q") is
//   taken as its path and query, as servers must.
// - Its body is read with the head when Content-Length gives it and it is
//   at most Limits::maxBody bytes; a longer one is refused 413 unread. A
//   body sent in chunks ("Transfer-Encoding: chunked", alone) is decoded as
//   it comes: at most Limits::maxBody bytes of it (413 beyond), its trailers
//   counted with the head and dropped, a malformed chunk 400. Any other
//   transfer coding, or one beside a Content-Length, is refused 400.
// - The whole request must have arrived within Limits::deadline of its
//   connection (408 after); Exchange::Send writes the answer within the same
//   deadline.
// - A connection whose request is still arriving costs no thread: one thread
//   waits on all of them. At most Limits::maxWaiting wait at once; a new one
//   pushes out the one that has waited longest.
// - A request that has arrived whole is answered on a thread of its own, at
//   most Limits::maxActive at once (503 beyond, unless the server frees a
//   worker for it: Options::busy), or at once by the waiting thread when it
//   is one of the few the server answers without a worker (Options::quick).
//   One request per connection: the connection closes after its answer. A
//   file that ends an answer is written from its descriptor by the waiting
//   thread (Exchange::SendFileAfter).
// After a refusal or an answer the server stops writing and, for at most
// kLinger, reads and drops what the client still sends, so the client reads
// the answer rather than a reset. Nothing of a client is kept once it has
// gone.

#include <atomic>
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
// An answer the server's own thread writes without waiting (Options::quick):
// a fresh connection's send buffer always holds it whole.
inline constexpr std::size_t kMaxQuickAnswer = 2048;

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

// Header lines: name and value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request that has arrived whole, and its connection.
class Exchange {
 public:
  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }  // as sent
  const std::string& Version() const { return version_; }
  // The target's path and query as sent (not decoded), the query without
  // its "?": of an origin-form target ("/p?q") and of an absolute-form one
  // ("http://host/p?q", whose empty path is "/") alike. Other targets ("*",
  // "host:port") have no path.
  const std::string& Path() const { return path_; }
  const std::string& Query() const { return query_; }
  // Header lines in their order, names as sent, values without the blanks
  // around them.
  const HeaderList& Headers() const { return headers_; }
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
  // Set by the server once the client has closed its end (or the connection
  // failed) while a worker holds the request: what the handler waits for
  // on the client's behalf can be given up. Null outside a worker.
  std::shared_ptr<const std::atomic<bool>> Gone() const { return gone_; }

  // The whole answer to this request: the status line, the headers given,
  // Date, Content-Length (none for 1xx, 204 and 304, which carry no body),
  // "Connection: close" unless the headers name Connection, and the body
  // unless the request is HEAD. Headers whose name or value holds a line
  // break are left out.
  std::string Answer(int status, const HeaderList& headers, std::string_view body = {}) const;
  // Writes Answer(...) before the deadline (see Send).
  bool Reply(int status, const HeaderList& headers, std::string_view body = {});
  // Writes the head of an answer whose body is length bytes of file (from
  // its start), which the server then sends from the descriptor
  // (SendFileAfter); HEAD gets the head alone.
  bool ReplyFile(int status, const HeaderList& headers, platform::fsutil::File file, std::uint64_t length);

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
  std::string method_, target_, version_, path_, query_;
  HeaderList headers_;
  std::shared_ptr<std::atomic<bool>> gone_;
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
    HeaderList refusalHeaders;
    // Asked on the server's thread when a request has arrived whole while
    // every worker is busy (queued: how many already wait for one). A server
    // whose workers are held by long answers (streams) ends one of them and
    // gives true: the request then waits for a worker within its deadline,
    // at most Limits::maxWaiting such (a new one pushes out the oldest, 503).
    // Unset or false: 503 at once.
    std::function<bool(std::size_t queued)> busy;
    // Asked on the server's thread for each request that has arrived whole,
    // before it is given a worker: a whole answer of at most kMaxQuickAnswer
    // bytes (Exchange::Answer) is written at once, without a worker, and no
    // worker is freed for it. Nullopt: a worker answers it. For the answers
    // a server gives without looking further (a wrong path or method).
    std::function<std::optional<std::string>(const Exchange&)> quick;
    // Told on the server's thread of each refusal (its status) of a request
    // that had begun to arrive: a listener that waits for its first request
    // learns that it came and could not be read. A connection that sends
    // nothing is no request.
    std::function<void(int status)> refused;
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

// The reason phrase of a status ("Not Found"); "Unknown" for one the
// servers never give.
std::string_view Reason(int status);

// The head of an answer: the status line, the headers given (without those
// whose name or value holds a line break), Date unless given,
// "Content-Length: <length>" when a length is given (never for 1xx, 204 and
// 304), "Connection: close" unless the headers name Connection, and the
// blank line.
std::string AnswerHead(int status, const HeaderList& headers, std::optional<std::uint64_t> length);

// A whole answer for a refusal: the head with the headers given, and a
// plain-text body of the status and its reason.
std::string PlainAnswer(int status, const HeaderList& headers = {});

// Percent-decoding of a path (plusIsBlank false) or of a query's name or
// value (true); nullopt when an escape is malformed.
std::optional<std::string> Unescape(std::string_view text, bool plusIsBlank);
// The pairs of a raw query ("a=1&b"), split at "&", each name and value
// decoded; a pair with a malformed escape is left out, an empty one too.
std::vector<std::pair<std::string, std::string>> QueryPairs(std::string_view query);
// The first value of name in a raw query; nullopt when it has none.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

}  // namespace platform::loopback
