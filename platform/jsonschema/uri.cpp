/*
 * Splits, resolves and checks URI references by working on the text directly. Split cuts a string
 * into the five RFC 3986 components as views into the input. ResolveURI resolves a split reference
 * against a split base with Merge and RemoveDotSegments, then rebuilds the result with Recompose.
 * IsAbsoluteURI checks the grammar one component at a time through AllOf, IsAuthority, IsHost and
 * the IPv4 and IPv6 checkers. The views in Parts point into the caller's strings, so they last
 * only as long as those strings. StripFragment, FragmentOf, HasFragment and PercentDecode work on
 * the raw text, and the first '#' always starts the fragment.
 */
#include "platform/jsonschema/uri.h"

#include <cctype>
#include <optional>

namespace platform::jsonschema::detail {
namespace {

// Every view points into the string given to Split. An absent component is kept apart from a
// present but empty one: "a?" has an empty query while "a" has none, and Recompose relies on this
// to write the '?' back. The path is always set, though it may be empty.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// These are plain ASCII ranges, so bytes from 0x80 up are never letters or digits, whatever the
// locale.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The split of RFC 3986 appendix B.
Parts Split(std::string_view s) {
  Parts p;
  // The fragment is cut first, so a '?' or ':' inside it is not taken for a query or a scheme:
  // "a#b?c" has fragment "b?c" and no query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  size_t colon = s.find(':');
  // A colon ends a scheme only if it is not the first character and no '/' comes before it, so
  // "./a:b" stays a path while "urn:x" gives scheme "urn" and path "x". The scheme's characters
  // are not checked here.
  if (colon != std::string_view::npos && colon > 0 && s.substr(0, colon).find('/') == std::string_view::npos) {
    p.scheme = s.substr(0, colon);
    s = s.substr(colon + 1);
  }
  if (s.starts_with("//")) {
    // The authority runs from after "//" to the next '/' or to the end, and the path keeps its
    // leading slash: "//h/p" gives authority "h" and path "/p", and "//h" gives authority "h" and
    // an empty path.
    size_t slash = s.find('/', 2);
    p.authority = s.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = s;
  return p;
}

// Consumes the input from the front and builds the output one segment at a time. Trace of
// "/a/b/../c": "/a" and then "/b" are appended; "/../c" becomes "/c" and removes "/b" from the
// output; "/c" is appended, giving "/a/c".
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last output segment together with its slash. If the output has no slash, it is
      // emptied.
      size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The next segment runs from the start, leading slash included, up to the next slash that is
      // not the first character.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// If the base has an authority and an empty path, the reference path gets a leading slash.
// Otherwise the base path up to and including its last '/' is put in front, and a base path
// without a slash adds nothing. For example, base "/a/b" with "c" gives "/a/c".
std::string Merge(const Parts& base, std::string_view ref_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(ref_path);
  size_t last = base.path.rfind('/');
  if (last == std::string_view::npos) return std::string(ref_path);
  return std::string(base.path.substr(0, last + 1)) + std::string(ref_path);
}

// Each delimiter is written only for a component that is present, so a present but empty query
// still gives a trailing "?". The path is appended exactly as given.
std::string Recompose(const Parts& p, const std::string& path) {
  std::string out;
  if (p.scheme) out.append(*p.scheme).push_back(':');
  if (p.authority) out.append("//").append(*p.authority);
  out.append(path);
  if (p.query) out.append("?").append(*p.query);
  if (p.fragment) out.append("#").append(*p.fragment);
  return out;
}

bool IsUnreserved(char c) {
  // Bytes from 0x80 up pass as unreserved, which lets the UTF-8 of IRIs through.
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Every character is unreserved, a sub-delimiter, a valid %XX escape or one of
// the extra characters.
bool AllOf(std::string_view s, std::string_view extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the '%': "%4" at the end of the text or "%G1" makes
      // the whole string fail.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (IsUnreserved(c) || IsSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// A bracketed host is either an IPvFuture literal "v<hex>.<chars>" or an IPv6 address. Any other
// host is a reg-name, which passes if made only of unreserved characters, sub-delimiters and
// escapes, so an empty host passes too.
bool IsHost(std::string_view host) {
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    if (!inner.empty() && (inner[0] == 'v' || inner[0] == 'V')) {
      size_t dot = inner.find('.');
      // The condition dot < 2 requires at least one hex digit after the 'v', and the last test
      // requires text after the dot: "v1.x" passes and "v.x" fails.
      if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
      for (char c : inner.substr(1, dot - 1))
        if (!IsHex(c)) return false;
      return AllOf(inner.substr(dot + 1), ":");
    }
    return IsIPv6(inner);
  }
  return AllOf(host, "");
}

bool IsAuthority(std::string_view a) {
  // User info ends at the last '@' and may hold ':'. The port that follows the host may only hold
  // digits, and it may be empty, so "h:" passes. After ']', only a ':' and a port may follow.
  if (size_t at = a.rfind('@'); at != std::string_view::npos) {
    if (!AllOf(a.substr(0, at), ":")) return false;
    a = a.substr(at + 1);
  }
  std::string_view host = a;
  std::string_view port;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = a.substr(0, close + 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else if (size_t colon = a.find(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  for (char c : port)
    if (!IsDigit(c)) return false;
  return IsHost(host);
}

}  // namespace

std::string ResolveURI(std::string_view base_text, std::string_view reference) {
  Parts r = Split(reference);
  Parts b = Split(base_text);
  Parts t;
  std::string path;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        path = std::string(b.path);
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with("/")) {
          path = RemoveDotSegments(r.path);
        } else {
          path = RemoveDotSegments(Merge(b, r.path));
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return Recompose(t, path);
}

std::string_view StripFragment(std::string_view uri) {
  size_t hash = uri.find('#');
  return hash == std::string_view::npos ? uri : uri.substr(0, hash);
}

std::string_view FragmentOf(std::string_view uri) {
  size_t hash = uri.find('#');
  // Without a '#' this gives an empty view, the same as for "x#"; HasFragment tells the two apart.
  return hash == std::string_view::npos ? std::string_view() : uri.substr(hash + 1);
}

bool HasFragment(std::string_view uri) { return uri.find('#') != std::string_view::npos; }

// This relies on Split, which does not check the scheme's characters, so "1:x" counts as having a
// scheme.
bool HasScheme(std::string_view uri) { return Split(uri).scheme.has_value(); }

// Decoded bytes may take any value, '/' included, and '+' is left as it is. Hex digits of either
// case are accepted: "a%2fb" and "a%2Fb" both give "a/b".
std::string PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);  // most references
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool IsIPv4(std::string_view s) {
  int parts = 0;
  while (true) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s = s.substr(dot + 1);
  }
  return parts == 4;
}

bool IsIPv6(std::string_view s) {
  // Count 16-bit groups on either side of an optional "::"; a dotted IPv4
  // tail counts as two groups.
  auto groups = [](std::string_view part, bool allow_ipv4_tail) -> int {
    if (part.empty()) return 0;
    int n = 0;
    while (true) {
      size_t colon = part.find(':');
      std::string_view g = part.substr(0, colon);
      if (colon == std::string_view::npos && allow_ipv4_tail && g.find('.') != std::string_view::npos) {
        return IsIPv4(g) ? n + 2 : -1;
      }
      if (g.empty() || g.size() > 4) return -1;
      for (char c : g)
        if (!IsHex(c)) return -1;
      ++n;
      if (colon == std::string_view::npos) return n;
      part = part.substr(colon + 1);
    }
  };
  size_t dbl = s.find("::");
  if (dbl == std::string_view::npos) return groups(s, true) == 8;
  // Also catches ":::", since the second search starts one character after the first "::" and
  // finds an overlapping one.
  if (s.find("::", dbl + 1) != std::string_view::npos) return false;
  int left = groups(s.substr(0, dbl), false);
  int right = groups(s.substr(dbl + 2), true);
  return left >= 0 && right >= 0 && left + right <= 7;
}

// The scheme must start with a letter and may then hold letters, digits, '+', '-' and '.'. The
// fragment and then the query are cut off and each checked against the pchar set plus '/' and '?'.
// An authority is checked only after "//". The rest of the path may hold pchar and '/'.
bool IsAbsoluteURI(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(s[0])) return false;
  for (char c : s.substr(0, colon))
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  std::string_view rest = s.substr(colon + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!AllOf(rest.substr(hash + 1), ":@/?")) return false;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    if (!AllOf(rest.substr(q + 1), ":@/?")) return false;
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    size_t slash = rest.find('/', 2);
    std::string_view authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    if (!IsAuthority(authority)) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return AllOf(rest, ":@/");
}

}  // namespace platform::jsonschema::detail
