#include "internal/clients/extensionregistry/client_internal.h"

namespace internal::clients::extensionregistry {
namespace {

const Json* F(const Json& j, std::string_view key) { return JsonDecoder::Field(j, key); }

void FillPermissions(JsonDecoder& d, const Json& j, ListRolesPermissions& out) {
  d.Bool(F(j, "extension.view"), "extension.view", out.ViewExtension);
  d.Bool(F(j, "extension.share"), "extension.share", out.ShareExtension);
  d.Bool(F(j, "extension.delete"), "extension.delete", out.DeleteExtension);
  d.Bool(F(j, "extension.submit"), "extension.submit", out.SubmitExtension);
  d.Bool(F(j, "team.changeOwner"), "team.changeOwner", out.ChangeTeamOwner);
  d.Bool(F(j, "team.inviteMember"), "team.inviteMember", out.InviteTeamMember);
  d.Bool(F(j, "team.removeMember"), "team.removeMember", out.RemoveTeamMember);
  d.Bool(F(j, "team.updateMemberRole"), "team.updateMemberRole", out.UpdateTeamMemberRole);
}

void FillPermissionsField(JsonDecoder& d, const Json& j, ListRolesPermissions& out) {
  const Json* p = F(j, "permissions");
  if (d.Object(p, "permissions")) FillPermissions(d, *p, out);
}

// A top-level list of records.
template <class T, class Fields>
void FillTopList(JsonDecoder& d, const Json& j, std::vector<T>& out, Fields fields) {
  if (!j.is_null() && !j.is_array()) {
    d.Mismatch(j, "", "[]" + d.Record());
    return;
  }
  DecodeList(d, &j, "", out, fields);
}

void FillSubmission(JsonDecoder& d, const Json& j, ListSubmissionsResponse& o) {
  d.Text(F(j, "submissionId"), "submissionId", o.SubmissionID);
  d.Text(F(j, "extensionId"), "extensionId", o.ExtensionID);
  d.Text(F(j, "version"), "version", o.Version);
  d.Text(F(j, "status"), "status", o.Status);
  d.Text(F(j, "submittedBy"), "submittedBy", o.SubmittedBy);
  d.Time(F(j, "submittedAt"), "submittedAt", o.SubmittedAt);
  d.Time(F(j, "lastModified"), "lastModified", o.LastModified);
}

void FillClaims(JsonDecoder& d, const Json& j, Claims& out) {
  d.Text(F(j, "iss"), "iss", out.Issuer);
  d.Text(F(j, "sub"), "sub", out.Subject);
  d.Text(F(j, "aud"), "aud", out.Audience);
  d.Int(F(j, "exp"), "exp", out.Expiration);
  d.Int(F(j, "iat"), "iat", out.IssuedAt);
  d.Text(F(j, "nonce"), "nonce", out.Nonce);
  d.Text(F(j, "acr"), "acr", out.AuthenticationContextClassReference);
  d.Text(F(j, "amr"), "amr", out.AuthenticationMethodsReference);
  d.Text(F(j, "azp"), "azp", out.AuthorizedParty);
  d.Text(F(j, "email"), "email", out.Email);
  d.Text(F(j, "family_name"), "family_name", out.FamilyName);
  d.Text(F(j, "given_name"), "given_name", out.GivenName);
  d.Text(F(j, "jti"), "jti", out.JTI);
  d.Text(F(j, "locale"), "locale", out.Locale);
  d.Text(F(j, "name"), "name", out.Name);
  d.Text(F(j, "preferred_username"), "preferred_username", out.PreferredUsername);
}

void PutIfNotEmpty(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

void FillCreateExtensionResponse(JsonDecoder& d, const Json& j, CreateExtensionResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "id"), "id", out.ExtensionID);
  d.Text(F(j, "status"), "status", out.Status);
}

void FillGetExtensionVersionResponse(JsonDecoder& d, const Json& j, GetExtensionVersionResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "id"), "id", out.ExtensionID);
  d.Text(F(j, "teamId"), "teamId", out.TeamID);
  d.Text(F(j, "name"), "name", out.Name);
  d.Text(F(j, "description"), "description", out.Description);
  d.Text(F(j, "version"), "version", out.Version);
  d.Text(F(j, "party"), "party", out.Party);
  d.Raw(F(j, "assets"), out.Assets);
  DecodeList(d, F(j, "plugins"), "plugins", out.Plugins, [](JsonDecoder& d, const Json& p, GetExtensionVersionPlugin& o) {
    d.Text(F(p, "id"), "plugins.id", o.PluginID);
    d.Text(F(p, "name"), "plugins.name", o.Name);
    d.Text(F(p, "description"), "plugins.description", o.Description);
    d.Text(F(p, "type"), "plugins.type", o.Type);
  });
  d.Text(F(j, "certificationStatus"), "certificationStatus", out.CertificationStatus);
  d.Text(F(j, "appStatus"), "appStatus", out.AppStatus);
  d.Text(F(j, "ldapInvite"), "ldapInvite", out.LdapInvite);
  d.OptTextList(F(j, "ldapGroups"), "ldapGroups", out.LdapGroups);
}

