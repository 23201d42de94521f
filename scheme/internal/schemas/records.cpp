/*
 * Decodes and encodes the records declared in records.h, with error texts that name Go types and
 * fields. Each record's Traits gives its kind, Go name and a static table of Field rows, and F
 * builds each row's function pointers for decoding and encoding one member. DecodeRecord picks
 * DecodePlain for plain records: it skips unknown keys and names the record and key path in type
 * errors. For other records it picks DecodeOwn, which rejects unknown keys when strict, hands them
 * to Extra when the traits define it, and checks required keys last. The record methods at the end
 * send UnmarshalJSON, both Decode overloads and ToJSON into these templates.
 */
#include "scheme/internal/schemas/records.h"

#include <initializer_list>
#include <limits>
#include <span>

#include "platform/gojson/gojson.h"

namespace scheme::internal::schemas {
namespace {

// Where a value sits, for the texts of type errors. Own decoders decode each
// field on its own, so their fields start afresh; standard decoding of a plain
// record names the innermost record and the key path from the outermost one.
struct Ctx {
  std::string_view record;  // empty: "Go value of type"
  // Dot-joined keys from the outermost plain record down to the failing field. Lists and maps add
  // no index or key to it.
  std::string path;
};

// The inner record's name replaces the outer one, while the key is appended to the path. For
// example, a parent with path "validation" and key "pattern" gives path "validation.pattern".
Ctx Nested(const Ctx& parent, std::string_view record, std::string_view key) {
  Ctx c{record, parent.path};
  if (!c.path.empty()) c.path += '.';
  c.path += key;
  return c;
}

// What the decoder says a JSON value is when it cannot store it.
template <class J>
std::string KindOf(const J& j) {
  // Every numeric storage type, signed, unsigned or floating, falls to the default and reports
  // "number".
  switch (j.type()) {
    case J::value_t::string: return "string";
    case J::value_t::boolean: return "bool";
    case J::value_t::array: return "array";
    case J::value_t::object: return "object";
    case J::value_t::null: return "null";
    default: return "number";
  }
}

// For example, record "ConnectionData", path "paramName", kind "number" and Go type "string" give
// "json: cannot unmarshal number into Go struct field ConnectionData.paramName of type string".
platform::Error TypeError(const std::string& kind, const std::string& go_type, const Ctx& ctx) {
  std::string text = "json: cannot unmarshal " + kind + " into Go ";
  if (ctx.record.empty()) {
    text += "value";
  } else {
    text += "struct field ";
    text += ctx.record;
    text += '.';
    text += ctx.path;
  }
  text += " of type " + go_type;
  return platform::Error(std::move(text));
}

// Strict and Lenient records go through DecodeOwn, Plain records through DecodePlain.
enum class Kind { Strict, Lenient, Plain };

template <class R>
struct Traits;  // per record: kind, Go name, fields, required keys

// Builds the Go type name used in type errors. Wrappers are transparent, so map<string,
// vector<ConnectionErrorMessage>> gives "map[string][]schemas.ConnectionErrorMessage".
template <class T>
struct GoName {
  static std::string Get() { return std::string(Traits<T>::kGoName); }
};
template <>
struct GoName<std::string> {
  static std::string Get() { return "string"; }
};
template <>
struct GoName<bool> {
  static std::string Get() { return "bool"; }
};
template <>
struct GoName<std::int64_t> {
  static std::string Get() { return "int"; }
};
template <>
struct GoName<Any> {
  static std::string Get() { return "interface {}"; }
};
template <class T>
struct GoName<std::vector<T>> {
  static std::string Get() { return "[]" + GoName<T>::Get(); }
};
template <class T>
struct GoName<std::map<std::string, T>> {
  static std::string Get() { return "map[string]" + GoName<T>::Get(); }
};
template <class T>
struct GoName<std::optional<T>> {
  static std::string Get() { return GoName<T>::Get(); }
};
template <class T>
struct GoName<Boxed<T>> {
  static std::string Get() { return GoName<T>::Get(); }
};

// Decoders take either form of a parsed value: Json (keys in document order)
// or Any (keys sorted, as the schema validator parses).
template <class R, class J>
platform::Status DecodeRecord(R& r, const J& j, const Ctx& ctx);

// Standard decoding of one value; null leaves the target as it is (and
// empties lists, maps and references).
template <class J>
platform::Status DecodeValue(std::string& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) return {};
  if (!j.is_string()) return std::unexpected(TypeError(KindOf(j), "string", ctx));
  out = j.template get_ref<const std::string&>();
  return {};
}

template <class J>
platform::Status DecodeValue(bool& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return std::unexpected(TypeError(KindOf(j), "bool", ctx));
  out = j.template get<bool>();
  return {};
}

template <class J>
platform::Status DecodeValue(std::int64_t& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) return {};
  // Values held as signed integers pass as they are. Values held as unsigned pass only up to the
  // int64 maximum.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.template get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned() &&
      j.template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(j.template get<std::uint64_t>());
    return {};
  }
  // Floats and unsigned values too large for int64 quote their own text. For example, 2.5 gives
  // "cannot unmarshal number 2.5 into Go ... of type int".
  if (j.is_number()) return std::unexpected(TypeError("number " + j.dump(), "int", ctx));
  return std::unexpected(TypeError(KindOf(j), "int", ctx));
}

