#include "internal/packager/packager.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "internal/packager/deflate.h"
#include "internal/packager/ziparchive.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/walk.h"

namespace internal::packager {

namespace fsutil = platform::fsutil;
using fsutil::WalkAction;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* kPackagesDir = "packages";
constexpr const char* kPluginsDir = "plugins";
constexpr const char* kTempSubdir = "kolv";
constexpr const char* kWorkPrefix = "kolv-package-";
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

std::vector<std::string> PatternsOf(const std::string& ignore_file, const Warn& warn) {
  auto p = GetIgnorePatterns(ignore_file, warn);
  if (!p) return {};  // missing or unreadable: nothing is ignored
  return std::move(*p);
}

// The paths below one plugin directory that its own ignore file covers,
// relative to that directory; nothing when its walk fails.
std::vector<std::string> PluginIgnoredPaths(const std::string& plugin_dir, const std::vector<std::string>& patterns) {
  std::vector<std::string> found;
  if (patterns.empty()) return found;
  auto st = fsutil::WalkDir(plugin_dir, [&](const std::string& path, const fsutil::DirEntry* d,
                                            const Error* err) -> Result<WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    if (!ShouldIgnore(path, patterns)) return WalkAction::kContinue;
    auto rel = fsutil::Rel(plugin_dir, path);
    if (!rel) return std::unexpected(rel.error());
    found.push_back(*rel);
    return d->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
  });
  if (!st) return {};
  return found;
}

// The root's patterns, then each plugin's ignored paths as explicit paths
// under "plugins".
std::vector<std::string> IgnorePatterns(const std::string& root, const Warn& warn) {
  std::vector<std::string> patterns = PatternsOf(fsutil::Join({root, kIgnoreFileName}), warn);
  auto plugins = fsutil::ReadDir(fsutil::Join({root, kPluginsDir}));
  if (!plugins) return patterns;
  for (const auto& e : *plugins) {
    if (!e.IsDir()) continue;
    const std::string dir = fsutil::Join({root, kPluginsDir, e.name});
    for (const auto& rel : PluginIgnoredPaths(dir, PatternsOf(fsutil::Join({dir, kIgnoreFileName}), warn))) {
      patterns.push_back(fsutil::Join({kPluginsDir, e.name, rel}));
    }
  }
  return patterns;
}

