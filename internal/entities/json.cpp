// JSON forms of the records, written and read the way Go's encoding/json
// handles the same structs.

#include <string_view>

#include "internal/entities/entities.h"
#include "platform/gojson/gojson.h"
#include "platform/jsonfields/jsonfields.h"
#include "platform/timefmt/timefmt.h"

namespace internal::entities {
namespace {

using platform::timefmt::FormatRFC3339Nano;

// Times are written as the text FormatRFC3339Nano gives for them; the encoder's Time overload and
// both ToYAMLTree forms use the same formatting, so a time reads the same wherever it appears.
Json TimeJSON(const Time& t) { return FormatRFC3339Nano(t); }

// Builds an array of the strings in their order. An empty vector gives an empty array, not null,
// so a caller that wants the key left out must test for empty first, as the LdapSessionInfo tree
// does for "groups".
Json StrList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// ------------------------------------------------------------------ decoding

// Numbers as Go holds them in an interface{} value: float64.
Json AsInterface(const Json& v) {
  // Every number kind, including integers and unsigned values, becomes a double, as a Go
  // interface{} value holds it. A large integer such as 9007199254740993 therefore comes back as
  // the nearest double, 9007199254740992.
  if (v.is_number()) return v.get<double>();
  // Arrays and objects are rebuilt item by item so that numbers at any depth are converted too.
  // Strings, booleans and null fall through to the final return unchanged.
  if (v.is_array()) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(AsInterface(item));
    return a;
  }
  if (v.is_object()) {
    Json o = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) platform::gojson::AppendNew(o, it.key(), AsInterface(it.value()));
    return o;
  }
  return v;
}

// Keeps only the first decoding failure; later errors are dropped, so Result reports whichever
// field failed first in visiting order. Decoding does not stop at that failure. struct_ and stack_
// supply the record name and key path that TypeError puts into its message.
class Decoder {
 public:
  // Success is an empty first_, and any recorded text becomes a failed Status. A caller must check
  // this after the whole tree has been walked, because fields keep being decoded after the first
  // failure.
  platform::Status Result() const {
    if (first_.empty()) return {};
    return platform::Fail(first_);
  }

  // Only the first error is recorded. The kind word follows the JSON value: all three number kinds
  // map to "number", and any kind not listed, null included, is reported as "null".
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
    // At the top, with no key pushed, the message names only the Go type. For example, the array
    // [1] decoded as a Connection gives "json: cannot unmarshal array into Go value of type
    // entities.Connection".
    if (stack_.empty()) {
      first_ = "json: cannot unmarshal " + kind + " into Go value of type " + std::string(gotype);
      return;
    }
    // Inside a field, the pushed keys are joined with dots after the innermost record's name. A
    // number under "scheme" in a Connection gives "...into Go struct field Connection.scheme of
    // type string". Because stack_ is never reset on entering a nested record, a bad "tokenUrl"
    // reads as OAuth2ClientJWTConnection.oauth2ClientJWT.tokenUrl.
    std::string path;
    for (const auto& s : stack_) path += (path.empty() ? "" : ".") + s;
    first_ = "json: cannot unmarshal " + kind + " into Go struct field " + struct_ + "." + path +
             " of type " + std::string(gotype);
  }
  // Records failures that are not kind mismatches, such as time text that does not parse. Like
  // TypeError, it keeps only the first failure.
  void Fail(const std::string& text) {
    if (first_.empty()) first_ = text;
  }

  // Runs body inside an object of the named record; null is left alone and
  // any other kind is a type error.
  template <class F>
  void Object(const Json& j, const char* type, F body) {
    if (j.is_null()) return;
    if (!j.is_object()) {
      TypeError(j, std::string("entities.") + type);
      return;
    }
    // struct_ is saved and restored around body. After a nested record returns, errors in the
    // outer record's later fields then name the outer record again rather than the inner one.
    std::string saved = struct_;
    struct_ = type;
    body();
    struct_ = saved;
  }

  // Inside a field or a map entry: errors name its key.
  template <class F>
  void Entry(std::string_view key, F f) {
    // The key stays pushed exactly while f runs, so any error raised inside f, at any depth,
    // includes this key in its path. Map keys are pushed the same way as field names.
    stack_.emplace_back(key);
    f();
    stack_.pop_back();
  }

 private:
  // Record name for struct-field messages; it is set only by Object and is empty at the top level.
  std::string struct_;
  // Keys from the outermost Entry inward; empty means the value being decoded is the top-level
  // one.
  std::vector<std::string> stack_;
  // Text of the first error; empty means no error has been recorded yet.
  std::string first_;
};

