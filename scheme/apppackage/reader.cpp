/*
 * Reads an extension directory into an AppPackage and gathers every finding. Read runs fixed
 * stages: the layout check with an ignore-aware walk, then the manifest, plugins and translations,
 * the renaming of plugin translation files, and finally the package rules. It stops early after a
 * fatal layout finding, or when the middle stages leave a fatal finding or no manifest or
 * translations. File access goes through dir(); when that is null each access fails with
 * unreachable. current_ remembers the last path read so warnings can name it, and warnings_ is
 * only appended to the result when finish builds it.
 */
#include "scheme/apppackage/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/ignore.h"
#include "scheme/apppackage/translation_files.h"
#include "scheme/apppackage/translations_read.h"
#include "scheme/schema.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;

constexpr const char* kManifest = "manifest.json";
constexpr const char* kPlugins = "plugins";
constexpr const char* kConfig = "config.json";
// This must match the text readPlugin gives at 431, because readPlugins searches for it to reword
// that finding.
constexpr const char* kMissingPublic = "missing a public directory";
constexpr const char* kNoVisiblePlugins =
    "This extension does not contain any visible plugins: it will not be visible in the extension selector.";
constexpr const char* kCommonDirWarning =
    ": This file or directory is usually not needed and may bloat your extension submission. Consider adding this "
    "to your .kolvignore file.";

// Only errors count; a findings group holding nothing but warnings never stops a stage.
bool HasFatal(const MaybeError& e) { return firstError(e).has_value(); }

}  // namespace

reader::reader(fs::OpenedRoot root) : opened_(std::move(root)), root_(opened_.Path()) {}

// current_ is set before the dir check, so warnings raised after a failed read still name this
// path.
platform::Result<std::string> reader::ReadFile(const std::string& rel) {
  current_ = rel;
  const fs::Root* d = dir();
  if (d == nullptr) return platform::Fail(unreachable(rel));
  return d->ReadFile(rel);
}

platform::Result<std::vector<fs::DirEntry>> reader::ReadDir(const std::string& rel) {
  current_ = rel;
  const fs::Root* d = dir();
  if (d == nullptr) return platform::Fail(unreachable(rel));
  return d->ReadDir(rel);
}

platform::Result<fs::File> reader::Open(const std::string& rel) {
  current_ = rel;
  const fs::Root* d = dir();
  if (d == nullptr) return platform::Fail(unreachable(rel));
  return d->OpenFile(rel);
}

bool reader::exists(const std::string& rel) {
  const fs::Root* d = dir();
  if (d == nullptr) return false;
  // Lstat does not follow a final link, so a link counts as present even when its target is gone.
  auto info = d->Lstat(rel);
  // Any error other than not-exist, such as a permission failure, counts as present.
  return info || !fs::IsNotExist(info.error());
}

// Every warning is one line that names paths of the extension.
void reader::addWarning(const std::string& text) {
  // With no current file the text stands alone; otherwise it reads "path: text".
  warnings_.push_back(NewWarning(Quoted(current_.empty() ? text : current_ + ": " + text)));
}

MaybeError reader::warnOnMissingIgnorePatterns() {
  std::vector<std::string> patterns;
  // The ignore files are read through links, never waiting; one that exists
  // but cannot be read fails the package, as it would fail its packaging.
  // The current file stays unset.
  const Warn warn = [this](const std::string& w) { addWarning(w); };
  if (const fs::Root* d = dir()) {
    auto read = ReadIgnoreFile(*d, kIgnoreFileName, warn);
    if (!read) return read.error();
    patterns = std::move(*read);
    if (auto plugins = d->ReadDir(kPlugins)) {
      for (const auto& e : *plugins) {
        if (!e.IsDir()) continue;
        // Plugin ignore files are read with no warn hook and their patterns are not kept here;
        // only a read failure has an effect, and it ends the walk.
        auto own = ReadIgnoreFile(*d, fs::Join({kPlugins, e.name, kIgnoreFileName}), nullptr);
        if (!own) return own.error();
      }
    }
  }
  // With no readable root the matcher is built from an empty list.
  const IgnoreMatcher matcher(std::move(patterns), warn);

  const fs::Root* d = dir();
  if (d == nullptr) {
    // As a walk from the root's path reports it.
    auto info = fs::Lstat(root_.empty() ? "." : root_);
    if (!info) return info.error();
    if (!info->IsDir()) return std::nullopt;
    return opened_.error();
  }
  // By descriptor: a directory exchanged for a link while the walk runs is
  // not entered, so nothing outside the extension is ever reported.
  auto walked = d->Walk(".", [&](const std::string& path, const std::string& rel, const fs::DirEntry* entry,
                                 const platform::Error* err) -> platform::Result<fs::WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    const bool is_dir = entry != nullptr && entry->IsDir();
    // An ignored directory is skipped whole, so nothing below it is matched or warned about.
    if (matcher.ShouldIgnore(path)) {
      return is_dir ? fs::WalkAction::kSkipDir : fs::WalkAction::kContinue;
    }
    const std::string base = fs::Base(rel);
    // rel "." is the root itself, so a root named node_modules is not flagged. A flagged directory
    // is skipped, so nested copies inside it add no further warnings.
    if (rel != "." && (base == "node_modules" || base == ".git")) {
      addWarning(rel + kCommonDirWarning);
      return is_dir ? fs::WalkAction::kSkipDir : fs::WalkAction::kContinue;
    }
    return fs::WalkAction::kContinue;
  });
  if (!walked) return walked.error();
  return std::nullopt;
}

