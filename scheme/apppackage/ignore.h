#pragma once
// The ignore file: ".kolvignore" at the extension root and in each plugin
// directory lists what must not be packaged or uploaded, one pattern a line.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace internal::packager {

inline constexpr const char* kIgnoreFileName = ".kolvignore";
// Longest line, its line end included.
inline constexpr std::size_t kMaxIgnoreLine = 65536;

// Payload of the "file not found at %s" error, which every caller treats as
// "no patterns".
struct IgnoreFileNotFound {};

// Receives warnings that must not stop the caller.
using Warn = std::function<void(const std::string&)>;
// Writes "Warning: <text>" to standard error.
void WarnOnStderr(const std::string& text);

// The patterns of an ignore file in file order. Empty lines and lines
// starting with "#" are skipped; blanks are kept; a carriage return before
// the line feed is dropped. A line longer than kMaxIgnoreLine is skipped
// with a warning and the lines after it still count, so one bad line never
// hides the rest. A missing file fails with "file not found at <path>"; a
// file that cannot be opened fails with the system error.
platform::Result<std::vector<std::string>> GetIgnorePatterns(const std::string& path, const Warn& warn = WarnOnStderr);

// Whether the path (as a directory walk gives it) is covered by a pattern:
// each pattern, and each path its glob expansion (relative patterns expand
// against the working directory) yields, is compared with the whole path,
// with the path's extension, with its base name, and with its trailing
// elements.
bool ShouldIgnore(const std::string& path, const std::vector<std::string>& patterns);

}  // namespace internal::packager
