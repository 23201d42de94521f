#include "platform/fsutil/root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>

#include "platform/exits/exits.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

using detail::UniqueFd;

// Kernel-side retries of a resolution that met a concurrent rename.
constexpr int kRaceRetries = 64;
// Links followed for one name before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

int OpenAt2(int dirfd, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    const int e = errno;
    if (e == EINTR || (e == EAGAIN && attempt < kRaceRetries)) continue;
    return -e;
  }
}

std::string RelPath(std::string_view rel) {
  std::string r = Clean(rel.empty() ? "." : rel);
  return r;
}

bool Within(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Where a descriptor really is, from the kernel's view of it.
std::optional<std::string> FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link, buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  if (buf.empty() || buf[0] != '/') return std::nullopt;
  return buf;
}

std::string TempName() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, ".kolv-%016llx.tmp", static_cast<unsigned long long>(rng()));
  return name;
}

std::pair<std::string, std::string> SplitRel(const std::string& rel) {
  auto [dir, base] = Split(rel);
  std::string d = dir.empty() ? "." : Clean(dir);
  return {d, base};
}

// A file with an access ACL, which a replacing rename would drop.
bool HasAcl(int dfd, const std::string& base) {
  char at[64];
  std::snprintf(at, sizeof at, "/proc/self/fd/%d/", dfd);
  return ::lgetxattr(detail::CPath(at + base), "system.posix_acl_access", nullptr, 0) >= 0;
}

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

Status RewriteInPlace(File& file, const Content& content) {
  exits::Critical held;
  if (held.Ending()) return Fail(PathError("write", file.Name(), ECANCELED));
  const bool limit_signalled = PendingHere(SIGXFSZ);
  Status done = RewriteHeld(file.Fd(), file.Name(), content);
  // A limit met all the same is this write's failure, not the process's end.
  if (!limit_signalled && PendingHere(SIGXFSZ)) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGXFSZ);
    const timespec now{0, 0};
    (void)::sigtimedwait(&one, nullptr, &now);
  }
  return done;
}

Result<Root> Root::Open(const std::string& dir, std::string outside) {
  const int fd = ::open(dir.empty() ? "." : detail::CPath(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  return Root(fd, dir, std::move(outside));
}

Result<Root> Root::OpenFor(const std::string& dir, std::string_view rel, std::string outside) {
  auto root = Open(dir.empty() ? "." : dir, std::move(outside));
  if (root) return root;
  const SysErrno* code = root.error().Find<SysErrno>();
  return Fail(PathError("open", dir.empty() ? std::string(rel) : Join({dir, rel}), code != nullptr ? code->code : ENOENT));
}

Root::Root(Root&& o) noexcept
    : fd_(o.fd_), name_(std::move(o.name_)), outside_(std::move(o.outside_)), real_(std::move(o.real_)) {
  o.fd_ = -1;
}

Root& Root::operator=(Root&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    outside_ = std::move(o.outside_);
    real_ = std::move(o.real_);
    o.fd_ = -1;
  }
  return *this;
}

Root::~Root() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Root::Full(std::string_view rel) const {
  if (name_.empty()) return std::string(rel);
  if (rel.empty() || rel == ".") return name_;
  return Join({name_, rel});
}

const std::string* Root::RealRoot() const {
  if (!real_) {
    auto p = FdPath(fd_);
    if (!p) return nullptr;
    real_ = std::move(*p);
  }
  return &*real_;
}

int Root::OpenBeneath(std::string_view rel_in, int flags) const {
  const std::string rel = RelPath(rel_in);
  int fd = OpenAt2(fd_, detail::CPath(rel), flags);
  if (fd != -EXDEV && fd != -ENOSYS) return fd;
  // A link written as an absolute path may still lead inside: judge it by
  // where it really goes, then open that place beneath the root again.
  const std::string* real_root = RealRoot();
  if (real_root == nullptr) return -EXDEV;
  auto real = RealPath(Join({*real_root, rel}));
  if (!real && fd != -ENOSYS && IsNotExist(real.error())) {
    // A name on the way is missing: where the part that exists leads
    // decides whether it is missing inside or leads out.
    for (std::string head = Dir(rel);; head = Dir(head)) {
      if (auto there = RealPath(Join({*real_root, head}))) return Within(*there, *real_root) ? -ENOENT : -EXDEV;
      if (head == "." || head.empty()) return -EXDEV;
    }
  }
  if (!real) return fd == -ENOSYS ? -ENOENT : -EXDEV;
  // Outside is refused as outside, with or without openat2: a caller never
  // takes it for a missing file.
  if (!Within(*real, *real_root)) return -EXDEV;
  if (fd == -ENOSYS) {
    const int plain = ::open(detail::CPath(*real), flags | O_CLOEXEC);
    return plain >= 0 ? plain : -errno;
  }
  auto inside = Rel(*real_root, *real);
  if (!inside) return -EXDEV;
  return OpenAt2(fd_, detail::CPath(*inside), flags);
}

Error Root::Failure(std::string_view op, std::string_view rel, int code) const {
  if (code == EXDEV) {
    Error cause = PathError(op, Full(rel), EXDEV);
    std::string text(op);
    text += " " + Full(rel) + ": a symbolic link leads outside " + outside_;
    return Error(std::move(text), std::move(cause)).With(OutsideRoot{});
  }
  return PathError(op, Full(rel), code);
}

Result<std::string> Root::RelOf(std::string_view path) const {
  const std::string cleaned = Clean(path);
  const std::string base = Clean(name_.empty() ? "." : name_);
  auto rel = Rel(base, cleaned);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return Fail(Error(std::string(path) + " does not lie in " + name_).With(OutsideRoot{}));
  }
  return *rel;
}

