#include "platform/fsutil/match.h"

#include <algorithm>
#include <optional>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

}  // namespace

std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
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

namespace {

std::unexpected<Error> BadPatternError() { return Fail(Error(kErrBadPattern).With(BadPattern{})); }

struct Scanned {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

// Splits off a leading run of stars and the literal text up to the next star
// outside a class.
Scanned ScanChunk(std::string_view pattern) {
  Scanned c;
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

// One class bound at c[i], escapes resolved; advances i past it. Nothing
// when the bound is malformed: missing, a bare '-' or ']', a lone
// backslash, a byte that is not UTF-8, or the end of the chunk after it.
std::optional<char32_t> ClassBound(std::string_view c, size_t& i) {
  if (i >= c.size() || c[i] == '-' || c[i] == ']') return std::nullopt;
  if (c[i] == '\\' && ++i >= c.size()) return std::nullopt;
  auto [r, n] = DecodeRune(c.substr(i));
  if (r == kRuneError && n == 1) return std::nullopt;
  i += n;
  if (i >= c.size()) return std::nullopt;
  return r;
}

}  // namespace

bool GlobPattern::Class::Has(char32_t r) const {
  if (r < 128) return (ascii[r >> 6] >> (r & 63)) & 1;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), r,
                             [](char32_t v, const std::pair<char32_t, char32_t>& range) { return v < range.first; });
  return it != ranges.begin() && r <= std::prev(it)->second;
}

Result<GlobPattern> GlobPattern::Compile(std::string_view pattern) {
  GlobPattern p;
  while (!pattern.empty()) {
    const Scanned scanned = ScanChunk(pattern);
    pattern = scanned.rest;
    const std::string_view c = scanned.chunk;
    Chunk chunk{scanned.star, p.elements_.size(), 0};
    for (size_t i = 0; i < c.size();) {
      Element e;
      if (c[i] == '[') {
        Class cls;
        if (++i < c.size() && c[i] == '^') {
          cls.negated = true;
          ++i;
        }
        std::vector<std::pair<char32_t, char32_t>> ranges;
        while (true) {
          if (i < c.size() && c[i] == ']' && !ranges.empty()) {
            ++i;
            break;
          }
          auto lo = ClassBound(c, i);
          if (!lo) return BadPatternError();
          char32_t hi = *lo;
          if (c[i] == '-') {
            auto bound = ClassBound(c, ++i);
            if (!bound) return BadPatternError();
            hi = *bound;
          }
          ranges.emplace_back(*lo, hi);
        }
        // Merged once here, so a name never reads the class as written.
        std::erase_if(ranges, [](const auto& r) { return r.first > r.second; });
        std::sort(ranges.begin(), ranges.end());
        for (const auto& r : ranges) {
          if (!cls.ranges.empty() && r.first <= cls.ranges.back().second + 1) {
            cls.ranges.back().second = std::max(cls.ranges.back().second, r.second);
          } else {
            cls.ranges.push_back(r);
          }
          for (char32_t a = r.first; a <= r.second && a < 128; ++a) cls.ascii[a >> 6] |= std::uint64_t{1} << (a & 63);
        }
        e.kind = Kind::kClass;
        e.cls = static_cast<std::uint32_t>(p.classes_.size());
        p.classes_.push_back(std::move(cls));
      } else if (c[i] == '?') {
        e.kind = Kind::kAny;
        ++i;
      } else {
        if (c[i] == '\\' && ++i >= c.size()) return BadPatternError();
        e.byte = c[i++];
      }
      p.elements_.push_back(e);
    }
    chunk.end = p.elements_.size();
    if (chunk.star) p.Prepare(chunk);
    p.chunks_.push_back(chunk);
  }
  return p;
}

