#pragma once
// The validator front: turns the package reader's findings into printable
// lines and a verdict. It prints nothing itself.

#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::validator {

struct Outcome {
  std::vector<std::string> lines;  // one per finding, in the reader's order
  bool ok = false;                 // no fatal finding
};

// Reads the extension at root.
Outcome Validate(const platform::fsutil::OpenedRoot& root);

// Tidies the extension first; when tidy fails, only its lines and ok false.
// Otherwise the verdict of a fresh read of the rewritten files.
Outcome TidyAndValidate(const platform::fsutil::OpenedRoot& root);

// "Warning", "Error", "Severity(<n>)" for a finding; "Info" for a plain error.
std::string getSeverity(const platform::Error& finding);

// "[<severity>] <text>" per finding, the first "(root): " removed. A line
// holds no control character but the line breaks of the finding's own words,
// so it is shown as it is.
std::vector<std::string> formatValidationErrors(const std::vector<platform::Error>& findings);

}  // namespace internal::validator