// Takes any JSON value, null included, with no type check, so this field never fails.
template <class J>
platform::Status DecodeValue(Any& out, const J& j, const Ctx&) {
  out = Any(j);
  return {};
}

// Declared ahead so that containers of records and records holding containers can find each
// other's overloads.
template <class T, class J>
platform::Status DecodeValue(std::vector<T>& out, const J& j, const Ctx& ctx);
template <class T, class J>
platform::Status DecodeValue(std::map<std::string, T>& out, const J& j, const Ctx& ctx);
template <class R, class J>
platform::Status DecodeValue(std::optional<R>& out, const J& j, const Ctx& ctx);
template <class R, class J>
platform::Status DecodeValue(Boxed<R>& out, const J& j, const Ctx& ctx);

// The fallback for record types. The container, reference and scalar overloads are more
// specialized and win whenever they match.
template <class R, class J>
platform::Status DecodeValue(R& out, const J& j, const Ctx& ctx) {
  return DecodeRecord(out, j, ctx);
}

template <class T, class J>
platform::Status DecodeValue(std::vector<T>& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return std::unexpected(TypeError(KindOf(j), GoName<std::vector<T>>::Get(), ctx));
  // Decodes into a fresh vector, so on failure out keeps its old contents. Items share the list's
  // context, so the error does not say which index failed.
  std::vector<T> items(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (auto s = DecodeValue(items[i], j[i], ctx); !s) return s;
  }
  out = std::move(items);
  return {};
}

template <class T, class J>
platform::Status DecodeValue(std::map<std::string, T>& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) return std::unexpected(TypeError(KindOf(j), GoName<std::map<std::string, T>>::Get(), ctx));
  // Decoded entries are merged into out: keys absent from j keep their old values. On failure,
  // entries decoded before the failing one have already been stored.
  for (const auto& [key, value] : j.items()) {
    T item{};
    if (auto s = DecodeValue(item, value, ctx); !s) return s;
    out[key] = std::move(item);
  }
  return {};
}

// A record held by reference, inline or boxed.
template <class Held, class J>
platform::Status DecodeHeld(Held& out, const J& j, const Ctx& ctx) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  // Decodes into a local value first, so a failed decode leaves the held value as it was.
  typename Held::value_type r{};
  if (auto s = DecodeValue(r, j, ctx); !s) return s;
  out = std::move(r);
  return {};
}

