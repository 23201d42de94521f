// assign connection, assign launch_ticket and update connection.
#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {
namespace {

const char* const kRootPathHelp =
    "The filepath to the extension root directory. The default value is the current working directory";

}  // namespace

// These arrive with the creator hooks and the connection flows.
int runAssignConnection(const Invocation& inv) { return notAvailableYet(inv); }
int runAssignLaunchTicket(const Invocation& inv) { return notAvailableYet(inv); }
int runUpdateConnection(const Invocation& inv) { return notAvailableYet(inv); }

void registerConnectionCommands(CLI::App& root) {
  auto* assign = AddCommand(root, {.name = "assign", .shortHelp = "Assign a resource"});

  auto* connection = AddCommand(*assign, {.name = "connection",
                                          .shortHelp = "Assign plugins to use a connection",
                                          .longHelp = "Assign plugins to use a connection",
                                          .action = runAssignConnection});
  TextFlag(connection, flags::path, "path", 'p', kRootPathHelp);
  TextFlag(connection, flags::plugin, "plugin", 0,
           "The name of the plugin to assign the connection to. You can see available plugin names with 'kolv view "
           "plugins'");
  TextFlag(connection, flags::enabled, "enabled", 'e',
           "Whether to enable or disable the connection for the plugin. Accepts: true/false, t/f");
  BoolFlag(connection, flags::yes, "yes", 'y',
           "Skip all prompts and use flag values. This flag requires --plugin and --enabled flags to be provided.");

  AddCommand(*assign, {.name = "launch_ticket",
                       .shortHelp = "Assigns a LAUNCH ticket to an extension",
                       .longHelp = "Assigns a LAUNCH ticket to an extension, required for first-parties to publish",
                       .hidden = true,
                       .action = runAssignLaunchTicket});

  CLI::App* update = FindCommand(root, {"update"});
  auto* updateConnection = AddCommand(*update, {.name = "connection",
                                                .shortHelp = "Update a connection",
                                                .longHelp = "Update a connection.",
                                                .action = runUpdateConnection});
  TextFlag(updateConnection, flags::path, "path", 'p', kRootPathHelp);
  TextFlag(updateConnection, flags::scheme, "scheme", 's', "The connection scheme to be used in a connection");
}

}  // namespace cmd::kolv::commands
