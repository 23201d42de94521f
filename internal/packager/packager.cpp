#include "internal/packager/packager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include "internal/packager/deflate.h"
#include "internal/packager/ziparchive.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"
#include "platform/fsutil/walk.h"

namespace internal::packager {

namespace fsutil = platform::fsutil;
using fsutil::WalkAction;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* kTempSubdir = "kolv";
constexpr const char* kWorkPrefix = "kolv-package-";
// Payload of the refusal of a package over its limits.
struct LimitExceeded {};

constexpr const char* kHint = "Consider adding entries to the .kolvignore file to ignore unnecessary files.";

// "Error: <sentence> <hint>"; an empty hint leaves the trailing blank.
std::string UserMessage(const std::string& sentence, const std::string& hint) {
  return "Error: " + sentence + " " + hint;
}

std::string Trouble(const std::string& what) { return UserMessage("Trouble packaging extension: " + what + ".", ""); }

std::unexpected<Error> Wrap(const std::string& context, const Error& cause) {
  return Fail(Error(context + ": " + cause.Text(), cause));
}

std::string Decimal1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The paths below one plugin directory that its own ignore file covers,
// relative to that directory. A walk that fails ends the packaging: what the
// file keeps back must never be packaged. The walk goes by descriptor, like
// the staging copy.
Result<std::vector<std::string>> PluginIgnoredPaths(const fsutil::Root& dir, const std::string& plugin_rel,
                                                    std::vector<std::string> patterns, const Warn& warn,
                                                    const std::shared_ptr<IgnoreBudget>& budget) {
  std::vector<std::string> found;
  if (patterns.empty()) return found;
  const IgnoreMatcher matcher(std::move(patterns), warn, budget);
  auto st = dir.Walk(plugin_rel, [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* d,
                                     const Error* err) -> Result<WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    if (!matcher.ShouldIgnore(path)) return WalkAction::kContinue;
    found.push_back(rel == plugin_rel ? "." : rel.substr(plugin_rel.size() + 1));
    return d->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
  });
  if (!st) return std::unexpected(st.error());
  return found;
}

// The root's patterns, then each plugin's ignored paths as explicit paths
// under "plugins". An ignore file that exists but cannot be read ends the
// packaging: what it keeps back must never be packaged. Every plugin's
// wildcards draw on the one budget.
Result<std::vector<std::string>> IgnorePatterns(const fsutil::Root& dir, const Warn& warn,
                                                const std::shared_ptr<IgnoreBudget>& budget) {
  auto files = ReadIgnoreFiles(dir, warn);
  if (!files) return std::unexpected(files.error());
  std::vector<std::string> patterns = std::move(files->root);
  for (auto& [name, own] : files->plugins) {
    const std::string plugin = std::string(kPluginsDir) + "/" + name;
    auto ignored = PluginIgnoredPaths(dir, plugin, std::move(own), warn, budget);
    if (!ignored) return std::unexpected(ignored.error());
    for (const auto& found : *ignored) {
      patterns.push_back(fsutil::Join({kPluginsDir, name, found}));
    }
  }
  return patterns;
}

bool Within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == fsutil::kSeparator);
}

// p made absolute against the working directory (no link resolved).
std::string Absolute(const std::string& p) {
  if (fsutil::IsAbs(p)) return fsutil::Clean(p);
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return fsutil::Clean(p);
  return fsutil::Join({cwd.c_str(), p});
}

// Whether the directory lies in "<temp>/kolv", where temporary packages go
// and which must therefore be private.
bool InTemporaryPackages(const std::string& dir) {
  const std::string base = fsutil::Clean(fsutil::Join({fsutil::TempDir(), kTempSubdir}));
  return Within(fsutil::Clean(dir), base);
}

