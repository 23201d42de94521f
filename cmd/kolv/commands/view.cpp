#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {
namespace {

const char* const kPathP1 =
    "The filepath to the extension directory. This option is only used if no extension ID is provided and the "
    "current working directory is not a valid extension directory. Defaults to the current working directory";
const char* const kPathP2 =
    "The filepath to the extension directory. This option is only used if no extension ID is provided. Defaults to "
    "the current working directory";
const char* const kPathP3 =
    "The filepath to the extension root directory. This option is only used if no extension ID is provided and the "
    "current working directory is not a valid extension directory. Defaults to the current working directory";
const char* const kOutputO = "The output format. Default is tabular, json is also supported";

}  // namespace

// The view actions arrive with their controllers and presenters.
int runViewPluginTypes(const Invocation& inv) { return notAvailableYet(inv); }
int runViewShares(const Invocation& inv) { return notAvailableYet(inv); }
int runViewSubmissions(const Invocation& inv) { return notAvailableYet(inv); }
int runViewSubmission(const Invocation& inv) { return notAvailableYet(inv); }
int runViewVersions(const Invocation& inv) { return notAvailableYet(inv); }
int runViewTeam(const Invocation& inv) { return notAvailableYet(inv); }
int runViewRoles(const Invocation& inv) { return notAvailableYet(inv); }
int runViewSession(const Invocation& inv) { return notAvailableYet(inv); }
int runViewLogDrains(const Invocation& inv) { return notAvailableYet(inv); }
int runViewConnections(const Invocation& inv) { return notAvailableYet(inv); }
int runViewPlugins(const Invocation& inv) { return notAvailableYet(inv); }

void registerViewCommands(CLI::App& root) {
  auto* view = AddCommand(root, {.name = "view", .aliases = {"list"}, .shortHelp = "Display information about a resource"});

  AddCommand(*view, {.name = "plugintype",
                     .aliases = {"plugintypes", "plugin-type", "plugin-types", "plugin_type", "plugin_types"},
                     .shortHelp = "Displays a list of plugin types",
                     .longHelp = "Displays a list of plugin types along with their description",
                     .action = runViewPluginTypes});

  const char* sharesExtension =
      "Target extension (ID) for listing shares. If run within an extension root directory, the default value is the "
      "id in the extension manifest";
  auto* shares = AddCommand(*view, {.name = "shares",
                                    .shortHelp = "Displays a list of shares",
                                    .longHelp = "Displays a list of shares",
                                    .action = runViewShares});
  TextFlag(shares, flags::app, "app", 'a', sharesExtension, {.hidden = true});
  TextFlag(shares, flags::extension, "extension", 'e', sharesExtension);
  TextFlag(shares, flags::path, "path", 'p', kPathP1);

  auto* submissions = AddCommand(*view, {.name = "submissions",
                                         .shortHelp = "Displays a list of submissions",
                                         .longHelp = "Displays a list of submissions for an extension",
                                         .action = runViewSubmissions});
  TextFlag(submissions, flags::extension, "extension", 'e',
           "Target extension (ID) for listing submissions. If run within an extension root directory, the default "
           "value is the id in the extension manifest");
  TextFlag(submissions, flags::path, "path", 'p', kPathP1);

  auto* submission = AddCommand(*view, {.name = "submission",
                                        .shortHelp = "Displays info on the latest submission",
                                        .longHelp = "Displays info on the latest submission. Includes the submission report",
                                        .action = runViewSubmission});
  TextFlag(submission, flags::extension, "extension", 'e',
           "Target extension (ID) of the submission. If run within an extension root directory, the default value is "
           "the id in the extension manifest");
  TextFlag(submission, flags::submission, "submission", 's',
           "Target submission (ID) to be shown. If no submission ID is provided, the latest submission will be shown");
  TextFlag(submission, flags::path, "path", 'p', kPathP2);
  TextFlag(submission, flags::output, "output", 'o',
           "The output format. Default displays the submission in a simple field:value format, json is also supported");

  auto* versions = AddCommand(*view, {.name = "versions",
                                      .shortHelp = "Displays a list of versions",
                                      .longHelp = "Displays a list of versions for an extension",
                                      .action = runViewVersions});
  TextFlag(versions, flags::extension, "extension", 'e',
           "Target extension (ID) for listing versions. If run within an extension root directory, the default value "
           "is the id in the extension manifest");
  TextFlag(versions, flags::path, "path", 'p', kPathP1);
  UintFlag(versions, flags::limit, "limit", 'l', "The maximum number of extension versions to return. Defaults to 10");
  TextFlag(versions, flags::output, "output", 'o', kOutputO);

  auto* team = AddCommand(*view, {.name = "team",
                                  .shortHelp = "Displays information for an extension team",
                                  .longHelp = "Displays information for an extension team",
                                  .action = runViewTeam});
  TextFlag(team, flags::team, "team", 't', "Target team (ID) of the team");
  TextFlag(team, flags::extension, "extension", 'e',
           "Target extension (ID) of the team. If run within an extension root directory, the default value is the id "
           "in the extension manifest");
  TextFlag(team, flags::path, "path", 'p', kPathP3);

  AddCommand(*view, {.name = "roles",
                     .shortHelp = "Displays all roles within an extension team",
                     .longHelp = "Displays all roles within an extension team and the permissions associated with each "
                                 "role.",
                     .action = runViewRoles});

  AddCommand(*view, {.name = "session",
                     .shortHelp = "Displays information about the current session",
                     .longHelp = "Displays information about the current login session.",
                     .action = runViewSession});

  auto* logdrains = AddCommand(*view, {.name = "logdrains",
                                       .shortHelp = "Displays all logdrains created for the extension",
                                       .longHelp = "Displays all logdrains created for the extension.",
                                       .hidden = true,
                                       .action = runViewLogDrains});
  TextFlag(logdrains, flags::extension, "extension", 'e',
           "Target extension (ID) for listing logdrains. If run within an extension root directory, the default value "
           "is the id in the extension manifest");
  TextFlag(logdrains, flags::output, "output", 'o', kOutputO);

  auto* connection = AddCommand(*view, {.name = "connection",
                                        .shortHelp = "Displays all connections created for an extension",
                                        .longHelp = "Displays all connections created for an extension.",
                                        .action = runViewConnections});
  TextFlag(connection, flags::path, "path", 'p', kPathP2);
  TextFlag(connection, flags::output, "output", 'o', kOutputO);

  auto* plugins = AddCommand(*view, {.name = "plugins",
                                     .shortHelp = "Displays all plugins in an extension",
                                     .longHelp = "Displays all plugins in an extension with their names, types, tags, "
                                                 "and credentials.",
                                     .action = runViewPlugins});
  TextFlag(plugins, flags::path, "path", 'p', "The filepath to the extension directory. Defaults to the current working directory");
  TextFlag(plugins, flags::output, "output", 'o', kOutputO);
}

}  // namespace cmd::kolv::commands
