#pragma once
// The browser sign-in of `init`: an encrypted state from the registry, the
// sign-in page and its loopback callback, and the code exchange at the
// registry. Storing the tokens and the terms check belong to the command.

#include <memory>
#include <string>
#include <string_view>

#include "internal/clients/developerportal/developerportal.h"
#include "internal/clients/veylaconnect/veylaconnect.h"
#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/service/authentication/authentication.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::controller {

// Where the browser comes back to, for the code request and the exchange
// alike: the sign-in client listens on its port.
inline constexpr std::string_view kRedirectURL = "http://127.0.0.1:8085/";

struct AuthenticationController {
  std::shared_ptr<service::authentication::Service> AuthService;
  std::shared_ptr<clients::veylaconnect::Client> SignInClient;
  std::shared_ptr<clients::developerportal::Client> DeveloperPortalClient;  // not used by Authenticate
  std::shared_ptr<logger> Logger;
  bool ConsoleOnly = false;  // print the sign-in address instead of opening the browser
  // The loopback callback; only tests move it off port 8085.
  std::string RedirectURL = std::string(kRedirectURL);

  // The tokens of a completed sign-in; every failure is logged once.
  platform::Result<entities::Tokens> Authenticate(const internal::transaction::Context& ctx) const;
};

// 64 bytes from the system's cryptographic source in URL-safe Base64 with
// padding: 88 characters ending in "==". A new one on every call.
platform::Result<std::string> generateRandomString();

}  // namespace internal::controller
