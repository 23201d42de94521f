#pragma once
// Two pages of the platform's developer portal, opened in the user's browser
// (or printed): the legal page on which a developer accepts the terms, with
// a one-shot loopback callback that tells the user how it went, and the
// getting-started documentation. Whether the terms were accepted is asked of
// the registry afterwards; the portal's answer is only shown to the user.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/clients/veylaconnect/veylaconnect.h"
#include "internal/http/http.h"
#include "platform/error/error.h"

namespace internal::clients::developerportal {

// The name the portal's base is looked up by when no data center is known.
inline constexpr std::string_view kDefaultDataCenter = "developer";

inline constexpr const char* kDeclinedPage =
    "The terms and conditions must be accepted before proceeding. Please close this window and try again.";
inline constexpr const char* kTermsErrorPage =
    "An error occurred accepting the terms and conditions. Please close this window and try again.";

class Client {
 public:
  virtual ~Client() = default;
  virtual platform::Status OpenDocumentation(bool consoleOnly) = 0;
  // Returns once the portal has sent the browser back to redirectAddress
  // (no time limit). The portal's answer is never an error; a first request
  // the loopback front refused (its answer could not be read) is, carrying
  // veylaconnect::AnswerUnread.
  virtual platform::Status OpenLegalAgreement(const std::string& redirectAddress, bool consoleOnly) = 0;
};

// The process-wide HTTP client of the portal: 10 s per exchange. Nothing is
// sent through it.
std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient();

class client final : public Client {
 public:
  platform::Status OpenDocumentation(bool consoleOnly) override;
  platform::Status OpenLegalAgreement(const std::string& redirectAddress, bool consoleOnly) override;

  // ServiceURL "/legal?header=kolv&redirect_uri=<escaped address>".
  std::string LegalAddress(const std::string& redirectAddress) const;
  std::string DocumentationAddress() const { return ServiceURL + "/documentation"; }

  std::string ServiceURL;  // ends in "/developer/portal"
  std::shared_ptr<const internal::http::HTTPClient> HTTPClient;
  std::string DataCenter;
  std::ostream* Writer = nullptr;          // where addresses are printed; default standard output
  veylaconnect::BrowserOpener Open;        // default internal::browser::Open
};

// The portal base of a data center (the command layer answers from its settings).
using PortalBase = std::function<std::string(std::string_view dataCenter)>;

// An empty data center means "developer", an empty service address the
// portal base of the data center, an absent HTTP client the package one, a
// null writer standard output.
std::shared_ptr<client> New(std::string dataCenter, std::string serviceURL,
                            std::shared_ptr<const internal::http::HTTPClient> httpClient, std::ostream* writer,
                            const PortalBase& portalBase);

// The terms callback's answer to the portal's "accepted" value.
struct LegalAnswer {
  int status = 200;
  std::string body;
};
// accepted: the first "accepted" query value, absent when there is none.
LegalAnswer handleLegalResponse(const std::optional<std::string>& accepted);

}  // namespace internal::clients::developerportal