MaybeError reader::validateAppPackage() {
  auto layout = scheme::App.GetRawMessage();
  if (!layout) return platform::Error(Findingf("Error retrieving app schema: %v", layout.error()), layout.error());
  // A walk failure is returned before the layout is validated against the schema.
  if (auto walk = warnOnMissingIgnorePatterns()) return walk;
  return validateDirectoryUsingSchema("", *layout);
}

std::pair<std::optional<internal::schemas::ExternalExtensionManifest>, MaybeError>
reader::readExternalExtensionManifest() {
  auto schema = GetPreloadedSchema(scheme::ExternalExtensionManifest);
  if (!schema) {
    return {std::nullopt, platform::Error(Findingf("error getting schema %v: %w", "externalextensionmanifest",
                                                  schema.error()),
                                          schema.error())};
  }
  internal::schemas::ExternalExtensionManifest manifest;
  const FixHook hook = [this](JsonObject& o) { return fixManifest(o); };
  auto [bytes, findings] = readStructFromFile(manifest, kManifest, *schema, &hook);
  // Non-fatal findings go back even without a manifest, so the caller still reports them.
  if (HasFatal(findings) || !bytes) return {std::nullopt, std::move(findings)};
  return {std::move(manifest), std::move(findings)};
}

reader::PluginConfigRead reader::readExternalPluginConfig(const std::string& rel) {
  auto schema = GetPreloadedSchema(scheme::ExternalPluginConfig);
  if (!schema) {
    return {std::nullopt, std::nullopt,
            platform::Error(Findingf("error getting schema %v: %w", "externalpluginconfig", schema.error()),
                            schema.error())};
  }
  internal::schemas::ExternalPluginConfig config;
  const FixHook hook = [this](JsonObject& o) { return fixPluginConfig(o); };
  auto [bytes, findings] = readStructFromFile(config, rel, *schema, &hook);
  if (HasFatal(findings) || !bytes) return {std::nullopt, std::nullopt, std::move(findings)};
  return {std::move(config), std::move(bytes), std::move(findings)};
}

reader::PluginConfigRead reader::readPlugin(const std::string& rel) {
  // The public directory is checked first; without it the config is never read, and the finding
  // carries kMissingPublic.
  if (!exists(fs::Join({rel, "public"}))) {
    return {std::nullopt, std::nullopt, platform::Error(Findingf("plugin %s is missing a public directory", rel))};
  }
  PluginConfigRead read = readExternalPluginConfig(fs::Join({rel, kConfig}));
  if (HasFatal(read.findings) || !read.config) return {std::nullopt, std::nullopt, std::move(read.findings)};

  auto layout = scheme::GetPluginTypeSchema(read.config->Type);
  if (!layout) {
    return {std::nullopt, std::nullopt,
            Append(std::move(read.findings),
                   platform::Error(Findingf("error retrieving schema for plugin type %v in %v: %w", read.config->Type,
                                           rel, layout.error()),
                                   layout.error()))};
  }
  // Layout findings are kept but do not stop the plugin; the custom validator still runs.
  read.findings = Append(std::move(read.findings), validateDirectoryUsingSchema(rel, *layout));

  const fs::Root* d = dir();
  auto custom = d != nullptr ? scheme::customvalidator::ValidatePlugin(*d, rel, read.config->Type)
                             : platform::Status(platform::Fail(unreachable(rel)));
  // A custom validation failure drops the config, so the plugin is not added to the package.
  if (!custom) {
    return {std::nullopt, std::nullopt,
            Append(std::move(read.findings), NewFinding(custom.error().Text(), "", Severity::Error))};
  }
  return read;
}

