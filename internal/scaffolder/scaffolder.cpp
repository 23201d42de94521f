/*
 * Unpacks a template zip into a destination directory and fills the template's placeholders.
 * ScaffoldZip first requires the destination to be empty apart from .DS_Store. It then judges
 * every entry before writing anything: entry count, path, file type and declared size are all
 * checked, and git trees are set aside. Next it creates the destination, registering what it made
 * for removal until it calls Keep, and writes each entry through a Root descriptor while counting
 * the bytes actually unpacked. Any failure undoes what was created. retrieveToTempFile downloads a
 * template under a size limit, and replaceInFile and findIgnoringCase fill the ID and name
 * placeholders after unpacking.
 */
#include "internal/scaffolder/scaffolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"
#include "platform/gofmt/gofmt.h"

namespace internal::scaffolder {
namespace {

namespace fsutil = platform::fsutil;
using platform::gofmt::Sprintf;

constexpr const char* kRetryHint = "Try running command again.";
constexpr const char* kDSStore = ".DS_Store";

// Gives "Error: <sentence> Try running command again."
platform::Error userError(const std::string& sentence) {
  return platform::Error(Sprintf("Error: %v %v", sentence, kRetryHint));
}

// "text: cause", the form of a wrapped failure.
platform::Error wrap(const std::string& text, const platform::Error& cause) {
  // The cause is kept attached as well as quoted in the text.
  return platform::Error(text + ": " + cause.Text(), cause);
}

bool asciiFoldEqual(std::string_view a, std::string_view b) {
  // The four-iterator std::equal is false when the lengths differ; only ASCII letters are folded.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Owns the libzip handle; zip_discard closes an archive without writing anything back, which suits
// one opened read-only.
class zipArchive {
 public:
  ~zipArchive() {
    if (za_ != nullptr) zip_discard(za_);
  }
  platform::Status Open(const std::string& path) {
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (za_ == nullptr) {
      zip_error_t err;
      // zip_open reports only an error code, and libzip's error object turns it into text.
      zip_error_init_with_code(&err, code);
      std::string text = zip_error_strerror(&err);
      zip_error_fini(&err);
      return platform::Fail(text);
    }
    return {};
  }
  zip_t* Get() const { return za_; }

 private:
  zip_t* za_ = nullptr;
};

struct entry {
  zip_uint64_t index = 0;
  std::string name;    // as stored
  std::string target;  // below the destination, "/" separated and cleaned
  bool directory = false;
};

// The entry's place below the destination, or an error naming the entry.
platform::Result<std::string> entryTarget(const std::string& name) {
  // Backslashes become slashes, so a name made on Windows is judged like any other.
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                     ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
  const std::string cleaned = fsutil::Clean(slashed);
  // Refuses empty, absolute and drive-letter names, and any name that cleans to a path leaving the
  // destination, such as one that cleans to "../x".
  if (slashed.empty() || slashed[0] == '/' || drive || cleaned == ".." || cleaned.rfind("../", 0) == 0) {
    return platform::Fail(Sprintf("illegal file path in archive: %s", name));
  }
  return cleaned;
}

// A name that git on some system takes for ".git": in any case, and as NTFS
// reads it (trailing dots and blanks dropped, or the short name "git~1").
bool gitName(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // For example ".Git. " trims to ".Git" and matches, and "GIT~1" matches too.
  return asciiFoldEqual(name, ".git") || asciiFoldEqual(name, "git~1");
}

// Warnings go to the callback when there is one, otherwise one line to standard error.
void warnLine(const Warn& warn, const std::string& line) {
  if (warn) {
    warn(line);
  } else {
    std::cerr << line << '\n' << std::flush;
  }
}

platform::Error tooLargeUnpacked() {
  return platform::Error(Sprintf("archive unpacks to more than the limit of %d bytes", kMaxTemplateUnpackedBytes));
}

// Only plain files and directories; a Unix-made entry says which it is.
bool plainEntry(zip_t* za, zip_uint64_t index, bool directory) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // An entry whose attributes cannot be read is refused.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  // Only Unix-made entries have their mode read here; entries made elsewhere are taken as plain.
  if (opsys != ZIP_OPSYS_UNIX) return true;
  // Unix-made entries keep the st_mode bits in the upper 16 bits of the external attributes.
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  if ((mode & S_IFMT) == 0) return true;
  // A directory entry may be marked either directory or regular, but a file must be regular, so
  // links and devices are refused.
  return directory ? S_ISDIR(mode) || S_ISREG(mode) : S_ISREG(mode);
}

// Writes one file entry below the destination's root, never through a link,
// counting what it writes against the archive's bound.
platform::Status writeEntry(zip_t* za, const entry& e, const fsutil::Root& root, const std::string& rel,
                            const std::string& target, std::uint64_t& unpacked) {
  auto file = root.Create(rel, 0666, false);
  if (!file) return platform::Fail(wrap(Sprintf("failed to create file %s", target), file.error()));
  zip_file_t* in = zip_fopen_index(za, e.index, 0);
  if (in == nullptr) {
    return platform::Fail(wrap(Sprintf("failed to open zip file entry %s", e.name), platform::Error(zip_strerror(za))));
  }
  char buf[65536];
  platform::Status status;
  while (true) {
    const zip_int64_t n = zip_fread(in, buf, sizeof buf);
    if (n < 0) {
      status = platform::Fail(wrap(Sprintf("failed to copy file content for %s", e.name),
                                   platform::Error(zip_file_strerror(in))));
      break;
    }
    if (n == 0) break;
    // The bound counts the bytes actually read, not the declared size, which was checked earlier.
    unpacked += static_cast<std::uint64_t>(n);
    // The limit is checked before the piece is written, so no bytes past it reach the disk.
    if (unpacked > kMaxTemplateUnpackedBytes) {
      status = platform::Fail(tooLargeUnpacked());
      break;
    }
    if (auto st = file->WriteAll(std::string_view(buf, static_cast<size_t>(n))); !st) {
      status = platform::Fail(wrap(Sprintf("failed to copy file content for %s", e.name), st.error()));
      break;
    }
  }
  zip_fclose(in);
  // Close always runs, but its failure is only reported when nothing failed before it.
  if (auto st = file->Close(); status && !st) {
    status = platform::Fail(wrap(Sprintf("failed to copy file content for %s", e.name), st.error()));
  }
  return status;
}

// The highest directory of path that does not exist yet ("" when path exists).
std::string firstMissing(const std::string& path) {
  std::string missing;
  // Climbs toward the root while the path is missing; for "/a/b/c" where only "/a" exists, it
  // gives "/a/b".
  for (std::string p = fsutil::Clean(path); !fsutil::Exists(p); p = fsutil::Dir(p)) {
    missing = p;
    // Dir of the top of the path is the path itself, so the climb stops there.
    if (p == fsutil::Dir(p)) break;
  }
  return missing;
}

// The same for rel below root, judged beneath it ("" when rel exists).
std::string firstMissingBelow(const fsutil::Root& root, const std::string& rel) {
  std::string missing;
  for (std::string p = fsutil::Clean(rel); p != "." && p != "/" && !p.empty(); p = fsutil::Dir(p)) {
    // Lstat judges a link as existing without following it.
    auto info = root.Lstat(p);
    // Any error other than not-existing stops the climb, and that path counts as present.
    if (info || !fsutil::IsNotExist(info.error())) break;
    missing = p;
  }
  return missing;
}

class scaffolder final : public Scaffolder {
 public:
  scaffolder(std::shared_ptr<const platform::httpclient::Client> http, Warn warn)
      : http_(std::move(http)), warn_(std::move(warn)) {}