namespace jf = platform::jsonfields;
using jf::Key;
using jf::OmitEmpty;

// Every record's keys, written and read through the same table.
constexpr auto kCredentialIDFields =
    jf::Fields(OmitEmpty("beta", &OAuth2ClientCredentialID::Beta), OmitEmpty("gamma", &OAuth2ClientCredentialID::Gamma),
               OmitEmpty("prod", &OAuth2ClientCredentialID::Prod), OmitEmpty("gov", &OAuth2ClientCredentialID::Gov));

constexpr auto kClientJWTFields = jf::Fields(
    Key("signingAlgorithm", &OAuth2ClientJWTConnection::SigningAlgorithm),
    Key("tokenUrl", &OAuth2ClientJWTConnection::TokenURL),
    Key("requiredHeaders", &OAuth2ClientJWTConnection::RequiredHeaders),
    Key("requiredClaims", &OAuth2ClientJWTConnection::RequiredClaims),
    Key("allowAdditionalHeaders", &OAuth2ClientJWTConnection::AllowAdditionalHeaders),
    Key("allowAdditionalClaims", &OAuth2ClientJWTConnection::AllowAdditionalClaims),
    Key("scopeRequired", &OAuth2ClientJWTConnection::ScopeRequired),
    Key("clientIdRequired", &OAuth2ClientJWTConnection::ClientIDRequired),
    Key("clientSecretRequired", &OAuth2ClientJWTConnection::ClientSecretRequired));

constexpr auto kGrantFields = jf::Fields(OmitEmpty("authEndpoint", &OAuth2Grant::AuthorizationEndpoint),
                                         OmitEmpty("tokenEndpoint", &OAuth2Grant::TokenEndpoint),
                                         OmitEmpty("clientCredentialId", &OAuth2Grant::ClientCredentialId),
                                         OmitEmpty("scopes", &OAuth2Grant::Scopes));

constexpr auto kGrantTypesFields = jf::Fields(OmitEmpty("authorizationCode", &OAuth2GrantTypes::AuthorizationCode),
                                              OmitEmpty("clientCredentials", &OAuth2GrantTypes::ClientCredentials));

// "scheme" is read by the string Value, which rejects arrays. For that reason GetConnections in
// manifest.cpp joins a scheme list into one text before decoding, and it also erases
// "oauth2GrantTypes" first.
constexpr auto kConnectionFields =
    jf::Fields(Key("name", &Connection::Name), Key("scheme", &Connection::Scheme), Key("target", &Connection::Target),
               OmitEmpty("autocreateCredentials", &Connection::AutocreateCredentials),
               OmitEmpty("oauth2ClientJWT", &Connection::OAuth2ClientJWT), OmitEmpty("oneOf", &Connection::OneOf),
               OmitEmpty("descriptionTranslationKey", &Connection::DescriptionTranslationKey),
               OmitEmpty("oauth2GrantTypes", &Connection::OAuth2GrantTypes));

constexpr auto kManifestFields = jf::Fields(
    Key("id", &ExtensionManifest::ID), Key("info", &ExtensionManifest::Info), Key("version", &ExtensionManifest::Version),
    Key("settings", &ExtensionManifest::Settings), Key("connections", &ExtensionManifest::Connections),
    Key("metadata", &ExtensionManifest::Metadata), OmitEmpty("appID", &ExtensionManifest::LegacyAppID),
    OmitEmpty("appInfo", &ExtensionManifest::LegacyAppInfo), OmitEmpty("validDomains", &ExtensionManifest::ValidDomains));

