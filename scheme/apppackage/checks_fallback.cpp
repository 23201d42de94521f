// Stand-ins for the package rules while their definitions are on their way:
// weak, so the real ones replace them wherever they are linked. They find
// nothing.
#include "scheme/apppackage/checks.h"
#include "scheme/customvalidator/customvalidator.h"

// A GCC/Clang attribute. A weak definition yields at link time to any strong definition of the
// same symbol, so a build that links the real rules uses theirs.
#define KOLV_WEAK __attribute__((weak))

namespace scheme::apppackage {

// All four checks that run before flattening report no finding (nullopt) whatever the package
// holds.
KOLV_WEAK MaybeError ensureNoMultipleConnections(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionReferences(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureUniquePluginIds(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConfigurationsAreValid(const scheme::AppPackage&) { return std::nullopt; }
// Returning an empty vector means flattening succeeded with no connections. The checks that take
// the connection list then have nothing to walk.
KOLV_WEAK platform::Result<std::vector<SingleConnection>> flattenConnections(const scheme::AppPackage&) {
  return std::vector<SingleConnection>{};
}
// Each rule that takes the flattened connections ignores both arguments and reports no finding.
KOLV_WEAK MaybeError ensureConnectionsHaveTargetAndScheme(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionsAreUniquelyIdentifiable(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionAttributesHaveTranslations(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionTestErrorMessagesValid(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionDescriptionValid(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionAssetsValid(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureAuthOverrideLabelsHaveTranslations(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureDefaultFieldOverridesHaveTranslations(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensurePluginTypeTranslationsValid(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionTranslationKeysExist(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureOAuthSchemeHasClientCredentialOrOAuthGrant(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureValidDomainsAreCorrect(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureConnectionPredefinedRequestsHaveTranslations(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureAutocreateConfiguredAppropriately(const scheme::AppPackage&, const Connections&) { return std::nullopt; }
// Checks that take only the package, including the two the reader runs last, also report nothing.
KOLV_WEAK MaybeError ensureSemanticVersionWithinLimits(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensurePluginEntrypointsValid(const scheme::AppPackage&) { return std::nullopt; }
KOLV_WEAK MaybeError ensureEventHooksValid(const scheme::AppPackage&) { return std::nullopt; }

}  // namespace scheme::apppackage

namespace scheme::customvalidator {
// Returns a default-constructed Status for any plugin name and text, without looking at either
// argument.
KOLV_WEAK platform::Status ValidatePlugin(const std::string&, const std::string&) { return {}; }
}  // namespace scheme::customvalidator
