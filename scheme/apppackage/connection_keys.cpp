// The translation keys of each flattened connection.

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/manifest_checks_shared.h"
#include "scheme/apppackage/translations_read.h"

namespace scheme::apppackage {
namespace {


// A check of one key: look it up in every language under a label.
class KeyChecks {
 public:
  // Binds the table TranslationsOf gives for the package. Each check builds its own KeyChecks and
  // drops it before returning, so the binding lasts only while the package is in use.
  explicit KeyChecks(const scheme::AppPackage& pkg) : translations_(TranslationsOf(pkg)) {}

  // Appends whatever findings validateTranslationKeyInAllLangs reports for the key across the
  // languages to the running group. The label is the location each finding names.
  void Key(std::string_view key, const std::string& label) {
    out_ = Append(std::move(out_), validateTranslationKeyInAllLangs(key, translations_, label));
  }
  // Same as Key, but uses the description lookup, which also applies the description length rule
  // the tests show (500 bytes).
  void Description(std::string_view key, const std::string& label) {
    out_ = Append(std::move(out_), validateDescriptionTranslationKeyInAllLangs(key, translations_, label));
  }
  // Adds a finding that is not a key lookup, such as a bad pattern.
  void Add(platform::Error e) { out_ = Append(std::move(out_), std::move(e)); }
  // Hands back the collected group, or nullopt if no lookup found anything. Call it once, because
  // it moves the group out.
  MaybeError Take() { return std::move(out_); }

 private:
  const TranslationTable& translations_;
  MaybeError out_;
};

}  // namespace

// The attribute's translationKey is always looked up, even when empty. The help key is looked up
// only when non-empty. The validation error key is looked up whenever a validation block exists,
// so a missing error key shows up as a missing "" key.
MaybeError ensureConnectionAttributesHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    const std::string location = connectionLocation(c);
    const auto& attributes = c.connection.Attributes;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const auto& a = attributes[i];
      // The index is widened to int64_t to match the %d verb of the gofmt-style Findingf.
      const auto index = static_cast<int64_t>(i);
      checks.Key(a.TranslationKey, Findingf("%s.attributes[%d].translationKey", location, index));
      if (!a.HelpTranslationKey.empty()) {
        checks.Key(a.HelpTranslationKey, Findingf("%s.attributes[%d].helpTranslationKey", location, index));
      }
      if (a.Validation) {
        checks.Key(a.Validation->ErrorTranslationKey,
                   Findingf("%s.attributes[%d].validation.errorTranslationKey", location, index));
      }
    }
  }
  return checks.Take();
}

// Compiles each distinct pattern once, within a per-pattern allowance of min(1 MiB, budget left).
// A good pattern costs its instruction count times 96, capped at the allowance: for example, 100
// instructions cost 9600 bytes. A pattern refused as too large costs its whole allowance. A syntax
// error costs nothing. Translation keys are checked for every entry, whatever the pattern's
// verdict.
MaybeError ensureConnectionTestErrorMessagesValid(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Verdicts by pattern: a pattern given many times is compiled once. Every
  // compile draws on one budget, so the patterns together cost no more than
  // kMaxPatternCheckTotalMemory of compiling, however many there are.
  std::unordered_map<std::string_view, bool> valid;
  std::int64_t left = kMaxPatternCheckTotalMemory;
  bool spent = false;
  auto compiles = [&](const std::string& pattern) {
    // The map keys are string_views into the connection entries, which outlive this call. The
    // first visit stores false, so failed compiles need no further write.
    auto [it, added] = valid.try_emplace(pattern, false);
    // A repeated pattern reuses its stored verdict and draws nothing from the budget.
    if (!added) return it->second;
    // Once the budget is used up, any pattern not seen before ends the check.
    if (left <= 0) {
      spent = true;
      return false;
    }
    // With 0.4 MiB left, the allowance is 0.4 MiB instead of 1 MiB.
    const std::int64_t allowance = std::min(kMaxPatternCheckMemory, left);
    options.set_max_mem(allowance);
    const re2::RE2 re(pattern, options);
    if (re.ok()) {
      it->second = true;
      // ProgramSize is widened before the multiply so the product cannot overflow int.
      left -= std::min(allowance, std::int64_t{re.ProgramSize()} * kPatternInstructionBytes);
    } else if (re.error_code() == re2::RE2::ErrorPatternTooLarge) {
      // Compiling went on until the allowance was used up.
      spent = allowance < kMaxPatternCheckMemory;
      left -= allowance;
    }
    return it->second;
  };
  for (const auto& c : connections) {
    if (!c.connection.Test) continue;
    const std::string location = connectionLocation(c);
    for (const auto& [name, entries] : c.connection.Test->ErrorMessages) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto index = static_cast<int64_t>(i);
        const bool ok = compiles(entries[i].Pattern);
        // Reports a single plain finding at the entry where the budget ran out. It returns at
        // once, without checking that entry's translation key or any later entry.
        if (spent) {
          checks.Add(platform::Error(Findingf(
              "%s.errorMessages[\"%s\"][%d].pattern: the errorMessages patterns need more than %d MiB to compile "
              "together; the patterns from here on are not checked",
              location, name, index, static_cast<int64_t>(kMaxPatternCheckTotalMemory >> 20))));
          return checks.Take();
        }
        // A bad pattern and a missing key for the same entry are reported separately, pattern
        // first.
        if (!ok) {
          checks.Add(platform::Error(Findingf("%s.errorMessages[\"%s\"][%d].pattern: invalid regex string \"%s\"", location,
                                             name, index, entries[i].Pattern)));
        }
        checks.Key(entries[i].TranslationKey,
                   Findingf("%s.errorMessages[\"%s\"][%d].translationKey", location, name, index));
      }
    }
  }
  return checks.Take();
}

