#pragma once
// Reading the translation files of an extension and its plugins, the
// extension's language-code standard, and the two translation-key lookups of
// the package rules.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "scheme/apppackage/findings.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

// Language code (file name less ".json") to the extension's record.
using TranslationTable = std::map<std::string, internal::schemas::ExtensionTranslations>;

inline constexpr std::string_view kExtensionTranslationsDir = "assets/translations";

// "monolith" or "bcp47" for the table's codes, and at most one finding: a
// plain error without a table, an Error when both standards are mixed.
std::pair<std::string, MaybeError> getLanguageCodeStandard(const TranslationTable* table);

// One Error per language whose file lacks the key among the further entries
// of "strings" ("name", "description" and "longDescription" never count).
MaybeError validateTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                            std::string_view label);

// As above, plus one Error per language whose text for the key is longer
// than 500 bytes.
MaybeError validateDescriptionTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                                       std::string_view label);

}  // namespace scheme::apppackage
