// JSON forms of the records, written and read the way Go's encoding/json
// handles the same structs.

#include <span>
#include <string_view>

#include "internal/entities/entities.h"
#include "platform/gojson/gojson.h"
#include "platform/timefmt/timefmt.h"

namespace internal::entities {
namespace {

using platform::timefmt::FormatRFC3339Nano;

Json TimeJSON(const Time& t) { return FormatRFC3339Nano(t); }

Json StrList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}
Json StrList(const std::optional<std::vector<std::string>>& v) {
  return v ? StrList(*v) : Json(nullptr);
}
Json StrMap(const StringMap& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
Json StrMap(const std::optional<StringMap>& m) { return m ? StrMap(*m) : Json(nullptr); }

// ------------------------------------------------------------------ decoding

// Numbers as Go holds them in an interface{} value: float64.
Json AsInterface(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_array()) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(AsInterface(item));
    return a;
  }
  if (v.is_object()) {
    Json o = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = AsInterface(it.value());
    return o;
  }
  return v;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Decoder {
 public:
  platform::Status Result() const {
    if (first_.empty()) return {};
    return platform::Fail(first_);
  }

  void TypeError(const Json& v, std::string_view gotype) {
    if (!first_.empty()) return;
    std::string kind;
    switch (v.type()) {
      case Json::value_t::string: kind = "string"; break;
      case Json::value_t::boolean: kind = "bool"; break;
      case Json::value_t::array: kind = "array"; break;
      case Json::value_t::object: kind = "object"; break;
      case Json::value_t::number_float:
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: kind = "number"; break;
      default: kind = "null";
    }
    if (stack_.empty()) {
      first_ = "json: cannot unmarshal " + kind + " into Go value of type " + std::string(gotype);
      return;
    }
    std::string path;
    for (const auto& s : stack_) path += (path.empty() ? "" : ".") + s;
    first_ = "json: cannot unmarshal " + kind + " into Go struct field " + struct_ + "." + path +
             " of type " + std::string(gotype);
  }
  void Fail(const std::string& text) {
    if (first_.empty()) first_ = text;
  }

  // Calls on_field(index, value) for every key of an object that names one of
  // the fields, matched exactly or else ignoring ASCII case.
  template <class F>
  void Object(const Json& j, const char* type, std::span<const std::string_view> names,
              F on_field) {
    if (j.is_null()) return;
    if (!j.is_object()) {
      TypeError(j, std::string("entities.") + type);
      return;
    }
    std::string saved = struct_;
    struct_ = type;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto idx = Find(names, it.key());
      if (idx < 0) continue;
      stack_.emplace_back(names[idx]);
      on_field(idx, it.value());
      stack_.pop_back();
    }
    struct_ = saved;
  }

  // Inside a map: errors name the key as a field.
  template <class F>
  void Entry(const std::string& key, F f) {
    stack_.push_back(key);
    f();
    stack_.pop_back();
  }

 private:
  static int Find(std::span<const std::string_view> names, std::string_view key) {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == key) return static_cast<int>(k);
    for (size_t k = 0; k < names.size(); ++k)
      if (EqualFoldASCII(names[k], key)) return static_cast<int>(k);
    return -1;
  }

  std::string struct_;
  std::vector<std::string> stack_;
  std::string first_;
};

// One keyed field of a record.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
};

void Decode(Decoder& d, const Json& j, OAuth2ClientCredentialID& out);
void Decode(Decoder& d, const Json& j, OAuth2ClientJWTConnection& out);
void Decode(Decoder& d, const Json& j, OAuth2Grant& out);
void Decode(Decoder& d, const Json& j, OAuth2GrantTypes& out);
void Decode(Decoder& d, const Json& j, Connection& out);
void Decode(Decoder& d, const Json& j, CloudWatchSession& out);
void Decode(Decoder& d, const Json& j, TranslationString& out);

