#pragma once
// Removal as a way out does it: async-signal-safe (fixed buffers on the
// stack, raw system calls, no allocation), through descriptors, never
// following a link and never leaving the file system of the tree's top.
// Each gives 0 or an error number.

#include <sys/types.h>

namespace platform::exits::detail {

// The file or directory that was registered; a path that names another one
// now is left alone.
struct Identity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Unlinks a file or link (never a directory).
int RemoveFileRaw(const char* path, const Identity& id);
// Removes a directory and everything below it, with at most kMaxRemoveDepth
// directories open; a path that is not a directory is removed as a file.
int RemoveTreeRaw(const char* path, const Identity& id);
// Unlinks the file and every non-directory beside it named "<name>.<more>".
int RemoveSiblingsRaw(const char* path);

}  // namespace platform::exits::detail