template <class R, class J>
platform::Status DecodeValue(std::optional<R>& out, const J& j, const Ctx& ctx) {
  return DecodeHeld(out, j, ctx);
}

template <class R, class J>
platform::Status DecodeValue(Boxed<R>& out, const J& j, const Ctx& ctx) {
  return DecodeHeld(out, j, ctx);
}

// Encoding of one value; `Empty` says whether an optional key is left out.
inline bool Empty(const std::string& v) { return v.empty(); }
// False and 0 count as empty, so an optional flag left false or a count of 0 is not written.
inline bool Empty(bool v) { return !v; }
inline bool Empty(std::int64_t v) { return v == 0; }
inline bool Empty(const Any& v) { return v.is_null(); }
template <class T>
bool Empty(const std::vector<T>& v) { return v.empty(); }
template <class T>
bool Empty(const std::map<std::string, T>& v) { return v.empty(); }
template <class R>
bool Empty(const std::optional<R>& v) { return !v.has_value(); }
template <class R>
bool Empty(const Boxed<R>& v) { return !v.has_value(); }
// A list held to tell absent from empty is still left out when empty.
template <class T>
bool Empty(const std::optional<std::vector<T>>& v) { return !v || v->empty(); }

inline Json Encode(const std::string& v) { return v; }
inline Json Encode(bool v) { return v; }
inline Json Encode(std::int64_t v) { return v; }
// An Any value is converted to the ordered form so it can sit inside a Json record.
inline Json Encode(const Any& v) { return platform::gojson::ToOrdered(v); }
template <class R>
Json Encode(const R& r) { return r.ToJSON(); }
template <class T>
Json Encode(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& item : v) a.push_back(Encode(item));
  return a;
}
template <class T>
Json Encode(const std::map<std::string, T>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = Encode(v);
  return o;
}
template <class R>
Json Encode(const std::optional<R>& v) {
  // Null appears only for required keys, since an optional absent reference is skipped by Empty.
  // For example, a manifest with no Info writes "info": null.
  return v ? Encode(*v) : Json(nullptr);
}
template <class R>
Json Encode(const Boxed<R>& v) {
  return v ? Encode(*v) : Json(nullptr);
}

// One row of a record's table. It holds a key, whether the key may be missing, and function
// pointers made by F for the two parsed forms plus encoding.
template <class R>
struct Field {
  std::string_view key;
  bool optional;
  platform::Status (*decode)(R&, const Json&, const Ctx&);
  platform::Status (*decode_sorted)(R&, const Any&, const Ctx&);
  void (*encode)(const R&, bool optional, std::string_view key, Json&);

  platform::Status Decode(R& r, const Json& j, const Ctx& ctx) const { return decode(r, j, ctx); }
  platform::Status Decode(R& r, const Any& j, const Ctx& ctx) const { return decode_sorted(r, j, ctx); }
};

// Recovers the record type from a pointer-to-member type, for example std::string Info::* gives
// Info.
template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
};

// Because M is a template argument, the lambdas capture nothing and convert to plain function
// pointers. Fields default to optional.
template <auto M>
Field<typename MemberOf<decltype(M)>::Record> F(std::string_view key, bool optional = true) {
  using R = typename MemberOf<decltype(M)>::Record;
  return Field<R>{
      key, optional,
      [](R& r, const Json& j, const Ctx& ctx) { return DecodeValue(r.*M, j, ctx); },
      [](R& r, const Any& j, const Ctx& ctx) { return DecodeValue(r.*M, j, ctx); },
      [](const R& r, bool opt, std::string_view k, Json& out) {
        // For example, an empty optional "accentColor" is skipped, while an empty required
        // "privacyUrl" is written as "".
        if (opt && Empty(r.*M)) return;
        out[std::string(k)] = Encode(r.*M);
      }};
}

template <auto M>
auto Required(std::string_view key) {
  return F<M>(key, false);
}

