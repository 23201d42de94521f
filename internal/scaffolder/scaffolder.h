#pragma once
// Unpacking template archives into new extension and plugin directories and
// filling their "%id%" and "%name%" placeholders (plain text, every
// occurrence).
//
// Downloads are plain GETs: no credential, cookie or client header; redirects
// are followed over http and https only (never file:// or any other scheme)
// and the status is judged on the final answer. The archive goes to a
// temporary ".zip" file that is removed on every way out.
//
// An archive is unpacked only into a directory that is new or empty (a
// ".DS_Store" may be there). Before anything is written every entry is
// checked: a name that climbs out ("../x", "..\x"; "\" counts as a
// separator), an absolute name or one with a drive, any entry that is not a
// plain file or directory (links, devices, pipes), and an archive past its
// bounds (kMaxTemplateEntries entries, kMaxTemplateUnpackedBytes unpacked,
// by the sizes it declares and by what it really gives) refuses the whole
// archive; a download past kMaxTemplateDownloadBytes is refused too. Files are
// created beneath the destination's descriptor, never through a link. When
// unpacking fails, what it created is removed again, so the destination is as
// it was. Files are read and rewritten through platform::fsutil::Root's
// policy.
//
// Nothing of a git repository is unpacked: an entry with a ".git" component
// at any depth (in any case, or as NTFS reads it: with trailing dots or
// blanks, or "git~1") is left out, whatever its kind, since a repository's
// configuration and hooks name commands that git runs. Each tree left out is
// named once in a warning once the archive has unpacked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "platform/httpclient/httpclient.h"

namespace internal::scaffolder {

// Bounds of a template or clone archive: the download, its entries, and the
// bytes it unpacks to.
inline constexpr std::uint64_t kMaxTemplateDownloadBytes = 67108864;   // 64 MiB
inline constexpr std::uint64_t kMaxTemplateEntries = 20000;
inline constexpr std::uint64_t kMaxTemplateUnpackedBytes = 268435456;  // 256 MiB

// Where a warning goes (one line, without its line feed); unset: standard
// error.
using Warn = std::function<void(const std::string& line)>;

class Scaffolder {
 public:
  virtual ~Scaffolder() = default;
  virtual platform::Status Scaffold(const std::string& zipPath, const std::string& destination) = 0;
  virtual platform::Status ScaffoldFromURL(const std::string& url, const std::string& destination) = 0;
  // Into the directory rel below root (a plugin below its extension): every
  // directory on the way is judged beneath root, so a link leading out is
  // refused at any depth.
  virtual platform::Status ScaffoldFromURLBelow(const std::string& url, const platform::fsutil::Root& root,
                                                const std::string& rel) = 0;
  // "%id%" in manifest.json, "%name%" in assets/translations/EN.json, below
  // root, the new extension.
  virtual platform::Status SetupExtension(const entities::Extension& extension, const platform::fsutil::Root& root) = 0;
  // "%id%" in config.json, "%name%" in public/translations/EN.json when
  // there is one, below dir, a directory below root.
  virtual platform::Status SetupPlugin(const entities::Plugin& plugin, const platform::fsutil::Root& root,
                                       const std::string& dir) = 0;
};

// The scaffolder; downloads go through http (the process's client when null).
std::shared_ptr<Scaffolder> NewScaffolder(std::shared_ptr<const platform::httpclient::Client> http = nullptr,
                                          Warn warn = nullptr);

// The package functions behind it, for callers that need one step alone.
platform::Status Scaffold(const std::string& zipPath, const std::string& destination, const Warn& warn = nullptr);

// The part of an entry's cleaned place below the destination up to its
// first component that names a git repository ("a/.git" of
// "a/.git/hooks/x"); empty when there is none.
std::string GitTree(std::string_view target);
// Downloads url into a new temporary ".zip" file and gives its path; nothing
// is left behind on failure. The file stays registered with the process's
// ways out (platform/exits); the caller takes it with exits::Take.
platform::Result<std::string> retrieveToTempFile(const platform::httpclient::Client& http, const std::string& url);
// Replaces count occurrences of old by replacement (-1: all) in the file rel
// below root.
platform::Status replaceInFile(const platform::fsutil::Root& root, const std::string& rel, const std::string& old,
                               const std::string& replacement, int count);
// dir/name (dir below root) when it exists, else the first entry of dir whose
// name equals name ignoring ASCII case, else dir/name.
std::string findIgnoringCase(const platform::fsutil::Root& root, const std::string& dir, const std::string& name);

}  // namespace internal::scaffolder
