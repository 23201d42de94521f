/*
 * Sends HTTP requests through libcurl, which is loaded only when first needed, and supplies the
 * helpers around them: address checks, header lookup and replacement, multipart form bodies and
 * percent-escaping. Loaded binds every libcurl function once into a table that is never freed, and
 * Curl hands that table out, or null if any step failed. Do checks the method and headers before
 * touching libcurl, then builds one easy handle that uses the shared DNS and TLS-session state
 * from SharedState. The callbacks OnBody, OnHeader and OnProgress write into a Transfer, whose
 * flags let Do name the exact reason a transfer stopped. MultipartWriter is used as Create, then
 * any number of field or file parts, then Finish.
 */
#include "platform/httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/ondemand/ondemand.h"

namespace platform::httpclient {
namespace {

// Upper-case hex digits for Escape's percent-encoding; MultipartWriter::Create uses its own
// lower-case table.
constexpr char kHex[] = "0123456789ABCDEF";

// Compares byte by byte after tolower and checks sizes first, so "content-type" and "Content-Type"
// match. Bytes are taken as unsigned char before the call, as tolower requires.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// RFC 7230 token characters: what a method or header name may hold.
bool IsToken(std::string_view s) {
  // An empty method or header name is never a token.
  if (s.empty()) return false;
  // Each byte must be alphanumeric or one of the listed marks, otherwise the whole name fails.
  // "Content Type" fails on its space and "Host:" on its colon.
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// Attaches a TransportFailure of the given kind to the error, so callers can tell connect,
// timeout, TLS, size and abort failures apart.
Error Failure(std::string text, FailureKind kind) { return Error(std::move(text)).With(TransportFailure{kind}); }

// libcurl and what it pulls in (TLS, HTTP/2, IDN, LDAP, Kerberos, SSH ...)
// are some thirty shared libraries. They are loaded on the first request or
// address check, so commands that never go on the network do not pay for
// mapping and relocating them at start-up.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Pointers typed exactly like libcurl's own declarations through decltype. The header supplies
// only types and constants, and every call in this file goes through this table.
struct CurlAPI {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The api{} initializer leaves every pointer null until Bind fills it.
struct LoadedCurl {
  CurlAPI api{};
  std::string error;  // empty when api is complete
};

// Keeps only the first failure's reason, so the error names the first symbol that could not be
// bound; later failures leave their slot null without overwriting it.
template <typename F>
void Bind(platform::ondemand::Library& library, const char* name, F& slot, std::string& error) {
  std::string why;
  slot = library.Bind<F>(name, &why);
  if (slot == nullptr && error.empty()) error = why;
}

// Loads the library and runs its process-wide set-up, once; never unloaded.
const LoadedCurl& Loaded() {
  // The function-local static is initialized exactly once, even with concurrent callers, and the
  // outcome is cached: a failed load or set-up is never retried. The table is heap-allocated and
  // never deleted, so it stays valid during static destruction.
  static const LoadedCurl* loaded = [] {
    static platform::ondemand::Library library(kCurlLibrary);
    auto* out = new LoadedCurl();
    CurlAPI& a = out->api;
    std::string& e = out->error;
    // On failure Handle writes its reason into e, and every slot stays null.
    if (library.Handle(&e) == nullptr) return out;
    Bind(library, "curl_global_init", a.global_init, e);
    Bind(library, "curl_share_init", a.share_init, e);
    Bind(library, "curl_share_setopt", a.share_setopt, e);
    Bind(library, "curl_easy_init", a.easy_init, e);
    Bind(library, "curl_easy_cleanup", a.easy_cleanup, e);
    Bind(library, "curl_easy_setopt", a.easy_setopt, e);
    Bind(library, "curl_easy_perform", a.easy_perform, e);
    Bind(library, "curl_easy_getinfo", a.easy_getinfo, e);
    Bind(library, "curl_easy_strerror", a.easy_strerror, e);
    Bind(library, "curl_slist_append", a.slist_append, e);
    Bind(library, "curl_slist_free_all", a.slist_free_all, e);
    Bind(library, "curl_url", a.url, e);
    Bind(library, "curl_url_cleanup", a.url_cleanup, e);
    Bind(library, "curl_url_set", a.url_set, e);
    Bind(library, "curl_url_get", a.url_get, e);
    Bind(library, "curl_url_strerror", a.url_strerror, e);
    Bind(library, "curl_free", a.free, e);
    // global_init runs only when every symbol was bound, and only inside this one-time
    // initializer, so it never runs twice or concurrently.
    if (e.empty() && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "cannot set up libcurl";
    return out;
  }();
  return *loaded;
}

// The table, or null when libcurl cannot be used.
const CurlAPI* Curl() {
  // Returns null whenever any bind or global_init failed; callers then report Loaded().error.
  const LoadedCurl& l = Loaded();
  return l.error.empty() ? &l.api : nullptr;
}

// DNS answers and TLS sessions are shared by every request of the process;
// libcurl asks for a lock around each use. Connections are not kept: each
// request closes its own, so no peer is left waiting on an idle socket.
class Share {
 public:
  // If share_init fails, handle_ stays null and no option is set. Handle then returns null, which
  // Do passes to CURLOPT_SHARE as it stands.
  explicit Share(const CurlAPI& curl) : handle_(curl.share_init()) {
    if (handle_ == nullptr) return;
    curl.share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl.share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    // libcurl passes this pointer back to Lock and Unlock, so the Share must outlive every easy
    // handle that uses it. This is why SharedState never deletes it.
    curl.share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl.share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* Handle() const { return handle_; }

 private:
  // Takes one mutex for each kind of shared data, so DNS and TLS-session uses do not block each
  // other. The requested access mode is ignored, and every lock is exclusive.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->Mutex(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->Mutex(data).unlock(); }
  // Values outside the array fall back to slot 0 rather than indexing past the end.
  std::mutex& Mutex(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return locks_[i < locks_.size() ? i : 0];
  }
  CURLSH* handle_;
  // Sized so that every lock-data value up to CURL_LOCK_DATA_LAST has its own mutex.
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
};

// Lives until the process ends: easy handles of other threads may still
// refer to it while static objects are destroyed.
Share& SharedState(const CurlAPI& curl) {
  // Built from the first caller's table; later arguments are ignored.
  static Share* share = new Share(curl);
  return *share;
}

// State for one easy_perform, shared by its callbacks. When a callback stops the transfer, libcurl
// reports only a generic error code; the flags here record the real cause for Do.
struct Transfer {
  const Request* request;
  Response* response;
  bool too_large = false;
  bool sink_stopped = false;
  std::size_t head_bytes = 0;  // of every answer so far, trailers included
  bool head_too_large = false;
};

// A write callback that returns fewer bytes than it was given makes libcurl abort the transfer.
// With a sink, bytes go only to the sink and response->body stays empty. Without one, body never
// exceeds the limit, so the subtraction below cannot wrap. With a limit of 10, a body of 8 and a
// piece of 3: 3 > 2, so nothing is appended.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  if (t->request->body_sink) {
    if (!t->request->body_sink(piece)) {
      t->sink_stopped = true;
      return 0;
    }
    return piece.size();
  }
  // A max_body_bytes of zero means the default kMaxBodyBytes.
  const std::size_t limit = t->request->max_body_bytes != 0 ? t->request->max_body_bytes : kMaxBodyBytes;
  if (piece.size() > limit - t->response->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(piece);
  return piece.size();
}

// Called once per raw head line: status lines, header lines, the blank line that ends each head,
// and trailers. Every byte counts against kMaxHeadBytes, and head_bytes never exceeds it, so the
// subtraction cannot wrap.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.size() > kMaxHeadBytes - t->head_bytes) {
    t->head_too_large = true;
    return 0;
  }
  t->head_bytes += line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only the headers are cleared; head_bytes keeps counting over every answer. The response
  // therefore holds only the final answer's headers.
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or an interim 100): start afresh.
    t->response->headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank line that ends a head, are counted but not stored.
  if (colon == std::string_view::npos) return size * count;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Names keep the case they arrived in, and repeated headers are all kept, in order.
  t->response->headers.push_back({std::string(name), std::string(value)});
  return size * count;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which KindOf maps to
// Aborted. Do installs this callback only when cancelled is set.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->cancelled && t->request->cancelled() ? 1 : 0;
}

// Maps libcurl codes to the coarse failure kinds; every code not listed becomes Other.
FailureKind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return FailureKind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FailureKind::InvalidRequest;
    case CURLE_ABORTED_BY_CALLBACK:
      return FailureKind::Aborted;
    default:
      return FailureKind::Other;
  }
}

