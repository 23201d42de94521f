// The rules on the rest of the manifest and on the plugin configs.

#include <set>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/manifest_checks_shared.h"
#include "scheme/apppackage/translations_read.h"

namespace scheme::apppackage {
namespace {


// The message of the size check spells out 50 itself, so the two have to be changed together.
constexpr std::size_t kMaxConfigurations = 50;
// The check uses >=, so this value itself is rejected: 2147483646 passes, 2147483647 does not.
constexpr uint64_t kVersionNumberLimit = 2147483647;

// The default-value check of each configuration type: the kind it accepts
// and the article and name its message uses.
struct TypeRule {
  std::string_view type;
  // A captureless lambda in kTypeRules converts to this plain function pointer.
  bool (*accepts)(const internal::schemas::Any&);
  // The format takes the manifest file name and then the configuration name.
  std::string_view text;
};

// A type named in none of these rules gets no default-value check at all, and the "json" rule
// accepts only what is_object accepts, so an array default on a json-typed item is reported.
const TypeRule kTypeRules[] = {
    {"boolean", [](const internal::schemas::Any& v) { return v.is_boolean(); },
     "/%v: configurations: Configuration \"%v\" has a boolean type but a non-boolean default value."},
    {"string", [](const internal::schemas::Any& v) { return v.is_string(); },
     "/%v: configurations: Configuration \"%v\" has a string type but a non-string default value."},
    {"number", [](const internal::schemas::Any& v) { return v.is_number(); },
     "/%v: configurations: Configuration \"%v\" has a number type but a non-number default value."},
    {"array", [](const internal::schemas::Any& v) { return v.is_array(); },
     "/%v: configurations: Configuration \"%v\" has an array type but a non-array default value."},
    {"json", [](const internal::schemas::Any& v) { return v.is_object(); },
     "/%v: configurations: Configuration \"%v\" has a json type but a non-json default value."},
};

}  // namespace

// No directory means false. Leading slashes are stripped, so "/hooks/a.js" is looked up as
// "hooks/a.js" below the package root, and an empty path stands for the root itself.
bool ExistsInside(const scheme::AppPackage& pkg, std::string_view rel) {
  if (pkg.Dir == nullptr) return false;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  auto info = pkg.Dir->Stat(rel.empty() ? "." : rel);
  if (info) return true;
  // Any other failure to inspect it counts as existing, as for a path.
  return !platform::fsutil::IsNotExist(info.error()) && !platform::Is<platform::fsutil::OutsideRoot>(info.error());
}

// The function-local static gives callers a reference that outlives the call even when the package
// has no translations.
const TranslationTable& TranslationsOf(const scheme::AppPackage& pkg) {
  static const TranslationTable empty;
  return pkg.ExtensionTranslations ? *pkg.ExtensionTranslations : empty;
}

// The first plugin with a given id is accepted and each later one gets its own finding naming its
// directory: three plugins with id "x" give two findings, in the iteration order of PluginConfigs.
MaybeError ensureUniquePluginIds(const scheme::AppPackage& pkg) {
  MaybeError out;
  std::set<std::string> seen;
  for (const auto& [dir, config] : pkg.PluginConfigs) {
    if (seen.insert(config.Id).second) continue;
    out = Append(std::move(out),
                 ErrorFinding(Findingf("/plugins/%s/%s: id: \"%v\" is not unique. Please ensure each plugin has a unique plugin Id",
                                      dir, "config.json", config.Id)));
  }
  return out;
}

MaybeError ensureConfigurationsAreValid(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  // A package without a manifest, or with no configurations, yields no findings.
  if (manifest == nullptr || manifest->Configurations.empty()) return std::nullopt;
  const auto& translations = TranslationsOf(pkg);
  MaybeError out;
  auto add = [&out](MaybeError e) { out = Append(std::move(out), std::move(e)); };

  // Exceeding the limit is reported but does not stop the checks of each item below.
  if (manifest->Configurations.size() > kMaxConfigurations) {
    add(ErrorFinding(Findingf("/%v: configurations: Extension declares %d configurations, but a maximum of 50 configurations is allowed.",
                             kManifestFile, manifest->Configurations.size())));
  }
  for (const auto& [name, item] : manifest->Configurations) {
    if (item.Type.empty()) {
      add(ErrorFinding(Findingf("/%v: configurations: Type is required but not present on configuration \"%v\".", kManifestFile, name)));
    }
    // A default that is null counts as not present.
    if (item.DefaultValue.is_null()) {
      add(ErrorFinding(Findingf("/%v: configurations: DefaultValue is required but not present on configuration \"%v\".",
                               kManifestFile, name)));
    }
    // The rule types are all different, so at most one rule applies to an item.
    for (const auto& rule : kTypeRules) {
      if (item.Type == rule.type && !rule.accepts(item.DefaultValue)) {
        add(ErrorFinding(Findingf(rule.text, kManifestFile, name)));
      }
    }
    // Translation keys are required only for admin-controlled items; the others stop here.
    if (!item.AdminControlled) continue;
    if (item.DescriptionTranslationKey.empty()) {
      add(ErrorFinding(Findingf("/%v: configurations: Configuration \"%v\" has adminControlled set but is missing descriptionTranslationKey.",
                               kManifestFile, name)));
    }
    // The key is looked up in every language even after its absence was reported just above.
    add(validateTranslationKeyInAllLangs(item.DescriptionTranslationKey, translations,
                                         Findingf("configurations.%s.descriptionTranslationKey", name)));
    // The validation key is needed only when a validation regex is set.
    if (item.ValidationRegex.empty()) continue;
    if (item.ValidationTranslationKey.empty()) {
      add(ErrorFinding(Findingf("/%v: configurations: Configuration \"%v\" has adminControlled set but is missing validationTranslationKey.",
                               kManifestFile, name)));
    }
    add(validateTranslationKeyInAllLangs(item.ValidationTranslationKey, translations,
                                         Findingf("configurations.%s.validationTranslationKey", name)));
  }
  return out;
}

MaybeError ensurePluginTypeTranslationsValid(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr || !manifest->PluginTypeTranslationKeys) return std::nullopt;
  const auto& keys = *manifest->PluginTypeTranslationKeys;
  const auto& translations = TranslationsOf(pkg);
  MaybeError out;
  // Each conflicting actions/workflows pair is reported on its own, so both conflicts give two
  // findings.
  if (keys.ActionsEvent && keys.WorkflowsEvent) {
    out = Append(std::move(out),
                 ErrorFinding(Findingf("%s: pluginTypeTranslations: Extension cannot have translations defined for both actions_event and workflows_event plugin types",
                                      kManifestFile)));
  }
  if (keys.ActionsTask && keys.WorkflowsTask) {
    out = Append(std::move(out),
                 ErrorFinding(Findingf("%s: pluginTypeTranslations: Extension cannot have translations defined for both actions_task and workflows_task plugin types",
                                      kManifestFile)));
  }
  // Each entry points into keys, and only the entries present are checked; the long description
  // key is checked only when set and shares the label of the description key.
  const std::pair<std::string_view, const std::optional<internal::schemas::PluginTypeTranslationKeysEntry>*> entries[] = {
      {"actions_event", &keys.ActionsEvent},
      {"actions_task", &keys.ActionsTask},
      {"distributions", &keys.Distributions},
      {"embed_insights", &keys.EmbedInsights},
      {"externaldata_ingest", &keys.ExternaldataIngest},
      {"prototype", &keys.Prototype},
      {"reporting_widget", &keys.ReportingWidget},
      {"solution", &keys.Solution},
      {"survey_question", &keys.SurveyQuestion},
      {"survey_webservice", &keys.SurveyWebservice},
      {"workflows_event", &keys.WorkflowsEvent},
      {"workflows_task", &keys.WorkflowsTask},
  };
  for (const auto& [type, entry] : entries) {
    if (!*entry) continue;
    const std::string label = Findingf("pluginTypeTranslationKeys.%s", type);
    out = Append(std::move(out), validateTranslationKeyInAllLangs((*entry)->DescriptionTranslationKey, translations, label));
    if (!(*entry)->LongDescriptionTranslationKey.empty()) {
      out = Append(std::move(out),
                   validateTranslationKeyInAllLangs((*entry)->LongDescriptionTranslationKey, translations, label));
    }
  }
  return out;
}