// Creates the output directory; below "<temp>/kolv" every level is made (or
// checked to be) private to this user.
Status MakeOutputDir(const std::string& dir) {
  if (!InTemporaryPackages(dir)) return fsutil::MkdirAll(dir, 0777);
  if (auto s = fsutil::MkdirAll(fsutil::TempDir(), 0700); !s) return s;
  std::string level = fsutil::Join({fsutil::TempDir(), kTempSubdir});
  if (auto s = fsutil::EnsurePrivateDir(level); !s) return s;
  auto rel = fsutil::Rel(level, fsutil::Clean(dir));
  if (!rel) return std::unexpected(rel.error());
  if (*rel == ".") return {};
  size_t start = 0;
  while (start <= rel->size()) {
    size_t end = rel->find(fsutil::kSeparator, start);
    if (end == std::string::npos) end = rel->size();
    level = fsutil::Join({level, rel->substr(start, end - start)});
    if (auto s = fsutil::EnsurePrivateDir(level); !s) return s;
    start = end + 1;
  }
  return {};
}

// One packaging run: owns the private work directory with the staging copy
// and, until it succeeds, the output file.
class Packaging {
 public:
  Packaging(std::string given, std::string output_dir, Warn warn, bool temporary)
      : given_(std::move(given)), output_dir_(std::move(output_dir)), warn_(std::move(warn)), temporary_(temporary) {}
  Packaging(const Packaging&) = delete;
  Packaging& operator=(const Packaging&) = delete;

  ~Packaging() {
    pool_.reset();  // no compressing of files that are about to go
    work_path_.Remove();
    output_path_.Remove();  // unless it was handed over
  }

  Result<std::string> Run() {
    // Paths are named as the user gave them; links are judged against where
    // the extension's descriptor really lies (Root::Located).
    root_ = Absolute(given_);
    if (auto dir = fsutil::Root::Open(root_, "the extension directory")) {
      dir_.emplace(std::move(*dir));
      auto patterns = IgnorePatterns(*dir_, warn_, budget_);
      if (!patterns) return std::unexpected(patterns.error());
      matcher_.emplace(std::move(*patterns), warn_, budget_);
      if (auto spent = matcher_->Spent(); !spent) return std::unexpected(spent.error());
    }

    const std::string dir = output_dir_.empty() ? fsutil::Join({fsutil::TempDir(), kTempSubdir}) : output_dir_;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    output_ = fsutil::Join({dir, std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                                     ".zip"});

    if (auto s = Stage(); !s) return std::unexpected(s.error());
    // A package over the limits is refused before anything is written: past
    // 65,535 entries or 4 GiB the zip would need records of a form the
    // package must not hold.
    if (overflow_) {
      if (auto over = OverLimits(staged_entries_, staged_bytes_); !over) return std::unexpected(over.error());
    }

    auto top = TopLevelPaths();
    if (!top) return Fail(Error(Trouble(top.error().Text()), top.error()));
    if (auto s = Archive(*top); !s) {
      if (platform::Is<LimitExceeded>(s.error())) return std::unexpected(s.error());
      return Fail(Error(Trouble(s.error().Text()), s.error()));
    }
    if (auto s = CheckLimits(); !s) return std::unexpected(s.error());
    if (auto s = Publish(); !s) return Fail(Error(Trouble(s.error().Text()), s.error()));
    // A temporary package stays registered until its caller takes it; the
    // user's package is theirs, wherever it lies.
    if (temporary_) (void)output_path_.Release();
    return output_;
  }