  platform::Status Scaffold(const std::string& zipPath, const std::string& destination) override {
    return scaffolder::ScaffoldZip(zipPath, destination, warn_);
  }

  platform::Status ScaffoldFromURL(const std::string& url, const std::string& destination) override {
    auto zipPath = retrieveToTempFile(*http_, url);
    if (!zipPath) return platform::Fail(zipPath.error());
    // zip holds the downloaded file for the rest of this call.
    platform::exits::TempPath zip = platform::exits::Take(*zipPath, platform::exits::Kind::kFile);
    return ScaffoldZip(*zipPath, destination, warn_);
  }

  platform::Status ScaffoldFromURLBelow(const std::string& url, const fsutil::Root& root,
                                        const std::string& rel) override {
    auto zipPath = retrieveToTempFile(*http_, url);
    if (!zipPath) return platform::Fail(zipPath.error());
    platform::exits::TempPath zip = platform::exits::Take(*zipPath, platform::exits::Kind::kFile);
    // The full path is used for messages and the emptiness check, while writing goes through root
    // and rel.
    return ScaffoldZip(*zipPath, root.Full(rel), warn_, &root, rel);
  }

  platform::Status SetupExtension(const entities::Extension& extension, const fsutil::Root& root) override {
    // A count of -1 replaces every occurrence.
    if (auto st = replaceInFile(root, "manifest.json", "%id%", extension.ID, -1); !st) return st;
    return replaceInFile(root, findIgnoringCase(root, "assets/translations", "EN.json"), "%name%", extension.Name, -1);
  }

