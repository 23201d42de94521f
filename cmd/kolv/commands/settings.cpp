/*
 * Holds the table of built-in defaults for every service address, identifier, port and time span
 * the tool reads, and the helpers that read those settings back through the process-wide
 * configuration store. Build assembles the table once, in a fixed order, and
 * registerSettingDefaults hands each entry to a store as its default. Keys that vary by data
 * center are generated from the five codes in DataCenters, and the per-data-center lookups fall
 * back to a fixed key for a code outside them. SettingSeconds and SettingPort turn the text of a
 * setting into a checked span or port, or into an "invalid <key> setting" failure.
 */
#include "cmd/kolv/commands/settings.h"

#include <charconv>
#include <cmath>

#include "cmd/kolv/commands/selfupdate.h"
#include "internal/entities/rules.h"
#include "platform/config/config.h"
#include "platform/loopback/loopback.h"
#include "scheme/apppackage/manifest_checks_settings.h"

namespace cmd::kolv::commands {
namespace {

using nlohmann::json;

// A function-local static, so the list is built on first use and every later call returns the same
// vector; its order sets the order of the per-data-center rows in the table.
const std::vector<std::string>& DataCenters() {
  static const std::vector<std::string> dcs = {"pdx1", "b1-prv", "g1-cmh", "disasterrecoverytest.g1-cmh", "gov1"};
  return dcs;
}

// Each loop adds one row per data center, so there are five "signin-base.", five "portal-base."
// and five "portal-documentation." rows, each named by the prefix plus the code, e.g.
// "signin-base.gov1".
std::vector<SettingDefinition> Build() {
  std::vector<SettingDefinition> t;
  t.push_back({std::string(settings::kRegistryDomain), "veyla.corvantis.com",
               "registry domain: the registry of a data center is https://<data center>.<domain>/extension-registry/v1"});
  for (const auto& dc : DataCenters()) {
    t.push_back({"signin-base." + dc, "https://signin." + dc + ".veyla.corvantis.com/connect",
                 "sign-in service base address of data center " + dc});
  }
  t.push_back({"oauth-client-id.staging", "5c1e0b7a93d24f68a0b4e2c91d7f3a65",
               "public OAuth client id of the tool for b1-prv, g1-cmh and disasterrecoverytest.g1-cmh"});
  t.push_back({"oauth-client-id.gov1", "a83f6d20c4e94b17b5d9e07f21c68e3b", "public OAuth client id of the tool for gov1"});
  t.push_back({"oauth-client-id.default", "e4b92c71f05a4d3e8c16a9d0b73f5218",
               "public OAuth client id of the tool for every other data center (pdx1 among them)"});
  for (const auto& dc : DataCenters()) {
    t.push_back({"portal-base." + dc, "https://developer." + dc + ".veyla.corvantis.com/developer/portal",
                 "developer portal base address of data center " + dc});
  }
  t.push_back({"portal-base.developer", "https://developer.veyla.corvantis.com/developer/portal",
               "developer portal base address when no data center is known"});
  t.push_back({"portal-login.gov1", "https://developer.gov1.veyla.corvantis.com/developer/portal/login",
               "developer portal login page (directory sign-in) for gov1"});
  t.push_back({"portal-login.default", "https://developer.veyla.corvantis.com/developer/portal/login",
               "developer portal login page (directory sign-in) for every other data center"});
  for (const auto& dc : DataCenters()) {
    t.push_back({"portal-documentation." + dc,
                 "https://developer." + dc +
                     ".veyla.corvantis.com/developer/portal/documentation/extension-sdk-tooling-developer-portal",
                 "public tooling documentation page of data center " + dc});
  }
  t.push_back({std::string(settings::kDocumentationSite), "https://developer.veyla.corvantis.com",
               "developer documentation site; documentation paths are appended"});
  t.push_back({std::string(settings::kSupportSite), "https://support.corvantis.com",
               "support site named in hints"});
  t.push_back({std::string(settings::kCertificationForm), "https://developer.veyla.corvantis.com/certification/request",
               "certification request form opened by certify"});
  t.push_back({std::string(settings::kTranslationBase), "http://localization.veyla.corvantis.com",
               "translation service base address; \"/localization/v1/translations\" is appended"});
  t.push_back({std::string(settings::kTranslationTeamID), "veyla-developer-experience",
               "the \"teamId\" sent to the translation service"});
  t.push_back({std::string(settings::kDownloadArea), kDefaultDownloadArea,
               "static download area of self-update; \"/static/plugin-framework/downloads\" is appended"});
  t.push_back({std::string(settings::kUpdatePublicKey), kDefaultUpdatePublicKey,
               "Base64 Ed25519 public key that checks a downloaded update"});
  t.push_back({std::string(settings::kTemplateStorage), "https://assets.veyla.corvantis.com",
               "static asset storage of templates; template paths are appended"});
  t.push_back({std::string(settings::kSampleExtension),
               "https://assets.veyla.corvantis.com/plugin-framework/samples/tarnfield_app.zip",
               "sample extension archive offered by clone extension"});
  t.push_back({std::string(settings::kCloudAccount), "418272659301",
               "cloud account number (12 digits) put in place of ACCOUNT in a local log drain's stream address"});
  t.push_back({std::string(settings::kLogsEndpoint), "",
               "CloudWatch Logs endpoint of the log poller; empty: https://logs.<region>.amazonaws.com"});
  // Numeric defaults are stored as JSON numbers, unlike the port and address rows above, which are
  // text.
  t.push_back({std::string(settings::kLogPollInterval), 5, "seconds between two log requests of a local log drain"});
  t.push_back({std::string(settings::kLogPollDuration), 840, "seconds a local log drain is tailed"});
  t.push_back({std::string(settings::kLogRequestTimeout), 30, "seconds one log request may take"});
  t.push_back({std::string(settings::kLocalAppPort), "9121", "localhost port of the local app server of run"});
  t.push_back({std::string(settings::kLoopbackRequestTimeout), 10,
               "seconds a request to a loopback listener (local app server, event stream, sign-in callbacks) may "
               "take to arrive, and again its answer to be written"});
  t.push_back({std::string(settings::kLocalAppRegistryTimeout), 5,
               "seconds the local app server of run waits for the registry's record of the extension (whether it "
               "is first party) before it answers the app description without it"});
  // An empty JSON array, so SettingList gives no exempt ids unless the file or the variable
  // supplies some.
  t.push_back({std::string(settings::kValidDomainsExempt), json::array(),
               "extension ids exempt from the valid-domains rule (a JSON list; blank-separated in the variable)"});
  t.push_back({std::string(settings::kExampleWildcardDomain), "*.corvantis.com",
               "example wildcard domain shown in the valid-domains hint"});
  t.push_back({std::string(settings::kSubmissionReportInterval), 5,
               "seconds between two polls for a submission's certification report"});
  t.push_back({std::string(settings::kSubmissionReportTimeout), 180,
               "seconds after which submit stops waiting for the certification report"});
  t.push_back({std::string(settings::kSignInCallbackPort), 8085,
               "port of the loopback callback of the browser sign-in and the terms page on 127.0.0.1"});
  t.push_back({std::string(settings::kLdapListenerPort), 53535,
               "port of the loopback listener of the directory (LDAP) sign-in on 127.0.0.1"});
  t.push_back({std::string(settings::kDevelopEventsPort), 49494,
               "port of the live-reload event stream of develop extension on 127.0.0.1"});
  t.push_back({std::string(settings::kDevelopRescanInterval), 10,
               "seconds between the re-scans that watch new directories during develop extension"});
  t.push_back({std::string(settings::kDevelopKeepaliveInterval), 60,
               "seconds between renewals of the develop session"});
  t.push_back({std::string(settings::kDevelopDebounce), 1,
               "seconds after the last file change of a burst before develop extension syncs"});
  t.push_back({std::string(settings::kDevelopForcedSync), 3600,
               "seconds after which develop extension syncs even without a file change"});
  return t;
}

// Linear match against the five codes; any other text, including an empty one, is unknown.
bool Known(std::string_view dc) {
  for (const auto& d : DataCenters()) {
    if (d == dc) return true;
  }
  return false;
}

}  // namespace

// Built on the first call and shared afterwards; callers get a reference to the one table.
const std::vector<SettingDefinition>& SettingDefinitions() {
  static const std::vector<SettingDefinition> table = Build();
  return table;
}

void registerSettingDefaults(platform::config::Store& store) {
  for (const auto& s : SettingDefinitions()) store.SetDefault(s.key, s.value);
}

// Reads each setting when it is called, so it gives the libraries whatever the store holds at that
// moment.
void applySettings() {
  internal::entities::SetSupportSite(Setting(settings::kSupportSite));
  scheme::apppackage::SetDocumentationBase(Setting(settings::kDocumentationSite));
  scheme::apppackage::SetValidDomainsExemptIDs(SettingList(settings::kValidDomainsExempt));
}

std::string Setting(std::string_view key) { return platform::config::Default().GetString(key); }

std::vector<std::string> SettingList(std::string_view key) { return platform::config::Default().GetStringSlice(key); }

// std::from_chars parses the whole text or the value is rejected: a leading "+", surrounding
// blanks or trailing characters all leave seconds at 0, which then fails the check below. The
// fallback is used only when the text is empty.
platform::Result<std::chrono::milliseconds> SettingSeconds(std::string_view key, double fallback, double maxSeconds) {
  const std::string text = Setting(key);
  double seconds = fallback;
  if (!text.empty()) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size()) seconds = 0;
  }
  // At least a millisecond: a span that rounds to none would mean no limit
  // or no pause.
  const double ms = std::round(seconds * 1000);
  // The negated comparisons also reject NaN, and "inf" fails the maxSeconds test. Example:
  // "0.0004" rounds to 0 ms and fails, "0.0005" rounds to 1 ms and passes, and "2.5" gives 2500
  // ms.
  if (!(ms >= 1) || !(seconds <= maxSeconds)) {
    return platform::Fail("invalid " + std::string(key) + " setting: " + text);
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

platform::Status applyLoopbackSettings() {
  // Caps this span at an hour, tighter than the default cap of a day.
  auto deadline = SettingSeconds(settings::kLoopbackRequestTimeout, 10, 3600);
  if (!deadline) return platform::Fail(deadline.error());
  platform::loopback::SetRequestDeadline(*deadline);
  return {};
}

// Any value std::from_chars cannot fit in an int, e.g. "99999999999", sets an error code and fails
// like any other bad text; "0", "-1", "65536" and "8085x" fail too.
platform::Result<int> SettingPort(std::string_view key, int fallback) {
  const std::string text = Setting(key);
  if (text.empty()) return fallback;
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) {
    return platform::Fail("invalid " + std::string(key) + " setting: " + text);
  }
  return port;
}

// A code outside the five reads the pdx1 key, e.g. "eu9" reads "signin-base.pdx1".
std::string SignInBase(std::string_view dc) {
  return Setting("signin-base." + std::string(Known(dc) ? dc : "pdx1"));
}

// A code outside the five reads "portal-base.developer", the row for an unknown data center,
// rather than the pdx1 row.
std::string PortalBase(std::string_view dc) {
  return Setting("portal-base." + std::string(Known(dc) ? dc : "developer"));
}

std::string PortalDocumentation(std::string_view dc) {
  return Setting("portal-documentation." + std::string(Known(dc) ? dc : "pdx1"));
}

std::string PortalLogin(std::string_view dc) { return Setting(dc == "gov1" ? "portal-login.gov1" : "portal-login.default"); }

// Compares codes directly instead of using Known, so any other text, empty included, gets the
// default client id.
std::string OAuthClientID(std::string_view dc) {
  if (dc == "b1-prv" || dc == "g1-cmh" || dc == "disasterrecoverytest.g1-cmh") return Setting("oauth-client-id.staging");
  if (dc == "gov1") return Setting("oauth-client-id.gov1");
  return Setting("oauth-client-id.default");
}

}  // namespace cmd::kolv::commands