void FillListExtensionVersionsResponse(JsonDecoder& d, const Json& j, ListExtensionVersionsResponse& out) {
  if (!d.Object(&j, "")) return;
  const Json* result = F(j, "result");
  if (!d.Object(result, "result")) return;
  DecodeList(d, F(*result, "elements"), "result.elements", out.Result.Elements,
             [](JsonDecoder& d, const Json& e, ListExtensionVersionsItem& o) {
               d.Text(F(e, "version"), "result.elements.version", o.Version);
               d.Text(F(e, "description"), "result.elements.description", o.Description);
               d.Bool(F(e, "published"), "result.elements.published", o.Published);
               d.Bool(F(e, "preview"), "result.elements.preview", o.Preview);
               d.Text(F(e, "submittedAt"), "result.elements.submittedAt", o.SubmittedAt);
               d.Text(F(e, "submittedBy"), "result.elements.submittedBy", o.SubmittedBy);
               d.Raw(F(e, "translations"), o.Translations);
               d.Text(F(e, "appStatus"), "result.elements.appStatus", o.AppStatus);
               const Json* c = F(e, "certification");
               if (d.Object(c, "result.elements.certification")) {
                 auto& ci = o.Certification;
                 d.Text(F(*c, "certificationId"), "certification.certificationId", ci.CertificationID);
                 d.Text(F(*c, "status"), "certification.status", ci.Status);
                 d.Text(F(*c, "comment"), "certification.comment", ci.Comment);
                 d.Text(F(*c, "lastModified"), "certification.lastModified", ci.LastModified);
                 d.Text(F(*c, "reportUrl"), "certification.reportUrl", ci.ReportURL);
               }
             });
  d.Text(F(*result, "nextPage"), "result.nextPage", out.Result.NextPage);
}

void FillGetLogdrainsResponse(JsonDecoder& d, const Json& j, GetLogdrainsResponse& out) {
  if (!d.Object(&j, "")) return;
  DecodeList(d, F(j, "logdrains"), "logdrains", out.Logdrains, [](JsonDecoder& d, const Json& e, GetLogDrainResponseItem& o) {
    d.Text(F(e, "logdrainId"), "logdrains.logdrainId", o.LogdrainID);
    d.Text(F(e, "extensionId"), "logdrains.extensionId", o.ExtensionID);
    d.Text(F(e, "collectorEndpoint"), "logdrains.collectorEndpoint", o.CollectorEndpoint);
    d.TextList(F(e, "brandAllowList"), "logdrains.brandAllowList", o.BrandAllowList);
  });
}

void FillCreateLogdrainResponse(JsonDecoder& d, const Json& j, CreateLogdrainResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "logdrainId"), "logdrainId", out.LogdrainID);
  d.Text(F(j, "extensionId"), "extensionId", out.ExtensionID);
  const Json* s = F(j, "cloudWatchSession");
  if (d.Object(s, "cloudWatchSession")) {
    CloudWatchSession c;
    d.Text(F(*s, "streamSecretKey"), "cloudWatchSession.streamSecretKey", c.StreamSecretKey);
    d.Text(F(*s, "streamAccessKey"), "cloudWatchSession.streamAccessKey", c.StreamAccessKey);
    d.Text(F(*s, "streamSessionToken"), "cloudWatchSession.streamSessionToken", c.StreamSessionToken);
    d.Text(F(*s, "streamArn"), "cloudWatchSession.streamArn", c.StreamARN);
    out.CloudWatchSession = std::move(c);
  }
}

void FillCertifyVersionResponse(JsonDecoder& d, const Json& j, CertifyVersionResponse& out) {
  if (!d.Object(&j, "")) return;
  d.TextList(F(j, "errors"), "errors", out.Errors);
  d.TextList(F(j, "warnings"), "warnings", out.Warnings);
}