// Values by field type, as Go's decoder treats them.
void Value(Decoder& d, const Json& v, std::string& out) {
  if (v.is_null()) return;  // null leaves a text as it was
  if (v.is_string()) {
    out = v.get<std::string>();
    return;
  }
  d.TypeError(v, "string");
}
void Value(Decoder& d, const Json& v, bool& out) {
  if (v.is_null()) return;
  if (v.is_boolean()) {
    out = v.get<bool>();
    return;
  }
  d.TypeError(v, "bool");
}
void Value(Decoder& d, const Json& v, Time& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    d.TypeError(v, "time.Time");
    return;
  }
  auto t = platform::timefmt::ParseRFC3339(v.get<std::string>());
  if (!t) {
    d.Fail(t.error().Text());
    return;
  }
  out = *t;
}
// A free-form object (Go's map[string]interface{}).
void Value(Decoder& d, const Json& v, Json& out) {
  if (v.is_null()) {
    out = nullptr;
    return;
  }
  if (!v.is_object()) {
    d.TypeError(v, "map[string]interface {}");
    return;
  }
  if (!out.is_object()) out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = AsInterface(it.value());
}
template <class T>
  requires requires(Decoder& d, const Json& j, T& t) { Decode(d, j, t); }
void Value(Decoder& d, const Json& v, T& out) {
  Decode(d, v, out);
}

template <class T> constexpr const char* kGoType = "";
template <> constexpr const char* kGoType<std::string> = "string";
template <> constexpr const char* kGoType<Json> = "map[string]interface {}";
template <> constexpr const char* kGoType<StringMap> = "map[string]string";
template <> constexpr const char* kGoType<Connection> = "entities.Connection";
template <> constexpr const char* kGoType<TranslationString> = "entities.TranslationString";

// Lists are replaced; null clears them.
template <class T>
void Value(Decoder& d, const Json& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) {
    d.TypeError(v, std::string("[]") + kGoType<T>);
    return;
  }
  out.assign(v.size(), T{});
  for (size_t i = 0; i < v.size(); ++i) Value(d, v[i], out[i]);
}
// Maps gain the object's keys; null clears them.
template <class T>
void Value(Decoder& d, const Json& v, std::map<std::string, T>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_object()) {
    d.TypeError(v, std::string("map[string]") + kGoType<T>);
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    d.Entry(it.key(), [&] { Value(d, it.value(), item); });
    out[it.key()] = std::move(item);
  }
}
// Absent until the key brings a value; null makes it absent again.
template <class T>
void Value(Decoder& d, const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  Value(d, v, *out);
}

template <class R, class... M>
void Fields(Decoder& d, const Json& j, const char* type, R& out, const Field<R, M>&... fields) {
  const std::string_view names[] = {fields.key...};
  d.Object(j, type, names, [&](int i, const Json& v) {
    int k = 0;
    ((k++ == i ? Value(d, v, out.*(fields.member)) : void()), ...);
  });
}

template <class R, class M>
Field<R, M> F(std::string_view key, M R::*member) {
  return {key, member};
}

void Decode(Decoder& d, const Json& j, OAuth2ClientCredentialID& out) {
  using R = OAuth2ClientCredentialID;
  Fields(d, j, "OAuth2ClientCredentialID", out, F("beta", &R::Beta), F("gamma", &R::Gamma),
         F("prod", &R::Prod), F("gov", &R::Gov));
}

void Decode(Decoder& d, const Json& j, OAuth2ClientJWTConnection& out) {
  using R = OAuth2ClientJWTConnection;
  Fields(d, j, "OAuth2ClientJWTConnection", out, F("signingAlgorithm", &R::SigningAlgorithm),
         F("tokenUrl", &R::TokenURL), F("requiredHeaders", &R::RequiredHeaders),
         F("requiredClaims", &R::RequiredClaims),
         F("allowAdditionalHeaders", &R::AllowAdditionalHeaders),
         F("allowAdditionalClaims", &R::AllowAdditionalClaims),
         F("scopeRequired", &R::ScopeRequired), F("clientIdRequired", &R::ClientIDRequired),
         F("clientSecretRequired", &R::ClientSecretRequired));
}

