/*
 * Checks both standard names and the fallback text for values cast from outside the enum; the
 * number keeps its sign, so -3 gives LanguageCodeStandard(-3).
 */
#include "scheme/langcode/langcode.h"

#include <gtest/gtest.h>

namespace scheme::langcode {
namespace {

TEST(LanguageCodeStandard, String) {
  EXPECT_EQ(String(LanguageCodeStandard::Monolith), "monolith");
  EXPECT_EQ(String(LanguageCodeStandard::BCP47), "bcp47");
  EXPECT_EQ(String(static_cast<LanguageCodeStandard>(2)), "LanguageCodeStandard(2)");
  EXPECT_EQ(String(static_cast<LanguageCodeStandard>(-3)), "LanguageCodeStandard(-3)");
}

}  // namespace
}  // namespace scheme::langcode