  platform::Status SetupPlugin(const entities::Plugin& plugin, const fsutil::Root& root,
                               const std::string& dir) override {
    if (auto st = replaceInFile(root, fsutil::Join({dir, "config.json"}), "%id%", plugin.ID, -1); !st) return st;
    const std::string translations = findIgnoringCase(root, fsutil::Join({dir, "public/translations"}), "EN.json");
    // A plugin's translations file is optional: if it does not exist, that is success.
    if (auto info = root.Lstat(translations); !info && fsutil::IsNotExist(info.error())) return {};
    return replaceInFile(root, translations, "%name%", plugin.Name, -1);
  }

  // Into destination, a root of its own; or, with within, into rel below
  // that root (destination names it), every directory on the way judged
  // beneath the root.
  static platform::Status ScaffoldZip(const std::string& zipPath, const std::string& destination, const Warn& warn,
                                      const fsutil::Root* within = nullptr, const std::string& rel = ".");

 private:
  std::shared_ptr<const platform::httpclient::Client> http_;
  Warn warn_;
};

platform::Status scaffolder::ScaffoldZip(const std::string& zipPath, const std::string& destination,
                                         const Warn& warn, const fsutil::Root* within, const std::string& rel) {
  zipArchive archive;
  if (auto st = archive.Open(zipPath); !st) return platform::Fail(wrap("failed to open zip file", st.error()));
  zip_t* za = archive.Get();

  std::vector<std::string> before;
  // Starts as a failure, so a rel that is missing below the root leaves names unset and the
  // destination counts as new.
  platform::Result<std::vector<std::string>> names = platform::Fail("unset");
  if (within == nullptr) {
    // A listing failure leaves names failed, and then no emptiness check is made.
    names = fsutil::ReadDirNames(destination);
  } else if (auto listed = within->ReadDir(rel)) {
    names = std::vector<std::string>{};
    for (const auto& e : *listed) names->push_back(e.name);
  } else if (!fsutil::IsNotExist(listed.error())) {
    return platform::Fail(wrap("failed to create destination directory", listed.error()));
  }
  if (names) {
    for (const auto& name : *names) {
      // Only .DS_Store is tolerated; before records it so undo leaves it in place.
      if (name != kDSStore) {
        return platform::Fail(Sprintf("destination directory '%s' already exists and is non-empty", destination));
      }
    }
    before = std::move(*names);
  }

  // Every entry is judged before anything is written, sizes included: an
  // archive past its bounds is refused whole.
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count > static_cast<zip_int64_t>(kMaxTemplateEntries)) {
    return platform::Fail(Sprintf("archive holds %d entries, more than the limit of %d", count, kMaxTemplateEntries));
  }
  std::uint64_t declared = 0;
  std::vector<entry> entries;
  // zip_get_num_entries returns -1 on error, so a non-positive count reserves nothing.
  entries.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  // The git trees left out, in the order the archive first names them.
  std::vector<std::string> skipped;
  std::unordered_set<std::string> skippedSeen;
  for (zip_int64_t i = 0; i < count; ++i) {
    // The raw flag gives the stored name bytes without any character-set conversion.
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) return platform::Fail(Sprintf("failed to read zip file entry %d", i));
    entry e{.index = static_cast<zip_uint64_t>(i), .name = raw};
    e.directory = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    auto target = entryTarget(e.name);
    if (!target) return platform::Fail(target.error());
    e.target = *target;
    // Each git tree is recorded once; ".git/config" and ".git/HEAD" together give one ".git".
    if (std::string tree = GitTree(e.target); !tree.empty()) {
      if (skippedSeen.insert(tree).second) skipped.push_back(std::move(tree));
      continue;
    }
    if (!plainEntry(za, e.index, e.directory)) {
      return platform::Fail(Sprintf("unsupported file type in archive: %s", e.name));
    }
    // A file whose path cleans to "." would be the destination itself.
    if (!e.directory && e.target == ".") return platform::Fail(Sprintf("illegal file path in archive: %s", e.name));
    zip_stat_t st;
    zip_stat_init(&st);
    // Only files with a size in their stat add to the declared total; the running count in
    // writeEntry covers them all.
    if (!e.directory && zip_stat_index(za, e.index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
      declared += st.size;
      if (declared > kMaxTemplateUnpackedBytes) return platform::Fail(tooLargeUnpacked());
    }
    entries.push_back(std::move(e));
  }

