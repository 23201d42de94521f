#include <httplib.h>

#include <cctype>
#include <cerrno>
#include <cstring>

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
  auto plugins = getPluginPaths(platform::fsutil::Join({root, "plugins"}));
  if (!plugins) return platform::Fail(plugins.error());
  std::shared_ptr<LocalAppService> service = newLocalAppService(std::move(*plugins), root, std::move(registry), address);
  std::shared_ptr<Router> router = newRouter(service);

  Print(platform::gofmt::Sprintf(kStarting, root, address.port));
  httplib::Server server;
  // Every request goes through the router, which knows the routes, the
  // redirects and the 405 and OPTIONS answers.
  server.set_pre_routing_handler([router](const httplib::Request& r, httplib::Response& res) {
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
  });
  int port = 0;
  try {
    port = std::stoi(address.port);
  } catch (...) {
    port = -1;
  }
  if (port <= 0 || port > 65535) return platform::Fail("listen tcp localhost:" + address.port + ": invalid port");
  if (!server.bind_to_port("localhost", port)) {
    return platform::Fail("listen tcp localhost:" + address.port + ": bind: " + std::strerror(errno));
  }
  if (!server.listen_after_bind()) return platform::Fail("accept tcp localhost:" + address.port + ": server stopped");
  return platform::Fail("server stopped");
}

}  // namespace internal::server