platform::Error AdditionalProperty(const std::string& key) {
  return platform::Error("additional property not allowed: \"" + key + "\"");
}

platform::Error Missing(std::string_view key) {
  return platform::Error("\"" + std::string(key) + "\" is required but was not present");
}

// An own decoder: key by key, then the required keys in their order.
template <class R, class J, class Extra>
platform::Status DecodeOwn(R& r, const J& j, Kind kind, Extra&& extra) {
  const auto fields = Traits<R>::Fields();
  // Null decodes like an empty object, so only the required-key check can fail. Any other
  // non-object fails with an empty context, for example "json: cannot unmarshal array into Go
  // value of type map[string]json.RawMessage".
  if (!j.is_null() && !j.is_object()) {
    return std::unexpected(TypeError(KindOf(j), "map[string]json.RawMessage", Ctx{}));
  }
  if (j.is_object()) {
    // Keys are visited in the order of j: document order for Json, sorted order for Any. That
    // order decides which failure is reported first.
    for (const auto& [key, value] : j.items()) {
      const Field<R>* field = nullptr;
      for (const auto& f : fields) {
        if (f.key == key) {
          field = &f;
          break;
        }
      }
      if (field != nullptr) {
        // Each field starts from an empty context, so a plain record inside an own-decoded one
        // names only itself and its own keys.
        if (auto s = field->Decode(r, value, Ctx{}); !s) return s;
        continue;
      }
      // When the traits define Extra, every unknown key goes to it and the kind is not consulted.
      if constexpr (!std::is_same_v<std::decay_t<Extra>, std::nullptr_t>) {
        if (auto s = extra(r, key, value); !s) return s;
      } else if (kind == Kind::Strict) {
        return std::unexpected(AdditionalProperty(key));
      }
    }
  }
  // Required keys are checked only after every key has decoded, and in table order. So a type
  // error takes precedence over a missing key, and {"id":"x"} for a manifest reports "info" before
  // "version".
  for (const auto& f : fields) {
    if (f.optional) continue;
    // Presence is tested with contains, so a key holding null satisfies the check.
    if (!j.is_object() || !j.contains(f.key)) return std::unexpected(Missing(f.key));
  }
  return {};
}

// Standard decoding of a plain record.
template <class R, class J>
platform::Status DecodePlain(R& r, const J& j, const Ctx& ctx) {
  // Null leaves every field untouched rather than resetting the record.
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(TypeError(KindOf(j), std::string(Traits<R>::kGoName), ctx));
  const auto fields = Traits<R>::Fields();
  for (const auto& [key, value] : j.items()) {
    for (const auto& f : fields) {
      if (f.key != key) continue;
      // For example, ConnectionData decoded from a strict Payload fails on "paramName" as
      // ConnectionData.paramName. Inside a plain DefaultFieldOverrideItem,
      // AccountInputValidation's "pattern" fails as AccountInputValidation.validation.pattern.
      if (auto s = f.Decode(r, value, Nested(ctx, Traits<R>::kShortName, key)); !s) return s;
      break;
    }
  }
  return {};
}

template <class R, class J>
platform::Status DecodeRecord(R& r, const J& j, const Ctx& ctx) {
  if constexpr (Traits<R>::kKind == Kind::Plain) {
    return DecodePlain(r, j, ctx);
  } else if constexpr (requires { Traits<R>::Extra(r, std::string(), j); }) {
    return DecodeOwn(r, j, Traits<R>::kKind,
                     [](R& rec, const std::string& key, const J& value) { return Traits<R>::Extra(rec, key, value); });
  } else {
    return DecodeOwn(r, j, Traits<R>::kKind, nullptr);
  }
}

template <class R>
Json EncodeRecord(const R& r) {
  Json out = Json::object();
  // Writes keys in table order. Members without a row, such as AdditionalProperties, never appear.
  for (const auto& f : Traits<R>::Fields()) f.encode(r, f.optional, f.key, out);
  return out;
}

