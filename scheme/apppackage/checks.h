#pragma once
// The package rules the reader runs once the manifest, the plugins and the
// translations are read: connection rules, connection translation keys and
// the manifest and plugin checks. Each returns its findings as one group
// (absent when it found nothing). By the time they run the package holds its
// manifest and its extension translations.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/connections.h"
#include "scheme/apppackage/findings.h"
#include "scheme/customvalidator/customvalidator.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

// Before flattening.
MaybeError ensureNoMultipleConnections(const scheme::AppPackage& pkg);
MaybeError ensureConnectionReferences(const scheme::AppPackage& pkg);
MaybeError ensureUniquePluginIds(const scheme::AppPackage& pkg);
MaybeError ensureConfigurationsAreValid(const scheme::AppPackage& pkg);

// The single connections, or the one finding that stopped flattening.
platform::Result<std::vector<SingleConnection>> flattenConnections(const scheme::AppPackage& pkg);

// After a successful flattening, in the order the reader runs them.
using Connections = std::vector<SingleConnection>;
MaybeError ensureConnectionsHaveTargetAndScheme(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureConnectionsAreUniquelyIdentifiable(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureConnectionAttributesHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections);
// Each distinct error-message pattern is compiled once, within
// kMaxPatternCheckMemory: ordinary patterns take a few KiB, and one that needs
// more (a huge repetition of a large class) is reported as invalid instead of
// costing seconds of compiling.
inline constexpr std::int64_t kMaxPatternCheckMemory = 1 << 20;
// What the distinct patterns of one read may take together, counted as RE2
// counts a program against its memory bound (kPatternInstructionBytes per
// instruction; a pattern refused as too large spends its whole allowance).
// Past it the check ends with a plain error naming the pattern it stopped at.
inline constexpr std::int64_t kMaxPatternCheckTotalMemory = 64 << 20;
inline constexpr std::int64_t kPatternInstructionBytes = 96;
MaybeError ensureConnectionTestErrorMessagesValid(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureConnectionDescriptionValid(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureConnectionAssetsValid(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureAuthOverrideLabelsHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureDefaultFieldOverridesHaveTranslations(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensurePluginTypeTranslationsValid(const scheme::AppPackage& pkg);
MaybeError ensureConnectionTranslationKeysExist(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureOAuthSchemeHasClientCredentialOrOAuthGrant(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureValidDomainsAreCorrect(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureConnectionPredefinedRequestsHaveTranslations(const scheme::AppPackage& pkg,
                                                              const Connections& connections);
MaybeError ensureAutocreateConfiguredAppropriately(const scheme::AppPackage& pkg, const Connections& connections);
MaybeError ensureSemanticVersionWithinLimits(const scheme::AppPackage& pkg);

// Last, whatever flattening found.
MaybeError ensurePluginEntrypointsValid(const scheme::AppPackage& pkg);
MaybeError ensureEventHooksValid(const scheme::AppPackage& pkg);

}  // namespace scheme::apppackage