// Owns a curl_slist and frees it on every return path of Do. When slist_append fails it returns
// null and leaves the old list intact, so list_ is replaced only on success. The table it refers
// to lives for the whole process.
class Slist {
 public:
  explicit Slist(const CurlAPI& curl) : curl_(curl) {}
  ~Slist() { curl_.slist_free_all(list_); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_.slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* Get() const { return list_; }

 private:
  const CurlAPI& curl_;
  curl_slist* list_ = nullptr;
};

// For these methods a body is always set, so an empty POST, PUT or PATCH still goes out with a
// zero-length body.
bool MethodSendsBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

// Builds the proxy exemption list: kLoopbackNoProxy followed by the user's hosts, or just "*".
// Spaces and commas at either end are trimmed. NO_PROXY=" ,example.test," gives kLoopbackNoProxy +
// ",example.test", and no variable at all gives the loopback list alone.
std::string NoProxyList() {
  // libcurl reads the lower-case name first, as it does for the proxies.
  const char* own = std::getenv("no_proxy");
  // The upper-case name is read only when the lower-case one is unset; a set but empty no_proxy
  // wins.
  if (own == nullptr) own = std::getenv("NO_PROXY");
  std::string_view user = own != nullptr ? std::string_view(own) : std::string_view();
  while (!user.empty() && (user.front() == ' ' || user.front() == ',')) user.remove_prefix(1);
  while (!user.empty() && (user.back() == ' ' || user.back() == ',')) user.remove_suffix(1);
  // libcurl takes "*" (every host) only as the whole list.
  if (user == "*") return "*";
  std::string list(kLoopbackNoProxy);
  if (!user.empty()) list.append(",").append(user);
  return list;
}

// Returns a copy of the first case-insensitive match. nullopt, rather than an empty string, means
// the header is absent.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Replaces the first match in place, keeping its position but taking the new spelling of the name.
// Every later match is removed, and the header is appended when none exists.
void SetHeader(Headers& headers, std::string_view name, std::string value) {
  auto first = std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return EqualFold(h.name, name); });
  if (first == headers.end()) {
    headers.push_back({std::string(name), std::move(value)});
    return;
  }
  *first = {std::string(name), std::move(value)};
  // The search starts after first, so the replaced entry survives.
  headers.erase(std::remove_if(first + 1, headers.end(), [&](const Header& h) { return EqualFold(h.name, name); }),
                headers.end());
}