 private:
  // The staging copy of everything not ignored.
  Status Stage() {
    auto info = fsutil::Stat(given_);
    if (!fsutil::Exists(given_) || (info && !info->IsDir())) {
      return Fail(UserMessage("Trouble packaging extension: " + given_ + " is an invalid file path.", ""));
    }
    auto work = fsutil::MakeTempDir(fsutil::TempDir(), std::string(kWorkPrefix) + "*");
    if (!work) return std::unexpected(work.error());
    work_ = work->Path();
    work_path_ = std::move(*work);
    auto work_info = fsutil::Lstat(work_);
    if (!work_info) return std::unexpected(work_info.error());
    work_info_ = *work_info;
    staging_ = fsutil::Join({work_, "staging"});
    if (auto s = fsutil::EnsurePrivateDir(staging_); !s) return s;
    // Copies are made beneath the staging directory's descriptor: once a way
    // out on another thread has removed the tree, nothing here makes it again.
    auto staging = fsutil::Root::Open(staging_, "the staging directory");
    if (!staging) return std::unexpected(staging.error());
    staging_root_.emplace(std::move(*staging));
    pool_.emplace();

    if (!dir_) {
      auto again = fsutil::Root::Open(root_, "the extension directory");
      if (!again) return std::unexpected(again.error());
      dir_.emplace(std::move(*again));
      auto patterns = IgnorePatterns(*dir_, warn_, budget_);
      if (!patterns) return std::unexpected(patterns.error());
      matcher_.emplace(std::move(*patterns), warn_, budget_);
      if (auto spent = matcher_->Spent(); !spent) return std::unexpected(spent.error());
    }
    if (matcher_->ShouldIgnore(root_)) return {};
    return StageDir(dir_->Fd(), root_, ".", staging_root_->Fd());
  }

  // Stages the entries of one directory, reached by its descriptor: each
  // entry is typed by fstatat without following it and opened relative to
  // the same descriptor with O_NOFOLLOW, so what was typed is what is read
  // even when the tree is changed meanwhile.
  // stage is the descriptor of the directory's copy in the staging tree,
  // each level made from the one above it: making it from the staging root
  // would walk every level again for every directory.
  Status StageDir(int dfd, const std::string& path, const std::string& rel, int stage) {
    std::vector<std::string> names;
    {
      const int listing = ::dup(dfd);
      if (listing < 0) return Fail(fsutil::PathError("open", path, errno));
      std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(listing), ::closedir);
      if (!d) {
        ::close(listing);
        return Fail(fsutil::PathError("open", path, errno));
      }
      while (true) {
        errno = 0;
        struct dirent* e = ::readdir(d.get());
        if (e == nullptr) {
          if (errno != 0) {
            warn_(path + " could not be read and is packaged empty: " +
                  fsutil::PathError("readdirent", path, errno).Text());
            names.clear();
          }
          break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.emplace_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string child = fsutil::Join({path, name});
      const std::string child_rel = rel == "." ? name : fsutil::Join({rel, name});
      struct stat st {};
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // left out
      const bool is_dir = S_ISDIR(st.st_mode);
      if (is_dir && name.starts_with(kWorkPrefix) && st.st_dev == work_info_.dev && st.st_ino == work_info_.ino) {
        continue;
      }
      if (matcher_->ShouldIgnore(child)) continue;
      // Earlier packages never go into the zip, so they are not copied.
      if (child_rel == kPackagesDir) continue;
      const std::string dst = fsutil::Join({staging_, child_rel});
      if (is_dir) {
        // Past the limits the package will be refused: what is left is only
        // counted, for the message.
        fsutil::File sub_stage(-1, dst);
        if (!overflow_ && stage >= 0) {
          if (::mkdirat(stage, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return Fail(fsutil::PathError("mkdir", dst, errno));
          }
          const int sfd = ::openat(stage, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sfd < 0) return Fail(fsutil::PathError("open", dst, errno));
          sub_stage = fsutil::File(sfd, dst);
        }
        Staged(dst, false, 0);
        const int cfd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd < 0) {
          const int code = errno;
          if (code == ELOOP || code == ENOTDIR) continue;  // no longer the directory that was typed
          warn_(child + " could not be read and is packaged empty: " + fsutil::PathError("open", child, code).Text());
          continue;
        }
        fsutil::File sub(cfd, child);
        if (auto s = StageDir(sub.Fd(), child, child_rel, sub_stage.Fd()); !s) return s;
      } else if (S_ISREG(st.st_mode) && overflow_) {
        Staged(dst, true, static_cast<std::uint64_t>(st.st_size));
      } else if (S_ISREG(st.st_mode)) {
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
          if (errno == ELOOP) continue;  // swapped for a link since it was typed
          return Fail(fsutil::PathError("open", child, errno));
        }
        fsutil::File src(fd, child);
        if (auto s = CopyFile(src, dst); !s) return s;
      } else if (S_ISLNK(st.st_mode)) {
        if (auto s = CopyLinkTarget(child, child_rel, dst); !s) return s;
      } else {
        warn_(child + " is not a regular file or directory and is left out");
      }
    }
    return {};
  }

