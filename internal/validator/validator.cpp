#include "internal/validator/validator.h"

#include "scheme/apppackage/findings.h"
#include "scheme/apppackage/reader.h"
#include "scheme/apppackage/tidy.h"
#include "platform/table/printable.h"

namespace internal::validator {

namespace apppackage = scheme::apppackage;

std::string getSeverity(const platform::Error& finding) {
  if (auto severity = apppackage::SeverityOf(finding)) return apppackage::String(*severity);
  return "Info";
}

std::vector<std::string> formatValidationErrors(const std::vector<platform::Error>& findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const auto& f : findings) {
    // A finding quotes the extension through Findingf and keeps its own line
    // breaks; a plain error (a system or decoder failure) is one line of
    // someone else's words that may name anything the files hold.
    const bool plain = !apppackage::SeverityOf(f).has_value();
    std::string line = "[" + getSeverity(f) + "] " +
                       (plain ? platform::table::PrintableLine(f.Text()) : apppackage::UserText(f));
    if (auto at = line.find("(root): "); at != std::string::npos) line.erase(at, 8);
    lines.push_back(std::move(line));
  }
  return lines;
}

Outcome Validate(const platform::fsutil::OpenedRoot& root) {
  apppackage::ReadResult read = apppackage::ReadFromFile(root);
  return {formatValidationErrors(read.findings), !read.fatal.has_value()};
}

Outcome TidyAndValidate(const platform::fsutil::OpenedRoot& root) {
  apppackage::TidyResult tidied = apppackage::Tidy(root);
  if (tidied.err) return {formatValidationErrors(tidied.findings), false};
  return Validate(root);
}

}  // namespace internal::validator
