#include "platform/fsutil/replace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/exits/exits.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

using detail::UniqueFd;

// An unnamed file in the temporary directory, for content that must be
// complete before it is copied anywhere.
int ScratchFile() {
  const std::string dir = TempDir();
  int fd = ::open(detail::CPath(dir), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = Join({dir, "kolv-scratch-XXXXXX"});
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(detail::CPath(name));
  return fd;
}

}  // namespace

namespace {

// A piece of content or of the old file copied at a time.
constexpr std::size_t kRewriteChunk = 1 << 20;

bool PendingHere(int sig) {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Reads n bytes at off, or gives the error number (EIO for a file that
// ended before them).
int ReadExactly(int fd, char* buf, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;
    buf += r;
    off += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

// Writes n bytes at off; *done counts those written, even on failure.
int WriteExactly(int fd, const char* buf, std::size_t n, std::uint64_t off, std::uint64_t* done) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, buf, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    buf += w;
    off += static_cast<std::uint64_t>(w);
    *done += static_cast<std::uint64_t>(w);
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// The old bytes of a file rewritten in place: in memory up to the read
// bound, beyond it in an unnamed scratch file.
class OldContent {
 public:
  // 0, EBADF for a file open for writing only, or the error number.
  int Save(int fd, std::uint64_t size) {
    size_ = size;
    std::string buf;
    if (size <= kMaxFileBytes) {
      mem_.resize(size);
      return ReadExactly(fd, mem_.data(), size, 0);
    }
    scratch_ = UniqueFd(ScratchFile());
    if (scratch_.get() < 0) return errno;
    for (std::uint64_t off = 0; off < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRewriteChunk, size - off));
      buf.resize(n);
      if (int e = ReadExactly(fd, buf.data(), n, off); e != 0) return e;
      std::uint64_t done = 0;
      if (int e = WriteExactly(scratch_.get(), buf.data(), n, off, &done); e != 0) return e;
      off += n;
    }
    return 0;
  }
  // Puts back the first written bytes and the old size.
  void Restore(int fd, std::uint64_t written) const {
    const std::uint64_t n = std::min(written, size_);
    std::uint64_t done = 0;
    if (scratch_.get() < 0) {
      (void)WriteExactly(fd, mem_.data(), static_cast<std::size_t>(n), 0, &done);
    } else {
      std::string buf;
      for (std::uint64_t off = 0; off < n;) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kRewriteChunk, n - off));
        buf.resize(len);
        if (ReadExactly(scratch_.get(), buf.data(), len, off) != 0) break;
        if (WriteExactly(fd, buf.data(), len, off, &done) != 0) break;
        off += len;
      }
    }
    while (::ftruncate(fd, static_cast<off_t>(size_)) != 0 && errno == EINTR) {
    }
    (void)::fsync(fd);
  }

 private:
  std::uint64_t size_ = 0;
  std::string mem_;
  UniqueFd scratch_;
};

Status RewriteHeld(int fd, const std::string& name, const Content& content) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("write", name, errno));
  const std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t new_size = content.Size();
  // Past the file-size limit a write would stop part way.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && new_size > limit.rlim_cur) {
    return Fail(PathError("write", name, EFBIG));
  }
  OldContent old;
  const int saved = old.Save(fd, old_size);
  if (saved != 0 && saved != EBADF) return Fail(PathError("read", name, saved));
  const bool can_restore = saved == 0;
  auto failed = [&](std::string_view op, int code, std::uint64_t written) -> Status {
    if (can_restore) old.Restore(fd, written);
    return Fail(PathError(op, name, code));
  };
  // The room a longer content needs is claimed before a byte changes.
  if (new_size > old_size) {
    int r;
    do {
      r = ::fallocate(fd, 0, static_cast<off_t>(old_size), static_cast<off_t>(new_size - old_size));
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      const int code = errno;
      while (::ftruncate(fd, static_cast<off_t>(old_size)) != 0 && errno == EINTR) {
      }
      return Fail(PathError("write", name, code));
    }
  }
  std::uint64_t written = 0;
  std::string buf;
  while (written < new_size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRewriteChunk, new_size - written));
    const char* piece = nullptr;
    if (content.from != nullptr) {
      buf.resize(n);
      if (int e = ReadExactly(content.from->Fd(), buf.data(), n, written); e != 0) {
        if (can_restore) old.Restore(fd, written);
        return Fail(PathError("read", content.from->Name(), e));
      }
      piece = buf.data();
    } else {
      piece = content.bytes.data() + written;
    }
    if (int e = WriteExactly(fd, piece, n, written, &written); e != 0) return failed("write", e, written);
  }
  if (::ftruncate(fd, static_cast<off_t>(new_size)) != 0) return failed("truncate", errno, written);
  // The truncate has cut what lay past the new content: all of the old
  // bytes go back.
  if (::fsync(fd) != 0) return failed("sync", errno, std::max(written, old_size));
  return {};
}

}  // namespace

