#pragma once
// Lexical path helpers with the semantics of Go's path/filepath. The system
// separator lives here alone so that a Windows port changes one place.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::fsutil {

inline constexpr char kSeparator = '/';
inline constexpr char kListSeparator = ':';

inline bool IsSeparator(char c) { return c == kSeparator; }

// Shortest lexically equivalent path: repeated separators collapsed, "."
// elements removed, ".." resolved against the element before it, a trailing
// separator dropped. The empty path cleans to ".".
std::string Clean(std::string_view path);

// The non-empty elements joined by the separator and cleaned; "" when all
// elements are empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string JoinList(const std::vector<std::string>& elems);

// Last element with trailing separators removed; "." for "", "/" for "/".
std::string Base(std::string_view path);
// Everything but the last element, cleaned; "." when there is no separator.
std::string Dir(std::string_view path);
// The suffix of the last element from its final "." on; "" without a dot.
std::string Ext(std::string_view path);
// Splits after the final separator: dir keeps its trailing separator.
std::pair<std::string, std::string> Split(std::string_view path);

bool IsAbs(std::string_view path);
std::string ToSlash(std::string_view path);
std::string FromSlash(std::string_view path);

// A relative path that, joined to base, names the same place as target.
// Fails when target cannot be made relative to base (one absolute, one not,
// or base climbing out with "..").
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace platform::fsutil