Result<File> Root::OpenFile(std::string_view rel) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  if (auto ok = detail::CheckOpened(fd.get(), Full(rel), true); !ok) return std::unexpected(ok.error());
  return File(fd.release(), Full(rel));
}

Result<std::string> Root::ReadFile(std::string_view rel, std::uint64_t limit) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  return detail::ReadAll(fd.get(), Full(rel), limit);
}

Result<std::string> Root::ReadFileAnywhere(std::string_view rel, std::uint64_t limit) const {
  UniqueFd fd(::openat(fd_, detail::CPath(RelPath(rel)), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(Failure("open", rel, errno));
  return detail::ReadAll(fd.get(), Full(rel), limit);
}

Result<std::string> ReadOpened(const File& file, std::uint64_t limit) {
  return detail::ReadAll(file.Fd(), file.Name(), limit);
}

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  return detail::ListDir(fd.get(), Full(rel));
}

Result<Root> Root::OpenDir(std::string_view rel) const {
  const int fd = OpenBeneath(rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(Failure("open", rel, -fd));
  return Root(fd, Full(rel), outside_);
}

Result<FileInfo> Root::Stat(std::string_view rel) const {
  UniqueFd fd(OpenBeneath(rel, O_PATH));
  if (fd.get() < 0) return Fail(Failure("stat", rel, -fd.get()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(Failure("stat", rel, errno));
  return InfoOf(st);
}

Result<FileInfo> Root::Lstat(std::string_view rel_in) const {
  const std::string rel = RelPath(rel_in);
  struct stat st {};
  if (rel == ".") {
    if (::fstat(fd_, &st) != 0) return Fail(Failure("lstat", rel_in, errno));
    return InfoOf(st);
  }
  auto [dir, base] = SplitRel(rel);
  UniqueFd dfd(OpenBeneath(dir, O_PATH | O_DIRECTORY));
  if (dfd.get() < 0) return Fail(Failure("lstat", rel_in, -dfd.get()));
  if (::fstatat(dfd.get(), detail::CPath(base), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Failure("lstat", rel_in, errno));
  return InfoOf(st);
}

Status Root::RenameNoReplace(std::string_view dir, std::string_view from, std::string_view to) const {
  const std::string d(dir.empty() ? "." : dir);
  const std::string f(from), t(to);
  auto fail = [&](int code) {
    return Fail(Error("rename " + Full(Join({d, f})) + " " + Full(Join({d, t})) + ": " + ErrnoText(code))
                    .With(SysErrno{code}));
  };
  if (f.find('/') != std::string::npos || t.find('/') != std::string::npos) return fail(EINVAL);
  UniqueFd dfd(OpenBeneath(d, O_PATH | O_DIRECTORY));
  if (dfd.get() < 0) return Fail(Failure("open", d, -dfd.get()));
  auto same_file = [&] {
    struct stat a {}, b {};
    return ::fstatat(dfd.get(), detail::CPath(f), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dfd.get(), detail::CPath(t), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  };
  auto exists = [&]() -> Status {
    // Both names lead to one file: a case-only rename where case is ignored.
    if (!same_file()) return fail(EEXIST);
    if (::renameat(dfd.get(), detail::CPath(f), dfd.get(), detail::CPath(t)) != 0) return fail(errno);
    return {};
  };
  if (::renameat2(dfd.get(), detail::CPath(f), dfd.get(), detail::CPath(t), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (code == EEXIST) return exists();
  if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return fail(code);
  // The file system cannot rename without replacing: a hard link claims the
  // new name atomically, then the old name goes.
  if (::linkat(dfd.get(), detail::CPath(f), dfd.get(), detail::CPath(t), 0) == 0) {
    if (::unlinkat(dfd.get(), detail::CPath(f), 0) != 0) {
      code = errno;
      ::unlinkat(dfd.get(), detail::CPath(t), 0);
      return fail(code);
    }
    return {};
  }
  code = errno;
  if (code == EEXIST) return exists();
  if (code != EPERM && code != EOPNOTSUPP && code != EMLINK && code != ENOSYS) return fail(code);
  struct stat st {};
  if (::fstatat(dfd.get(), detail::CPath(t), &st, AT_SYMLINK_NOFOLLOW) == 0) return exists();
  if (::renameat(dfd.get(), detail::CPath(f), dfd.get(), detail::CPath(t)) != 0) return fail(errno);
  return {};
}

Result<std::string> Root::ResolveLast(std::string_view rel_in) const {
  std::string cur = RelPath(rel_in);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (cur == "." || cur == ".." || cur.starts_with("../")) return Fail(Failure("open", rel_in, EXDEV));
    auto [dir, base] = SplitRel(cur);
    UniqueFd dfd(OpenBeneath(dir, O_PATH | O_DIRECTORY));
    if (dfd.get() < 0) {
      if (dfd.get() == -ENOENT || dfd.get() == -ENOTDIR) return cur;  // the write reports it
      return Fail(Failure("open", rel_in, -dfd.get()));
    }
    struct stat st {};
    if (::fstatat(dfd.get(), detail::CPath(base), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dfd.get(), detail::CPath(base), target.data(), target.size());
    if (n < 0) return Fail(Failure("readlink", rel_in, errno));
    if (static_cast<size_t>(n) >= target.size()) return Fail(Failure("readlink", rel_in, ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    // The link's own directory as it really is (its path may hold links).
    const std::string* real_root = RealRoot();
    auto phys = FdPath(dfd.get());
    if (real_root == nullptr || !phys || !Within(*phys, *real_root)) return Fail(Failure("open", rel_in, EXDEV));
    auto phys_rel = Rel(*real_root, *phys);
    if (!phys_rel) return Fail(Failure("open", rel_in, EXDEV));
    if (IsAbs(target)) {
      const std::string cleaned = Clean(target);
      if (!Within(cleaned, *real_root)) return Fail(Failure("open", rel_in, EXDEV));
      auto inside = Rel(*real_root, cleaned);
      if (!inside) return Fail(Failure("open", rel_in, EXDEV));
      cur = *inside;
    } else {
      cur = Clean(Join({*phys_rel, target}));
    }
  }
  return Fail(Failure("open", rel_in, ELOOP));
}

Result<std::string> Root::Located(const File& file) const {
  const std::string* real_root = RealRoot();
  auto where = FdPath(file.Fd());
  if (real_root == nullptr || !where || !Within(*where, *real_root)) {
    return Fail(Error(file.Name() + ": a symbolic link leads outside " + outside_).With(OutsideRoot{}));
  }
  auto rel = Rel(*real_root, *where);
  if (!rel) return Fail(Error(file.Name() + ": a symbolic link leads outside " + outside_).With(OutsideRoot{}));
  return *rel;
}

Result<std::optional<std::string>> Root::Beneath(const std::string& dir) const {
  struct stat root {};
  const std::string* real_root = RealRoot();
  if (::fstat(fd_, &root) != 0 || real_root == nullptr) return Fail(PathError("open", name_, ENAMETOOLONG));
  // Where a link found in the root has been followed to its end: the walk
  // must stand in the root again. No name holds a NUL.
  static const std::string kBackInside(1, '\0');
  const auto names = [](std::string_view path) {
    std::deque<std::string> parts;
    for (size_t start = 0; start < path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      if (end > start) parts.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  std::deque<std::string> todo = names(dir);
  // Where at lies relative to the root; nothing when outside; a failure
  // when the system cannot name where it lies.
  const auto inside = [&](const File& at) -> Result<std::optional<std::string>> {
    struct stat st {};
    if (::fstat(at.Fd(), &st) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino) {
      return std::optional<std::string>(".");
    }
    auto where = FdPath(at.Fd());
    if (!where) return Fail(PathError("open", dir, ENAMETOOLONG));
    if (!Within(*where, *real_root)) return std::optional<std::string>();
    auto rel = Rel(*real_root, *where);
    if (!rel) return std::optional<std::string>();
    return std::optional<std::string>(*rel);
  };
  const auto leadsOut = [&] {
    Error cause = PathError("mkdir", dir, EXDEV);
    return Fail(Error("mkdir " + dir + ": a symbolic link leads outside " + outside_, std::move(cause)).With(OutsideRoot{}));
  };
  // Ending outside while a link of the root is still being followed leads
  // out through that link.
  const auto outside = [&]() -> Result<std::optional<std::string>> {
    if (std::find(todo.begin(), todo.end(), kBackInside) != todo.end()) return leadsOut();
    return std::optional<std::string>();
  };
  const auto top = [] { return File(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/"); };
  File at = top();
  for (int links = 0; at.Fd() >= 0;) {
    auto rel = inside(at);
    if (!rel) return std::unexpected(rel.error());
    if (!todo.empty() && todo.front() == kBackInside) {
      if (!*rel) return leadsOut();
      todo.pop_front();
      continue;
    }
    if (todo.empty() || todo.front() == ".") {
      if (todo.empty()) return *rel;
      todo.pop_front();
      continue;
    }
    const int next = ::openat(at.Fd(), detail::CPath(todo.front()), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // What is missing is made below what was found (cleaned once), and
    // what is no directory fails there as the making would.
    const auto left = [&]() -> Result<std::optional<std::string>> {
      if (!*rel) return outside();
      std::string rest;
      for (const auto& part : todo) {
        if (part != kBackInside) (rest += part) += '/';
      }
      return std::optional<std::string>(Join({**rel, rest}));
    };
    if (next < 0) return left();
    File found(next, todo.front());
    struct stat st {};
    if (::fstat(next, &st) != 0) return left();
    if (S_ISDIR(st.st_mode)) {  // ".." too, as the system takes it
      todo.pop_front();
      at = std::move(found);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return left();
    if (++links > 40) return Fail(PathError("mkdir", dir, ELOOP));  // as the system counts them
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(next, "", target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return left();
    target.resize(static_cast<size_t>(n));
    todo.pop_front();
    // A link in the root must lead back into it, as the root's own opens
    // require.
    if (*rel) todo.push_front(kBackInside);
    auto spliced = names(target);
    todo.insert(todo.begin(), spliced.begin(), spliced.end());
    if (target.front() == '/') at = top();
  }
  return outside();
}

namespace {

// The walk keeps a stack of its own, one frame per directory it is in, so
// that depth costs heap and never the thread's stack; path and rel are one
// buffer each, cut back to the directory's length for each entry, so depth
// costs linear memory.
class Walker {
 public:
  Walker(const Root::WalkOpenFunc& fn, std::string path, std::string rel)
      : fn_(fn), path_(std::move(path)), rel_(std::move(rel)) {}

  // fd is the start directory, already open (and owned by the caller), or
  // -errno when it could not be opened.
  Result<WalkAction> Run(int fd, const DirEntry& start) {
    auto entered = Enter(UniqueFd(), fd, start);
    if (!entered) return std::unexpected(entered.error());
    if (!*entered) return WalkAction::kSkipAll;
    while (!stack_.empty()) {
      Frame& dir = stack_.back();
      if (dir.next == dir.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const DirEntry& e = dir.entries[dir.next++];
      path_.resize(dir.path_len);
      rel_.resize(dir.rel_len);
      if (path_.empty() || path_.back() != kSeparator) path_ += kSeparator;
      path_ += e.name;
      if (!rel_.empty()) rel_ += '/';
      rel_ += e.name;
      at_fd_ = dir.fd;
      at_name_ = &e.name;
      auto act = fn_(path_, rel_, &e, nullptr, open_);
      at_name_ = nullptr;
      if (!act) return act;
      if (*act == WalkAction::kSkipAll) return act;
      if (!e.IsDir()) {
        if (*act == WalkAction::kSkipDir) dir.next = dir.entries.size();  // a file asked to skip its siblings
        continue;
      }
      if (*act == WalkAction::kSkipDir) continue;
      UniqueFd child(::openat(dir.fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) continue;  // no longer the directory listed
      const int cfd = child.get() >= 0 ? child.get() : -errno;
      // The entries stay where they are when the stack grows; the frame
      // reference does not.
      entered = Enter(std::move(child), cfd, e);
      if (!entered) return std::unexpected(entered.error());
      if (!*entered) return WalkAction::kSkipAll;
    }
    return WalkAction::kContinue;
  }

 private:
  struct Frame {
    UniqueFd owned;  // closed when the directory is left
    int fd;
    std::vector<DirEntry> entries;
    std::size_t next;
    std::size_t path_len, rel_len;
  };

  // Lists the directory at path_ (fd, or -errno) and goes into it; false
  // when the walk must end.
  Result<bool> Enter(UniqueFd owned, int fd, const DirEntry& d) {
    Result<std::vector<DirEntry>> entries =
        fd >= 0 ? detail::ListDir(fd, path_) : Result<std::vector<DirEntry>>(Fail(PathError("open", path_, -fd)));
    if (!entries) {
      auto again = fn_(path_, rel_, &d, &entries.error(), open_);
      if (!again) return std::unexpected(again.error());
      return *again != WalkAction::kSkipAll;
    }
    // The entries of "." are named without it.
    stack_.push_back(Frame{std::move(owned), fd, std::move(*entries), 0, path_.size(), rel_ == "." ? 0 : rel_.size()});
    return true;
  }

  // The entry being reported, through the descriptor of its directory.
  Result<File> OpenAt() const {
    if (at_name_ == nullptr) return Fail(PathError("open", path_, EINVAL));
    UniqueFd fd(::openat(at_fd_, at_name_->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(PathError("open", path_, errno));
    if (auto ok = detail::CheckOpened(fd.get(), path_, true); !ok) return std::unexpected(ok.error());
    return File(fd.release(), path_);
  }

  const Root::WalkOpenFunc& fn_;
  std::string path_, rel_;
  std::vector<Frame> stack_;
  int at_fd_ = -1;
  const std::string* at_name_ = nullptr;
  const Root::OpenEntry open_ = [this] { return OpenAt(); };
};

}  // namespace

Status Root::Walk(std::string_view rel, const WalkFunc& fn) const {
  return WalkOpening(rel, [&](const std::string& path, const std::string& r, const DirEntry* entry, const Error* err,
                              const OpenEntry&) { return fn(path, r, entry, err); });
}

Status Root::WalkOpening(std::string_view rel_in, const WalkOpenFunc& fn) const {
  const std::string rel = RelPath(rel_in);
  const std::string path = Full(rel);
  // The start has no directory listing it here: it is opened beneath the
  // root, never through a link as its last name.
  const OpenEntry open_start = [&]() -> Result<File> {
    UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
    if (auto ok = detail::CheckOpened(fd.get(), path, true); !ok) return std::unexpected(ok.error());
    return File(fd.release(), path);
  };
  DirEntry start;
  start.name = Base(path);
  if (rel == ".") {
    start.type = FileType::kDirectory;
  } else {
    auto info = Lstat(rel);
    if (!info) {
      auto r = fn(path, rel, nullptr, &info.error(), open_start);
      if (!r) return std::unexpected(r.error());
      return {};
    }
    start.type = info->type;
  }
  auto act = fn(path, rel, &start, nullptr, open_start);
  if (!act) return std::unexpected(act.error());
  if (!start.IsDir() || *act != WalkAction::kContinue) return {};
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_DIRECTORY));
  auto r = Walker(fn, path, rel).Run(fd.get(), start);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::pair<UniqueFd, std::string>> Root::Parent(std::string_view op, std::string_view rel_in,
                                                      int flags) const {
  const std::string rel = RelPath(rel_in);
  auto [dir, base] = SplitRel(rel);
  if (base.empty() || base == "." || base == "..") return Fail(Failure(op, rel_in, EINVAL));
  UniqueFd dfd(OpenBeneath(dir, flags | O_DIRECTORY));
  if (dfd.get() < 0) return Fail(Failure(op, rel_in, -dfd.get()));
  return std::pair{std::move(dfd), base};
}

Status Root::WriteFile(std::string_view rel, std::string_view data, mode_t new_perm) const {
  return Write(rel, data, nullptr, new_perm);
}

Status Root::WriteFileFrom(std::string_view rel, const Filler& fill, mode_t new_perm) const {
  return Write(rel, {}, &fill, new_perm);
}

Status Root::Write(std::string_view rel, std::string_view data, const Filler* fill, mode_t new_perm) const {
  auto target = ResolveLast(rel);
  if (!target) return std::unexpected(target.error());
  auto [dir, base] = SplitRel(*target);
  UniqueFd parent(OpenBeneath(dir, O_RDONLY | O_DIRECTORY));
  if (parent.get() < 0) return Fail(Failure("open", rel, -parent.get()));
  const int dfd = parent.get();
  const std::string name = Full(rel);
  auto put = [&](File& out) -> Status {
    if (fill != nullptr) return (*fill)(out);
    return out.WriteAll(data);
  };

  struct stat st {};
  const bool exists = ::fstatat(dfd, detail::CPath(base), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Fail(Failure("open", rel, errno));
  bool replace = ::faccessat(dfd, ".", W_OK, AT_EACCESS) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(Failure("open", rel, EISDIR));
    if (S_ISLNK(st.st_mode)) return Fail(Failure("open", rel, ELOOP));  // exchanged since it was resolved
    if (!S_ISREG(st.st_mode)) return Fail(Error("open " + name + ": not a regular file").With(NotRegular{}));
    // What a plain write would refuse is refused here too: the system
    // decides, by the open itself.
    UniqueFd probe(::openat(dfd, detail::CPath(base), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (probe.get() < 0) return Fail(Failure("open", rel, errno));
    replace = replace && st.st_nlink == 1 && st.st_uid == ::geteuid() && !HasAcl(dfd, base);
  }

  if (replace) {
    std::string tmp;
    int fd = -1;
    // Ours until it is renamed into place: no way out leaves it behind.
    const std::string where = FdPath(dfd).value_or(Full(dir));
    auto guard = exits::Make(exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
      for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = TempName();
        fd = ::openat(dfd, detail::CPath(tmp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : new_perm);
        if (fd >= 0) return Join({where, tmp});
        if (errno != EEXIST) break;
      }
      return std::unexpected(errno);
    });
    if (!guard && !exists) return Fail(Failure("open", rel, guard.error()));
    if (guard) {
      File file(fd, name);
      auto drop = [&] {
        (void)file.Close();
        guard->Remove();
      };
      bool same = true;
      if (exists) {
        struct stat made {};
        same = ::fchmod(fd, st.st_mode & 07777) == 0 && ::fstat(fd, &made) == 0 &&
               (made.st_gid == st.st_gid || ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0);
      }
      if (same) {
        Status done = put(file);
        if (done && ::fsync(fd) != 0) done = Fail(Failure("sync", rel, errno));
        if (done) done = file.Close();
        if (done && ::renameat(dfd, detail::CPath(tmp), dfd, detail::CPath(base)) != 0) done = Fail(Failure("rename", rel, errno));
        if (!done) {
          drop();
        } else {
          (void)guard->Keep();
        }
        return done;
      }
      drop();  // the group would change: written in place instead
    }
  }

  if (!exists) {
    // Where no temporary file may be made, the file is made as a plain
    // write makes it, and fails as that would.
    UniqueFd fd(::openat(dfd, detail::CPath(base), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_perm));
    if (fd.get() < 0) return Fail(Failure("open", rel, errno));
    File file(fd.release(), name);
    if (auto done = put(file); !done) return done;
    if (::fsync(file.Fd()) != 0) return Fail(Failure("sync", rel, errno));
    return file.Close();
  }

  // Open for reading too, so that a write that fails part way can put the
  // old bytes back; a file this user may only write is written all the same.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::openat(dfd, detail::CPath(base), O_RDWR | flags));
  if (fd.get() < 0 && errno == EACCES) fd = UniqueFd(::openat(dfd, detail::CPath(base), O_WRONLY | flags));
  if (fd.get() < 0) return Fail(Failure("open", rel, errno));
  if (auto ok = detail::CheckOpened(fd.get(), name, false); !ok) return ok;
  File file(fd.release(), name);
  if (fill != nullptr) {
    // fill may read the file it replaces: its content is made complete
    // elsewhere first.
    UniqueFd scratch(ScratchFile());
    if (scratch.get() < 0) return Fail(PathError("open", TempDir(), errno));
    File staged(scratch.release(), name);
    if (auto done = (*fill)(staged); !done) return done;
    const off_t end = ::lseek(staged.Fd(), 0, SEEK_CUR);
    if (end < 0) return Fail(PathError("seek", name, errno));
    if (auto done = RewriteInPlace(file, {.from = &staged, .size = static_cast<std::uint64_t>(end)}); !done) return done;
  } else if (auto done = RewriteInPlace(file, {.bytes = data}); !done) {
    return done;
  }
  return file.Close();
}

Status Root::MkdirAll(std::string_view rel_in, mode_t perm) const {
  const std::string rel = RelPath(rel_in);
  if (rel == ".") return {};
  std::string prefix;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    const std::string parent = prefix.empty() ? "." : prefix;
    prefix = prefix.empty() ? part : prefix + "/" + part;
    start = end + 1;
    int fd = OpenBeneath(prefix, O_PATH | O_DIRECTORY);
    if (fd == -ENOENT) {
      UniqueFd pfd(OpenBeneath(parent, O_PATH | O_DIRECTORY));
      if (pfd.get() < 0) return Fail(Failure("mkdir", prefix, -pfd.get()));
      if (::mkdirat(pfd.get(), detail::CPath(part), perm) != 0 && errno != EEXIST) {
        return Fail(Failure("mkdir", prefix, errno));
      }
      fd = OpenBeneath(prefix, O_PATH | O_DIRECTORY);
    }
    if (fd < 0) return Fail(Failure("mkdir", prefix, -fd));
    ::close(fd);
  }
  return {};
}

Result<File> Root::Create(std::string_view rel, mode_t perm, bool exclusive) const {
  auto parent = Parent("open", rel, O_PATH);
  if (!parent) return std::unexpected(parent.error());
  const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::openat(parent->first.get(), detail::CPath(parent->second), flags, perm));
  if (fd.get() < 0) return Fail(Failure("open", rel, errno));
  if (auto ok = detail::CheckOpened(fd.get(), Full(rel), false); !ok) return std::unexpected(ok.error());
  return File(fd.release(), Full(rel));
}

Status Root::Remove(std::string_view rel) const {
  auto parent = Parent("remove", rel, O_PATH);
  if (!parent) {
    if (IsNotExist(parent.error())) return {};
    return std::unexpected(parent.error());
  }
  if (::unlinkat(parent->first.get(), detail::CPath(parent->second), 0) != 0 && errno != ENOENT) {
    return Fail(Failure("remove", rel, errno));
  }
  return {};
}

std::string ResolveDir(const std::string& path) {
  if (auto real = RealPath(path.empty() ? "." : path)) return *real;
  std::string abs = path;
  if (!IsAbs(abs)) {
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) != nullptr) abs = Join({cwd.c_str(), path});
  }
  return Clean(abs);
}

}  // namespace platform::fsutil