void FillOAuth2ClientCredentialResponse(JsonDecoder& d, const Json& j, OAuth2ClientCredentialResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "credentialId"), "credentialId", out.CredentialID);
}

void FillCreatePluginResponse(JsonDecoder& d, const Json& j, CreatePluginResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "id"), "id", out.PluginID);
  d.Text(F(j, "type"), "type", out.Type);
}

void FillListPluginTypes(JsonDecoder& d, const Json& j, std::vector<ListPluginTypesResponse>& out) {
  FillTopList(d, j, out, [](JsonDecoder& d, const Json& e, ListPluginTypesResponse& o) {
    d.Text(F(e, "type"), "type", o.Type);
    d.Text(F(e, "title"), "title", o.Title);
    d.Text(F(e, "description"), "description", o.Description);
    d.Text(F(e, "templateURL"), "templateURL", o.TemplateURL);
    d.Text(F(e, "templateManifestURL"), "templateManifestURL", o.TemplateManifestURL);
    d.Text(F(e, "status"), "status", o.Status);
  });
}

void FillListRoles(JsonDecoder& d, const Json& j, std::vector<ListRolesResponse>& out) {
  FillTopList(d, j, out, [](JsonDecoder& d, const Json& e, ListRolesResponse& o) {
    d.Text(F(e, "id"), "id", o.RoleID);
    d.Text(F(e, "name"), "name", o.Name);
    FillPermissionsField(d, e, o.Permissions);
  });
}

void FillUser(JsonDecoder& d, const Json& j, User& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "firstName"), "firstName", out.FirstName);
  d.Text(F(j, "lastName"), "lastName", out.LastName);
  d.Text(F(j, "email"), "email", out.Email);
  d.Text(F(j, "status"), "status", out.Status);
  d.Text(F(j, "levelID"), "levelID", out.LevelID);
  const Json* legal = F(j, "legal");
  if (d.Object(legal, "legal")) {
    d.Int(F(*legal, "developer"), "legal.developer", out.Legal.Developer);
    d.Int(F(*legal, "partner"), "legal.partner", out.Legal.Partner);
  }
}

void FillListShares(JsonDecoder& d, const Json& j, std::vector<ListSharesResponse>& out) {
  FillTopList(d, j, out, [](JsonDecoder& d, const Json& e, ListSharesResponse& o) {
    d.Text(F(e, "extensionId"), "extensionId", o.ExtensionID);
    d.Text(F(e, "version"), "version", o.Version);
    d.Text(F(e, "organizationId"), "organizationId", o.OrganizationID);
    d.Text(F(e, "sharedBy"), "sharedBy", o.SharedBy);
    d.Text(F(e, "state"), "state", o.State);
    d.Text(F(e, "audience"), "audience", o.Audience);
    d.Text(F(e, "source"), "source", o.Source);
    d.Bool(F(e, "autoUpdate"), "autoUpdate", o.IsAutoUpdate);
    d.Text(F(e, "createdAt"), "createdAt", o.CreatedAt);
  });
}

void FillGetTeamResponse(JsonDecoder& d, const Json& j, GetTeamResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "teamId"), "teamId", out.TeamID);
  d.Text(F(j, "extensionId"), "extensionId", out.ExtensionID);
  d.Text(F(j, "name"), "name", out.Name);
  DecodeList(d, F(j, "users"), "users", out.Users, [](JsonDecoder& d, const Json& e, GetTeamUser& o) {
    d.Text(F(e, "id"), "users.id", o.UserID);
    d.Text(F(e, "firstName"), "users.firstName", o.FirstName);
    d.Text(F(e, "lastName"), "users.lastName", o.LastName);
    d.Text(F(e, "email"), "users.email", o.Email);
    d.Text(F(e, "username"), "users.username", o.Username);
    d.Text(F(e, "roleId"), "users.roleId", o.RoleID);
    d.Text(F(e, "roleName"), "users.roleName", o.RoleName);
    FillPermissionsField(d, e, o.Permissions);
    d.OptBool(F(e, "pending"), "users.pending", o.Pending);
  });
  d.Time(F(j, "createdAt"), "createdAt", out.CreatedAt);
  d.Text(F(j, "ldapInvite"), "ldapInvite", out.LdapInvite);
}

void FillUpdateTeamUserRoleResponse(JsonDecoder& d, const Json& j, UpdateTeamUserRoleResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "user"), "user", out.User);
  d.Text(F(j, "team"), "team", out.Team);
  d.Text(F(j, "roleId"), "roleId", out.RoleID);
}