void Decode(Decoder& d, const Json& j, OAuth2Grant& out) {
  using R = OAuth2Grant;
  Fields(d, j, "OAuth2Grant", out, F("authEndpoint", &R::AuthorizationEndpoint),
         F("tokenEndpoint", &R::TokenEndpoint), F("clientCredentialId", &R::ClientCredentialId),
         F("scopes", &R::Scopes));
}

void Decode(Decoder& d, const Json& j, OAuth2GrantTypes& out) {
  using R = OAuth2GrantTypes;
  Fields(d, j, "OAuth2GrantTypes", out, F("authorizationCode", &R::AuthorizationCode),
         F("clientCredentials", &R::ClientCredentials));
}

void Decode(Decoder& d, const Json& j, Connection& out) {
  using R = Connection;
  Fields(d, j, "Connection", out, F("name", &R::Name), F("scheme", &R::Scheme),
         F("target", &R::Target), F("autocreateCredentials", &R::AutocreateCredentials),
         F("oauth2ClientJWT", &R::OAuth2ClientJWT), F("oneOf", &R::OneOf),
         F("descriptionTranslationKey", &R::DescriptionTranslationKey),
         F("oauth2GrantTypes", &R::OAuth2GrantTypes));
}

void Decode(Decoder& d, const Json& j, ExtensionManifest& out) {
  using R = ExtensionManifest;
  Fields(d, j, "ExtensionManifest", out, F("id", &R::ID), F("info", &R::Info),
         F("version", &R::Version), F("settings", &R::Settings),
         F("connections", &R::Connections), F("metadata", &R::Metadata),
         F("appID", &R::LegacyAppID), F("appInfo", &R::LegacyAppInfo),
         F("validDomains", &R::ValidDomains));
}

void Decode(Decoder& d, const Json& j, CloudWatchSession& out) {
  using R = CloudWatchSession;
  Fields(d, j, "CloudWatchSession", out, F("streamAccessKey", &R::StreamAccessKey),
         F("streamSecretKey", &R::StreamSecretKey),
         F("streamSessionToken", &R::StreamSessionToken), F("streamArn", &R::StreamARN));
}

void Decode(Decoder& d, const Json& j, LogDrain& out) {
  using R = LogDrain;
  Fields(d, j, "LogDrain", out, F("id", &R::ID), F("collectorEndpoint", &R::CollectorEndpoint),
         F("brandAllowList", &R::BrandAllowList), F("cloudWatchSession", &R::CloudWatchSession));
}

void Decode(Decoder& d, const Json& j, DevelopSession& out) {
  using R = DevelopSession;
  Fields(d, j, "DevelopSession", out, F("developSessionId", &R::DevSessionID),
         F("extensionId", &R::ExtensionID), F("version", &R::Version), F("userId", &R::User),
         F("sessionExpires", &R::SessionEnd));
}

void Decode(Decoder& d, const Json& j, DevelopContext& out) {
  using R = DevelopContext;
  Fields(d, j, "DevelopContext", out, F("developSessionId", &R::DevSessionID),
         F("extensionId", &R::ExtensionID), F("version", &R::Version), F("userId", &R::User),
         F("privatePrefixes", &R::PrivatePrefixes), F("publicPrefixes", &R::PublicPrefixes),
         F("s3Context", &R::S3KeyToEtag), F("sessionExpires", &R::SessionEnd));
}

void Decode(Decoder& d, const Json& j, DevelopKeys& out) {
  using R = DevelopKeys;
  Fields(d, j, "DevelopKeys", out, F("private", &R::Private), F("public", &R::Public));
}

void Decode(Decoder& d, const Json& j, TranslationString& out) {
  using R = TranslationString;
  Fields(d, j, "TranslationString", out, F("text", &R::Text), F("context", &R::Context));
}

void Decode(Decoder& d, const Json& j, Translation& out) {
  using R = Translation;
  Fields(d, j, "Translation", out, F("meta", &R::Meta), F("strings", &R::Strings));
}

template <class T>
platform::Status Run(const Json& j, T& out) {
  Decoder d;
  Decode(d, j, out);
  return d.Result();
}

}  // namespace

