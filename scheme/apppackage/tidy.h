#pragma once
// Tidy: read a package, write its manifest and plugin configs back without
// deprecated keys, and move legacy-named translation files to BCP-47 names.

#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "scheme/apppackage/findings.h"

namespace scheme::apppackage {

struct TidyResult {
  std::vector<platform::Error> findings;
  // The read's fatal finding, the write's failure, or the migration's
  // findings; absent when tidy succeeded.
  MaybeError err;
};

// Nothing is written when the read finds anything fatal.
TidyResult Tidy(const platform::fsutil::OpenedRoot& root);

}  // namespace scheme::apppackage
