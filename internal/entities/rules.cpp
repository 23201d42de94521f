/*
 * Validates the identifiers, names, ticket IDs, e-mail addresses, connection schemes and versions
 * that users give, and holds a process-wide support site that manifest hints name. Prefixed
 * identifiers share ValidateIdentifier, which returns a bare reason. The extension and submission
 * checks wrap that reason in the two-part "Error: sentence hint" form, while the team and role
 * checks use their sentence alone. The version helpers parse with the semver library and return
 * its error unchanged.
 */
#include "internal/entities/rules.h"

#include <mutex>
#include <string>

#include "internal/entities/email.h"
#include "internal/entities/entities.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"
#include "platform/uuid/uuid.h"

namespace internal::entities {
namespace {

using platform::gofmt::Sprintf;

constexpr std::string_view kDefaultSupportSite = "https://support.corvantis.com";

// Guards the site string so SetSupportSite and SupportSite can run on different threads; the slot
// itself is a function-local static, built on first use from the default.
std::mutex support_mu;
std::string& SupportSiteSlot() {
  static std::string site(kDefaultSupportSite);
  return site;
}

// The tool's two-part user message; an empty hint leaves a trailing blank.
platform::Error UserError(std::string_view sentence, std::string_view hint) {
  return platform::Error(Sprintf("Error: %v %v", sentence, hint));
}

// The length of a UUID in its hyphenated text form.
constexpr size_t kUUIDLength = 36;

}  // namespace

void SetSupportSite(std::string address) {
  std::lock_guard lock(support_mu);
  SupportSiteSlot() = std::move(address);
}

// Returns a copy taken under the lock, so callers never read the string while it is being
// replaced.
std::string SupportSite() {
  std::lock_guard lock(support_mu);
  return SupportSiteSlot();
}

// Reads the site on each call, so a change made with SetSupportSite appears in every later hint.
std::string ManifestSupportHint() {
  return "Check your extension manifest to ensure it hasn't been unintentionally altered. Run "
         "'kolv validate extension' to identify potential issues. Otherwise, reach out to "
         "Corvantis support at " +
         SupportSite() + ".";
}

// Checks run in a fixed order and the first failure is reported: empty, then prefix, then exactly
// one underscore in the whole id, then, for all but ROLE_, a 36-character UUID after it. "EXT_a_b"
// therefore fails at the underscore count before its length is looked at.
platform::Status ValidateIdentifier(std::string_view prefix, std::string_view id) {
  if (id.empty()) return platform::Fail("missing required identifier");
  if (!id.starts_with(prefix))
    return platform::Fail(Sprintf("invalid identifier %s; missing required %s prefix", id, prefix));
  size_t underscores = 0;
  for (char c : id) underscores += c == '_';
  if (underscores != 1) return platform::Fail(Sprintf("invalid identifier %s", id));
  // Role identifiers need only the prefix and the single underscore, so "ROLE_x" passes.
  if (prefix == "ROLE_") return {};
  // The first underscore is the prefix's own and the only one, so rest is everything after the
  // prefix; for "EXT_" alone it is empty and fails the length check with 0.
  std::string_view rest = id.substr(id.find('_') + 1);
  if (rest.size() != kUUIDLength) {
    return platform::Fail(Sprintf("invalid length of identifier; expected %d, got %d", kUUIDLength,
                                  rest.size()));
  }
  // The UUID parser's message becomes the reason as is; the tests show it accepts upper-case hex
  // digits.
  if (auto u = platform::uuid::Parse(rest); !u) return platform::Fail(u.error());
  return {};
}

platform::Status IsValidExtensionID(std::string_view id) {
  // The prefix is chosen by whether "EXT_" appears anywhere, so "MY_EXT_<uuid>" is checked against
  // EXT_ and fails the prefix test, while a bare UUID is checked against APP_.
  std::string_view prefix = id.find("EXT_") != std::string_view::npos ? "EXT_" : "APP_";
  if (auto st = ValidateIdentifier(prefix, id); !st)
    return platform::Fail(UserError(Sprintf("Invalid extension: %v.", st.error()), ManifestSupportHint()));
  return {};
}

platform::Status IsValidSubmissionID(std::string_view id) {
  if (auto st = ValidateIdentifier("SUB_", id); !st)
    return platform::Fail(UserError(Sprintf("Invalid submission ID: %v.", st.error()), ""));
  return {};
}

// The team and role checks return their sentence without the "Error: " opening or any hint.
platform::Status IsValidTeamID(std::string_view id) {
  if (auto st = ValidateIdentifier("TEAM_", id); !st)
    return platform::Fail(Sprintf("Invalid team ID: %v.", st.error()));
  return {};
}

platform::Status IsValidRoleID(std::string_view id) {
  if (auto st = ValidateIdentifier("ROLE_", id); !st)
    return platform::Fail(Sprintf("Invalid role: %v.", st.error()));
  return {};
}

platform::Status IsValidLaunchTicketID(std::string_view id) {
  constexpr std::string_view kPrefix = "LAUNCH-";
  // Each test narrows ok: "LAUNCH-12a4" passes the length test with four characters and then fails
  // at 'a', and "LAUNCH-" alone has zero digits and fails the length test.
  bool ok = id.starts_with(kPrefix);
  if (ok) {
    std::string_view digits = id.substr(kPrefix.size());
    ok = digits.size() >= 4 && digits.size() <= 6;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
  }
  if (!ok) {
    return platform::Fail(UserError(
        "Invalid launch ticket;",
        "must be a valid ticket ID of the form LAUNCH-1234 (LAUNCH, a hyphen and 4 to 6 digits)."));
  }
  return {};
}

platform::Status IsValidEmail(std::string_view address) {
  if (auto st = ParseMailAddress(address); !st) return platform::Fail(st.error());
  return {};
}

// Length is counted in bytes and checked before the characters, so two two-byte letters meet the
// minimum of 3 and then fail as symbols.
platform::Status IsValidName(std::string_view name) {
  if (name.size() < 3 || name.size() > 32)
    return platform::Fail(UserError("Invalid name;", "must be between 3 and 32 characters."));
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == ' ';
    if (!ok) {
      return platform::Fail(
          UserError("Invalid name;", "must be alphanumeric and cannot contain any symbols."));
    }
  }
  return {};
}