template <class R>
platform::Status Unmarshal(R& r, std::string_view data) {
  // Parse errors are returned as they are, before any field is touched.
  auto parsed = platform::gojson::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  return DecodeRecord(r, *parsed, Ctx{});
}

// kGoName appears in type errors as "schemas.<R>", and kShortName is the record name in plain
// paths. Fields is defined further down by KOLV_FIELDS.
#define KOLV_TRAITS(R, KIND)                                    \
  template <>                                                   \
  struct Traits<R> {                                            \
    static constexpr Kind kKind = Kind::KIND;                   \
    static constexpr std::string_view kGoName = "schemas." #R;  \
    static constexpr std::string_view kShortName = #R;          \
    static std::span<const Field<R>> Fields();                  \
  }

// The kind given here decides how unknown keys and type errors are handled for that record.
KOLV_TRAITS(AccountInputValidation, Plain);
KOLV_TRAITS(AdminControls, Strict);
KOLV_TRAITS(ConfigurationsItem, Plain);
KOLV_TRAITS(EventHooks, Strict);
KOLV_TRAITS(Info, Lenient);
KOLV_TRAITS(PluginTypeTranslationKeysEntry, Strict);
KOLV_TRAITS(PluginTypeTranslationKeys, Strict);
KOLV_TRAITS(ConnectionAssets, Plain);
KOLV_TRAITS(ConnectionAttributesItems, Lenient);
KOLV_TRAITS(DefaultFieldOverrideItem, Plain);
KOLV_TRAITS(ConnectionDefaultFieldOverrides, Strict);
KOLV_TRAITS(ConnectionLabelOverrideTranslationKeys, Strict);
KOLV_TRAITS(Oauth2ClientJWT, Strict);
KOLV_TRAITS(ExternalOauth2GrantTypes, Strict);
KOLV_TRAITS(Validation, Strict);
KOLV_TRAITS(ParametersItems, Strict);
KOLV_TRAITS(ConnectionData, Plain);
KOLV_TRAITS(Payload, Strict);
KOLV_TRAITS(PredefinedRequestsItems, Strict);
KOLV_TRAITS(ConnectionErrorMessage, Strict);
KOLV_TRAITS(ConnectionTest, Lenient);
KOLV_TRAITS(ExternalConnection, Lenient);
KOLV_TRAITS(ExternalExtensionManifest, Lenient);
KOLV_TRAITS(EntrypointItem, Lenient);
KOLV_TRAITS(ExternalPluginConfig, Lenient);
KOLV_TRAITS(TranslationText, Lenient);
KOLV_TRAITS(ExtensionTranslations, Lenient);
KOLV_TRAITS(PluginTranslations, Lenient);
#undef KOLV_TRAITS

// The strings of a translation file keep every other key as a one-text record.
template <class R>
struct TranslationStringsTraits {
  static constexpr Kind kKind = Kind::Lenient;
  static constexpr std::string_view kShortName = "";
  static std::span<const Field<R>> Fields() {
    // Description and name are required and longDescription is optional. Every other key reaches
    // Extra.
    static const Field<R> fields[] = {
        Required<&R::Description>("description"),
        F<&R::LongDescription>("longDescription"),
        Required<&R::Name>("name"),
    };
    return fields;
  }
  template <class J>
  static platform::Status Extra(R& r, const std::string& key, const J& value) {
    // Each unknown key becomes a TranslationText. For example, "title": {"text": "Hi"} stores Text
    // "Hi", while "title": "Hi" fails as a non-object with the map[string]json.RawMessage message.
    typename decltype(R::AdditionalProperties)::mapped_type item{};
    if (auto s = DecodeValue(item, value, Ctx{}); !s) return s;
    r.AdditionalProperties[key] = std::move(item);
    return {};
  }
};
// Each specialization adds its own Go name, since the base template serves both translation
// records.
template <>
struct Traits<ExtensionTranslationStrings> : TranslationStringsTraits<ExtensionTranslationStrings> {
  static constexpr std::string_view kGoName = "schemas.ExtensionTranslationStrings";
};
template <>
struct Traits<PluginTranslationStrings> : TranslationStringsTraits<PluginTranslationStrings> {
  static constexpr std::string_view kGoName = "schemas.PluginTranslationStrings";
};

