/*
 * Maps the extension registry's JSON answers onto the client's record structs and turns request
 * structs into JSON bodies. Each record type has a FieldsOf overload that returns a jf::Fields
 * table pairing JSON keys with members. TableOf selects that table from the type alone. Reading
 * runs from the exported Fill functions through FillTop or FillTopList into FillFields and
 * jf::Read, with FieldReader sending each value to the JsonDecoder reader for its member type and
 * recursing into nested records under a dotted path. Writing runs from ToJson through WriteTop
 * into FieldWriter and jf::Write, which use the same tables.
 */
#include "internal/clients/extensionregistry/client_internal.h"
#include "platform/jsonfields/jsonfields.h"

namespace internal::clients::extensionregistry {
namespace {

namespace jf = platform::jsonfields;
using jf::Key;
using jf::OmitEmpty;

// ------------------------------------------------------------------ tables
// One per record; answers are read with them, request bodies written.

constexpr auto FieldsOf(const CreateExtensionRequest*) {
  // Used only for writing, through ToJson, so every member type here must be one that FieldWriter
  // has an overload for.
  return jf::Fields(Key("party", &CreateExtensionRequest::Party),
                    OmitEmpty("businessScenario", &CreateExtensionRequest::BusinessScenario),
                    OmitEmpty("billingTeam", &CreateExtensionRequest::BillingTeam),
                    OmitEmpty("ldapGroup", &CreateExtensionRequest::LdapGroup));
}
constexpr auto FieldsOf(const CreateExtensionResponse*) {
  return jf::Fields(Key("id", &CreateExtensionResponse::ExtensionID), Key("status", &CreateExtensionResponse::Status));
}
// Read as each element of GetExtensionVersionResponse's "plugins" list, through FieldReader's
// vector overload.
constexpr auto FieldsOf(const GetExtensionVersionPlugin*) {
  return jf::Fields(Key("id", &GetExtensionVersionPlugin::PluginID), Key("name", &GetExtensionVersionPlugin::Name),
                    Key("description", &GetExtensionVersionPlugin::Description),
                    Key("type", &GetExtensionVersionPlugin::Type));
}
// "assets" is kept as raw text, apart from the table.
constexpr auto FieldsOf(const GetExtensionVersionResponse*) {
  using R = GetExtensionVersionResponse;
  // "plugins" recurses into the GetExtensionVersionPlugin table. "assets" is not listed here; the
  // dedicated FillFields overload reads it after this table.
  return jf::Fields(Key("id", &R::ExtensionID), Key("teamId", &R::TeamID), Key("name", &R::Name),
                    Key("description", &R::Description), Key("version", &R::Version), Key("party", &R::Party),
                    Key("plugins", &R::Plugins), Key("certificationStatus", &R::CertificationStatus),
                    Key("appStatus", &R::AppStatus), OmitEmpty("ldapInvite", &R::LdapInvite),
                    OmitEmpty("ldapGroups", &R::LdapGroups));
}
// Reached through the "certification" key of ListExtensionVersionsItem, so its error paths read
// like "result.elements.certification.status".
constexpr auto FieldsOf(const CertificationInformation*) {
  using R = CertificationInformation;
  return jf::Fields(Key("certificationId", &R::CertificationID), Key("status", &R::Status),
                    Key("comment", &R::Comment), Key("lastModified", &R::LastModified),
                    Key("reportUrl", &R::ReportURL));
}
// "translations" is kept as raw text, apart from the table.
constexpr auto FieldsOf(const ListExtensionVersionsItem*) {
  using R = ListExtensionVersionsItem;
  // Elements of the "elements" list still go through the dedicated FillFields overload. That
  // overload is not a template, so it beats the generic one, and "translations" is read for every
  // nested item.
  return jf::Fields(Key("version", &R::Version), Key("description", &R::Description), Key("published", &R::Published),
                    Key("preview", &R::Preview), Key("submittedAt", &R::SubmittedAt),
                    Key("submittedBy", &R::SubmittedBy), Key("appStatus", &R::AppStatus),
                    Key("certification", &R::Certification));
}
// Element fields get the list's own path with no index. For example, a version inside the list is
// reported as "result.elements.version".
constexpr auto FieldsOf(const ListExtensionVersionsResult*) {
  return jf::Fields(Key("elements", &ListExtensionVersionsResult::Elements),
                    OmitEmpty("nextPage", &ListExtensionVersionsResult::NextPage));
}
constexpr auto FieldsOf(const ListExtensionVersionsResponse*) {
  return jf::Fields(Key("result", &ListExtensionVersionsResponse::Result));
}
// Element type of GetLogdrainsResponse's "logdrains" list.
constexpr auto FieldsOf(const GetLogDrainResponseItem*) {
  using R = GetLogDrainResponseItem;
  return jf::Fields(Key("logdrainId", &R::LogdrainID), Key("extensionId", &R::ExtensionID),
                    Key("collectorEndpoint", &R::CollectorEndpoint), Key("brandAllowList", &R::BrandAllowList));
}
constexpr auto FieldsOf(const GetLogdrainsResponse*) {
  return jf::Fields(Key("logdrains", &GetLogdrainsResponse::Logdrains));
}
// Written through ToJson. Its members must match a FieldWriter overload or have a table of their
// own.
constexpr auto FieldsOf(const CreateLogdrainRequest*) {
  return jf::Fields(Key("collectorEndpoint", &CreateLogdrainRequest::CollectorEndpoint),
                    Key("brandAllowList", &CreateLogdrainRequest::BrandAllowList));
}
// Nested under "cloudWatchSession" in CreateLogdrainResponse and read field by field like any
// other record.
constexpr auto FieldsOf(const CloudWatchSession*) {
  using R = CloudWatchSession;
  return jf::Fields(Key("streamSecretKey", &R::StreamSecretKey), Key("streamAccessKey", &R::StreamAccessKey),
                    Key("streamSessionToken", &R::StreamSessionToken), Key("streamArn", &R::StreamARN));
}
constexpr auto FieldsOf(const CreateLogdrainResponse*) {
  using R = CreateLogdrainResponse;
  return jf::Fields(Key("logdrainId", &R::LogdrainID), Key("extensionId", &R::ExtensionID),
                    OmitEmpty("cloudWatchSession", &R::CloudWatchSession));
}
// Request body. "spinnakerVersion" is the only optional-marked entry in this table.
constexpr auto FieldsOf(const PublishExtensionRequest*) {
  return jf::Fields(Key("audience", &PublishExtensionRequest::Audience),
                    Key("version", &PublishExtensionRequest::Version),
                    OmitEmpty("spinnakerVersion", &PublishExtensionRequest::SpinnakerVersion));
}
// Read from a top-level object. Its errors and warnings go through whichever FieldReader overload
// matches their member types.
constexpr auto FieldsOf(const CertifyVersionResponse*) {
  return jf::Fields(Key("errors", &CertifyVersionResponse::Errors), Key("warnings", &CertifyVersionResponse::Warnings));
}
// Nested under "oauth2Client" when writing OAuth2ClientCredentialRequest. FieldWriter's record
// overload recurses into this table.
constexpr auto FieldsOf(const OAuth2ClientResource*) {
  using R = OAuth2ClientResource;
  return jf::Fields(Key("oauth2ClientId", &R::OAuth2ClientID), Key("oauth2AuthEndpoint", &R::OAuth2AuthEndpoint),
                    Key("oauth2TokenEndpoint", &R::OAuth2TokenEndpoint),
                    OmitEmpty("oauth2RedirectUrl", &R::OAuth2RedirectURL),
                    OmitEmpty("openIdWellKnownEndpoint", &R::OpenIDWellKnownEndpoint));
}
// Request body whose "oauth2Client" value is produced by recursing into the OAuth2ClientResource
// table.
constexpr auto FieldsOf(const OAuth2ClientCredentialRequest*) {
  using R = OAuth2ClientCredentialRequest;
  return jf::Fields(Key("name", &R::Name), Key("secret", &R::Secret), Key("target", &R::Target),
                    Key("scheme", &R::Scheme), Key("scopes", &R::Scopes), Key("shared", &R::Shared),
                    Key("oauth2Client", &R::OAuth2Client));
}
constexpr auto FieldsOf(const OAuth2ClientCredentialResponse*) {
  return jf::Fields(Key("credentialId", &OAuth2ClientCredentialResponse::CredentialID));
}
constexpr auto FieldsOf(const LaunchTicketBody*) {
  return jf::Fields(Key("launchTicketId", &LaunchTicketBody::LaunchTicketId));
}
// Single-key request body, written by ToJson.
constexpr auto FieldsOf(const CreatePluginRequest*) { return jf::Fields(Key("type", &CreatePluginRequest::Type)); }
constexpr auto FieldsOf(const CreatePluginResponse*) {
  return jf::Fields(Key("id", &CreatePluginResponse::PluginID), Key("type", &CreatePluginResponse::Type));
}
// Element type of the top-level array read by FillListPluginTypes.
constexpr auto FieldsOf(const ListPluginTypesResponse*) {
  using R = ListPluginTypesResponse;
  return jf::Fields(Key("type", &R::Type), Key("title", &R::Title), Key("description", &R::Description),
                    Key("templateURL", &R::TemplateURL), Key("templateManifestURL", &R::TemplateManifestURL),
                    Key("status", &R::Status));
}
// Each dotted name is one literal JSON key, not a nested path. In decoder error paths, however,
// "permissions.extension.view" looks the same as real nesting.
constexpr auto FieldsOf(const ListRolesPermissions*) {
  using R = ListRolesPermissions;
  return jf::Fields(Key("extension.view", &R::ViewExtension), Key("extension.share", &R::ShareExtension),
                    Key("extension.delete", &R::DeleteExtension), Key("extension.submit", &R::SubmitExtension),
                    Key("team.changeOwner", &R::ChangeTeamOwner), Key("team.inviteMember", &R::InviteTeamMember),
                    Key("team.removeMember", &R::RemoveTeamMember),
                    Key("team.updateMemberRole", &R::UpdateTeamMemberRole));
}
// Element type of the top-level array read by FillListRoles. "permissions" recurses into
// ListRolesPermissions.
constexpr auto FieldsOf(const ListRolesResponse*) {
  return jf::Fields(Key("id", &ListRolesResponse::RoleID), Key("name", &ListRolesResponse::Name),
                    Key("permissions", &ListRolesResponse::Permissions));
}
// Nested under "legal" in User.
constexpr auto FieldsOf(const Legal*) {
  return jf::Fields(Key("developer", &Legal::Developer), Key("partner", &Legal::Partner));
}
constexpr auto FieldsOf(const User*) {
  return jf::Fields(Key("firstName", &User::FirstName), Key("lastName", &User::LastName), Key("email", &User::Email),
                    Key("status", &User::Status), Key("levelID", &User::LevelID), Key("legal", &User::Legal));
}
// Request body. UpdateShareRequest below has the same keys plus "state".
constexpr auto FieldsOf(const CreateShareRequest*) {
  using R = CreateShareRequest;
  return jf::Fields(Key("audience", &R::Audience), Key("version", &R::Version),
                    Key("organizationId", &R::OrganizationID), Key("source", &R::Source));
}
constexpr auto FieldsOf(const UpdateShareRequest*) {
  using R = UpdateShareRequest;
  return jf::Fields(Key("audience", &R::Audience), Key("version", &R::Version),
                    Key("organizationId", &R::OrganizationID), Key("state", &R::State), Key("source", &R::Source));
}
// Element type of the top-level array read by FillListShares.
constexpr auto FieldsOf(const ListSharesResponse*) {
  using R = ListSharesResponse;
  return jf::Fields(Key("extensionId", &R::ExtensionID), Key("version", &R::Version),
                    Key("organizationId", &R::OrganizationID), OmitEmpty("sharedBy", &R::SharedBy),
                    Key("state", &R::State), Key("audience", &R::Audience), Key("source", &R::Source),
                    Key("autoUpdate", &R::IsAutoUpdate), Key("createdAt", &R::CreatedAt));
}
// The JSON key "languageCode" fills the member Language. The key and the member name differ on
// purpose.
constexpr auto FieldsOf(const CreateTeamInvitationRequest*) {
  using R = CreateTeamInvitationRequest;
  return jf::Fields(Key("email", &R::Email), Key("roleId", &R::RoleID), Key("languageCode", &R::Language));
}
// Read as each element of GetTeamResponse's "users" list.
constexpr auto FieldsOf(const GetTeamUser*) {
  using R = GetTeamUser;
  return jf::Fields(Key("id", &R::UserID), Key("firstName", &R::FirstName), Key("lastName", &R::LastName),
                    Key("email", &R::Email), Key("username", &R::Username), Key("roleId", &R::RoleID),
                    Key("roleName", &R::RoleName), Key("permissions", &R::Permissions), Key("pending", &R::Pending));
}
// Read from a top-level object by FillGetTeamResponse.
constexpr auto FieldsOf(const GetTeamResponse*) {
  using R = GetTeamResponse;
  return jf::Fields(Key("teamId", &R::TeamID), Key("extensionId", &R::ExtensionID), Key("name", &R::Name),
                    Key("users", &R::Users), Key("createdAt", &R::CreatedAt), OmitEmpty("ldapInvite", &R::LdapInvite));
}
// Used both for writing, through ToJson, and as the body for role updates.
constexpr auto FieldsOf(const UpdateTeamUserRoleRequest*) {
  return jf::Fields(Key("roleId", &UpdateTeamUserRoleRequest::RoleID),
                    OmitEmpty("username", &UpdateTeamUserRoleRequest::Username));
}
constexpr auto FieldsOf(const UpdateTeamUserRoleResponse*) {
  return jf::Fields(Key("user", &UpdateTeamUserRoleResponse::User), Key("team", &UpdateTeamUserRoleResponse::Team),
                    Key("roleId", &UpdateTeamUserRoleResponse::RoleID));
}
// Read from a top-level object by FillCreateSubmissionResponse.
constexpr auto FieldsOf(const CreateSubmissionResponse*) {
  return jf::Fields(Key("extensionId", &CreateSubmissionResponse::ExtensionID),
                    Key("submissionId", &CreateSubmissionResponse::SubmissionID));
}
// Also the base part of GetSubmissionResponse. FillGetSubmissionResponse reads these keys through
// a cast to this type.
constexpr auto FieldsOf(const ListSubmissionsResponse*) {
  using R = ListSubmissionsResponse;
  return jf::Fields(Key("submissionId", &R::SubmissionID), Key("extensionId", &R::ExtensionID),
                    Key("version", &R::Version), Key("status", &R::Status), Key("submittedBy", &R::SubmittedBy),
                    Key("submittedAt", &R::SubmittedAt), Key("lastModified", &R::LastModified));
}
// Nested under "claims" in Tokens. The keys follow standard OpenID Connect claim names.
constexpr auto FieldsOf(const Claims*) {
  using R = Claims;
  return jf::Fields(Key("iss", &R::Issuer), Key("sub", &R::Subject), Key("aud", &R::Audience),
                    OmitEmpty("exp", &R::Expiration), OmitEmpty("iat", &R::IssuedAt), OmitEmpty("nonce", &R::Nonce),
                    OmitEmpty("acr", &R::AuthenticationContextClassReference),
                    OmitEmpty("amr", &R::AuthenticationMethodsReference), OmitEmpty("azp", &R::AuthorizedParty),
                    OmitEmpty("email", &R::Email), OmitEmpty("family_name", &R::FamilyName),
                    OmitEmpty("given_name", &R::GivenName), OmitEmpty("jti", &R::JTI),
                    OmitEmpty("locale", &R::Locale), OmitEmpty("name", &R::Name),
                    OmitEmpty("preferred_username", &R::PreferredUsername));
}
// Read from a top-level object by FillTokens. "claims" recurses into the Claims table.
constexpr auto FieldsOf(const Tokens*) {
  using R = Tokens;
  return jf::Fields(Key("id_token", &R::OpenID), Key("access_token", &R::Access), Key("expires_in", &R::ExpiresIn),
                    Key("refresh_token", &R::Refresh), Key("scope", &R::Scope), Key("token_type", &R::Type),
                    Key("state", &R::State), Key("claims", &R::Claims));
}

// The null pointer only selects a FieldsOf overload and is never dereferenced. A record type with
// no FieldsOf overload fails to compile wherever its table is needed, so new overloads belong
// above this template.
template <class T>
constexpr auto TableOf() {
  return FieldsOf(static_cast<const T*>(nullptr));
}

// --------------------------------------------------------------- reading

template <class T>
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, T& out);
// Records that also keep a value as raw text.
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, GetExtensionVersionResponse& out);
// Declared ahead of FieldReader so that nested records of these two types also get their raw-text
// member. A non-template overload wins over the template when both match exactly.
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, ListExtensionVersionsItem& out);