void GlobPattern::Prepare(Chunk& chunk) {
  const std::size_t m = chunk.end - chunk.begin;
  const std::size_t w = (m + 64) / 64;  // bit m tells that the chunk has matched
  if (m < kSearchMinElements || w > kSearchMaxWords) return;
  Search t;
  t.words = w;
  t.masks.assign(w, 0);
  t.any.assign(w, 0);
  std::vector<std::size_t> classes;  // the elements that are classes
  for (std::size_t j = 0; j < m; ++j) {
    const Element& e = elements_[chunk.begin + j];
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (e.kind == Kind::kByte) {
      std::uint16_t& i = t.byte_mask[static_cast<unsigned char>(e.byte)];
      if (i == 0) {
        i = static_cast<std::uint16_t>(t.masks.size() / w);
        t.masks.resize(t.masks.size() + w, 0);
      }
      t.masks[i * w + j / 64] |= bit;
    } else if (e.kind == Kind::kAny) {
      t.any[j / 64] |= bit;
    } else {
      classes.push_back(j);
    }
  }
  if (!classes.empty()) {
    t.ascii.assign(128 * w, 0);
    t.starts.push_back(128);
    for (const std::size_t j : classes) {
      const Class& c = classes_[elements_[chunk.begin + j].cls];
      for (char32_t a = 0; a < 128; ++a) {
        if (c.Has(a) != c.negated) t.ascii[a * w + j / 64] |= std::uint64_t{1} << (j % 64);
      }
      for (const auto& [lo, hi] : c.ranges) {
        if (hi < 128) continue;
        t.starts.push_back(std::max<char32_t>(lo, 128));
        if (hi < 0x10FFFF) t.starts.push_back(hi + 1);
      }
    }
    std::sort(t.starts.begin(), t.starts.end());
    t.starts.erase(std::unique(t.starts.begin(), t.starts.end()), t.starts.end());
    if (t.starts.size() * w <= kSearchMaxRuneWords) {
      // Each range flips its class's bit where it begins and past its end;
      // the verdicts of a stretch are the flips before it, taken together.
      t.above.assign(t.starts.size() * w, 0);
      auto flip = [&](char32_t at, std::size_t j) {
        const auto i = static_cast<std::size_t>(std::lower_bound(t.starts.begin(), t.starts.end(), at) - t.starts.begin());
        t.above[i * w + j / 64] ^= std::uint64_t{1} << (j % 64);
      };
      std::vector<std::uint64_t> negated(w, 0);
      for (const std::size_t j : classes) {
        const Class& c = classes_[elements_[chunk.begin + j].cls];
        if (c.negated) negated[j / 64] |= std::uint64_t{1} << (j % 64);
        for (const auto& [lo, hi] : c.ranges) {
          if (hi < 128) continue;
          flip(std::max<char32_t>(lo, 128), j);
          if (hi < 0x10FFFF) flip(hi + 1, j);
        }
      }
      for (std::size_t k = 0; k < w; ++k) {
        std::uint64_t in = 0;
        for (std::size_t i = 0; i < t.starts.size(); ++i) {
          in ^= t.above[i * w + k];
          t.above[i * w + k] = in ^ negated[k];
        }
      }
    }
  }
  chunk.search = searches_.size();
  searches_.push_back(std::move(t));
}

std::optional<std::size_t> GlobPattern::Run(const Chunk& chunk, std::string_view name, std::size_t pos) const {
  for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
    if (pos >= name.size()) return std::nullopt;
    const Element& e = elements_[k];
    switch (e.kind) {
      case Kind::kByte:
        if (name[pos] != e.byte) return std::nullopt;
        ++pos;
        break;
      case Kind::kAny:
        if (IsSeparator(name[pos])) return std::nullopt;
        pos += DecodeRune(name.substr(pos)).second;
        break;
      case Kind::kClass: {
        const auto [r, n] = DecodeRune(name.substr(pos));
        if (classes_[e.cls].Has(r) == classes_[e.cls].negated) return std::nullopt;
        pos += n;
        break;
      }
    }
  }
  return pos;
}

void GlobPattern::ClassesTaking(const Chunk& chunk, const Search& t, char32_t r, std::uint64_t* mask) const {
  const std::size_t w = t.words;
  if (t.ascii.empty()) {
    std::fill(mask, mask + w, 0);
  } else if (r < 128) {
    std::copy_n(&t.ascii[r * w], w, mask);
  } else if (!t.above.empty()) {
    const auto i = static_cast<std::size_t>(std::upper_bound(t.starts.begin(), t.starts.end(), r) - t.starts.begin()) - 1;
    std::copy_n(&t.above[i * w], w, mask);
  } else {
    std::fill(mask, mask + w, 0);
    for (std::size_t j = 0; j < chunk.end - chunk.begin; ++j) {
      const Element& e = elements_[chunk.begin + j];
      if (e.kind == Kind::kClass && classes_[e.cls].Has(r) != classes_[e.cls].negated) {
        mask[j / 64] |= std::uint64_t{1} << (j % 64);
      }
    }
  }
}

