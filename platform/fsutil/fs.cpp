/*
 * Wraps POSIX file-system calls so that each failure is an Error whose text reads "op path:
 * reason" and which carries a SysErrno payload, which IsNotExist and IsOutOfDescriptors inspect.
 * Path-taking calls open or stat through detail::CPath, so a name holding a NUL fails with ENOENT
 * instead of naming a shorter path. The detail helpers CheckOpened, ReadAll and ListDir work on an
 * already open descriptor, and ReadFile and ReadDir open the path and then hand the descriptor to
 * them. File and UniqueFd own one descriptor each and close it when destroyed or replaced, and
 * RemoveAll passes tree removal on to exits::RemoveTree.
 */
#include "platform/fsutil/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "platform/exits/exits.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/temp.h"

namespace platform::fsutil {

// Lowers the first letter only when the second letter is not upper case, so "Permission denied"
// becomes "permission denied" while a text that opens with an all-capital word keeps it.
std::string ErrnoText(int code) {
  std::string s = std::strerror(code);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// For example, ("open", "/x", ENOENT) gives "open /x: no such file or directory" with
// SysErrno{ENOENT} attached.
Error PathError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(code);
  return Error(std::move(text)).With(SysErrno{code});
}

bool IsNotExist(const Error& e) {
  const SysErrno* s = e.Find<SysErrno>();
  return s != nullptr && s->code == ENOENT;
}

bool IsOutOfDescriptors(const Error& e) {
  const SysErrno* s = e.Find<SysErrno>();
  return s != nullptr && (s->code == EMFILE || s->code == ENFILE);
}

FileType TypeOfMode(mode_t m) {
  if (S_ISREG(m)) return FileType::kRegular;
  if (S_ISDIR(m)) return FileType::kDirectory;
  if (S_ISLNK(m)) return FileType::kSymlink;
  return FileType::kOther;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo i;
  i.type = TypeOfMode(st.st_mode);
  i.size = static_cast<std::uint64_t>(st.st_size);
  i.perm = st.st_mode & 07777;
  i.uid = st.st_uid;
  i.dev = st.st_dev;
  i.ino = st.st_ino;
  return i;
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(detail::CPath(path), &st) != 0) return Fail(PathError("lstat", path, errno));
  return InfoOf(st);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (::stat(detail::CPath(path), &st) != 0) return Fail(PathError("stat", path, errno));
  return InfoOf(st);
}

// stat follows links, so a dangling link reports ENOENT and counts as missing, while EACCES or
// ENOTDIR count as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  if (::stat(detail::CPath(path), &st) == 0) return true;
  return errno != ENOENT;
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool DotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

FileType TypeOfDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::kRegular;
    case DT_DIR: return FileType::kDirectory;
    case DT_LNK: return FileType::kSymlink;
    default: return FileType::kOther;
  }
}

}  // namespace