// Each value through the decoder's typed readers, named by its path from the
// top of the answer.
struct FieldReader {
  // The decoder that every value is read through. FieldReader holds only references, so it must
  // not outlive the decoder or the path string.
  JsonDecoder& d;
  // Dotted location of the enclosing object. It is empty for the top-level object.
  const std::string& path;

  // Joins the parent path and the key with a dot. For example, "" plus "result" gives "result",
  // and "result" plus "elements" gives "result.elements".
  std::string Path(std::string_view key) const {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
  // The exact-type overloads from here on are chosen over the templates below. A std::string
  // member never reaches the record template.
  void operator()(std::string_view key, const Json& v, std::string& out) const { d.Text(&v, Path(key), out); }
  void operator()(std::string_view key, const Json& v, std::int64_t& out) const { d.Int(&v, Path(key), out); }
  void operator()(std::string_view key, const Json& v, bool& out) const { d.Bool(&v, Path(key), out); }
  // Optional bool members go to OptBool, so an absent or null value can stay distinct from false.
  void operator()(std::string_view key, const Json& v, std::optional<bool>& out) const {
    d.OptBool(&v, Path(key), out);
  }
  void operator()(std::string_view key, const Json& v, Time& out) const { d.Time(&v, Path(key), out); }
  void operator()(std::string_view key, const Json& v, std::vector<std::string>& out) const {
    d.TextList(&v, Path(key), out);
  }
  // A non-template overload, so it is picked ahead of the std::optional<T> template for optional
  // string lists.
  void operator()(std::string_view key, const Json& v, std::optional<std::vector<std::string>>& out) const {
    d.OptTextList(&v, Path(key), out);
  }
  // Lists of records. Each element is filled with FillFields under the list's own path; the shown
  // lambda adds no index.
  template <class T>
  void operator()(std::string_view key, const Json& v, std::vector<T>& out) const {
    const std::string at = Path(key);
    DecodeList(d, &v, at, out, [&](JsonDecoder& dd, const Json& e, T& o) { FillFields(dd, e, at, o); });
  }
  // Optional nested record. If d.Object rejects the value, the optional is left as it was.
  // Otherwise a fresh T is filled and moved in, so no fields from an earlier value carry over.
  template <class T>
  void operator()(std::string_view key, const Json& v, std::optional<T>& out) const {
    const std::string at = Path(key);
    if (!d.Object(&v, at)) return;
    T record;
    FillFields(d, v, at, record);
    out = std::move(record);
  }
  // Catch-all for a plain nested record, filled in place, but only when the decoder accepts the
  // value as an object.
  template <class T>
  void operator()(std::string_view key, const Json& v, T& out) const {
    const std::string at = Path(key);
    if (d.Object(&v, at)) FillFields(d, v, at, out);
  }
};

// Default path for any record: one pass over its table.
template <class T>
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, T& out) {
  jf::Read(j, out, TableOf<T>(), FieldReader{d, path});
}