std::optional<std::size_t> GlobPattern::Find(const Chunk& chunk, std::string_view name, std::size_t from,
                                             std::size_t to, bool last) const {
  const std::size_t m = chunk.end - chunk.begin;
  const std::size_t n = name.size();
  // Each element takes a byte at least: no later start fits.
  if (n < m || from > n - m) return std::nullopt;
  to = std::min(to, n - m);
  if (!chunk.search) {
    for (std::size_t s = from; s <= to; ++s) {
      auto end = Run(chunk, name, s);
      if (end && (!last || *end == n)) return end;
    }
    return std::nullopt;
  }
  const Search& t = searches_[*chunk.search];
  const std::size_t w = t.words;
  // Backwards over a window of the name: bit j at p tells that elements j
  // and on match from p (bit m: the chunk has matched). No element takes
  // more than four bytes, so a run from a start at most b ends by b + 4m: a
  // window that far past its last start decides every start in it.
  const std::size_t block = std::max<std::size_t>(64, 4 * m);
  std::vector<std::uint64_t> good;
  std::uint64_t rune[kSearchMaxWords];
  for (std::size_t a = from; a <= to; a += block) {
    const std::size_t b = std::min(to, a + block - 1);
    const std::size_t r = std::min(n, b + 4 * m);
    good.assign((r - a + 1) * w, 0);
    auto at = [&](std::size_t p) { return good.data() + (p - a) * w; };
    for (std::size_t p = r + 1; p-- > a;) {
      std::uint64_t* g = at(p);
      if (!last || p == n) g[m / 64] |= std::uint64_t{1} << (m % 64);
      if (p == n) continue;
      // Element j matches at p and the rest from where it ends: bit j + 1
      // there, moved down to j.
      auto then = [&](const std::uint64_t* mask, std::size_t next) {
        if (next > r) return;
        const std::uint64_t* nx = at(next);
        for (std::size_t k = 0; k < w; ++k) {
          g[k] |= mask[k] & ((nx[k] >> 1) | (k + 1 < w ? nx[k + 1] << 63 : 0));
        }
      };
      if (const std::size_t i = t.byte_mask[static_cast<unsigned char>(name[p])]; i != 0) then(&t.masks[i * w], p + 1);
      const auto [c, width] = DecodeRune(name.substr(p));
      ClassesTaking(chunk, t, c, rune);
      if (!IsSeparator(name[p])) {
        for (std::size_t k = 0; k < w; ++k) rune[k] |= t.any[k];
      }
      then(rune, p + width);
    }
    for (std::size_t s = a; s <= b; ++s) {
      if ((at(s)[0] & 1) == 0) continue;
      auto end = Run(chunk, name, s);
      if (end && (!last || *end == n)) return end;
    }
  }
  return std::nullopt;
}

// Go's matching: each chunk is tried where the name stands and, after a
// star, one byte further at a time up to the next separator; the first
// place it matches is taken and never tried again. The last chunk must use
// up the name.
bool GlobPattern::Matches(std::string_view name) const {
  std::size_t pos = 0;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    const bool last = c + 1 == chunks_.size();
    // A trailing star matches the rest unless it crosses a separator.
    if (chunk.star && chunk.begin == chunk.end) return name.find(kSeparator, pos) == std::string_view::npos;
    if (auto end = Run(chunk, name, pos); end && (!last || *end == name.size())) {
      pos = *end;
      continue;
    }
    if (!chunk.star) return false;
    // The star takes one byte more at a time, never a separator.
    const std::size_t sep = name.find(kSeparator, pos);
    const std::size_t stop = sep == std::string_view::npos ? name.size() : sep;
    if (stop == pos) return false;
    auto end = Find(chunk, name, pos + 1, stop, last);
    if (!end) return false;
    pos = *end;
  }
  return pos == name.size();
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  auto p = GlobPattern::Compile(pattern);
  if (!p) return std::unexpected(p.error());
  return p->Matches(name);
}

namespace {

// The first character that Match treats specially, or npos.
size_t FirstMeta(std::string_view path) {
  const std::string_view magic = kSeparator == '\\' ? "*?[" : "*?[\\";
  return path.find_first_of(magic);
}

}  // namespace

bool HasMeta(std::string_view path) { return FirstMeta(path) != std::string_view::npos; }

namespace {

// For every prefix of a chunk (ok[k] for the first k bytes) whether it
// parses as a chunk without a syntax error. A prefix is parsed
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
        if (!ClassBound(c, i)) break;
        if (c[i] == '-' && !ClassBound(c, ++i)) break;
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
      const Scanned c = ScanChunk(rest);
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
void GlobIn(const std::string& dir, const GlobPattern& pattern, std::vector<std::string>& matches, Budget& budget,
            bool literal) {
  if (budget.shared != nullptr && budget.shared->exhausted) return;
  auto info = (literal || budget.follow) ? Stat(dir) : Lstat(dir);
  if (!info || info->type != FileType::kDirectory) return;
  auto names = ReadDirNames(dir);
  if (!names) return;
  if (budget.shared != nullptr) {
    if (names->size() > budget.shared->left) {
      budget.shared->exhausted = true;
      budget.shared->left = 0;
      return;
    }
    budget.shared->left -= names->size();
  }
  std::sort(names->begin(), names->end());
  for (const auto& n : *names) {
    if (pattern.Matches(n)) matches.push_back(Join({dir, n}));
  }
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
  // Every level passed, so each last element is well formed on its own;
  // each is compiled once for all the directories it is matched in.
  std::vector<GlobPattern> compiled;
  compiled.reserve(files.size());
  for (const auto& f : files) {
    auto p = GlobPattern::Compile(f);
    if (!p) return std::unexpected(p.error());
    compiled.push_back(std::move(*p));
  }
  GlobIn(dir, compiled.back(), matches, budget, true);
  for (size_t level = files.size() - 1; level-- > 0;) {
    std::vector<std::string> found;
    for (const auto& d : matches) {
      GlobIn(d, compiled[level], found, budget, false);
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
