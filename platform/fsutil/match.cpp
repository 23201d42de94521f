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
// chunk is still parsed so that malformed patterns are reported, unless the
// pattern is known to be well formed.
Result<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s, bool well_formed = false) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    if (failed && well_formed) return ChunkMatch{};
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

namespace {

// Match; for a pattern known to be well formed the parts that only look for
// malformed text are skipped, so a long pattern costs little per name.
Result<bool> MatchIn(std::string_view pattern, std::string_view name, bool well_formed) {
next_chunk:
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it crosses a separator.
      return name.find(kSeparator) == std::string_view::npos;
    }
    auto m = MatchChunk(c.chunk, name, well_formed);
    if (m && m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    if (!m) return std::unexpected(m.error());
    if (c.star) {
      for (size_t i = 0; i < name.size() && !IsSeparator(name[i]); ++i) {
        auto mm = MatchChunk(c.chunk, name.substr(i + 1), well_formed);
        if (mm && mm->ok) {
          // The last chunk must use up the name.
          if (pattern.empty() && !mm->rest.empty()) continue;
          name = mm->rest;
          goto next_chunk;
        }
        if (!mm) return std::unexpected(mm.error());
      }
    }
    if (well_formed) return false;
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

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) { return MatchIn(pattern, name, false); }

namespace {

// The first character that Match treats specially, or npos.
size_t FirstMeta(std::string_view path) {
  const std::string_view magic = kSeparator == '\\' ? "*?[" : "*?[\\";
  return path.find_first_of(magic);
}

}  // namespace

bool HasMeta(std::string_view path) { return FirstMeta(path) != std::string_view::npos; }

namespace {

// One class bound as GetEsc reads it at c[i]; advances i past it. False when
// GetEsc would report the pattern malformed.
bool SkipEsc(std::string_view c, size_t& i) {
  if (i >= c.size() || c[i] == '-' || c[i] == ']') return false;
  if (c[i] == '\\') {
    if (++i >= c.size()) return false;
  }
  auto [r, n] = DecodeRune(c.substr(i));
  i += n;
  return !(r == kRuneError && n == 1) && i < c.size();
}

// For every prefix of a chunk (ok[k] for the first k bytes) whether
// MatchChunk(prefix, "") parses it without a syntax error. A prefix is parsed
// as the whole chunk is, up to its end, so one pass gives every answer: a
// prefix ending inside a class or right after an escaping backslash is
// malformed, and so is every prefix past a malformed part.
void WellFormedPrefixes(std::string_view c, char* ok) {
  const size_t n = c.size();
  ok[0] = 1;
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    if (c[i] == '[') {
      ++i;
      if (i < n && c[i] == '^') ++i;
      int nrange = 0;
      bool closed = false;
      while (true) {
        if (i < n && c[i] == ']' && nrange > 0) {
          ++i;
          closed = true;
          break;
        }
        if (!SkipEsc(c, i)) break;
        if (c[i] == '-' && !SkipEsc(c, ++i)) break;
        ++nrange;
      }
      if (!closed) i = n;
      for (size_t k = start + 1; k < i; ++k) ok[k] = 0;
      ok[i] = closed ? 1 : 0;
      if (!closed) return;
    } else if (c[i] == '\\') {
      ok[i + 1] = 0;
      if (i + 1 >= n) return;
      i += 2;
      ok[i] = 1;
    } else {
      ok[++i] = 1;
    }
  }
}

// Which prefixes of a pattern Match(prefix, "") reports malformed, for all
// prefixes at the cost of one pass. That call fails when some chunk of the
// prefix is malformed, unless the prefix is stars alone (which match the
// empty name at once); the chunks of a prefix are those of the pattern up
// to the cut, the last one cut short.
class MalformedPrefixes {
 public:
  explicit MalformedPrefixes(std::string_view pattern) : ok_(pattern.size() + 1, 1) {
    non_star_ = pattern.find_first_not_of('*');
    if (non_star_ == std::string_view::npos) non_star_ = pattern.size();
    std::string_view rest = pattern;
    bool bad = false;
    while (!rest.empty()) {
      const Chunk c = ScanChunk(rest);
      const size_t begin = static_cast<size_t>(c.chunk.data() - pattern.data());
      chunks_.push_back({static_cast<size_t>(rest.data() - pattern.data()), begin, bad});
      WellFormedPrefixes(c.chunk, ok_.data() + begin);
      bad = bad || !ok_[begin + c.chunk.size()];
      rest = c.rest;
    }
  }

