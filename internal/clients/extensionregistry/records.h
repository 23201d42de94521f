#pragma once
// The registry's wire records: request bodies as the registry expects them
// and answers as it sends them. Fields marked "optional" are left out of a
// written body when empty. Repositories map these to internal/entities.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/timefmt/timefmt.h"

namespace internal::clients::extensionregistry {

using Time = platform::timefmt::Time;

// ------------------------------------------------------------- extensions

struct CreateExtensionRequest {
  std::string Party;             // "party", always written
  std::string BusinessScenario;  // "businessScenario", optional
  std::string BillingTeam;       // "billingTeam", optional
  std::string LdapGroup;         // "ldapGroup", optional
};

struct CreateExtensionResponse {
  std::string ExtensionID;  // "id"
  std::string Status;       // "status"
};

struct GetExtensionVersionPlugin {
  std::string PluginID;     // "id"
  std::string Name;         // "name"
  std::string Description;  // "description"
  std::string Type;         // "type"
};

// The answer of GetExtension and GetExtensionVersion.
struct GetExtensionVersionResponse {
  std::string ExtensionID;  // "id"
  std::string TeamID;       // "teamId"
  std::string Name;         // "name"
  std::string Description;  // "description"
  std::string Version;      // "version"
  std::string Party;        // "party"
  std::string Assets;       // "assets", raw JSON text as received (empty when missing)
  std::vector<GetExtensionVersionPlugin> Plugins;  // "plugins"
  std::string CertificationStatus;                 // "certificationStatus"
  std::string AppStatus;                           // "appStatus"
  std::string LdapInvite;                          // "ldapInvite", optional
  std::optional<std::vector<std::string>> LdapGroups;  // "ldapGroups": missing and [] told apart
};

struct CertificationInformation {
  std::string CertificationID;  // "certificationId"
  std::string Status;           // "status"
  std::string Comment;          // "comment"
  std::string LastModified;     // "lastModified"
  std::string ReportURL;        // "reportUrl"
};

struct ListExtensionVersionsItem {
  std::string Version;       // "version"
  std::string Description;   // "description"
  bool Published = false;    // "published"
  bool Preview = false;      // "preview"
  std::string SubmittedAt;   // "submittedAt", not parsed
  std::string SubmittedBy;   // "submittedBy"
  std::string Translations;  // "translations", raw JSON text
  std::string AppStatus;     // "appStatus"
  CertificationInformation Certification;  // "certification"
};

struct ListExtensionVersionsResult {
  std::vector<ListExtensionVersionsItem> Elements;  // "elements"
  std::string NextPage;                             // "nextPage", optional
};

struct ListExtensionVersionsResponse {
  ListExtensionVersionsResult Result;  // "result"
};

// ------------------------------------------------------------- log drains

struct GetLogDrainResponseItem {
  std::string LogdrainID;                   // "logdrainId"
  std::string ExtensionID;                  // "extensionId"
  std::string CollectorEndpoint;                           // "collectorEndpoint"
  std::optional<std::vector<std::string>> BrandAllowList;  // "brandAllowList": missing and [] told apart
};

struct GetLogdrainsResponse {
  std::vector<GetLogDrainResponseItem> Logdrains;  // "logdrains"
};

struct CreateLogdrainRequest {
  std::string CollectorEndpoint;                           // "collectorEndpoint"
  std::optional<std::vector<std::string>> BrandAllowList;  // "brandAllowList", null when absent
};

struct CloudWatchSession {
  std::string StreamSecretKey;     // "streamSecretKey"
  std::string StreamAccessKey;     // "streamAccessKey"
  std::string StreamSessionToken;  // "streamSessionToken"
  std::string StreamARN;           // "streamArn"
};

struct CreateLogdrainResponse {
  std::string LogdrainID;                             // "logdrainId"
  std::string ExtensionID;                            // "extensionId"
  std::optional<extensionregistry::CloudWatchSession> CloudWatchSession;  // "cloudWatchSession", optional
};

// ---------------------------------------------------------------- publish

struct PublishExtensionRequest {
  std::string Audience;          // "audience"
  std::string Version;           // "version"
  std::string SpinnakerVersion;  // "spinnakerVersion", optional
};

struct CertifyVersionResponse {
  std::vector<std::string> Errors;    // "errors"
  std::vector<std::string> Warnings;  // "warnings"
};

// ------------------------------------------------------------ credentials

struct OAuth2ClientResource {
  std::string OAuth2ClientID;           // "oauth2ClientId"
  std::string OAuth2AuthEndpoint;       // "oauth2AuthEndpoint"
  std::string OAuth2TokenEndpoint;      // "oauth2TokenEndpoint"
  std::string OAuth2RedirectURL;        // "oauth2RedirectUrl", optional
  std::string OpenIDWellKnownEndpoint;  // "openIdWellKnownEndpoint", optional
};

struct OAuth2ClientCredentialRequest {
  std::string Name;    // "name"
  std::string Secret;  // "secret"
  std::string Target;  // "target"
  std::string Scheme;  // "scheme"
  std::optional<std::vector<std::string>> Scopes;  // "scopes", null when absent
  bool Shared = false;                             // "shared"
  OAuth2ClientResource OAuth2Client;               // "oauth2Client"
};

struct OAuth2ClientCredentialResponse {
  std::string CredentialID;  // "credentialId"
};

struct LaunchTicketBody {
  std::string LaunchTicketId;  // "launchTicketId"
};

// ---------------------------------------------------------------- plugins

struct CreatePluginRequest {
  std::string Type;  // "type": the registry's plugin-type name
};

struct CreatePluginResponse {
  std::string PluginID;  // "id"
  std::string Type;      // "type"
};

struct ListPluginTypesResponse {
  std::string Type;                 // "type"
  std::string Title;                // "title"
  std::string Description;          // "description"
  std::string TemplateURL;          // "templateURL"
  std::string TemplateManifestURL;  // "templateManifestURL"
  std::string Status;               // "status"
};

// ----------------------------------------------------------- roles, users

struct ListRolesPermissions {
  bool ViewExtension = false;         // "extension.view"
  bool ShareExtension = false;        // "extension.share"
  bool DeleteExtension = false;       // "extension.delete"
  bool SubmitExtension = false;       // "extension.submit"
  bool ChangeTeamOwner = false;       // "team.changeOwner"
  bool InviteTeamMember = false;      // "team.inviteMember"
  bool RemoveTeamMember = false;      // "team.removeMember"
  bool UpdateTeamMemberRole = false;  // "team.updateMemberRole"
};
using GetTeamUserPermissions = ListRolesPermissions;

struct ListRolesResponse {
  std::string RoleID;                // "id"
  std::string Name;                  // "name"
  ListRolesPermissions Permissions;  // "permissions"
};

struct Legal {
  std::int64_t Developer = 0;  // "developer"
  std::int64_t Partner = 0;    // "partner"
};

struct User {
  std::string FirstName;  // "firstName"
  std::string LastName;   // "lastName"
  std::string Email;      // "email"
  std::string Status;     // "status"
  std::string LevelID;    // "levelID"
  extensionregistry::Legal Legal;  // "legal"
};

// ----------------------------------------------------------------- shares

struct CreateShareRequest {
  std::string Audience;        // "audience"
  std::string Version;         // "version"
  std::string OrganizationID;  // "organizationId"
  std::string Source;          // "source"
};

struct UpdateShareRequest {
  std::string Audience;        // "audience"
  std::string Version;         // "version"
  std::string OrganizationID;  // "organizationId"
  std::string State;           // "state"
  std::string Source;          // "source"
};

struct ListSharesResponse {
  std::string ExtensionID;     // "extensionId"
  std::string Version;         // "version"
  std::string OrganizationID;  // "organizationId"
  std::string SharedBy;        // "sharedBy", optional
  std::string State;           // "state"
  std::string Audience;        // "audience"
  std::string Source;          // "source"
  bool IsAutoUpdate = false;   // "autoUpdate"
  std::string CreatedAt;       // "createdAt", not parsed
};

// ------------------------------------------------------------------ teams

struct CreateTeamInvitationRequest {
  std::string Email;     // "email"
  std::string RoleID;    // "roleId"
  std::string Language;  // "languageCode"
};

struct GetTeamUser {
  std::string UserID;     // "id"
  std::string FirstName;  // "firstName"
  std::string LastName;   // "lastName"
  std::string Email;      // "email"
  std::string Username;   // "username"
  std::string RoleID;     // "roleId"
  std::string RoleName;   // "roleName"
  GetTeamUserPermissions Permissions;  // "permissions"
  std::optional<bool> Pending;         // "pending": missing and false told apart
};

struct GetTeamResponse {
  std::string TeamID;               // "teamId"
  std::string ExtensionID;          // "extensionId"
  std::string Name;                 // "name"
  std::vector<GetTeamUser> Users;   // "users"
  Time CreatedAt;                   // "createdAt", RFC 3339
  std::string LdapInvite;           // "ldapInvite", optional
};

struct UpdateTeamUserRoleRequest {
  std::string RoleID;    // "roleId"
  std::string Username;  // "username", optional
};

struct UpdateTeamUserRoleResponse {
  std::string User;    // "user"
  std::string Team;    // "team"
  std::string RoleID;  // "roleId"
};

// ------------------------------------------------------------ submissions

struct CreateSubmissionResponse {
  std::string ExtensionID;   // "extensionId"
  std::string SubmissionID;  // "submissionId"
};

struct ListSubmissionsResponse {
  std::string SubmissionID;  // "submissionId"
  std::string ExtensionID;   // "extensionId"
  std::string Version;       // "version"
  std::string Status;        // "status"
  std::string SubmittedBy;   // "submittedBy"
  Time SubmittedAt;          // "submittedAt", RFC 3339
  Time LastModified;         // "lastModified", RFC 3339
};

// The fields of a list element, then the report.
struct GetSubmissionResponse : ListSubmissionsResponse {
  std::string Report;  // "report"
};

// ---------------------------------------------------------------- sign-in

struct Claims {
  std::string Issuer;    // "iss"
  std::string Subject;   // "sub"
  std::string Audience;  // "aud"
  std::int64_t Expiration = 0;  // "exp", optional (seconds since the Unix epoch)
  std::int64_t IssuedAt = 0;    // "iat", optional
  std::string Nonce;                                // "nonce", optional
  std::string AuthenticationContextClassReference;  // "acr", optional
  std::string AuthenticationMethodsReference;       // "amr", optional
  std::string AuthorizedParty;                      // "azp", optional
  std::string Email;                                // "email", optional
  std::string FamilyName;                           // "family_name", optional
  std::string GivenName;                            // "given_name", optional
  std::string JTI;                                  // "jti", optional
  std::string Locale;                               // "locale", optional
  std::string Name;                                 // "name", optional
  std::string PreferredUsername;                    // "preferred_username", optional
};

struct Tokens {
  std::string OpenID;           // "id_token"
  std::string Access;           // "access_token"
  std::int64_t ExpiresIn = 0;   // "expires_in", seconds
  std::string Refresh;          // "refresh_token"
  std::string Scope;            // "scope"
  std::string Type;             // "token_type"
  std::string State;            // "state"
  extensionregistry::Claims Claims;  // "claims", optional
};

}  // namespace internal::clients::extensionregistry