  // What this extraction creates goes again on any way out until it is
  // complete, as it does on a failure.
  const std::string created = within == nullptr ? firstMissing(destination) : [&] {
    const std::string below = firstMissingBelow(*within, rel);
    return below.empty() ? below : within->Full(below);
  }();
  platform::Status madeDestination = platform::Fail("the process is ending");
  // The lambda makes the destination and hands back the path to track, or unexpected 0 when
  // creation failed or nothing new was made; madeDestination keeps its initial failure if the
  // lambda is not run.
  auto fresh = platform::exits::Make(platform::exits::Kind::kTree, [&]() -> std::expected<std::string, int> {
    madeDestination = within == nullptr ? fsutil::MkdirAll(destination, 0777) : within->MkdirAll(rel, 0777);
    if (!madeDestination || created.empty()) return std::unexpected(0);
    return created;
  });
  if (!madeDestination) return platform::Fail(wrap("failed to create destination directory", madeDestination.error()));
  // Removes the created tree whole; if the destination already existed, removes only the names
  // that were not in it before.
  auto undo = [&] {
    if (!created.empty()) {
      (void)fsutil::RemoveAll(created);
      return;
    }
    auto now = fsutil::ReadDirNames(destination);
    if (!now) return;
    for (const auto& name : *now) {
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        (void)fsutil::RemoveAll(fsutil::Join({destination, name}));
      }
    }
  };

  // Everything is written beneath the destination's descriptor, or beneath
  // the root it lies in: a link met on the way (one left in the destination,
  // say) is never followed out.
  std::optional<fsutil::Root> own;
  if (within == nullptr) {
    auto opened = fsutil::Root::Open(destination, "the destination directory");
    if (!opened) {
      undo();
      return platform::Fail(wrap("failed to create destination directory", opened.error()));
    }
    own.emplace(std::move(*opened));
  }
  // Paths are relative to base inside root: "." for a destination opened as its own root, rel for
  // one below within.
  const fsutil::Root* root = within != nullptr ? within : &*own;
  const std::string base = within != nullptr ? rel : ".";
  std::set<std::string> made;
  std::uint64_t unpacked = 0;
  for (const auto& e : entries) {
    // The full target only names the entry in messages.
    const std::string target = fsutil::Join({destination, e.target});
    const std::string dir = e.directory ? e.target : fsutil::Dir(e.target);
    platform::Status st;
    // made keeps each directory to one MkdirAll call, even when many files share it.
    if (dir != "." && !made.count(dir)) {
      st = root->MkdirAll(fsutil::Join({base, dir}), 0777);
      if (st) made.insert(dir);
    }
    if (!st) {
      st = platform::Fail(wrap(Sprintf(e.directory ? "failed to create directory %s" : "failed to create file %s",
                                       target),
                               st.error()));
    } else if (!e.directory) {
      st = writeEntry(za, e, *root, fsutil::Join({base, e.target}), target, unpacked);
    }
    // The first failure undoes everything and ends the extraction.
    if (!st) {
      undo();
      return st;
    }
  }
  // Once every entry has been written, Keep stops the created tree from being removed; fresh is
  // empty when nothing new was made.
  if (fresh) (void)fresh->Keep();
  // Skipped trees are reported only after a successful extraction.
  for (const auto& tree : skipped) {
    warnLine(warn, Sprintf("Skipped %q of the archive: git repository files are not unpacked", tree));
  }
  return {};
}

}  // namespace

std::shared_ptr<Scaffolder> NewScaffolder(std::shared_ptr<const platform::httpclient::Client> http, Warn warn) {
  // A null client is replaced by the default one.
  return std::make_shared<scaffolder>(http ? std::move(http) : platform::httpclient::Default(), std::move(warn));
}

