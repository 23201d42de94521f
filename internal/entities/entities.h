#pragma once
// The records every layer exchanges: what the registry describes, what the
// tool keeps about a sign-in, what it shows about a session, the extension's
// manifest as far as the tool models it, and one translation file.
//
// Lists and maps whose JSON form must tell "absent" (null) from "empty" ([] or
// {}) are std::optional; the others are plain containers. Maps are std::map so
// their keys come out sorted, as the registry's own writer does.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "platform/timefmt/timefmt.h"

namespace internal::entities {

using Json = nlohmann::ordered_json;
using Time = platform::timefmt::Time;
using StringMap = std::map<std::string, std::string>;

// ---------------------------------------------------------------- connections

struct OAuth2ClientCredentialID {
  std::string Beta;   // "beta", omitted when empty
  std::string Gamma;  // "gamma", omitted when empty
  std::string Prod;   // "prod", omitted when empty
  std::string Gov;    // "gov", omitted when empty
};

struct OAuth2ClientJWTConnection {
  std::string SigningAlgorithm;                              // "signingAlgorithm"
  std::string TokenURL;                                      // "tokenUrl"
  std::optional<std::vector<std::string>> RequiredHeaders;   // "requiredHeaders"
  std::optional<std::vector<std::string>> RequiredClaims;    // "requiredClaims"
  bool AllowAdditionalHeaders = false;                       // "allowAdditionalHeaders"
  bool AllowAdditionalClaims = false;                        // "allowAdditionalClaims"
  bool ScopeRequired = false;                                // "scopeRequired"
  bool ClientIDRequired = false;                             // "clientIdRequired"
  bool ClientSecretRequired = false;                         // "clientSecretRequired"
};

// All keys omitted when empty.
struct OAuth2Grant {
  std::string AuthorizationEndpoint;     // "authEndpoint"
  std::string TokenEndpoint;             // "tokenEndpoint"
  // "clientCredentialId": data-center slot -> credential id. Only a grant that
  // holds a map, even an empty one, receives a registered credential.
  std::optional<StringMap> ClientCredentialId;
  std::vector<std::string> Scopes;       // "scopes"
};

struct OAuth2GrantTypes {
  std::optional<OAuth2Grant> AuthorizationCode;  // "authorizationCode", omitted when absent
  std::optional<OAuth2Grant> ClientCredentials;  // "clientCredentials", omitted when absent
};

// One connection of the manifest, as GetConnections gives it.
struct Connection {
  std::string Name;    // "name"
  std::string Scheme;  // "scheme"
  std::string Target;  // "target"
  std::optional<entities::OAuth2ClientCredentialID> OAuth2ClientCredentialID;  // never in JSON
  bool AutocreateCredentials = false;  // "autocreateCredentials", omitted when false
  std::string OAuth2ClientID;          // never in JSON
  std::string OAuth2ClientSecret;      // never in JSON
  std::string OAuth2AuthorizationURI;  // never in JSON
  std::string OAuth2TokenURI;          // never in JSON
  std::optional<entities::OAuth2ClientJWTConnection> OAuth2ClientJWT;  // "oauth2ClientJWT", omitted when absent
  std::vector<Connection> OneOf;                             // "oneOf", omitted when empty
  std::string DescriptionTranslationKey;  // "descriptionTranslationKey", omitted when empty
  std::optional<entities::OAuth2GrantTypes> OAuth2GrantTypes;  // "oauth2GrantTypes", omitted when absent
};

// A connection scheme as typed by a user or read from a manifest.
struct ConnectionScheme {
  std::string value;
  ConnectionScheme() = default;
  ConnectionScheme(std::string v) : value(std::move(v)) {}  // NOLINT: a scheme is its text
  ConnectionScheme(const char* v) : value(v) {}              // NOLINT
  const std::string& str() const { return value; }
  friend bool operator==(const ConnectionScheme&, const ConnectionScheme&) = default;

  // Nil when the scheme is one the registry accepts (case matters).
  platform::Status IsValid() const;
};

// ------------------------------------------------------------------ manifest

struct ExtensionManifest {
  std::string ID;                                     // "id"
  std::optional<StringMap> Info;                      // "info"
  std::string Version;                                // "version"
  std::optional<std::vector<StringMap>> Settings;     // "settings"
  std::optional<std::vector<Json>> Connections;       // "connections" (objects; null items kept)
  Json Metadata;                                      // "metadata" (object or null)
  std::string LegacyAppID;                            // "appID", omitted when empty
  StringMap LegacyAppInfo;                            // "appInfo", omitted when empty
  std::vector<std::string> ValidDomains;              // "validDomains", omitted when empty

