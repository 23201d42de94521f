#pragma once
// The tool's only gateway to the platform's extension registry: one Client
// per command, its operations, the registry's error record and the
// classifier that turns registry failures into user messages.
//
// Every operation takes the command's context first (its transaction goes
// out as trace headers), runs the client's one-time set-up, sends one
// request (never retried, redirects not followed, 300 s for the whole
// exchange) and accepts only its own success statuses; any other status
// gives a RegistryError as the error's payload.

#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/clients/extensionregistry/records.h"
#include "internal/entities/entities.h"
#include "internal/http/http.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::clients::extensionregistry {

using Context = internal::transaction::Context;
using HTTPClient = internal::http::HTTPClient;

inline constexpr std::string_view kDefaultDataCenter = "pdx1";
inline constexpr std::string_view kDefaultRegistryDomain = "veyla.corvantis.com";
inline constexpr std::string_view kBasePath = "/extension-registry/v1";
inline constexpr std::chrono::seconds kTimeout{300};

// The registry's error body. Travels as the payload of a platform::Error
// whose text is Message; find it with err.Find<RegistryError>().
struct RegistryError {
  std::int64_t Status = 0;    // "status": the body's, not the HTTP status
  std::string ErrorCode;      // "errorCode", such as "EXT_9.14"
  std::string Message;        // "message"
  std::string RequestID;      // "requestID"
  std::string TransactionID;  // "transactionID"
  bool operator==(const RegistryError&) const = default;

  const std::string& Error() const { return Message; }
  // An error carrying this record.
  platform::Error AsError() const { return platform::Error(Message).With(*this); }
};

// The HTTP status of a registry answer that failed: a cause of the error
// that carries its RegistryError, whose Status is what the body says (0 when
// the body names none).
struct ResponseStatus {
  long code = 0;
};
// The terms-not-accepted code, which HandleRegistryError turns into its own
// message.
inline constexpr std::string_view kTermsNotAcceptedCode = "AUZ_1.2";

// Marks an error whose text is already the user's message ("Error: ...").
// ClassifyRegistryError hands such an error back unchanged, so classifying
// twice gives the same text.
struct UserMessage {};
// An error with this text and the mark.
platform::Error NewUserMessage(std::string text);
// True when err itself (not a cause) carries the mark.
bool IsUserMessage(const platform::Error& err);

