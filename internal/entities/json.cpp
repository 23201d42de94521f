// JSON forms of the records, written and read the way Go's encoding/json
// handles the same structs.

#include <initializer_list>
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
      case Json::value_t::number_float: {
        auto f = platform::gojson::FormatFloat(v.get<double>());
        kind = "number " + f.value_or("");
        break;
      }
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: kind = "number " + v.dump(); break;
      default: kind = "null";
    }
    // Go names a mistyped text, flag or list as "number"; only failed whole
    // numbers carry their digits.
    if (gotype != "int64" && kind.starts_with("number")) kind = "number";
    if (stack_.empty()) {
      first_ = "json: cannot unmarshal " + kind + " into Go value of type " + std::string(gotype);
      return;
    }
    std::string path;
    for (const auto& s : stack_) path += (path.empty() ? "" : ".") + s;
    first_ = "json: cannot unmarshal " + kind + " into Go struct field " + struct_ + "." + path +
             " of type " + std::string(gotype);
  }

  // Calls on_field(index, value) for every key of an object that names one of
  // the fields, matched exactly or else ignoring ASCII case.
  template <class F>
  void Object(const Json& j, const char* type, std::initializer_list<std::string_view> names,
              F on_field) {
    if (j.is_null()) return;
    if (!j.is_object()) {
      TypeError(j, std::string("entities.") + type);
      return;
    }
    std::string saved = struct_;
    struct_ = type;
    for (auto it = j.begin(); it != j.end(); ++it) {
      int idx = -1, k = 0;
      for (auto n : names) {
        if (n == it.key()) {
          idx = k;
          break;
        }
        ++k;
      }
      if (idx < 0) {
        k = 0;
        for (auto n : names) {
          if (EqualFoldASCII(n, it.key())) {
            idx = k;
            break;
          }
          ++k;
        }
      }
      if (idx < 0) continue;
      stack_.emplace_back(*(names.begin() + idx));
      on_field(idx, it.value());
      stack_.pop_back();
    }
    struct_ = saved;
  }

  void Str(const Json& v, std::string& out) {
    if (v.is_null()) return;
    if (v.is_string()) {
      out = v.get<std::string>();
      return;
    }
    TypeError(v, "string");
  }
  void Bool(const Json& v, bool& out) {
    if (v.is_null()) return;
    if (v.is_boolean()) {
      out = v.get<bool>();
      return;
    }
    TypeError(v, "bool");
  }
  void List(const Json& v, std::vector<std::string>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) {
      TypeError(v, "[]string");
      return;
    }
    out.assign(v.size(), "");
    for (size_t i = 0; i < v.size(); ++i) Str(v[i], out[i]);
  }
  void List(const Json& v, std::optional<std::vector<std::string>>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_array()) {
      TypeError(v, "[]string");
      return;
    }
    std::vector<std::string> list;
    List(v, list);
    out = std::move(list);
  }
  void Map(const Json& v, StringMap& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_object()) {
      TypeError(v, "map[string]string");
      return;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string s;
      stack_.push_back(it.key());
      Str(it.value(), s);
      stack_.pop_back();
      out[it.key()] = std::move(s);
    }
  }
  void Map(const Json& v, std::optional<StringMap>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_object()) {
      TypeError(v, "map[string]string");
      return;
    }
    if (!out) out.emplace();
    Map(v, *out);
  }
  void When(const Json& v, Time& out) {
    if (v.is_null()) return;
    if (!v.is_string()) {
      TypeError(v, "time.Time");
      return;
    }
    auto t = platform::timefmt::ParseRFC3339(v.get<std::string>());
    if (!t) {
      if (first_.empty()) first_ = t.error().Text();
      return;
    }
    out = *t;
  }
  // A free-form object (Go's map[string]interface{}).
  void FreeObject(const Json& v, Json& out) {
    if (v.is_null()) {
      out = nullptr;
      return;
    }
    if (!v.is_object()) {
      TypeError(v, "map[string]interface {}");
      return;
    }
    if (!out.is_object()) out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = AsInterface(it.value());
  }

 private:
  std::string struct_;
  std::vector<std::string> stack_;
  std::string first_;
};