MaybeError reader::readPlugins(scheme::AppPackage& package) {
  auto entries = ReadDir(kPlugins);
  // Out of descriptors, the plugins are there all the same: no package may
  // go on as if it had none.
  if (!entries && fs::IsOutOfDescriptors(entries.error())) return entries.error();
  if (!entries) {
    return NewWarning(Findingf("Unable to read plugins directory %q: %v", fs::Join({root_, kPlugins}), entries.error()),
                      "No plugins directory found: This app will be submitted with no plugins.");
  }
  MaybeError findings;
  for (const auto& entry : *entries) {
    if (!entry.IsDir()) {
      findings = Append(std::move(findings),
                        NewWarning(Findingf("Unexpected file %q found in plugins directory %v", entry.name, kPlugins),
                                   Findingf("Unexpected file %q found in plugins directory", entry.name)));
      continue;
    }
    const std::string rel = fs::Join({kPlugins, entry.name});
    PluginConfigRead read = readPlugin(rel);
    std::vector<platform::Error> found = Flatten(read.findings);
    // A plugin is stored only when it yields no findings at all, so a single warning also keeps it
    // out of the package.
    if (found.empty() && read.config && read.raw) {
      package.PluginConfigs.emplace(entry.name, std::move(*read.config));
      package.PluginConfigsRaw.emplace(entry.name, std::move(*read.raw));
      continue;
    }
    for (auto& f : found) {
      if (f.Text().find(kMissingPublic) != std::string::npos) {
        const std::string text = Findingf("Missing public folder in plugins directory %v", rel);
        // The missing-public finding is rewritten to name the plugin's path, with the same text
        // for both message parts.
        f = NewFinding(text, text, Severity::Error);
      }
      findings = Append(std::move(findings), std::move(f));
    }
  }
  return findings;
}

MaybeError reader::getLocalizationData(scheme::AppPackage& package) {
  auto [table, extension_findings] = readExtensionTranslations();
  // Plugin translations are read only for their findings; the table itself is dropped.
  auto [plugins, plugin_findings] = readPluginsTranslations();
  (void)plugins;
  // The standard is derived from the extension table, and a null pointer is passed when that table
  // is absent.
  auto [standard, standard_finding] = getLanguageCodeStandard(table ? &*table : nullptr);
  package.ExtensionTranslations = std::move(table);
  package.LanguageCodeStandard = std::move(standard);
  MaybeError findings = std::move(extension_findings);
  findings = Append(std::move(findings), std::move(plugin_findings));
  return Append(std::move(findings), std::move(standard_finding));
}

namespace {

// Flatten that takes the members instead of copying them; the list of a
// group without groups inside is taken whole.
void MoveMembers(platform::Error&& e, std::vector<platform::Error>& out) {
  // Example: group{A, group{B, C}} is not flat, so the call recurses and out becomes A, B, C.
  // group{A, B} with an empty out takes the whole vector instead.
  auto* group = e.OwnPayload<ErrorGroup>();
  if (group == nullptr) {
    out.push_back(std::move(e));
    return;
  }
  const bool flat = std::none_of(group->errors.begin(), group->errors.end(),
                                 [](platform::Error& m) { return m.OwnPayload<ErrorGroup>() != nullptr; });
  // The whole vector can only be taken when out is empty, or it would replace members already
  // moved in.
  if (flat && out.empty()) {
    out = std::move(group->errors);
    return;
  }
  for (auto& member : group->errors) MoveMembers(std::move(member), out);
}

}  // namespace

