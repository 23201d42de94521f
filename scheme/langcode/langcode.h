#pragma once
// The two naming standards of translation files.

#include <string>

namespace scheme::langcode {

enum class LanguageCodeStandard : int {
  Monolith = 0,  // the platform's older codes: "EN", "ZH-S", ...
  BCP47 = 1,     // "en", "zh-Hans", ...
};

// "monolith", "bcp47", or "LanguageCodeStandard(<n>)" for any other value.
std::string String(LanguageCodeStandard standard);

}  // namespace scheme::langcode
