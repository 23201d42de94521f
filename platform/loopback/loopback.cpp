#include "platform/loopback/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/fsutil/fs.h"

namespace platform::loopback {

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<std::int64_t> defaultDeadlineMs{kRequestDeadline.count()};

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Milliseconds from now until t, rounded up so a wait never ends early.
int MillisUntil(Clock::time_point t) {
  const auto left = t - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
}

// What fits into the socket now; for short refusals that must not wait.
void SendNow(int fd, std::string_view data) {
  (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string HttpDate(std::chrono::system_clock::time_point at) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// One past the blank line that ends a head ("\n\n" or "\n\r\n"), searched
// from where the last search stopped; 0 while it has not come.
std::size_t HeadEnd(std::string_view buf, std::size_t& scanned) {
  const std::size_t from = scanned >= 2 ? scanned - 2 : 0;
  for (std::size_t i = from; i < buf.size(); ++i) {
    if (buf[i] != '\n') continue;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  scanned = buf.size();
  return 0;
}

// A request target as a request line may carry it: no control characters,
// no blanks.
bool PlainTarget(std::string_view target) {
  if (target.empty()) return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The path and query of a request target: an origin-form one ("/p?q")
// as it stands, an absolute-form one ("http://host:port/p?q") after its
// scheme and authority, its empty path being "/". Any other ("*",
// "host:port") has neither.
void SplitTarget(std::string_view target, std::string& path, std::string& query) {
  path.clear();
  query.clear();
  if (!target.starts_with('/')) {
    const std::size_t colon = target.find("://");
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : target.substr(0, colon);
    if (!EqualFold(scheme, "http") && !EqualFold(scheme, "https")) return;
    const std::string_view rest = target.substr(colon + 3);
    const std::size_t end = rest.find_first_of("/?");
    if (end == std::string_view::npos) {
      path = "/";
      return;
    }
    target = rest.substr(end);
    if (target.starts_with('?')) path = "/";
  }
  const std::size_t q = target.find('?');
  path += target.substr(0, q);
  if (q != std::string_view::npos) query = target.substr(q + 1);
}

// A method is a token of HTTP: no control character, blank or separator.
bool Token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "HTTP/1.<digit>", and nothing after it.
bool Version1(std::string_view v) { return v.size() == 8 && v.starts_with("HTTP/1.") && v[7] >= '0' && v[7] <= '9'; }

}  // namespace

void SetRequestDeadline(std::chrono::milliseconds deadline) { defaultDeadlineMs = deadline.count(); }

Limits DefaultLimits() {
  Limits limits;
  limits.deadline = std::chrono::milliseconds(defaultDeadlineMs.load());
  return limits;
}

std::string_view Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string AnswerHead(int status, const HeaderList& headers, std::optional<std::uint64_t> length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n";
  bool date = false, connection = false;
  for (const auto& [name, value] : headers) {
    // A line break in a header would end the head early.
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    date = date || EqualFold(name, "Date");
    connection = connection || EqualFold(name, "Connection");
    out += name + ": " + value + "\r\n";
  }
  if (!date) out += "Date: " + HttpDate(std::chrono::system_clock::now()) + "\r\n";
  // These never carry a body, so no length either.
  const bool bodiless = status / 100 == 1 || status == 204 || status == 304;
  if (length && !bodiless) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (!connection) out += "Connection: close\r\n";
  return out + "\r\n";
}

std::string PlainAnswer(int status, const HeaderList& headers) {
  const std::string body = std::to_string(status) + " " + std::string(Reason(status)) + "\n";
  HeaderList all = headers;
  all.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return AnswerHead(status, all, body.size()) + body;
}

std::optional<std::string> Unescape(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> QueryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq), true);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (name && value) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  for (auto& [key, value] : QueryPairs(query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::string Exchange::Answer(int status, const HeaderList& headers, std::string_view body) const {
  std::string out = AnswerHead(status, headers, body.size());
  const bool bodiless = status / 100 == 1 || status == 204 || status == 304;
  if (!bodiless && method_ != "HEAD") out += body;
  return out;
}

bool Exchange::Reply(int status, const HeaderList& headers, std::string_view body) {
  return Send(Answer(status, headers, body));
}

bool Exchange::ReplyFile(int status, const HeaderList& headers, platform::fsutil::File file, std::uint64_t length) {
  if (!Send(AnswerHead(status, headers, length))) return false;
  if (method_ != "HEAD") SendFileAfter(std::move(file), 0, length);
  return true;
}

std::optional<std::string> Exchange::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

bool Exchange::Send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int left = MillisUntil(deadline_);
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Exchange::SendFileAfter(platform::fsutil::File file, std::uint64_t offset, std::uint64_t length) {
  tail_ = FileTail{std::move(file), offset, length};
}

// What the server's thread fills in.
struct ExchangeAccess {
  // The request line and headers of head; false when the request line is
  // not "<method> <target> HTTP/1.x", Content-Length is not one number, or
  // the body is framed other than by one length or "chunked" alone.
  // bodyBytes: the length of the body to read with the head; chunked: the
  // body comes in chunks instead.
  static bool Parse(Exchange& e, std::string_view head, const Limits& limits, std::size_t& bodyBytes,
                    bool& chunked, bool& expectContinue, bool& bodyTooLarge) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
      const std::size_t nl = head.find('\n');
      std::string_view line = head.substr(0, nl);
      head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty() && !lines.empty()) break;
      lines.push_back(line);
    }
    if (lines.empty()) return false;
    const std::string_view requestLine = lines.front();
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
      return false;
    }
    e.method_ = std::string(requestLine.substr(0, sp1));
    e.target_ = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    e.version_ = std::string(requestLine.substr(sp2 + 1));
    if (!Token(e.method_) || !PlainTarget(e.target_) || !Version1(e.version_)) return false;
    SplitTarget(e.target_, e.path_, e.query_);

    std::optional<std::uint64_t> length;
    bool transferCoded = false;
    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // "<token>:<value>": a blank before the colon, a line folded onto
      // the one before, or a control character in the value is how one
      // reader is made to see another request than the next.
      const std::size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos || !Token(lines[i].substr(0, colon))) return false;
      std::string name(lines[i].substr(0, colon));
      std::string value(TrimBlanks(lines[i].substr(colon + 1)));
      for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
      }
      if (EqualFold(name, "content-length")) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return false;
        if (length && *length != n) return false;
        length = n;
      } else if (EqualFold(name, "transfer-encoding")) {
        // Only "chunked", alone and once: any other coding, or a second
        // framing beside it, is how one request hides another.
        if (transferCoded || !EqualFold(value, "chunked")) return false;
        transferCoded = true;
      } else if (EqualFold(name, "expect")) {
        expectContinue = EqualFold(value, "100-continue");
      } else if (EqualFold(name, "host")) {
        ++hosts;
      }
      e.headers_.emplace_back(std::move(name), std::move(value));
    }
    if (transferCoded && length) return false;
    // One Host, which HTTP/1.1 must send (an absolute-form target does not
    // make it optional).
    if (hosts > 1 || (hosts == 0 && e.version_ != "HTTP/1.0")) return false;
    chunked = transferCoded;
    bodyTooLarge = length && *length > limits.maxBody;
    bodyBytes = length && !bodyTooLarge ? static_cast<std::size_t>(*length) : 0;
    return true;
  }

  static void Attach(Exchange& e, int fd, std::string bytes, std::size_t headSize, Clock::time_point deadline,
                     std::shared_ptr<std::atomic<bool>> gone) {
    e.fd_ = fd;
    e.bytes_ = std::move(bytes);
    e.headSize_ = headSize;
    e.deadline_ = deadline;
    e.gone_ = std::move(gone);
  }
  static std::optional<Exchange::FileTail> TakeTail(Exchange& e) {
    auto tail = std::move(e.tail_);
    e.tail_.reset();
    return tail;
  }
};