// Reads the table first, then copies the "assets" value as raw text from the same object.
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, GetExtensionVersionResponse& out) {
  jf::Read(j, out, TableOf<GetExtensionVersionResponse>(), FieldReader{d, path});
  d.Raw(JsonDecoder::Field(j, "assets"), out.Assets);
}

// Same pattern as above, with "translations" kept as raw text.
void FillFields(JsonDecoder& d, const Json& j, const std::string& path, ListExtensionVersionsItem& out) {
  jf::Read(j, out, TableOf<ListExtensionVersionsItem>(), FieldReader{d, path});
  d.Raw(JsonDecoder::Field(j, "translations"), out.Translations);
}

// A top-level record.
template <class T>
void FillTop(JsonDecoder& d, const Json& j, T& out) {
  // The top-level object has an empty path, so its keys appear bare in errors. If the value is not
  // an object, out is left untouched.
  if (d.Object(&j, "")) FillFields(d, j, "", out);
}

// A top-level list of records.
template <class T>
void FillTopList(JsonDecoder& d, const Json& j, std::vector<T>& out) {
  // A null top-level value goes on to DecodeList. Any other non-array value is reported once as a
  // mismatch against "[]" plus the record name, and nothing is filled.
  if (!j.is_null() && !j.is_array()) {
    d.Mismatch(j, "", "[]" + d.Record());
    return;
  }
  // Every element is filled with an empty path, so element errors name bare keys.
  DecodeList(d, &j, "", out, [](JsonDecoder& dd, const Json& e, T& o) { FillFields(dd, e, "", o); });
}

