/*
 * Tests how findings become lines: warnings and severe findings show their user text under their
 * severity name, plain errors show as Info with their own text, only the first "(root): " is
 * removed, and no findings give no lines.
 */
#include "internal/validator/validator.h"

#include <gtest/gtest.h>

#include "scheme/apppackage/findings.h"

namespace internal::validator {
namespace {

namespace ap = scheme::apppackage;

TEST(InternalValidatorFormat, SeverityTextsAndUserTexts) {
  // The warning is shown by its second text, not by the path detail. The plain error carries no
  // severity.
  const std::vector<platform::Error> findings = {
      ap::NewWarning("Unable to read plugins directory \"/x/plugins\": open /x/plugins: no such file or directory",
                     "No plugins directory found: This app will be submitted with no plugins."),
      ap::NewFinding("manifest.json: (root): info is required", "", ap::Severity::Error),
      platform::Error("error retrieving schema for plugin type nope in plugins/a: no schema for plugin type \"nope\""),
      ap::NewFinding("odd", "", static_cast<ap::Severity>(3)),
      // Only the first "(root): " goes.
      ap::NewFinding("a (root): b (root): c", "", ap::Severity::Error),
  };
  // An unnamed severity shows its number, as "Severity(3)".
  EXPECT_EQ(formatValidationErrors(findings),
            (std::vector<std::string>{
                "[Warning] No plugins directory found: This app will be submitted with no plugins.",
                "[Error] manifest.json: info is required",
                "[Info] error retrieving schema for plugin type nope in plugins/a: no schema for plugin type \"nope\"",
                "[Severity(3)] odd",
                "[Error] a b (root): c",
            }));
}

// No findings give no lines.
TEST(InternalValidatorFormat, NoFindingsNoLines) { EXPECT_TRUE(formatValidationErrors({}).empty()); }

}  // namespace
}  // namespace internal::validator
