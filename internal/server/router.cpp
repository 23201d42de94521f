/*
 * Implements a small router for GET routes and the response helpers it uses. Patterns are split
 * into segments when registered. Match walks a request path against them, binding :name parts and
 * *name tails into Params and, on request, building the route's own spelling of the path. Serve
 * hands an exact GET match to its handler. Otherwise it looks for a redirect: first the trailing
 * slash toggled, then the cleaned path matched ignoring case, answering 301 to what it finds.
 * Other methods on a known path get 405, or 204 for OPTIONS; everything else gets 404.
 */
#include <cctype>

#include "internal/server/appserver.h"

namespace internal::server {
namespace {

// Lengths must match first, so only byte-for-byte ASCII folding is done. Each byte is cast to
// unsigned char because tolower requires that range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Starts after the leading '/' and keeps empty pieces: "/a/:id" gives {"a", ":id"}, "/" gives {""}
// and "/a/" gives {"a", ""}.
std::vector<std::string> Segments(const std::string& pattern) {
  std::vector<std::string> out;
  size_t pos = 1;
  while (pos <= pattern.size()) {
    size_t end = pattern.find('/', pos);
    if (end == std::string::npos) end = pattern.size();
    out.push_back(pattern.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Uppercase digits, so escapes come out as %3F, not %3f.
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The bytes a path keeps unescaped in an address: letters, digits,
// "-_.~" and the reserved characters that mean nothing special in a path
// ("$&+,/:;=@"); "?" and everything else are escaped.
bool PathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Emits the high nibble, then the low one: 0xC3 becomes %C3.
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0xF];
}

// Set replaces headers by name only, so an Allow set earlier survives the error body.
void PlainError(HttpResponse& res, int status, const std::string& text) {
  res.status = status;
  res.Set("Content-Type", "text/plain; charset=utf-8");
  res.Set("X-Content-Type-Options", "nosniff");
  res.body = text + "\n";
}

}  // namespace

// The name must already be lowercase because the map is searched exactly. A missing header and an
// empty one both give "".
std::string HttpRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

// A match keeps its original spelling and position. Only a new name is appended, so Set never
// creates a duplicate.
void HttpResponse::Set(const std::string& name, std::string value) {
  for (auto& h : headers) {
    if (EqualFold(h.first, name)) {
      h.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

std::string HttpResponse::Get(const std::string& name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.first, name)) return h.second;
  }
  return "";
}

// Quotes use the numeric references &#34; and &#39;, which makes the result fit inside the
// double-quoted href below.
std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// '%' itself is escaped, so "/a b?" becomes "/a%20b%3F".
std::string EscapePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (PathByte(c)) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// ASCII, including '%', '&' and '=', is left alone, so an already encoded query keeps its meaning.
// Only bytes from 0x80 up become %XY.
std::string HexEscapeNonASCII(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Works lexically. Empty and "." pieces are dropped, and ".." removes the previous piece or is
// ignored at the root, so "a/../../b" gives "/b".
std::string CleanPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  // Nothing left, as for "", "/" or "/..", gives the root with no trailing slash.
  if (out.empty()) return "/";
  // A trailing slash (or a final "." or "..") stays, as Go keeps it.
  const bool trailing = path.size() > 1 && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  // "/a/b/.." cleans to "/a" and, because it ends in "/..", becomes "/a/".
  if (trailing) out += "/";
  return out;
}

// Routes are tried in registration order, so the earliest matching pattern wins.
void Router::GET(const std::string& pattern, Handle handle) { routes_.push_back({Segments(pattern), std::move(handle)}); }

// Because pos sits just after a '/', a trailing slash yields one more empty part. "/a/" therefore
// matches {"a", ""} but not {"a"}. With foldCase, literal segments are written into fixed in the
// route's spelling.
const Router::Route* Router::Match(const std::string& path, bool foldCase, Params* params, std::string* fixed) const {
  if (path.empty() || path[0] != '/') return nullptr;
  for (const auto& route : routes_) {
    Params p;
    std::string out;
    size_t pos = 1;  // just after a '/'
    bool ok = true;
    for (size_t i = 0; ok && i < route.segments.size(); ++i) {
      const std::string& seg = route.segments[i];
      if (!seg.empty() && seg[0] == '*') {
        // A tail begins with its "/": "/assets" alone has none.
        if (pos > path.size()) {
          ok = false;
          break;
        }
        // The tail keeps its slash: "/assets/x/y" against {"assets", "*f"} binds f to "/x/y".
        p[seg.substr(1)] = path.substr(pos - 1);
        out += path.substr(pos - 1);
        // Marks the whole path as used, and no segment after the * is examined.
        pos = path.size() + 1;
        break;
      }
      if (pos > path.size()) {
        ok = false;
        break;
      }
      size_t end = path.find('/', pos);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(pos, end - pos);
      if (!seg.empty() && seg[0] == ':') {
        // An empty part, as in "/users/", cannot fill a :name segment.
        if (part.empty()) ok = false;
        p[seg.substr(1)] = part;
        out += "/" + part;
      } else if (foldCase ? EqualFold(part, seg) : part == seg) {
        out += "/" + seg;
      } else {
        ok = false;
      }
      pos = end + 1;
    }
    // Every character of the path must be used.
    if (ok && pos == path.size() + 1) {
      if (params) *params = std::move(p);
      if (fixed) *fixed = std::move(out);
      return &route;
    }
  }
  return nullptr;
}

void Router::Serve(const HttpRequest& req, HttpResponse& res) const {
  const std::string& path = req.path;
  if (req.method == "GET") {
    Params params;
    // Only this exact, case-sensitive match runs a handler.
    if (const Route* r = Match(path, false, &params, nullptr)) {
      r->handle(req, res, params);
      return;
    }
    if (path != "/") {
      std::string target;
      if (path.size() > 1) {
        // First candidate, tried case-sensitively: "/ext/" becomes "/ext" and "/ext" becomes
        // "/ext/".
        const std::string toggled = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
        if (Match(toggled, false, nullptr, nullptr)) target = toggled;
      }
      if (target.empty()) {
        const std::string clean = CleanPath(path);
        std::string fixed;
        // For a route "/ext/:id", "/EXT/./a" cleans to "/EXT/a" and fixed becomes "/ext/a".
        if (Match(clean, true, nullptr, &fixed)) {
          target = fixed;
        } else if (clean.size() > 1) {
          const std::string toggled = clean.back() == '/' ? clean.substr(0, clean.size() - 1) : clean + "/";
          if (Match(toggled, true, nullptr, &fixed)) target = fixed;
        }
      }
      if (!target.empty()) {
        // The cleaned path escaped again, so what it holds stays in the
        // path (a "?", a line break); the query goes on as it came.
        target = EscapePath(target);
        // Only non-ASCII bytes of the query are escaped; the rest is appended as received.
        if (!req.rawQuery.empty()) target += "?" + HexEscapeNonASCII(req.rawQuery);
        res.status = 301;
        res.Set("Location", target);
        res.Set("Content-Type", "text/html; charset=utf-8");
        res.body = "<a href=\"" + HtmlEscape(target) + "\">Moved Permanently</a>.\n\n";
        return;
      }
    }
  }
  // Only non-GET methods count a path as known, so an unmatched GET ends in 404, not 405.
  const bool known = req.method != "GET" && Match(path, false, nullptr, nullptr) != nullptr;
  if (req.method == "OPTIONS") {
    if (known) {
      res.Set("Allow", "GET, OPTIONS");
      // The global OPTIONS answer: a preflight learns what the path allows;
      // every OPTIONS request gets 204 without a body.
      if (!req.Header("access-control-request-method").empty()) {
        res.Set("Access-Control-Allow-Methods", res.Get("Allow"));
        res.Set("Access-Control-Allow-Headers", "*");
        res.Set("Access-Control-Allow-Origin", "*");
      }
      res.status = 204;
      res.body.clear();
      return;
    }
  } else if (known) {
    // The path exists but only for GET, so the answer is 405 with an Allow header.
    res.Set("Allow", "GET, OPTIONS");
    PlainError(res, 405, "Method Not Allowed");
    return;
  }
  PlainError(res, 404, "404 page not found");
}

}  // namespace internal::server