constexpr auto kCloudWatchFields = jf::Fields(Key("streamAccessKey", &CloudWatchSession::StreamAccessKey),
                                              Key("streamSecretKey", &CloudWatchSession::StreamSecretKey),
                                              Key("streamSessionToken", &CloudWatchSession::StreamSessionToken),
                                              Key("streamArn", &CloudWatchSession::StreamARN));

constexpr auto kLogDrainFields =
    jf::Fields(Key("id", &LogDrain::ID), OmitEmpty("collectorEndpoint", &LogDrain::CollectorEndpoint),
               Key("brandAllowList", &LogDrain::BrandAllowList), OmitEmpty("cloudWatchSession", &LogDrain::CloudWatchSession));

constexpr auto kDevelopSessionFields =
    jf::Fields(Key("developSessionId", &DevelopSession::DevSessionID), Key("extensionId", &DevelopSession::ExtensionID),
               Key("version", &DevelopSession::Version), Key("userId", &DevelopSession::User),
               Key("sessionExpires", &DevelopSession::SessionEnd));

constexpr auto kDevelopContextFields =
    jf::Fields(Key("developSessionId", &DevelopContext::DevSessionID), Key("extensionId", &DevelopContext::ExtensionID),
               Key("version", &DevelopContext::Version), Key("userId", &DevelopContext::User),
               Key("privatePrefixes", &DevelopContext::PrivatePrefixes),
               Key("publicPrefixes", &DevelopContext::PublicPrefixes), Key("s3Context", &DevelopContext::S3KeyToEtag),
               Key("sessionExpires", &DevelopContext::SessionEnd));

constexpr auto kDevelopKeysFields = jf::Fields(Key("private", &DevelopKeys::Private), Key("public", &DevelopKeys::Public));

constexpr auto kTranslationStringFields =
    jf::Fields(Key("text", &TranslationString::Text), OmitEmpty("context", &TranslationString::Context));

constexpr auto kTranslationFields = jf::Fields(Key("meta", &Translation::Meta), Key("strings", &Translation::Strings));

// Records printed under their field names.
constexpr auto kPluginFields = jf::Fields(Key("ID", &Plugin::ID), Key("Name", &Plugin::Name),
                                          Key("Description", &Plugin::Description), Key("Type", &Plugin::Type),
                                          Key("TemplateURL", &Plugin::TemplateURL));

// This table, and the tables after it down to kDevelopRequestFields, are used in this file only by
// ToJSON; none of their records has a Decode or FromJSON overload here.
constexpr auto kExtensionFields =
    jf::Fields(Key("ID", &Extension::ID), Key("TeamID", &Extension::TeamID), Key("Name", &Extension::Name),
               Key("Description", &Extension::Description), Key("Version", &Extension::Version),
               Key("Plugins", &Extension::Plugins), Key("party", &Extension::Party));

constexpr auto kExtensionVersionFields =
    jf::Fields(Key("Version", &ExtensionVersion::Version), Key("Published", &ExtensionVersion::Published),
               Key("Preview", &ExtensionVersion::Preview), Key("SubmittedAt", &ExtensionVersion::SubmittedAt),
               Key("SubmittedBy", &ExtensionVersion::SubmittedBy));

constexpr auto kPluginTypeFields =
    jf::Fields(Key("Name", &PluginType::Name), Key("Title", &PluginType::Title),
               Key("Description", &PluginType::Description), Key("TemplateURL", &PluginType::TemplateURL),
               Key("Status", &PluginType::Status), Key("TemplateManifestURL", &PluginType::TemplateManifestURL));

constexpr auto kRolePermissionsFields = jf::Fields(
    Key("ViewExtension", &RolePermissions::ViewExtension), Key("ShareExtension", &RolePermissions::ShareExtension),
    Key("DeleteExtension", &RolePermissions::DeleteExtension), Key("SubmitExtension", &RolePermissions::SubmitExtension),
    Key("ChangeTeamOwner", &RolePermissions::ChangeTeamOwner),
    Key("InviteTeamMember", &RolePermissions::InviteTeamMember),
    Key("RemoveTeamMember", &RolePermissions::RemoveTeamMember),
    Key("UpdateTeamMemberRole", &RolePermissions::UpdateTeamMemberRole));

