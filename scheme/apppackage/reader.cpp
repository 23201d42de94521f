#include "scheme/apppackage/reader.h"

#include <unistd.h>

#include <cerrno>

#include "internal/packager/ignore.h"
#include "platform/fsutil/walk.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/translation_files.h"
#include "scheme/apppackage/translations_read.h"
#include "scheme/schema.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;
using platform::gofmt::Sprintf;

constexpr const char* kManifest = "manifest.json";
constexpr const char* kPlugins = "plugins";
constexpr const char* kConfig = "config.json";
constexpr const char* kMissingPublic = "missing a public directory";
constexpr const char* kNoVisiblePlugins =
    "This extension does not contain any visible plugins: it will not be visible in the extension selector.";
constexpr const char* kCommonDirWarning =
    ": This file or directory is usually not needed and may bloat your extension submission. Consider adding this "
    "to your .kolvignore file.";

bool HasFatal(const MaybeError& e) { return firstError(e).has_value(); }

// A failure on the resolved path, worded for the path as the caller gave it.
platform::Error Renamed(const platform::Error& e, std::string_view op, const std::string& given,
                        const std::string& used) {
  if (given == used) return e;
  if (const auto* code = e.Find<fs::SysErrno>()) return fs::PathError(op, given, code->code);
  return e;
}

// Whether real lies at or below dir (both resolved, absolute).
bool Within(const std::string& real, const std::string& dir) {
  if (real == dir) return true;
  if (dir == "/") return true;
  return real.size() > dir.size() && real.compare(0, dir.size(), dir) == 0 && real[dir.size()] == fs::kSeparator;
}

}  // namespace

reader::reader(std::string root) : root_(std::move(root)) {}

platform::Result<std::string> reader::resolve(const std::string& rel, std::string_view op) {
  current_ = rel;
  const std::string full = fs::Join({root_, rel});
  if (!real_root_) {
    auto real = fs::RealPath(root_.empty() ? "." : root_);
    if (!real) return full;  // the root itself is unreachable: the access fails on its own
    real_root_ = *real;
  }
  auto real = fs::RealPath(full.empty() ? "." : full);
  if (!real) return full;  // missing or unreachable: the access reports it
  if (!Within(*real, *real_root_)) {
    return platform::Fail(platform::Error(std::string(op) + " " + full +
                                          ": a symbolic link leads outside the extension root")
                              .With(fs::SysErrno{ELOOP}));
  }
  return *real;
}

platform::Result<std::string> reader::ReadFile(const std::string& rel) {
  auto path = resolve(rel, "open");
  if (!path) return std::unexpected(path.error());
  auto file = Open(rel);
  if (!file) return std::unexpected(file.error());
  std::string out;
  std::string buf(1 << 16, '\0');
  while (true) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

platform::Result<std::vector<fs::DirEntry>> reader::ReadDir(const std::string& rel) {
  auto path = resolve(rel, "open");
  if (!path) return std::unexpected(path.error());
  auto entries = fs::ReadDir(*path);
  if (!entries) return std::unexpected(Renamed(entries.error(), "open", fs::Join({root_, rel}), *path));
  return entries;
}

platform::Result<fs::File> reader::Open(const std::string& rel) {
  auto path = resolve(rel, "open");
  if (!path) return std::unexpected(path.error());
  const std::string full = fs::Join({root_, rel});
  // Non-blocking, so that a named pipe cannot stall the read.
  auto file = fs::Open(*path, {.no_follow = true, .non_blocking = true});
  if (!file) return std::unexpected(Renamed(file.error(), "open", full, *path));
  if (*path == full) return file;
  // Errors of later reads name the path as given.
  const int fd = ::dup(file->Fd());
  if (fd < 0) return platform::Fail(fs::PathError("open", full, errno));
  return fs::File(fd, full);
}

void reader::addWarning(const std::string& text) {
  warnings_.push_back(NewWarning(current_.empty() ? text : current_ + ": " + text));
}

MaybeError reader::warnOnMissingIgnorePatterns() {
  std::vector<std::string> patterns;
  // The ignore file is read like any other file of the extension: never
  // through a link that leaves it. The current file stays unset.
  const std::string saved = current_;
  auto safe = resolve(::internal::packager::kIgnoreFileName, "open");
  current_ = saved;
  if (safe) {
    auto read = ::internal::packager::GetIgnorePatterns(*safe, [this](const std::string& w) { addWarning(w); });
    if (read) patterns = std::move(*read);
  } else {
    addWarning(safe.error().Text());
  }

  const std::string walk_root = root_.empty() ? "." : root_;
  auto walked = fs::WalkDir(walk_root, [&](const std::string& path, const fs::DirEntry* entry,
                                           const platform::Error* err) -> platform::Result<fs::WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    const bool is_dir = entry != nullptr && entry->IsDir();
    if (::internal::packager::ShouldIgnore(path, patterns)) {
      return is_dir ? fs::WalkAction::kSkipDir : fs::WalkAction::kContinue;
    }
    const std::string base = fs::Base(path);
    if (path != walk_root && (base == "node_modules" || base == ".git")) {
      std::string shown = path;
      if (shown.starts_with(root_)) shown.erase(0, root_.size());
      if (shown.starts_with("/")) shown.erase(0, 1);
      addWarning(shown + kCommonDirWarning);
      return is_dir ? fs::WalkAction::kSkipDir : fs::WalkAction::kContinue;
    }
    return fs::WalkAction::kContinue;
  });
  if (!walked) return walked.error();
  return std::nullopt;
}