namespace {

// A connection whose request is still arriving.
struct Pending {
  int fd = -1;
  Clock::time_point deadline;
  std::string buf;
  std::size_t headSize = 0;  // 0 until the blank line has come
  std::size_t need = 0;      // head and body, once the head is known
  std::size_t scanned = 0;
  Exchange exchange;
  // A chunked body: what has come of it not yet decoded (a size line, the
  // end of a chunk, trailers), and where the decoder stands.
  bool chunked = false;
  std::string raw;
  enum class Chunk { Size, Data, DataEnd, Trailer } at = Chunk::Size;
  std::uint64_t left = 0;      // of the chunk being read
  std::size_t trailers = 0;  // bytes of trailer lines so far
};

// A connection answered or refused: read and dropped until the client
// closes or the linger ends.
struct Closing {
  int fd = -1;
  Clock::time_point until;
};

enum class Step { Wait, Ready, Gone, BadRequest, TooLarge, BodyTooLarge };

// The size of a chunk size line (without its line break); nullopt when it
// is not one.
std::optional<std::uint64_t> ChunkSize(std::string_view line) {
  std::uint64_t n = 0;
  std::size_t digits = 0;
  while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
    if (digits == 15) return std::nullopt;  // beyond any body we take
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
    n = n * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = TrimBlanks(line.substr(digits));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  for (unsigned char c : rest) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  }
  return n;
}

}  // namespace