constexpr auto kTeamUserFields =
    jf::Fields(Key("ID", &TeamUser::ID), Key("FirstName", &TeamUser::FirstName), Key("LastName", &TeamUser::LastName),
               Key("Email", &TeamUser::Email), Key("Username", &TeamUser::Username), Key("RoleID", &TeamUser::RoleID),
               Key("RoleName", &TeamUser::RoleName), Key("Permissions", &TeamUser::Permissions));

constexpr auto kTeamFields = jf::Fields(Key("ID", &Team::ID), Key("ExtensionID", &Team::ExtensionID),
                                        Key("Name", &Team::Name), Key("CreatedAt", &Team::CreatedAt),
                                        Key("Users", &Team::Users));

constexpr auto kRoleFields =
    jf::Fields(Key("ID", &Role::ID), Key("Name", &Role::Name), Key("Permissions", &Role::Permissions));

constexpr auto kShareFields =
    jf::Fields(Key("ExtensionID", &Share::ExtensionID), Key("Version", &Share::Version),
               Key("OrganizationID", &Share::OrganizationID), Key("State", &Share::State),
               Key("Audience", &Share::Audience), Key("IsAutoUpdate", &Share::IsAutoUpdate),
               Key("SharedBy", &Share::SharedBy));

constexpr auto kSubmissionFields =
    jf::Fields(Key("ID", &Submission::ID), Key("ExtensionID", &Submission::ExtensionID),
               Key("Version", &Submission::Version), Key("Status", &Submission::Status),
               Key("Report", &Submission::Report), Key("SubmittedBy", &Submission::SubmittedBy),
               Key("SubmittedAt", &Submission::SubmittedAt), Key("LastModifiedAt", &Submission::LastModifiedAt));

constexpr auto kClaimsFields =
    jf::Fields(Key("Issuer", &Claims::Issuer), Key("Subject", &Claims::Subject), Key("Audience", &Claims::Audience),
               Key("Expiration", &Claims::Expiration), Key("IssuedAt", &Claims::IssuedAt),
               Key("Email", &Claims::Email), Key("FamilyName", &Claims::FamilyName),
               Key("GivenName", &Claims::GivenName), Key("JTI", &Claims::JTI), Key("Locale", &Claims::Locale),
               Key("Name", &Claims::Name), Key("PreferredUsername", &Claims::PreferredUsername));

constexpr auto kTokensFields =
    jf::Fields(Key("OpenID", &Tokens::OpenID), Key("Access", &Tokens::Access), Key("ExpiresIn", &Tokens::ExpiresIn),
               Key("Refresh", &Tokens::Refresh), Key("Scope", &Tokens::Scope), Key("Type", &Tokens::Type),
               Key("State", &Tokens::State), Key("Claims", &Tokens::Claims));

constexpr auto kDevelopRequestFields =
    jf::Fields(Key("ExtensionID", &DevelopRequest::ExtensionID), Key("Version", &DevelopRequest::Version),
               Key("FilesToUpload", &DevelopRequest::FilesToUpload),
               Key("FileKeysToDelete", &DevelopRequest::FileKeysToDelete));

