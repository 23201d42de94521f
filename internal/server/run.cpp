#include <httplib.h>

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/server/appserver.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"

namespace internal::server {
namespace {

constexpr const char* kStarting = "Starting local server for extension at %s\nRunning on port %s\n";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HttpRequest FromHttplib(const httplib::Request& r) {
  HttpRequest req;
  req.method = r.method;
  req.path = r.path;
  const size_t q = r.target.find('?');
  req.rawPath = r.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = r.target.substr(q + 1);
  for (const auto& [k, v] : r.params) req.query.emplace(k, v);
  for (const auto& [k, v] : r.headers) req.headers.emplace(Lower(k), v);
  return req;
}

}  // namespace

platform::Status Run(const std::string& root, localRegistryClient registry, ServerAddress address) {
  auto plugins = getPluginPaths(root);
  if (!plugins) return platform::Fail(plugins.error());
  std::shared_ptr<LocalAppService> service = newLocalAppService(std::move(*plugins), root, std::move(registry), address);
  std::shared_ptr<Router> router = newRouter(service);

  Print(platform::gofmt::Sprintf(kStarting, root, address.port));
  // "localhost" names both loopback addresses and browsers may try either:
  // the IPv4 one must be had, the IPv6 one is served when the system has it.
  auto handler = [router](const httplib::Request& r, httplib::Response& res) {
    HttpResponse out;
    router->Serve(FromHttplib(r), out);
    res.status = out.status;
    std::string type;
    for (const auto& [k, v] : out.headers) {
      if (Lower(k) == "content-type") {
        type = v;
      } else {
        res.set_header(k, v);
      }
    }
    if (!out.body.empty()) {
      res.set_content(out.body, type);
    } else if (!type.empty()) {
      res.set_header("Content-Type", type);
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  // Without the shared-port option: a second server on the port must fail,
  // not take turns answering.
  auto exclusive = [](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  };
  httplib::Server server, server6;
  for (auto* s : {&server, &server6}) {
    s->set_pre_routing_handler(handler);
    s->set_socket_options(exclusive);
  }
  int port = 0;
  try {
    port = std::stoi(address.port);
  } catch (...) {
    port = -1;
  }
  if (port <= 0 || port > 65535) return platform::Fail("listen tcp localhost:" + address.port + ": invalid port");
  if (!server.bind_to_port("127.0.0.1", port)) {
    return platform::Fail("listen tcp localhost:" + address.port + ": bind: " + std::strerror(errno));
  }
  std::thread six;
  if (server6.bind_to_port("::1", port)) six = std::thread([&server6] { server6.listen_after_bind(); });
  server.listen_after_bind();
  server6.stop();
  if (six.joinable()) six.join();
  return platform::Fail("accept tcp localhost:" + address.port + ": server stopped");
}

}  // namespace internal::server
