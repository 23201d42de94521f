// The live-reload event stream of `develop extension`, fed raw bytes over
// loopback as any web page or local program can send them. One "iframe"
// event has been broadcast before, so a page that says it loaded earlier is
// replayed it.
//
// Holds for every input: the server answers with one of its own answers,
// refuses the request by its status line alone, or closes without a word
// (a head that never ends); "404 page not found" answers only a request
// line naming another path (in origin or absolute form); on the stream's
// path GET alone gets the stream (chunked but to HTTP/1.0), HEAD its head
// without a body and any other method 405 with "Allow"; a stream carries
// nothing but the one replayed event.

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "cmd/kolv/commands/develop.h"
#include "fuzz/common/fuzz.h"
#include "fuzz/common/socket.h"

namespace kolv::fuzz::events_target {

namespace commands = cmd::kolv::commands;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
    "404 page not found\n";
constexpr std::string_view kNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: close\r\n\r\n";
constexpr std::string_view kStream =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Connection: keep-alive\r\nContent-Type: text/event-stream\r\n";
constexpr std::string_view kChunked = "Transfer-Encoding: chunked\r\n";
constexpr std::string_view kReplayedChunk = "e\r\ndata: iframe\n\n\r\n";
constexpr std::string_view kReplayed = "data: iframe\n\n";
constexpr std::string_view kPath = "/kolv-develop/EXT_fuzz";

struct Server {
  commands::EventClients registry;
  std::unique_ptr<commands::EventStreamServer> server;
  Server() {
    auto s = commands::EventStreamServer::Listen(0, "EXT_fuzz", registry);
    if (!s) kolv::fuzz::Broken("the event stream does not listen", __FILE__, __LINE__);
    server = std::move(*s);
    commands::broadcastSse("iframe", registry);
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// What the request line asks for.
struct Asked {
  bool wellFormed = false;
  bool stream = false;  // the stream's path
  std::string method, version;
};

Asked Ask(std::string_view request) {
  Asked out;
  const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return out;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return out;
  out.wellFormed = true;
  out.method = std::string(line.substr(0, sp1));
  out.version = std::string(line.substr(sp2 + 1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!target.starts_with('/')) {
    // The absolute form: its path after the scheme and the authority.
    const size_t colon = target.find("://");
    if (colon == std::string_view::npos || !(EqualFold(target.substr(0, colon), "http") ||
                                             EqualFold(target.substr(0, colon), "https"))) {
      return out;
    }
    target = target.substr(colon + 3);
    const size_t slash = target.find_first_of("/?");
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  std::string path;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    if (i + 2 >= target.size() || HexDigit(target[i + 1]) < 0 || HexDigit(target[i + 2]) < 0) return out;
    path += static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
    i += 2;
  }
  out.stream = path == kPath;
  return out;
}

// A refusal of a request the server will not read: its status line.
bool Refusal(std::string_view answer) {
  for (std::string_view status : {"400 ", "408 ", "413 ", "431 ", "503 "}) {
    if (answer.starts_with("HTTP/1.1 " + std::string(status))) return true;
  }
  return false;
}

// The answer without its one Date line.
std::string WithoutDate(const std::string& answer) {
  const size_t at = answer.find("\r\nDate: ");
  KOLV_FUZZ_CHECK(at != std::string::npos && at < answer.find("\r\n\r\n"));
  const size_t end = answer.find("\r\n", at + 2);
  return answer.substr(0, at) + answer.substr(end);
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  const std::string_view request = Text(data, size);
  const std::string answer = kolv::fuzz::Exchange(server.server->Port(), request);
  if (answer.empty() || Refusal(answer)) return 0;
  const std::string plain = WithoutDate(answer);
  const Asked asked = Ask(request);
  KOLV_FUZZ_CHECK(asked.wellFormed);
  if (plain.starts_with("HTTP/1.1 404 ")) {
    KOLV_FUZZ_CHECK(!asked.stream);
    KOLV_FUZZ_CHECK(plain == (asked.method == "HEAD" ? kNotFound.substr(0, kNotFound.find("404 page")) : kNotFound));
    return 0;
  }
  KOLV_FUZZ_CHECK(asked.stream);
  if (plain.starts_with("HTTP/1.1 405 ")) {
    KOLV_FUZZ_CHECK(asked.method != "GET" && asked.method != "HEAD");
    KOLV_FUZZ_CHECK(plain.starts_with(kNotAllowed));
    return 0;
  }
  KOLV_FUZZ_CHECK(asked.method == "GET" || asked.method == "HEAD");
  const bool chunked = asked.version != "HTTP/1.0";
  KOLV_FUZZ_CHECK(plain.starts_with(std::string(kStream) + (chunked ? std::string(kChunked) : "") + "\r\n"));
  const std::string_view events =
      std::string_view(plain).substr(kStream.size() + (chunked ? kChunked.size() : 0) + 2);
  if (asked.method == "HEAD") {
    KOLV_FUZZ_CHECK(events.empty());
    return 0;
  }
  KOLV_FUZZ_CHECK(events.empty() || events == (chunked ? kReplayedChunk : kReplayed));
  return 0;
}

const Register registered("events", TestOneInput);

}  // namespace kolv::fuzz::events_target