// ------------------------------------------------------------------ encoding

Json ToJSON(const OAuth2ClientCredentialID& v) {
  Json o = Json::object();
  if (!v.Beta.empty()) o["beta"] = v.Beta;
  if (!v.Gamma.empty()) o["gamma"] = v.Gamma;
  if (!v.Prod.empty()) o["prod"] = v.Prod;
  if (!v.Gov.empty()) o["gov"] = v.Gov;
  return o;
}

Json ToJSON(const OAuth2ClientJWTConnection& v) {
  Json o = Json::object();
  o["signingAlgorithm"] = v.SigningAlgorithm;
  o["tokenUrl"] = v.TokenURL;
  o["requiredHeaders"] = StrList(v.RequiredHeaders);
  o["requiredClaims"] = StrList(v.RequiredClaims);
  o["allowAdditionalHeaders"] = v.AllowAdditionalHeaders;
  o["allowAdditionalClaims"] = v.AllowAdditionalClaims;
  o["scopeRequired"] = v.ScopeRequired;
  o["clientIdRequired"] = v.ClientIDRequired;
  o["clientSecretRequired"] = v.ClientSecretRequired;
  return o;
}

Json ToJSON(const OAuth2Grant& v) {
  Json o = Json::object();
  if (!v.AuthorizationEndpoint.empty()) o["authEndpoint"] = v.AuthorizationEndpoint;
  if (!v.TokenEndpoint.empty()) o["tokenEndpoint"] = v.TokenEndpoint;
  if (!v.ClientCredentialId.empty()) o["clientCredentialId"] = StrMap(v.ClientCredentialId);
  if (!v.Scopes.empty()) o["scopes"] = StrList(v.Scopes);
  return o;
}

Json ToJSON(const OAuth2GrantTypes& v) {
  Json o = Json::object();
  if (v.AuthorizationCode) o["authorizationCode"] = ToJSON(*v.AuthorizationCode);
  if (v.ClientCredentials) o["clientCredentials"] = ToJSON(*v.ClientCredentials);
  return o;
}

Json ToJSON(const Connection& v) {
  Json o = Json::object();
  o["name"] = v.Name;
  o["scheme"] = v.Scheme;
  o["target"] = v.Target;
  if (v.AutocreateCredentials) o["autocreateCredentials"] = true;
  if (v.OAuth2ClientJWT) o["oauth2ClientJWT"] = ToJSON(*v.OAuth2ClientJWT);
  if (!v.OneOf.empty()) o["oneOf"] = ToJSON(v.OneOf);
  if (!v.DescriptionTranslationKey.empty())
    o["descriptionTranslationKey"] = v.DescriptionTranslationKey;
  if (v.OAuth2GrantTypes) o["oauth2GrantTypes"] = ToJSON(*v.OAuth2GrantTypes);
  return o;
}

Json ToJSON(const ExtensionManifest& v) {
  Json o = Json::object();
  o["id"] = v.ID;
  o["info"] = StrMap(v.Info);
  o["version"] = v.Version;
  if (v.Settings) {
    Json a = Json::array();
    for (const auto& m : *v.Settings) a.push_back(StrMap(m));
    o["settings"] = a;
  } else {
    o["settings"] = nullptr;
  }
  if (v.Connections) {
    Json a = Json::array();
    for (const auto& c : *v.Connections) a.push_back(c);
    o["connections"] = a;
  } else {
    o["connections"] = nullptr;
  }
  o["metadata"] = v.Metadata.is_object() ? v.Metadata : Json(nullptr);
  if (!v.LegacyAppID.empty()) o["appID"] = v.LegacyAppID;
  if (!v.LegacyAppInfo.empty()) o["appInfo"] = StrMap(v.LegacyAppInfo);
  if (!v.ValidDomains.empty()) o["validDomains"] = StrList(v.ValidDomains);
  return o;
}

Json ToJSON(const Plugin& v) {
  return Json{{"ID", v.ID}, {"Name", v.Name}, {"Description", v.Description},
              {"Type", v.Type}, {"TemplateURL", v.TemplateURL}};
}

