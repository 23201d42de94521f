// The live-reload event stream of `develop extension`, fed raw bytes over
// loopback as any web page or local program can send them. One "iframe"
// event has been broadcast before, so a page that says it loaded earlier is
// replayed it.
//
// Holds for every input: the server answers with one of its own answers,
// refuses the request by its status line alone, or closes without a word
// (a head that never ends); the stream is answered only to a request line
// naming the stream's path, and "404 page not found" only to one naming
// another path; a stream carries nothing but the one replayed event.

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
constexpr std::string_view kStream =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Connection: keep-alive\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kReplayed = "e\r\ndata: iframe\n\n\r\n";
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

// What the request line asks for: -1 a malformed line, 0 another path, 1
// the stream.
int Asked(std::string_view request) {
  const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return -1;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return -1;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  target = target.substr(0, target.find('?'));
  std::string path;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    if (i + 2 >= target.size() || HexDigit(target[i + 1]) < 0 || HexDigit(target[i + 2]) < 0) return 0;
    path += static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
    i += 2;
  }
  return path == kPath ? 1 : 0;
}

// A refusal of a request the server will not read: its status line.
bool Refusal(std::string_view answer) {
  for (std::string_view status : {"400 ", "408 ", "413 ", "431 ", "503 "}) {
    if (answer.starts_with("HTTP/1.1 " + std::string(status))) return true;
  }
  return false;
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  const std::string_view request = Text(data, size);
  const std::string answer = kolv::fuzz::Exchange(server.server->Port(), request);
  if (answer.empty() || Refusal(answer)) return 0;
  const int asked = Asked(request);
  if (answer == kNotFound) {
    KOLV_FUZZ_CHECK(asked == 0);
    return 0;
  }
  KOLV_FUZZ_CHECK(asked == 1);
  KOLV_FUZZ_CHECK(answer.starts_with(kStream));
  const std::string_view events = std::string_view(answer).substr(kStream.size());
  KOLV_FUZZ_CHECK(events.empty() || events == kReplayed);
  return 0;
}

const Register registered("events", TestOneInput);

}  // namespace kolv::fuzz::events_target
