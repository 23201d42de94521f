#pragma once
// Typed records of an extension's manifest.json, its plugins' config.json and
// its translation files, decoded after the text has passed its schema.
//
// Decoders come in three kinds:
//   strict  - an own decoder; a key the record does not model fails with
//             "additional property not allowed: \"<key>\"";
//   lenient - an own decoder; other keys are ignored;
//   plain   - standard decoding; other keys are ignored.
// Own decoders visit the keys of the object, decode each value into its field
// (the first failure ends the decoding), then report the first required key
// the object lacks ("\"<key>\" is required but was not present"); a key holding
// null counts as present. Schema defaults are never filled in.
//
// Records held by reference (std::optional, or Boxed on the heap) are absent
// when their key is absent or null. "any" values are nlohmann::json (null when absent).
//
// ToJSON writes the keys below in this order, leaving out optional keys whose
// value is empty; AdditionalProperties are never written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace scheme::internal::schemas {

using Json = nlohmann::ordered_json;
using Any = nlohmann::json;

// A record held by reference on the heap: absent or one value, as
// std::optional, but one pointer in its holder. The parts of a connection
// that most connections lack are held so: inline, an absent part costs its
// whole size, kilobytes for every connection of a manifest.
template <class T>
class Boxed {
 public:
  using value_type = T;
  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

// Every record offers:
//   Status UnmarshalJSON(std::string_view data)  - parse, then Decode
//   Status Decode(const Json& value)             - decode a parsed value
//   Status Decode(const Any& value)              - the same from a value with
//                                                  sorted keys (as the schema
//                                                  validator parses); own
//                                                  decoders then visit keys in
//                                                  that order
//   Json ToJSON() const
#define KOLV_SCHEMAS_RECORD_METHODS                        \
  platform::Status UnmarshalJSON(std::string_view data);   \
  platform::Status Decode(const Json& value);              \
  platform::Status Decode(const Any& value);               \
  Json ToJSON() const

// plain
struct AccountInputValidation {
  std::string ErrorTranslationKey;  // "errorTranslationKey", opt
  std::string Format;               // "format", opt
  std::string Pattern;              // "pattern", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict
struct AdminControls {
  bool AddValidDomains = false;  // "addValidDomains", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// plain
struct ConfigurationsItem {
  bool AdminControlled = false;           // "adminControlled", opt
  Any DefaultValue;                       // "defaultValue", opt
  std::string DescriptionTranslationKey;  // "descriptionTranslationKey", opt
  std::string Type;                       // "type", opt
  std::string ValidationRegex;            // "validationRegex", opt
  std::string ValidationTranslationKey;   // "validationTranslationKey", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict
struct EventHooks {
  std::string Install;    // "install", opt
  std::string Uninstall;  // "uninstall", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "privacyUrl", "termsUrl"
struct Info {
  std::string AccentColor;       // "accentColor", opt
  std::string DocumentationUrl;  // "documentationUrl", opt
  std::string HelpEmail;         // "helpEmail", opt
  std::string OrganizationName;  // "organizationName", opt
  std::string PrivacyUrl;        // "privacyUrl"
  std::string TermsUrl;          // "termsUrl"
  std::string WebsiteUrl;        // "websiteUrl", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "descriptionTranslationKey"
struct PluginTypeTranslationKeysEntry {
  std::string DescriptionTranslationKey;      // "descriptionTranslationKey"
  std::string LongDescriptionTranslationKey;  // "longDescriptionTranslationKey", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; every entry opt
struct PluginTypeTranslationKeys {
  std::optional<PluginTypeTranslationKeysEntry> ActionsEvent;        // "actions_event"
  std::optional<PluginTypeTranslationKeysEntry> ActionsTask;         // "actions_task"
  std::optional<PluginTypeTranslationKeysEntry> Distributions;       // "distributions"
  std::optional<PluginTypeTranslationKeysEntry> EmbedInsights;       // "embed_insights"
  std::optional<PluginTypeTranslationKeysEntry> ExternaldataIngest;  // "externaldata_ingest"
  std::optional<PluginTypeTranslationKeysEntry> Prototype;           // "prototype"
  std::optional<PluginTypeTranslationKeysEntry> ReportingWidget;     // "reporting_widget"
  std::optional<PluginTypeTranslationKeysEntry> Solution;            // "solution"
  std::optional<PluginTypeTranslationKeysEntry> SurveyQuestion;      // "survey_question"
  std::optional<PluginTypeTranslationKeysEntry> SurveyWebservice;    // "survey_webservice"
  std::optional<PluginTypeTranslationKeysEntry> WorkflowsEvent;      // "workflows_event"
  std::optional<PluginTypeTranslationKeysEntry> WorkflowsTask;       // "workflows_task"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// plain
struct ConnectionAssets {
  std::string ConnectAccount;  // "connectAccount", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "id", "translationKey"
struct ConnectionAttributesItems {
  std::string HelpTranslationKey;                              // "helpTranslationKey", opt
  std::string Id;                                              // "id"
  std::string TranslationKey;                                  // "translationKey"
  std::optional<schemas::AccountInputValidation> Validation;   // "validation", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// plain
struct DefaultFieldOverrideItem {
  std::string HelpTranslationKey;                             // "helpTranslationKey", opt
  std::string LabelTranslationKey;                            // "labelTranslationKey", opt
  std::optional<schemas::AccountInputValidation> Validation;  // "validation", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// The credential fields a connection's overrides are keyed by: X(Field, "key").
#define KOLV_SCHEMAS_CREDENTIAL_FIELDS(X) \
  X(AdobeClientId, "adobeClientId") \
  X(AdobeClientSecret, "adobeClientSecret") \
  X(AdobeOrganizationId, "adobeOrganizationId") \
  X(AdobePrivateKey, "adobePrivateKey") \
  X(AdobeTechnicalAccountId, "adobeTechnicalAccountId") \
  X(Apikey, "apikey") \
  X(AuthEndpoint, "authEndpoint") \
  X(ClientId, "clientId") \
  X(ClientSecret, "clientSecret") \
  X(EncryptedSshKey, "encryptedSshKey") \
  X(Host, "host") \
  X(Password, "password") \
  X(Port, "port") \
  X(PrivateKey, "privateKey") \
  X(Scopes, "scopes") \
  X(SftpPassword, "sftpPassword") \
  X(SftpUsername, "sftpUsername") \
  X(SshKey, "sshKey") \
  X(SshKeyPassphrase, "sshKeyPassphrase") \
  X(TokenEndpoint, "tokenEndpoint") \
  X(Username, "username")

// strict; every field opt, one per credential field
struct ConnectionDefaultFieldOverrides {
#define KOLV_FIELD(Field, key) Boxed<DefaultFieldOverrideItem> Field;
  KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_FIELD)
#undef KOLV_FIELD
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; every field opt: the credential fields plus "connectAccount"
struct ConnectionLabelOverrideTranslationKeys {
#define KOLV_FIELD(Field, key) std::string Field;
  KOLV_SCHEMAS_CREDENTIAL_FIELDS(KOLV_FIELD)
#undef KOLV_FIELD
  std::string ConnectAccount;  // "connectAccount"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; every field opt
struct Oauth2ClientJWT {
  bool AllowAdditionalClaims = false;        // "allowAdditionalClaims"
  bool AllowAdditionalHeaders = false;       // "allowAdditionalHeaders"
  bool ClientIdRequired = false;             // "clientIdRequired"
  bool ClientSecretRequired = false;         // "clientSecretRequired"
  std::vector<std::string> RequiredClaims;   // "requiredClaims"
  std::vector<std::string> RequiredHeaders;  // "requiredHeaders"
  bool ScopeRequired = false;                // "scopeRequired"
  std::string SigningAlgorithm;              // "signingAlgorithm"
  std::string TokenUrl;                      // "tokenUrl"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; every field opt
struct ExternalOauth2GrantTypes {
  Any AuthorizationCode;  // "authorizationCode"
  Any ClientCredentials;  // "clientCredentials"
  Any Password;           // "password"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "errorTranslationKey", "pattern"
struct Validation {
  std::string ErrorTranslationKey;  // "errorTranslationKey"
  std::string Pattern;              // "pattern"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "name"
struct ParametersItems {
  std::string Name;                              // "name"
  std::optional<schemas::Validation> Validation;  // "validation", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// plain
struct ConnectionData {
  std::string ParamFormat;    // "paramFormat", opt
  std::string ParamName;      // "paramName", opt
  std::string ParamTemplate;  // "paramTemplate", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "method", "url"
struct Payload {
  Any Body;                                               // "body", opt
  std::optional<schemas::ConnectionData> ConnectionData;  // "connectionData", opt
  std::map<std::string, std::string> Headers;             // "headers", opt
  std::string Method;                                     // "method"
  std::map<std::string, std::string> QueryParameters;     // "queryParameters", opt
  std::string Url;                                        // "url"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "description", "name", "payload"
struct PredefinedRequestsItems {
  std::string Description;                 // "description"
  std::string Name;                        // "name"
  std::vector<ParametersItems> Parameters;  // "parameters", opt
  std::optional<schemas::Payload> Payload;  // "payload"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// strict; required: "pattern", "translationKey"
struct ConnectionErrorMessage {
  std::string Pattern;         // "pattern"
  std::string TranslationKey;  // "translationKey"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "connectionData", "expectedStatus", "method", "url"
struct ConnectionTest {
  Any Body;                                                                  // "body", opt
  std::optional<schemas::ConnectionData> ConnectionData;                     // "connectionData"
  std::map<std::string, std::vector<ConnectionErrorMessage>> ErrorMessages;  // "errorMessages", opt
  std::int64_t ExpectedStatus = 0;                                           // "expectedStatus"
  std::map<std::string, std::string> Headers;                                // "headers", opt
  std::string Method;                                                        // "method"
  std::map<std::string, std::string> Params;                                 // "params", opt
  std::string Url;                                                           // "url"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "name"
struct ExternalConnection {
  Boxed<ConnectionAssets> Assets;                                               // "assets", opt
  std::vector<ConnectionAttributesItems> Attributes;                            // "attributes", opt
  bool AutocreateCredentials = false;                                           // "autocreateCredentials", opt
  Any ClientCredentialId;                                                       // "clientCredentialId", opt
  std::string CredentialConfigurationURL;                                       // "credentialConfigurationURL", opt
  Boxed<ConnectionDefaultFieldOverrides> DefaultFieldOverrides;                 // "defaultFieldOverrides", opt
  std::string DescriptionTranslationKey;                                        // "descriptionTranslationKey", opt
  Boxed<ConnectionLabelOverrideTranslationKeys> LabelOverrideTranslationKeys;   // "labelOverrideTranslationKeys", opt
  std::string MtlsSupport;                                                      // "mtlsSupport", opt
  std::string Name;                                                             // "name"
  Boxed<schemas::Oauth2ClientJWT> Oauth2ClientJWT;                              // "oauth2ClientJWT", opt
  Boxed<ExternalOauth2GrantTypes> Oauth2GrantTypes;                             // "oauth2GrantTypes", opt
  std::optional<std::vector<ExternalConnection>> OneOf;                         // "oneOf", opt: present even when empty
  std::vector<PredefinedRequestsItems> PredefinedRequests;                      // "predefinedRequests", opt
  Any Scheme;                                                                   // "scheme", opt: a text or a list of texts
  std::string Target;                                                           // "target", opt
  Boxed<ConnectionTest> Test;                                                   // "test", opt
  std::string TranslationKey;                                                   // "translationKey", opt
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "id", "info", "version"
struct ExternalExtensionManifest {
  std::optional<schemas::AdminControls> AdminControls;                          // "adminControls", opt
  std::map<std::string, ConfigurationsItem> Configurations;                     // "configurations", opt
  std::vector<ExternalConnection> Connections;                                  // "connections", opt
  std::optional<schemas::EventHooks> EventHooks;                                // "eventHooks", opt
  std::string Id;                                                               // "id"
  std::optional<schemas::Info> Info;                                            // "info"
  std::optional<schemas::PluginTypeTranslationKeys> PluginTypeTranslationKeys;  // "pluginTypeTranslationKeys", opt
  std::vector<std::string> CorvantisScopes;                                     // "corvantisScopes", opt
  std::vector<std::string> ValidDomains;                                        // "validDomains", opt
  std::string Version;                                                          // "version"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "url"
struct EntrypointItem {
  std::string Url;  // "url"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "id", "type"
struct ExternalPluginConfig {
  std::vector<std::string> Credentials;               // "credentials", opt
  std::map<std::string, EntrypointItem> Entrypoint;   // "entrypoint", opt
  bool Hidden = false;                                // "hidden", opt
  std::string Id;                                     // "id"
  std::string Type;                                   // "type"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "text". One entry of a translation file's "strings".
struct TranslationText {
  std::string Text;  // "text"
  KOLV_SCHEMAS_RECORD_METHODS;
};
using Description = TranslationText;
using LongDescription = TranslationText;
using Name = TranslationText;
using StringsItem = TranslationText;
using ExtensionTranslationsStringsAdditionalProperties = TranslationText;

// Own decoder; required: "description", "name". Every key other than the three
// below goes into AdditionalProperties.
struct ExtensionTranslationStrings {
  std::optional<schemas::Description> Description;                                        // "description"
  std::optional<schemas::LongDescription> LongDescription;                                // "longDescription", opt
  std::optional<schemas::Name> Name;                                                      // "name"
  std::map<std::string, ExtensionTranslationsStringsAdditionalProperties> AdditionalProperties;  // never written
  KOLV_SCHEMAS_RECORD_METHODS;
};

struct PluginTranslationStrings {
  std::optional<schemas::Description> Description;         // "description"
  std::optional<schemas::LongDescription> LongDescription;  // "longDescription", opt
  std::optional<schemas::Name> Name;                        // "name"
  std::map<std::string, StringsItem> AdditionalProperties;  // never written
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "strings"
struct ExtensionTranslations {
  std::optional<ExtensionTranslationStrings> Strings;  // "strings"
  KOLV_SCHEMAS_RECORD_METHODS;
};

// lenient; required: "strings"
struct PluginTranslations {
  std::optional<PluginTranslationStrings> Strings;  // "strings"
  KOLV_SCHEMAS_RECORD_METHODS;
};

#undef KOLV_SCHEMAS_RECORD_METHODS

}  // namespace scheme::internal::schemas
