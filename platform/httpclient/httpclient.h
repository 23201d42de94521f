#pragma once
// A small HTTP client over libcurl. It sends exactly the headers a caller
// lists (plus Host and Content-Length): libcurl's own Accept, Expect and
// form Content-Type are switched off. TLS peer and host verification are
// always on. One libcurl handle per request, so a Client may be shared by
// threads. libcurl is loaded when first needed (a request or an address
// check); when it cannot be loaded, those calls fail with the reason.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::httpclient {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of a header, compared without regard to case.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);
// Sets a header, replacing every header of that name (any case) in place of
// the first; appends it when there is none.
void SetHeader(Headers& headers, std::string_view name, std::string value);

// The most an answer may hold when its request names no bound of its own:
// far above any real answer of the services the tool talks to, so that a
// hostile or broken server cannot make the process take all memory.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
// The most the heads of one request's answers may hold in all: interim
// (1xx) answers, redirects, the final head and its trailers. Real heads take
// a few KiB; past the bound the request fails (TooLarge), so a server that
// never ends its head or trailers cannot grow the process.
inline constexpr std::size_t kMaxHeadBytes = 256u << 10;

struct Request {
  std::string method = "GET";
  std::string url;  // sent as built: no dot-segment clean-up
  Headers headers;  // in order; names and values must hold no CR, LF or NUL
  std::string body;  // sent when non-empty; POST, PUT and PATCH always send one
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::milliseconds timeout{0};          // whole exchange; 0: none
  bool follow_redirects = false;  // http and https only, at most 10 hops
  // Upper bound on the stored body; a larger answer fails (TooLarge).
  // 0: kMaxBodyBytes.
  std::size_t max_body_bytes = 0;
  // When set, the body is handed over in pieces instead of being stored;
  // returning false aborts the transfer.
  std::function<bool(std::string_view)> body_sink;
  // Polled during the transfer; returning true aborts it.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final answer
  std::string body;
  std::optional<std::string> Header(std::string_view name) const {
    return FindHeader(headers, name);
  }
};

// Why a request produced no response. Carried as the payload of the Error
// that Do returns, so callers can tell a time-out from a refused connection.
enum class FailureKind { InvalidRequest, Connect, Timeout, Tls, Aborted, TooLarge, Other };
struct TransportFailure {
  FailureKind kind = FailureKind::Other;
};

// The error text is libcurl's description (for example "Couldn't connect to
// server" or "Timeout was reached"); it never holds the address, headers or
// body, which may carry secrets.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Response> Do(const Request& request) const = 0;
};

// Hosts no request goes to through a proxy, whatever the environment's
// http_proxy, HTTPS_PROXY or ALL_PROXY say: the loopback names and
// addresses (a subdomain of "localhost" included).
inline constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";
// kLoopbackNoProxy and the hosts of the environment's no_proxy (or
// NO_PROXY); "*" alone when that says every host.
std::string NoProxyList();

// The production client. Construction and Do are thread-safe; the
// process-wide libcurl set-up runs once, on first use. Proxies come from
// the environment as libcurl reads them, but never for NoProxyList().
class CurlClient final : public Client {
 public:
  Result<Response> Do(const Request& request) const override;
};

// One CurlClient shared by the whole process.
std::shared_ptr<const Client> Default();

// Runs libcurl's process-wide set-up exactly once (also called by Do).
void GlobalInit();

// Fails when url cannot be parsed as an absolute http or https address.
// The error text never holds the address.
Status ValidateURL(std::string_view url);

// An address that ValidateURL accepts, in parts as libcurl reads them; port
// is empty when the address names none.
struct URLParts {
  std::string scheme;
  std::string host;
  std::string port;
};
// Fails exactly as ValidateURL does.
Result<URLParts> ParseURL(std::string_view url);

// True when text holds CR, LF or NUL and so cannot go into a header.
bool HasControlBreak(std::string_view text);

// Writes a multipart/form-data body. The boundary is 30 bytes from a
// cryptographic source in hexadecimal; names are quoted with backslashes
// and quotes escaped (line breaks percent-encoded).
class MultipartWriter {
 public:
  // Fails only when the random source fails.
  static Result<MultipartWriter> Create();
  // A fixed boundary, for tests.
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>"
  std::string ContentType() const;

  void WriteField(std::string_view name, std::string_view value);
  // A file part with Content-Type "application/octet-stream".
  void WriteFile(std::string_view field, std::string_view file_name, std::string_view content);
  // A file part with the given Content-Type.
  void WriteFilePart(std::string_view field, std::string_view file_name, std::string_view content_type,
                     std::string_view content);
  // Closes the form and hands over the body; the writer is spent afterwards.
  std::string Finish();

 private:
  void BeginPart(const std::vector<Header>& part_headers);
  std::string boundary_;
  std::string body_;
  bool first_ = true;
};

// Quotes as Go's multipart writer does: backslash and double quote escaped.
std::string EscapeQuotes(std::string_view text);

// Percent-encoding for one path segment and for one query key or value.
std::string PathSegment(std::string_view text);
std::string QueryValue(std::string_view text);

}  // namespace platform::httpclient
