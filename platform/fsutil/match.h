#pragma once
// File-name globbing with the semantics of Go's path/filepath Match and Glob.
//
// Pattern syntax:
//   '*'         any sequence of non-separator characters
//   '?'         any single non-separator character
//   '[' ['^'] { lo ['-' hi] } ']'   a character class, '^' negates it
//   '\\' c      the character c (also inside classes)

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::fsutil {

// Payload of the malformed-pattern error, so callers can test Is<BadPattern>.
struct BadPattern {};
inline constexpr const char* kErrBadPattern = "syntax error in pattern";

// Whether name matches the whole pattern. A malformed pattern fails with
// kErrBadPattern; like Go, the failure may go unnoticed when the match is
// decided before the malformed part is reached.
Result<bool> Match(std::string_view pattern, std::string_view name);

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