// --------------------------------------------------------------- writing

struct FieldWriter {
  // Scalar members copy straight into Json. Optional string lists go through TextListOrNull.
  Json operator()(const std::string& v) const { return v; }
  Json operator()(bool v) const { return v; }
  Json operator()(const std::optional<std::vector<std::string>>& v) const { return TextListOrNull(v); }
  // Any other type is treated as a record and needs a table. A member such as std::int64_t or Time
  // would land here and fail to compile, since it has no FieldsOf overload.
  template <class T>
  Json operator()(const T& record) const {
    return jf::Write(record, TableOf<T>(), *this);
  }
};

// The top-level request itself goes through the record overload, which recurses into nested
// records with the same writer.
template <class T>
Json WriteTop(const T& v) {
  return FieldWriter{}(v);
}

}  // namespace

// Each exported reader binds one record type to FillTop or FillTopList. Overload resolution inside
// FillTop picks the raw-text FillFields where one exists.
void FillCreateExtensionResponse(JsonDecoder& d, const Json& j, CreateExtensionResponse& out) { FillTop(d, j, out); }

// Through FillTop, this resolves to the FillFields overload that also keeps "assets" as raw text.
void FillGetExtensionVersionResponse(JsonDecoder& d, const Json& j, GetExtensionVersionResponse& out) {
  FillTop(d, j, out);
}
void FillListExtensionVersionsResponse(JsonDecoder& d, const Json& j, ListExtensionVersionsResponse& out) {
  FillTop(d, j, out);
}