namespace {

// While it lives, a file-size limit met by a write on this thread fails that
// write ("file too large") instead of ending the process: SIGXFSZ waits, and
// one raised meanwhile is taken back.
class FileSizeLimitHeld {
 public:
  FileSizeLimitHeld() {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &one, &old_);
    before_ = PendingHere(SIGXFSZ);
  }
  ~FileSizeLimitHeld() {
    if (!before_ && PendingHere(SIGXFSZ)) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, SIGXFSZ);
      const timespec now{0, 0};
      (void)::sigtimedwait(&one, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  FileSizeLimitHeld(const FileSizeLimitHeld&) = delete;
  FileSizeLimitHeld& operator=(const FileSizeLimitHeld&) = delete;

 private:
  sigset_t old_;
  bool before_ = false;
};

}  // namespace

Status RewriteInPlace(File& file, const Content& content) {
  exits::Critical held;
  if (held.Ending()) return Fail(PathError("write", file.Name(), ECANCELED));
  FileSizeLimitHeld limit;
  return RewriteHeld(file.Fd(), file.Name(), content);
}

namespace {

// Tries for a free random name before giving up.
constexpr int kReplaceTempAttempts = 16;

std::string TempName() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, ".kolv-%016llx.tmp", static_cast<unsigned long long>(rng()));
  return name;
}