Json ToJSON(const Extension& v) {
  return Json{{"ID", v.ID},           {"TeamID", v.TeamID},   {"Name", v.Name},
              {"Description", v.Description}, {"Version", v.Version}, {"Plugins", ToJSON(v.Plugins)},
              {"party", v.Party}};
}

Json ToJSON(const ExtensionVersion& v) {
  return Json{{"Version", v.Version}, {"Published", v.Published}, {"Preview", v.Preview},
              {"SubmittedAt", v.SubmittedAt}, {"SubmittedBy", v.SubmittedBy}};
}

Json ToJSON(const PluginType& v) {
  return Json{{"Name", v.Name},
              {"Title", v.Title},
              {"Description", v.Description},
              {"TemplateURL", v.TemplateURL},
              {"Status", v.Status},
              {"TemplateManifestURL", v.TemplateManifestURL}};
}

Json ToJSON(const RolePermissions& v) {
  return Json{{"ViewExtension", v.ViewExtension},
              {"ShareExtension", v.ShareExtension},
              {"DeleteExtension", v.DeleteExtension},
              {"SubmitExtension", v.SubmitExtension},
              {"ChangeTeamOwner", v.ChangeTeamOwner},
              {"InviteTeamMember", v.InviteTeamMember},
              {"RemoveTeamMember", v.RemoveTeamMember},
              {"UpdateTeamMemberRole", v.UpdateTeamMemberRole}};
}

Json ToJSON(const TeamUser& v) {
  return Json{{"ID", v.ID},           {"FirstName", v.FirstName}, {"LastName", v.LastName},
              {"Email", v.Email},     {"Username", v.Username},   {"RoleID", v.RoleID},
              {"RoleName", v.RoleName}, {"Permissions", ToJSON(v.Permissions)}};
}

Json ToJSON(const Team& v) {
  return Json{{"ID", v.ID},
              {"ExtensionID", v.ExtensionID},
              {"Name", v.Name},
              {"CreatedAt", TimeJSON(v.CreatedAt)},
              {"Users", ToJSON(v.Users)}};
}

Json ToJSON(const Role& v) {
  return Json{{"ID", v.ID}, {"Name", v.Name}, {"Permissions", ToJSON(v.Permissions)}};
}

Json ToJSON(const Share& v) {
  return Json{{"ExtensionID", v.ExtensionID}, {"Version", v.Version},
              {"OrganizationID", v.OrganizationID}, {"State", v.State},
              {"Audience", v.Audience},       {"IsAutoUpdate", v.IsAutoUpdate},
              {"SharedBy", v.SharedBy}};
}

Json ToJSON(const Submission& v) {
  return Json{{"ID", v.ID},
              {"ExtensionID", v.ExtensionID},
              {"Version", v.Version},
              {"Status", v.Status},
              {"Report", v.Report},
              {"SubmittedBy", v.SubmittedBy},
              {"SubmittedAt", TimeJSON(v.SubmittedAt)},
              {"LastModifiedAt", TimeJSON(v.LastModifiedAt)}};
}

Json ToJSON(const CloudWatchSession& v) {
  return Json{{"streamAccessKey", v.StreamAccessKey},
              {"streamSecretKey", v.StreamSecretKey},
              {"streamSessionToken", v.StreamSessionToken},
              {"streamArn", v.StreamARN}};
}

Json ToJSON(const LogDrain& v) {
  Json o = Json::object();
  o["id"] = v.ID;
  if (!v.CollectorEndpoint.empty()) o["collectorEndpoint"] = v.CollectorEndpoint;
  o["brandAllowList"] = StrList(v.BrandAllowList);
  if (v.CloudWatchSession) o["cloudWatchSession"] = ToJSON(*v.CloudWatchSession);
  return o;
}

Json ToJSON(const Claims& v) {
  return Json{{"Issuer", v.Issuer},         {"Subject", v.Subject},
              {"Audience", v.Audience},     {"Expiration", v.Expiration},
              {"IssuedAt", v.IssuedAt},     {"Email", v.Email},
              {"FamilyName", v.FamilyName}, {"GivenName", v.GivenName},
              {"JTI", v.JTI},               {"Locale", v.Locale},
              {"Name", v.Name},             {"PreferredUsername", v.PreferredUsername}};
}

