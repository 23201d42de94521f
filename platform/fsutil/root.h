#pragma once
// The file-access policy for a tree that the user's own files must be kept
// safe from (an extension someone else may have written): every read, walk
// and write below one directory goes through its descriptor.
//
// Every relative path is taken as given (never cleaned: a ".." after a link
// counts from where the link leads) and resolved beneath the directory's
// descriptor by one resolver: the kernel's openat2 with RESOLVE_BENEATH, or,
// where the kernel refuses the way or has no openat2, a walk of our own one
// name at a time from the descriptor (each link read and spliced in, ".."
// taken through descriptors, where it stands known by device and inode, at
// most 40 links). A symbolic link or ".." that leads out of the directory
// is refused, however the tree changes while it is read; links that stay
// inside are followed, and so is a way that leaves and comes back in (a link
// that climbs out and back, or names the directory by another path), on
// read and on write alike. A trailing "/" means what it means to the system.
//
// Reads never wait: files are opened non-blocking, must be regular files and
// are read up to a size bound. Walks list each directory through the
// descriptor of its parent and never enter a link. Writes keep what the user
// sees of a file (owner, group, mode, links, ACL) and fail where a plain write
// would. Errors name the root's path joined with the relative path
// ("open <root>/<rel>: ...") and keep the system error number.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/replace.h"
#include "platform/fsutil/walk.h"

namespace platform::fsutil {

// The whole of a file opened through a Root (what OpenFile gave), at most
// limit bytes: a caller that judged where the file lies reads what it
// judged, not what the path leads to by now.
Result<std::string> ReadOpened(const File& file, std::uint64_t limit = kMaxFileBytes);

// Payload of the failure for a path that leads out of the root.
struct OutsideRoot {};

// The real location of path: absolute, with every link resolved. A path
// that cannot be resolved (it does not exist) comes back made absolute and
// cleaned, so that later steps report it as they would have.
std::string ResolveDir(const std::string& path);

class Root {
 public:
  // Opens dir (links in dir itself are followed). outside names the root in
  // the failure for a path leaving it: "<op> <path>: a symbolic link leads
  // outside <outside>".
  static Result<Root> Open(const std::string& dir, std::string outside = "the root directory");
  // Open for access to rel: a failure names dir joined with rel, as the
  // open of rel would ("open <dir>/<rel>: no such file or directory").
  static Result<Root> OpenFor(const std::string& dir, std::string_view rel, std::string outside);

  Root(Root&& o) noexcept;
  Root& operator=(Root&& o) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }
  // The same open directory (a duplicate of its descriptor, never opened
  // again by its path) whose failure for a path leaving it names outside.
  Result<Root> WithOutside(std::string outside) const;
  // The root's path joined with rel, as errors name it.
  std::string Full(std::string_view rel) const;
  // path relative to the root when it names the root or a place below it
  // (lexically, as the flows join paths); fails otherwise.
  Result<std::string> RelOf(std::string_view path) const;