// The explicit length 3 keeps the NUL in the set; as a plain C string the literal would end before
// it. CR, LF and NUL are the only characters rejected here.
bool HasControlBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Rejects line breaks and NUL before libcurl sees the text, then parses with libcurl's own URL
// parser, keeping dot segments as written. Only the scheme is required, and it must be http or
// https. Host and port stay empty when libcurl returns none.
Result<URLParts> ParseURL(std::string_view url) {
  if (HasControlBreak(url)) return Fail("invalid address: it holds a control character");
  const CurlAPI* api = Curl();
  if (api == nullptr) return Fail("invalid address: " + Loaded().error);
  // The handle is freed through the table's cleanup function on every return path.
  std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> u(api->url(), api->url_cleanup);
  if (!u) return Fail("invalid address");
  // Copied because a string_view need not be NUL-terminated, and url_set reads a C string.
  std::string text(url);
  CURLUcode rc = api->url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Fail(std::string("invalid address: ") + api->url_strerror(rc));
  // libcurl allocates each part, so it is copied out and released with its own free.
  auto part = [&](CURLUPart which, std::string& out) {
    char* value = nullptr;
    if (api->url_get(u.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return false;
    out = value;
    api->free(value);
    return true;
  };
  URLParts parts;
  if (!part(CURLUPART_SCHEME, parts.scheme)) return Fail("invalid address");
  if (parts.scheme != "http" && parts.scheme != "https") return Fail("invalid address: unsupported scheme");
  part(CURLUPART_HOST, parts.host);
  part(CURLUPART_PORT, parts.port);
  return parts;
}

// Keeps only the outcome of ParseURL and drops the parts.
Status ValidateURL(std::string_view url) {
  if (auto parts = ParseURL(url); !parts) return std::unexpected(parts.error());
  return {};
}

// Creates the shared state once. If libcurl is unavailable nothing is built, and Curl's cached
// failure means a later call would not succeed either.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const CurlAPI* api = Curl()) SharedState(*api);
  });
}

