/*
 * Gives each language-code standard its lower-case name, and any value outside the enum the form
 * LanguageCodeStandard(n).
 */
#include "scheme/langcode/langcode.h"

namespace scheme::langcode {

std::string String(LanguageCodeStandard standard) {
  switch (standard) {
    case LanguageCodeStandard::Monolith: return "monolith";
    case LanguageCodeStandard::BCP47: return "bcp47";
  }
  return "LanguageCodeStandard(" + std::to_string(static_cast<int>(standard)) + ")";
}

}  // namespace scheme::langcode
