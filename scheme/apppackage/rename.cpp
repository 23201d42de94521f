/*
 * Renames a file without replacing whatever already holds the new name. RenameNoReplace first asks
 * the kernel for renameat2 with RENAME_NOREPLACE. Where the call or flag is unsupported,
 * RenameByLinking claims the new name with a hard link and then drops the old one. Where hard
 * links are impossible, it looks with lstat and then does a plain rename. Every EEXIST goes
 * through TargetExists, which allows the rename only when both names reach the same inode, as in a
 * case-only rename. Errors carry the errno code.
 */
#include "scheme/apppackage/rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fsutil/fs.h"

namespace scheme::apppackage {
namespace {

// The errno code is attached as well as put into the text, so callers can test the code itself.
platform::Status LinkError(const std::string& from, const std::string& to, int code) {
  platform::Error e("rename " + from + " " + to + ": " + platform::fsutil::ErrnoText(code));
  e.With(platform::fsutil::SysErrno{code});
  return std::unexpected(std::move(e));
}

// Both names lead to one file: a case-only rename where case is ignored.
bool SameFile(const std::string& a, const std::string& b) {
  // lstat does not follow links, so a link at either name is compared as itself; a failed lstat on
  // either name counts as different files.
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

platform::Status PlainRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LinkError(from, to, errno);
  return {};
}

platform::Status TargetExists(const std::string& from, const std::string& to) {
  if (SameFile(from, to)) return PlainRename(from, to);
  return LinkError(from, to, EEXIST);
}

}  // namespace

platform::Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (code == EEXIST) return TargetExists(from, to);
  // EINVAL, ENOSYS and EOPNOTSUPP mean that the flag or the call is not available here, so only
  // these fall back to linking; any other code is a real failure.
  if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return LinkError(from, to, code);
  return RenameByLinking(from, to);
}

platform::Status RenameByLinking(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    // When the old name cannot be removed, the new link is taken away again so that the file keeps
    // only its old name.
    if (::unlink(from.c_str()) != 0) {
      const int code = errno;
      ::unlink(to.c_str());
      return LinkError(from, to, code);
    }
    return {};
  }
  int code = errno;
  if (code == EEXIST) return TargetExists(from, to);
  // Only these codes mean that hard links are unavailable; any other error is reported as it
  // stands.
  if (code != EPERM && code != EOPNOTSUPP && code != EMLINK && code != ENOSYS) return LinkError(from, to, code);

  // Neither is possible here (no hard links, or a directory): look first.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return TargetExists(from, to);
  return PlainRename(from, to);
}

}  // namespace scheme::apppackage