platform::Status Scaffold(const std::string& zipPath, const std::string& destination, const Warn& warn) {
  return scaffolder::ScaffoldZip(zipPath, destination, warn);
}

std::string GitTree(std::string_view target) {
  for (std::size_t from = 0; from < target.size();) {
    std::size_t slash = target.find('/', from);
    if (slash == std::string_view::npos) slash = target.size();
    // Returns the path up to and including the first git-named component: "a/.git/config" gives
    // "a/.git", and "a/b" gives "".
    if (gitName(target.substr(from, slash - from))) return std::string(target.substr(0, slash));
    from = slash + 1;
  }
  return "";
}

platform::Result<std::string> retrieveToTempFile(const platform::httpclient::Client& http, const std::string& url) {
  auto temp = fsutil::CreateTemp(fsutil::TempDir(), "kolv-template-*.zip");
  if (!temp) return platform::Fail(userError("Trouble saving template."));
  fsutil::File& file = temp->file;
  bool writeFailed = false;
  bool tooLarge = false;
  std::uint64_t received = 0;
  platform::httpclient::Request req;
  req.url = url;
  req.follow_redirects = true;
  // Returning false stops the transfer, either when the running total passes the limit or when a
  // write fails.
  req.body_sink = [&](std::string_view piece) {
    received += piece.size();
    if (received > kMaxTemplateDownloadBytes) {
      tooLarge = true;
      return false;
    }
    if (!file.WriteAll(piece)) writeFailed = true;
    return !writeFailed;
  };
  // Every failure closes the temporary file and removes it.
  auto fail = [&](platform::Error e) {
    (void)file.Close();
    temp->path.Remove();
    return platform::Fail(std::move(e));
  };
  if (auto st = platform::httpclient::ValidateURL(url); !st) {
    return fail(userError(Sprintf("Trouble retrieving template files: %s.", st.error().Text())));
  }
  auto resp = http.Do(req);
  // Checked first, so the size message is given whatever Do returned after the sink stopped it.
  if (tooLarge) {
    return fail(userError(Sprintf("Trouble retrieving template files: the archive is larger than the limit of %d bytes.",
                                  kMaxTemplateDownloadBytes)));
  }
  if (writeFailed) return fail(userError("Trouble saving template."));
  if (!resp) return fail(userError(Sprintf("Trouble retrieving template files: %s.", resp.error().Text())));
  // Only status 200 is accepted.
  if (resp->status != 200) {
    return fail(userError(Sprintf("Unexpected status code while retrieving plugin template: %d.", resp->status)));
  }
  // A failed close is a failed save, because buffered bytes may not have been written.
  if (!file.Close()) return fail(userError("Trouble saving template."));
  // Still removed on every way out until the caller takes it.
  return temp->path.Release();
}

platform::Status replaceInFile(const fsutil::Root& root, const std::string& rel, const std::string& old,
                               const std::string& replacement, int count) {
  auto text = root.ReadFile(rel);
  if (!text) return platform::Fail(text.error());
  std::string out;
  out.reserve(text->size());
  size_t from = 0;
  // An empty old string replaces nothing, but the file is still written back; with count 1,
  // "a%id%b%id%" becomes "aXb%id%".
  for (int done = 0; !old.empty() && (count < 0 || done < count); ++done) {
    const size_t at = text->find(old, from);
    if (at == std::string::npos) break;
    out.append(*text, from, at - from);
    out += replacement;
    from = at + old.size();
  }
  out.append(*text, from, std::string::npos);
  return root.WriteFile(rel, out, 0777);
}

std::string findIgnoringCase(const fsutil::Root& root, const std::string& dir, const std::string& name) {
  const std::string exact = fsutil::Join({dir, name});
  // The exact name is used when it exists, and also when Lstat fails for some other reason.
  if (auto info = root.Lstat(exact); info || !fsutil::IsNotExist(info.error())) return exact;
  if (auto entries = root.ReadDir(dir)) {
    for (const auto& e : *entries) {
      // The first entry that matches ignoring ASCII case, in the order ReadDir gives.
      if (asciiFoldEqual(e.name, name)) return fsutil::Join({dir, e.name});
    }
  }
  // With no match the exact path is returned, so the caller's read reports the missing file.
  return exact;
}

}  // namespace internal::scaffolder