// A file with an access ACL, which a replacing rename would drop.
bool HasAcl(int dfd, const std::string& base) {
  char at[64];
  std::snprintf(at, sizeof at, "/proc/self/fd/%d/", dfd);
  return ::lgetxattr(detail::CPath(at + base), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Durable once the rename is: the directory's entry is synced too (at best).
void SyncDir(int dfd) {
  UniqueFd d(::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) (void)::fsync(d.get());
}

}  // namespace

struct Replacement::State {
  UniqueFd dir;
  std::string base, name;
  ReplaceOptions options;
  bool exists = false;
  struct stat old {};
  bool renaming = false;
  std::string temp;       // renaming: the new file's name in dir
  std::string where;      // the directory as the register names it
  exits::TempPath guard;  // renaming: the new file, ours until it is in place
  File out;               // renaming: the new file; in place: the content staged
  File target;            // in place: the file itself

  Error Err(std::string_view op, int code) const { return PathError(op, name, code); }

  // The new file beside the target; false (errno set) when none can be made.
  bool MakeTemp() {
    const mode_t bits = exists || options.exact ? 0600 : (options.perm & 0666);
    int fd = -1;
    auto made = exits::Make(exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
      for (int attempt = 0; attempt < kReplaceTempAttempts; ++attempt) {
        temp = options.temp.empty() ? TempName() : options.temp;
        fd = ::openat(dir.get(), detail::CPath(temp), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
        if (fd >= 0) return Join({where, temp});
        if (errno != EEXIST || !options.temp.empty()) break;
      }
      return std::unexpected(errno);
    });
    if (!made) {
      errno = made.error();
      return false;
    }
    guard = std::move(*made);
    out = File(fd, name);
    if (!exists || options.exact) return true;
    // The file keeps its mode and group; where the group cannot be kept it
    // is written in place instead.
    struct stat st {};
    if (::fchmod(fd, old.st_mode & 07777) == 0 && ::fstat(fd, &st) == 0 &&
        (st.st_gid == old.st_gid || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)) {
      return true;
    }
    (void)out.Close();
    guard.Remove();
    errno = EPERM;
    return false;
  }

  Status OpenInPlace() {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Open for reading too, so that a write that fails part way can put the
    // old bytes back; a file this user may only write is written all the same.
    UniqueFd fd(::openat(dir.get(), detail::CPath(base), O_RDWR | flags));
    if (fd.get() < 0 && errno == EACCES) fd = UniqueFd(::openat(dir.get(), detail::CPath(base), O_WRONLY | flags));
    if (fd.get() < 0) return platform::Fail(Err("open", errno));
    if (auto ok = detail::CheckOpened(fd.get(), name, false); !ok) return ok;
    target = File(fd.release(), name);
    // What is written in place must be whole first (it may be made from the
    // file itself).
    UniqueFd scratch(ScratchFile());
    if (scratch.get() < 0) return platform::Fail(PathError("open", TempDir(), errno));
    out = File(scratch.release(), name);
    return {};
  }
};

Replacement::Replacement(std::unique_ptr<State> s) : s_(std::move(s)) {}
Replacement::Replacement(Replacement&&) noexcept = default;
Replacement& Replacement::operator=(Replacement&&) noexcept = default;
Replacement::~Replacement() = default;

File& Replacement::Out() { return s_->out; }

Result<Replacement> Replacement::Begin(UniqueFd dir, std::string base, std::string name, const ReplaceOptions& options) {
  auto s = std::make_unique<State>();
  s->dir = std::move(dir);
  s->base = std::move(base);
  s->name = std::move(name);
  s->options = options;
  State& st = *s;
  if (st.base.empty() || st.base == "." || st.base == "..") return Fail(st.Err("open", EISDIR));
  st.exists = ::fstatat(st.dir.get(), detail::CPath(st.base), &st.old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!st.exists && errno != ENOENT) return Fail(st.Err("open", errno));
  if (st.exists) {
    if (S_ISDIR(st.old.st_mode)) return Fail(st.Err("open", EISDIR));
    if (S_ISLNK(st.old.st_mode)) return Fail(st.Err("open", ELOOP));  // exchanged since it was found
    if (!S_ISREG(st.old.st_mode)) return Fail(Error("open " + st.name + ": not a regular file").With(NotRegular{}));
    // What a plain write would refuse is refused here too: the system
    // decides, by the open itself. A running executable is never opened for
    // writing (it cannot be): it is only renamed over.
    if (options.in_place) {
      UniqueFd probe(::openat(st.dir.get(), detail::CPath(st.base), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (probe.get() < 0) return Fail(st.Err("open", errno));
    }
  }
  st.where = detail::FdPath(st.dir.get()).value_or(Dir(st.name));
  const bool unseen = !st.exists || (st.old.st_nlink == 1 && st.old.st_uid == ::geteuid() && !HasAcl(st.dir.get(), st.base));
  st.renaming = !options.in_place || !st.exists ||
                (unseen && ::faccessat(st.dir.get(), ".", W_OK, AT_EACCESS) == 0);
  if (st.renaming && !st.MakeTemp()) {
    const int code = errno;
    if (!st.exists || !options.in_place) return Fail(st.Err("open", code));
    st.renaming = false;
  }
  if (!st.renaming) {
    if (auto opened = st.OpenInPlace(); !opened) return std::unexpected(opened.error());
  }
  return Replacement(std::move(s));
}

Status Replacement::Commit(std::string_view content) {
  State& st = *s_;
  if (st.renaming) {
    if (auto written = st.out.WriteAll(content); !written) return written;
    return Commit();
  }
  // In place, straight from the bytes.
  if (st.options.exact && ::fchmod(st.target.Fd(), st.options.perm) != 0) return Fail(st.Err("chmod", errno));
  if (auto done = RewriteInPlace(st.target, {.bytes = content}); !done) return done;
  return st.target.Close();
}

Status Replacement::Commit() {
  State& st = *s_;
  if (!st.renaming) {
    const off_t end = ::lseek(st.out.Fd(), 0, SEEK_CUR);
    if (end < 0) return Fail(st.Err("seek", errno));
    if (st.options.exact && ::fchmod(st.target.Fd(), st.options.perm) != 0) return Fail(st.Err("chmod", errno));
    if (auto done = RewriteInPlace(st.target, {.from = &st.out, .size = static_cast<std::uint64_t>(end)}); !done) return done;
    return st.target.Close();
  }
  if (st.options.exact && ::fchmod(st.out.Fd(), st.options.perm) != 0) return Fail(st.Err("chmod", errno));
  if (::fsync(st.out.Fd()) != 0) return Fail(st.Err("sync", errno));
  if (auto closed = st.out.Close(); !closed) return closed;
  // The previous file stays reachable under its backup name (ours, removed
  // on every way out) while the new one takes its place in one rename: the
  // name gives a whole file at every moment. A backup that cannot be made
  // (a name taken, no hard links here) is done without.
  std::optional<exits::TempPath> backup;
  if (st.exists && !st.options.backup.empty()) {
    auto saved = exits::Make(exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
      if (::linkat(st.dir.get(), detail::CPath(st.base), st.dir.get(), detail::CPath(st.options.backup), 0) != 0) {
        return std::unexpected(errno);
      }
      return Join({st.where, st.options.backup});
    });
    if (saved) backup = std::move(*saved);
  }
  if (::renameat(st.dir.get(), detail::CPath(st.temp), st.dir.get(), detail::CPath(st.base)) != 0) return Fail(st.Err("rename", errno));
  (void)st.guard.Keep();
  if (backup) backup->Remove();
  SyncDir(st.dir.get());
  return {};
}

Result<Replacement> Replacement::BeginPath(const std::string& path, const ReplaceOptions& options) {
  UniqueFd dir;
  std::string base;
  const int landed = detail::LandingOf(path, true, [](const std::string& d) {
    const int fd = ::open(detail::CPath(d), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }, &dir, &base);
  if (landed < 0) return Fail(PathError("open", path, -landed));
  return Begin(std::move(dir), std::move(base), path, options);
}

Status WriteWhole(UniqueFd dir, std::string base, std::string name, const Filler& fill, const ReplaceOptions& options) {
  auto r = Replacement::Begin(std::move(dir), std::move(base), std::move(name), options);
  if (!r) return std::unexpected(r.error());
  if (auto done = fill(r->Out()); !done) return done;
  return r->Commit();
}

Status WriteWhole(UniqueFd dir, std::string base, std::string name, std::string_view data,
                  const ReplaceOptions& options) {
  auto r = Replacement::Begin(std::move(dir), std::move(base), std::move(name), options);
  if (!r) return std::unexpected(r.error());
  return r->Commit(data);
}

Status WriteWholePath(const std::string& path, std::string_view data, const ReplaceOptions& options) {
  auto r = Replacement::BeginPath(path, options);
  if (!r) return std::unexpected(r.error());
  return r->Commit(data);
}

namespace detail {

int LandingOf(std::string_view path, bool follow_last, const std::function<int(const std::string&)>& open_dir,
              UniqueFd* dir, std::string* base) {
  std::string cur(path.empty() ? "." : path);
  for (int hop = 0;; ++hop) {
    auto [head, last] = Split(cur);
    if (last.empty() || last == "." || last == "..") {
      // The path names a directory by its form: nothing can be written there.
      UniqueFd whole(open_dir(cur));
      if (whole.get() >= 0) return -EISDIR;
      if (whole.get() != -ENOENT || !last.empty()) return whole.get();
      // "missing/" is refused as a directory, as an open that creates it is,
      // where the directory it would be made in exists.
      std::string named = cur;
      while (named.size() > 1 && named.back() == '/') named.pop_back();
      UniqueFd above(open_dir(Split(named).first.empty() ? std::string(".") : Split(named).first));
      return above.get() >= 0 ? -EISDIR : -ENOENT;
    }
    UniqueFd d(open_dir(head.empty() ? std::string(".") : head));
    if (d.get() < 0) return d.get();
    struct stat st {};
    if (!follow_last || ::fstatat(d.get(), CPath(last), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      *dir = std::move(d);
      *base = std::move(last);
      return 0;
    }
    if (hop >= 40) return -ELOOP;  // as the system counts them
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(d.get(), CPath(last), target.data(), target.size());
    if (n < 0) return -errno;
    if (n == 0) return -ENOENT;
    if (static_cast<std::size_t>(n) >= target.size()) return -ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(n));
    // The target counts from the link's directory: the same text before it,
    // resolved again, leads there (a ".." in it is taken where it lands).
    cur = IsAbs(target) ? target : head + target;
  }
}

}  // namespace detail

}  // namespace platform::fsutil
