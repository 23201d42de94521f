/*
 * Loads extension and plugin translation files through reader methods, decides the extension's
 * language-code standard, and checks translation keys across languages. Folders and non-JSON files
 * in the translations directories become warnings. JSON files are read against a schema into
 * tables keyed by file name less ".json". Key checks run through Budgeted, which consults a
 * thread-local chain of TranslationFindingsBudget objects: each new budget becomes current and
 * restores the outer one when destroyed, so budgets must end in reverse order of creation.
 */
#include "scheme/apppackage/translations_read.h"

#include <algorithm>
#include <vector>

#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/reader.h"
#include "scheme/languagemapper/languagemapper.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;

constexpr std::string_view kJSONExtension = ".json";
constexpr std::size_t kMaxDescriptionBytes = 500;

// Expects a name ending in ".json", so "de.json" gives "de"; callers pass only names whose
// extension matched.
std::string CodeOf(const std::string& name) { return name.substr(0, name.size() - kJSONExtension.size()); }

// Takes the codes by value so that sorting leaves the caller's vector alone; {"ES", "DE"} gives
// "DE, ES".
std::string Joined(std::vector<std::string> codes) {
  std::sort(codes.begin(), codes.end());
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ", ";
    out += codes[i];
  }
  return out;
}

platform::Error MissingTranslation(const std::string& code, std::string_view key, std::string_view label) {
  return NewFinding(Findingf("/%v/%v.json: strings: Missing required translation \"%v\", as specified by %s",
                            kExtensionTranslationsDir, code, key, label),
                    "", Severity::Error);
}

// The further entry of "strings" under key, or null.
const internal::schemas::TranslationText* Lookup(const internal::schemas::ExtensionTranslations& t,
                                                 std::string_view key) {
  // Strings is optional, and a file without it lacks every key.
  if (!t.Strings) return nullptr;
  auto it = t.Strings->AdditionalProperties.find(std::string(key));
  return it == t.Strings->AdditionalProperties.end() ? nullptr : &it->second;
}

platform::Error NonJSONWarning(const std::string& dir, const std::string& name) {
  return NewWarning(Findingf("%v: The translations directory contains the non-json file \"%v\", which will be ignored.",
                            dir, name));
}

}  // namespace

std::pair<std::optional<TranslationTable>, MaybeError> reader::readExtensionTranslations() {
  auto schema = GetPreloadedSchema(scheme::ExtensionTranslations);
  if (!schema) {
    // A schema failure ends the read with no table, keeping the schema error as the cause.
    return {std::nullopt, platform::Error(Findingf("error getting schema %v: %w", "extensiontranslations",
                                                  schema.error()),
                                          schema.error())};
  }
  const std::string dir(kExtensionTranslationsDir);
  auto entries = ReadDir(dir);
  if (!entries) {
    return {std::nullopt,
            platform::Error(Findingf("error reading file %v: %w", dir, entries.error()), entries.error())};
  }
  TranslationTable table;
  MaybeError findings;
  for (const auto& entry : *entries) {
    if (entry.IsDir()) {
      findings = Append(std::move(findings),
                        NewWarning(Findingf("%v: The translations directory contains the folder \"%v\", which will be "
                                           "ignored.",
                                           dir, entry.name)));
    } else if (fs::Ext(entry.name) == kJSONExtension) {
      internal::schemas::ExtensionTranslations record;
      auto [bytes, found] = readStructFromFile(record, dir + "/" + entry.name, *schema, nullptr);
      // Every JSON file enters the table, even one whose read made findings; the whole table is
      // dropped below if firstError finds an error among the findings.
      findings = Append(std::move(findings), std::move(found));
      table[CodeOf(entry.name)] = std::move(record);
    } else {
      findings = Append(std::move(findings), NonJSONWarning(dir, entry.name));
    }
  }
  // On an error the table is withheld but every finding is still returned.
  if (firstError(findings)) return {std::nullopt, std::move(findings)};
  return {std::move(table), std::move(findings)};
}

std::pair<std::map<std::string, std::map<std::string, internal::schemas::PluginTranslations>>, MaybeError>
reader::readPluginsTranslations() {
  std::map<std::string, std::map<std::string, internal::schemas::PluginTranslations>> table;
  auto plugins = ReadDir("plugins");
  // A missing "plugins" directory means no plugin translations and no finding.
  if (!plugins) return {std::move(table), std::nullopt};
  auto schema = GetPreloadedSchema(scheme::PluginTranslations);
  if (!schema) {
    return {std::move(table), platform::Error(Findingf("error getting schema %v: %w", "plugintranslations",
                                                      schema.error()),
                                              schema.error())};
  }
  MaybeError findings;
  for (const auto& plugin : *plugins) {
    const std::string dir = fs::Join({"plugins", plugin.name, "public/translations"});
    auto entries = ReadDir(dir);
    // A plugin without a readable translations directory is skipped silently.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.IsDir()) {
        findings = Append(std::move(findings),
                          NewWarning(Findingf("%v: The plugin translations directory contains the folder \"%v\", which "
                                             "will be ignored.",
                                             dir, entry.name)));
      } else if (fs::Ext(entry.name) == kJSONExtension) {
        internal::schemas::PluginTranslations record;
        auto [bytes, found] = readStructFromFile(record, fs::Join({dir, entry.name}), *schema, nullptr);
        const bool fatal = firstError(found).has_value();
        findings = Append(std::move(findings), std::move(found));
        // Unlike the extension read, only the plugin file whose own read found an error is left
        // out, and the other records are kept.
        if (!fatal) table[plugin.name][CodeOf(entry.name)] = std::move(record);
      } else {
        findings = Append(std::move(findings), NonJSONWarning(dir, entry.name));
      }
    }
  }
  return {std::move(table), std::move(findings)};
}

