#pragma once
// Renaming translation files between the two language-code standards.

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/findings.h"

namespace scheme::apppackage {

// The code under the other standard: with the target "monolith" a BCP-47 code
// becomes its legacy code, with any other target a legacy code becomes its
// BCP-47 code; codes without an entry come back unchanged. "pb" and "ri-GI"
// (and their legacy forms) have no entry here.
std::string getMirroredTranslationFileName(std::string_view code, std::string_view target);

// Renames the files "plugins/*/public/translations/*.json" below the extension
// root to the target standard, in name order. The root is taken literally
// (never as a pattern) and no rename replaces an existing file. The first
// failed rename is returned at once; files after it stay as they are.
platform::Status updatePluginTranslationsLanguageCodeStandard(const platform::fsutil::Root& root,
                                                              std::string_view target);

// Renames the legacy-named translation files of one directory (relative to the
// root) to BCP-47 names. Every finding is a warning.
MaybeError migrateTranslationsFromMonolithToBcp47(const platform::fsutil::Root& root, const std::string& dir);

// Migrates "assets/translations", then the translations of every plugin in
// PluginConfigs, below root; all findings joined.
MaybeError migrateTranslations(const platform::fsutil::Root& root, const scheme::AppPackage& package);

}  // namespace scheme::apppackage
