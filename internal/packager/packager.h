#pragma once
// The packager turns an extension directory into the package zip that is
// uploaded to the registry or kept for the user.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "scheme/apppackage/ignore.h"

namespace internal::packager {

// The ignore file belongs to the package reader's library; its names are
// used here as they are.
using scheme::apppackage::GetIgnorePatterns;
using scheme::apppackage::IgnoreBudget;
using scheme::apppackage::IgnoreMatcher;
using scheme::apppackage::kIgnoreFileName;
using scheme::apppackage::ReadIgnoreFile;
using scheme::apppackage::ShouldIgnore;
using scheme::apppackage::Warn;
using scheme::apppackage::WarnOnStderr;

inline constexpr std::uint64_t kMaxEntries = 5000;
// The top-level entry that is never packaged: `package extension` puts its
// zips there.
inline constexpr const char* kPackagesDir = "packages";
inline constexpr const char* kPluginsDir = "plugins";
inline constexpr std::uint64_t kMaxBytes = 33554432;  // 32 MiB of uncompressed content

struct Options {
  // Things left out for safety (links that leave the extension, special
  // files, unreadable directories, over-long ignore-file lines) are reported
  // here; standard error when unset.
  Warn warn;
  // The zip is a temporary package (a submission, the develop step): it
  // stays registered with the process's ways out (platform/exits) until the
  // caller takes it with exits::Take. Otherwise it is the user's, and
  // nothing removes it once it is whole, wherever it lies.
  bool temporary = false;
};

// Builds "<nanoseconds since the epoch>.zip" in output_dir (in "<temp>/kolv"
// when empty) from everything in the extension that no ignore pattern
// covers, except a top-level "packages". Every file is read through the
// extension's one root; each is copied up to the size counted for it before
// the copy, and running out of descriptors ends the packaging rather than
// leave parts out. Returns the zip's path; the zip belongs to the caller
// (see Options::temporary). On failure, and on any way out while it runs,
// nothing is left behind.
platform::Result<std::string> Package(const platform::fsutil::OpenedRoot& extension, const std::string& output_dir,
                                      const Options& options = {});

// The ignore files a package honours: the root's, and the own file of each
// directory of "plugins" (in name order), whose patterns keep back only what
// lies in that directory. A missing file gives no patterns; one that exists
// but cannot be read fails (ReadIgnoreFile).
struct IgnoreFiles {
  std::vector<std::string> root;
  std::vector<std::pair<std::string, std::vector<std::string>>> plugins;  // directory name, its patterns
};
platform::Result<IgnoreFiles> ReadIgnoreFiles(const platform::fsutil::Root& dir, const Warn& warn = WarnOnStderr);

// The private directory that temporary packages (submissions, the develop
// step) go to: "<temp>/kolv/packages".
std::string TemporaryPackagesDir();

}  // namespace internal::packager
