/*
 * Builds and sends the registry client's HTTP requests and turns answers the caller does not
 * accept into errors carrying a RegistryError record. Defaults are filled once, on first use, for
 * any field still empty. build validates the address and sets the form content type, the default
 * headers, one credential and then the JSON content type, in that order. roundTrip sends the
 * request through the shared or injected HTTP client and lets the caller wrap transport failures.
 * handleUnexpectedResponse decodes the registry's error JSON or builds a record from the status
 * and body, and HandleRegistryError maps that record to an outcome.
 */
#include "internal/clients/extensionregistry/client_internal.h"
#include "platform/table/printable.h"

namespace internal::clients::extensionregistry {
namespace hc = platform::httpclient;

namespace {
// Appended to every credential refusal, which tells the user to sign in again.
constexpr std::string_view kSignInHint = "Run 'kolv init' and ensure you're logged into the correct account.";

// RFC 6265 cookie-octets: a value outside them would change the header.
bool IsCookieValue(std::string_view v) {
  for (unsigned char c : v) {
    // Space, '"', ',', ';', '\' and control bytes fail, so a session id like "a;b=c" is refused.
    // An empty value passes.
    bool ok = c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
              (c >= 0x5D && c <= 0x7E);
    if (!ok) return false;
  }
  return true;
}
}  // namespace

// Tags the error with a UserMessage marker so the classifier passes it through untouched.
platform::Error NewUserMessage(std::string text) { return platform::Error(std::move(text)).With(UserMessage{}); }

bool IsUserMessage(const platform::Error& err) {
  const UserMessage* own = err.Find<UserMessage>();
  if (own == nullptr) return false;
  // When the cause yields the same marker, the marker is the cause's, so an error that only wraps
  // a user message is not one itself.
  return err.Cause() == nullptr || err.Cause()->Find<UserMessage>() != own;
}

std::shared_ptr<const HTTPClient> PackageHTTPClient() {
  // A function-local static is created once, thread-safely, and shared by every client that sets
  // no HTTP client of its own.
  static const std::shared_ptr<const HTTPClient> client = std::make_shared<const internal::http::Client>(kTimeout);
  return client;
}

void Client::init() {
  // Defaults apply only on the first call and only to empty fields. ServiceURL is built after
  // DataCenter and RegistryDomain get their defaults, so later changes to those fields do not
  // rebuild it.
  std::call_once(initOnce_, [this] {
    if (DataCenter.empty()) DataCenter = kDefaultDataCenter;
    if (RegistryDomain.empty()) RegistryDomain = kDefaultRegistryDomain;
    if (ServiceURL.empty()) ServiceURL = "https://" + DataCenter + "." + RegistryDomain + std::string(kBasePath);
    if (!HTTPClient) HTTPClient = PackageHTTPClient();
    if (!HTTPHeaders) HTTPHeaders = std::map<std::string, std::string>{{"X-Client-App", "registryservice"}};
  });
}

// The lock guards requestURL_ because several threads may share one client.
std::string Client::RequestURL() const {
  std::lock_guard<std::mutex> lock(requestURLMu_);
  return requestURL_;
}

void Client::setRequestURL(std::string url) {
  std::lock_guard<std::mutex> lock(requestURLMu_);
  requestURL_ = std::move(url);
}

void Client::UpdateDataCenter(std::string dataCenter, bool keepAddress) {
  // init runs first so that its defaults cannot later overwrite the new data center; with
  // keepAddress set, a custom ServiceURL is kept.
  init();
  DataCenter = std::move(dataCenter);
  if (!keepAddress) ServiceURL = "https://" + DataCenter + "." + RegistryDomain + std::string(kBasePath);
}

std::string Client::url(std::string_view path) const { return ServiceURL + std::string(path); }

void Client::addHeadersToRequest(hc::Request& request) const {
  // HTTPHeaders is dereferenced without a check; init sets it when it is empty.
  for (const auto& [name, value] : *HTTPHeaders) hc::SetHeader(request.headers, name, value);
}

// An API token wins over a session, and a session wins over the bearer token. The token is checked
// before any header is set, so a bad token never reaches a header.
platform::Status Client::addAuthHeader(hc::Request& request) const {
  if (UsingAPIToken) {
    if (hc::HasControlBreak(Token)) {
      return platform::Fail(NewUserMessage("Error: Invalid API token; it holds a line break or NUL character. " +
                                           std::string(kSignInHint)));
    }
    hc::SetHeader(request.headers, "X-API-TOKEN", Token);
    return {};
  }
  if (UsingLdapSession) {
    if (!IsCookieValue(Token)) {
      return platform::Fail(NewUserMessage(
          "Error: Invalid directory session; the session id holds characters a cookie cannot carry. " +
          std::string(kSignInHint)));
    }
    std::string cookie = "devplatsessionid=" + Token;
    // A Cookie header already set, for example by the default headers, is kept, and the session
    // cookie is appended after "; ".
    if (auto existing = hc::FindHeader(request.headers, "Cookie"); existing && !existing->empty()) {
      cookie = *existing + "; " + cookie;
    }
    hc::SetHeader(request.headers, "Cookie", cookie);
    return {};
  }
  if (hc::HasControlBreak(Token)) {
    return platform::Fail(NewUserMessage("Error: Invalid access token; it holds a line break or NUL character. " +
                                         std::string(kSignInHint)));
  }
  hc::SetHeader(request.headers, "Authorization", "Bearer " + Token);
  return {};
}

// Order matters: the default headers may replace the form content type, and the call's JSON
// content type, set last, replaces any Content-Type from the default headers.
platform::Result<hc::Request> Client::build(Call call) const {
  if (auto valid = hc::ValidateURL(call.url); !valid) return std::unexpected(valid.error());
  hc::Request request;
  request.method = call.method;
  request.url = call.url;
  request.body = std::move(call.body);
  if (!call.formContentType.empty()) hc::SetHeader(request.headers, "Content-Type", call.formContentType);
  addHeadersToRequest(request);
  if (call.credential) {
    if (auto auth = addAuthHeader(request); !auth) return std::unexpected(auth.error());
  }
  if (!call.contentType.empty()) hc::SetHeader(request.headers, "Content-Type", call.contentType);
  return request;
}

// A build failure, such as a bad address or credential, returns as it is; only transport failures
// go through wrap.
platform::Result<hc::Response> Client::roundTrip(const Context& ctx, Call call, TransportWrap wrap) const {
  auto request = build(std::move(call));
  if (!request) return std::unexpected(request.error());
  auto response = HTTPClient->Do(ctx, std::move(*request));
  if (!response) return std::unexpected(wrap(response.error()));
  return response;
}

platform::Error Wrapped(const platform::Error& err) {
  return platform::Error("unexpected registry service HTTP error: " + err.Text(), err);
}

platform::Error Unchanged(const platform::Error& err) { return err; }

platform::Error handleUnexpectedResponse(long status, std::string_view body) {
  // first.read is how much of the body the reader took; it bounds the fallback message.
  FirstValue first = ReadFirstValue(body);
  RegistryError record;
  bool decoded = false;
  if (first.value) {
    JsonDecoder d("RegistryError");
    FillRegistryError(d, *first.value, record);
    // A value that decodes but lacks fields leaves them empty, so {"message": "..."} alone yields
    // status 0.
    decoded = !d.Problem();
  }
  if (!decoded) {
    record.Status = status;
    // An undecodable answer keeps its status; the message is "Unauthorized" for 401 and otherwise
    // the body's leading bytes, 512 bytes of a long HTML page in the tests.
    record.Message = status == 401 ? "Unauthorized" : std::string(body.substr(0, first.read));
  }
  // The text is the record's message; the cause carries the HTTP status and the outer error
  // carries the record.
  return platform::Error(record.Message, platform::Error(record.Message).With(ResponseStatus{status})).With(record);
}

void FillRegistryError(JsonDecoder& d, const Json& j, RegistryError& out) {
  if (!d.Object(&j, "")) return;
  d.Int(JsonDecoder::Field(j, "status"), "status", out.Status);
  d.Text(JsonDecoder::Field(j, "errorCode"), "errorCode", out.ErrorCode);
  d.Text(JsonDecoder::Field(j, "message"), "message", out.Message);
  d.Text(JsonDecoder::Field(j, "requestID"), "requestID", out.RequestID);
  d.Text(JsonDecoder::Field(j, "transactionID"), "transactionID", out.TransactionID);
}

HandledRegistryError HandleRegistryError(const platform::Error& err) {
  const RegistryError* found = err.Find<RegistryError>();
  RegistryError record = found ? *found : RegistryError{};
  // An error with no record gives an empty error, which the tests treat as already reported.
  if (found == nullptr) return {false, platform::Error("")};
  if (record.Status == 404) return {false, err};
  if (record.ErrorCode == kTermsNotAcceptedCode) {
    return {false, NewUserMessage("Error: Terms and conditions have not been accepted. Accept terms and conditions to "
                                  "proceed. Run 'kolv init' to view the terms and conditions.")};
  }
  // Shown as the command's last line: the registry's words stay on it.
  return {record.ErrorCode == "AS_3.4", platform::Error(platform::table::PrintableLine(record.Message)).With(record)};
}

}  // namespace internal::clients::extensionregistry
