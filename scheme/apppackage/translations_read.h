#pragma once
// Reading the translation files of an extension and its plugins, the
// extension's language-code standard, and the two translation-key lookups of
// the package rules.

#include <cstddef>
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

// The most findings the key lookups of one read of an extension keep: a
// read checks keys times languages, which can be millions of findings. The
// reader opens one budget for its whole read; past it the lookups add
// nothing and cost no more than finding that something was left out, and
// the read ends with one finding that says so. Lookups outside a read are
// not bounded.
inline constexpr std::size_t kMaxTranslationFindings = 100000;

class TranslationFindingsBudget {
 public:
  // The budget of this thread's lookups until it goes.
  TranslationFindingsBudget();
  ~TranslationFindingsBudget();
  TranslationFindingsBudget(const TranslationFindingsBudget&) = delete;
  TranslationFindingsBudget& operator=(const TranslationFindingsBudget&) = delete;

  // The one finding for the findings left out, when some were.
  MaybeError LeftOut() const;

  // The budget of this thread, or null.
  static TranslationFindingsBudget* Current();
  bool Spent() const { return kept_ >= kMaxTranslationFindings; }
  // Room for one more finding; without it, it counts as left out.
  bool Take();
  void NoteLeftOut() { left_out_ = true; }
  bool AnyLeftOut() const { return left_out_; }

 private:
  std::size_t kept_ = 0;
  bool left_out_ = false;
  TranslationFindingsBudget* outer_;
};

// One Error per language whose file lacks the key among the further entries
// of "strings" ("name", "description" and "longDescription" never count).
MaybeError validateTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                            std::string_view label);

// As above, plus one Error per language whose text for the key is longer
// than 500 bytes.
MaybeError validateDescriptionTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                                       std::string_view label);

}  // namespace scheme::apppackage
