#pragma once
// The forms of identifiers, names, e-mail addresses and versions that users
// type and manifests hold. Each check gives nothing on success and the user's
// message on failure.

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace internal::entities {

// The support site named in hints; the commands layer sets it from its
// configuration before any check runs.
void SetSupportSite(std::string address);
std::string SupportSite();
// "Check your extension manifest ... reach out to Corvantis support at <site>."
std::string ManifestSupportHint();

// "EXT_" + UUID when the identifier mentions "EXT_" anywhere, else "APP_" + UUID.
platform::Status IsValidExtensionID(std::string_view id);
platform::Status IsValidSubmissionID(std::string_view id);  // "SUB_" + UUID
platform::Status IsValidTeamID(std::string_view id);        // "TEAM_" + UUID
platform::Status IsValidRoleID(std::string_view id);        // "ROLE_" + one word
// "LAUNCH-" and four to six decimal digits.
platform::Status IsValidLaunchTicketID(std::string_view id);
// One RFC 5322 mailbox ("a@b.c" or "Name <a@b.c>"); the parser's error as is.
platform::Status IsValidEmail(std::string_view address);
// Extension and plugin names: 3 to 32 bytes of letters, digits, "-", "_", " ".
platform::Status IsValidName(std::string_view name);

// The shared check behind the prefixed identifiers; the texts are the plain
// reasons that the checks above wrap.
platform::Status ValidateIdentifier(std::string_view prefix, std::string_view id);

// Versions: optional "v", dot-separated numbers (missing minor or patch count
// as 0), optional "-pre-release" and "+build".
platform::Result<std::string> CoreVersion(std::string_view version);
// Patch plus one, "-" and the tag ("SNAPSHOT" when empty).
platform::Result<std::string> NextPreReleaseVersion(std::string_view version,
                                                    std::string_view tag);
// The pre-release part without its hyphen; empty when there is none.
platform::Result<std::string> GetPreReleaseTag(std::string_view version);

}  // namespace internal::entities