ReadResult reader::Read() {
  ReadResult result;
  scheme::AppPackage& pkg = result.package;
  pkg.Path = root_;
  // Dir may be null when the root could not be opened.
  pkg.Dir = dir();
  MaybeError findings;
  // The translation findings of the whole read share one bound.
  TranslationFindingsBudget translationFindings;
  auto finish = [&]() -> ReadResult {
    // Findings come first, then the budget's left-out note, then the warnings in the order they
    // were added.
    findings = Append(std::move(findings), translationFindings.LeftOut());
    for (auto& w : warnings_) findings = Append(std::move(findings), w);
    // fatal is taken before the members move out, since moving empties findings.
    result.fatal = firstError(findings);
    // The members move out of their groups: a copy would hold every finding
    // twice while the read ends.
    if (findings) MoveMembers(std::move(*findings), result.findings);
    findings.reset();
    return std::move(result);
  };

  // 1. Layout; nothing else is read when it fails.
  findings = validateAppPackage();
  // A fatal layout finding ends the read before the manifest is parsed.
  if (HasFatal(findings)) return finish();

  // 2 to 4. Manifest, plugins, translations.
  auto [manifest, manifest_findings] = readExternalExtensionManifest();
  pkg.ExternalExtensionManifest = std::move(manifest);
  findings = Append(std::move(findings), std::move(manifest_findings));
  findings = Append(std::move(findings), readPlugins(pkg));
  findings = Append(std::move(findings), getLocalizationData(pkg));
  // The read also ends with no fatal finding when the manifest or the extension translations are
  // absent, because the later rules read both.
  if (HasFatal(findings) || !pkg.ExternalExtensionManifest || !pkg.ExtensionTranslations) return finish();

  // 5. Plugin translation files follow the extension's standard.
  if (const fs::Root* d = dir()) {
    // A failed rename is recorded but the rules still run.
    if (auto renamed = updatePluginTranslationsLanguageCodeStandard(*d, pkg.LanguageCodeStandard); !renamed) {
      findings = Append(std::move(findings), renamed.error());
    }
  }

  // 6. Rules that need no flattening.
  findings = Append(std::move(findings), ensureNoMultipleConnections(pkg));
  findings = Append(std::move(findings), ensureConnectionReferences(pkg));
  findings = Append(std::move(findings), ensureUniquePluginIds(pkg));
  findings = Append(std::move(findings), ensureConfigurationsAreValid(pkg));

  // 7. Rules over the single connections.
  auto flat = flattenConnections(pkg);
  // When flattening fails, every rule of this step is skipped, including the plugin-type and
  // version rules that do not use c.
  if (!flat) {
    findings = Append(std::move(findings), flat.error());
  } else {
    const Connections& c = *flat;
    findings = Append(std::move(findings), ensureConnectionsHaveTargetAndScheme(pkg, c));
    findings = Append(std::move(findings), ensureConnectionsAreUniquelyIdentifiable(pkg, c));
    findings = Append(std::move(findings), ensureConnectionAttributesHaveTranslations(pkg, c));
    findings = Append(std::move(findings), ensureConnectionTestErrorMessagesValid(pkg, c));
    findings = Append(std::move(findings), ensureConnectionDescriptionValid(pkg, c));
    findings = Append(std::move(findings), ensureConnectionAssetsValid(pkg, c));
    findings = Append(std::move(findings), ensureAuthOverrideLabelsHaveTranslations(pkg, c));
    findings = Append(std::move(findings), ensureDefaultFieldOverridesHaveTranslations(pkg, c));
    findings = Append(std::move(findings), ensurePluginTypeTranslationsValid(pkg));
    findings = Append(std::move(findings), ensureConnectionTranslationKeysExist(pkg, c));
    findings = Append(std::move(findings), ensureOAuthSchemeHasClientCredentialOrOAuthGrant(pkg, c));
    findings = Append(std::move(findings), ensureValidDomainsAreCorrect(pkg, c));
    findings = Append(std::move(findings), ensureConnectionPredefinedRequestsHaveTranslations(pkg, c));
    findings = Append(std::move(findings), ensureAutocreateConfiguredAppropriately(pkg, c));
    findings = Append(std::move(findings), ensureSemanticVersionWithinLimits(pkg));
  }

  // 8. Visibility.
  bool visible = false;
  // Visible when any stored plugin is not hidden; with no stored plugins the warning is added.
  for (const auto& [name, config] : pkg.PluginConfigs) visible = visible || !config.Hidden;
  if (!visible) findings = Append(std::move(findings), NewWarning(kNoVisiblePlugins, kNoVisiblePlugins));

  // 9. Entrypoints and event hooks.
  findings = Append(std::move(findings), ensurePluginEntrypointsValid(pkg));
  findings = Append(std::move(findings), ensureEventHooksValid(pkg));
  return finish();
}

// The reader's constructor takes the root by value, so it works on its own copy and the caller's
// root is left unchanged.
ReadResult ReadFromFile(const fs::OpenedRoot& root) { return reader(root).Read(); }

}  // namespace scheme::apppackage