Json ToJSON(const Tokens& v) {
  return Json{{"OpenID", v.OpenID}, {"Access", v.Access}, {"ExpiresIn", v.ExpiresIn},
              {"Refresh", v.Refresh}, {"Scope", v.Scope}, {"Type", v.Type},
              {"State", v.State},   {"Claims", ToJSON(v.Claims)}};
}

Json ToJSON(const DevelopSession& v) {
  return Json{{"developSessionId", v.DevSessionID},
              {"extensionId", v.ExtensionID},
              {"version", v.Version},
              {"userId", v.User},
              {"sessionExpires", TimeJSON(v.SessionEnd)}};
}

Json ToJSON(const DevelopContext& v) {
  return Json{{"developSessionId", v.DevSessionID},
              {"extensionId", v.ExtensionID},
              {"version", v.Version},
              {"userId", v.User},
              {"privatePrefixes", StrList(v.PrivatePrefixes)},
              {"publicPrefixes", StrList(v.PublicPrefixes)},
              {"s3Context", StrMap(v.S3KeyToEtag)},
              {"sessionExpires", TimeJSON(v.SessionEnd)}};
}

Json ToJSON(const DevelopKeys& v) { return Json{{"private", v.Private}, {"public", v.Public}}; }

Json ToJSON(const DevelopRequest& v) {
  Json files = Json::object();
  for (const auto& [k, keys] : v.FilesToUpload) files[k] = ToJSON(keys);
  return Json{{"ExtensionID", v.ExtensionID},
              {"Version", v.Version},
              {"FilesToUpload", files},
              {"FileKeysToDelete", ToJSON(v.FileKeysToDelete)}};
}

Json ToJSON(const TranslationString& v) {
  Json o = Json::object();
  o["text"] = v.Text;
  if (!v.Context.empty()) o["context"] = v.Context;
  return o;
}

Json ToJSON(const Translation& v) {
  Json strings = Json::object();
  for (const auto& [k, s] : v.Strings) strings[k] = ToJSON(s);
  return Json{{"meta", StrMap(v.Meta)}, {"strings", strings}};
}

Json ToYAMLTree(const SessionInfo& v) {
  Json o = Json::object();
  if (!v.Filepath.empty()) o["filepath"] = v.Filepath;
  Json user = Json::object();
  if (!v.User.Name.empty()) user["name"] = v.User.Name;
  if (!v.User.Username.empty()) user["username"] = v.User.Username;
  if (!v.User.Email.empty()) user["email"] = v.User.Email;
  if (!v.User.ID.empty()) user["id"] = v.User.ID;
  if (!user.empty()) o["user"] = user;
  if (!v.Datacenter.empty()) o["datacenter"] = v.Datacenter;
  if (!v.Expiration.IsZero()) o["expiration"] = FormatRFC3339Nano(v.Expiration);
  return o;
}

Json ToYAMLTree(const LdapSessionInfo& v) {
  Json o = Json::object();
  if (!v.Filepath.empty()) o["filepath"] = v.Filepath;
  if (!v.User.empty()) o["user"] = v.User;
  if (!v.Datacenter.empty()) o["datacenter"] = v.Datacenter;
  if (!v.Groups.empty()) o["groups"] = StrList(v.Groups);
  return o;
}

platform::Status FromJSON(const Json& j, OAuth2ClientCredentialID& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, OAuth2ClientJWTConnection& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, OAuth2Grant& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, OAuth2GrantTypes& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, Connection& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, ExtensionManifest& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, CloudWatchSession& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, LogDrain& out) { return Run(j, out); }
platform::Status FromJSON(const Json& j, DevelopSession& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, DevelopContext& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, DevelopKeys& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, TranslationString& out) {
  return Run(j, out);
}
platform::Status FromJSON(const Json& j, Translation& out) {
  return Run(j, out);
}

}  // namespace internal::entities
