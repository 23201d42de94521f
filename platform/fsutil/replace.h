#pragma once
// The one writer of whole files: the extension's files (through Root), the
// configuration file and the tool's own executable are all written here.
//
// A file is replaced by a new one beside it, renamed over it once whole and
// synced, so that its name gives the old content or the new one at every
// moment; every way out of the process removes the new file until then
// (platform/exits). Where a rename would change what the user sees of the
// file (it has more than one link, another owner or an access ACL, or the
// group would change), or where the directory takes no new file, the file
// is rewritten in place (RewriteInPlace), which leaves the old or the new
// content whole just the same.
//
// A new file gets the bits asked for without execute bits, less the umask:
// no data file we write is a program. An existing file keeps its mode,
// owner and group, unless the caller asks for exact bits (the configuration
// file is always 0600, the executable 0755).
//
// Failures name the file as the caller does ("open <name>: ...",
// "rename <name>: ...") and keep the system error number (SysErrno).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"

namespace platform::fsutil {

// What an in-place rewrite puts in the file: the bytes themselves, or size
// bytes of the file from, read from its start.
struct Content {
  std::string_view bytes;
  const File* from = nullptr;
  std::uint64_t size = 0;
  std::uint64_t Size() const { return from != nullptr ? size : bytes.size(); }
};

// Rewrites the regular file open at file with content, in place (its inode,
// links, owner and ACL stay). Whatever happens meanwhile, the file ends
// with its old content or its new content, whole: the signals a way out
// handles wait until it is done (exits::Critical); the file-size limit and
// the room for a longer content are checked before a byte changes; a write
// that fails part way puts the old bytes back (the file must then be open
// for reading too; one open for writing alone cannot be put back). A
// failure is "write <name>: ..." (or "truncate", "sync") with the system's
// reason; a file-size limit gives "file too large", never SIGXFSZ.
Status RewriteInPlace(File& file, const Content& content);

struct ReplaceOptions {
  // Bits of a new file; its execute bits are dropped unless exact.
  mode_t perm = 0666;
  // The file ends with exactly perm (the umask aside), new or replaced.
  bool exact = false;
  // Whether the file may be rewritten in place where a rename would change
  // what the user sees of it; a file that must only ever be renamed over
  // (a running executable) says no, and is then replaced all the same.
  bool in_place = true;
  // The new file's name beside the target (a random one when empty).
  std::string temp;
  // A name beside the target that keeps the old file reachable (a hard link
  // of ours) while the new one takes its place; removed once it has.
  std::string backup;
};

// A whole-file write under way: the content goes to Out(), Commit puts it
// in place. Dropped without a Commit, it changes nothing and leaves nothing.
class Replacement {
 public:
  // The file base in the directory open at dir (its descriptor is kept);
  // name is how failures name it. Fails as a plain open for writing would:
  // a directory ("is a directory"), something other than a regular file
  // (NotRegular), a file the user may not write ("permission denied").
  static Result<Replacement> Begin(detail::UniqueFd dir, std::string base, std::string name,
                                   const ReplaceOptions& options = {});
  // The file at path, named through links as the system names it: a link
  // as its last name is written at its target (at most 40 links).
  static Result<Replacement> BeginPath(const std::string& path, const ReplaceOptions& options = {});

  Replacement(Replacement&&) noexcept;
  Replacement& operator=(Replacement&&) noexcept;
  ~Replacement();

  // Where the new content is written, from its start; it may be read back.
  File& Out();
  // Syncs the new content and puts it in place (in one rename, or in place).
  Status Commit();
  // The same with content as the whole new content (nothing written to
  // Out()); in place it is written straight from the bytes.
  Status Commit(std::string_view content);

 private:
  struct State;
  explicit Replacement(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The whole content of the file, written by fill (which may read the file
// it replaces: it never writes into it directly), or given as data.
using Filler = std::function<Status(File& out)>;
Status WriteWhole(detail::UniqueFd dir, std::string base, std::string name, const Filler& fill,
                  const ReplaceOptions& options = {});
Status WriteWhole(detail::UniqueFd dir, std::string base, std::string name, std::string_view data,
                  const ReplaceOptions& options = {});
Status WriteWholePath(const std::string& path, std::string_view data, const ReplaceOptions& options = {});

namespace detail {

// The directory and the name that a write of path lands on, as an open with
// O_CREAT finds them: the part before the last "/" opened by open_dir (a
// descriptor, or -errno), and a link as the last name followed to its
// target, spliced in as text that the next open_dir resolves (at most 40
// links; a target is never cleaned). A path that names a directory by its
// form ("x/", "x/.", "..") fails as such a write fails: "is a directory",
// or "not a directory" where x is a file. Gives 0 or -errno.
int LandingOf(std::string_view path, bool follow_last, const std::function<int(const std::string&)>& open_dir,
              UniqueFd* dir, std::string* base);

}  // namespace detail

}  // namespace platform::fsutil
