#pragma once
// File-system calls with Go-style error texts ("open /x: permission denied")
// and the system error number kept as a payload.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::fsutil {

// Largest file a read takes whole unless the caller names its own bound.
inline constexpr std::uint64_t kMaxFileBytes = 33554432;  // 32 MiB

// The system error number behind a failure.
struct SysErrno {
  int code = 0;
};

// "op path: reason", the reason in the lower-case form Go prints.
Error PathError(std::string_view op, std::string_view path, int code);
// The system's text for an error number, starting lower-case.
std::string ErrnoText(int code);
// True for a failure whose cause is that the path does not exist.
bool IsNotExist(const Error& e);
// True for a failure whose cause is that this process or the system has no
// descriptor left (EMFILE, ENFILE): the command's own failure, never a sign
// of what the path is.
bool IsOutOfDescriptors(const Error& e);

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;
  mode_t perm = 0;  // permission bits only
  uid_t uid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool IsDir() const { return type == FileType::kDirectory; }
  bool IsRegular() const { return type == FileType::kRegular; }
  // Same file-system object.
  bool SameFile(const FileInfo& o) const { return dev == o.dev && ino == o.ino; }
};

// The type of a stat mode, and the record of a whole stat answer.
FileType TypeOfMode(mode_t mode);
FileInfo InfoOf(const struct stat& st);

Result<FileInfo> Lstat(const std::string& path);
Result<FileInfo> Stat(const std::string& path);

// False only when the system reports that the path does not exist; any
// other failure to inspect it counts as existing.
bool Exists(const std::string& path);

// One directory entry as listed; the type is that of the entry itself, so a
// symbolic link is never reported as a directory.
struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;
  bool IsDir() const { return type == FileType::kDirectory; }
};

// The entries of a directory sorted by name ("." and ".." left out).
Result<std::vector<DirEntry>> ReadDir(const std::string& dir);
// The names of a directory's entries, in the order the system lists them.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// Creates the directory and any missing parents; an existing directory is
// no error.
Status MkdirAll(const std::string& path, mode_t perm);

// Creates a new directory with permission 0700 in dir (the system temporary
// directory when empty), named by pattern with its last "*" replaced by a
// random string (appended when there is none). Never reuses a name.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);

// Makes path a private directory: creates it with 0700 when missing; an
// existing one must be a real directory (not a symbolic link) owned by this
// user, and loses any group or other permission bits.
Status EnsurePrivateDir(const std::string& path);

// Removes path and everything below it through descriptors, never following
// a symbolic link and never entering another file system mounted below it
// (exits::RemoveTree). A missing path is no error; what cannot be removed
// fails with the first reason met.
Status RemoveAll(const std::string& path);

// $TMPDIR, else "/tmp".
std::string TempDir();

// The absolute path with every symbolic link resolved.
Result<std::string> RealPath(const std::string& path);

// An open file descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  Result<FileInfo> Stat() const;
  // One read request of at most size bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t size);
  Status WriteAll(std::string_view data);
  // Positioned reads and writes that leave the offset alone; ReadAt reads
  // until size bytes or the end of the file.
  Result<size_t> ReadAt(char* buf, size_t size, std::uint64_t offset);
  Status WriteAt(std::string_view data, std::uint64_t offset);
  Status Close();

 private:
  int fd_ = -1;
  std::string name_;
};

struct OpenOptions {
  bool no_follow = false;    // refuse a symbolic link as the last element
  bool non_blocking = false; // do not wait on a FIFO or device
};
Result<File> Open(const std::string& path, OpenOptions options = {});
// Opens an existing file for reading and writing, never through a link.
Result<File> OpenReadWrite(const std::string& path);
// Creates or truncates path for writing.
Result<File> Create(const std::string& path, mode_t perm = 0666);
// Creates path for writing; fails when anything (a link included) is there.
Result<File> CreateExclusive(const std::string& path, mode_t perm = 0666);

// Copies everything from the current offset of src to dst; a failure names
// the file it happened on ("read x: ..." or "write y: ...").
Status Copy(File& dst, File& src);
// The same for at most limit bytes: a file that grows meanwhile gives no
// more than that.
Status CopyAtMost(File& dst, File& src, std::uint64_t limit);

// The whole file.
Result<std::string> ReadFile(const std::string& path);

// Payload of the failure for something other than a regular file where a
// file is read.
struct NotRegular {};
// Payload of the failure for a file over the read bound.
struct TooLarge {};

// The descriptor-level steps shared by the path calls here and by Root: one
// way to check what was opened, to read it within a bound and to list a
// directory.
namespace detail {

// A descriptor closed when it goes away.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The name a call of the system is given for path. A C string ends at its
// first NUL, so a path holding one would name another file: such a path is
// given as "", which every call refuses (ENOENT) and none creates.
inline const char* CPath(const std::string& path) {
  return path.find('\0') == std::string::npos ? path.c_str() : "";
}

// Reads may wait again once a non-blocking open is done.
void ClearNonBlock(int fd);
// What a non-blocking open gave: a regular file (or a directory when
// dir_ok), else "open <name>: not a regular file" (NotRegular). Reads of
// the descriptor wait as usual afterwards.
Status CheckOpened(int fd, const std::string& name, bool dir_ok);
// All of the regular file open at fd, at most limit bytes ("read <name>: the
// file is larger than the limit of <limit> bytes", TooLarge, beyond; a
// directory fails with "read <name>: is a directory").
Result<std::string> ReadAll(int fd, const std::string& name, std::uint64_t limit);
// The entries of the directory open at fd, sorted by name; fd stays open.
Result<std::vector<DirEntry>> ListDir(int fd, const std::string& name);
// Where the descriptor lies now, as the kernel names it (nothing when it
// cannot: a path past its limit, or no /proc).
std::optional<std::string> FdPath(int fd);

}  // namespace detail

// The whole of a regular file, opened without waiting and read up to limit
// bytes; for files outside an extension (an extension's files are read
// through Root).
Result<std::string> ReadFile(const std::string& path, std::uint64_t limit);

}  // namespace platform::fsutil