MaybeError ensureSemanticVersionWithinLimits(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr) return std::nullopt;
  auto version = platform::semver::NewVersion(manifest->Version);
  // An unparsable version returns a plain error rather than a finding, and no limit is checked.
  if (!version) return platform::Error(Findingf("Invalid semantic version: %v", version.error()));
  MaybeError out;
  // These texts name "/manifest.json" outright, not through kManifestFile, and each of major,
  // minor and patch is checked on its own.
  const std::pair<std::string_view, uint64_t> numbers[] = {
      {"/manifest.json: version: Major version \"%v\" must be less than %v", version->major},
      {"/manifest.json: version: Minor version \"%v\" must be less than %v", version->minor},
      {"/manifest.json: version: Patch version \"%v\" must be less than %v", version->patch},
  };
  for (const auto& [text, number] : numbers) {
    if (number >= kVersionNumberLimit) out = Append(std::move(out), ErrorFinding(Findingf(text, number, kVersionNumberLimit)));
  }
  return out;
}

MaybeError ensurePluginEntrypointsValid(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr) return std::nullopt;
  // The domain regexes are built once for all plugins; if building them fails, that error is
  // returned and no URL is checked.
  auto regexes = generateValidDomainsRegexes(manifest->ValidDomains);
  if (!regexes) return regexes.error();
  MaybeError out;
  for (const auto& [dir, config] : pkg.PluginConfigs) {
    for (const auto& [name, entrypoint] : config.Entrypoint) {
      const auto& url = entrypoint.Url;
      if (!url.starts_with("https://")) {
        out = Append(std::move(out),
                     ErrorFinding(Findingf("/plugins/%s/config.json: entrypoint.%s: URL %q does not have the required https schema",
                                          dir, name, url)));
      }
      if (!entrypointInValidDomains(url, *regexes)) {
        out = Append(std::move(out),
                     ErrorFinding(Findingf("/plugins/%s/config.json: entrypoint.%s: URL %q does not match any of the valid domains at /manifest.json: validDomains",
                                          dir, name, url)));
      }
    }
  }
  return out;
}

