#pragma once
// Temporary files and directories of ours, made and registered with the
// process's ways out in one step (platform/exits): whatever way the process
// ends, none is left behind. Each is removed when its TempPath goes, unless
// it was kept or released (exits::TempPath).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"

namespace platform::fsutil {

using exits::TempPath;

// A new directory with permission 0700 in dir (the system temporary
// directory when empty), named as MkdirTemp names it.
Result<TempPath> MakeTempDir(const std::string& dir, std::string_view pattern);

// A new file of ours, open for reading and writing.
struct TempFile {
  TempPath path;
  File file;
};

// Creates path with perm; fails when anything (a link included) is there.
Result<TempFile> CreateTempFile(const std::string& path, mode_t perm, exits::Kind kind = exits::Kind::kFile);

// A new file in dir (the system temporary directory when empty) named by
// pattern with its last "*" replaced by a random string (appended when there
// is none).
Result<TempFile> CreateTemp(const std::string& dir, std::string_view pattern, mode_t perm = 0600);

}  // namespace platform::fsutil