// Builds each table once as a function-local static. The alias T lets the entries write
// &T::Member, and the table order sets both the encoding order and which missing required key is
// reported.
#define KOLV_FIELDS(R, ...)                                   \
  std::span<const Field<R>> Traits<R>::Fields() {             \
    using T = R;                                              \
    static const Field<R> fields[] = {__VA_ARGS__};           \
    return fields;                                            \
  }

KOLV_FIELDS(AccountInputValidation,
            F<&T::ErrorTranslationKey>("errorTranslationKey"),
            F<&T::Format>("format"),
            F<&T::Pattern>("pattern"))

KOLV_FIELDS(AdminControls, F<&T::AddValidDomains>("addValidDomains"))

KOLV_FIELDS(ConfigurationsItem,
            F<&T::AdminControlled>("adminControlled"),
            F<&T::DefaultValue>("defaultValue"),
            F<&T::DescriptionTranslationKey>("descriptionTranslationKey"),
            F<&T::Type>("type"),
            F<&T::ValidationRegex>("validationRegex"),
            F<&T::ValidationTranslationKey>("validationTranslationKey"))

KOLV_FIELDS(EventHooks, F<&T::Install>("install"), F<&T::Uninstall>("uninstall"))

KOLV_FIELDS(Info,
            F<&T::AccentColor>("accentColor"),
            F<&T::DocumentationUrl>("documentationUrl"),
            F<&T::HelpEmail>("helpEmail"),
            F<&T::OrganizationName>("organizationName"),
            Required<&T::PrivacyUrl>("privacyUrl"),
            Required<&T::TermsUrl>("termsUrl"),
            F<&T::WebsiteUrl>("websiteUrl"))

KOLV_FIELDS(PluginTypeTranslationKeysEntry,
            Required<&T::DescriptionTranslationKey>("descriptionTranslationKey"),
            F<&T::LongDescriptionTranslationKey>("longDescriptionTranslationKey"))

KOLV_FIELDS(PluginTypeTranslationKeys,
            F<&T::ActionsEvent>("actions_event"),
            F<&T::ActionsTask>("actions_task"),
            F<&T::Distributions>("distributions"),
            F<&T::EmbedInsights>("embed_insights"),
            F<&T::ExternaldataIngest>("externaldata_ingest"),
            F<&T::Prototype>("prototype"),
            F<&T::ReportingWidget>("reporting_widget"),
            F<&T::Solution>("solution"),
            F<&T::SurveyQuestion>("survey_question"),
            F<&T::SurveyWebservice>("survey_webservice"),
            F<&T::WorkflowsEvent>("workflows_event"),
            F<&T::WorkflowsTask>("workflows_task"))

KOLV_FIELDS(ConnectionAssets, F<&T::ConnectAccount>("connectAccount"))

KOLV_FIELDS(ConnectionAttributesItems,
            F<&T::HelpTranslationKey>("helpTranslationKey"),
            Required<&T::Id>("id"),
            Required<&T::TranslationKey>("translationKey"),
            F<&T::Validation>("validation"))

KOLV_FIELDS(DefaultFieldOverrideItem,
            F<&T::HelpTranslationKey>("helpTranslationKey"),
            F<&T::LabelTranslationKey>("labelTranslationKey"),
            F<&T::Validation>("validation"))

#define KOLV_CREDENTIAL_FIELD(Field, key) F<&T::Field>(key),
KOLV_FIELDS(ConnectionDefaultFieldOverrides, KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_CREDENTIAL_FIELD))

