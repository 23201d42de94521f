#pragma once
// Test support: Go's filepath.Match written out plainly, reading the
// pattern's text at every try, as the oracle the compiled GlobPattern is
// checked against (by the tests and the ignore fuzz target).

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fsutil/match.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil::testing {

namespace match_detail {

// getEsc: one class bound; nothing when malformed.
inline std::optional<std::pair<char32_t, std::string_view>> Esc(std::string_view chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return std::nullopt;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return std::nullopt;
  }
  auto [r, n] = DecodeRune(chunk);
  if (r == 0xFFFD && n == 1) return std::nullopt;
  chunk.remove_prefix(n);
  if (chunk.empty()) return std::nullopt;
  return std::pair{r, chunk};
}

// matchChunk: the rest of s after chunk, nothing on a mismatch, Bad when
// the chunk is malformed (checked to its end even after a mismatch).
struct ChunkResult {
  bool bad = false;
  std::optional<std::string_view> rest;
};

inline ChunkResult MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [rr, n] = DecodeRune(s);
          r = rr;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        while (true) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = Esc(chunk);
          if (!lo) return {true, {}};
          char32_t hi = lo->first;
          chunk = lo->second;
          if (chunk[0] == '-') {
            auto h = Esc(chunk.substr(1));
            if (!h) return {true, {}};
            hi = h->first;
            chunk = h->second;
          }
          if (lo->first <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (IsSeparator(s[0])) failed = true;
          s.remove_prefix(DecodeRune(s).second);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return {true, {}};
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return {};
  return {false, s};
}

// scanChunk: stars, then the text up to the next star outside a class.
inline std::pair<bool, std::pair<std::string_view, std::string_view>> Scan(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (pattern[i] == '[') {
      inrange = true;
    } else if (pattern[i] == ']') {
      inrange = false;
    } else if (pattern[i] == '*' && !inrange) {
      break;
    }
  }
  return {star, {pattern.substr(0, i), pattern.substr(i)}};
}

}  // namespace match_detail

// Whether name matches pattern; nothing when the pattern is malformed.
inline std::optional<bool> ReferenceMatch(std::string_view pattern, std::string_view name) {
  using namespace match_detail;
next:
  while (!pattern.empty()) {
    const auto [star, parts] = Scan(pattern);
    const std::string_view chunk = parts.first;
    pattern = parts.second;
    if (star && chunk.empty()) return name.find(kSeparator) == std::string_view::npos;
    auto m = MatchChunk(chunk, name);
    if (m.rest && (m.rest->empty() || !pattern.empty())) {
      name = *m.rest;
      continue;
    }
    if (m.bad) return std::nullopt;
    if (star) {
      for (std::size_t i = 0; i < name.size() && !IsSeparator(name[i]); ++i) {
        auto t = MatchChunk(chunk, name.substr(i + 1));
        if (t.rest) {
          if (pattern.empty() && !t.rest->empty()) continue;
          name = *t.rest;
          goto next;
        }
        if (t.bad) return std::nullopt;
      }
    }
    while (!pattern.empty()) {
      const auto rest = Scan(pattern);
      pattern = rest.second.second;
      if (MatchChunk(rest.second.first, "").bad) return std::nullopt;
    }
    return false;
  }
  return name.empty();
}

}  // namespace platform::fsutil::testing
