/*
 * Parses URL text into scheme, opaque part, userinfo, host, path, query and fragment, with errors
 * phrased like Go's net/url and wrapped as parse "text": reason. Parse cuts the fragment at the
 * first '#' before ParseInner sees the rest. ParseRequestURI splits no fragment and refuses empty
 * and relative input. ParseInner checks for control bytes, splits off the scheme and the query,
 * reads an authority after '//', and unescapes host and path through Unescape, whose mode sets how
 * strict it is.
 */
#include "platform/url/url.h"

#include <algorithm>

#include "platform/gofmt/gofmt.h"

namespace platform::url {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

enum class Mode { kPath, kHost, kFragment };

// The characters a host may hold unescaped.
bool HostKeeps(char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']': case '<': case '>': case '"': case '-': case '_': case '.': case '~':
      return true;
    default:
      return false;
  }
}

// Decodes %XX escapes. A % not followed by two hex digits fails, and the message quotes up to
// three characters from the %.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail(gofmt::Sprintf("invalid URL escape %s", gofmt::Quote(std::string(s.substr(i, 3)))));
      }
      // In a host, only escapes of bytes 0x80 and above, or %25, are accepted: %41 fails while %C3
      // passes.
      if (mode == Mode::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(gofmt::Sprintf("invalid URL escape %s", gofmt::Quote(std::string(s.substr(i, 3)))));
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
      continue;
    }
    // Bytes of 0x80 and above pass unchecked. Other host characters must be in HostKeeps.
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && !HostKeeps(c)) {
      return Fail(gofmt::Sprintf("invalid character %s in host name", gofmt::Quote(std::string(1, c))));
    }
    out += c;
  }
  return out;
}

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

struct Scheme {
  std::string scheme;
  std::string_view rest;
};

// A leading digit, +, - or . means there is no scheme. Letters, and then digits or those signs, up
// to a ':' form the scheme. Any other character before a colon means there is none, so a/b:c has
// no scheme.
Result<Scheme> GetScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return Scheme{"", raw};
      continue;
    }
    if (c == ':') {
      // Text that starts with ':' is an error, not a relative path.
      if (i == 0) return Fail("missing protocol scheme");
      return Scheme{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return Scheme{"", raw};
  }
  return Scheme{"", raw};
}

bool ValidPort(std::string_view port) {
  // An empty port passes. Otherwise it must be a colon followed only by digits, so a lone ':' also
  // passes.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  // A bracketed host has its port checked after the last ']'; any other host has it checked from
  // its last ':'.
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!ValidPort(port)) return Fail(gofmt::Sprintf("invalid port %s after host", gofmt::Quote(std::string(port))));
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidPort(port)) return Fail(gofmt::Sprintf("invalid port %s after host", gofmt::Quote(std::string(port))));
  }
  return Unescape(host, Mode::kHost);
}

Result<URL> ParseInner(std::string_view raw, bool viaRequest) {
  if (HasControlByte(raw)) return Fail("net/url: invalid control character in URL");
  if (raw.empty() && viaRequest) return Fail("empty url");
  URL u;
  // A lone "*" becomes the path without further checks.
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto sch = GetScheme(raw);
  if (!sch) return std::unexpected(sch.error());
  // The scheme is lowercased, so HTTP and http compare equal.
  for (char& c : sch->scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  u.scheme = sch->scheme;
  std::string_view rest = sch->rest;
  if (rest.ends_with("?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (viaRequest) return Fail("invalid URI for request");
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    // Without a scheme, a colon before any slash fails: 1a:b reaches here because a leading digit
    // ruled out a scheme.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  // An authority is read after '//' when there is a scheme, or by Parse unless the text begins
  // with three slashes. Requests without a scheme keep //x as the path.
  if ((!u.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    // The last '@' splits off the userinfo, so the user part may itself hold '@'. Bytes of 0x80
    // and above are allowed in it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      hostPart = authority.substr(at + 1);
      for (char c : u.user) {
        if (!IsAlnum(c) && std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos &&
            static_cast<unsigned char>(c) < 0x80) {
          return Fail("net/url: invalid userinfo");
        }
      }
    }
    auto host = ParseHost(hostPart);
    if (!host) return std::unexpected(host.error());
    u.host = *host;
  }
  // The path is whatever follows the authority, or the whole rest when there is none; it may be
  // empty.
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return std::unexpected(path.error());
  u.path = *path;
  return u;
}

// Every error from either entry point is prefixed with the quoted input.
Error Wrap(std::string_view text, const Error& reason) {
  return Error(gofmt::Sprintf("parse %s: %s", gofmt::Quote(text), reason.Text()));
}

}  // namespace

Result<URL> ParseRequestURI(std::string_view text) {
  auto u = ParseInner(text, true);
  if (!u) return Fail(Wrap(text, u.error()));
  return u;
}

Result<URL> Parse(std::string_view text) {
  std::string_view base = text;
  std::string fragment;
  // The fragment is cut at the first '#' and unescaped before the rest is parsed, so a bad escape
  // there is reported first.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    base = text.substr(0, hash);
    auto f = Unescape(text.substr(hash + 1), Mode::kFragment);
    if (!f) return Fail(Wrap(text, f.error()));
    fragment = *f;
  }
  auto u = ParseInner(base, false);
  if (!u) return Fail(Wrap(text, u.error()));
  u->fragment = std::move(fragment);
  return u;
}

}  // namespace platform::url
