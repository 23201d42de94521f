#include "internal/controller/authentication.h"

#include "internal/clients/veylaconnect/listener.h"
#include "platform/crypto/crypto.h"

namespace internal::controller {

platform::Result<std::string> generateRandomString() {
  auto bytes = platform::crypto::RandomBytes(64);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::crypto::Base64UrlEncode(*bytes, /*padding=*/true);
}

platform::Result<entities::Tokens> AuthenticationController::Authenticate(
    const internal::transaction::Context& ctx) const {
  auto seed = generateRandomString();
  if (!seed) {
    Logger->Infof("%v", seed.error());
    return std::unexpected(seed.error());
  }
  // The registry's encrypted form travels to the sign-in page and back to
  // the exchange; the raw seed never leaves the process.
  auto state = AuthService->GenerateState(ctx, *seed);
  if (!state) {
    Logger->Infof("%v", platform::Error("Error: Unknown. Try running command again."));
    return std::unexpected(state.error());
  }
  auto code = SignInClient->RequestAuthCode(ctx, *state, RedirectURL, ConsoleOnly);
  if (!code) {
    // A callback listener that cannot start is told by the process's
    // standard logger, not as a step of the sign-in.
    if (!platform::Is<clients::veylaconnect::ListenerFailure>(code.error())) Logger->Infof("%v", code.error());
    return std::unexpected(code.error());
  }
  auto tokens = AuthService->ExchangeAuthorizationCode(ctx, *code, *state, RedirectURL);
  if (!tokens) {
    Logger->Infof("%v", tokens.error());
    return std::unexpected(tokens.error());
  }
  return *tokens;
}

}  // namespace internal::controller
