#include "internal/packager/packager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "internal/packager/deflate.h"
#include "internal/packager/ziparchive.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"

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
//
// The staging copy holds each file's bytes under a short name of its own
// ("<staging>/<n>") and the tree's names in memory, in walk order: however
// deep the extension, no staged path grows with it, and the zip is written
// from that list.
class Packaging {
 public:
  Packaging(const fsutil::OpenedRoot& extension, std::string output_dir, Warn warn, bool temporary)
      : extension_(extension), output_dir_(std::move(output_dir)), warn_(std::move(warn)), temporary_(temporary) {}
  Packaging(const Packaging&) = delete;
  Packaging& operator=(const Packaging&) = delete;

  ~Packaging() {
    pool_.reset();  // no compressing of files that are about to go
    work_path_.Remove();
    output_path_.Remove();  // unless it was handed over
  }

  Result<std::string> Run() {
    // Paths are named as the user gave them; every file is reached through
    // the extension's one descriptor.
    given_ = extension_.Path();
    root_ = Absolute(given_);
    dir_ = extension_.Get();
    if (dir_ == nullptr) {
      // What the path names now only chooses the message.
      auto info = fsutil::Stat(given_);
      if (!fsutil::Exists(given_) || (info && !info->IsDir())) {
        return Fail(UserMessage("Trouble packaging extension: " + given_ + " is an invalid file path.", ""));
      }
      return std::unexpected(extension_.error());
    }
    // The packager's own failures name the extension its own way.
    auto named = dir_->WithOutside("the extension directory");
    if (!named) return std::unexpected(named.error());
    named_.emplace(std::move(*named));
    dir_ = &*named_;
    auto patterns = IgnorePatterns(*dir_, warn_, budget_);
    if (!patterns) return std::unexpected(patterns.error());
    matcher_.emplace(std::move(*patterns), warn_, budget_);
    if (auto spent = matcher_->Spent(); !spent) return std::unexpected(spent.error());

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

    if (auto s = Archive(); !s) {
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
  // One entry of the zip to be, in archive order.
  struct Planned {
    std::string name;             // relative to the extension, "/"-separated
    bool dir = false;
    std::size_t pool = 0;         // a file's index in the deflate pool
  };

  // The path a walk of the extension's path would give for rel.
  std::string PathOf(const std::string& rel) const {
    if (rel == ".") return root_;
    return root_ == "/" ? "/" + rel : root_ + "/" + rel;
  }

  // The staging copy of everything not ignored, walked by descriptor with a
  // stack of its own: any depth costs heap and one descriptor per level.
  Status Stage() {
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

    if (matcher_->ShouldIgnore(root_)) return {};
    // The walk's own path is the one to match when the extension was given
    // absolute and clean, as loadPath gives it; it costs no copy a level.
    const bool walk_paths = given_ == root_;
    return dir_->WalkOpening(".", [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* entry,
                                      const Error* err, const fsutil::Root::OpenEntry& open) -> Result<WalkAction> {
      if (walk_paths) return Visit(path, rel, entry, err, open);
      return Visit(PathOf(rel), rel, entry, err, open);
    });
  }

  Result<WalkAction> Visit(const std::string& child, const std::string& rel, const fsutil::DirEntry* entry,
                           const Error* err, const fsutil::Root::OpenEntry& open) {
    if (err != nullptr) {
      // Running out of descriptors is this run's failure, never a sign of
      // the directory: a package must not go out with parts missing.
      if (entry == nullptr || rel == "." || fsutil::IsOutOfDescriptors(*err)) return std::unexpected(*err);
      warn_(child + " could not be read and is packaged empty: " + err->Text());
      return WalkAction::kSkipDir;
    }
    if (rel == ".") return WalkAction::kContinue;
    const bool is_dir = entry->IsDir();
    const auto skip = is_dir ? WalkAction::kSkipDir : WalkAction::kContinue;
    if (is_dir && entry->name.starts_with(kWorkPrefix)) {
      // This run's own work directory, when the temporary directory lies in
      // the extension.
      if (auto info = dir_->Lstat(rel); info && info->SameFile(work_info_)) return skip;
    }
    if (matcher_->ShouldIgnore(child)) return skip;
    // Earlier packages never go into the zip, so they are not copied.
    if (rel == kPackagesDir) return skip;
    switch (entry->type) {
      case fsutil::FileType::kDirectory:
        Staged(rel, true, 0);
        return WalkAction::kContinue;
      case fsutil::FileType::kRegular: {
        auto src = open();
        if (!src) {
          const auto* code = src.error().Find<fsutil::SysErrno>();
          // Gone, or exchanged for a link, since it was listed.
          if (code != nullptr && (code->code == ENOENT || code->code == ELOOP)) return WalkAction::kContinue;
          if (platform::Is<fsutil::NotRegular>(src.error())) {
            warn_(child + " is not a regular file and is left out");
            return WalkAction::kContinue;
          }
          return std::unexpected(src.error());
        }
        if (auto s = CopyFile(*src, rel); !s) return std::unexpected(s.error());
        return WalkAction::kContinue;
      }
      case fsutil::FileType::kSymlink:
        if (auto s = CopyLinkTarget(child, rel); !s) return std::unexpected(s.error());
        return WalkAction::kContinue;
      case fsutil::FileType::kOther:
        break;
    }
    warn_(child + " is not a regular file or directory and is left out");
    return WalkAction::kContinue;
  }

  // Copies at most the size counted before the copy: a file that grows
  // meanwhile never takes the package or the staging copy past it.
  Status CopyFile(fsutil::File& src, const std::string& rel) {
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
      Staged(rel, false, info->size);
      return {};
    }
    // Only the open had to be non-blocking.
    fsutil::detail::ClearNonBlock(src.Fd());
    const std::string name = std::to_string(plan_.size());
    auto dst = staging_root_->Create(name, 0600, true);
    if (!dst) return std::unexpected(dst.error());
    if (auto s = fsutil::CopyAtMost(*dst, src, info->size); !s) return s;
    if (auto s = dst->Close(); !s) return s;
    Staged(rel, false, info->size, fsutil::Join({staging_, name}));
    return {};
  }

  // Counts a staged entry and, while the package can still be within the
  // limits, keeps it for the zip and has its file compressed right away.
  // Past the limits nothing more is kept or compressed: the package will be
  // refused, and its names and compressed data are not held in memory.
  void Staged(const std::string& rel, bool dir, std::uint64_t size, const std::string& staged = "") {
    ++staged_entries_;
    staged_bytes_ += size;
    if (staged_entries_ > kMaxEntries || staged_bytes_ > kMaxBytes) overflow_ = true;
    if (overflow_) return;
    Planned p{rel, dir, 0};
    if (!dir) {
      p.pool = pool_->Submit(staged);
      submitted_.push_back(rel);
    }
    plan_.push_back(std::move(p));
  }

  // A link is followed once, and only to a regular file inside the extension
  // that no pattern ignores: a cloned extension must not be able to pull the
  // user's own files into a package.
  Status CopyLinkTarget(const std::string& link, const std::string& rel) {
    // Opened beneath the extension's descriptor, so the target read is one
    // inside it however the links change.
    auto src = dir_->OpenFile(rel);
    if (!src) {
      if (platform::Is<fsutil::OutsideRoot>(src.error())) {
        warn_("symbolic link " + link + " is left out: it points outside the extension directory");
      } else if (platform::Is<fsutil::NotRegular>(src.error())) {
        warn_("symbolic link " + link + " is left out: it does not point to a regular file");
      } else if (fsutil::IsOutOfDescriptors(src.error())) {
        return std::unexpected(src.error());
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
    return CopyFile(*src, rel);
  }

  // Whether rel below the extension, or a directory on its way, is ignored
  // (or is the top-level "packages", which is never packaged).
  bool IgnoredWithin(const std::string& rel) const {
    if (rel == kPackagesDir || rel.starts_with(std::string(kPackagesDir) + "/")) return true;
    return scheme::apppackage::IgnoredOnTheWay(*matcher_, *dir_, rel);
  }

  // A failure of one entry, worded by the kind of top-level path it is in,
  // as the staged tree names them.
  std::unexpected<Error> EntryFailure(const std::string& name, const Error& e) const {
    const std::string top_name = name.substr(0, name.find('/'));
    const std::string top = fsutil::Join({staging_, top_name});
    const bool top_is_file = top_name == name;
    return Wrap((top_is_file ? "failed to add file " : "failed to add directory ") + top, e);
  }

  Status Archive() {
    // Within the limits the files were compressed on worker threads while
    // they were staged.
    auto d = pool_->Finish();
    if (!d) {
      const std::string& failed = submitted_[d.error().index];
      const Error cause = d.error().opening
                              ? Error("failed to open file " + fsutil::Join({staging_, failed}) + ": " +
                                      d.error().error.Text())
                              : Error("failed to copy contents of " + failed + ": " + d.error().error.Text());
      return EntryFailure(failed, cause);
    }
    std::vector<Deflated> deflated = std::move(*d);
    pool_.reset();

    // Built in the private work directory; only the finished zip is copied
    // to the output, so nothing but that file is ever written there.
    built_ = fsutil::Join({work_, "package.zip"});
    auto zip = ZipWriter::Create(built_);
    if (!zip) return Wrap("failed to create zip file", zip.error());
    for (const Planned& e : plan_) {
      Status s;
      if (e.dir) {
        if (auto a = zip->AddDirectory(e.name + "/"); !a) {
          s = Wrap("failed to create zip entry for directory " + e.name, a.error());
        }
      } else if (auto a = zip->AddCompressed(deflated[e.pool], e.name); !a) {
        s = Wrap("failed to create writer entry for " + e.name, a.error());
      }
      if (!s) return EntryFailure(e.name, s.error());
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
    if (dir_ == nullptr) return std::nullopt;
    // The default output, "packages" under the extension's path as given,
    // lies beneath the extension's root, whatever the path names by now.
    if (output_dir_ == fsutil::Join({given_, kPackagesDir})) return fsutil::Join({kPackagesDir, fsutil::Base(output_)});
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
      where = dir_;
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

  const fsutil::OpenedRoot& extension_;
  std::string given_;
  std::string output_dir_;
  Warn warn_;
  bool temporary_ = false;
  std::string root_;
  const fsutil::Root* dir_ = nullptr;
  std::optional<fsutil::Root> named_;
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
  std::vector<Planned> plan_;
  std::vector<std::string> submitted_;  // entry names by pool index
  std::uint64_t staged_entries_ = 0;
  std::uint64_t staged_bytes_ = 0;
  bool overflow_ = false;
  std::string output_;
  std::string built_;  // the zip as built, in the work directory
  fsutil::TempPath output_path_;
};

}  // namespace

Result<std::string> Package(const fsutil::OpenedRoot& extension, const std::string& output_dir, const Options& options) {
  Packaging run(extension, output_dir, options.warn ? options.warn : Warn(WarnOnStderr), options.temporary);
  return run.Run();
}

Result<IgnoreFiles> ReadIgnoreFiles(const fsutil::Root& dir, const Warn& warn) {
  IgnoreFiles files;
  auto root = ReadIgnoreFile(dir, kIgnoreFileName, warn);
  if (!root) return std::unexpected(root.error());
  files.root = std::move(*root);
  auto plugins = dir.ReadDir(kPluginsDir);
  if (!plugins && fsutil::IsOutOfDescriptors(plugins.error())) return std::unexpected(plugins.error());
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