  // ID, or the legacy application identifier when ID is empty.
  std::string GetExtensionID() const;
  // The manifest's connections, "oneOf" alternatives flattened and "scheme"
  // lists joined with "\n". The record itself is left unchanged.
  std::vector<Connection> GetConnections() const;
  // Merges the record into the manifest file rel below root (which must
  // exist) so keys the record does not model survive; writes sorted keys,
  // four blanks, through the root's file policy.
  platform::Status WriteExtensionManifest(const platform::fsutil::Root& root,
                                          std::string_view rel = "manifest.json") const;
};

// ------------------------------------------------------------ registry records

struct Plugin {
  std::string ID, Name, Description, Type, TemplateURL;
};

struct Extension {
  std::string ID, TeamID, Name, Description, Version;
  std::vector<Plugin> Plugins;
  std::string Party;  // "party": "first_party" or "third_party"
};

struct ExtensionVersion {
  std::string Version;
  bool Published = false;
  bool Preview = false;
  std::string SubmittedAt;  // as the registry sent it
  std::string SubmittedBy;
};

struct PluginType {
  std::string Name;  // the registry's type name
  std::string Title, Description, TemplateURL, Status, TemplateManifestURL;
};

struct RolePermissions {
  bool ViewExtension = false;
  bool ShareExtension = false;
  bool DeleteExtension = false;
  bool SubmitExtension = false;
  bool ChangeTeamOwner = false;
  bool InviteTeamMember = false;
  bool RemoveTeamMember = false;
  bool UpdateTeamMemberRole = false;
};
// How many of the eight permissions are granted.
int GrantedCount(const RolePermissions& p);

struct TeamUser {
  std::string ID, FirstName, LastName, Email, Username, RoleID, RoleName;
  RolePermissions Permissions;
};

struct Team {
  std::string ID, ExtensionID, Name;
  Time CreatedAt;
  std::vector<TeamUser> Users;
};

struct Role {
  std::string ID, Name;
  RolePermissions Permissions;
};

// Roles ordered by the number of granted permissions, fewest first:
//   std::sort(r.begin(), r.end(), ByPrivilege::Order) or through Less.
struct ByPrivilege : std::vector<Role> {
  using std::vector<Role>::vector;
  ByPrivilege() = default;
  explicit ByPrivilege(std::vector<Role> roles) : std::vector<Role>(std::move(roles)) {}
  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return Order((*this)[i], (*this)[j]); }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  static bool Order(const Role& a, const Role& b) {
    return GrantedCount(a.Permissions) < GrantedCount(b.Permissions);
  }
};

struct Share {
  std::string ExtensionID, Version, OrganizationID, State, Audience;
  bool IsAutoUpdate = false;
  std::string SharedBy;
};

struct Submission {
  std::string ID, ExtensionID, Version, Status;
  std::string Report;  // the report's HTML
  std::string SubmittedBy;
  Time SubmittedAt;
  Time LastModifiedAt;
};

struct CloudWatchSession {
  std::string StreamAccessKey;     // "streamAccessKey"
  std::string StreamSecretKey;     // "streamSecretKey"
  std::string StreamSessionToken;  // "streamSessionToken"
  std::string StreamARN;           // "streamArn"
};

struct LogDrain {
  std::string ID;                                          // "id"
  std::string CollectorEndpoint;                           // "collectorEndpoint", omitted when empty
  std::optional<std::vector<std::string>> BrandAllowList;  // "brandAllowList" (null when absent)
  std::optional<entities::CloudWatchSession> CloudWatchSession;      // "cloudWatchSession", omitted when absent
};

// ------------------------------------------------------------------- sign-in

struct Claims {
  std::string Issuer, Subject, Audience;
  int64_t Expiration = 0;  // seconds since the Unix epoch
  int64_t IssuedAt = 0;    // seconds since the Unix epoch
  std::string Email, FamilyName, GivenName, JTI, Locale, Name, PreferredUsername;
};

struct Tokens {
  std::string OpenID, Access;
  int64_t ExpiresIn = 0;  // seconds
  std::string Refresh, Scope, Type, State;
  entities::Claims Claims;
};

// --------------------------------------------------------------- development

// Every field empty: the registry does not know this extension version.
struct DevelopSession {
  std::string DevSessionID;  // "developSessionId"
  std::string ExtensionID;   // "extensionId"
  std::string Version;       // "version"
  std::string User;          // "userId"
  Time SessionEnd;           // "sessionExpires"

  bool IsEmpty() const {
    return DevSessionID.empty() && ExtensionID.empty() && Version.empty() && User.empty() &&
           SessionEnd.IsZero();
  }
};

struct DevelopContext {
  std::string DevSessionID;                 // "developSessionId"
  std::string ExtensionID;                  // "extensionId"
  std::string Version;                      // "version"
  std::string User;                         // "userId"
  std::vector<std::string> PrivatePrefixes; // "privatePrefixes"
  std::vector<std::string> PublicPrefixes;  // "publicPrefixes"
  StringMap S3KeyToEtag;                    // "s3Context": relative file name -> stored ETag
  Time SessionEnd;                          // "sessionExpires"
};

struct DevelopKeys {
  std::string Private;  // "private"
  std::string Public;   // "public" (empty when the file has no public copy)
};