MaybeError ensureEventHooksValid(const scheme::AppPackage& pkg) {
  const auto* manifest = pkg.operator->();
  if (manifest == nullptr || !manifest->EventHooks) return std::nullopt;
  MaybeError out;
  const std::pair<std::string_view, const std::string*> hooks[] = {
      {"install", &manifest->EventHooks->Install},
      {"uninstall", &manifest->EventHooks->Uninstall},
  };
  for (const auto& [hook, value] : hooks) {
    // An empty hook is skipped; otherwise the message shows the path joined to pkg.Path, while
    // existence is looked up relative to the package root.
    if (value->empty()) continue;
    const std::string path = platform::fsutil::Join({pkg.Path, *value});
    if (!ExistsInside(pkg, *value)) {
      out = Append(std::move(out),
                   ErrorFinding(Findingf("/manifest.json: .eventHooks.%v: Specified file \"%v\" does not exist", hook, path)));
    }
    // The extension is checked even when the file is missing, so a missing "x.ts" gives two
    // findings.
    if (platform::fsutil::Ext(*value) != ".js") {
      out = Append(std::move(out), ErrorFinding(Findingf("/manifest.json: .eventHooks.%v: \"%v\" is not a .js file", hook, path)));
    }
  }
  return out;
}

}  // namespace scheme::apppackage