  Status CopyFile(fsutil::File& src, const std::string& dst_path) {
    auto info = src.Stat();
    if (!info) return std::unexpected(info.error());
    if (!info->IsRegular()) {
      warn_(src.Name() + " is not a regular file and is left out");
      return {};
    }
    // Sizes come from fstat before any copy: a file that would take the
    // package past its limits is only counted, so a sparse file of any
    // declared size costs nothing here.
    if (overflow_ || staged_bytes_ + info->size > kMaxBytes) {
      Staged(dst_path, true, info->size);
      return {};
    }
    // Only the open had to be non-blocking.
    const int fl = ::fcntl(src.Fd(), F_GETFL);
    if (fl >= 0) ::fcntl(src.Fd(), F_SETFL, fl & ~O_NONBLOCK);
    auto dst = staging_root_->Create(dst_path.substr(staging_.size() + 1), 0600, false);
    if (!dst) return std::unexpected(dst.error());
    if (auto s = fsutil::Copy(*dst, src); !s) return s;
    if (auto s = dst->Close(); !s) return s;
    Staged(dst_path, true, info->size);
    return {};
  }

  // Counts a staged entry and, while the package can still be within the
  // limits, has its file compressed right away. Past the limits nothing
  // more is compressed: the package will be refused, and its compressed
  // data is not held in memory.
  void Staged(const std::string& path, bool file, std::uint64_t size) {
    ++staged_entries_;
    staged_bytes_ += size;
    if (staged_entries_ > kMaxEntries || staged_bytes_ > kMaxBytes) overflow_ = true;
    if (file && !overflow_) {
      deflate_index_[path] = pool_->Submit(path);
      submitted_.push_back(path);
    }
  }

  // A link is followed once, and only to a regular file inside the extension
  // that no pattern ignores: a cloned extension must not be able to pull the
  // user's own files into a package.
  Status CopyLinkTarget(const std::string& link, const std::string& rel, const std::string& dst) {
    // Opened beneath the extension's descriptor, so the target read is one
    // inside it however the links change.
    auto src = dir_->OpenFile(rel);
    if (!src) {
      if (platform::Is<fsutil::OutsideRoot>(src.error())) {
        warn_("symbolic link " + link + " is left out: it points outside the extension directory");
      } else if (platform::Is<fsutil::NotRegular>(src.error())) {
        warn_("symbolic link " + link + " is left out: it does not point to a regular file");
      } else if (const auto* code = src.error().Find<fsutil::SysErrno>();
                 code != nullptr && code->code != ENOENT && code->code != ELOOP && code->code != ENOTDIR) {
        warn_("symbolic link " + link + " is left out: its target cannot be read: " + src.error().Text());
      } else {
        warn_("symbolic link " + link + " is left out: its target cannot be resolved");
      }
      return {};
    }
    // The target passes the rules the link itself passed: neither it nor a
    // directory on its way may be ignored.
    auto target = dir_->Located(*src);
    if (!target) {
      warn_("symbolic link " + link + " is left out: it points outside the extension directory");
      return {};
    }
    if (IgnoredWithin(*target)) {
      warn_("symbolic link " + link + " is left out: it points to an ignored path");
      return {};
    }
    auto info = src->Stat();
    if (!info || !info->IsRegular()) {
      warn_("symbolic link " + link + " is left out: it does not point to a regular file");
      return {};
    }
    return CopyFile(*src, dst);
  }

  // Whether rel below the extension, or a directory on its way, is ignored
  // (or is the top-level "packages", which is never packaged).
  bool IgnoredWithin(const std::string& rel) const {
    if (rel == kPackagesDir || rel.starts_with(std::string(kPackagesDir) + "/")) return true;
    return scheme::apppackage::IgnoredOnTheWay(*matcher_, *dir_, rel);
  }

