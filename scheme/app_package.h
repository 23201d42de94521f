#pragma once
// What reading an extension directory yields: the decoded manifest, the plugin
// configs (decoded and as fixed bytes) by plugin directory, the extension's
// translations by language code, the root and the language-code standard.

#include <map>
#include <optional>
#include <string>

#include "scheme/internal/schemas/records.h"

namespace platform::fsutil {
class Root;
}

namespace scheme {

struct AppPackage {
  // The decoded manifest; absent when reading stopped before it or it had a
  // fatal finding.
  std::optional<internal::schemas::ExternalExtensionManifest> ExternalExtensionManifest;
  // Plugin directory name (the entry directly under "plugins") to its config.
  std::map<std::string, internal::schemas::ExternalPluginConfig> PluginConfigs;
  // Plugin directory name to the fixed bytes of its config.json.
  std::map<std::string, std::string> PluginConfigsRaw;
  // The extension root exactly as given to the reader.
  std::string Path;
  // The extension root the package was read through, which the checks reach
  // its files by; null when it could not be opened. Valid while the root
  // given to the reader is.
  const platform::fsutil::Root* Dir = nullptr;
  // Language code (the file name less ".json") to its translations; absent
  // when reading them met a fatal finding.
  std::optional<std::map<std::string, internal::schemas::ExtensionTranslations>> ExtensionTranslations;
  // "monolith" or "bcp47".
  std::string LanguageCodeStandard;

  // The manifest's fields read as the package's own.
  const internal::schemas::ExternalExtensionManifest* operator->() const {
    return ExternalExtensionManifest ? &*ExternalExtensionManifest : nullptr;
  }
  internal::schemas::ExternalExtensionManifest* operator->() {
    return ExternalExtensionManifest ? &*ExternalExtensionManifest : nullptr;
  }
};

}  // namespace scheme