KOLV_FIELDS(ConnectionLabelOverrideTranslationKeys,
            KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_CREDENTIAL_FIELD) F<&T::ConnectAccount>("connectAccount"))
#undef KOLV_CREDENTIAL_FIELD

KOLV_FIELDS(Oauth2ClientJWT,
            F<&T::AllowAdditionalClaims>("allowAdditionalClaims"),
            F<&T::AllowAdditionalHeaders>("allowAdditionalHeaders"),
            F<&T::ClientIdRequired>("clientIdRequired"),
            F<&T::ClientSecretRequired>("clientSecretRequired"),
            F<&T::RequiredClaims>("requiredClaims"),
            F<&T::RequiredHeaders>("requiredHeaders"),
            F<&T::ScopeRequired>("scopeRequired"),
            F<&T::SigningAlgorithm>("signingAlgorithm"),
            F<&T::TokenUrl>("tokenUrl"))

KOLV_FIELDS(ExternalOauth2GrantTypes,
            F<&T::AuthorizationCode>("authorizationCode"),
            F<&T::ClientCredentials>("clientCredentials"),
            F<&T::Password>("password"))

KOLV_FIELDS(Validation,
            Required<&T::ErrorTranslationKey>("errorTranslationKey"),
            Required<&T::Pattern>("pattern"))

KOLV_FIELDS(ParametersItems, Required<&T::Name>("name"), F<&T::Validation>("validation"))

KOLV_FIELDS(ConnectionData,
            F<&T::ParamFormat>("paramFormat"),
            F<&T::ParamName>("paramName"),
            F<&T::ParamTemplate>("paramTemplate"))

KOLV_FIELDS(Payload,
            F<&T::Body>("body"),
            F<&T::ConnectionData>("connectionData"),
            F<&T::Headers>("headers"),
            Required<&T::Method>("method"),
            F<&T::QueryParameters>("queryParameters"),
            Required<&T::Url>("url"))

KOLV_FIELDS(PredefinedRequestsItems,
            Required<&T::Description>("description"),
            Required<&T::Name>("name"),
            F<&T::Parameters>("parameters"),
            Required<&T::Payload>("payload"))

KOLV_FIELDS(ConnectionErrorMessage,
            Required<&T::Pattern>("pattern"),
            Required<&T::TranslationKey>("translationKey"))

KOLV_FIELDS(ConnectionTest,
            F<&T::Body>("body"),
            Required<&T::ConnectionData>("connectionData"),
            F<&T::ErrorMessages>("errorMessages"),
            Required<&T::ExpectedStatus>("expectedStatus"),
            F<&T::Headers>("headers"),
            Required<&T::Method>("method"),
            F<&T::Params>("params"),
            Required<&T::Url>("url"))

KOLV_FIELDS(ExternalConnection,
            F<&T::Assets>("assets"),
            F<&T::Attributes>("attributes"),
            F<&T::AutocreateCredentials>("autocreateCredentials"),
            F<&T::ClientCredentialId>("clientCredentialId"),
            F<&T::CredentialConfigurationURL>("credentialConfigurationURL"),
            F<&T::DefaultFieldOverrides>("defaultFieldOverrides"),
            F<&T::DescriptionTranslationKey>("descriptionTranslationKey"),
            F<&T::LabelOverrideTranslationKeys>("labelOverrideTranslationKeys"),
            F<&T::MtlsSupport>("mtlsSupport"),
            Required<&T::Name>("name"),
            F<&T::Oauth2ClientJWT>("oauth2ClientJWT"),
            F<&T::Oauth2GrantTypes>("oauth2GrantTypes"),
            F<&T::OneOf>("oneOf"),
            F<&T::PredefinedRequests>("predefinedRequests"),
            F<&T::Scheme>("scheme"),
            F<&T::Target>("target"),
            F<&T::Test>("test"),
            F<&T::TranslationKey>("translationKey"))