void FillGetLogdrainsResponse(JsonDecoder& d, const Json& j, GetLogdrainsResponse& out) { FillTop(d, j, out); }
void FillCreateLogdrainResponse(JsonDecoder& d, const Json& j, CreateLogdrainResponse& out) { FillTop(d, j, out); }
void FillCertifyVersionResponse(JsonDecoder& d, const Json& j, CertifyVersionResponse& out) { FillTop(d, j, out); }
void FillOAuth2ClientCredentialResponse(JsonDecoder& d, const Json& j, OAuth2ClientCredentialResponse& out) {
  FillTop(d, j, out);
}
void FillCreatePluginResponse(JsonDecoder& d, const Json& j, CreatePluginResponse& out) { FillTop(d, j, out); }
// Top-level array answers go through FillTopList, which accepts null but reports any other
// non-array value.
void FillListPluginTypes(JsonDecoder& d, const Json& j, std::vector<ListPluginTypesResponse>& out) {
  FillTopList(d, j, out);
}
void FillListRoles(JsonDecoder& d, const Json& j, std::vector<ListRolesResponse>& out) { FillTopList(d, j, out); }
void FillUser(JsonDecoder& d, const Json& j, User& out) { FillTop(d, j, out); }
void FillListShares(JsonDecoder& d, const Json& j, std::vector<ListSharesResponse>& out) { FillTopList(d, j, out); }
void FillGetTeamResponse(JsonDecoder& d, const Json& j, GetTeamResponse& out) { FillTop(d, j, out); }
void FillUpdateTeamUserRoleResponse(JsonDecoder& d, const Json& j, UpdateTeamUserRoleResponse& out) {
  FillTop(d, j, out);
}
void FillCreateSubmissionResponse(JsonDecoder& d, const Json& j, CreateSubmissionResponse& out) { FillTop(d, j, out); }
void FillListSubmissions(JsonDecoder& d, const Json& j, std::vector<ListSubmissionsResponse>& out) {
  FillTopList(d, j, out);
}
// Does not use FillTop, so it checks for an object itself. It fills the ListSubmissionsResponse
// base from its table, then reads "report" with the path "report".
void FillGetSubmissionResponse(JsonDecoder& d, const Json& j, GetSubmissionResponse& out) {
  if (!d.Object(&j, "")) return;
  FillFields(d, j, "", static_cast<ListSubmissionsResponse&>(out));
  d.Text(JsonDecoder::Field(j, "report"), "report", out.Report);
}
void FillTokens(JsonDecoder& d, const Json& j, Tokens& out) { FillTop(d, j, out); }

// Each ToJson writes one request record through FieldWriter, using the same table that reading
// would use.
Json ToJson(const CreateExtensionRequest& v) { return WriteTop(v); }
Json ToJson(const CreateLogdrainRequest& v) { return WriteTop(v); }
Json ToJson(const PublishExtensionRequest& v) { return WriteTop(v); }
Json ToJson(const OAuth2ClientCredentialRequest& v) { return WriteTop(v); }
Json ToJson(const LaunchTicketBody& v) { return WriteTop(v); }
Json ToJson(const CreatePluginRequest& v) { return WriteTop(v); }
Json ToJson(const CreateShareRequest& v) { return WriteTop(v); }
Json ToJson(const UpdateShareRequest& v) { return WriteTop(v); }
Json ToJson(const CreateTeamInvitationRequest& v) { return WriteTop(v); }
Json ToJson(const UpdateTeamUserRoleRequest& v) { return WriteTop(v); }

}  // namespace internal::clients::extensionregistry