struct DevelopRequest {
  std::string ExtensionID, Version;
  std::map<std::string, DevelopKeys> FilesToUpload;  // relative file name -> keys
  std::vector<DevelopKeys> FileKeysToDelete;         // sorted by file name
  // Not sent: reads a file to upload by its relative name, so that the
  // upload reads through the same checks as the scan that chose it (and
  // learns what it could not read). Unset, the file is read below the
  // extension root through its file policy.
  std::function<platform::Result<std::string>(const std::string& name)> ReadUpload;
};

// ------------------------------------------------------------------ sessions

// YAML keys, each omitted when empty.
struct SessionInfoUser {
  std::string Name;      // "name"
  std::string Username;  // "username"
  std::string Email;     // "email"
  std::string ID;        // "id"
};

struct SessionInfo {
  std::string Filepath;    // "filepath"
  SessionInfoUser User;    // "user" (omitted when all four fields are empty)
  std::string Datacenter;  // "datacenter"
  Time Expiration;         // "expiration" (omitted when zero)
};

struct LdapSessionInfo {
  std::string Filepath;             // "filepath"
  std::string User;                 // "user"
  std::string Datacenter;           // "datacenter"
  std::vector<std::string> Groups;  // "groups"
};

// -------------------------------------------------------------- translations

struct TranslationString {
  std::string Text;     // "text"
  std::string Context;  // "context", omitted when empty
};

struct Translation {
  StringMap Meta;                                     // "meta"
  std::map<std::string, TranslationString> Strings;  // "strings"
};

// --------------------------------------------------------- plugin-type names

// Registry type name -> name shown to users.
inline const std::map<std::string, std::string> PluginTypeDisplayNames = {
    {"actions_task", "workflows_task"},
    {"actions_event", "workflows_event"},
    {"end_user_app_definition", "purpose_built_app"},
};
// Shown name -> registry type name.
inline const std::map<std::string, std::string> PluginTypeRegistryNames = {
    {"workflows_task", "actions_task"},
    {"workflows_event", "actions_event"},
    {"purpose_built_app", "end_user_app_definition"},
};

// ----------------------------------------------------------------- JSON forms
//
// ToJSON gives the object Go's encoder would write for the record: keyed
// fields under their keys (omitting empty ones where marked), the rest under
// their field names, in field order; times as RFC 3339 with a fraction only
// when non-zero. Print it with platform/gojson.
//
// FromJSON decodes like Go's decoder: keys match exactly or else ignoring ASCII
// case, unknown keys are skipped, null leaves a text unchanged and clears a
// list, and a value of the wrong type leaves its field as it was while the rest
// is still decoded; the first such problem is returned as the error.

Json ToJSON(const OAuth2ClientCredentialID& v);
Json ToJSON(const OAuth2ClientJWTConnection& v);
Json ToJSON(const OAuth2Grant& v);
Json ToJSON(const OAuth2GrantTypes& v);
Json ToJSON(const Connection& v);
Json ToJSON(const ExtensionManifest& v);
Json ToJSON(const Plugin& v);
Json ToJSON(const Extension& v);
Json ToJSON(const ExtensionVersion& v);
Json ToJSON(const PluginType& v);
Json ToJSON(const RolePermissions& v);
Json ToJSON(const TeamUser& v);
Json ToJSON(const Team& v);
Json ToJSON(const Role& v);
Json ToJSON(const Share& v);
Json ToJSON(const Submission& v);
Json ToJSON(const CloudWatchSession& v);
Json ToJSON(const LogDrain& v);
Json ToJSON(const Claims& v);
Json ToJSON(const Tokens& v);
Json ToJSON(const DevelopSession& v);
Json ToJSON(const DevelopContext& v);
Json ToJSON(const DevelopKeys& v);
Json ToJSON(const DevelopRequest& v);
Json ToJSON(const TranslationString& v);
Json ToJSON(const Translation& v);
template <class T>
Json ToJSON(const std::vector<T>& list) {
  Json a = Json::array();
  for (const auto& item : list) a.push_back(ToJSON(item));
  return a;
}

// The YAML trees of the session records (keys omitted when empty, field order;
// the expiration as RFC 3339 in the offset the time carries).
Json ToYAMLTree(const SessionInfo& v);
Json ToYAMLTree(const LdapSessionInfo& v);

platform::Status FromJSON(const Json& j, OAuth2ClientCredentialID& out);
platform::Status FromJSON(const Json& j, OAuth2ClientJWTConnection& out);
platform::Status FromJSON(const Json& j, OAuth2Grant& out);
platform::Status FromJSON(const Json& j, OAuth2GrantTypes& out);
platform::Status FromJSON(const Json& j, Connection& out);
platform::Status FromJSON(const Json& j, ExtensionManifest& out);
platform::Status FromJSON(const Json& j, CloudWatchSession& out);
platform::Status FromJSON(const Json& j, LogDrain& out);
platform::Status FromJSON(const Json& j, DevelopSession& out);
platform::Status FromJSON(const Json& j, DevelopContext& out);
platform::Status FromJSON(const Json& j, DevelopKeys& out);
platform::Status FromJSON(const Json& j, TranslationString& out);
platform::Status FromJSON(const Json& j, Translation& out);

}  // namespace internal::entities

#include "internal/entities/rules.h"  // IWYU pragma: export
