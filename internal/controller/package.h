#pragma once
// Building the package zip of an extension: the package operation of the
// extension controller, which needs nothing of the controller but its logger.

#include <string>

#include "internal/controller/controller.h"
#include "platform/error/error.h"

namespace internal::controller {

// Builds the zip in outputDir ("packages" under extensionDir when empty) and
// logs where it went; a failure is logged with "%v" and returned.
platform::Status PackageExtension(logger& log, const std::string& extensionDir, const std::string& outputDir);

}  // namespace internal::controller
