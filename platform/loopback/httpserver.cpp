#include "platform/loopback/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace platform::loopback {
namespace {

// The library's request step, which a server otherwise runs only for the
// connections it accepts itself.
struct Processor : httplib::Server {
  using httplib::Server::process_request;
};

bool NamedLine(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The request as the library reads it: head and body without the lines of
// the headers it must not act on. A chunked body reaches it decoded (the
// front did that), so its framing goes and a length is given in its place;
// so is one for a body without a length, which the library otherwise reads
// to the end for some methods.
std::string LibraryRequest(std::string_view head, std::string_view body, bool standIn) {
  std::string out;
  out.reserve(head.size() + body.size() + 32);
  bool coded = false, length = false;
  for (std::string_view rest = head; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    coded = coded || NamedLine(line, "transfer-encoding");
    length = length || NamedLine(line, "content-length");
  }
  const bool giveLength = coded || (standIn && !length);
  bool first = true;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    const std::string_view line = head.substr(0, nl == std::string_view::npos ? head.size() : nl + 1);
    head.remove_prefix(line.size());
    if (!first && (line == "\r\n" || line == "\n") && giveLength) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    const bool framing = coded && (NamedLine(line, "transfer-encoding") || NamedLine(line, "content-length"));
    if (first || (!NamedLine(line, "range") && !NamedLine(line, "expect") && !framing)) out += line;
    first = false;
  }
  out += body;
  return out;
}

// The methods the library routes to handlers (it reads CONNECT and TRACE
// but answers them an empty 400 before any handler).
bool LibraryMethod(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (method == known) return true;
  }
  return false;
}

// The methods whose body the library leaves unread.
bool BodyUnread(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }
// A method the library reads the body of and routes by path, as servers
// treat a method they do not name.
constexpr std::string_view kStandIn = "POST";

void PeerOf(int fd, bool local, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  const int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)
                      : ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ip.clear();
  port = -1;
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// The request from memory (then its end), the answer through Send.
class ExchangeStream final : public httplib::Stream {
 public:
  ExchangeStream(Exchange& exchange, std::string request) : exchange_(exchange), request_(std::move(request)) {}

  bool is_readable() const override { return offset_ < request_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - offset_);
    std::memcpy(ptr, request_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return exchange_.Send(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { PeerOf(exchange_.Fd(), false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { PeerOf(exchange_.Fd(), true, ip, port); }
  socket_t socket() const override { return exchange_.Fd(); }

 private:
  Exchange& exchange_;
  std::string request_;
  std::size_t offset_ = 0;
};

}  // namespace

struct HttpServer::State {
  httplib::Server library;
};

namespace {
// The exchange Answer is answering on this thread.
thread_local Exchange* answering = nullptr;
}  // namespace

bool SendFileAfterHead(platform::fsutil::File file, std::uint64_t offset, std::uint64_t length) {
  if (answering == nullptr || answering->Method() == "HEAD") return false;
  answering->SendFileAfter(std::move(file), offset, length);
  return true;
}

std::string MethodAsSent(const httplib::Request& req) {
  return answering != nullptr ? answering->Method() : req.method;
}

void Answer(httplib::Server& server, Exchange& exchange) {
  // The library refuses a method it does not know with an empty 400 before
  // any handler sees it, and reads no body for methods it expects none of:
  // it reads such a request under the stand-in's name, body and routes
  // alike, and handlers that tell methods apart ask MethodAsSent.
  const bool standIn = !LibraryMethod(exchange.Method());
  std::string request = LibraryRequest(exchange.Head(), exchange.Body(), standIn);
  if (standIn) request.replace(0, exchange.Method().size(), kStandIn);
  ExchangeStream stream(exchange, std::move(request));
  bool closed = true;
  const auto step = &Processor::process_request;
  answering = &exchange;
  // A body sent with a method the library reads none of still reaches the
  // handlers, as the front read it.
  std::function<void(httplib::Request&)> withBody;
  if (!standIn && BodyUnread(exchange.Method()) && !exchange.Body().empty()) {
    withBody = [&exchange](httplib::Request& req) { req.body = std::string(exchange.Body()); };
  }
  (void)(server.*step)(stream, true, closed, withBody);
  answering = nullptr;
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(Server::Options options, const Setup& setup) {
  auto state = std::make_shared<State>();
  state->library.set_payload_max_length(options.limits.maxBody);
  if (setup) setup(state->library);
  auto front = Server::Listen(std::move(options), [state](Exchange& e) { Answer(state->library, e); });
  if (!front) return Fail(front.error());
  return std::unique_ptr<HttpServer>(new HttpServer(state, std::move(*front)));
}

}  // namespace platform::loopback