namespace detail {

// The self check keeps a self-move from closing the descriptor it would then keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Flags are rewritten only when O_NONBLOCK is set; a failing fcntl leaves the descriptor as it
// was.
void ClearNonBlock(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// fstat looks at the object that was actually opened, not at whatever the name points to by now.
Status CheckOpened(int fd, const std::string& name, bool dir_ok) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", name, errno));
  if (!S_ISREG(st.st_mode) && !(dir_ok && S_ISDIR(st.st_mode))) {
    return Fail(Error("open " + name + ": not a regular file").With(NotRegular{}));
  }
  ClearNonBlock(fd);
  return {};
}

// Directories fail with EISDIR before the not-regular check, so they get the "is a directory" text
// rather than NotRegular.
Result<std::string> ReadAll(int fd, const std::string& name, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", name, errno));
  if (S_ISDIR(st.st_mode)) return Fail(PathError("read", name, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Error("open " + name + ": not a regular file").With(NotRegular{}));
  ClearNonBlock(fd);
  auto too_large = [&] {
    return Fail(Error("read " + name + ": the file is larger than the limit of " + std::to_string(limit) + " bytes")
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
      // The cap of limit + 1 lets exactly one byte past the limit be read, which is enough to trip
      // the have > limit check.
      out.resize(std::min<std::uint64_t>(out.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", name, errno));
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

Result<std::vector<DirEntry>> ListDir(int fd, const std::string& name) {
  // Reopening "." gives the DIR stream its own descriptor and offset, so closedir never closes the
  // caller's fd and earlier reads of fd do not shift the listing.
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return Fail(PathError("open", name, errno));
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(listing));
  if (!d) {
    const int code = errno;
    ::close(listing);
    return Fail(PathError("open", name, code));
  }
  std::vector<DirEntry> out;
  while (true) {
    // errno is cleared first because a null from readdir means either the end or an error, and
    // only errno tells the two apart.
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(PathError("readdirent", name, errno));
      break;
    }
    if (DotOrDotDot(e->d_name)) continue;
    DirEntry de;
    de.name = e->d_name;
    de.type = TypeOfDirent(e->d_type);
    // Some file systems leave the type unknown; fstatat without following links keeps a link
    // reported as kSymlink.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since listed
      de.type = TypeOfMode(st.st_mode);
    }
    out.push_back(std::move(de));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> FdPath(int fd) {
  char link[64];
  // The /proc/self/fd entry is a symbolic link to what the descriptor refers to now.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link, buf.data(), buf.size());
  // A result that fills the whole buffer may have been cut short, so it is refused.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  // Targets that are not absolute paths, such as pipes or sockets, are not paths and give nothing.
  if (buf[0] != '/') return std::nullopt;
  return buf;
}

}  // namespace detail

Result<std::vector<DirEntry>> ReadDir(const std::string& dir) {
  detail::UniqueFd fd(::open(detail::CPath(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", dir, errno));
  // ListDir works on its own duplicate, and fd is closed by UniqueFd when this returns.
  return detail::ListDir(fd.get(), dir);
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(detail::CPath(dir)));
  if (!d) return Fail(PathError("open", dir, errno));
  std::vector<std::string> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(PathError("readdirent", dir, errno));
      return out;
    }
    if (!DotOrDotDot(e->d_name)) out.emplace_back(e->d_name);
  }
}

Status MkdirAll(const std::string& path, mode_t perm) {
  // A name holding a NUL would make another path than it names.
  if (path.find('\0') != std::string::npos) return Fail(PathError("mkdir", path, ENOENT));
  struct stat st{};
  // stat follows links, so a link to a directory already counts as done.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // The levels are found from the deepest up to the first that exists, then
  // made from there down: each level is the one buffer cut short, so a path
  // of any depth costs no stack and no copy per level.
  std::string buf = path;
  // Example: for "/a/b/c" with only "/a" existing, ends becomes [6, 4], and the loop below makes
  // "/a/b" and then "/a/b/c".
  std::vector<size_t> ends;  // where each missing level's name ends, deepest first
  size_t i = buf.size();
  while (i > 0 && IsSeparator(buf[i - 1])) --i;
  while (true) {
    ends.push_back(i);
    size_t j = i;
    while (j > 0 && !IsSeparator(buf[j - 1])) --j;
    // j <= 1 means the name starts at the root or at the front of a relative path, with no parent
    // left to test.
    if (j <= 1) break;
    i = j - 1;
    while (i > 0 && IsSeparator(buf[i - 1])) --i;
    if (i == 0) break;
    const char kept = buf[i];
    buf[i] = '\0';
    const bool there = ::stat(buf.c_str(), &st) == 0;
    buf[i] = kept;
    if (there) {
      if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", path.substr(0, i), ENOTDIR));
      break;
    }
  }
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    const char kept = buf[*end];
    buf[*end] = '\0';
    int err = 0;
    if (::mkdir(buf.c_str(), perm) != 0) {
      err = errno;
      // Another process may make the level at the same time: EEXIST on a level that is now a
      // directory is no error.
      if (::lstat(buf.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = 0;
    }
    buf[*end] = kept;
    if (err != 0) return Fail(PathError("mkdir", path.substr(0, *end), err));
  }
  return {};
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) {
  auto made = MakeTempDir(dir, pattern);
  if (!made) return std::unexpected(made.error());
  return made->Keep();  // the caller's from here on
}

Status EnsurePrivateDir(const std::string& path) {
  // The umask can only narrow 0700 further.
  if (::mkdir(detail::CPath(path), 0700) == 0) return {};
  if (errno != EEXIST) return Fail(PathError("mkdir", path, errno));
  struct stat st{};
  // lstat rather than stat, so a symbolic link at the path is refused instead of followed.
  if (::lstat(detail::CPath(path), &st) != 0) return Fail(PathError("lstat", path, errno));
  if (S_ISLNK(st.st_mode)) return Fail(path + " is a symbolic link, not a private directory");
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", path, ENOTDIR));
  if (st.st_uid != ::geteuid()) return Fail(path + " is not owned by the current user");
  // Keeping st_mode & 0700 drops the group and other bits together with the setuid, setgid and
  // sticky bits.
  if ((st.st_mode & 077) != 0 && ::chmod(detail::CPath(path), st.st_mode & 0700) != 0) {
    return Fail(PathError("chmod", path, errno));
  }
  return {};
}

Status RemoveAll(const std::string& path) {
  // The one removal of a tree, by descriptor, as every way out removes ours.
  if (path.find('\0') != std::string::npos) return {};  // names nothing
  // The error number is RemoveTree's, reported under the op name "unlinkat".
  if (const int err = exits::RemoveTree(path); err != 0) return Fail(PathError("unlinkat", path, err));
  return {};
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

Result<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed once copied.
  char* r = ::realpath(detail::CPath(path), nullptr);
  if (r == nullptr) return Fail(PathError("realpath", path, errno));
  std::string out(r);
  std::free(r);
  return out;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileInfo> File::Stat() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Fail(PathError("stat", name_, errno));
  return InfoOf(st);
}

// Retries only on EINTR; a short count is returned as it is.
Result<size_t> File::Read(char* buf, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(PathError("read", name_, errno));
  }
}

Status File::WriteAll(std::string_view data) {
  // Short writes are resumed from where they stopped until everything is written.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", name_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::ReadAt(char* buf, size_t size, std::uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", name_, errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status File::WriteAt(std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    // pwrite leaves the file offset alone, so the loop moves offset itself past each partial
    // write.
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", name_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // fd_ is cleared before close so that even a failed close is never retried by the destructor.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(PathError("close", name_, errno));
  return {};
}

Result<File> Open(const std::string& path, OpenOptions options) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.non_blocking) flags |= O_NONBLOCK;
  const int fd = ::open(detail::CPath(path), flags);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // The File owns fd before the flag is changed, so the descriptor is closed on every later path.
  File f(fd, path);
  // Only the open itself must not wait; reads behave as usual.
  if (options.non_blocking) detail::ClearNonBlock(fd);
  return f;
}

Result<File> OpenReadWrite(const std::string& path) {
  const int fd = ::open(detail::CPath(path), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return File(fd, path);
}

Result<File> Create(const std::string& path, mode_t perm) {
  // No O_NOFOLLOW here: a link at path is followed and its target truncated.
  const int fd = ::open(detail::CPath(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return File(fd, path);
}

Result<File> CreateExclusive(const std::string& path, mode_t perm) {
  const int fd = ::open(detail::CPath(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return File(fd, path);
}

Status Copy(File& dst, File& src) { return CopyAtMost(dst, src, std::numeric_limits<std::uint64_t>::max()); }

Status CopyAtMost(File& dst, File& src, std::uint64_t limit) {
  // 1 GiB per call keeps each requested count within ssize_t on every platform.
  constexpr std::uint64_t kKernelPiece = 1 << 30;
  // The kernel copies without a round trip through user space when it can.
  bool kernel_copy = true;
  while (kernel_copy && limit > 0) {
    const ssize_t n = ::copy_file_range(src.Fd(), nullptr, dst.Fd(), nullptr,
                                        static_cast<std::size_t>(std::min(limit, kKernelPiece)), 0);
    // 0 from copy_file_range means src is at its end.
    if (n == 0) return {};
    if (n > 0) {
      limit -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // These errors mean the kernel path cannot serve this pair of files, so copying goes on
    // through user space from where it stopped.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      kernel_copy = false;
    } else if (errno == EISDIR) {
      return Fail(PathError("read", src.Name(), EISDIR));
    } else {
      // The plain loop retries the same step, and its Read or WriteAll failure says whether src or
      // dst failed.
      break;  // let the plain loop name the failing side
    }
  }
  // limit was reduced by what the kernel copied, so both phases together never exceed the original
  // limit.
  std::string buf(1 << 17, '\0');
  while (limit > 0) {
    auto n = src.Read(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto w = dst.WriteAll(std::string_view(buf.data(), *n)); !w) return w;
    limit -= *n;
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK keeps the open from waiting on a FIFO and O_NOCTTY keeps a terminal from becoming
  // the controlling one; ReadAll then refuses anything that is not a regular file and clears the
  // flag.
  detail::UniqueFd fd(::open(detail::CPath(path), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return detail::ReadAll(fd.get(), path, limit);
}

// Unlike the bounded form, this one neither checks the file type nor limits the size, and it reads
// until a read returns 0.
Result<std::string> ReadFile(const std::string& path) {
  auto f = Open(path);
  if (!f) return std::unexpected(f.error());
  std::string out;
  std::string buf(1 << 16, '\0');
  while (true) {
    auto n = f->Read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

}  // namespace platform::fsutil
