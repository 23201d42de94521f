#pragma once
// The local app server of the hidden `run` command: a loopback HTTP server
// that answers, from the extension directory, the read-only routes of the
// plugin registry that a platform page loads an extension and its plugins
// through.
//
// Routes (GET only): "/plugin-registry/v1/apps" (the app description, query
// key "language"), ".../apps/:appID/assets/*filePath", and
// ".../apps/:appID/plugins/:pluginID/render/*filePath" with its
// ".../versions/:version/render/*filePath" twin. Every answer carries
// "Access-Control-Allow-Origin: *"; a failure is status 500 with an empty
// body after one line on standard output.
//
// Files are only ever answered from inside the directory a route serves:
// the joined path must lie in it by whole path elements, both as written and
// after links are resolved; a tail holding NUL, an encoded "." or ".."
// element or an encoded separator is refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

#include "internal/clients/extensionregistry/records.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"
#include "platform/loopback/loopback.h"

namespace internal::server {

// ------------------------------------------------------------------ HTTP
struct HttpRequest {
  std::string method;
  std::string path;     // percent-decoded
  std::string rawPath;  // as sent, without the query
  std::string rawQuery;
  std::multimap<std::string, std::string> query;    // decoded
  std::multimap<std::string, std::string> headers;  // names lower-cased
  // Set once the client has left: what is waited for on its behalf (the
  // registry) can be given up. Null when nobody watches.
  std::shared_ptr<const std::atomic<bool>> gone;
  std::string Header(const std::string& lowerName) const;
};

// A file answered from its descriptor, never held whole: opened beneath
// the directory a route serves, a regular file within the read bound, and
// its size when it was opened.
struct ServedFile {
  platform::fsutil::File file;
  std::uint64_t size = 0;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<ServedFile> file;  // the body in place of body, when set
  void Set(const std::string& name, std::string value);
  std::string Get(const std::string& name) const;
};

using Params = std::map<std::string, std::string>;
using Handle = std::function<void(const HttpRequest&, HttpResponse&, const Params&)>;

// Named segments (":name", one non-empty segment) and catch-all tails
// ("*name", the rest with its leading "/"). A path that matches only with
// its trailing slash toggled, or after cleaning and case folding, is
// redirected; a path known for another method gets 405 with "Allow";
// OPTIONS gets the "Allow" header and the global OPTIONS answer; anything
// else the plain 404.
class Router {
 public:
  void GET(const std::string& pattern, Handle handle);
  void Serve(const HttpRequest& req, HttpResponse& res) const;

 private:
  struct Route {
    std::vector<std::string> segments;
    Handle handle;
  };
  const Route* Match(const std::string& path, bool foldCase, Params* params, std::string* fixed) const;
  std::vector<Route> routes_;
};

// Go's path.Clean for URL paths, rooted.
std::string CleanPath(const std::string& path);

// A decoded path as an address carries it: every byte but letters, digits,
// "-_.~$&+,/:;=@" as %XX (upper-case hexadecimal).
std::string EscapePath(const std::string& path);
// Bytes from 0x80 up as %XX; the rest as they are.
std::string HexEscapeNonASCII(const std::string& text);

// Text made safe inside HTML: < > & ' " as entities.
std::string HtmlEscape(const std::string& s);

// ------------------------------------------------------------- services
// The registry lookup the app description makes. gone (may be null) is set
// once the page that asked has left: the lookup then ends at once.
struct localRegistryClient {
  std::function<platform::Result<clients::extensionregistry::GetExtensionVersionResponse>(
      const std::string& extensionID, const std::shared_ptr<const std::atomic<bool>>& gone)>
      GetExtension;
};

// Registry lookups of the server waiting at once; one more fails at once
// (the description then falls back as for a failing lookup), so pages that
// ask for the description of an extension while the registry stalls leave
// the other workers to the files.
inline constexpr std::size_t kMaxRegistryLookups = 8;

// The read side that the handlers use.
class LocalAppService {
 public:
  virtual ~LocalAppService() = default;
  // gone: as HttpRequest::gone, handed to the registry lookup.
  virtual platform::Result<nlohmann::ordered_json> getApp(const std::string& language,
                                                          const std::shared_ptr<const std::atomic<bool>>& gone) = 0;
  virtual platform::Result<ServedFile> getAppAsset(const std::string& relativePath) = 0;
  virtual platform::Result<ServedFile> getPluginFile(const std::string& pluginID, const std::string& relativePath) = 0;
};

// The base address logo addresses are built on: "http://localhost:<port>";
// and the caps of the server's requests.
struct ServerAddress {
  std::string port = "9121";
  platform::loopback::Limits limits = platform::loopback::DefaultLimits();
  std::string Base() const { return "http://localhost:" + port; }
};

// local plugin identifier ("PLUG_local_...") -> plugin directory.
using localPathMap = std::map<std::string, std::string>;

// Every file is read below appPath, the extension root the command opened.
std::unique_ptr<LocalAppService> newLocalAppService(localPathMap plugins, platform::fsutil::OpenedRoot appPath,
                                                    localRegistryClient registry, ServerAddress address);

// The handlers behind the four routes.
std::unique_ptr<Router> newRouter(std::shared_ptr<LocalAppService> service);

// Every sub-directory of appPath's "plugins" whose config.json reads, by its
// local identifier, in name order (a later duplicate wins). Files are read
// through the extension root's policy (platform::fsutil::Root).
platform::Result<localPathMap> getPluginPaths(const platform::fsutil::OpenedRoot& appPath);

// The file base/relativePath, opened for its bytes to be answered from the
// descriptor; base lies below root, the extension's own root, beneath which
// every directory on the way is opened. Refused outside base, and where a
// whole read of it would be (not a regular file, past
// platform::fsutil::kMaxFileBytes).
platform::Result<ServedFile> getFile(const platform::fsutil::Root& root, const std::string& base,
                                     const std::string& relativePath);

// The content type by file extension (compared without case): ".json" is
// "application/json", then the types this server knows itself, then the
// system's table (platform::sniff::SystemTypeByExtension); unknown ones
// "text/plain".
std::string detectMimeTypeForFile(const std::string& name);

// Builds the plugin map and serves on localhost:<port> until the listener
// fails, which is returned.
platform::Status Run(const platform::fsutil::OpenedRoot& root, localRegistryClient registry, ServerAddress address);

// Text on standard output, whole even when threads print together, through
// the logger's filter: no control character a request or an answer carries
// reaches the terminal.
void Print(const std::string& text);
// The format with every argument kept to one line (line breaks and tabs
// shown as "?" too), so what a request carries cannot start a line of its
// own.
template <typename... Args>
void Printf(const char* format, const Args&... args) {
  Print(platform::gofmt::Sprintf(format, platform::table::PrintableLine(args)...));
}


}  // namespace internal::server