// Declared ahead so that the Value templates and ReadFields, which are defined before these
// bodies, can reach the Decode of a record nested inside another record's field.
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
  // Numbers, booleans, arrays and objects are not turned into text. For example, 5 gives "cannot
  // unmarshal number ... of type string", and out keeps its earlier value.
  d.TypeError(v, "string");
}
void Value(Decoder& d, const Json& v, bool& out) {
  if (v.is_null()) return;
  if (v.is_boolean()) {
    out = v.get<bool>();
    return;
  }
  // Only true or false are accepted. The number 0 or the text "true" is a type error, and out is
  // left unchanged.
  d.TypeError(v, "bool");
}
void Value(Decoder& d, const Json& v, Time& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    d.TypeError(v, "time.Time");
    return;
  }
  // Only strings reach the parser. A parse failure is reported with the parser's own error text
  // instead of a type error, and out keeps its earlier value.
  auto t = platform::timefmt::ParseRFC3339(v.get<std::string>());
  if (!t) {
    d.Fail(t.error().Text());
    return;
  }
  out = *t;
}
// A free-form object (Go's map[string]interface{}).
void Value(Decoder& d, const Json& v, Json& out) {
  // Unlike text, bool and time, a null here does not leave the value alone: it sets out to null,
  // the form of a nil map.
  if (v.is_null()) {
    out = nullptr;
    return;
  }
  if (!v.is_object()) {
    d.TypeError(v, "map[string]interface {}");
    return;
  }
  // An out that is not an object, or is an empty one, is rebuilt from v. An out that already holds
  // keys keeps them and gains or overwrites v's keys. For example, {"a":1} read into {"b":"x"}
  // keeps b and adds a as the double 1.0.
  if (!out.is_object() || out.empty()) {
    out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) platform::gojson::AppendNew(out, it.key(), AsInterface(it.value()));
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = AsInterface(it.value());
}
// Applies only to types that have a Decode overload. Records are decoded in place, so fields
// absent from v keep out's earlier values instead of being reset.
template <class T>
  requires requires(Decoder& d, const Json& j, T& t) { Decode(d, j, t); }
void Value(Decoder& d, const Json& v, T& out) {
  Decode(d, v, out);
}

// Go type names for list and map error messages. Only the specialized types have a name here, so a
// vector<Connection> given a string reports "[]entities.Connection".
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
  // The list is resized to v's length, and every slot starts from a default T, so old elements are
  // never merged into; [x] read into a three-item list leaves one item. Items are not pushed with
  // Entry, so an error in any item is reported under the list's own key, with no index.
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
  // Keys already in out but missing from v stay. Each key in v gets a freshly decoded T rather
  // than merging into the old value. The item is stored even when its value failed to decode,
  // holding whatever was decoded, so the map still gains the key.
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
  // A value already present is decoded into in place, so a nested record keeps the fields the
  // object omits; an absent one is default-constructed first. A value of the wrong kind still
  // leaves out holding a default value, with the type error recorded.
  if (!out) out.emplace();
  Value(d, v, *out);
}

// A record's fields from an object, as its table names them.
template <class R, class... M>
void ReadFields(Decoder& d, const Json& j, const char* type, R& out, const jf::Table<R, M...>& table) {
  // Object first skips null or rejects non-objects and sets the record name. Each key jf::Read
  // hands back is then decoded with that key pushed, so errors in nested records carry the full
  // path.
  d.Object(j, type, [&] {
    jf::Read(j, out, table, [&](std::string_view key, const Json& v, auto& member) {
      d.Entry(key, [&] { Value(d, v, member); });
    });
  });
}

// Each overload passes the record name without the "entities." prefix; Object adds that prefix
// only for top-level type errors, while struct-field messages use the bare name.
void Decode(Decoder& d, const Json& j, OAuth2ClientCredentialID& out) {
  ReadFields(d, j, "OAuth2ClientCredentialID", out, kCredentialIDFields);
}
void Decode(Decoder& d, const Json& j, OAuth2ClientJWTConnection& out) {
  ReadFields(d, j, "OAuth2ClientJWTConnection", out, kClientJWTFields);
}
void Decode(Decoder& d, const Json& j, OAuth2Grant& out) { ReadFields(d, j, "OAuth2Grant", out, kGrantFields); }
void Decode(Decoder& d, const Json& j, OAuth2GrantTypes& out) {
  ReadFields(d, j, "OAuth2GrantTypes", out, kGrantTypesFields);
}
void Decode(Decoder& d, const Json& j, Connection& out) { ReadFields(d, j, "Connection", out, kConnectionFields); }
void Decode(Decoder& d, const Json& j, ExtensionManifest& out) {
  ReadFields(d, j, "ExtensionManifest", out, kManifestFields);
}
void Decode(Decoder& d, const Json& j, CloudWatchSession& out) {
  ReadFields(d, j, "CloudWatchSession", out, kCloudWatchFields);
}
void Decode(Decoder& d, const Json& j, LogDrain& out) { ReadFields(d, j, "LogDrain", out, kLogDrainFields); }
void Decode(Decoder& d, const Json& j, DevelopSession& out) {
  ReadFields(d, j, "DevelopSession", out, kDevelopSessionFields);
}
void Decode(Decoder& d, const Json& j, DevelopContext& out) {
  ReadFields(d, j, "DevelopContext", out, kDevelopContextFields);
}
void Decode(Decoder& d, const Json& j, DevelopKeys& out) { ReadFields(d, j, "DevelopKeys", out, kDevelopKeysFields); }
void Decode(Decoder& d, const Json& j, TranslationString& out) {
  ReadFields(d, j, "TranslationString", out, kTranslationStringFields);
}
void Decode(Decoder& d, const Json& j, Translation& out) { ReadFields(d, j, "Translation", out, kTranslationFields); }

