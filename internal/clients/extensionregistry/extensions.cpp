// Extensions, versions, log drains, publishing, credentials, launch tickets,
// plugins, plugin types, roles and the user.
#include "internal/clients/extensionregistry/client_internal.h"

namespace internal::clients::extensionregistry {
namespace {

// Wraps transport failures of AssignLaunchTicket only: the text gains the prefix "could not set
// LAUNCH ticket: " and err stays attached as the cause, so a later Find on the result still
// reaches it.
platform::Error LaunchTicketFailure(const platform::Error& err) {
  return platform::Error("could not set LAUNCH ticket: " + err.Text(), err);
}

// Transport wrap for CreatePlugin: it builds the final user message here and marks it through
// NewUserMessage, so ClassifyRegistryError later returns it unchanged instead of wrapping it a
// second time; the original error is not attached.
platform::Error PluginTransportFailure(const platform::Error& err) {
  return NewUserMessage("Error: Unexpected registry service HTTP error: " + err.Text() +
                        ". Try running command again.");
}

}  // namespace

// Only 201 counts as success; Accept turns any other status into the registry's error. The body is
// marshalled JSON sent with no content type, and empty fields are left out, so an empty request
// sends only {"party":""}.
platform::Result<CreateExtensionResponse> Client::CreateExtension(const Context& ctx,
                                                                  const CreateExtensionRequest& req) {
  // init runs the one-time set-up of defaults before url() reads ServiceURL; every operation here
  // calls it first.
  init();
  // Wrapped is the transport wrap that puts "unexpected registry service HTTP error: " before a
  // connection failure's text.
  auto res = Accept(roundTrip(ctx, {"POST", url("/extensions"), MarshalBody(ToJson(req))}, Wrapped), {201});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<CreateExtensionResponse>(*res, "CreateExtensionResponse", FillCreateExtensionResponse);
}

// The extension itself is read as a GetExtensionVersionResponse with the same filler as
// GetExtensionVersion; the identifier passes through Seg before it joins the path.
platform::Result<GetExtensionVersionResponse> Client::GetExtension(const Context& ctx, const std::string& extensionID) {
  init();
  auto res = Accept(roundTrip(ctx, {"GET", url("/extensions/" + Seg(extensionID))}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<GetExtensionVersionResponse>(*res, "GetExtensionVersionResponse",
                                                   FillGetExtensionVersionResponse);
}

platform::Result<GetExtensionVersionResponse> Client::GetExtensionVersion(const Context& ctx,
                                                                          const std::string& extensionID,
                                                                          const std::string& version) {
  init();
  // An empty version becomes the literal segment "latest", so GetExtensionVersion(ctx, id, "")
  // asks for /extensions/<id>/versions/latest.
  std::string address =
      url("/extensions/" + Seg(extensionID) + "/versions/" + Seg(version.empty() ? "latest" : version));
  // Stored before sending, so RequestURL() returns this address even when the exchange then fails.
  setRequestURL(address);
  auto res = Accept(roundTrip(ctx, {"GET", address}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<GetExtensionVersionResponse>(*res, "GetExtensionVersionResponse",
                                                   FillGetExtensionVersionResponse);
}

platform::Result<ListExtensionVersionsResponse> Client::ListExtensionVersions(const Context& ctx,
                                                                              const std::string& extensionID,
                                                                              std::uint64_t limit) {
  init();
  // The limit goes into the query as given; 0 is sent as limit=0, not left out.
  std::string address = url("/extensions/" + Seg(extensionID) + "/versions?limit=" + std::to_string(limit));
  auto res = Accept(roundTrip(ctx, {"GET", address}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<ListExtensionVersionsResponse>(*res, "ListExtensionVersionsResponse",
                                                     FillListExtensionVersionsResponse);
}

platform::Result<GetLogdrainsResponse> Client::ListLogDrains(const Context& ctx, const std::string& extensionID) {
  init();
  // Only 200 is accepted; the drains of one extension come back as one decoded record.
  auto res = Accept(roundTrip(ctx, {"GET", url("/extensions/" + Seg(extensionID) + "/logdrains")}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<GetLogdrainsResponse>(*res, "GetLogdrainsResponse", FillGetLogdrainsResponse);
}

platform::Result<CreateLogdrainResponse> Client::CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                                const CreateLogdrainRequest& req) {
  init();
  // Accepts only 201; an empty brandAllowList goes out as null and a set one as an array.
  auto res =
      Accept(roundTrip(ctx, {"POST", url("/extensions/" + Seg(extensionID) + "/logdrains"), MarshalBody(ToJson(req))},
                       Wrapped),
             {201});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<CreateLogdrainResponse>(*res, "CreateLogdrainResponse", FillCreateLogdrainResponse);
}

platform::Result<CertifyVersionResponse> Client::PublishExtension(const Context& ctx, const std::string& extensionID,
                                                                  const PublishExtensionRequest& req) {
  init();
  std::string address = url("/extensions/" + Seg(extensionID) + "/publishedVersion");
  // The assembled address is checked before roundTrip; a malformed one returns ValidateURL's error
  // and nothing is sent.
  if (auto valid = platform::httpclient::ValidateURL(address); !valid) return std::unexpected(valid.error());
  // Both 204 and 200 count as success; the status then picks how the result is made.
  auto res = Accept(roundTrip(ctx, {"PUT", address, MarshalBody(ToJson(req))}, Wrapped), {204, 200});
  if (!res) return std::unexpected(res.error());
  // A 204 has no body to decode, so an empty CertifyVersionResponse is returned without calling
  // DecodeAnswer.
  if (res->status == 204) return CertifyVersionResponse{};
  return DecodeAnswer<CertifyVersionResponse>(*res, "CertifyVersionResponse", FillCertifyVersionResponse);
}

platform::Result<OAuth2ClientCredentialResponse> Client::CreateCredential(const Context& ctx,
                                                                          const std::string& extensionID,
                                                                          const OAuth2ClientCredentialRequest& req) {
  init();
  // Unchanged passes a transport failure back with its own text, without the "unexpected registry
  // service HTTP error" prefix most other operations here add.
  Call call{"POST", url("/extensions/" + Seg(extensionID) + "/credentials"), MarshalBody(ToJson(req))};
  auto res = Accept(roundTrip(ctx, call, Unchanged), {201});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<OAuth2ClientCredentialResponse>(*res, "OAuth2ClientCredentialResponse",
                                                      FillOAuth2ClientCredentialResponse);
}

platform::Status Client::AssignLaunchTicket(const Context& ctx, const std::string& extensionID,
                                            const std::string& ticketID) {
  init();
  // The ticket identifier goes out as {"launchTicketId": ticketID}; the 200 answer's body is never
  // read, so a non-JSON body still gives success.
  auto res = Accept(roundTrip(ctx,
                              {"POST", url("/extensions/" + Seg(extensionID) + "/launchTicket"),
                               MarshalBody(ToJson(LaunchTicketBody{ticketID}))},
                              LaunchTicketFailure),
                    {200});
  if (!res) return std::unexpected(res.error());
  return {};
}

platform::Result<CreatePluginResponse> Client::CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                            const CreatePluginRequest& req) {
  init();
  // Unlike the other bodies here, this one goes through EncodeBody and carries kJSON as its
  // content type; the body on the wire ends in a newline and has Content-Type application/json.
  Call call{"POST", url("/extensions/" + Seg(extensionID) + "/plugins"), EncodeBody(ToJson(req)), kJSON};
  auto res = Accept(roundTrip(ctx, call, PluginTransportFailure), {201});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<CreatePluginResponse>(*res, "CreatePluginResponse", FillCreatePluginResponse);
}

// The answer is a JSON array decoded into a vector; "[]" gives an empty vector.
platform::Result<std::vector<ListPluginTypesResponse>> Client::ListPluginTypes(const Context& ctx) {
  init();
  auto res = Accept(roundTrip(ctx, {"GET", url("/plugintypes")}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<std::vector<ListPluginTypesResponse>>(*res, "ListPluginTypesResponse", FillListPluginTypes);
}

platform::Result<std::vector<ListRolesResponse>> Client::ListRoles(const Context& ctx) {
  init();
  auto res = Accept(roundTrip(ctx, {"GET", url("/roles")}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<std::vector<ListRolesResponse>>(*res, "ListRolesResponse", FillListRoles);
}

// The signed-in user; an empty 200 body fails decoding with "EOF" rather than giving an empty
// User.
platform::Result<User> Client::GetUser(const Context& ctx) {
  init();
  auto res = Accept(roundTrip(ctx, {"GET", url("/user")}, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<User>(*res, "User", FillUser);
}

}  // namespace internal::clients::extensionregistry
