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

// Whether rel (a manifest value below the extension root, a leading "/"
// standing for the root) exists beneath the package's root, judged as the
// packager reads it: a value that climbs out, or leads out through a link,
// never counts as present, since the package would not carry that file.
bool ExistsInside(const scheme::AppPackage& pkg, std::string_view rel);

// The extension translations of the package; an empty table when absent.
const std::map<std::string, internal::schemas::ExtensionTranslations>& TranslationsOf(const scheme::AppPackage& pkg);

}  // namespace scheme::apppackage
