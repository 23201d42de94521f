#pragma once
// Addresses and identifiers of the platform's services. Each is a
// configuration key with a built-in default, so the configuration file or a
// KOLV_ variable (KOLV_ plus the key upper-cased, "-" and "." as "_") can aim
// it elsewhere. Defaults are registered with the store at start-up and are
// never written into the file.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace platform::config {
class Store;
}

namespace cmd::kolv::commands {

struct SettingDefinition {
  std::string key;
  nlohmann::json value;  // the built-in default
  std::string meaning;
};

// The whole table, in a stable order.
const std::vector<SettingDefinition>& SettingDefinitions();

// Registers every default with the store.
void registerSettingDefaults(platform::config::Store& store);

// Hands the settings that libraries keep (support site, documentation site,
// valid-domains exemptions) to them; the configuration hook runs it once the
// file and the environment are read.
void applySettings();

// A setting's value as text through the process-wide store.
std::string Setting(std::string_view key);
// A list setting (a JSON list in the file; blank-separated in a variable).
std::vector<std::string> SettingList(std::string_view key);

// A setting that holds a span in seconds (fractions allowed): more than 0
// and at most maxSeconds, fallback when empty, else the failure
// "invalid <key> setting: <value>".
platform::Result<std::chrono::milliseconds> SettingSeconds(std::string_view key, double fallback,
                                                           double maxSeconds = 86400);

// A port setting: its digits (1 to 65535), fallback when empty, else the
// failure "invalid <key> setting: <value>".
platform::Result<int> SettingPort(std::string_view key, int fallback);

// Sets the deadline of every loopback server made afterwards from the
// "loopback-request-timeout" setting; a command reads it before it listens.
platform::Status applyLoopbackSettings();

// Keys that differ by data center take the data-center code as their last
// part: "signin-base.gov1". These give that key's value for dc.
std::string SignInBase(std::string_view dc);
std::string PortalBase(std::string_view dc);      // dc "developer" when none is known
std::string PortalDocumentation(std::string_view dc);
// The login page: "gov1" has its own, every other data center shares one.
std::string PortalLogin(std::string_view dc);
// The public OAuth client: one for b1-prv, g1-cmh and
// disasterrecoverytest.g1-cmh, one for gov1, one for the others.
std::string OAuthClientID(std::string_view dc);

// Key names.
namespace settings {
inline constexpr std::string_view kRegistryDomain = "registry-domain";
inline constexpr std::string_view kDocumentationSite = "documentation-site";
inline constexpr std::string_view kSupportSite = "support-site";
inline constexpr std::string_view kCertificationForm = "certification-form";
inline constexpr std::string_view kTranslationBase = "translation-base";
inline constexpr std::string_view kTranslationTeamID = "translation-team-id";
inline constexpr std::string_view kDownloadArea = "download-area";
inline constexpr std::string_view kUpdatePublicKey = "update-public-key";
inline constexpr std::string_view kTemplateStorage = "template-storage";
inline constexpr std::string_view kSampleExtension = "sample-extension";
inline constexpr std::string_view kCloudAccount = "cloud-account";
inline constexpr std::string_view kLogsEndpoint = "logs-endpoint";
inline constexpr std::string_view kLogPollInterval = "log-poll-interval";
inline constexpr std::string_view kLogPollDuration = "log-poll-duration";
inline constexpr std::string_view kLogRequestTimeout = "log-request-timeout";
inline constexpr std::string_view kLocalAppPort = "local-app-port";
inline constexpr std::string_view kLoopbackRequestTimeout = "loopback-request-timeout";
inline constexpr std::string_view kLocalAppRegistryTimeout = "local-app-registry-timeout";
inline constexpr std::string_view kValidDomainsExempt = "valid-domains-exempt";
inline constexpr std::string_view kExampleWildcardDomain = "example-wildcard-domain";
// The submission report wait, in seconds.
inline constexpr std::string_view kSubmissionReportInterval = "submission-report-interval";
inline constexpr std::string_view kSubmissionReportTimeout = "submission-report-timeout";
inline constexpr std::string_view kSignInCallbackPort = "signin-callback-port";
inline constexpr std::string_view kLdapListenerPort = "ldap-listener-port";
inline constexpr std::string_view kDevelopEventsPort = "develop-events-port";
inline constexpr std::string_view kDevelopRescanInterval = "develop-rescan-interval";
inline constexpr std::string_view kDevelopKeepaliveInterval = "develop-keepalive-interval";
inline constexpr std::string_view kDevelopDebounce = "develop-debounce";
inline constexpr std::string_view kDevelopForcedSync = "develop-forced-sync-interval";
}  // namespace settings

}  // namespace cmd::kolv::commands
