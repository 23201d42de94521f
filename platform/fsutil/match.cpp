#include "platform/fsutil/match.h"

#include <algorithm>
#include <optional>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

std::unexpected<Error> BadPatternError() { return Fail(Error(kErrBadPattern).With(BadPattern{})); }

// Decodes one UTF-8 sequence like Go's utf8.DecodeRuneInString: an invalid
// sequence yields kRuneError and a width of 1.
std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need) return {kRuneError, 1};
  for (size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need};
}

struct Chunk {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

// Splits off a leading run of stars and the literal text up to the next star
// outside a class.
Chunk ScanChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      inrange = true;
    } else if (ch == ']') {
      inrange = false;
    } else if (ch == '*' && !inrange) {
      break;
    }
  }
  c.chunk = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

// One class bound, escapes resolved.
Result<std::pair<char32_t, std::string_view>> GetEsc(std::string_view chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return BadPatternError();
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return BadPatternError();
  }
  auto [r, n] = DecodeRune(chunk);
  bool bad = r == kRuneError && n == 1;
  chunk.remove_prefix(n);
  if (chunk.empty()) bad = true;
  if (bad) return BadPatternError();
  return std::pair{r, chunk};
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// Matches chunk against the start of s. After a mismatch the rest of the
// chunk is still parsed so that malformed patterns are reported.
Result<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s) {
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
          auto lo = GetEsc(chunk);
          if (!lo) return std::unexpected(lo.error());
          char32_t hi_r = lo->first;
          chunk = lo->second;
          if (chunk[0] == '-') {
            auto hi = GetEsc(chunk.substr(1));
            if (!hi) return std::unexpected(hi.error());
            hi_r = hi->first;
            chunk = hi->second;
          }
          if (lo->first <= r && r <= hi_r) match = true;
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
        if (chunk.empty()) return BadPatternError();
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
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
next_chunk:
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it crosses a separator.
      return name.find(kSeparator) == std::string_view::npos;
    }
    auto m = MatchChunk(c.chunk, name);
    if (m && m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    if (!m) return std::unexpected(m.error());
    if (c.star) {
      for (size_t i = 0; i < name.size() && !IsSeparator(name[i]); ++i) {
        auto mm = MatchChunk(c.chunk, name.substr(i + 1));
        if (mm && mm->ok) {
          // The last chunk must use up the name.
          if (pattern.empty() && !mm->rest.empty()) continue;
          name = mm->rest;
          goto next_chunk;
        }
        if (!mm) return std::unexpected(mm.error());
      }
    }
    // No match; still report a malformed remainder.
    while (!pattern.empty()) {
      const Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      auto check = MatchChunk(rest.chunk, "");
      if (!check) return std::unexpected(check.error());
    }
    return false;
  }
  return name.empty();
}

bool HasMeta(std::string_view path) {
  const std::string_view magic = kSeparator == '\\' ? "*?[" : "*?[\\";
  return path.find_first_of(magic) != std::string_view::npos;
}

namespace {

std::string CleanGlobPath(std::string_view path) {
  if (path.empty()) return ".";
  if (path.size() == 1 && IsSeparator(path[0])) return std::string(path);
  return std::string(path.substr(0, path.size() - 1));
}

// How far one expansion may go: the entries it may read, and whether it
// enters directories reached through links.
struct Budget {
  std::size_t left = 0;
  bool bounded = false;
  bool follow = true;
  bool exhausted = false;
};

// literal: dir was written in the pattern (not found by expanding it), so
// a link there is followed even when expansions never follow one.
Status GlobIn(const std::string& dir, std::string_view pattern, std::vector<std::string>& matches, Budget& budget,
              bool literal) {
  if (budget.exhausted) return {};
  auto info = (literal || budget.follow) ? Stat(dir) : Lstat(dir);
  if (!info || info->type != FileType::kDirectory) return {};
  auto names = ReadDirNames(dir);
  if (!names) return {};
  if (budget.bounded) {
    if (names->size() > budget.left) {
      budget.exhausted = true;
      budget.left = 0;
      return {};
    }
    budget.left -= names->size();
  }
  std::sort(names->begin(), names->end());
  for (const auto& n : *names) {
    auto m = Match(pattern, n);
    if (!m) return std::unexpected(m.error());
    if (*m) matches.push_back(Join({dir, n}));
  }
  return {};
}

// Go stops recursing after this many nested directory levels.
constexpr int kGlobDepthLimit = 10000;

Result<std::vector<std::string>> GlobWithLimit(std::string_view pattern, int depth, Budget& budget) {
  if (depth == kGlobDepthLimit) return BadPatternError();
  if (auto ok = Match(pattern, ""); !ok) return std::unexpected(ok.error());
  std::vector<std::string> matches;
  if (!HasMeta(pattern)) {
    if (Lstat(std::string(pattern))) matches.emplace_back(pattern);
    return matches;
  }
  auto [dir_raw, file] = Split(pattern);
  const std::string dir = CleanGlobPath(dir_raw);
  if (!HasMeta(dir)) {
    if (auto s = GlobIn(dir, file, matches, budget, true); !s) return std::unexpected(s.error());
    return matches;
  }
  if (dir == pattern) return BadPatternError();
  auto dirs = GlobWithLimit(dir, depth + 1, budget);
  if (!dirs) return dirs;
  for (const auto& d : *dirs) {
    if (auto s = GlobIn(d, file, matches, budget, false); !s) return std::unexpected(s.error());
    if (budget.exhausted) break;
  }
  return matches;
}

}  // namespace

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  Budget unbounded;
  return GlobWithLimit(pattern, 0, unbounded);
}

Result<BoundedGlob> GlobBounded(std::string_view pattern, std::size_t max_entries) {
  Budget budget{max_entries, true, false, false};
  auto matches = GlobWithLimit(pattern, 0, budget);
  if (!matches) return std::unexpected(matches.error());
  return BoundedGlob{std::move(*matches), budget.exhausted};
}

}  // namespace platform::fsutil