void Decode(Decoder& d, const Json& j, OAuth2ClientCredentialID& out) {
  d.Object(j, "OAuth2ClientCredentialID", {"beta", "gamma", "prod", "gov"},
           [&](int i, const Json& v) {
             std::string* f[] = {&out.Beta, &out.Gamma, &out.Prod, &out.Gov};
             d.Str(v, *f[i]);
           });
}

void Decode(Decoder& d, const Json& j, OAuth2ClientJWTConnection& out) {
  d.Object(j, "OAuth2ClientJWTConnection",
           {"signingAlgorithm", "tokenUrl", "requiredHeaders", "requiredClaims",
            "allowAdditionalHeaders", "allowAdditionalClaims", "scopeRequired",
            "clientIdRequired", "clientSecretRequired"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.SigningAlgorithm); break;
               case 1: d.Str(v, out.TokenURL); break;
               case 2: d.List(v, out.RequiredHeaders); break;
               case 3: d.List(v, out.RequiredClaims); break;
               case 4: d.Bool(v, out.AllowAdditionalHeaders); break;
               case 5: d.Bool(v, out.AllowAdditionalClaims); break;
               case 6: d.Bool(v, out.ScopeRequired); break;
               case 7: d.Bool(v, out.ClientIDRequired); break;
               case 8: d.Bool(v, out.ClientSecretRequired); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, OAuth2Grant& out) {
  d.Object(j, "OAuth2Grant", {"authEndpoint", "tokenEndpoint", "clientCredentialId", "scopes"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.AuthorizationEndpoint); break;
               case 1: d.Str(v, out.TokenEndpoint); break;
               case 2: d.Map(v, out.ClientCredentialId); break;
               case 3: d.List(v, out.Scopes); break;
             }
           });
}

template <class T>
void DecodeOptional(Decoder& d, const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  Decode(d, v, *out);
}

void Decode(Decoder& d, const Json& j, OAuth2GrantTypes& out) {
  d.Object(j, "OAuth2GrantTypes", {"authorizationCode", "clientCredentials"},
           [&](int i, const Json& v) {
             DecodeOptional(d, v, i == 0 ? out.AuthorizationCode : out.ClientCredentials);
           });
}