MaybeError reader::validateAppPackage() {
  auto layout = scheme::App.GetRawMessage();
  if (!layout) return platform::Error(Sprintf("Error retrieving app schema: %v", layout.error()), layout.error());
  if (auto walk = warnOnMissingIgnorePatterns()) return walk;
  return validateDirectoryUsingSchema("", *layout);
}

std::pair<std::optional<internal::schemas::ExternalExtensionManifest>, MaybeError>
reader::readExternalExtensionManifest() {
  auto schema = GetPreloadedSchema(scheme::ExternalExtensionManifest);
  if (!schema) {
    return {std::nullopt, platform::Error(Sprintf("error getting schema %v: %w", "externalextensionmanifest",
                                                  schema.error()),
                                          schema.error())};
  }
  internal::schemas::ExternalExtensionManifest manifest;
  const FixHook hook = [this](JsonObject& o) { return fixManifest(o); };
  auto [bytes, findings] = readStructFromFile(manifest, kManifest, *schema, &hook);
  if (HasFatal(findings) || !bytes) return {std::nullopt, std::move(findings)};
  return {std::move(manifest), std::move(findings)};
}

reader::PluginConfigRead reader::readExternalPluginConfig(const std::string& rel) {
  auto schema = GetPreloadedSchema(scheme::ExternalPluginConfig);
  if (!schema) {
    return {std::nullopt, std::nullopt,
            platform::Error(Sprintf("error getting schema %v: %w", "externalpluginconfig", schema.error()),
                            schema.error())};
  }
  internal::schemas::ExternalPluginConfig config;
  const FixHook hook = [this](JsonObject& o) { return fixPluginConfig(o); };
  auto [bytes, findings] = readStructFromFile(config, rel, *schema, &hook);
  if (HasFatal(findings) || !bytes) return {std::nullopt, std::nullopt, std::move(findings)};
  return {std::move(config), std::move(bytes), std::move(findings)};
}

reader::PluginConfigRead reader::readPlugin(const std::string& rel) {
  if (!fs::Exists(fs::Join({root_, rel, "public"}))) {
    return {std::nullopt, std::nullopt, platform::Error(Sprintf("plugin %s is missing a public directory", rel))};
  }
  PluginConfigRead read = readExternalPluginConfig(fs::Join({rel, kConfig}));
  if (HasFatal(read.findings) || !read.config) return {std::nullopt, std::nullopt, std::move(read.findings)};

  auto layout = scheme::GetPluginTypeSchema(read.config->Type);
  if (!layout) {
    return {std::nullopt, std::nullopt,
            Append(std::move(read.findings),
                   platform::Error(Sprintf("error retrieving schema for plugin type %v in %v: %w", read.config->Type,
                                           rel, layout.error()),
                                   layout.error()))};
  }
  read.findings = Append(std::move(read.findings), validateDirectoryUsingSchema(rel, *layout));

  if (auto custom = scheme::customvalidator::ValidatePlugin(fs::Join({root_, rel}), read.config->Type); !custom) {
    return {std::nullopt, std::nullopt,
            Append(std::move(read.findings), NewFinding(custom.error().Text(), "", Severity::Error))};
  }
  return read;
}

