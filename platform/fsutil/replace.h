#pragma once
// Replacing a file's content in one step.

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::fsutil {

// Writes data to a new file in the same directory as path and renames it over
// path, so a crash or failure never leaves path half-written. An existing
// file keeps its permission bits; a new one gets perm less the umask. A path
// that is a symbolic link is written through to the file it names, and the
// link stays.
Status ReplaceFile(const std::string& path, std::string_view data, mode_t perm = 0777);

}  // namespace platform::fsutil