// Connections with no description key are skipped. Present keys go through the description lookup,
// which also enforces the length limit per language file.
MaybeError ensureConnectionDescriptionValid(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    if (c.connection.DescriptionTranslationKey.empty()) continue;
    checks.Description(c.connection.DescriptionTranslationKey,
                       Findingf("%s.descriptionTranslationKey", connectionLocation(c)));
  }
  return checks.Take();
}

// For each connection with label overrides, the X-macro checks every credential field it lists
// with its JSON key. connectAccount is checked separately. Empty keys are skipped.
MaybeError ensureAuthOverrideLabelsHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    if (!c.connection.LabelOverrideTranslationKeys) continue;
    const auto& labels = *c.connection.LabelOverrideTranslationKeys;
    const std::string location = connectionLocation(c);
    auto check = [&](std::string_view field, const std::string& key) {
      if (!key.empty()) checks.Key(key, Findingf("%s.labelOverrideTranslationKeys.%s", location, field));
    };
// The macro passes the C++ member and its JSON key, and the key becomes the label segment.
#define KOLV_FIELD(Field, key) check(key, labels.Field);
    KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_FIELD)
#undef KOLV_FIELD
    check("connectAccount", labels.ConnectAccount);
  }
  return checks.Take();
}

// Null override items are skipped. Help and label keys are checked only when non-empty. The
// validation error key is checked whenever validation exists, so an absent key is reported as "".
MaybeError ensureDefaultFieldOverridesHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    if (!c.connection.DefaultFieldOverrides) continue;
    const auto& overrides = *c.connection.DefaultFieldOverrides;
    const std::string location = connectionLocation(c);
    auto check = [&](std::string_view field,
                     const internal::schemas::Boxed<internal::schemas::DefaultFieldOverrideItem>& item) {
      if (!item) return;
      const std::string base = Findingf("%s.defaultFieldOverrides.%s", location, field);
      if (!item->HelpTranslationKey.empty()) checks.Key(item->HelpTranslationKey, Findingf("%s.helpTranslationKey", base));
      if (!item->LabelTranslationKey.empty()) checks.Key(item->LabelTranslationKey, Findingf("%s.labelTranslationKey", base));
      if (item->Validation) {
        checks.Key(item->Validation->ErrorTranslationKey, Findingf("%s.validation.errorTranslationKey", base));
      }
    };
// The same credential-field X-macro as the label overrides, applied to the override items.
#define KOLV_FIELD(Field, key) check(key, overrides.Field);
    KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_FIELD)
#undef KOLV_FIELD
  }
  return checks.Take();
}

// Only connections whose own translationKey is non-empty are looked up.
MaybeError ensureConnectionTranslationKeysExist(const scheme::AppPackage& pkg, const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    if (c.connection.TranslationKey.empty()) continue;
    checks.Key(c.connection.TranslationKey, Findingf("%s.translationKey", connectionLocation(c)));
  }
  return checks.Take();
}

// A request's description is always looked up, and labels name requests and parameters by name
// rather than index. Parameters without validation are skipped, while those with validation always
// have their error key looked up.
MaybeError ensureConnectionPredefinedRequestsHaveTranslations(const scheme::AppPackage& pkg,
                                                              const Connections& connections) {
  KeyChecks checks(pkg);
  for (const auto& c : connections) {
    const std::string location = connectionLocation(c);
    for (const auto& r : c.connection.PredefinedRequests) {
      checks.Key(r.Description, Findingf("%s.predefinedRequests[%s].description", location, r.Name));
      for (const auto& p : r.Parameters) {
        if (!p.Validation) continue;
        checks.Key(p.Validation->ErrorTranslationKey,
                   Findingf("%s.predefinedRequests[%s].parameters[%s].validation.errorTranslationKey", location, r.Name,
                           p.Name));
      }
    }
  }
  return checks.Take();
}

}  // namespace scheme::apppackage
