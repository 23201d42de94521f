#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// The delete actions arrive with the share and team controllers.
int runDeleteShare(const Invocation& inv) { return notAvailableYet(inv); }
int runDeleteTeamUser(const Invocation& inv) { return notAvailableYet(inv); }

void registerDeleteCommands(CLI::App& root) {
  auto* del = AddCommand(root, {.name = "delete",
                                .aliases = {"remove"},
                                .shortHelp = "Delete a resource",
                                .longHelp = "Delete subcommands will remove or revoke the specified resource(s)."});

  const char* revoke = "Revokes an extension shared with the target organization.";
  auto* share = AddCommand(*del, {.name = "share", .shortHelp = revoke, .longHelp = revoke, .action = runDeleteShare});
  TextFlag(share, flags::organization, "organization", 'o', "ID for the target organization (required)",
           {.required = true});
  TextFlag(share, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
  const char* shareExtension =
      "Target extension (ID) for removing a share. If run within an extension root directory, the default value is "
      "the id in the extension manifest";
  TextFlag(share, flags::app, "app", 'a', shareExtension);
  TextFlag(share, flags::extension, "extension", 'e', shareExtension, {.hidden = true});

  auto* teamUser = AddCommand(*del, {.name = "team-user",
                                     .aliases = {"teamuser", "team_user"},
                                     .shortHelp = "Removes a user from the team",
                                     .longHelp = "Disassociates a user from an extension team. This does not delete "
                                                 "the user account.",
                                     .action = runDeleteTeamUser});
  TextFlag(teamUser, flags::username, "username", 'u', "Username of the user to remove from the team (required)",
           {.required = true});
  TextFlag(teamUser, flags::team, "team", 't', "Target team (ID) for listing shares");
  TextFlag(teamUser, flags::extension, "extension", 'e',
           "Target extension (ID) for view a team. If run within an extension root directory, the default value is "
           "the id in the extension manifest");
  TextFlag(teamUser, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