KOLV_FIELDS(ExternalExtensionManifest,
            F<&T::AdminControls>("adminControls"),
            F<&T::Configurations>("configurations"),
            F<&T::Connections>("connections"),
            F<&T::EventHooks>("eventHooks"),
            Required<&T::Id>("id"),
            Required<&T::Info>("info"),
            F<&T::PluginTypeTranslationKeys>("pluginTypeTranslationKeys"),
            F<&T::CorvantisScopes>("corvantisScopes"),
            F<&T::ValidDomains>("validDomains"),
            Required<&T::Version>("version"))

KOLV_FIELDS(EntrypointItem, Required<&T::Url>("url"))

KOLV_FIELDS(ExternalPluginConfig,
            F<&T::Credentials>("credentials"),
            F<&T::Entrypoint>("entrypoint"),
            F<&T::Hidden>("hidden"),
            Required<&T::Id>("id"),
            Required<&T::Type>("type"))

KOLV_FIELDS(TranslationText, Required<&T::Text>("text"))

KOLV_FIELDS(ExtensionTranslations, Required<&T::Strings>("strings"))

KOLV_FIELDS(PluginTranslations, Required<&T::Strings>("strings"))

#undef KOLV_FIELDS

}  // namespace

// Each entry point starts from an empty context. Decode never resets fields first, so decoding
// into a used record keeps the values of keys the input lacks.
#define KOLV_RECORD_METHODS(R)                                                              \
  platform::Status R::UnmarshalJSON(std::string_view data) { return Unmarshal(*this, data); } \
  platform::Status R::Decode(const Json& value) { return DecodeRecord(*this, value, Ctx{}); } \
  platform::Status R::Decode(const Any& value) { return DecodeRecord(*this, value, Ctx{}); }  \
  Json R::ToJSON() const { return EncodeRecord(*this); }

KOLV_RECORD_METHODS(AccountInputValidation)
KOLV_RECORD_METHODS(AdminControls)
KOLV_RECORD_METHODS(ConfigurationsItem)
KOLV_RECORD_METHODS(EventHooks)
KOLV_RECORD_METHODS(Info)
KOLV_RECORD_METHODS(PluginTypeTranslationKeysEntry)
KOLV_RECORD_METHODS(PluginTypeTranslationKeys)
KOLV_RECORD_METHODS(ConnectionAssets)
KOLV_RECORD_METHODS(ConnectionAttributesItems)
KOLV_RECORD_METHODS(DefaultFieldOverrideItem)
KOLV_RECORD_METHODS(ConnectionDefaultFieldOverrides)
KOLV_RECORD_METHODS(ConnectionLabelOverrideTranslationKeys)
KOLV_RECORD_METHODS(Oauth2ClientJWT)
KOLV_RECORD_METHODS(ExternalOauth2GrantTypes)
KOLV_RECORD_METHODS(Validation)
KOLV_RECORD_METHODS(ParametersItems)
KOLV_RECORD_METHODS(ConnectionData)
KOLV_RECORD_METHODS(Payload)
KOLV_RECORD_METHODS(PredefinedRequestsItems)
KOLV_RECORD_METHODS(ConnectionErrorMessage)
KOLV_RECORD_METHODS(ConnectionTest)
KOLV_RECORD_METHODS(ExternalConnection)
KOLV_RECORD_METHODS(ExternalExtensionManifest)
KOLV_RECORD_METHODS(EntrypointItem)
KOLV_RECORD_METHODS(ExternalPluginConfig)
KOLV_RECORD_METHODS(TranslationText)
KOLV_RECORD_METHODS(ExtensionTranslationStrings)
KOLV_RECORD_METHODS(PluginTranslationStrings)
KOLV_RECORD_METHODS(ExtensionTranslations)
KOLV_RECORD_METHODS(PluginTranslations)

#undef KOLV_RECORD_METHODS

}  // namespace scheme::internal::schemas
