#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/tokens.h"

namespace cmd::kolv::commands {

// The browser sign-in arrives with the authentication controller.
int runInit(const Invocation& invocation) { return notAvailableYet(invocation); }

int runLogout(const Invocation&) {
  auto logger = initLogger();
  removeStoredTokens();
  logger->Info("Logged out. Run 'kolv init' to reauthenticate.");
  return 0;
}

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