// Malformed methods and header fields fail as InvalidRequest before libcurl is loaded. HTTP error
// statuses are not failures here; they come back in a Response like any other answer.
Result<Response> CurlClient::Do(const Request& request) const {
  if (!IsToken(request.method)) return std::unexpected(Failure("invalid method", FailureKind::InvalidRequest));
  for (const auto& h : request.headers) {
    if (!IsToken(h.name)) return std::unexpected(Failure("invalid header field name", FailureKind::InvalidRequest));
    // A line break would end the header line early and start another one in the request.
    if (HasControlBreak(h.value)) {
      return std::unexpected(Failure("invalid header field value for \"" + h.name + "\"", FailureKind::InvalidRequest));
    }
  }
  GlobalInit();
  const CurlAPI* api = Curl();
  if (api == nullptr) return std::unexpected(Failure(Loaded().error, FailureKind::Other));

  // The easy handle is freed on every return path by the unique_ptr.
  std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(api->easy_init(), api->easy_cleanup);
  if (!curl) return std::unexpected(Failure("cannot start an HTTP request", FailureKind::Other));
  CURL* h = curl.get();

  Response response;
  // Holds pointers to request and response, which both outlive easy_perform.
  Transfer transfer{&request, &response};

  // libcurl adds Accept, Expect and a form Content-Type of its own unless
  // told not to; an empty "Name:" line removes one, "Name;" sends it empty.
  Slist headers(*api);
  bool has_accept = false, has_expect = false, has_type = false;
  for (const auto& hd : request.headers) {
    has_accept = has_accept || EqualFold(hd.name, "Accept");
    has_expect = has_expect || EqualFold(hd.name, "Expect");
    has_type = has_type || EqualFold(hd.name, "Content-Type");
    // An empty value becomes "Name;", which libcurl sends as "Name:" with nothing after it. Other
    // values become "Name: value".
    bool ok = hd.value.empty() ? headers.Add(hd.name + ";") : headers.Add(hd.name + ": " + hd.value);
    if (!ok) return std::unexpected(Failure("cannot build request headers", FailureKind::Other));
  }
  // "Accept:" with nothing after the colon removes libcurl's own header of that name. The first
  // failed append stops the chain.
  if ((!has_accept && !headers.Add("Accept:")) || (!has_expect && !headers.Add("Expect:")) ||
      (!has_type && !headers.Add("Content-Type:"))) {
    return std::unexpected(Failure("cannot build request headers", FailureKind::Other));
  }

  api->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Matches ParseURL's parsing, so dot segments are sent as written.
  api->easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // Only http and https, and the same holds for redirects.
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals, which a multi-threaded process cannot use safely.
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // A value of 2 also requires the certificate to match the host name.
  api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api->easy_setopt(h, CURLOPT_SHARE, SharedState(*api).Handle());
  // A proxy the environment names never sees a loopback request (nor the
  // credential it carries); setting the list replaces the environment's, so
  // the user's hosts are in it too. libcurl copies the text.
  api->easy_setopt(h, CURLOPT_NOPROXY, NoProxyList().c_str());
  // libcurl does not copy this list, so headers must stay alive until easy_perform returns; it
  // lives until Do ends.
  api->easy_setopt(h, CURLOPT_HTTPHEADER, headers.Get());
  if (request.follow_redirects) {
    api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect chain longer than 10 fails the request.
    api->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  // Zero or negative durations leave libcurl's own defaults in place.
  if (request.connect_timeout.count() > 0) {
    api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.timeout.count() > 0) api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  if (request.method == "GET") {
    api->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method is sent verbatim; request.method stays alive through easy_perform.
    api->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // libcurl does not copy POSTFIELDS, so request.body must outlive easy_perform. The explicit size
  // means NUL bytes and empty bodies are sent as they are.
  if (!request.body.empty() || MethodSendsBody(request.method)) {
    api->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  api->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  api->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  api->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  api->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.cancelled) {
    api->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    api->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; turning them on is what lets OnProgress run.
    api->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = api->easy_perform(h);
  if (code != CURLE_OK) {
    // The callback flags come first because libcurl reports those stops only as generic write or
    // abort errors. The head limit is checked before the body limit.
    if (transfer.head_too_large) {
      return std::unexpected(Failure("response head larger than " + std::to_string(kMaxHeadBytes) + " bytes",
                                     FailureKind::TooLarge));
    }
    if (transfer.too_large) {
      const std::size_t limit = request.max_body_bytes != 0 ? request.max_body_bytes : kMaxBodyBytes;
      return std::unexpected(
          Failure("response body larger than " + std::to_string(limit) + " bytes", FailureKind::TooLarge));
    }
    if (transfer.sink_stopped) return std::unexpected(Failure("response body not accepted", FailureKind::Aborted));
    // libcurl's own description only: the address and headers may carry
    // secrets and are never part of an error text.
    return std::unexpected(Failure(api->easy_strerror(code), KindOf(code)));
  }
  // The status is that of the final answer after any redirects.
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// A single client, created on first use and shared by every caller.
std::shared_ptr<const Client> Default() {
  static const std::shared_ptr<const Client> client = std::make_shared<CurlClient>();
  return client;
}

// Escapes text for the quoted name and filename parameters of a part header. a"b\c becomes
// a\"b\\c, and a CR LF pair becomes %0D%0A.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A line break would end the part header early; encode it the way
      // browsers do for form data.
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '\0': out += "%00"; break;
      default: out += c;
    }
  }
  return out;
}

// 30 random bytes give a 60-character lower-case hex boundary, within the 70 that multipart
// allows. If the random source fails, an error is returned rather than a predictable boundary.
Result<MultipartWriter> MultipartWriter::Create() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("no random boundary: the random source failed");
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : bytes) {
    boundary += kLowerHex[b >> 4];
    boundary += kLowerHex[b & 0x0F];
  }
  return MultipartWriter(std::move(boundary));
}