// The process-wide HTTP client of the registry: the tool's Transport over
// the platform client, 300 s per exchange. Shared by every thread.
std::shared_ptr<const HTTPClient> PackageHTTPClient();

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Filled by the command layer before the first operation; the set-up
  // defaults the empty ones once, and afterwards they are only read.
  std::string ServiceURL;  // without trailing slash; default https://<DataCenter>.<domain>/extension-registry/v1
  std::shared_ptr<const extensionregistry::HTTPClient> HTTPClient;  // default PackageHTTPClient()
  std::string DataCenter;  // default "pdx1"
  std::string Token;       // access token or directory-session id; never logged
  bool UsingAPIToken = false;     // sent as "X-API-TOKEN"
  bool UsingLdapSession = false;  // sent as the cookie "devplatsessionid"
  std::optional<std::map<std::string, std::string>> HTTPHeaders;  // default {"X-Client-App": "registryservice"}
  std::string RegistryDomain;  // default kDefaultRegistryDomain; the command layer sets the setting's value

  // The address of the last GetExtensionVersion call.
  std::string RequestURL() const;

  // Sets DataCenter; unless keepAddress, rebuilds ServiceURL for it.
  void UpdateDataCenter(std::string dataCenter, bool keepAddress);

  // ------------------------------------------- extensions and what hangs on them
  platform::Result<CreateExtensionResponse> CreateExtension(const Context& ctx, const CreateExtensionRequest& req);
  platform::Result<GetExtensionVersionResponse> GetExtension(const Context& ctx, const std::string& extensionID);
  // An empty version asks for "latest".
  platform::Result<GetExtensionVersionResponse> GetExtensionVersion(const Context& ctx, const std::string& extensionID,
                                                                    const std::string& version);
  platform::Result<ListExtensionVersionsResponse> ListExtensionVersions(const Context& ctx,
                                                                        const std::string& extensionID,
                                                                        std::uint64_t limit);
  platform::Result<GetLogdrainsResponse> ListLogDrains(const Context& ctx, const std::string& extensionID);
  platform::Result<CreateLogdrainResponse> CreateLogdrain(const Context& ctx, const std::string& extensionID,
                                                          const CreateLogdrainRequest& req);
  // 204 gives an empty response, 200 the registry's findings.
  platform::Result<CertifyVersionResponse> PublishExtension(const Context& ctx, const std::string& extensionID,
                                                            const PublishExtensionRequest& req);
  platform::Result<OAuth2ClientCredentialResponse> CreateCredential(const Context& ctx,
                                                                    const std::string& extensionID,
                                                                    const OAuth2ClientCredentialRequest& req);
  platform::Status AssignLaunchTicket(const Context& ctx, const std::string& extensionID, const std::string& ticketID);
  // A transport failure comes back as a user message (marked UserMessage).
  platform::Result<CreatePluginResponse> CreatePlugin(const Context& ctx, const std::string& extensionID,
                                                      const CreatePluginRequest& req);
  platform::Result<std::vector<ListPluginTypesResponse>> ListPluginTypes(const Context& ctx);
  platform::Result<std::vector<ListRolesResponse>> ListRoles(const Context& ctx);
  platform::Result<User> GetUser(const Context& ctx);

  // ----------------------------------------------------------- shares and teams
  platform::Status CreateShare(const Context& ctx, const std::string& extensionID, const CreateShareRequest& req);
  platform::Result<std::vector<ListSharesResponse>> ListShares(const Context& ctx, const std::string& extensionID);
  platform::Status UpdateShare(const Context& ctx, const std::string& extensionID, const UpdateShareRequest& req);
  platform::Status DeleteShare(const Context& ctx, const std::string& extensionID, const std::string& organizationID);
  platform::Status CreateTeamInvitation(const Context& ctx, const std::string& teamID,
                                        const CreateTeamInvitationRequest& req);
  platform::Result<GetTeamResponse> GetTeam(const Context& ctx, const std::string& teamID);
  platform::Result<UpdateTeamUserRoleResponse> UpdateTeamUser(const Context& ctx, const std::string& teamID,
                                                              const UpdateTeamUserRoleRequest& req);
  platform::Status RemoveTeamUser(const Context& ctx, const std::string& teamID, const std::string& username);

  // ---------------------------------------------------------------- submissions
  // The package zip is read whole from packageZip; nullptr fails with
  // "missing or invalid zip" and sends nothing.
  platform::Result<CreateSubmissionResponse> CreateExtensionSubmission(
      const Context& ctx, const std::string& extensionID, const std::string& party,
      const std::string& businessScenario, const std::string& billingTeam, std::istream* packageZip,
      const std::string& ldapGroup);
  platform::Result<std::vector<ListSubmissionsResponse>> ListSubmissions(const Context& ctx,
                                                                         const std::string& extensionID);
  platform::Result<GetSubmissionResponse> GetSubmission(const Context& ctx, const std::string& extensionID,
                                                        const std::string& submissionID);

  // ------------------------------------------------- sign-in sessions (no credential)
  platform::Result<std::string> GenerateEncryptedState(const Context& ctx, const std::string& state);
  platform::Result<Tokens> ExchangeAuthCode(const Context& ctx, const std::string& code, const std::string& state,
                                            const std::string& redirectURI);
  platform::Result<Tokens> ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                const std::string& scope);

  // ------------------------------------------------------------ develop sessions
  // 404 with the registry's error body gives an empty session: the registry
  // does not know the extension version.
  platform::Result<entities::DevelopSession> CreateDevelopSession(const Context& ctx, const std::string& extensionID,
                                                                  const std::string& version);
  platform::Result<entities::DevelopContext> GetDevelopContext(const Context& ctx, const std::string& extensionID,
                                                               const std::string& version);
  // Uploads FilesToUpload read from extensionRoot (files that cannot be read
  // are left out) and the keys to delete.
  platform::Result<entities::DevelopContext> DevelopPrereleaseExtension(const Context& ctx,
                                                                        const platform::fsutil::OpenedRoot& extensionRoot,
                                                                        const entities::DevelopRequest& req);

  // One request as an operation prepares it.
  struct Call {
    std::string method;
    std::string url;
    std::string body;
    std::string contentType;      // set after the headers and the credential
    std::string formContentType;  // multipart: set before the headers
    bool credential = true;
  };
  // How an operation reports a transport failure.
  using TransportWrap = platform::Error (*)(const platform::Error&);

 private:
  void init();
  void setRequestURL(std::string url);
  std::string url(std::string_view path) const;
  void addHeadersToRequest(platform::httpclient::Request& request) const;
  platform::Status addAuthHeader(platform::httpclient::Request& request) const;
  // A malformed address or credential fails here, before anything is sent.
  // The body moves into the request: an upload is held once.
  platform::Result<platform::httpclient::Request> build(Call call) const;
  // Build failures come back unchanged, transport failures through wrap.
  platform::Result<platform::httpclient::Response> roundTrip(const Context& ctx, Call call,
                                                             TransportWrap wrap) const;

  std::once_flag initOnce_;
  mutable std::mutex requestURLMu_;
  std::string requestURL_;
};

// The error for an answer whose status the operation does not accept: the
// registry's record as sent, or one completed from the status and up to the
// first 512-byte pieces of an undecodable body.
platform::Error handleUnexpectedResponse(long status, std::string_view body);

// For the submit command: (true, the record's message) for the
// first-submission code "AS_3.4"; the terms message for "AUZ_1.2"; a 404
// unchanged; no record gives (false, an error with empty text).
struct HandledRegistryError {
  bool firstSubmission = false;
  platform::Error error;
};
HandledRegistryError HandleRegistryError(const platform::Error& err);

// The one user message for a registry failure, by its error code. Extra
// texts fill the variants of a few messages (an organization identifier; an
// extension identifier and version). "AS_3.4" gives back the registry's
// record itself. The result is marked UserMessage (except for AS_3.4), and an
// error already so marked is returned unchanged.
platform::Error ClassifyRegistryError(const platform::Error& err, const std::vector<std::string>& extra = {});
// Passes success through.
platform::Status ClassifyRegistryError(const platform::Status& status, const std::vector<std::string>& extra = {});

// The support contact named by some hints: the site of
// entities::SupportSite, which the command layer sets from its settings.
void SetSupportContact(std::string contact);
std::string SupportContact();

}  // namespace internal::clients::extensionregistry
