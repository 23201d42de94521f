/*
 * Implements the request handlers and the file and content-type helpers behind the local app
 * server. newRouter binds one shared Handlers object to the four GET routes, and each handler asks
 * LocalAppService for a description or an opened file. Tails are first screened by DisguisedPath
 * against the raw path. getFile confines a path lexically with Within, opens it beneath the
 * extension root, and then checks where the descriptors really lie. Failures are printed through
 * Printf and answered by Fail500.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "internal/server/appserver.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "platform/sniff/types.h"
#include "platform/table/printable.h"

namespace internal::server {
namespace {

constexpr const char* kAppError = "Error retrieving local extension: %s\n";
constexpr const char* kMarshalError = "Error marshalling local extension: %s\n";
constexpr const char* kAssetError = "Error retrieving extension asset %s";
constexpr const char* kPluginFileError = "Error retrieving local plugin file: %s\n";
constexpr const char* kReading = "Reading file: basePath:%s filePath:%s\n";

// The value of one hexadecimal digit in either case, or -1 so that an invalid escape is kept as
// written.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An element whose meaning only shows once decoded: a NUL, an encoded
// separator, or an encoded "." or "..". The router decodes before matching,
// so such a tail would otherwise reach the file system in disguise.
bool DisguisedPath(const HttpRequest& req) {
  if (req.path.find('\0') != std::string::npos) return true;
  const std::string& raw = req.rawPath;
  size_t pos = 0;
  // The condition uses "<=" so the empty element after a trailing "/" is also visited. Only
  // elements holding "%" are decoded, because a plain "." or ".." is visible in the path itself.
  while (pos <= raw.size()) {
    size_t end = raw.find('/', pos);
    if (end == std::string::npos) end = raw.size();
    const std::string seg = raw.substr(pos, end - pos);
    if (seg.find('%') != std::string::npos) {
      std::string decoded;
      for (size_t i = 0; i < seg.size(); ++i) {
        int hi = 0, lo = 0;
        // An escape needs two hex digits inside the element; otherwise the "%" is copied as it is.
        // For example, "%2e%2E" decodes to ".." and is refused, and "%2F" is refused at once as a
        // separator.
        if (seg[i] == '%' && i + 2 < seg.size() && (hi = Hex(seg[i + 1])) >= 0 && (lo = Hex(seg[i + 2])) >= 0) {
          const char c = static_cast<char>(hi * 16 + lo);
          if (c == '/' || c == '\\' || c == '\0') return true;
          decoded += c;
          i += 2;
        } else {
          decoded += seg[i];
        }
      }
      if (decoded == "." || decoded == "..") return true;
    }
    pos = end + 1;
  }
  return false;
}

// The route's tail without its leading "/"; a tail of "/" alone stays.
std::string Relative(const std::string& tail) {
  // A lone "/" is kept, not emptied, so PluginFile can map it to the index page, while Asset hands
  // it on and sees it refused as the directory itself.
  if (tail == "/") return tail;
  return tail.empty() || tail[0] != '/' ? tail : tail.substr(1);
}

// Inside base by whole path elements (both cleaned, absolute or not alike).
bool Within(const std::string& base, const std::string& path) {
  // Matching is by whole elements. With base "/x/assets", the path "/x/assets2/a" fails because
  // the byte after the base is '2' and not '/'. With base "/", any longer absolute path is inside.
  if (path == base) return true;
  if (base == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// Only status and body are reset; headers already set, such as the allow-origin header, stay on
// the failed answer.
void Fail500(HttpResponse& res) {
  res.status = 500;
  res.body.clear();
}

class Handlers {
 public:
  explicit Handlers(std::shared_ptr<LocalAppService> s) : service_(std::move(s)) {}

  void App(const HttpRequest& req, HttpResponse& res, const Params&) const {
    auto it = req.query.find("language");
    // The language value is HTML-escaped before the service sees it; a missing key gives the empty
    // language.
    const std::string language = it == req.query.end() ? "" : HtmlEscape(it->second);
    res.Set("Access-Control-Allow-Origin", "*");
    auto app = service_->getApp(language, req.gone);
    if (!app) {
      Printf(kAppError, app.error().Text());
      return Fail500(res);
    }
    auto body = platform::gojson::Marshal(*app);
    if (!body) {
      Printf(kMarshalError, body.error().Text());
      return Fail500(res);
    }
    res.Set("Content-Type", "application/json");
    res.body = std::move(*body);
  }

  void Asset(const HttpRequest& req, HttpResponse& res, const Params& params) const {
    // The allow-origin header is set before the lookup, so it survives a 500 answer.
    res.Set("Access-Control-Allow-Origin", "*");
    const std::string rel = Relative(params.at("filePath"));
    // A disguised tail is refused before the file system is touched, with the same "invalid path"
    // text as a lexical refusal.
    auto file = DisguisedPath(req) ? platform::Result<ServedFile>(platform::Fail("invalid path " + rel))
                                   : service_->getAppAsset(rel);
    if (!file) {
      Printf(kAssetError, file.error().Text());
      return Fail500(res);
    }
    res.Set("Content-Type", detectMimeTypeForFile(rel));
    res.file = std::make_shared<ServedFile>(std::move(*file));
  }

  void PluginFile(const HttpRequest& req, HttpResponse& res, const Params& params) const {
    const std::string rel = Relative(params.at("filePath"));
    // "config.json" is taken from the plugin directory itself, and everything else from its public
    // directory, with "/" meaning public/index.html. The content type below follows the mapped
    // name, so "/" is answered as HTML.
    std::string mapped = rel == "config.json" ? "config.json" : rel == "/" ? "public/index.html" : "public/" + rel;
    auto file = DisguisedPath(req) ? platform::Result<ServedFile>(platform::Fail("invalid path " + rel))
                                   : service_->getPluginFile(params.at("pluginID"), mapped);
    if (!file) {
      Printf(kPluginFileError, file.error().Text());
      return Fail500(res);
    }
    res.Set("Content-Type", detectMimeTypeForFile(mapped));
    res.Set("Access-Control-Allow-Origin", "*");
    res.file = std::make_shared<ServedFile>(std::move(*file));
  }

 private:
  std::shared_ptr<LocalAppService> service_;
};

}  // namespace

void Print(const std::string& text) {
  static std::mutex mu;
  // The filter runs before the lock. The mutex keeps each text whole between threads, and the
  // flush sends it out at once.
  const std::string shown = platform::table::Printable(text);
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

std::unique_ptr<Router> newRouter(std::shared_ptr<LocalAppService> service) {
  // A single Handlers object is shared by every route lambda. Both render routes call PluginFile,
  // which never reads the version parameter.
  auto h = std::make_shared<Handlers>(std::move(service));
  auto router = std::make_unique<Router>();
  router->GET("/plugin-registry/v1/apps", [h](const auto& q, auto& r, const auto& p) { h->App(q, r, p); });
  router->GET("/plugin-registry/v1/apps/:appID/assets/*filePath",
              [h](const auto& q, auto& r, const auto& p) { h->Asset(q, r, p); });
  router->GET("/plugin-registry/v1/apps/:appID/plugins/:pluginID/render/*filePath",
              [h](const auto& q, auto& r, const auto& p) { h->PluginFile(q, r, p); });
  router->GET("/plugin-registry/v1/apps/:appID/plugins/:pluginID/versions/:version/render/*filePath",
              [h](const auto& q, auto& r, const auto& p) { h->PluginFile(q, r, p); });
  return router;
}

platform::Result<ServedFile> getFile(const platform::fsutil::Root& root, const std::string& base,
                                     const std::string& relativePath) {
  Printf(kReading, base, relativePath);
  namespace fsu = platform::fsutil;
  const std::string cleanBase = fsu::Clean(base);
  const std::string joined = fsu::Join({base, relativePath});
  // This is the lexical check. For example, base "/x/assets" with "../assets2/s.txt" joins to
  // "/x/assets2/s.txt", which Within rejects.
  if (!Within(cleanBase, joined) || joined.find('\0') != std::string::npos) return platform::Fail("invalid path " + joined);
  // Opened beneath the extension root, so a link leading out of it is
  // refused at any depth (the served directory itself included); and the
  // file must really lie in the served directory, wherever that is.
  auto dirRel = root.RelOf(cleanBase);
  auto rel = root.RelOf(joined);
  // RelOf turns both paths into paths relative to the root; a path it cannot express that way is
  // refused.
  if (!dirRel || !rel) return platform::Fail("invalid path " + joined);
  auto refused = [&](const platform::Error& e) -> platform::Result<ServedFile> {
    // Escaping the root by a link is reported as "invalid path"; other open errors pass through
    // unchanged.
    if (platform::Is<fsu::OutsideRoot>(e)) return platform::Fail("invalid path " + joined);
    return platform::Fail(e);
  };
  auto dir = root.OpenFile(*dirRel);
  if (!dir) return refused(dir.error());
  auto file = root.OpenFile(*rel);
  if (!file) return refused(file.error());
  auto served = root.Located(*dir);
  auto at = root.Located(*file);
  if (!served) return refused(served.error());
  if (!at) return refused(at.error());
  // Located gives where each descriptor really lies after links. When the served directory is the
  // root itself (".") every located file counts as inside.
  if (!Within(*served, *at) && *served != ".") return platform::Fail("invalid path " + joined);
  // Refused where a whole read would refuse it; its bytes are then sent
  // from the descriptor as the client takes them.
  auto info = file->Stat();
  if (!info) return std::unexpected(info.error());
  // The stat of the opened descriptor decides the refusal: a directory, a non-regular file, or a
  // size past kMaxFileBytes. The size recorded here is the one answered.
  if (info->IsDir()) return platform::Fail("read " + file->Name() + ": " + fsu::ErrnoText(EISDIR));
  if (!info->IsRegular()) return platform::Fail(platform::Error("open " + file->Name() + ": not a regular file").With(fsu::NotRegular{}));
  if (info->size > fsu::kMaxFileBytes) {
    return platform::Fail(platform::Error("read " + file->Name() + ": the file is larger than the limit of " +
                                          std::to_string(fsu::kMaxFileBytes) + " bytes")
                              .With(fsu::TooLarge{}));
  }
  return ServedFile{std::move(*file), info->size};
}

std::string detectMimeTypeForFile(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // The extension is taken only after the last "/" or "\", so "d.v1/README" has none.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "text/plain";
  std::string ext = name.substr(dot);
  // Only a lower-case ".json" is caught here; other spellings are found in the table after
  // folding.
  if (ext == ".json") return "application/json";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Our own entries first, then the system's table.
  static const std::map<std::string, std::string> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  if (auto it = types.find(ext); it != types.end()) return it->second;
  // The system's table is given the folded extension, and an empty answer means unknown.
  std::string system = platform::sniff::SystemTypeByExtension(ext);
  return system.empty() ? "text/plain" : system;
}

}  // namespace internal::server
