#pragma once
// Building the package zip of an extension: the package operation of the
// extension controller, which needs nothing of the controller but its logger.

#include <string>

#include "internal/controller/controller.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::controller {

// Builds the zip in outputDir ("packages" under the extension when empty)
// and logs where it went; a failure is logged with "%v" and returned.
platform::Status PackageExtension(logger& log, const platform::fsutil::OpenedRoot& extension,
                                  const std::string& outputDir);

}  // namespace internal::controller
