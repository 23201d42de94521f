#pragma once
// The system's table of media types by file extension: "/etc/mime.types"
// (Debian's media-types package), lines of a type followed by its
// extensions, blanks between, "#" starting a comment. A later line wins
// over an earlier one for the same extension. Text types that name no
// charset get "; charset=utf-8".

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::sniff {

inline constexpr const char* kSystemTypeTable = "/etc/mime.types";
// The most of the table read; a larger file counts only up to there (the
// system's is about 60 KiB).
inline constexpr std::size_t kMaxTypeTable = 1024 * 1024;

// Extension with its dot, in lower case -> type.
using TypeTable = std::unordered_map<std::string, std::string>;

TypeTable ParseTypeTable(std::string_view text);

// The type of ext (with its dot, compared without case) in the system's
// table, read once on the first call; empty when the table names none or
// cannot be read.
std::string SystemTypeByExtension(std::string_view ext);

}  // namespace platform::sniff