template <class T>
platform::Status Run(const Json& j, T& out) {
  // A fresh Decoder per call keeps errors from earlier calls out of this result. out may already
  // be partly filled when a failure is returned, because decoding continues past the first error.
  Decoder d;
  Decode(d, j, out);
  return d.Result();
}

}  // namespace

// ------------------------------------------------------------------ encoding

namespace {

// Field values as Go's encoder writes them.
struct JsonPut {
  // The overload set that jf::Write applies to each member; overload resolution on the member's
  // type chooses the JSON form.
  Json operator()(const std::string& v) const { return v; }
  Json operator()(bool v) const { return v; }
  Json operator()(std::int64_t v) const { return v; }
  Json operator()(const Time& t) const { return TimeJSON(t); }
  // A free-form object (Go's map[string]interface{}): anything else is nil.
  Json operator()(const Json& v) const { return v.is_object() ? v : Json(nullptr); }
  // Free-form items in a list are copied as they are. They skip the object-or-null rule of the
  // single-value overload, so a string item stays a string. This non-template overload wins over
  // the vector<T> template.
  Json operator()(const std::vector<Json>& v) const {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(item);
    return a;
  }
  // Other lists convert each item with the overload for its type. An empty vector gives [] rather
  // than null.
  template <class T>
  Json operator()(const std::vector<T>& v) const {
    Json a = Json::array();
    for (const auto& item : v) a.push_back((*this)(item));
    return a;
  }
  // Keys come from std::map iteration, so they are added in ascending key order whatever order
  // they were inserted in.
  template <class T>
  Json operator()(const std::map<std::string, T>& m) const {
    Json o = Json::object();
    for (const auto& [k, item] : m) platform::gojson::AppendNew(o, k, (*this)(item));
    return o;
  }
  template <class T>
  Json operator()(const std::optional<T>& v) const {
    // An empty optional is written as null; a present one is written with the overload for its
    // contained type.
    return v ? (*this)(*v) : Json(nullptr);
  }
  template <class T>
    requires requires(const T& t) { ToJSON(t); }
  // Records are written through their own ToJSON, which is how a nested record, such as a
  // Connection's oauth2ClientJWT, becomes an object inside its parent.
  Json operator()(const T& v) const {
    return ToJSON(v);
  }
};

template <class R, class... M>
Json WriteFields(const R& v, const jf::Table<R, M...>& table) {
  // The table fixes the key names and their order, and JsonPut chooses each value's form, so the
  // same table that drives ReadFields also shapes the output.
  return jf::Write(v, table, JsonPut{});
}

}  // namespace

