/*
 * Packages an extension directory into a zip through the packager, choosing where it goes and
 * reporting the outcome through the caller's logger.
 */
#include "internal/controller/package.h"

#include "internal/packager/packager.h"
#include "platform/fsutil/path.h"

namespace internal::controller {

platform::Status PackageExtension(logger& log, const platform::fsutil::OpenedRoot& extension,
                                  const std::string& outputDir) {
  // An empty outputDir means a packages directory joined under the extension's own path.
  const std::string output = outputDir.empty() ? platform::fsutil::Join({extension.Path(), "packages"}) : outputDir;
  auto zip = packager::Package(extension, output);
  if (!zip) {
    log.Infof("%v", zip.error());
    return std::unexpected(zip.error());
  }
  log.Infof("Successfully created extension package at %s", *zip);
  return {};
}

}  // namespace internal::controller