  // Opens rel read-only without waiting on a FIFO or device. Regular files
  // and directories are accepted; anything else fails (NotRegular).
  Result<File> OpenFile(std::string_view rel) const;
  // The whole of a regular file, at most limit bytes (TooLarge beyond).
  Result<std::string> ReadFile(std::string_view rel, std::uint64_t limit = kMaxFileBytes) const;
  // The same through links wherever they lead, for a file whose bytes never
  // leave the machine (patterns a walk of this root is judged by).
  Result<std::string> ReadFileAnywhere(std::string_view rel, std::uint64_t limit) const;
  // The entries of a directory sorted by name, typed as listed (a link is
  // never a directory).
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel) const;
  // The directory rel as a root of its own (its failures name it by its path
  // below this root).
  Result<Root> OpenDir(std::string_view rel) const;
  // What rel leads to (links inside followed) and what rel itself is.
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<FileInfo> Lstat(std::string_view rel) const;
  // Where a file opened through this root really lies, relative to it ("."
  // for the root): the target of the links that led to it. Judged by the
  // descriptors as the kernel names them now (the root may have moved since
  // it was opened), and proved by opening that path beneath the root.
  Result<std::string> Located(const File& file) const;
  // The directory dir, as given (relative to the working directory or
  // absolute, never cleaned), as a path beneath this root when the system's
  // way along it ends in the root, by its name or through links; nothing
  // when it ends outside. dir is walked from "/" by the root's own resolver,
  // where it stands known by device and inode (the root itself is the root
  // however it is mounted); names missing at the end are kept as they are
  // (a ".." after one fails: a missing directory has none), and a name that
  // is no directory fails ("not a directory"). A link that lies in the root
  // and leads out of it fails as the root's own opens do ("a symbolic link
  // leads outside ...").
  Result<std::optional<std::string>> Beneath(const std::string& dir) const;

  // Walks the tree from rel with the semantics of WalkDir (the start first,
  // each directory before its entries, entries in name order, links
  // reported and never followed). path is Full(rel). Each directory is
  // opened through its parent's descriptor without following links, so a
  // directory exchanged for a link while the walk runs is not entered. The
  // walk keeps its own stack: any depth costs heap, never the thread's
  // stack, and a bounded number of open descriptors (a directory further up
  // is opened again through its child's ".." and must be the one it was).
  using WalkFunc = std::function<Result<WalkAction>(const std::string& path, const std::string& rel,
                                                    const DirEntry* entry, const Error* err)>;
  Status Walk(std::string_view rel, const WalkFunc& fn) const;
  // The same with an opener for the entry reported: it opens the entry
  // read-only, without waiting and never through a link (ELOOP), through
  // the descriptor of the directory that listed it, checked as OpenFile
  // checks: what was listed is what is read, at any depth and however the
  // tree changes meanwhile. It serves only while fn runs.
  using OpenEntry = std::function<Result<File>()>;
  using WalkOpenFunc = std::function<Result<WalkAction>(const std::string& path, const std::string& rel,
                                                        const DirEntry* entry, const Error* err,
                                                        const OpenEntry& open)>;
  Status WalkOpening(std::string_view rel, const WalkOpenFunc& fn) const;

  // Renames from to to within the directory dir, never replacing what is at
  // to ("rename <from> <to>: file exists"); a case-only rename on a file
  // system that ignores case is allowed.
  Status RenameNoReplace(std::string_view dir, std::string_view from, std::string_view to) const;

  // Writes data as the whole content of rel, as a plain write would see the
  // file: a file the system does not let the user open for writing fails
  // ("open <path>: permission denied"), and one it lets a privileged user
  // write is written. A link is written at its target, found by the same
  // resolver as every read (the file read is the file written). The file is
  // written whole by the one writer (replace.h): renamed into place, or in
  // place where a rename would change what the user sees. An existing file
  // keeps its mode, owner and group; a new file gets new_perm without its
  // execute bits, less the umask (a data file is no program).
  Status WriteFile(std::string_view rel, std::string_view data, mode_t new_perm) const;
  // The same with the content written by fill into the file it is given,
  // so large content need not be held in memory. fill may read this root's
  // files, rel included: it never writes into rel directly.
  using Filler = std::function<Status(File& out)>;
  Status WriteFileFrom(std::string_view rel, const Filler& fill, mode_t new_perm) const;

  // Creates the directory rel and its missing parents beneath the root
  // (links inside are followed, one leading out refused), one name at a
  // time from its parent's descriptor: a path of any depth costs linear time.
  // A failure names the part of rel where it stopped.
  Status MkdirAll(std::string_view rel, mode_t perm) const;
  // Creates rel for writing, never through a link as its last element: new
  // only when exclusive (fails when anything is there), else created or
  // truncated, with perm without execute bits, less the umask. Its
  // directory must exist.
  Result<File> Create(std::string_view rel, mode_t perm, bool exclusive) const;
  // Removes the file rel (not a directory); a missing file is no error.
  Status Remove(std::string_view rel) const;

 private:
  Root(int fd, std::string name, std::string outside) : fd_(fd), name_(std::move(name)), outside_(std::move(outside)) {}
  // A descriptor for rel opened beneath the root with flags, or -errno
  // (-EXDEV when it leads outside).
  int OpenBeneath(std::string_view rel, int flags) const;
  // The directory that holds rel's last name, opened beneath the root, and
  // that name (a link as the last name followed when follow_last); 0 or
  // -errno.
  int Land(std::string_view rel, bool follow_last, detail::UniqueFd* dir, std::string* base) const;
  Error Failure(std::string_view op, std::string_view rel, int code) const;
  Status Write(std::string_view rel, std::string_view data, const Filler* fill, mode_t new_perm) const;

  int fd_ = -1;
  std::string name_;
  std::string outside_;
};

}  // namespace platform::fsutil