bool Within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == fsutil::kSeparator);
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
  Packaging(std::string given, std::string output_dir, Warn warn)
      : given_(std::move(given)), output_dir_(std::move(output_dir)), warn_(std::move(warn)) {}
  Packaging(const Packaging&) = delete;
  Packaging& operator=(const Packaging&) = delete;

  ~Packaging() {
    pool_.reset();  // no compressing of files that are about to go
    if (!work_.empty()) (void)fsutil::RemoveAll(work_);
    if (output_created_ && !done_) ::unlink(output_.c_str());
  }

  Result<std::string> Run() {
    // Links are judged against the real location of the extension.
    auto real = fsutil::RealPath(given_);
    root_ = real ? *real : given_;
    patterns_ = IgnorePatterns(root_, warn_);

    const std::string dir = output_dir_.empty() ? fsutil::Join({fsutil::TempDir(), kTempSubdir}) : output_dir_;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    output_ = fsutil::Join({dir, std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                                     ".zip"});

    if (auto s = Stage(); !s) return std::unexpected(s.error());

    auto top = TopLevelPaths();
    if (!top) return Fail(Error(Trouble(top.error().Text()), top.error()));
    if (auto s = Archive(*top); !s) return Fail(Error(Trouble(s.error().Text()), s.error()));
    if (auto s = CheckLimits(); !s) return std::unexpected(s.error());
    done_ = true;
    return output_;
  }

 private:
  // The staging copy of everything not ignored.
  Status Stage() {
    auto info = fsutil::Stat(given_);
    if (!fsutil::Exists(given_) || (info && !info->IsDir())) {
      return Fail(UserMessage("Trouble packaging extension: " + given_ + " is an invalid file path.", ""));
    }
    auto work = fsutil::MkdirTemp(fsutil::TempDir(), std::string(kWorkPrefix) + "*");
    if (!work) return std::unexpected(work.error());
    work_ = *work;
    auto work_info = fsutil::Lstat(work_);
    if (!work_info) return std::unexpected(work_info.error());
    work_info_ = *work_info;
    staging_ = fsutil::Join({work_, "staging"});
    if (auto s = fsutil::EnsurePrivateDir(staging_); !s) return s;
    pool_.emplace();

    return fsutil::WalkDir(root_, [&](const std::string& path, const fsutil::DirEntry* d,
                                      const Error* err) -> Result<WalkAction> {
      if (err != nullptr) {
        // An entry that cannot be inspected is left out; a directory that
        // cannot be listed is copied empty.
        if (d != nullptr && d->IsDir()) warn_(path + " could not be read and is packaged empty: " + err->Text());
        return WalkAction::kContinue;
      }
      if (d->IsDir() && d->name.starts_with(kWorkPrefix) && IsOwnWorkDir(path)) return WalkAction::kSkipDir;
      if (ShouldIgnore(path, patterns_)) return d->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
      auto rel = fsutil::Rel(root_, path);
      if (!rel) return std::unexpected(rel.error());
      // Earlier packages never go into the zip, so they are not copied.
      if (*rel == kPackagesDir) return d->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
      const std::string dst = fsutil::Join({staging_, *rel});
      switch (d->type) {
        case fsutil::FileType::kDirectory:
          if (auto s = fsutil::MkdirAll(dst, 0700); !s) return std::unexpected(s.error());
          if (*rel != ".") Staged(dst, false, 0);
          break;
        case fsutil::FileType::kRegular:
          if (auto s = CopyFile(path, dst); !s) return std::unexpected(s.error());
          break;
        case fsutil::FileType::kSymlink:
          if (auto s = CopyLinkTarget(path, dst); !s) return std::unexpected(s.error());
          break;
        case fsutil::FileType::kOther:
          warn_(path + " is not a regular file or directory and is left out");
          break;
      }
      return WalkAction::kContinue;
    });
  }

  // When the temporary directory lies inside the extension, the walk meets
  // this run's own work directory.
  bool IsOwnWorkDir(const std::string& path) const {
    auto info = fsutil::Lstat(path);
    return info && info->SameFile(work_info_);
  }

  Status CopyFile(const std::string& src_path, const std::string& dst_path) {
    // No following a link swapped in since the walk, no waiting on a FIFO.
    auto src = fsutil::Open(src_path, {.no_follow = true, .non_blocking = true});
    if (!src) return std::unexpected(src.error());
    auto info = src->Stat();
    if (!info) return std::unexpected(info.error());
    if (!info->IsRegular()) {
      warn_(src_path + " is not a regular file and is left out");
      return {};
    }
    auto dst = fsutil::Create(dst_path, 0600);
    if (!dst) return std::unexpected(dst.error());
    if (auto s = fsutil::Copy(*dst, *src); !s) return s;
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
  Status CopyLinkTarget(const std::string& link, const std::string& dst) {
    auto target = fsutil::RealPath(link);
    if (!target) {
      warn_("symbolic link " + link + " is left out: its target cannot be resolved");
      return {};
    }
    if (!Within(*target, root_)) {
      warn_("symbolic link " + link + " is left out: it points outside the extension directory");
      return {};
    }
    if (ShouldIgnore(*target, patterns_)) {
      warn_("symbolic link " + link + " is left out: it points to an ignored path");
      return {};
    }
    auto info = fsutil::Lstat(*target);
    if (!info || !info->IsRegular()) {
      warn_("symbolic link " + link + " is left out: it does not point to a regular file");
      return {};
    }
    return CopyFile(*target, dst);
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
    if (auto s = MakeOutputDir(fsutil::Dir(output_)); !s) return Wrap("failed to create directory for zip file", s.error());
    {
      auto out = fsutil::CreateExclusive(output_, InTemporaryPackages(fsutil::Dir(output_)) ? 0600 : 0666);
      if (!out) return Wrap("failed to create zip file", out.error());
      output_created_ = true;
    }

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

    // Within the limits the files were compressed on worker threads while
    // they were staged; a package that will be refused is left to libzip.
    const bool fits = !overflow_ && plan.size() <= kMaxEntries && bytes <= kMaxBytes;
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

    auto zip = ZipWriter::Create(output_);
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
    if (auto s = ClearEntryTimes(output_); !s) return Wrap("failed to write zip file " + output_, s.error());
    return {};
  }

  Status CheckLimits() const {
    auto totals = ReadZipTotals(output_);
    if (!totals) return std::unexpected(totals.error());
    if (totals->entries > kMaxEntries) {
      return Fail(UserMessage("Trouble packaging extension; filecount " + std::to_string(totals->entries) +
                                  " exceeds the limit of " + std::to_string(kMaxEntries) + " files.",
                              kHint));
    }
    if (totals->uncompressed > kMaxBytes) {
      constexpr double kMiB = 1048576.0;
      return Fail(UserMessage("Trouble packaging extension; package size " +
                                  Decimal1(static_cast<double>(totals->uncompressed) / kMiB) +
                                  " MiB exceeds the limit of " + Decimal1(static_cast<double>(kMaxBytes) / kMiB) +
                                  " MiB.",
                              kHint));
    }
    return {};
  }

  std::string given_;
  std::string output_dir_;
  Warn warn_;
  std::string root_;
  std::vector<std::string> patterns_;
  std::string work_;
  fsutil::FileInfo work_info_;
  std::string staging_;
  std::optional<DeflatePool> pool_;
  std::unordered_map<std::string, size_t> deflate_index_;  // staged file to its pool index
  std::vector<std::string> submitted_;                      // by pool index
  std::uint64_t staged_entries_ = 0;
  std::uint64_t staged_bytes_ = 0;
  bool overflow_ = false;
  std::string output_;
  bool output_created_ = false;
  bool done_ = false;
};

}  // namespace

Result<std::string> Package(const std::string& extension_dir, const std::string& output_dir, const Options& options) {
  Packaging run(extension_dir, output_dir, options.warn ? options.warn : Warn(WarnOnStderr));
  return run.Run();
}

std::string TemporaryPackagesDir() { return fsutil::Join({fsutil::TempDir(), kTempSubdir, kPackagesDir}); }

}  // namespace internal::packager