  Result<std::vector<std::string>> TopLevelPaths() const {
    auto entries = fsutil::ReadDir(staging_);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> paths;
    for (const auto& e : *entries) {
      if (e.name == kPackagesDir) continue;
      paths.push_back(fsutil::Join({staging_, e.name}));
    }
    return paths;
  }

  std::string EntryName(const std::string& path) const { return fsutil::ToSlash(path.substr(staging_.size() + 1)); }

  static Status AddFileToZip(ZipWriter& zip, const std::string& path, const std::string& name) {
    {
      auto f = fsutil::Open(path, {.no_follow = true});
      if (!f) return Wrap("failed to open file " + path, f.error());
    }
    if (auto s = zip.AddFile(path, name); !s) return Wrap("failed to create writer entry for " + name, s.error());
    return {};
  }

  // One entry to be, in archive order.
  struct Planned {
    std::string path;
    std::string name;
    bool dir = false;
    size_t top = 0;  // index of the top-level path it belongs to
  };

  // A failure of one entry, worded by the kind of top-level path it is in.
  static std::unexpected<Error> EntryFailure(const std::string& top, bool top_is_file, const Error& e) {
    return Wrap((top_is_file ? "failed to add file " : "failed to add directory ") + top, e);
  }

  Status Archive(const std::vector<std::string>& top) {
    std::vector<Planned> plan;
    std::vector<bool> top_is_file(top.size(), false);
    std::uint64_t bytes = 0;
    for (size_t t = 0; t < top.size(); ++t) {
      auto info = fsutil::Stat(top[t]);
      if (!info) return Wrap("failed to stat path " + top[t], info.error());
      if (!info->IsDir()) {
        top_is_file[t] = true;
        bytes += info->size;
        plan.push_back({top[t], fsutil::Base(top[t]), false, t});
        continue;
      }
      auto walked = fsutil::WalkDir(top[t], [&](const std::string& p, const fsutil::DirEntry* d,
                                                const Error* err) -> Result<WalkAction> {
        if (err != nullptr) return std::unexpected(*err);
        if (!d->IsDir()) {
          auto st = fsutil::Lstat(p);
          if (!st) return Wrap("failed to open file " + p, st.error());
          bytes += st->size;
        }
        plan.push_back({p, EntryName(p), d->IsDir(), t});
        return WalkAction::kContinue;
      });
      if (!walked) return Wrap("failed to add directory " + top[t], walked.error());
    }

    // A package over the limits is refused before anything is written: past
    // 65,535 entries or 4 GiB the zip would need records of a form the
    // package must not hold.
    if (auto over = OverLimits(plan.size(), bytes); !over) return over;

    // Within the limits the files were compressed on worker threads while
    // they were staged.
    const bool fits = !overflow_;
    std::vector<Deflated> deflated;
    if (fits) {
      auto d = pool_->Finish();
      if (!d) {
        const std::string& failed = submitted_[d.error().index];
        for (const Planned& e : plan) {
          if (e.path != failed) continue;
          const Error cause = d.error().opening
                                  ? Error("failed to open file " + e.path + ": " + d.error().error.Text())
                                  : Error("failed to copy contents of " + e.name + ": " + d.error().error.Text());
          return EntryFailure(top[e.top], top_is_file[e.top], cause);
        }
        return Fail(d.error().error);
      }
      deflated = std::move(*d);
    }
    pool_.reset();

    // Built in the private work directory; only the finished zip is copied
    // to the output, so nothing but that file is ever written there.
    built_ = fsutil::Join({work_, "package.zip"});
    auto zip = ZipWriter::Create(built_);
    if (!zip) return Wrap("failed to create zip file", zip.error());
    for (const Planned& e : plan) {
      Status s;
      if (e.dir) {
        if (auto a = zip->AddDirectory(e.name + "/"); !a) {
          s = Wrap("failed to create zip entry for directory " + e.name, a.error());
        }
      } else if (auto it = deflate_index_.find(e.path); fits && it != deflate_index_.end()) {
        if (auto a = zip->AddCompressed(deflated[it->second], e.name); !a) {
          s = Wrap("failed to create writer entry for " + e.name, a.error());
        }
      } else {
        s = AddFileToZip(*zip, e.path, e.name);
      }
      if (!s) return EntryFailure(top[e.top], top_is_file[e.top], s.error());
    }
    if (auto s = zip->Close(); !s) return Wrap("failed to write zip file " + output_, s.error());
    if (auto s = ClearEntryTimes(built_); !s) return Wrap("failed to write zip file " + output_, s.error());
    return {};
  }