// An answer whose file is written from its descriptor as the client reads.
struct Sending {
  int fd = -1;
  platform::fsutil::File file;
  std::uint64_t offset = 0, left = 0;
  Clock::time_point deadline;
};

// A connection a handler is done with: closed after a linger, or first sent
// the rest of its file.
struct Handed {
  int fd = -1;
  std::optional<Sending> sending;
};

// Ends a connection whose answer is given up: at once, with a reset, since
// data still queued for a client that stopped reading would keep an orphan
// socket sending window probes long after.
void Abandon(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

// What one sendfile call may move: the socket takes less, and a fast client
// cannot hold the thread for long.
constexpr std::size_t kSendStep = 1 << 20;

struct Server::State {
  Options options;
  std::string name;
  Handler handler;
  std::vector<int> listeners;
  int port = 0;
  int wake = -1;
  std::thread gate;

  std::mutex mu;
  std::condition_variable cv;
  std::size_t active = 0;
  std::vector<Handed> handedBack;  // answered connections for the gate to close
  // Connections a worker holds, watched by the gate for the client leaving.
  std::unordered_map<int, std::shared_ptr<std::atomic<bool>>> held;
  bool stopping = false;
  bool finished = false;
  std::optional<Error> failure;

  ~State() {
    for (int fd : listeners) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void Run(const std::shared_ptr<State>& self);
  Step Read(Pending& p, std::vector<char>& chunk) const;
  // Takes what it can of p's undecoded chunked body into its body.
  Step Decode(Pending& p) const;
  // Hands p to a worker; false (and p untouched) when every worker is busy.
  bool Dispatch(const std::shared_ptr<State>& self, Pending& p, std::list<Closing>& closing);
  void Finish(Exchange& e);
  // Writes what the socket takes of s's file; false once s is done with
  // (sent whole, or given up), its connection passed on or closed.
  bool Push(Sending& s, std::list<Closing>& closing) const;
  void AddClosing(std::list<Closing>& closing, int fd) const {
    if (closing.size() >= options.limits.maxWaiting) {
      ::close(closing.front().fd);
      closing.pop_front();
    }
    closing.push_back({fd, Clock::now() + kLinger});
  }
  // Writes a short whole answer without waiting, then lingers.
  void AnswerNow(std::list<Closing>& closing, int fd, std::string_view answer) const {
    SendNow(fd, answer);
    ::shutdown(fd, SHUT_WR);
    AddClosing(closing, fd);
  }
  // request: something of a request had come (see Options::refused); head:
  // it was HEAD, whose answer has no body.
  void Refuse(std::list<Closing>& closing, int fd, int status, bool request, bool head) const {
    std::string answer = PlainAnswer(status, options.refusalHeaders);
    if (head) answer.resize(answer.find("\r\n\r\n") + 4);
    AnswerNow(closing, fd, answer);
    if (request && options.refused) options.refused(status);
  }
  void Refuse(std::list<Closing>& closing, const Pending& p, int status) const {
    Refuse(closing, p.fd, status, !p.buf.empty() || !p.raw.empty(), std::string_view(p.buf).starts_with("HEAD "));
  }
};

Step Server::State::Read(Pending& p, std::vector<char>& chunk) const {
  const Limits& limits = options.limits;
  for (;;) {
    // Before the blank line only one byte past the cap is read: enough to
    // know the head is too large. A chunked body is decoded as it comes,
    // so what is held of it stays within its own caps.
    const std::size_t target = p.headSize == 0 ? limits.maxHead + 1 : p.need;
    const std::size_t want = p.chunked ? chunk.size() : std::min(chunk.size(), target - p.buf.size());
    const ssize_t n = ::recv(p.fd, chunk.data(), want, MSG_DONTWAIT);
    if (n == 0) return Step::Gone;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Wait : Step::Gone;
    }
    if (p.chunked) {
      p.raw.append(chunk.data(), static_cast<std::size_t>(n));
      if (const Step step = Decode(p); step != Step::Wait) return step;
      continue;
    }
    p.buf.append(chunk.data(), static_cast<std::size_t>(n));
    if (p.headSize == 0) {
      const std::size_t end = HeadEnd(p.buf, p.scanned);
      if (end == 0) {
        if (p.buf.size() > limits.maxHead) return Step::TooLarge;
        continue;
      }
      if (end > limits.maxHead) return Step::TooLarge;
      std::size_t body = 0;
      bool expectContinue = false, bodyTooLarge = false;
      if (!ExchangeAccess::Parse(p.exchange, std::string_view(p.buf).substr(0, end), limits, body, p.chunked,
                                 expectContinue, bodyTooLarge)) {
        return Step::BadRequest;
      }
      // Refused unread: a client that waits to be told to send it is not.
      if (bodyTooLarge) return Step::BodyTooLarge;
      p.headSize = end;
      if (p.chunked) {
        p.raw = p.buf.substr(end);
        p.buf.resize(end);
        if (expectContinue && p.raw.empty()) SendNow(p.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        if (const Step step = Decode(p); step != Step::Wait) return step;
        continue;
      }
      p.need = end + body;
      // Anything after this request is not read: one request per connection.
      if (p.buf.size() > p.need) p.buf.resize(p.need);
      if (expectContinue && p.buf.size() < p.need) SendNow(p.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (p.buf.size() >= p.need) return Step::Ready;
  }
}

Step Server::State::Decode(Pending& p) const {
  const Limits& limits = options.limits;
  using Chunk = Pending::Chunk;
  std::size_t pos = 0;
  Step step = Step::Wait;
  for (;;) {
    const std::string_view rest = std::string_view(p.raw).substr(pos);
    if (p.at == Chunk::Data) {
      if (rest.empty()) break;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.left, rest.size()));
      p.buf.append(rest.substr(0, n));
      pos += n;
      p.left -= n;
      if (p.left == 0) p.at = Chunk::DataEnd;
      continue;
    }
    if (p.at == Chunk::DataEnd) {
      if (rest.empty() || rest == "\r") break;
      if (rest.starts_with("\r\n")) {
        pos += 2;
      } else if (rest.starts_with('\n')) {
        pos += 1;
      } else {
        step = Step::BadRequest;
        break;
      }
      p.at = Chunk::Size;
      continue;
    }
    const std::size_t nl = rest.find('\n');
    const std::size_t lineBytes = nl == std::string_view::npos ? rest.size() : nl + 1;
    if (p.at == Chunk::Size && lineBytes > kMaxChunkLine) {
      step = Step::BadRequest;
      break;
    }
    // Trailers count with the head, and are dropped.
    if (p.at == Chunk::Trailer && p.headSize + p.trailers + lineBytes > limits.maxHead) {
      step = Step::TooLarge;
      break;
    }
    if (nl == std::string_view::npos) break;
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos += lineBytes;
    if (p.at == Chunk::Trailer) {
      if (line.empty()) {
        step = Step::Ready;
        break;
      }
      p.trailers += lineBytes;
      continue;
    }
    const auto size = ChunkSize(line);
    if (!size) {
      step = Step::BadRequest;
      break;
    }
    if (*size > limits.maxBody - (p.buf.size() - p.headSize)) {
      step = Step::BodyTooLarge;
      break;
    }
    p.left = *size;
    p.at = *size == 0 ? Chunk::Trailer : Chunk::Data;
  }
  p.raw.erase(0, pos);
  return step;
}

bool Server::State::Dispatch(const std::shared_ptr<State>& self, Pending& p, std::list<Closing>& closing) {
  Handler h;
  auto gone = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mu);
    if (active >= options.limits.maxActive) return false;
    h = handler;
    ++active;
    held[p.fd] = gone;
  }
  // Handlers get a blocking connection; Send waits with poll.
  const int flags = ::fcntl(p.fd, F_GETFL);
  if (flags >= 0) ::fcntl(p.fd, F_SETFL, flags & ~O_NONBLOCK);
  const bool head = p.exchange.Method() == "HEAD";
  Exchange e = std::move(p.exchange);
  ExchangeAccess::Attach(e, p.fd, std::move(p.buf), p.headSize, Clock::now() + options.limits.deadline,
                         std::move(gone));
  const int fd = p.fd;
  try {
    std::thread([self, h = std::move(h), e = std::move(e)]() mutable {
      h(e);
      self->Finish(e);
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(mu);
      --active;
      held.erase(fd);
    }
    Refuse(closing, fd, 503, true, head);
  }
  return true;
}

void Server::State::Finish(Exchange& e) {
  int fd = e.Fd();
  Handed handed{.fd = fd};
  if (auto tail = ExchangeAccess::TakeTail(e)) {
    // The gate thread writes it as the socket takes it, never waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    handed.sending = Sending{.fd = fd, .file = std::move(tail->file), .offset = tail->offset, .left = tail->length,
                             .deadline = e.Deadline()};
  } else {
    ::shutdown(fd, SHUT_WR);
  }
  {
    std::lock_guard lock(mu);
    --active;
    held.erase(fd);
    if (!stopping && !finished) {
      handedBack.push_back(std::move(handed));
      fd = -1;
      Wake();
    }
  }
  cv.notify_all();
  if (fd >= 0) ::close(fd);
}