// Sent as the request's Content-Type, together with the body that Finish returns.
std::string MultipartWriter::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

// The CR LF before a delimiter belongs to the delimiter, so only parts after the first start with
// it and no content gains a trailing line break. Header names and values are written raw; only the
// callers' names go through EscapeQuotes.
void MultipartWriter::BeginPart(const std::vector<Header>& part_headers) {
  body_ += first_ ? "--" : "\r\n--";
  first_ = false;
  body_ += boundary_;
  body_ += "\r\n";
  for (const auto& h : part_headers) body_ += h.name + ": " + h.value + "\r\n";
  body_ += "\r\n";
}

// The value is appended unescaped, with no line break after it; the next delimiter supplies one.
void MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  BeginPart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(name) + "\""}});
  body_ += value;
}

void MultipartWriter::WriteFile(std::string_view field, std::string_view file_name, std::string_view content) {
  WriteFilePart(field, file_name, "application/octet-stream", content);
}

void MultipartWriter::WriteFilePart(std::string_view field, std::string_view file_name, std::string_view content_type,
                                    std::string_view content) {
  BeginPart({{"Content-Disposition",
              "form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" + EscapeQuotes(file_name) + "\""},
             {"Content-Type", std::string(content_type)}});
  body_ += content;
}

// Closes with "--boundary--" and CR LF; with no parts at all, that close line is the whole body.
// first_ is reset before the body is moved out.
std::string MultipartWriter::Finish() {
  body_ += first_ ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
  first_ = true;
  return std::move(body_);
}

namespace {
enum class Mode { Segment, Query };

// The RFC 3986 unreserved characters, which never need escaping.
bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Segment mode also keeps $&+:=@, which a path segment may hold, while "/" and "?" are escaped so
// the text stays one segment. Query mode turns a space into '+' and therefore escapes '+' itself.
// "a b/c" becomes "a%20b%2Fc" as a segment and "a+b%2Fc" as a query value, and each byte above
// 0x7F is encoded on its own: é is %C3%A9.
std::string Escape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (mode == Mode::Segment && std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (mode == Mode::Query && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
}  // namespace

// Empty text gives an empty segment.
std::string PathSegment(std::string_view text) {
  // "." and ".." would be read as dot segments by the server and leave
  // their place in the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return Escape(text, Mode::Segment);
}

// Encodes form-style, where '+' stands for a space.
std::string QueryValue(std::string_view text) { return Escape(text, Mode::Query); }

}  // namespace platform::httpclient
