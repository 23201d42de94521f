#pragma once
// Small helpers shared by the package rules (not part of the public API).

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/findings.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

// The manifest's file name as findings name it.
inline constexpr std::string_view kManifestFile = "manifest.json";

// An Error finding without a user text.
inline platform::Error ErrorFinding(std::string text) { return NewFinding(std::move(text), "", Severity::Error); }

// Whether path exists and lies, by its name, inside root. A manifest value
// that climbs out of the extension never counts as present: the package
// would not carry that file anyway, and the tool does not probe outside.
bool ExistsInside(const std::string& root, const std::string& path);

// The extension translations of the package; an empty table when absent.
const std::map<std::string, internal::schemas::ExtensionTranslations>& TranslationsOf(const scheme::AppPackage& pkg);

}  // namespace scheme::apppackage