bool Server::State::Push(Sending& s, std::list<Closing>& closing) const {
  for (int steps = 0; steps < 4 && s.left > 0; ++steps) {
    auto offset = static_cast<off_t>(s.offset);
    const ssize_t n = ::sendfile(s.fd, s.file.Fd(), &offset, static_cast<std::size_t>(std::min<std::uint64_t>(s.left, kSendStep)));
    if (n > 0) {
      s.offset += static_cast<std::uint64_t>(n);
      s.left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 0) {
      // The file ended before its length: the connection ends short of
      // it, so the client cannot take what came for whole.
      ::shutdown(s.fd, SHUT_WR);
      AddClosing(closing, s.fd);
      return false;
    }
    Abandon(s.fd);
    return false;
  }
  if (s.left > 0) return true;
  ::shutdown(s.fd, SHUT_WR);
  AddClosing(closing, s.fd);
  return false;
}

void Server::State::Run(const std::shared_ptr<State>& self) {
  const Limits& limits = options.limits;
  std::list<Pending> waiting;  // in the order they came
  std::list<Closing> closing;
  std::list<Sending> sending;  // in the order they were handed over
  std::list<Pending> queued;   // arrived whole, waiting for a worker that frees
  std::vector<pollfd> fds;
  std::unordered_set<int> ready;
  std::vector<char> chunk(16 * 1024);
  Clock::time_point acceptPausedUntil{};
  std::optional<Error> failed;

  for (;;) {
    const auto now = Clock::now();
    const bool accepting = now >= acceptPausedUntil;
    fds.clear();
    fds.push_back({wake, POLLIN, 0});
    for (int l : listeners) fds.push_back({l, static_cast<short>(accepting ? POLLIN : 0), 0});
    Clock::time_point next = accepting ? Clock::time_point::max() : acceptPausedUntil;
    for (const auto& p : waiting) {
      fds.push_back({p.fd, POLLIN, 0});
      next = std::min(next, p.deadline);
    }
    for (const auto& c : closing) {
      fds.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.until);
    }
    for (const auto& w : sending) {
      fds.push_back({w.fd, POLLOUT, 0});
      next = std::min(next, w.deadline);
    }
    for (const auto& q : queued) next = std::min(next, q.deadline);
    const std::size_t heldFrom = fds.size();
    {
      // Only its end is watched: what the client still sends is the
      // worker's to read.
      std::lock_guard lock(mu);
      for (const auto& [fd, gone] : held) fds.push_back({fd, POLLRDHUP, 0});
    }
    const int timeout = next == Clock::time_point::max() ? -1 : MillisUntil(next);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      failed = Error("poll: " + platform::fsutil::ErrnoText(errno));
      break;
    }
    {
      std::lock_guard lock(mu);
      if (stopping) break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake, &count, sizeof count);
    }
    // Descriptors are unique among open sockets: events are looked up by
    // descriptor, as the lists change while they are gone through.
    ready.clear();
    for (std::size_t i = 1 + listeners.size(); i < heldFrom; ++i) {
      if (fds[i].revents != 0) ready.insert(fds[i].fd);
    }
    for (std::size_t i = heldFrom; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::lock_guard lock(mu);
      // Still the same connection: a worker's Finish takes it out first.
      if (auto h = held.find(fds[i].fd); h != held.end()) {
        h->second->store(true);
        held.erase(h);
      }
    }

    const auto at = Clock::now();
    // Those that waited for a worker go first, in the order they came.
    while (!queued.empty()) {
      Pending& q = queued.front();
      if (at >= q.deadline) {
        Refuse(closing, q, 408);
      } else if (!Dispatch(self, q, closing)) {
        break;
      }
      queued.pop_front();
    }
    for (auto it = queued.begin(); it != queued.end();) {
      if (at < it->deadline) {
        ++it;
        continue;
      }
      Refuse(closing, *it, 408);
      it = queued.erase(it);
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      Step step = ready.contains(it->fd) ? Read(*it, chunk) : Step::Wait;
      std::optional<std::string> quickly;
      if (step == Step::Ready && options.quick) quickly = options.quick(it->exchange);
      if (step == Step::Wait && at >= it->deadline) {
        Refuse(closing, *it, 408);
      } else if (quickly) {
        AnswerNow(closing, it->fd, std::string_view(*quickly).substr(0, kMaxQuickAnswer));
      } else if (step == Step::Ready) {
        if (!queued.empty() || !Dispatch(self, *it, closing)) {
          if (!options.busy || !options.busy(queued.size())) {
            Refuse(closing, *it, 503);
          } else {
            if (queued.size() >= limits.maxWaiting) {
              Refuse(closing, queued.front(), 503);
              queued.pop_front();
            }
            queued.splice(queued.end(), waiting, it++);
            continue;
          }
        }
      } else if (step == Step::Gone) {
        ::close(it->fd);
      } else if (step == Step::BadRequest) {
        Refuse(closing, *it, 400);
      } else if (step == Step::TooLarge) {
        Refuse(closing, *it, 431);
      } else if (step == Step::BodyTooLarge) {
        Refuse(closing, *it, 413);
      } else {
        ++it;
        continue;
      }
      it = waiting.erase(it);
    }

    for (auto it = closing.begin(); it != closing.end();) {
      bool done = at >= it->until;
      if (!done && ready.contains(it->fd)) {
        // A few reads a round, so one client that keeps sending cannot hold
        // the thread; the linger ends it.
        for (int reads = 0; reads < 4; ++reads) {
          const ssize_t n = ::recv(it->fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
          if (n > 0) continue;
          if (n < 0 && errno == EINTR) continue;
          done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
      }
      if (done) {
        ::close(it->fd);
        it = closing.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = sending.begin(); it != sending.end();) {
      bool more = true;
      if (at >= it->deadline) {
        Abandon(it->fd);
        more = false;
      } else if (ready.contains(it->fd)) {
        more = Push(*it, closing);
      }
      it = more ? std::next(it) : sending.erase(it);
    }
    std::vector<Handed> handed;
    {
      std::lock_guard lock(mu);
      handed.swap(handedBack);
    }
    {
      for (auto& h : handed) {
        if (!h.sending) {
          AddClosing(closing, h.fd);
          continue;
        }
        // Most answers fit into the socket at once.
        if (!Push(*h.sending, closing)) continue;
        if (sending.size() >= limits.maxSending) {
          Abandon(sending.front().fd);
          sending.pop_front();
        }
        sending.push_back(std::move(*h.sending));
      }
    }

    for (std::size_t l = 0; accepting && l < listeners.size(); ++l) {
      if ((fds[1 + l].revents & POLLIN) == 0) continue;
      for (;;) {
        const int fd = ::accept4(listeners[l], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          if (waiting.size() >= limits.maxWaiting) {
            ::close(waiting.front().fd);
            waiting.pop_front();
          }
          waiting.push_back(Pending{.fd = fd, .deadline = Clock::now() + limits.deadline});
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: make room, else wait a moment.
          if (!closing.empty()) {
            ::close(closing.front().fd);
            closing.pop_front();
            continue;
          }
          if (!waiting.empty()) {
            ::close(waiting.front().fd);
            waiting.pop_front();
            continue;
          }
          acceptPausedUntil = Clock::now() + 100ms;
          break;
        }
        failed = Error("accept tcp " + name + ": " + platform::fsutil::ErrnoText(errno));
        break;
      }
      if (failed) break;
    }
    if (failed) break;
  }

  for (const auto& p : waiting) ::close(p.fd);
  for (const auto& q : queued) ::close(q.fd);
  for (const auto& c : closing) ::close(c.fd);
  for (const auto& w : sending) Abandon(w.fd);
  {
    std::lock_guard lock(mu);
    finished = true;
    failure = std::move(failed);
  }
  cv.notify_all();
}

namespace {

// The socket address of an IP literal ("127.0.0.1", "::1", "[::1]").
bool SocketAddress(const std::string& host, int port, sockaddr_storage& out, socklen_t& len) {
  std::string literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// A listening socket, or the failure as "<step>: <reason>"; absent marks
// a host this system cannot have (no such address here, no such family).
struct Bound {
  int fd = -1;
  int absent = 0;  // the system's reason, when it cannot have the host
  bool taken = false;  // the port is in use on this host
};

Result<Bound> Bind(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t len = 0;
  if (!SocketAddress(host, port, address, len)) return Fail("lookup: " + host + " is no IP address");
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPFNOSUPPORT)) return Bound{.absent = errno};
  if (fd < 0) return Fail("socket: " + platform::fsutil::ErrnoText(errno));
  // SO_REUSEADDR only: a restart need not wait out TIME_WAIT, but no other
  // socket can ever share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), len) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EADDRNOTAVAIL || e == EAFNOSUPPORT) return Bound{.absent = e};
    if (e == EADDRINUSE) return Bound{.taken = true};
    return Fail("bind: " + platform::fsutil::ErrnoText(e));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EADDRINUSE) return Bound{.taken = true};
    return Fail("listen: " + platform::fsutil::ErrnoText(e));
  }
  return Bound{.fd = fd};
}

