#include <httplib.h>

#include <cctype>
#include <charconv>

#include "internal/server/appserver.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/loopback/httpserver.h"

namespace internal::server {
namespace {

constexpr const char* kStarting = "Starting local server for extension at %s\nRunning on port %s\n";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HttpRequest FromHttplib(const httplib::Request& r) {
  HttpRequest req;
  req.method = platform::loopback::MethodAsSent(r);
  req.path = r.path;
  const size_t q = r.target.find('?');
  req.rawPath = r.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = r.target.substr(q + 1);
  for (const auto& [k, v] : r.params) req.query.emplace(k, v);
  for (const auto& [k, v] : r.headers) req.headers.emplace(Lower(k), v);
  return req;
}

}  // namespace

platform::Status Run(const platform::fsutil::OpenedRoot& root, localRegistryClient registry, ServerAddress address) {
  auto plugins = getPluginPaths(root);
  if (!plugins) return platform::Fail(plugins.error());
  std::shared_ptr<LocalAppService> service = newLocalAppService(std::move(*plugins), root, std::move(registry), address);
  std::shared_ptr<Router> router = newRouter(service);

  Printf(kStarting, root.Path(), address.port);
  int port = 0;
  auto [end, ec] = std::from_chars(address.port.data(), address.port.data() + address.port.size(), port);
  if (ec != std::errc() || end != address.port.data() + address.port.size() || port <= 0 || port > 65535) {
    return platform::Fail("listen tcp localhost:" + address.port + ": invalid port");
  }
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
    if (out.file && platform::loopback::SendFileAfterHead(std::move(out.file->file), 0, out.file->size)) {
      // The library writes the head; the front the file, from its descriptor.
      res.set_header("Content-Length", std::to_string(out.file->size));
      if (!type.empty()) res.set_header("Content-Type", type);
    } else if (!out.body.empty()) {
      res.set_content(out.body, type);
    } else if (!type.empty()) {
      res.set_header("Content-Type", type);
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  // "localhost" names both loopback addresses and browsers may try either:
  // the IPv4 one must be had, the IPv6 one is served when the system has it.
  platform::loopback::Server::Options options{
      .hosts = {"127.0.0.1", "::1"}, .port = port, .name = "localhost:" + address.port, .limits = address.limits};
  auto server = platform::loopback::HttpServer::Listen(
      std::move(options), [&](httplib::Server& s) { s.set_pre_routing_handler(handler); });
  if (!server) return platform::Fail(server.error());
  if (auto st = (*server)->Wait(); !st) return platform::Fail(st.error());
  return platform::Fail("accept tcp localhost:" + address.port + ": server stopped");
}

}  // namespace internal::server
