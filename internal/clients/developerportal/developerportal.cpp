/*
 * Builds the portal client with its defaults filled in, and opens its legal and documentation
 * pages either in a browser or by printing the link to Writer. For the legal page, a one-shot
 * loopback listener is bound on the redirect address's port before the address is handed out. Its
 * answer is chosen by handleLegalResponse from the first "accepted" query value.
 * OpenLegalAgreement then blocks in Wait until that callback arrives. A failed browser open stops
 * the listener before returning, so the port is not left bound.
 */
#include "internal/clients/developerportal/developerportal.h"


#include "internal/browser/browser.h"
#include "internal/clients/veylaconnect/listener.h"
#include "platform/httpclient/httpclient.h"

namespace internal::clients::developerportal {
namespace {

namespace hc = platform::httpclient;
namespace vc = internal::clients::veylaconnect;

const char* const kUnableToOpen = "Unable to open page in browser.";

}  // namespace

// Same service family, same 10 s client as the sign-in service.
std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient() { return vc::PackageHTTPClient(); }

std::shared_ptr<client> New(std::string dataCenter, std::string serviceURL,
                            std::shared_ptr<const internal::http::HTTPClient> httpClient, std::ostream* writer,
                            const PortalBase& portalBase) {
  auto c = std::make_shared<client>();
  // The data center is settled first because the portal base lookup below is keyed by it, e.g.
  // New("", "", ...) asks the base for "developer".
  c->DataCenter = dataCenter.empty() ? std::string(kDefaultDataCenter) : std::move(dataCenter);
  // A given service address wins; only an empty one asks portalBase, and with no portalBase the
  // address stays empty.
  c->ServiceURL = !serviceURL.empty() ? std::move(serviceURL)
                  : portalBase        ? portalBase(c->DataCenter)
                                      : std::string();
  c->HTTPClient = httpClient ? std::move(httpClient) : PackageHTTPClient();
  c->Writer = writer;
  return c;
}

std::string client::LegalAddress(const std::string& redirectAddress) const {
  return ServiceURL + "/legal?header=kolv&redirect_uri=" + hc::QueryValue(redirectAddress);
}

LegalAnswer handleLegalResponse(const std::optional<std::string>& accepted) {
  // Only the exact lower-case "true" or "false" count; "TRUE", an empty value or no value at all
  // give 400 with the error page.
  if (accepted && *accepted == "true") return {200, vc::SuccessPage()};
  if (accepted && *accepted == "false") return {200, kDeclinedPage};
  return {400, kTermsErrorPage};
}

platform::Status client::OpenLegalAgreement(const std::string& redirectAddress, bool consoleOnly) {
  // A redirect address without a usable port fails here, before anything is bound or opened.
  auto port = vc::CallbackPort(redirectAddress);
  if (!port) return std::unexpected(port.error());
  const std::string address = LegalAddress(redirectAddress);

  auto respond = [](const platform::loopback::Exchange& e) -> vc::Page {
    auto answer = handleLegalResponse(platform::loopback::QueryValue(e.Query(), "accepted"));
    return {answer.status, std::move(answer.body)};
  };
  // Listening before the browser is sent: see the sign-in callback.
  auto listener = vc::OneShot::Listen(*port, respond);
  if (!listener) {
    return std::unexpected(vc::UserError("local auth server error: " + listener.error().Text() + ".", vc::kTryAgainHint)
                               .With(vc::ListenerFailure{}));
  }

  if (consoleOnly) {
    vc::PrintLink(Writer, "Go to the following link in your browser:", address);
  } else if (!(Open ? Open(address) : internal::browser::Open(address))) {
    (*listener)->Stop();
    return std::unexpected(vc::UserError(kUnableToOpen, vc::kBrowserHint));
  }
  (*listener)->Wait(internal::transaction::Context::Background());
  // A non-zero refused count turns an otherwise finished wait into an error naming the unread
  // answer.
  if (const int refused = (*listener)->Refused(); refused != 0) {
    return std::unexpected(vc::UnreadAnswer("terms and conditions", refused));
  }
  return {};
}

platform::Status client::OpenDocumentation(bool consoleOnly) {
  const std::string address = DocumentationAddress();
  if (consoleOnly) {
    vc::PrintLink(Writer, "Go to the following documentation link in your browser to get started:", address);
    return {};
  }
  if (!(Open ? Open(address) : internal::browser::Open(address))) {
    return std::unexpected(vc::UserError(kUnableToOpen, vc::kBrowserHint));
  }
  return {};
}

}  // namespace internal::clients::developerportal
