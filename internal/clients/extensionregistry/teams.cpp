// Shares of an extension with organizations, and the extension team.
#include "internal/clients/extensionregistry/client_internal.h"

namespace internal::clients::extensionregistry {
platform::Status Client::CreateShare(const Context& ctx, const std::string& extensionID,
                                     const CreateShareRequest& req) {
  init();
  // The request record is sent as a JSON body, and only 201 counts as success.
  Call call{"POST", url("/extensions/" + Seg(extensionID) + "/shares"), EncodeBody(ToJson(req)), kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {201});
  if (!res) return std::unexpected(res.error());
  return {};
}

platform::Result<std::vector<ListSharesResponse>> Client::ListShares(const Context& ctx,
                                                                     const std::string& extensionID) {
  init();
  Call call{"GET", url("/extensions/" + Seg(extensionID) + "/shares"), "", kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<std::vector<ListSharesResponse>>(*res, "ListSharesResponse", FillListShares);
}

platform::Status Client::UpdateShare(const Context& ctx, const std::string& extensionID,
                                     const UpdateShareRequest& req) {
  init();
  // The update uses the same collection path as creation. The share is named only by the fields in
  // the body, and only 200 is accepted.
  Call call{"PUT", url("/extensions/" + Seg(extensionID) + "/shares"), EncodeBody(ToJson(req)), kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return {};
}

platform::Status Client::DeleteShare(const Context& ctx, const std::string& extensionID,
                                     const std::string& organizationID) {
  init();
  // The organization is chosen by an encoded query parameter, and the request has no body.
  Call call{"DELETE", url("/extensions/" + Seg(extensionID) + "/shares?organizationId=" + Query(organizationID)), "",
            kJSON};
  // Only 204 is accepted. The call uses Unchanged rather than Wrapped, and the answer body is not
  // read.
  auto res = Accept(roundTrip(ctx, call, Unchanged), {204});
  if (!res) return std::unexpected(res.error());
  return {};
}

platform::Status Client::CreateTeamInvitation(const Context& ctx, const std::string& teamID,
                                              const CreateTeamInvitationRequest& req) {
  init();
  Call call{"POST", url("/teams/" + Seg(teamID) + "/invitations"), EncodeBody(ToJson(req)), kJSON};
  // Creating an invitation expects 200, unlike CreateShare, which expects 201.
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return {};
}

platform::Result<GetTeamResponse> Client::GetTeam(const Context& ctx, const std::string& teamID) {
  init();
  // The path ends in "?" with no parameters.
  Call call{"GET", url("/teams/" + Seg(teamID) + "?"), "", kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<GetTeamResponse>(*res, "GetTeamResponse", FillGetTeamResponse);
}

platform::Result<UpdateTeamUserRoleResponse> Client::UpdateTeamUser(const Context& ctx, const std::string& teamID,
                                                                    const UpdateTeamUserRoleRequest& req) {
  init();
  Call call{"PATCH", url("/teams/" + Seg(teamID) + "/users"), EncodeBody(ToJson(req)), kJSON};
  // The call uses Unchanged, but the 200 body is still decoded into the role response.
  auto res = Accept(roundTrip(ctx, call, Unchanged), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<UpdateTeamUserRoleResponse>(*res, "UpdateTeamUserRoleResponse", FillUpdateTeamUserRoleResponse);
}

platform::Status Client::RemoveTeamUser(const Context& ctx, const std::string& teamID, const std::string& username) {
  init();
  // Removal is a POST to ".../users/delete" with the username in a JSON body, rather than a
  // DELETE.
  Call call{"POST", url("/teams/" + Seg(teamID) + "/users/delete"), EncodeBody(Json{{"username", username}}), kJSON};
  // Only 204 is accepted, and any body is ignored.
  auto res = Accept(roundTrip(ctx, call, Unchanged), {204});
  if (!res) return std::unexpected(res.error());
  return {};
}

}  // namespace internal::clients::extensionregistry
