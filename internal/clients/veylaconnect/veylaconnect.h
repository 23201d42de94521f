#pragma once
// The tool's side of a browser sign-in at Veyla Connect, the platform's
// OAuth and OpenID sign-in service: the authorization address for the tool's
// public client, handed to the browser (or printed), and the one-shot
// loopback callback that receives the authorization code and checks the
// returned state. The code is exchanged at the registry, not here.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "internal/http/http.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::clients::veylaconnect {

using Context = internal::transaction::Context;

inline constexpr std::string_view kDefaultDataCenter = "pdx1";

inline constexpr const char* kBrowserHint =
    "Try running 'kolv init' again or try running 'kolv init -c' to generate a link that you can copy and paste "
    "into your browser.";
inline constexpr const char* kTryAgainHint = "Try running command again.";

class Client {
 public:
  virtual ~Client() = default;
  // Takes the user through the sign-in page and gives the code the browser
  // brought back to the loopback callback at redirectAddress with this very
  // state. Waits without a time limit, or until ctx is cancelled.
  virtual platform::Result<std::string> RequestAuthCode(const Context& ctx, const std::string& state,
                                                        const std::string& redirectAddress, bool consoleOnly) = 0;
};

// Where the service and the tool's client identifier come from for a data
// center; the command layer answers from its settings.
struct Settings {
  std::function<std::string(std::string_view dataCenter)> ServiceBase;  // ends in "/connect"
  std::function<std::string(std::string_view dataCenter)> ClientID;     // 32 lower-case hex digits
};

// Starts the browser at an address; true when it seems to have taken it.
using BrowserOpener = std::function<bool(const std::string& address)>;

// The process-wide HTTP client of the service: 10 s per exchange. The
// browser flow sends nothing through it.
std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient();

class client final : public Client {
 public:
  platform::Result<std::string> RequestAuthCode(const Context& ctx, const std::string& state,
                                                const std::string& redirectAddress, bool consoleOnly) override;

  // The authorization address: ServiceURL "/authorize?" and the query
  // client_id, login_hint, redirect_uri, response_type, scope, state.
  std::string AuthorizationAddress(const std::string& state, const std::string& redirectAddress) const;

  std::string ServiceURL;
  std::shared_ptr<const internal::http::HTTPClient> HTTPClient;
  std::string DataCenter;
  std::string ClientID;
  BrowserOpener Open;              // default internal::browser::Open
  std::ostream* Writer = nullptr;  // console-only output; default standard output
};

// An empty data center means "pdx1", an empty service address the data
// center's sign-in base, an absent HTTP client the package one.
std::shared_ptr<client> New(std::string dataCenter, std::string serviceURL,
                            std::shared_ptr<const internal::http::HTTPClient> httpClient, const Settings& settings);

// The page both loopback callbacks show after a sign-in step went well.
const std::string& SuccessPage();

// The answer of the callback to a request that names no (or another) state.
inline constexpr const char* kProblemPage =
    "There was a problem during authentication. Close the browser window and try again.";

}  // namespace internal::clients::veylaconnect
