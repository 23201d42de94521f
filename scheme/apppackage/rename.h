#pragma once
// Renaming that never replaces what is already at the new name.

#include <string>

#include "platform/error/error.h"

namespace scheme::apppackage {

// Renames from to to unless something exists at to; then it fails like a
// rename does, with "rename <from> <to>: file exists". A rename that only
// changes letter case on a file system that ignores case is allowed (the
// "existing" file is the file itself).
platform::Status RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace scheme::apppackage
