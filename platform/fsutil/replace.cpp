#include "platform/fsutil/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {

Status ReplaceFile(const std::string& path, std::string_view data, mode_t perm) {
  std::string target = path;
  if (auto info = Lstat(path); info && info->type == FileType::kSymlink) {
    if (auto real = RealPath(path)) target = *real;
  }
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return Fail(PathError("open", path, EISDIR));

  // Ours until it is renamed into place: no way out leaves it behind.
  std::string tmp = Join({Dir(target), "." + Base(target) + ".tmp-XXXXXX"});
  int fd = -1;
  auto guard = exits::Make(exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
    fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(errno);
    return tmp;
  });
  if (!guard) return Fail(PathError("open", path, guard.error()));
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    guard->Remove();
    return Fail(PathError(op, path, err));
  };
  mode_t mode = exists ? (st.st_mode & 07777) : perm;
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int e = errno;
    guard->Remove();
    return Fail(PathError("close", path, e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    guard->Remove();
    return Fail(PathError("rename", path, e));
  }
  (void)guard->Keep();
  return {};
}

}  // namespace platform::fsutil
