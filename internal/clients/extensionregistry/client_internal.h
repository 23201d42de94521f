#pragma once
// Shared by the files of the registry client; not for other packages.

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/clients/extensionregistry/wire.h"
#include "platform/httpclient/httpclient.h"

namespace internal::clients::extensionregistry {

// The content type of every JSON request body.
inline constexpr const char* kJSON = "application/json";

// Transport failures: "unexpected registry service HTTP error: %w", or as
// the HTTP client gave them.
platform::Error Wrapped(const platform::Error& err);
platform::Error Unchanged(const platform::Error& err);

inline std::string Seg(std::string_view id) { return platform::httpclient::PathSegment(id); }
inline std::string Query(std::string_view value) { return platform::httpclient::QueryValue(value); }

// The answer when its status is one the operation accepts; any other gives
// the registry's error.
inline platform::Result<platform::httpclient::Response> Accept(platform::Result<platform::httpclient::Response> res,
                                                               std::initializer_list<long> accepted) {
  if (!res) return res;
  for (long status : accepted) {
    if (res->status == status) return res;
  }
  return std::unexpected(handleUnexpectedResponse(res->status, res->body));
}

// The body of an accepted answer as T.
template <class T, class Fill>
platform::Result<T> DecodeAnswer(const platform::httpclient::Response& res, std::string record, Fill fill) {
  T out{};
  if (auto st = DecodeBody(res.body, std::move(record), out, fill); !st) return std::unexpected(st.error());
  return out;
}

// The submission query: party, businessScenario, billingTeam and ldapGroup
// when not empty, keys sorted, values query-encoded.
std::string generateCreateExtensionSubmissionParams(const std::string& party, const std::string& businessScenario,
                                                    const std::string& billingTeam, const std::string& ldapGroup);
// The develop update form: a "files" part and its "filePaths" field per
// readable file, then a "toDelete" field per key pair (not yet finished).
platform::Result<platform::httpclient::MultipartWriter> createUpdateMultiPartForm(
    const platform::fsutil::OpenedRoot& extensionRoot, const entities::DevelopRequest& req);

// Every code the classifier knows (the first-submission code included).
std::vector<std::string> KnownRegistryErrorCodes();

// Decoders of the answers (j is the record's JSON value).
void FillRegistryError(JsonDecoder& d, const Json& j, RegistryError& out);
void FillCreateExtensionResponse(JsonDecoder& d, const Json& j, CreateExtensionResponse& out);
void FillGetExtensionVersionResponse(JsonDecoder& d, const Json& j, GetExtensionVersionResponse& out);
void FillListExtensionVersionsResponse(JsonDecoder& d, const Json& j, ListExtensionVersionsResponse& out);
void FillGetLogdrainsResponse(JsonDecoder& d, const Json& j, GetLogdrainsResponse& out);
void FillCreateLogdrainResponse(JsonDecoder& d, const Json& j, CreateLogdrainResponse& out);
void FillCertifyVersionResponse(JsonDecoder& d, const Json& j, CertifyVersionResponse& out);
void FillOAuth2ClientCredentialResponse(JsonDecoder& d, const Json& j, OAuth2ClientCredentialResponse& out);
void FillCreatePluginResponse(JsonDecoder& d, const Json& j, CreatePluginResponse& out);
void FillListPluginTypes(JsonDecoder& d, const Json& j, std::vector<ListPluginTypesResponse>& out);
void FillListRoles(JsonDecoder& d, const Json& j, std::vector<ListRolesResponse>& out);
void FillUser(JsonDecoder& d, const Json& j, User& out);
void FillListShares(JsonDecoder& d, const Json& j, std::vector<ListSharesResponse>& out);
void FillGetTeamResponse(JsonDecoder& d, const Json& j, GetTeamResponse& out);
void FillUpdateTeamUserRoleResponse(JsonDecoder& d, const Json& j, UpdateTeamUserRoleResponse& out);
void FillCreateSubmissionResponse(JsonDecoder& d, const Json& j, CreateSubmissionResponse& out);
void FillListSubmissions(JsonDecoder& d, const Json& j, std::vector<ListSubmissionsResponse>& out);
void FillGetSubmissionResponse(JsonDecoder& d, const Json& j, GetSubmissionResponse& out);
void FillTokens(JsonDecoder& d, const Json& j, Tokens& out);

// The JSON objects of the request bodies, keys in field order.
Json ToJson(const CreateExtensionRequest& v);
Json ToJson(const CreateLogdrainRequest& v);
Json ToJson(const PublishExtensionRequest& v);
Json ToJson(const OAuth2ClientCredentialRequest& v);
Json ToJson(const LaunchTicketBody& v);
Json ToJson(const CreatePluginRequest& v);
Json ToJson(const CreateShareRequest& v);
Json ToJson(const UpdateShareRequest& v);
Json ToJson(const CreateTeamInvitationRequest& v);
Json ToJson(const UpdateTeamUserRoleRequest& v);

}  // namespace internal::clients::extensionregistry
