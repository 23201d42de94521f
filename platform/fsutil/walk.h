#pragma once
// A directory-tree walk with the semantics of Go's filepath.WalkDir.

#include <functional>
#include <string>

#include "platform/error/error.h"
#include "platform/fsutil/fs.h"

namespace platform::fsutil {

enum class WalkAction {
  kContinue,
  // On a directory: do not enter it. On a file: skip the rest of the
  // directory that holds it.
  kSkipDir,
  // End the walk without an error.
  kSkipAll,
};

// Called for every path, the root first, each directory before its entries,
// entries in name order. Symbolic links are reported, never followed.
//
// err is set in two cases: the root cannot be inspected (entry is null), or a
// directory cannot be listed (the second call for that directory, after the
// first one with err null). Returning an error ends the walk with it.
using WalkDirFunc =
    std::function<Result<WalkAction>(const std::string& path, const DirEntry* entry, const Error* err)>;

Status WalkDir(const std::string& root, const WalkDirFunc& fn);

}  // namespace platform::fsutil
