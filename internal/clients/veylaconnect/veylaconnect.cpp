/*
 * Builds the sign-in client and runs one browser sign-in. New fills the client from defaults and
 * settings. AuthorizationAddress composes the query the browser is sent to. RequestAuthCode starts
 * a one-shot loopback listener, sends the user to that address by browser or printed link, and
 * waits. The callback handler writes into a shared Callback record, which RequestAuthCode reads
 * only after the wait ends.
 */
#include "internal/clients/veylaconnect/veylaconnect.h"

#include <chrono>

#include "internal/browser/browser.h"
#include "internal/clients/veylaconnect/listener.h"
#include "platform/httpclient/httpclient.h"

namespace internal::clients::veylaconnect {
namespace {

namespace hc = platform::httpclient;

// Outcome of one callback. The code is the first "code" query value, or empty when absent. The
// failure is set only on a state mismatch, and when set it overrides the code.
struct Callback {
  std::string code;
  std::string failure;
};

}  // namespace

// A function-local static, built once on first call (thread-safe under C++11), so every caller
// gets the same pointer; the test compares New's default against it.
std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient() {
  static const std::shared_ptr<const internal::http::HTTPClient> c =
      std::make_shared<const internal::http::Client>(std::chrono::seconds(10));
  return c;
}

std::shared_ptr<client> New(std::string dataCenter, std::string serviceURL,
                            std::shared_ptr<const internal::http::HTTPClient> httpClient, const Settings& settings) {
  auto c = std::make_shared<client>();
  c->DataCenter = dataCenter.empty() ? std::string(kDefaultDataCenter) : std::move(dataCenter);
  // An explicit service address wins. Otherwise ServiceBase is asked with the resolved data
  // center, so an empty data center asks for "pdx1". With neither, ServiceURL stays empty.
  c->ServiceURL = !serviceURL.empty() ? std::move(serviceURL)
                  : settings.ServiceBase ? settings.ServiceBase(c->DataCenter)
                                         : std::string();
  c->HTTPClient = httpClient ? std::move(httpClient) : PackageHTTPClient();
  // Without a ClientID function the identifier stays empty.
  if (settings.ClientID) c->ClientID = settings.ClientID(c->DataCenter);
  return c;
}

std::string client::AuthorizationAddress(const std::string& state, const std::string& redirectAddress) const {
  // Every value is query-escaped: the state "a+b/c=" becomes "a%2Bb%2Fc%3D" and the scope's space
  // becomes "+".
  return ServiceURL + "/authorize?client_id=" + hc::QueryValue(ClientID) + "&login_hint=developer" +
         "&redirect_uri=" + hc::QueryValue(redirectAddress) + "&response_type=code" + "&scope=" +
         hc::QueryValue("profile openid") + "&state=" + hc::QueryValue(state);
}

platform::Result<std::string> client::RequestAuthCode(const Context& ctx, const std::string& state,
                                                      const std::string& redirectAddress, bool consoleOnly) {
  // A redirect without an explicit port fails here, before any listener or browser exists.
  auto port = CallbackPort(redirectAddress);
  if (!port) return std::unexpected(port.error());
  // Without a state any callback would pass the check.
  if (state.empty()) return platform::Fail("invalid authorization state; state must not be an empty string");
  const std::string address = AuthorizationAddress(state, redirectAddress);

  // Written by the callback before the wait ends, read after it.
  auto result = std::make_shared<Callback>();
  // Captures the shared record and a copy of state, so the handler does not rely on this
  // function's locals. The code is stored even on a mismatch, but the failure check after the wait
  // returns the error instead.
  auto respond = [result, state](const platform::loopback::Exchange& e) -> Page {
    result->code = platform::loopback::QueryValue(e.Query(), "code").value_or("");
    const auto received = platform::loopback::QueryValue(e.Query(), "state");
    // Only an exact, case-sensitive match of the first state value passes: "ENC-state_12" and
    // "enc-state_1" both fail against "ENC-state_1".
    if (received && *received == state) return {200, SuccessPage()};
    // Both states pass through Printable, so control characters from the query or from the
    // registry's state reach the terminal as '?'.
    result->failure = "Returned authorization state does not match initial state: got " +
                      Printable(received.value_or("")) + ", want " + Printable(state) + ".";
    return {400, kProblemPage};
  };
  // The listener is up before the browser is sent, so a quick sign-in
  // cannot come back to a closed port and a taken port is told at once.
  auto listener = OneShot::Listen(*port, respond);
  if (!listener) {
    // The ListenerFailure tag lets the controller keep this error out of its sign-in log.
    return std::unexpected(
        UserError("local auth server error: " + listener.error().Text() + ".", kTryAgainHint).With(ListenerFailure{}));
  }

  if (consoleOnly) {
    PrintLink(Writer, "Go to the following link in your browser:", address);
  } else {
    // A test-set Open replaces the system browser; in console mode neither is called.
    bool opened = Open ? Open(address) : internal::browser::Open(address);
    if (!opened) {
      (*listener)->Stop();
      return std::unexpected(UserError("Unable to open authentication page in browser.", kBrowserHint));
    }
  }

  // False from Wait means ctx was cancelled.
  if (!(*listener)->Wait(ctx)) return platform::Fail("context canceled");
  // Checked before the state mismatch: a nonzero Refused count from the listener becomes an
  // UnreadAnswer error for the "sign-in" step.
  if (const int refused = (*listener)->Refused(); refused != 0) return std::unexpected(UnreadAnswer("sign-in", refused));
  if (!result->failure.empty()) return std::unexpected(UserError(result->failure, kTryAgainHint));
  // May be empty when the state matched but no code came back; rejecting that is left to the
  // exchange.
  return result->code;
}

// Built once and returned by reference, so the reference stays valid for the rest of the process.
const std::string& SuccessPage() {
  static const std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Veyla Toolkit CLI</title>
<style>
  body { margin: 0; font-family: "Segoe UI", Helvetica, Arial, sans-serif; background: #f4f6f8; color: #1f2933; }
  header { display: flex; align-items: center; gap: 12px; padding: 12px 24px; background: #14213d; color: #ffffff; }
  header svg { width: 32px; height: 32px; }
  header h1 { margin: 0; font-size: 18px; font-weight: 600; }
  main { display: flex; flex-direction: column; align-items: center; justify-content: center; min-height: 70vh; }
  .check { width: 96px; height: 96px; }
  .check circle { fill: #2e9d57; }
  .check path { fill: none; stroke: #ffffff; stroke-width: 8; stroke-linecap: round; stroke-linejoin: round; }
  p { font-size: 18px; margin: 16px 0 0; }
</style>
</head>
<body>
<header>
  <svg viewBox="0 0 32 32" role="img" aria-label="Veyla"><rect width="32" height="32" rx="6" fill="#fca311"/><path d="M8 9 L16 24 L24 9" fill="none" stroke="#14213d" stroke-width="4" stroke-linejoin="round"/></svg>
  <h1>Veyla Toolkit CLI</h1>
</header>
<main>
  <svg class="check" viewBox="0 0 96 96" role="img" aria-label="check mark"><circle cx="48" cy="48" r="46"/><path d="M28 50 L42 64 L70 34"/></svg>
  <p><b>Success </b>You may now close this window. </p>
</main>
</body>
</html>
)";
  return page;
}

}  // namespace internal::clients::veylaconnect