MaybeError reader::readPlugins(scheme::AppPackage& package) {
  auto entries = ReadDir(kPlugins);
  if (!entries) {
    return NewWarning(Sprintf("Unable to read plugins directory %q: %v", fs::Join({root_, kPlugins}), entries.error()),
                      "No plugins directory found: This app will be submitted with no plugins.");
  }
  MaybeError findings;
  for (const auto& entry : *entries) {
    if (!entry.IsDir()) {
      findings = Append(std::move(findings),
                        NewWarning(Sprintf("Unexpected file %q found in plugins directory %v", entry.name, kPlugins),
                                   Sprintf("Unexpected file %q found in plugins directory", entry.name)));
      continue;
    }
    const std::string rel = fs::Join({kPlugins, entry.name});
    PluginConfigRead read = readPlugin(rel);
    std::vector<platform::Error> found = Flatten(read.findings);
    if (found.empty() && read.config && read.raw) {
      package.PluginConfigs.emplace(entry.name, std::move(*read.config));
      package.PluginConfigsRaw.emplace(entry.name, std::move(*read.raw));
      continue;
    }
    for (auto& f : found) {
      if (f.Text().find(kMissingPublic) != std::string::npos) {
        const std::string text = Sprintf("Missing public folder in plugins directory %v", rel);
        f = NewFinding(text, text, Severity::Error);
      }
      findings = Append(std::move(findings), std::move(f));
    }
  }
  return findings;
}

MaybeError reader::getLocalizationData(scheme::AppPackage& package) {
  auto [table, extension_findings] = readExtensionTranslations();
  auto [plugins, plugin_findings] = readPluginsTranslations();
  (void)plugins;
  auto [standard, standard_finding] = getLanguageCodeStandard(table ? &*table : nullptr);
  package.ExtensionTranslations = std::move(table);
  package.LanguageCodeStandard = std::move(standard);
  MaybeError findings = std::move(extension_findings);
  findings = Append(std::move(findings), std::move(plugin_findings));
  return Append(std::move(findings), std::move(standard_finding));
}

ReadResult reader::Read() {
  ReadResult result;
  scheme::AppPackage& pkg = result.package;
  pkg.Path = root_;
  MaybeError findings;
  auto finish = [&]() -> ReadResult {
    for (auto& w : warnings_) findings = Append(std::move(findings), w);
    result.fatal = firstError(findings);
    result.findings = Flatten(findings);
    return std::move(result);
  };

  // 1. Layout; nothing else is read when it fails.
  findings = validateAppPackage();
  if (HasFatal(findings)) return finish();

  // 2 to 4. Manifest, plugins, translations.
  auto [manifest, manifest_findings] = readExternalExtensionManifest();
  pkg.ExternalExtensionManifest = std::move(manifest);
  findings = Append(std::move(findings), std::move(manifest_findings));
  findings = Append(std::move(findings), readPlugins(pkg));
  findings = Append(std::move(findings), getLocalizationData(pkg));
  if (HasFatal(findings) || !pkg.ExternalExtensionManifest || !pkg.ExtensionTranslations) return finish();

  // 5. Plugin translation files follow the extension's standard.
  if (auto renamed = updatePluginTranslationsLanguageCodeStandard(root_, pkg.LanguageCodeStandard); !renamed) {
    findings = Append(std::move(findings), renamed.error());
  }

  // 6. Rules that need no flattening.
  findings = Append(std::move(findings), ensureNoMultipleConnections(pkg));
  findings = Append(std::move(findings), ensureConnectionReferences(pkg));
  findings = Append(std::move(findings), ensureUniquePluginIds(pkg));
  findings = Append(std::move(findings), ensureConfigurationsAreValid(pkg));

  // 7. Rules over the single connections.
  auto flat = flattenConnections(pkg);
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
  for (const auto& [name, config] : pkg.PluginConfigs) visible = visible || !config.Hidden;
  if (!visible) findings = Append(std::move(findings), NewWarning(kNoVisiblePlugins, kNoVisiblePlugins));

  // 9. Entrypoints and event hooks.
  findings = Append(std::move(findings), ensurePluginEntrypointsValid(pkg));
  findings = Append(std::move(findings), ensureEventHooksValid(pkg));
  return finish();
}

ReadResult ReadFromFile(const std::string& root) { return reader(root).Read(); }

}  // namespace scheme::apppackage