  // The output's path below the extension when its directory's path passes
  // through the extension, by its name or through links: it is then made
  // and written beneath the extension's descriptor, so a link inside that
  // leads out is refused whatever name the output was given.
  Result<std::optional<std::string>> OutputInside() const {
    if (!dir_) return std::nullopt;
    const std::string out = Absolute(output_);
    auto rel = dir_->Beneath(fsutil::Dir(out));
    if (!rel || !*rel) return rel;
    return fsutil::Join({**rel, fsutil::Base(out)});
  }

  // Copies the finished zip to the output. It is written under a temporary
  // name beside the output (ours, removed on every way out) and given the
  // output's name only once whole, never in place of a file already there:
  // whatever stops the copy, no zip of that name is half written.
  Status Publish() {
    auto built = fsutil::Open(built_, {.no_follow = true});
    if (!built) return Wrap("failed to write zip file " + output_, built.error());
    std::optional<fsutil::Root> own;
    const fsutil::Root* where = nullptr;
    std::string rel_dir = ".";
    auto inside = OutputInside();
    if (!inside) return Wrap("failed to create directory for zip file", inside.error());
    if (const auto& rel = *inside) {
      rel_dir = fsutil::Dir(*rel);
      if (auto s = dir_->MkdirAll(rel_dir, 0777); !s) return Wrap("failed to create directory for zip file", s.error());
      where = &*dir_;
    } else {
      if (auto s = MakeOutputDir(fsutil::Dir(output_)); !s) return Wrap("failed to create directory for zip file", s.error());
      auto opened = fsutil::Root::Open(fsutil::Dir(output_), "the output directory");
      if (!opened) return Wrap("failed to create zip file", opened.error());
      own.emplace(std::move(*opened));
      where = &*own;
    }
    const std::string name = fsutil::Base(output_);
    const std::string dir_abs = Absolute(where->Full(rel_dir));
    std::mt19937_64 rng{std::random_device{}()};
    std::string part;
    fsutil::File out;
    auto made = platform::exits::Make(platform::exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
      for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
        part = "." + name + ".part-" + suffix;
        auto f = where->Create(fsutil::Join({rel_dir, part}), temporary_ ? 0600 : 0666, true);
        if (f) {
          out = std::move(*f);
          return fsutil::Join({dir_abs, part});
        }
        const auto* code = f.error().Find<fsutil::SysErrno>();
        if (code == nullptr || code->code != EEXIST) return std::unexpected(code != nullptr ? code->code : EIO);
      }
      return std::unexpected(EEXIST);
    });
    if (!made) return Wrap("failed to create zip file", fsutil::PathError("open", output_, made.error()));
    platform::exits::TempPath partial = std::move(*made);
    if (auto s = fsutil::Copy(out, *built); !s) return Wrap("failed to write zip file " + output_, s.error());
    if (::fsync(out.Fd()) != 0) return Wrap("failed to write zip file " + output_, fsutil::PathError("sync", output_, errno));
    if (auto s = out.Close(); !s) return Wrap("failed to write zip file " + output_, s.error());
    if (temporary_) {
      // A temporary package is registered in the same step that names it.
      Status placed;
      auto named = platform::exits::Make(platform::exits::Kind::kFile, [&]() -> std::expected<std::string, int> {
        placed = where->RenameNoReplace(rel_dir, part, name);
        if (!placed) return std::unexpected(EEXIST);
        return Absolute(output_);
      });
      if (!placed) return Wrap("failed to create zip file", placed.error());
      if (!named) return Wrap("failed to create zip file", fsutil::PathError("rename", output_, named.error()));
      output_path_ = std::move(*named);
    } else if (auto placed = where->RenameNoReplace(rel_dir, part, name); !placed) {
      return Wrap("failed to create zip file", placed.error());
    }
    (void)partial.Keep();  // renamed: nothing of that name is left
    return {};
  }

  // The entry count first: a package over both limits reports only it.
  static Status OverLimits(std::uint64_t entries, std::uint64_t bytes) {
    if (entries > kMaxEntries) {
      return Fail(Error(UserMessage("Trouble packaging extension; filecount " + std::to_string(entries) +
                                        " exceeds the limit of " + std::to_string(kMaxEntries) + " files.",
                                    kHint))
                      .With(LimitExceeded{}));
    }
    if (bytes > kMaxBytes) {
      constexpr double kMiB = 1048576.0;
      return Fail(Error(UserMessage("Trouble packaging extension; package size " +
                                        Decimal1(static_cast<double>(bytes) / kMiB) + " MiB exceeds the limit of " +
                                        Decimal1(static_cast<double>(kMaxBytes) / kMiB) + " MiB.",
                                    kHint))
                      .With(LimitExceeded{}));
    }
    return {};
  }

  Status CheckLimits() const {
    auto totals = ReadZipTotals(built_);
    if (!totals) return std::unexpected(totals.error());
    return OverLimits(totals->entries, totals->uncompressed);
  }

  std::string given_;
  std::string output_dir_;
  Warn warn_;
  bool temporary_ = false;
  std::string root_;
  std::optional<fsutil::Root> dir_;
  // The glob budget of all the ignore files of this packaging.
  std::shared_ptr<IgnoreBudget> budget_ = [] {
    auto budget = scheme::apppackage::MakeIgnoreBudget();
    budget->strict = true;
    return budget;
  }();
  std::optional<IgnoreMatcher> matcher_;
  std::string work_;
  fsutil::TempPath work_path_;
  fsutil::FileInfo work_info_;
  std::string staging_;
  std::optional<fsutil::Root> staging_root_;
  std::optional<DeflatePool> pool_;
  std::unordered_map<std::string, size_t> deflate_index_;  // staged file to its pool index
  std::vector<std::string> submitted_;                      // by pool index
  std::uint64_t staged_entries_ = 0;
  std::uint64_t staged_bytes_ = 0;
  bool overflow_ = false;
  std::string output_;
  std::string built_;  // the zip as built, in the work directory
  fsutil::TempPath output_path_;
};

}  // namespace

Result<std::string> Package(const std::string& extension_dir, const std::string& output_dir, const Options& options) {
  Packaging run(extension_dir, output_dir, options.warn ? options.warn : Warn(WarnOnStderr), options.temporary);
  return run.Run();
}

Result<IgnoreFiles> ReadIgnoreFiles(const fsutil::Root& dir, const Warn& warn) {
  IgnoreFiles files;
  auto root = ReadIgnoreFile(dir, kIgnoreFileName, warn);
  if (!root) return std::unexpected(root.error());
  files.root = std::move(*root);
  auto plugins = dir.ReadDir(kPluginsDir);
  if (!plugins) return files;
  for (const auto& e : *plugins) {
    if (!e.IsDir()) continue;
    auto own = ReadIgnoreFile(dir, fsutil::Join({kPluginsDir, e.name, kIgnoreFileName}), warn);
    if (!own) return std::unexpected(own.error());
    files.plugins.emplace_back(e.name, std::move(*own));
  }
  return files;
}

std::string TemporaryPackagesDir() { return fsutil::Join({fsutil::TempDir(), kTempSubdir, kPackagesDir}); }

}  // namespace internal::packager