void Decode(Decoder& d, const Json& j, Connection& out) {
  d.Object(j, "Connection",
           {"name", "scheme", "target", "autocreateCredentials", "oauth2ClientJWT", "oneOf",
            "descriptionTranslationKey", "oauth2GrantTypes"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.Name); break;
               case 1: d.Str(v, out.Scheme); break;
               case 2: d.Str(v, out.Target); break;
               case 3: d.Bool(v, out.AutocreateCredentials); break;
               case 4: DecodeOptional(d, v, out.OAuth2ClientJWT); break;
               case 5:
                 if (v.is_null()) {
                   out.OneOf.clear();
                 } else if (!v.is_array()) {
                   d.TypeError(v, "[]entities.Connection");
                 } else {
                   out.OneOf.assign(v.size(), Connection{});
                   for (size_t k = 0; k < v.size(); ++k) Decode(d, v[k], out.OneOf[k]);
                 }
                 break;
               case 6: d.Str(v, out.DescriptionTranslationKey); break;
               case 7: DecodeOptional(d, v, out.OAuth2GrantTypes); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, ExtensionManifest& out) {
  d.Object(j, "ExtensionManifest",
           {"id", "info", "version", "settings", "connections", "metadata", "appID", "appInfo",
            "validDomains"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.ID); break;
               case 1: d.Map(v, out.Info); break;
               case 2: d.Str(v, out.Version); break;
               case 3:
                 if (v.is_null()) {
                   out.Settings.reset();
                 } else if (!v.is_array()) {
                   d.TypeError(v, "[]map[string]string");
                 } else {
                   out.Settings.emplace(v.size());
                   for (size_t k = 0; k < v.size(); ++k) d.Map(v[k], (*out.Settings)[k]);
                 }
                 break;
               case 4:
                 if (v.is_null()) {
                   out.Connections.reset();
                 } else if (!v.is_array()) {
                   d.TypeError(v, "[]map[string]interface {}");
                 } else {
                   out.Connections.emplace(v.size(), Json(nullptr));
                   for (size_t k = 0; k < v.size(); ++k) d.FreeObject(v[k], (*out.Connections)[k]);
                 }
                 break;
               case 5: d.FreeObject(v, out.Metadata); break;
               case 6: d.Str(v, out.LegacyAppID); break;
               case 7: d.Map(v, out.LegacyAppInfo); break;
               case 8: d.List(v, out.ValidDomains); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, CloudWatchSession& out) {
  d.Object(j, "CloudWatchSession",
           {"streamAccessKey", "streamSecretKey", "streamSessionToken", "streamArn"},
           [&](int i, const Json& v) {
             std::string* f[] = {&out.StreamAccessKey, &out.StreamSecretKey,
                                 &out.StreamSessionToken, &out.StreamARN};
             d.Str(v, *f[i]);
           });
}

void Decode(Decoder& d, const Json& j, LogDrain& out) {
  d.Object(j, "LogDrain", {"id", "collectorEndpoint", "brandAllowList", "cloudWatchSession"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.ID); break;
               case 1: d.Str(v, out.CollectorEndpoint); break;
               case 2: d.List(v, out.BrandAllowList); break;
               case 3: DecodeOptional(d, v, out.CloudWatchSession); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, DevelopSession& out) {
  d.Object(j, "DevelopSession",
           {"developSessionId", "extensionId", "version", "userId", "sessionExpires"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.DevSessionID); break;
               case 1: d.Str(v, out.ExtensionID); break;
               case 2: d.Str(v, out.Version); break;
               case 3: d.Str(v, out.User); break;
               case 4: d.When(v, out.SessionEnd); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, DevelopContext& out) {
  d.Object(j, "DevelopContext",
           {"developSessionId", "extensionId", "version", "userId", "privatePrefixes",
            "publicPrefixes", "s3Context", "sessionExpires"},
           [&](int i, const Json& v) {
             switch (i) {
               case 0: d.Str(v, out.DevSessionID); break;
               case 1: d.Str(v, out.ExtensionID); break;
               case 2: d.Str(v, out.Version); break;
               case 3: d.Str(v, out.User); break;
               case 4: d.List(v, out.PrivatePrefixes); break;
               case 5: d.List(v, out.PublicPrefixes); break;
               case 6: d.Map(v, out.S3KeyToEtag); break;
               case 7: d.When(v, out.SessionEnd); break;
             }
           });
}

void Decode(Decoder& d, const Json& j, DevelopKeys& out) {
  d.Object(j, "DevelopKeys", {"private", "public"},
           [&](int i, const Json& v) { d.Str(v, i == 0 ? out.Private : out.Public); });
}

void Decode(Decoder& d, const Json& j, TranslationString& out) {
  d.Object(j, "TranslationString", {"text", "context"},
           [&](int i, const Json& v) { d.Str(v, i == 0 ? out.Text : out.Context); });
}

void Decode(Decoder& d, const Json& j, Translation& out) {
  d.Object(j, "Translation", {"meta", "strings"}, [&](int i, const Json& v) {
    if (i == 0) {
      d.Map(v, out.Meta);
      return;
    }
    if (v.is_null()) {
      out.Strings.clear();
    } else if (!v.is_object()) {
      d.TypeError(v, "map[string]entities.TranslationString");
    } else {
      for (auto it = v.begin(); it != v.end(); ++it) Decode(d, it.value(), out.Strings[it.key()]);
    }
  });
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