void FillCreateSubmissionResponse(JsonDecoder& d, const Json& j, CreateSubmissionResponse& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "extensionId"), "extensionId", out.ExtensionID);
  d.Text(F(j, "submissionId"), "submissionId", out.SubmissionID);
}

void FillListSubmissions(JsonDecoder& d, const Json& j, std::vector<ListSubmissionsResponse>& out) {
  FillTopList(d, j, out, FillSubmission);
}

void FillGetSubmissionResponse(JsonDecoder& d, const Json& j, GetSubmissionResponse& out) {
  if (!d.Object(&j, "")) return;
  FillSubmission(d, j, out);
  d.Text(F(j, "report"), "report", out.Report);
}

void FillTokens(JsonDecoder& d, const Json& j, Tokens& out) {
  if (!d.Object(&j, "")) return;
  d.Text(F(j, "id_token"), "id_token", out.OpenID);
  d.Text(F(j, "access_token"), "access_token", out.Access);
  d.Int(F(j, "expires_in"), "expires_in", out.ExpiresIn);
  d.Text(F(j, "refresh_token"), "refresh_token", out.Refresh);
  d.Text(F(j, "scope"), "scope", out.Scope);
  d.Text(F(j, "token_type"), "token_type", out.Type);
  d.Text(F(j, "state"), "state", out.State);
  const Json* c = F(j, "claims");
  if (d.Object(c, "claims")) FillClaims(d, *c, out.Claims);
}

Json ToJson(const CreateExtensionRequest& v) {
  Json o = Json::object();
  o["party"] = v.Party;
  PutIfNotEmpty(o, "businessScenario", v.BusinessScenario);
  PutIfNotEmpty(o, "billingTeam", v.BillingTeam);
  PutIfNotEmpty(o, "ldapGroup", v.LdapGroup);
  return o;
}

Json ToJson(const CreateLogdrainRequest& v) {
  Json o = Json::object();
  o["collectorEndpoint"] = v.CollectorEndpoint;
  o["brandAllowList"] = TextListOrNull(v.BrandAllowList);
  return o;
}

Json ToJson(const PublishExtensionRequest& v) {
  Json o = Json::object();
  o["audience"] = v.Audience;
  o["version"] = v.Version;
  PutIfNotEmpty(o, "spinnakerVersion", v.SpinnakerVersion);
  return o;
}

Json ToJson(const OAuth2ClientCredentialRequest& v) {
  Json client = Json::object();
  client["oauth2ClientId"] = v.OAuth2Client.OAuth2ClientID;
  client["oauth2AuthEndpoint"] = v.OAuth2Client.OAuth2AuthEndpoint;
  client["oauth2TokenEndpoint"] = v.OAuth2Client.OAuth2TokenEndpoint;
  PutIfNotEmpty(client, "oauth2RedirectUrl", v.OAuth2Client.OAuth2RedirectURL);
  PutIfNotEmpty(client, "openIdWellKnownEndpoint", v.OAuth2Client.OpenIDWellKnownEndpoint);
  Json o = Json::object();
  o["name"] = v.Name;
  o["secret"] = v.Secret;
  o["target"] = v.Target;
  o["scheme"] = v.Scheme;
  o["scopes"] = TextListOrNull(v.Scopes);
  o["shared"] = v.Shared;
  o["oauth2Client"] = std::move(client);
  return o;
}

Json ToJson(const LaunchTicketBody& v) { return Json{{"launchTicketId", v.LaunchTicketId}}; }

Json ToJson(const CreatePluginRequest& v) { return Json{{"type", v.Type}}; }

Json ToJson(const CreateShareRequest& v) {
  Json o = Json::object();
  o["audience"] = v.Audience;
  o["version"] = v.Version;
  o["organizationId"] = v.OrganizationID;
  o["source"] = v.Source;
  return o;
}

Json ToJson(const UpdateShareRequest& v) {
  Json o = Json::object();
  o["audience"] = v.Audience;
  o["version"] = v.Version;
  o["organizationId"] = v.OrganizationID;
  o["state"] = v.State;
  o["source"] = v.Source;
  return o;
}

Json ToJson(const CreateTeamInvitationRequest& v) {
  Json o = Json::object();
  o["email"] = v.Email;
  o["roleId"] = v.RoleID;
  o["languageCode"] = v.Language;
  return o;
}

Json ToJson(const UpdateTeamUserRoleRequest& v) {
  Json o = Json::object();
  o["roleId"] = v.RoleID;
  PutIfNotEmpty(o, "username", v.Username);
  return o;
}

}  // namespace internal::clients::extensionregistry
