#pragma once
// File-name globbing with the semantics of Go's path/filepath Match and Glob.
//
// Pattern syntax:
//   '*'         any sequence of non-separator characters
//   '?'         any single non-separator character
//   '[' ['^'] { lo ['-' hi] } ']'   a character class, '^' negates it
//   '\\' c      the character c (also inside classes)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::fsutil {

// Payload of the malformed-pattern error, so callers can test Is<BadPattern>.
struct BadPattern {};
inline constexpr const char* kErrBadPattern = "syntax error in pattern";

// A pattern parsed once, for matching many names. Each class is kept as
// its ranges, sorted and merged (and a bitmap of its ASCII part), so one
// character of a name is tested against a class in O(log ranges) however
// long the class is written. A chunk of many elements after a star is
// looked for at every start at once, one machine word per 64 elements
// (kSearchMaxWords words at most; longer chunks are tried start by start),
// so a name of n bytes costs about n times the pattern's chunks, not its
// elements.
class GlobPattern {
 public:
  // Fails with kErrBadPattern when some part of the pattern is malformed,
  // exactly when Match fails (whatever the name).
  static Result<GlobPattern> Compile(std::string_view pattern);
  bool Matches(std::string_view name) const;

  // Chunks of at least this many elements are looked for at every start at
  // once; shorter ones cost little tried start by start.
  static constexpr std::size_t kSearchMinElements = 8;
  // Words of one such search's state (elements / 64, rounded up).
  static constexpr std::size_t kSearchMaxWords = 8;
  // Words of the table of one chunk's classes above ASCII, past which each
  // class is asked in turn.
  static constexpr std::size_t kSearchMaxRuneWords = 1 << 16;

 private:
  struct Class {
    bool negated = false;
    std::uint64_t ascii[2] = {0, 0};
    std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, disjoint
    bool Has(char32_t r) const;
  };
  enum class Kind : std::uint8_t { kByte, kAny, kClass };
  struct Element {
    Kind kind = Kind::kByte;
    char byte = 0;
    std::uint32_t cls = 0;  // index into classes_
  };
  // A chunk's elements as bit masks (bit j: element j), words each.
  struct Search {
    std::size_t words = 0;
    std::uint16_t byte_mask[256] = {};  // the literal elements of a byte, by index into masks
    std::vector<std::uint64_t> masks;   // mask 0 is empty
    std::vector<std::uint64_t> any;     // the '?' elements
    std::vector<std::uint64_t> ascii;   // 128 masks: the classes that take each ASCII rune
    std::vector<char32_t> starts;       // from 128 up, where the classes' verdicts change
    std::vector<std::uint64_t> above;   // a mask per start; empty when too large
  };
  // A run of elements after a run of stars (or none, at the start).
  struct Chunk {
    bool star = false;
    std::size_t begin = 0;  // elements_[begin, end)
    std::size_t end = 0;
    std::optional<std::size_t> search;  // index into searches_
  };
  // Where the chunk ends when it matches name from pos.
  std::optional<std::size_t> Run(const Chunk& chunk, std::string_view name, std::size_t pos) const;
  // The first start in [from, to] from which the chunk matches (up to the
  // end of name when last), and where it ends.
  std::optional<std::size_t> Find(const Chunk& chunk, std::string_view name, std::size_t from, std::size_t to,
                                  bool last) const;
  // The classes' elements that take rune r, into mask.
  void ClassesTaking(const Chunk& chunk, const Search& t, char32_t r, std::uint64_t* mask) const;
  void Prepare(Chunk& chunk);

  std::vector<Element> elements_;
  std::vector<Class> classes_;
  std::vector<Chunk> chunks_;
  std::vector<Search> searches_;
};

// Whether name matches the whole pattern. A malformed pattern fails with
// kErrBadPattern, whatever the name, as Go's does.
Result<bool> Match(std::string_view pattern, std::string_view name);

// One UTF-8 sequence at the start of s as Go's utf8.DecodeRuneInString
// reads it: an invalid one is U+FFFD, one byte wide (none for "").
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s);

// True when the path holds a character that Match treats specially.
bool HasMeta(std::string_view path);

// The names of existing files that match the pattern, in lexical order per
// directory. A pattern without meta characters yields itself when it exists.
// File-system errors are ignored; only a malformed pattern fails.
Result<std::vector<std::string>> Glob(std::string_view pattern);

struct BoundedGlob {
  std::vector<std::string> matches;
  bool truncated = false;  // the bound was reached; matches holds what was found before
};

// Directory entries that bounded expansions may still read, shared by every
// pattern expanded against it.
struct GlobBudget {
  std::size_t left = 0;
  bool exhausted = false;  // an expansion wanted more than was left
};

// Glob for patterns from files the user may not have written: a directory
// reached through a symbolic link by expansion is never entered (one written
// in the pattern is), and the expansion stops once it would read more
// directory entries than the budget has left (truncated then tells that the
// budget is spent), so no set of patterns costs more than the budget. The
// pattern's length costs linear time and no stack, however many elements it
// has.
Result<BoundedGlob> GlobBounded(std::string_view pattern, GlobBudget& budget);
// The same with a budget of its own.
Result<BoundedGlob> GlobBounded(std::string_view pattern, std::size_t max_entries);

}  // namespace platform::fsutil
