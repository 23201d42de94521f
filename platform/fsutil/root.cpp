#include "platform/fsutil/root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

using detail::UniqueFd;

// Kernel-side retries of a resolution that met a concurrent rename, and
// walks of our own begun again after the tree changed under them.
constexpr int kRaceRetries = 64;
// Links followed for one path before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;
// Tries to name where an open file lies while the root moves.
constexpr int kLocateAttempts = 8;

// Set once the kernel has said it has no openat2: every later open walks.
std::atomic<bool> g_no_openat2{false};

int OpenAt2(int dirfd, const char* path, int flags) {
  if (g_no_openat2.load(std::memory_order_relaxed)) return -ENOSYS;
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    const int e = errno;
    if (e == EINTR || (e == EAGAIN && attempt < kRaceRetries)) continue;
    if (e == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
    return -e;
  }
}

// A path below the root as the kernel takes it: as given, never cleaned.
std::string RelPath(std::string_view rel) { return rel.empty() ? std::string(".") : std::string(rel); }

bool Within(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// A file-system object, whatever it is named.
struct Id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Id&) const = default;
};

Id IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// One step left for a walk to take.
struct Name {
  enum Kind {
    kPlain,
    kDir,         // what the walk stands on must be a directory ("." or a trailing "/")
    kBackInside,  // a link met inside ends here: the walk must stand inside again
  };
  Kind kind = kPlain;
  std::string text;
  std::size_t end = std::string::npos;  // where it ends in the path given; npos for a link's
};

// The steps of path in order. given: the path the walk was handed, whose
// steps know where they end in it.
std::vector<Name> Steps(std::string_view path, bool given) {
  std::vector<Name> out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    const std::string_view part = path.substr(start, stop - start);
    const std::size_t end = given ? stop : std::string::npos;
    const bool trailing = part.empty() && stop == path.size() && start > 0;
    if (part == "." || trailing) {
      if (out.empty() || out.back().kind != Name::kDir) out.push_back(Name{Name::kDir, {}, end});
    } else if (!part.empty()) {
      out.push_back(Name{Name::kPlain, std::string(part), end});
    }
    if (stop == path.size()) break;
    start = stop + 1;
  }
  return out;
}

enum class Goal {
  kFind,     // to the last name, which is left to the caller
  kMake,     // every missing directory made on the way
  kBeneath,  // from "/" to a directory, wherever it lies; missing names at the end kept
};

// Where a walk ended.
struct Walked {
  UniqueFd at;            // the directory it stands in (O_PATH)
  bool inside = false;    // at is the root or lies below it
  std::string last;       // kFind: the last name, in at, when it is no directory
  bool missing = false;   // last does not exist
  Id last_id;             // what last was when the walk looked
  std::string rel;        // kBeneath: where it ended below the root, missing names added
  std::size_t blame = 0;  // the end of the part of the path given where it stopped
};

