#include <cctype>
#include <charconv>

#include "internal/server/appserver.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/loopback/loopback.h"

namespace internal::server {
namespace {

constexpr const char* kStarting = "Starting local server for extension at %s\nRunning on port %s\n";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The request as the router reads it, from the front's one parse; false
// when its path holds a malformed escape.
bool FromExchange(const platform::loopback::Exchange& e, HttpRequest& req) {
  auto path = platform::loopback::Unescape(e.Path(), false);
  if (!path) return false;
  req.method = e.Method();
  req.path = std::move(*path);
  req.rawPath = e.Path();
  req.rawQuery = e.Query();
  for (auto& [k, v] : platform::loopback::QueryPairs(e.Query())) req.query.emplace(std::move(k), std::move(v));
  for (const auto& [k, v] : e.Headers()) req.headers.emplace(Lower(k), v);
  req.gone = e.Gone();
  return true;
}

void Answer(const Router& router, platform::loopback::Exchange& e) {
  HttpRequest req;
  HttpResponse out;
  if (!FromExchange(e, req)) {
    out.status = 400;
    out.Set("Content-Type", "text/plain; charset=utf-8");
    out.body = "400 Bad Request\n";
  } else {
    router.Serve(req, out);
  }
  if (out.file) {
    // The head now; the file from its descriptor, by the front.
    e.ReplyFile(out.status, out.headers, std::move(out.file->file), out.file->size);
  } else {
    e.Reply(out.status, out.headers, out.body);
  }
}

// At most kMaxRegistryLookups lookups wait for the registry at once; one
// more fails at once, as a lookup the registry refuses does.
localRegistryClient Capped(localRegistryClient registry) {
  if (!registry.GetExtension) return registry;
  auto inFlight = std::make_shared<std::atomic<std::size_t>>(0);
  return {.GetExtension = [inner = std::move(registry.GetExtension), inFlight](
                              const std::string& id, const std::shared_ptr<const std::atomic<bool>>& gone)
              -> platform::Result<clients::extensionregistry::GetExtensionVersionResponse> {
    if (inFlight->fetch_add(1) >= kMaxRegistryLookups) {
      inFlight->fetch_sub(1);
      return platform::Fail("the registry is already being asked " + std::to_string(kMaxRegistryLookups) +
                            " times at once");
    }
    auto record = inner(id, gone);
    inFlight->fetch_sub(1);
    return record;
  }};
}

}  // namespace

platform::Status Run(const platform::fsutil::OpenedRoot& root, localRegistryClient registry, ServerAddress address) {
  auto plugins = getPluginPaths(root);
  if (!plugins) return platform::Fail(plugins.error());
  std::shared_ptr<LocalAppService> service =
      newLocalAppService(std::move(*plugins), root, Capped(std::move(registry)), address);
  std::shared_ptr<Router> router = newRouter(service);

  Printf(kStarting, root.Path(), address.port);
  int port = 0;
  auto [end, ec] = std::from_chars(address.port.data(), address.port.data() + address.port.size(), port);
  if (ec != std::errc() || end != address.port.data() + address.port.size() || port <= 0 || port > 65535) {
    return platform::Fail("listen tcp localhost:" + address.port + ": invalid port");
  }
  // "localhost" names both loopback addresses and browsers may try either:
  // the IPv4 one must be had, the IPv6 one is served when the system has it.
  // The routes' answers name any origin, so do the front's refusals: a page
  // elsewhere then sees their status.
  platform::loopback::Server::Options options{.hosts = {"127.0.0.1", "::1"},
                                              .port = port,
                                              .name = "localhost:" + address.port,
                                              .limits = address.limits,
                                              .refusalHeaders = {{"Access-Control-Allow-Origin", "*"}}};
  auto server = platform::loopback::Server::Listen(std::move(options),
                                                   [router](platform::loopback::Exchange& e) { Answer(*router, e); });
  if (!server) return platform::Fail(server.error());
  if (auto st = (*server)->Wait(); !st) return platform::Fail(st.error());
  return platform::Fail("accept tcp localhost:" + address.port + ": server stopped");
}

}  // namespace internal::server