std::pair<std::string, MaybeError> getLanguageCodeStandard(const TranslationTable* table) {
  // A null table yields the default "monolith" together with a plain error.
  if (table == nullptr) return {"monolith", platform::Error("Invalid translations parameters provided")};
  std::vector<std::string> legacy, bcp47;
  for (const auto& [code, record] : *table) {
    // These are two separate checks, so a code present in both sets counts toward both lists.
    if (languagemapper::LegacyCodes().contains(code)) legacy.push_back(code);
    if (languagemapper::BCP47Codes().contains(code)) bcp47.push_back(code);
  }
  MaybeError finding;
  if (!legacy.empty() && !bcp47.empty()) {
    finding = NewFinding(
        Findingf("/%v: All the extension translation files need to use only one language code standard. This folder "
                "contains a mixture of legacy language codes (%v) and BCP-47 language codes (%v).",
                kExtensionTranslationsDir, Joined(legacy), Joined(bcp47)),
        "", Severity::Error);
  }
  // Any legacy code makes the result "monolith", even when codes are mixed. A table holding only
  // BCP-47 codes, or no known codes at all, gives "bcp47".
  return {legacy.empty() ? "bcp47" : "monolith", std::move(finding)};
}

namespace {
thread_local TranslationFindingsBudget* current_budget = nullptr;
}  // namespace

// Makes this budget the thread's current one, and the destructor restores outer_, so nested
// budgets must end in reverse order.
TranslationFindingsBudget::TranslationFindingsBudget() : outer_(current_budget) { current_budget = this; }
TranslationFindingsBudget::~TranslationFindingsBudget() { current_budget = outer_; }
TranslationFindingsBudget* TranslationFindingsBudget::Current() { return current_budget; }

bool TranslationFindingsBudget::Take() {
  // Once kept_ reaches kMaxTranslationFindings (100000), each further request is refused and marks
  // the budget as having left something out.
  if (Spent()) {
    left_out_ = true;
    return false;
  }
  ++kept_;
  return true;
}

MaybeError TranslationFindingsBudget::LeftOut() const {
  // Only a budget that refused something produces the single summary Error.
  if (!left_out_) return std::nullopt;
  return NewFinding(Findingf("/%v: More than %d translation findings: the rest are not listed",
                            kExtensionTranslationsDir, static_cast<int64_t>(kMaxTranslationFindings)),
                    "", Severity::Error);
}

namespace {

// Runs one lookup's findings through the read's budget: once it is spent and
// something was left out, a lookup costs nothing; until something is, it
// costs as much as finding the first finding it would have made.
template <class Check>
MaybeError Budgeted(const TranslationTable& translations, Check check) {
  TranslationFindingsBudget* budget = TranslationFindingsBudget::Current();
  // After the first refusal, later lookups return at once without scanning the languages.
  if (budget != nullptr && budget->AnyLeftOut()) return std::nullopt;
  MaybeError findings;
  for (const auto& [code, record] : translations) {
    MaybeError found = check(code, record);
    if (!found) continue;
    // On refusal, the findings gathered so far are kept and the rest of this lookup is abandoned;
    // Take has already set the left-out flag.
    if (budget != nullptr && !budget->Take()) return findings;
    findings = Append(std::move(findings), std::move(found));
  }
  return findings;
}

}  // namespace

MaybeError validateTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                            std::string_view label) {
  return Budgeted(translations, [&](const std::string& code, const auto& record) -> MaybeError {
    // A missing key gives one Error that names this language's file.
    if (Lookup(record, key) == nullptr) return MissingTranslation(code, key, label);
    return std::nullopt;
  });
}

MaybeError validateDescriptionTranslationKeyInAllLangs(std::string_view key, const TranslationTable& translations,
                                                       std::string_view label) {
  return Budgeted(translations, [&](const std::string& code, const auto& record) -> MaybeError {
    const auto* text = Lookup(record, key);
    if (text == nullptr) return MissingTranslation(code, key, label);
    // size() is compared with the limit, so a text of exactly 500 passes and one of 501 fails.
    if (text->Text.size() > kMaxDescriptionBytes) {
      return NewFinding(Findingf("/%v/%v.json: strings: Translation \"%v\" exceeds the maximum length of "
                                 "500 characters",
                                 kExtensionTranslationsDir, code, key),
                        "", Severity::Error);
    }
    return std::nullopt;
  });
}

}  // namespace scheme::apppackage
