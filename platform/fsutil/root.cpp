#include "platform/fsutil/root.h"

#include "platform/exits/exits.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

// Kernel-side retries of a resolution that met a concurrent rename.
constexpr int kRaceRetries = 64;
// Links followed for one name before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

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

}  // namespace

Result<Root> Root::Open(const std::string& dir, std::string outside) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  return Root(fd, dir, std::move(outside));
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
  int fd = OpenAt2(fd_, rel.c_str(), flags);
  if (fd != -EXDEV && fd != -ENOSYS) return fd;
  // A link written as an absolute path may still lead inside: judge it by
  // where it really goes, then open that place beneath the root again.
  const std::string* real_root = RealRoot();
  if (real_root == nullptr) return -EXDEV;
  auto real = RealPath(Join({*real_root, rel}));
  if (!real || !Within(*real, *real_root)) return fd == -ENOSYS ? -ENOENT : -EXDEV;
  if (fd == -ENOSYS) {
    const int plain = ::open(real->c_str(), flags | O_CLOEXEC);
    return plain >= 0 ? plain : -errno;
  }
  auto inside = Rel(*real_root, *real);
  if (!inside) return -EXDEV;
  return OpenAt2(fd_, inside->c_str(), flags);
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

Result<File> Root::OpenFile(std::string_view rel) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(Failure("stat", rel, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Fail(Error("open " + Full(rel) + ": not a regular file").With(NotRegular{}));
  }
  // Only the open must not wait; reads behave as usual.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return File(fd.release(), Full(rel));
}

Result<std::string> Root::ReadFile(std::string_view rel, std::uint64_t limit) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(Failure("stat", rel, errno));
  if (S_ISDIR(st.st_mode)) return Fail(Failure("read", rel, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Error("open " + Full(rel) + ": not a regular file").With(NotRegular{}));
  auto too_large = [&] {
    return Fail(Error("read " + Full(rel) + ": the file is larger than the limit of " + std::to_string(limit) +
                      " bytes")
                    .With(TooLarge{}));
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return too_large();
  // One read for the usual file; one more byte to see that it did not grow.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (out.size() > limit) return too_large();
      out.resize(std::min<std::uint64_t>(out.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Still non-blocking: the file is regular, so this only passes once.
        const int fl = ::fcntl(fd.get(), F_GETFL);
        if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
        continue;
      }
      return Fail(Failure("read", rel, errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > limit) return too_large();
    // A regular file that gave exactly its size and then fell short of the
    // extra byte is at its end: no read just to see that.
    if (have == size && have < out.size()) break;
  }
  out.resize(have);
  return out;
}

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return Fail(Failure("open", rel, -fd.get()));
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> d(::fdopendir(fd.get()));
  if (!d) return Fail(Failure("open", rel, errno));
  fd.release();
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(Failure("readdirent", rel, errno));
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    DirEntry de;
    de.name = n;
    switch (e->d_type) {
      case DT_REG: de.type = FileType::kRegular; break;
      case DT_DIR: de.type = FileType::kDirectory; break;
      case DT_LNK: de.type = FileType::kSymlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(d.get()), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since listed
        de.type = TypeOfMode(st.st_mode);
        break;
      }
      default: de.type = FileType::kOther; break;
    }
    out.push_back(std::move(de));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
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
  if (::fstatat(dfd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Failure("lstat", rel_in, errno));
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
    return ::fstatat(dfd.get(), f.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dfd.get(), t.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  };
  auto exists = [&]() -> Status {
    // Both names lead to one file: a case-only rename where case is ignored.
    if (!same_file()) return fail(EEXIST);
    if (::renameat(dfd.get(), f.c_str(), dfd.get(), t.c_str()) != 0) return fail(errno);
    return {};
  };
  if (::renameat2(dfd.get(), f.c_str(), dfd.get(), t.c_str(), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (code == EEXIST) return exists();
  if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return fail(code);
  // The file system cannot rename without replacing: a hard link claims the
  // new name atomically, then the old name goes.
  if (::linkat(dfd.get(), f.c_str(), dfd.get(), t.c_str(), 0) == 0) {
    if (::unlinkat(dfd.get(), f.c_str(), 0) != 0) {
      code = errno;
      ::unlinkat(dfd.get(), t.c_str(), 0);
      return fail(code);
    }
    return {};
  }
  code = errno;
  if (code == EEXIST) return exists();
  if (code != EPERM && code != EOPNOTSUPP && code != EMLINK && code != ENOSYS) return fail(code);
  struct stat st {};
  if (::fstatat(dfd.get(), t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exists();
  if (::renameat(dfd.get(), f.c_str(), dfd.get(), t.c_str()) != 0) return fail(errno);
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
    if (::fstatat(dfd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dfd.get(), base.c_str(), target.data(), target.size());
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

Status Root::WriteFileReplacing(std::string_view rel, std::string_view data, mode_t new_perm) const {
  auto target = ResolveLast(rel);
  if (!target) return std::unexpected(target.error());
  auto [dir, base] = SplitRel(*target);
  UniqueFd dfd(OpenBeneath(dir, O_RDONLY | O_DIRECTORY));
  if (dfd.get() < 0) return Fail(Failure("open", rel, -dfd.get()));

  struct stat st {};
  const bool exists = ::fstatat(dfd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(Failure("open", rel, EISDIR));
    if (!S_ISREG(st.st_mode)) return Fail(Error("open " + Full(rel) + ": not a regular file").With(NotRegular{}));
    // What an in-place write would refuse is refused here too, and a file
    // marked read-only stays as it is even for a privileged user.
    if ((st.st_mode & 0222) == 0 || ::faccessat(dfd.get(), base.c_str(), W_OK, AT_EACCESS) != 0) {
      return Fail(Failure("open", rel, EACCES));
    }
  }

  std::string tmp;
  int fd = -1;
  // Ours until it is renamed into place: no way out leaves it behind.
  const std::string where = FdPath(dfd.get()).value_or(Full(dir));
  auto guard = exits::Make(exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
    for (int attempt = 0; attempt < 16; ++attempt) {
      tmp = TempName();
      fd = ::openat(dfd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? 0600 : new_perm);
      if (fd >= 0) return Join({where, tmp});
      if (errno != EEXIST) break;
    }
    return std::unexpected(errno);
  });
  if (!guard) return Fail(Failure("open", rel, guard.error()));
  File file(fd, Full(rel));
  auto fail = [&](Error e) -> Status {
    (void)file.Close();
    ::unlinkat(dfd.get(), tmp.c_str(), 0);
    return Fail(std::move(e));
  };
  if (exists) {
    if (::fchmod(file.Fd(), st.st_mode & 07777) != 0) return fail(Failure("chmod", rel, errno));
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(file.Fd(), st.st_uid, st.st_gid);
  }
  if (auto w = file.WriteAll(data); !w) return fail(w.error());
  if (::fsync(file.Fd()) != 0) return fail(Failure("sync", rel, errno));
  if (auto c = file.Close(); !c) return fail(c.error());
  if (::renameat(dfd.get(), tmp.c_str(), dfd.get(), base.c_str()) != 0) return fail(Failure("rename", rel, errno));
  (void)guard->Keep();
  return {};
}

}  // namespace platform::fsutil