Json ToJSON(const OAuth2ClientCredentialID& v) { return WriteFields(v, kCredentialIDFields); }
Json ToJSON(const OAuth2ClientJWTConnection& v) { return WriteFields(v, kClientJWTFields); }
Json ToJSON(const OAuth2Grant& v) {
  // The table writes the key first; it is then dropped here when the present credential map has no
  // entries.
  Json o = WriteFields(v, kGrantFields);
  // An empty credential map is left out like every other empty key.
  if (v.ClientCredentialId && v.ClientCredentialId->empty()) o.erase("clientCredentialId");
  return o;
}
Json ToJSON(const OAuth2GrantTypes& v) { return WriteFields(v, kGrantTypesFields); }
Json ToJSON(const Connection& v) { return WriteFields(v, kConnectionFields); }
Json ToJSON(const ExtensionManifest& v) { return WriteFields(v, kManifestFields); }
Json ToJSON(const Plugin& v) { return WriteFields(v, kPluginFields); }
Json ToJSON(const Extension& v) { return WriteFields(v, kExtensionFields); }
Json ToJSON(const ExtensionVersion& v) { return WriteFields(v, kExtensionVersionFields); }
Json ToJSON(const PluginType& v) { return WriteFields(v, kPluginTypeFields); }
Json ToJSON(const RolePermissions& v) { return WriteFields(v, kRolePermissionsFields); }
Json ToJSON(const TeamUser& v) { return WriteFields(v, kTeamUserFields); }
Json ToJSON(const Team& v) { return WriteFields(v, kTeamFields); }
Json ToJSON(const Role& v) { return WriteFields(v, kRoleFields); }
Json ToJSON(const Share& v) { return WriteFields(v, kShareFields); }
Json ToJSON(const Submission& v) { return WriteFields(v, kSubmissionFields); }
Json ToJSON(const CloudWatchSession& v) { return WriteFields(v, kCloudWatchFields); }
Json ToJSON(const LogDrain& v) { return WriteFields(v, kLogDrainFields); }
Json ToJSON(const Claims& v) { return WriteFields(v, kClaimsFields); }
Json ToJSON(const Tokens& v) { return WriteFields(v, kTokensFields); }
Json ToJSON(const DevelopSession& v) { return WriteFields(v, kDevelopSessionFields); }
Json ToJSON(const DevelopContext& v) { return WriteFields(v, kDevelopContextFields); }
Json ToJSON(const DevelopKeys& v) { return WriteFields(v, kDevelopKeysFields); }
Json ToJSON(const DevelopRequest& v) { return WriteFields(v, kDevelopRequestFields); }
Json ToJSON(const TranslationString& v) { return WriteFields(v, kTranslationStringFields); }
Json ToJSON(const Translation& v) { return WriteFields(v, kTranslationFields); }

// Builds the tree by hand rather than from a table. Each key is set only when its value is
// non-empty, and "user" is set only when at least one of its four fields is set, so an all-empty
// SessionInfo gives {}.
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
  // A zero expiration is left out; any other expiration is written with the same text formatting
  // as JSON times.
  if (!v.Expiration.IsZero()) o["expiration"] = FormatRFC3339Nano(v.Expiration);
  return o;
}

// Follows the same rule as the SessionInfo tree: each key appears only when its value is
// non-empty, and "groups" becomes a list only when it has at least one name.
Json ToYAMLTree(const LdapSessionInfo& v) {
  Json o = Json::object();
  if (!v.Filepath.empty()) o["filepath"] = v.Filepath;
  if (!v.User.empty()) o["user"] = v.User;
  if (!v.Datacenter.empty()) o["datacenter"] = v.Datacenter;
  if (!v.Groups.empty()) o["groups"] = StrList(v.Groups);
  return o;
}

// A null input leaves out untouched and returns success, because Object ignores null. Any other
// non-object fails with the top-level "Go value of type entities.OAuth2ClientCredentialID"
// message.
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
// Used by GetConnections in manifest.cpp, which ignores the returned Status, so a field that fails
// to decode simply keeps its default there.
platform::Status FromJSON(const Json& j, Connection& out) {
  return Run(j, out);
}
// Fields absent from j keep whatever out already held, so callers wanting a clean record must pass
// a freshly constructed one.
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
// Translation reads "meta" through the free-form Value for Json, so numbers under "meta" become
// doubles, while "strings" items go through the TranslationString decoder.
platform::Status FromJSON(const Json& j, Translation& out) {
  return Run(j, out);
}

}  // namespace internal::entities