  bool At(size_t end) const {
    if (end <= non_star_) return false;
    // The chunk whose stars begin last at or before end holds the cut.
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), end,
                               [](size_t e, const ChunkAt& c) { return e < c.stars; });
    const ChunkAt& c = *std::prev(it);
    if (c.bad_before) return true;
    return end > c.text && !ok_[end];
  }

 private:
  struct ChunkAt {
    size_t stars;     // where its leading stars begin
    size_t text;      // where its text begins
    bool bad_before;  // an earlier chunk is malformed
  };
  std::vector<char> ok_;
  std::vector<ChunkAt> chunks_;
  size_t non_star_ = 0;
};

// How far one expansion may go: the entries it may read, and whether it
// enters directories reached through links.
struct Budget {
  GlobBudget* shared = nullptr;  // none: unbounded
  bool follow = true;
};

// literal: dir was written in the pattern (not found by expanding it), so
// a link there is followed even when expansions never follow one.
Status GlobIn(const std::string& dir, std::string_view pattern, bool well_formed, std::vector<std::string>& matches,
              Budget& budget, bool literal) {
  if (budget.shared != nullptr && budget.shared->exhausted) return {};
  auto info = (literal || budget.follow) ? Stat(dir) : Lstat(dir);
  if (!info || info->type != FileType::kDirectory) return {};
  auto names = ReadDirNames(dir);
  if (!names) return {};
  if (budget.shared != nullptr) {
    if (names->size() > budget.shared->left) {
      budget.shared->exhausted = true;
      budget.shared->left = 0;
      return {};
    }
    budget.shared->left -= names->size();
  }
  std::sort(names->begin(), names->end());
  for (const auto& n : *names) {
    auto m = MatchIn(pattern, n, well_formed);
    if (!m) return std::unexpected(m.error());
    if (*m) matches.push_back(Join({dir, n}));
  }
  return {};
}

// Go stops recursing after this many nested directory levels.
constexpr int kGlobDepthLimit = 10000;

// Go's recursive glob, one level at a time from the deepest up: level t is
// the pattern cut before its last separator t times, each level's directory
// part expanded first and its last element matched in every directory found.
// The levels are views of the pattern, checked for syntax errors in one
// pass, so a pattern of many elements costs linear time and no stack.
Result<std::vector<std::string>> GlobLevels(std::string_view pattern, Budget& budget) {
  std::vector<std::string> matches;
  if (FirstMeta(pattern) == std::string_view::npos) {
    if (Lstat(std::string(pattern))) matches.emplace_back(pattern);
    return matches;
  }
  const size_t first_meta = FirstMeta(pattern);
  const MalformedPrefixes malformed(pattern);
  std::vector<std::string_view> files;  // each level's last element, top level first
  size_t end = pattern.size();          // the level's pattern is pattern[0:end]
  std::string dir;
  for (int depth = 0;; ++depth) {
    if (depth == kGlobDepthLimit || malformed.At(end)) return BadPatternError();
    size_t sep = end;
    while (sep > 0 && !IsSeparator(pattern[sep - 1])) --sep;
    files.push_back(pattern.substr(sep, end - sep));
    // The directory part without its trailing separator ("." when empty; a
    // lone leading separator stays).
    if (sep == 0) {
      dir = ".";
      break;
    }
    const size_t dir_end = sep == 1 ? 1 : sep - 1;
    if (first_meta >= dir_end) {
      dir = std::string(pattern.substr(0, dir_end));
      break;
    }
    end = dir_end;
  }
  // Every level passed, so each last element is well formed on its own.
  if (auto s = GlobIn(dir, files.back(), true, matches, budget, true); !s) return std::unexpected(s.error());
  for (size_t level = files.size() - 1; level-- > 0;) {
    std::vector<std::string> found;
    for (const auto& d : matches) {
      if (auto s = GlobIn(d, files[level], true, found, budget, false); !s) return std::unexpected(s.error());
      if (budget.shared != nullptr && budget.shared->exhausted) break;
    }
    matches = std::move(found);
  }
  return matches;
}

}  // namespace

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  Budget unbounded;
  return GlobLevels(pattern, unbounded);
}

Result<BoundedGlob> GlobBounded(std::string_view pattern, GlobBudget& shared) {
  Budget budget{&shared, false};
  auto matches = GlobLevels(pattern, budget);
  if (!matches) return std::unexpected(matches.error());
  return BoundedGlob{std::move(*matches), shared.exhausted};
}

Result<BoundedGlob> GlobBounded(std::string_view pattern, std::size_t max_entries) {
  GlobBudget budget{max_entries};
  return GlobBounded(pattern, budget);
}

}  // namespace platform::fsutil
