#pragma once
// Access to the files below one directory through its descriptor. Every
// relative path is resolved beneath the directory by the kernel (openat2 with
// RESOLVE_BENEATH), so a symbolic link or ".." that leads out of it is
// refused, however the tree changes while it is read; links that stay inside
// are followed. An absolute link whose target lies inside is accepted too.
//
// Reads never wait: files are opened non-blocking, must be regular files and
// are read up to a size bound. Errors name the root's path joined with the
// relative path ("open <root>/<rel>: ...") and keep the system error number.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/fs.h"

namespace platform::fsutil {

// Payload of the failure for a path that leads out of the root.
struct OutsideRoot {};
// Payload of the failure for something other than a regular file where a
// file is read.
struct NotRegular {};
// Payload of the failure for a file over the read bound.
struct TooLarge {};

class Root {
 public:
  // Opens dir (links in dir itself are followed). outside names the root in
  // the failure for a path leaving it: "<op> <path>: a symbolic link leads
  // outside <outside>".
  static Result<Root> Open(const std::string& dir, std::string outside = "the root directory");

  Root(Root&& o) noexcept;
  Root& operator=(Root&& o) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }
  // The root's path joined with rel, as errors name it.
  std::string Full(std::string_view rel) const;

  // Opens rel read-only without waiting on a FIFO or device. Regular files
  // and directories are accepted; anything else fails (NotRegular).
  Result<File> OpenFile(std::string_view rel) const;
  // The whole of a regular file, at most limit bytes (TooLarge beyond).
  Result<std::string> ReadFile(std::string_view rel, std::uint64_t limit) const;
  // The entries of a directory sorted by name, typed as listed (a link is
  // never a directory).
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel) const;
  // The directory rel as a root of its own (its failures name it by its path
  // below this root).
  Result<Root> OpenDir(std::string_view rel) const;
  // What rel leads to (links inside followed) and what rel itself is.
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<FileInfo> Lstat(std::string_view rel) const;

  // Renames from to to within the directory dir, never replacing what is at
  // to ("rename <from> <to>: file exists"); a case-only rename on a file
  // system that ignores case is allowed.
  Status RenameNoReplace(std::string_view dir, std::string_view from, std::string_view to) const;

  // Replaces the file at rel with data through a temporary file beside it
  // and a rename, so an interrupted write never leaves half a file. A link
  // inside the root is written at its target; an existing file keeps its
  // permission bits and must be writable (a file without any write bit is
  // refused even for a privileged user); a new file gets new_perm less the
  // umask. The temporary name is short whatever the final name.
  Status WriteFileReplacing(std::string_view rel, std::string_view data, mode_t new_perm) const;

 private:
  Root(int fd, std::string name, std::string outside) : fd_(fd), name_(std::move(name)), outside_(std::move(outside)) {}
  // A descriptor for rel opened beneath the root with flags, or -errno
  // (-EXDEV when it leads outside).
  int OpenBeneath(std::string_view rel, int flags) const;
  Error Failure(std::string_view op, std::string_view rel, int code) const;
  // rel with every link of its last element resolved, relative to the root
  // (the path itself when it is no link); fails for a link leaving the root.
  Result<std::string> ResolveLast(std::string_view rel) const;
  // The root's real location, for links written as absolute paths.
  const std::string* RealRoot() const;

  int fd_ = -1;
  std::string name_;
  std::string outside_;
  mutable std::optional<std::string> real_;
};

}  // namespace platform::fsutil
