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

// The way taken where the file system cannot rename without replacing: a hard
// link claims the new name atomically, then the old name goes (or, where hard
// links are impossible, a look before a plain rename).
platform::Status RenameByLinking(const std::string& from, const std::string& to);

}  // namespace scheme::apppackage
