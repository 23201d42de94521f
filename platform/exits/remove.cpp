#include "platform/exits/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exits/exits.h"

namespace platform::exits::detail {
namespace {

bool IsDots(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

bool SameObject(const struct stat& st, const Identity& id) {
  return !id.known || (st.st_dev == id.dev && st.st_ino == id.ino);
}

int OpenDirectoryBelow(int dfd, const char* name) {
  return ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One open directory of the descent.
struct Level {
  int fd = -1;
  off_t after = 0;      // where its listing goes on past the child being emptied
  bool pass = false;    // something removed in the current listing run
  bool any = false;     // something removed here or below at all
};

// Moves the directory name below dfd to the top of the tree under a new
// name of its own, where the removal reaches it again with few levels open.
bool PullUp(int dfd, const char* name, int top, unsigned* counter) {
  char fresh[32] = ".kolv-deep-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[16];
    int n = 0;
    for (unsigned v = (*counter)++; n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    int at = 11;
    while (n > 0) fresh[at++] = digits[--n];
    fresh[at] = '\0';
    if (::syscall(SYS_renameat2, dfd, name, top, fresh, RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Empties the directory open at top (and closes it). Entries are unlinked
// where they are listed; a directory that is not empty is entered, and once
// the child made progress its parent's listing starts over (the child's
// entry comes again and goes), else it goes on past the child. A run that
// removed something is followed by one more from the start, which also
// catches entries that a file system's listing skipped while they went.
// Below kMaxRemoveDepth levels a directory is moved up to the top first, so
// that a tree of any depth goes with that many directories open. Gives
// whether anything went, and the first reason something could not go.
bool EmptyDirectory(int top, dev_t dev, int* first_error) {
  Level levels[kMaxRemoveDepth];
  alignas(8) char buf[4096];
  unsigned pulled = 0;
  std::size_t depth = 0;
  levels[0].fd = top;
  off_t resume = 0;
  for (;;) {
    Level& here = levels[depth];
    if (resume == 0) here.pass = false;
    bool descended = false;
    if (::lseek(here.fd, resume, SEEK_SET) >= 0) {
      for (;;) {
        const long n = ::syscall(SYS_getdents64, here.fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
          at += d->d_reclen;
          const char* name = d->d_name;
          if (IsDots(name)) continue;
          if (::unlinkat(here.fd, name, 0) == 0) {
            here.pass = here.any = true;
            continue;
          }
          if (errno != EISDIR) {
            if (errno != ENOENT && *first_error == 0) *first_error = errno;
            continue;  // gone already, or not ours to remove
          }
          if (::unlinkat(here.fd, name, AT_REMOVEDIR) == 0) {
            here.pass = here.any = true;
            continue;
          }
          if (errno != ENOTEMPTY && errno != EEXIST) {
            if (errno != ENOENT && *first_error == 0) *first_error = errno;
            continue;
          }
          if (depth + 1 >= kMaxRemoveDepth) {
            if (PullUp(here.fd, name, top, &pulled)) here.pass = here.any = levels[0].pass = true;
            continue;
          }
          const int child = OpenDirectoryBelow(here.fd, name);
          if (child < 0) {
            if (errno != ENOENT && *first_error == 0) *first_error = errno;
            continue;
          }
          struct stat st {};
          if (::fstat(child, &st) != 0 || st.st_dev != dev) {
            ::close(child);  // another file system mounted here: never entered
            continue;
          }
          here.after = static_cast<off_t>(d->d_off);
          levels[++depth] = Level{.fd = child};
          descended = true;
          break;
        }
        if (descended) break;
      }
    }
    if (descended) {
      resume = 0;
      continue;
    }
    if (here.pass) {
      resume = 0;
      continue;
    }
    const bool progress = here.any;
    ::close(here.fd);
    if (depth == 0) return progress;
    Level& parent = levels[--depth];
    if (progress) {
      parent.any = true;
      resume = 0;
    } else {
      resume = parent.after;
    }
  }
}

}  // namespace

int RemoveFileRaw(const char* path, const Identity& id) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!SameObject(st, id)) return ESTALE;
  if (::unlink(path) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RemoveTreeRaw(const char* path, const Identity& id) {
  // Another thread may still add to the tree while it goes: it is emptied
  // again until its top is gone, and nothing can be made in a removed
  // directory.
  for (int attempt = 0;; ++attempt) {
    const int top = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
      const int err = errno;
      if (err == ENOENT) return 0;
      if (err == ENOTDIR || err == ELOOP) return RemoveFileRaw(path, id);
      return err;
    }
    struct stat st {};
    if (::fstat(top, &st) != 0) {
      const int err = errno;
      ::close(top);
      return err;
    }
    if (!SameObject(st, id)) {
      ::close(top);
      return ESTALE;
    }
    int first_error = 0;
    const bool progress = EmptyDirectory(top, st.st_dev, &first_error);
    if (::rmdir(path) == 0 || errno == ENOENT) return 0;
    const int err = errno;
    if (err != ENOTEMPTY && err != EEXIST) return err;
    // What stays can stay for good (no right to remove it, another file
    // system mounted inside): a pass that removed nothing ends the removal.
    if (!progress || attempt + 1 >= kRemoveAttempts) return first_error != 0 ? first_error : err;
  }
}

int RemoveSiblingsRaw(const char* path) {
  const int own = RemoveFileRaw(path, Identity{});
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return own;
  char dir[kMaxTempPathBytes];
  const std::size_t dir_len = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (dir_len >= sizeof dir) return own;
  std::memcpy(dir, path, dir_len);
  dir[dir_len] = '\0';
  const char* base = slash + 1;
  const std::size_t base_len = std::strlen(base);
  if (base_len == 0) return own;

  const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return own;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dfd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (std::strncmp(name, base, base_len) != 0 || name[base_len] != '.' || name[base_len + 1] == '\0') continue;
      struct stat st {};
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
      ::unlinkat(dfd, name, 0);
    }
  }
  ::close(dfd);
  return own;
}

}  // namespace platform::exits::detail
