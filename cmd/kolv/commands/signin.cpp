/*
 * Implements the init and logout commands. runInit confirms the sign-in, settles the data center
 * (from DATACENTER for a local registry, from a prompt for internal users, from the stored value
 * otherwise, or by handing off to the LDAP sign-in), stores it, and builds the sign-in and
 * developer portal clients whose addresses come from the settings lookups. An authentication
 * controller then runs the browser or console sign-in, the tokens are saved, and a client carrying
 * the new access token checks whether the terms were accepted, opening the terms page and the
 * getting-started documentation as needed. runLogout only removes the stored tokens, and
 * registerSignInCommands attaches both commands and their flags to the root.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/ldap.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/prompt.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/root.h"
#include "cmd/kolv/commands/settings.h"
#include "cmd/kolv/commands/tokens.h"
#include "cmd/kolv/commands/user.h"
#include "internal/clients/developerportal/developerportal.h"
#include "internal/clients/veylaconnect/listener.h"
#include "internal/clients/veylaconnect/veylaconnect.h"
#include "internal/controller/authentication.h"
#include "internal/service/authentication/authentication.h"
#include "platform/terminal/input.h"

namespace cmd::kolv::commands {
namespace {

namespace vc = internal::clients::veylaconnect;
namespace dp = internal::clients::developerportal;

// The loopback callback of both browser hand-offs. Its port is 8085; the
// "signin-callback-port" setting moves it (parallel test runs).
platform::Result<std::string> callbackAddress() {
  // Checks the port before the loopback deadline is set, so a bad port is reported first; both
  // must be done before any listener starts.
  auto port = SettingPort(settings::kSignInCallbackPort, 8085);
  if (!port) return std::unexpected(port.error());
  if (auto st = applyLoopbackSettings(); !st) return std::unexpected(st.error());
  if (*port == 8085) return std::string(internal::controller::kRedirectURL);
  return "http://127.0.0.1:" + std::to_string(*port) + "/";
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool IsDataCenter(const std::string& dc) {
  const auto& all = validDataCenters();
  return std::find(all.begin(), all.end(), dc) != all.end();
}

}  // namespace

int runInit(const Invocation&) {
  auto logger = initLogger();
  auto& input = platform::terminal::Stdin();

  // An internal LDAP run first clarifies the login method; a failed prompt ends the command with
  // 1.
  if (flags::internalFlag && flags::ldapLogin) {
    if (auto st = clarifyLoginMethodPrompt(); !st) {
      logger->Infof("%v", st.error());
      return 1;
    }
  }

  // Non-LDAP runs ask for confirmation; any answer other than y or Y, in either case, ends quietly
  // with 0.
  if (!flags::ldapLogin) {
    Prompt login = loginPrompt();
    login.PrepareDisplayValue();
    auto answer = login.GetValue(input);
    if (!answer) {
      logger->Infof("%v", answer.error());
      return 1;
    }
    if (Upper(*answer) != "Y") {
      logger->Info("");
      return 0;
    }
  }

  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) {
    logger->Infof("%v", ctx.error());
    return 1;
  }
  auto registry = createRegistryServiceClient(*ctx);

  // A flag that cannot be read is reported but counts as false, so init goes on against the remote
  // registry.
  auto local = rootBoolFlag("local-registry");
  if (!local) std::cerr << "error reading local-registry flag: " << local.error().Text() << std::endl;
  const bool localRegistry = local.value_or(false);

  std::string dc;
  // Branch order matters: --internal is checked before --ldap, so an internal LDAP run prompts for
  // the data center here instead of calling handleLdapLogin. The DATACENTER value is taken as it
  // is, without a check.
  if (localRegistry && !flags::ldapLogin) {
    const char* fromEnv = std::getenv("DATACENTER");
    dc = fromEnv ? fromEnv : "b1-prv";
  } else if (flags::internalFlag) {
    Prompt question{"datacenter", "Datacenter", getConfiguredDataCenter(), ""};
    question.PrepareDisplayValue();
    auto answer = question.GetValue(input);
    if (!answer) {
      logger->Infof("%v", answer.error());
      return 1;
    }
    dc = std::move(*answer);
    // A typed code that is not a valid data center falls back to pdx1 instead of failing.
    if (!IsDataCenter(dc)) dc = "pdx1";
  } else if (flags::ldapLogin) {
    // A plain LDAP run leaves the rest of this flow to handleLdapLogin and returns its exit code.
    return handleLdapLogin(*ctx);
  } else {
    dc = getConfiguredDataCenter();
  }

  // A data center outside the five (only DATACENTER can give one) leaves
  // the stored one as it was.
  (void)setConfiguredDataCenter(dc);
  // The registry client is pointed at the chosen data center before any client below uses it.
  registry->UpdateDataCenter(dc, localRegistry);

  auto redirect = callbackAddress();
  if (!redirect) {
    logger->Infof("%v", redirect.error());
    return 1;
  }
  // The lambdas read the settings when the clients ask for an address, not when the clients are
  // built.
  auto signIn = vc::New(dc, "", nullptr,
                        vc::Settings{.ServiceBase = [](std::string_view d) { return SignInBase(d); },
                                     .ClientID = [](std::string_view d) { return OAuthClientID(d); }});
  auto portal = dp::New(dc, "", nullptr, &std::cout, [](std::string_view d) { return PortalBase(d); });

  namespace auth = internal::service::authentication;
  internal::controller::AuthenticationController controller{
      .AuthService = auth::NewService(auth::NewWebRepository(registry)),
      .SignInClient = signIn,
      .DeveloperPortalClient = portal,
      .Logger = internal::controller::NewLogger([logger](std::string_view line) { logger->Info(line); }),
      .ConsoleOnly = flags::consoleOnly,
      .RedirectURL = *redirect,
  };
  auto tokens = controller.Authenticate(*ctx);
  if (!tokens) {
    // Only a callback listener failure is printed here; any other authentication failure ends with
    // 1 without a message in this function.
    if (platform::Is<vc::ListenerFailure>(tokens.error())) standardLog(tokens.error().Text());
    return 1;
  }

  if (auto st = updateVeylaConnectConfig(*tokens); !st) {
    logger->Infof("%v", platform::Error("Error: Trouble adding or updating authorization tokens in kolv config: " +
                                        st.error().Text() + ". Try running 'kolv init' again."));
    return 1;
  }
  logger->Infof("Successfully authenticated as: %s", tokens->Claims.PreferredUsername);

  // A fresh registry client carries the new access token as a browser-session sign-in, so the
  // terms check runs as the user who just signed in.
  auto signedIn = createRegistryServiceClient(*ctx);
  signedIn->Token = tokens->Access;
  signedIn->UsingLdapSession = false;

  auto terms = hasUserAcceptedTerms(*ctx, *signedIn);
  if (!terms) {
    logger->Infof("%v", terms.error());
    return 1;
  }
  if (terms->user.LevelID == "LVL_INTERNAL") {
    // An internal user is offered the LDAP sign-in; when that returns a code, init ends with it
    // and skips the terms steps.
    if (auto ended = promptPerformLdapLogin(*ctx, dc)) return *ended;
  }
  if (terms->accepted) return 0;

  logger->Info("You must accept the terms and conditions to proceed");
  // The same callback address serves the terms page, so the port setting moves both hand-offs.
  if (auto st = portal->OpenLegalAgreement(*redirect, flags::consoleOnly); !st) {
    // A callback port that cannot be taken is its own message.
    if (platform::Is<vc::ListenerFailure>(st.error())) {
      standardLog(st.error().Text());
    } else if (platform::Is<vc::AnswerUnread>(st.error())) {
      logger->Info(st.error().Text());
    } else {
      logger->Info(
          "Error: Trouble loading the terms and conditions: unable to open Developer Portal in browser. Try running "
          "command again.");
    }
    return 1;
  }
  // Acceptance is checked again after the browser step; the documentation opens only when it is
  // now recorded, and a failure to open it is logged without changing the exit code.
  auto again = hasUserAcceptedTerms(*ctx, *signedIn);
  if (!again) {
    logger->Infof("%v", again.error());
    return 1;
  }
  if (again->accepted) {
    if (auto st = portal->OpenDocumentation(flags::consoleOnly); !st) {
      logger->Infof("An error occurred while loading the getting started documentation: %v", st.error());
    }
  }
  return 0;
}

constexpr const char* kLogoutFailed = "unable to remove the stored sign-in: %v";

int runLogout(const Invocation&) {
  auto logger = initLogger();
  // Success is only said once the tokens are gone from the file.
  if (auto st = removeStoredTokens(); !st) {
    logger->Infof(kLogoutFailed, st.error());
    return 1;
  }
  logger->Info("Logged out. Run 'kolv init' to reauthenticate.");
  return 0;
}

// The --internal, --ldap and --datacenter flags are hidden from help; they fill the shared flags
// globals that runInit reads.
void registerSignInCommands(CLI::App& root) {
  const std::string initHelp =
      "kolv init runs a getting started workflow to authorize kolv access to the developer platform";
  auto* init = AddCommand(root, {.name = "init", .shortHelp = initHelp, .longHelp = initHelp, .action = runInit});
  BoolFlag(init, flags::consoleOnly, "console-only", 'c', "Prevent launching a browser for authorization");
  BoolFlag(init, flags::internalFlag, "internal", 'i', "Enable internal options", {.hidden = true});
  BoolFlag(init, flags::ldapLogin, "ldap", 'l', "Internal login with LDAP", {.hidden = true});
  TextFlag(init, flags::datacenter, "datacenter", 'd', "Datacenter to use with LDAP authentication", {.hidden = true});

  const std::string logoutHelp = "kolv logout logs you out of your current session";
  AddCommand(root, {.name = "logout", .shortHelp = logoutHelp, .longHelp = logoutHelp, .action = runLogout});
}

}  // namespace cmd::kolv::commands