// The one walk, one name at a time from a descriptor, without openat2: a
// link is read and its target spliced in, ".." is taken through
// descriptors, and where the walk stands is known by device and inode, never
// by a name. Leaving the root on the way is allowed only where the way comes
// back: a link met inside must end inside again, and so must the whole path
// (kBeneath starts outside, at "/", and may end there). Below the root every
// ".." must land on the directory the walk came through, or the tree changed
// under it (-EAGAIN: begin again). Gives 0 or -errno (-EXDEV: leads outside).
int WalkNames(int root_fd, std::string_view path, Goal goal, bool follow_last, mode_t perm, Walked& w) {
  struct stat rs {};
  if (::fstat(root_fd, &rs) != 0) return -errno;
  const Id root = IdOf(rs);
  const bool named = goal == Goal::kBeneath;
  std::deque<Name> todo;
  std::size_t plain = 0;  // plain names in todo
  const auto push_front = [&](std::vector<Name> steps) {
    for (const Name& n : steps) plain += n.kind == Name::kPlain;
    todo.insert(todo.begin(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  };
  const auto pop = [&] {
    plain -= todo.front().kind == Name::kPlain;
    todo.pop_front();
  };
  push_front(Steps(path, true));

  UniqueFd at;
  Id here;
  bool inside = false;
  std::vector<Id> up;               // inside: the directories above at, the root first
  std::vector<std::string> names;   // kBeneath, inside: their names below the root
  const auto top = [&]() -> int {
    at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (at.get() < 0 || ::fstat(at.get(), &st) != 0) return -errno;
    here = IdOf(st);
    inside = here == root;
    up.clear();
    names.clear();
    return 0;
  };
  if (IsAbs(path)) {
    if (int e = top(); e < 0) return e;
  } else {
    at = UniqueFd(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return -errno;
    here = root;
    inside = true;
  }
  const auto stand = [&]() {
    w.at = std::move(at);
    w.inside = inside;
    if (named && inside) {
      std::string rel;
      for (const auto& n : names) (rel += rel.empty() ? "" : "/") += n;
      w.rel = rel.empty() ? "." : rel;
    }
    return 0;
  };

  int links = 0, made = 0;
  while (true) {
    while (!todo.empty() && todo.front().kind != Name::kPlain) {
      if (todo.front().kind == Name::kBackInside && !inside) return -EXDEV;
      if (todo.front().end != std::string::npos) w.blame = todo.front().end;
      pop();
    }
    if (todo.empty()) break;
    const Name n = todo.front();
    if (n.end != std::string::npos) w.blame = n.end;
    const bool last = plain == 1;
    bool slash = false;
    if (last) {
      for (auto it = todo.begin() + 1; it != todo.end(); ++it) slash = slash || it->kind == Name::kDir;
    }

    if (n.text == "..") {
      UniqueFd parent(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0) return -errno;
      const Id id = IdOf(st);
      if (inside && !up.empty()) {
        if (id != up.back()) return -EAGAIN;
        up.pop_back();
        if (named) names.pop_back();
      } else if (inside) {
        inside = id == root;  // out of the root, unless the root is "/"
      } else if (id == root) {
        inside = true;
        up.clear();
        names.clear();
      }
      at = std::move(parent);
      here = id;
      pop();
      made = 0;
      continue;
    }

    UniqueFd next(::openat(at.get(), detail::CPath(n.text), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno != ENOENT) return -errno;
      if (!inside) {
        if (goal != Goal::kBeneath) return -EXDEV;
        for (const Name& rest : todo) {
          if (rest.kind == Name::kBackInside) return -EXDEV;
        }
        return stand();
      }
      switch (goal) {
        case Goal::kFind:
          if (!last) return -ENOENT;
          w.last = n.text;
          w.missing = true;
          return stand();
        case Goal::kMake:
          // Made, then taken again as it is now.
          if (++made > kRaceRetries) return -EAGAIN;
          if (::mkdirat(at.get(), detail::CPath(n.text), perm) != 0 && errno != EEXIST) return -errno;
          continue;
        case Goal::kBeneath: {
          // Kept as they are: plain names, which a ".." cannot follow (a
          // missing directory has none).
          stand();
          std::string rel = w.rel == "." ? "" : w.rel;
          for (const Name& rest : todo) {
            if (rest.kind != Name::kPlain) continue;
            if (rest.text == "..") return -ENOENT;
            (rel += rel.empty() ? "" : "/") += rest.text;
          }
          w.rel = rel;
          return 0;
        }
      }
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -errno;
    if (S_ISDIR(st.st_mode)) {
      if (inside) {
        up.push_back(here);
        if (named) names.push_back(n.text);
      }
      here = IdOf(st);
      if (!inside && here == root) {
        inside = true;
        up.clear();
        names.clear();
      }
      at = std::move(next);
      pop();
      made = 0;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (last && !slash && !follow_last) {
        if (!inside) return -EXDEV;
        w.last = n.text;
        w.last_id = IdOf(st);
        return stand();
      }
      if (++links > kMaxLinkHops) return -ELOOP;
      std::string target(4096, '\0');
      const ssize_t len = ::readlinkat(next.get(), "", target.data(), target.size());
      if (len < 0) return -errno;
      if (len == 0) return -ENOENT;
      if (static_cast<std::size_t>(len) >= target.size()) return -ENAMETOOLONG;
      target.resize(static_cast<std::size_t>(len));
      pop();
      made = 0;
      std::vector<Name> spliced = Steps(target, false);
      if (inside) spliced.push_back(Name{Name::kBackInside});
      push_front(std::move(spliced));
      if (target.front() == '/') {
        if (int e = top(); e < 0) return e;
      }
      continue;
    }
    // Neither a directory nor a link: it ends the path, or nothing can.
    if (!last || slash || goal != Goal::kFind) return -ENOTDIR;
    if (!inside) return -EXDEV;
    w.last = n.text;
    w.last_id = IdOf(st);
    return stand();
  }
  if (!inside && goal != Goal::kBeneath) return -EXDEV;
  return stand();
}

// Directories a walk of the tree holds open at once; one further up is
// opened again from its child's ".." when the walk comes back to it.
constexpr std::size_t kWalkOpenDirs = 64;

}  // namespace

Result<std::string> ReadOpened(const File& file, std::uint64_t limit) {
  return detail::ReadAll(file.Fd(), file.Name(), limit);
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

Root::Root(Root&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)), outside_(std::move(o.outside_)) { o.fd_ = -1; }

Root& Root::operator=(Root&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    outside_ = std::move(o.outside_);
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
  if (Clean(rel) == rel) return Join({name_, rel});
  // Named as given: cleaning it would name another place.
  const std::string base = Clean(name_);
  return base == "/" ? "/" + std::string(rel) : base + "/" + std::string(rel);
}

int Root::OpenBeneath(std::string_view rel_in, int flags) const {
  const std::string rel = RelPath(rel_in);
  if (rel.find('\0') != std::string::npos) return -ENOENT;  // no file has such a name
  const int fd = OpenAt2(fd_, rel.c_str(), flags);
  if (fd != -EXDEV && fd != -ENOSYS && fd != -EAGAIN && fd != -ENAMETOOLONG) return fd;
  // The kernel refuses any way that leaves the root, or a path longer than
  // it takes whole, or has no openat2: the walk of our own decides, which
  // lets a way that comes back in pass and takes a path of any length.
  for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
    Walked w;
    const int e = WalkNames(fd_, rel, Goal::kFind, (flags & O_NOFOLLOW) == 0, 0, w);
    if (e == -EAGAIN) continue;
    if (e < 0) return e;
    if (w.missing) return -ENOENT;
    if (w.last.empty()) {
      const int again = ::openat(w.at.get(), ".", (flags & ~O_NOFOLLOW) | O_CLOEXEC);
      return again >= 0 ? again : -errno;
    }
    const int opened = ::openat(w.at.get(), detail::CPath(w.last), flags | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
      if (errno == ELOOP && (flags & O_NOFOLLOW) == 0) continue;  // a link now: walked again
      return -errno;
    }
    struct stat st {};
    if (::fstat(opened, &st) == 0 && IdOf(st) == w.last_id) return opened;
    ::close(opened);  // exchanged since the walk looked: walked again
  }
  return -EAGAIN;
}

int Root::Land(std::string_view rel, bool follow_last, UniqueFd* dir, std::string* base) const {
  return detail::LandingOf(RelPath(rel), follow_last,
                           [this](const std::string& d) { return OpenBeneath(d, O_PATH | O_DIRECTORY); }, dir, base);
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
  const std::string last = Split(rel).second;
  if (last.empty() || last == "." || last == "..") {
    // Named as a directory ("x/", "x/.."): taken through links, as lstat does.
    UniqueFd fd(OpenBeneath(rel, O_PATH | O_DIRECTORY));
    if (fd.get() < 0) return Fail(Failure("lstat", rel_in, -fd.get()));
    if (::fstat(fd.get(), &st) != 0) return Fail(Failure("lstat", rel_in, errno));
    return InfoOf(st);
  }
  UniqueFd dir;
  std::string base;
  if (int e = Land(rel, false, &dir, &base); e < 0) return Fail(Failure("lstat", rel_in, -e));
  if (::fstatat(dir.get(), detail::CPath(base), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Failure("lstat", rel_in, errno));
  return InfoOf(st);
}

Result<std::string> Root::Located(const File& file) const {
  const auto outside = [&] {
    return Fail(Error(file.Name() + ": a symbolic link leads outside " + outside_).With(OutsideRoot{}));
  };
  struct stat fst {}, rst {};
  if (::fstat(file.Fd(), &fst) != 0 || ::fstat(fd_, &rst) != 0) return outside();
  if (IdOf(fst) == IdOf(rst)) return std::string(".");
  // Both named by the kernel now (the root may have moved since it was
  // opened), and the answer proved: that path beneath the root is this file.
  for (int attempt = 0; attempt < kLocateAttempts; ++attempt) {
    auto root = detail::FdPath(fd_);
    auto at = detail::FdPath(file.Fd());
    auto again = detail::FdPath(fd_);
    if (!root || !at || !again) return outside();
    if (*root != *again) continue;  // moved meanwhile
    if (!Within(*at, *root)) return outside();
    auto rel = Rel(*root, *at);
    if (!rel) return outside();
    UniqueFd found(OpenBeneath(*rel, O_PATH | O_NOFOLLOW));
    struct stat st {};
    if (found.get() >= 0 && ::fstat(found.get(), &st) == 0 && IdOf(st) == IdOf(fst)) return *rel;
  }
  return outside();
}

Result<std::optional<std::string>> Root::Beneath(const std::string& dir) const {
  std::string path = dir;
  if (!IsAbs(path)) {
    // The working directory as the kernel names it, the rest as given.
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return Fail(PathError("open", dir, errno));
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    path = path.empty() ? cwd : (cwd == "/" ? "" : cwd) + "/" + path;
  }
  for (int attempt = 0;; ++attempt) {
    Walked w;
    const int e = WalkNames(fd_, path, Goal::kBeneath, true, 0, w);
    if (e == -EAGAIN && attempt + 1 < kRaceRetries) continue;
    if (e == -EXDEV) {
      Error cause = PathError("mkdir", dir, EXDEV);
      return Fail(Error("mkdir " + dir + ": a symbolic link leads outside " + outside_, std::move(cause)).With(OutsideRoot{}));
    }
    if (e < 0) return Fail(PathError("mkdir", dir, -e));
    if (!w.inside) return std::optional<std::string>();
    return std::optional<std::string>(std::move(w.rel));
  }
}

namespace {

// The walk keeps a stack of its own, one frame per directory it is in, so
// that depth costs heap and never the thread's stack; path and rel are one
// buffer each, cut back to the directory's length for each entry, so depth
// costs linear memory. At most kWalkOpenDirs directories are open: one
// further up is opened again from its child's ".." on the way back, and
// must be the directory it was.
class Walker {
 public:
  Walker(const Root::WalkOpenFunc& fn, std::string path, std::string rel)
      : fn_(fn), path_(std::move(path)), rel_(std::move(rel)) {}

  // fd is the start directory, open, or -errno when it could not be opened.
  Result<WalkAction> Run(UniqueFd fd, int err, const DirEntry& start) {
    auto entered = Enter(std::move(fd), err, start);
    if (!entered) return std::unexpected(entered.error());
    if (!*entered) return WalkAction::kSkipAll;
    while (!stack_.empty()) {
      Frame& dir = stack_.back();
      if (dir.next == dir.entries.size()) {
        if (auto back = Leave(); !back) return std::unexpected(back.error());
        continue;
      }
      const DirEntry& e = dir.entries[dir.next++];
      path_.resize(dir.path_len);
      rel_.resize(dir.rel_len);
      if (path_.empty() || path_.back() != kSeparator) path_ += kSeparator;
      path_ += e.name;
      if (!rel_.empty()) rel_ += '/';
      rel_ += e.name;
      at_fd_ = dir.fd.get();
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
      UniqueFd child(::openat(dir.fd.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const int code = child.get() >= 0 ? 0 : errno;
      if (code == ELOOP || code == ENOTDIR) continue;  // no longer the directory listed
      // The entries stay where they are when the stack grows; the frame
      // reference does not.
      entered = Enter(std::move(child), code, e);
      if (!entered) return std::unexpected(entered.error());
      if (!*entered) return WalkAction::kSkipAll;
    }
    return WalkAction::kContinue;
  }

 private:
  struct Frame {
    UniqueFd fd;  // closed while kWalkOpenDirs directories below it are open
    Id id;
    std::vector<DirEntry> entries;
    std::size_t next;
    std::size_t path_len, rel_len;
  };

  // Lists the directory at path_ (fd, or err when it could not be opened)
  // and goes into it; false when the walk must end.
  Result<bool> Enter(UniqueFd fd, int err, const DirEntry& d) {
    struct stat st {};
    if (err == 0 && ::fstat(fd.get(), &st) != 0) err = errno;
    Result<std::vector<DirEntry>> entries =
        err == 0 ? detail::ListDir(fd.get(), path_) : Result<std::vector<DirEntry>>(Fail(PathError("open", path_, err)));
    if (!entries) {
      auto again = fn_(path_, rel_, &d, &entries.error(), open_);
      if (!again) return std::unexpected(again.error());
      return *again != WalkAction::kSkipAll;
    }
    // The entries of "." are named without it.
    stack_.push_back(Frame{std::move(fd), IdOf(st), std::move(*entries), 0, path_.size(), rel_ == "." ? 0 : rel_.size()});
    if (stack_.size() > kWalkOpenDirs) stack_[stack_.size() - 1 - kWalkOpenDirs].fd = UniqueFd();
    return true;
  }

  // Back to the directory above, opened again when it was closed.
  Status Leave() {
    if (stack_.size() >= 2 && stack_[stack_.size() - 2].fd.get() < 0) {
      Frame& parent = stack_[stack_.size() - 2];
      path_.resize(parent.path_len);
      UniqueFd above(::openat(stack_.back().fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (above.get() < 0 || ::fstat(above.get(), &st) != 0) return Fail(PathError("open", path_, errno));
      // Moved while the walk was below it: the rest of it is not where it was.
      if (IdOf(st) != parent.id) return Fail(PathError("open", path_, ESTALE));
      parent.fd = std::move(above);
    }
    stack_.pop_back();
    return {};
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
  // Named without a trailing "/" (which still means what it means: a link
  // named so is followed); its entries below it.
  std::string shown = rel;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  const std::string path = Full(shown);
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
      auto r = fn(path, shown, nullptr, &info.error(), open_start);
      if (!r) return std::unexpected(r.error());
      return {};
    }
    start.type = info->type;
  }
  auto act = fn(path, shown, &start, nullptr, open_start);
  if (!act) return std::unexpected(act.error());
  if (!start.IsDir() || *act != WalkAction::kContinue) return {};
  UniqueFd fd(OpenBeneath(rel, O_RDONLY | O_DIRECTORY));
  const int err = fd.get() >= 0 ? 0 : -fd.get();
  auto r = Walker(fn, path, shown).Run(std::move(fd), err, start);
  if (!r) return std::unexpected(r.error());
  return {};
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

Status Root::WriteFile(std::string_view rel, std::string_view data, mode_t new_perm) const {
  return Write(rel, data, nullptr, new_perm);
}

Status Root::WriteFileFrom(std::string_view rel, const Filler& fill, mode_t new_perm) const {
  return Write(rel, {}, &fill, new_perm);
}

Status Root::Write(std::string_view rel, std::string_view data, const Filler* fill, mode_t new_perm) const {
  // Written where an open for writing lands: a link as the last name is
  // followed to its target, which is found as every other path is.
  UniqueFd dir;
  std::string base;
  if (int e = Land(rel, true, &dir, &base); e < 0) return Fail(Failure("open", rel, -e));
  if (fill != nullptr) return WriteWhole(std::move(dir), std::move(base), Full(rel), *fill, {.perm = new_perm});
  return WriteWhole(std::move(dir), std::move(base), Full(rel), data, {.perm = new_perm});
}

Status Root::MkdirAll(std::string_view rel_in, mode_t perm) const {
  const std::string rel = RelPath(rel_in);
  for (int attempt = 0;; ++attempt) {
    Walked w;
    const int e = WalkNames(fd_, rel, Goal::kMake, true, perm, w);
    if (e == -EAGAIN && attempt + 1 < kRaceRetries) continue;
    if (e < 0) return Fail(Failure("mkdir", std::string_view(rel).substr(0, w.blame), -e));
    return {};
  }
}

Result<File> Root::Create(std::string_view rel, mode_t perm, bool exclusive) const {
  UniqueFd dir;
  std::string base;
  if (int e = Land(rel, false, &dir, &base); e < 0) return Fail(Failure("open", rel, -e));
  const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A data file, never a program.
  UniqueFd fd(::openat(dir.get(), detail::CPath(base), flags, perm & 0666));
  if (fd.get() < 0) return Fail(Failure("open", rel, errno));
  if (auto ok = detail::CheckOpened(fd.get(), Full(rel), false); !ok) return std::unexpected(ok.error());
  return File(fd.release(), Full(rel));
}

Status Root::Remove(std::string_view rel) const {
  UniqueFd dir;
  std::string base;
  if (int e = Land(rel, false, &dir, &base); e < 0) {
    if (e == -ENOENT) return {};
    return Fail(Failure("remove", rel, -e));
  }
  if (::unlinkat(dir.get(), detail::CPath(base), 0) != 0 && errno != ENOENT) return Fail(Failure("remove", rel, errno));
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