// Matching is exact and case-sensitive against the accepted list, so "OAuth2" and "awssigv4" fail.
platform::Status ConnectionScheme::IsValid() const {
  static const char* const kAccepted[] = {"epic",  "sftp",   "adobe",    "basic",
                                          "apikey", "oauth2", "awsSigV4", "oauth2ClientJWT"};
  for (const char* s : kAccepted)
    if (value == s) return {};
  return platform::Fail(UserError(
      "Invalid connection scheme;", Sprintf("must be one of %s, %s, %s, %s, %s, or %s.", "apikey",
                                            "basic", "oauth2", "sftp", "awsSigV4",
                                            "oauth2ClientJWT")));
}

platform::Result<std::string> CoreVersion(std::string_view version) {
  auto v = platform::semver::Parse(version);
  if (!v) return std::unexpected(v.error());
  return v->Core();
}

// Keeps major and minor, adds one to patch and drops any old pre-release and build parts: "1.2"
// parses as 1.2.0 and gives "1.2.1-rc".
platform::Result<std::string> NextPreReleaseVersion(std::string_view version,
                                                    std::string_view tag) {
  auto v = platform::semver::Parse(version);
  if (!v) return std::unexpected(v.error());
  std::string t = tag.empty() ? "SNAPSHOT" : std::string(tag);
  return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
         std::to_string(v->patch + 1) + "-" + t;
}

platform::Result<std::string> GetPreReleaseTag(std::string_view version) {
  auto v = platform::semver::Parse(version);
  if (!v) return std::unexpected(v.error());
  return v->prerelease;
}

// Adds up the eight permission members of p, which gives the number granted when each holds 0 or
// 1.
int GrantedCount(const RolePermissions& p) {
  return p.ViewExtension + p.ShareExtension + p.DeleteExtension + p.SubmitExtension +
         p.ChangeTeamOwner + p.InviteTeamMember + p.RemoveTeamMember + p.UpdateTeamMemberRole;
}

}  // namespace internal::entities