int PortOf(int fd) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// A free port chosen for the first host may be taken on another: so many
// fresh choices are made before that counts as a failure.
constexpr int kFreePortTries = 8;

}  // namespace

Result<std::unique_ptr<Server>> Server::Listen(Options options, Handler handler) {
  auto state = std::make_shared<State>();
  if (options.hosts.empty()) options.hosts = {"127.0.0.1"};
  state->name = options.name.empty() ? options.hosts.front() + ":" + std::to_string(options.port) : options.name;
  // Every host is had, or the start fails: a port another process holds on
  // one of them would answer in our place for the clients that try it
  // first. Only a host the system cannot have at all is left out.
  const std::string taken = "listen tcp " + state->name + ": bind: address already in use";
  for (int attempt = 0;; ++attempt) {
    bool retry = false;
    for (std::size_t i = 0; i < options.hosts.size(); ++i) {
      auto bound = Bind(options.hosts[i], i == 0 ? options.port : state->port);
      if (!bound) return Fail("listen tcp " + state->name + ": " + bound.error().Text());
      if (bound->taken) {
        retry = i > 0 && options.port == 0 && attempt + 1 < kFreePortTries;
        if (retry) break;
        return Fail(Error(taken).With(AddressInUse{}));
      }
      if (bound->absent != 0) {
        if (i == 0) return Fail("listen tcp " + state->name + ": bind: " + platform::fsutil::ErrnoText(bound->absent));
        continue;
      }
      state->listeners.push_back(bound->fd);
      if (i == 0) state->port = PortOf(bound->fd);
    }
    if (!retry) break;
    for (int fd : state->listeners) ::close(fd);
    state->listeners.clear();
    state->port = 0;
  }
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) return Fail("listen tcp " + state->name + ": eventfd: " + platform::fsutil::ErrnoText(errno));
  state->options = std::move(options);
  // A server made only to hold its port answers what comes as nothing there.
  if (!handler) handler = [](Exchange& e) { e.Reply(404, {{"Content-Type", "text/plain; charset=utf-8"}}, "404 page not found\n"); };
  state->handler = std::move(handler);
  try {
    state->gate = std::thread([state] { state->Run(state); });
  } catch (const std::system_error& e) {
    return Fail("listen tcp " + state->name + ": " + e.what());
  }
  return std::unique_ptr<Server>(new Server(state));
}

Server::~Server() { Stop(); }

int Server::Port() const { return state_->port; }

Status Server::Wait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->finished; });
  if (state_->failure) return Fail(*state_->failure);
  return {};
}

void Server::Stop(std::chrono::milliseconds grace) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    s.Wake();
  }
  if (s.gate.joinable()) s.gate.join();
  for (int fd : s.listeners) ::close(fd);
  s.listeners.clear();
  // Only the gate thread, now ended, asks them; they may hold this server too.
  {
    auto busy = std::move(s.options.busy);
    auto quick = std::move(s.options.quick);
    auto refused = std::move(s.options.refused);
    s.options.busy = nullptr;
    s.options.quick = nullptr;
    s.options.refused = nullptr;
  }
  Handler dropped;
  {
    std::lock_guard lock(s.mu);
    for (const auto& h : s.handedBack) ::close(h.fd);
    s.handedBack.clear();
    // What the handler holds may hold this server: the threads under way
    // keep their own copies.
    dropped = std::move(s.handler);
    s.handler = nullptr;
  }
  dropped = nullptr;
  std::unique_lock lock(s.mu);
  s.cv.wait_for(lock, grace, [&] { return s.active == 0; });
}

}  // namespace platform::loopback
