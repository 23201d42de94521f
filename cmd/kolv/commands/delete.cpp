/*
 * Registers the delete command, alias "remove", with two subcommands: one revokes an extension
 * share, the other removes a user from an extension team. Each subcommand binds its options to the
 * process-wide flag variables. When the subcommand runs, its action starts through startAction,
 * builds a controller over web repositories that share the action's client, and turns the
 * controller's boolean answer into an exit code.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "internal/controller/share.h"
#include "internal/controller/team.h"
#include "internal/presenter/presenter.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/shares/shares.h"
#include "internal/service/teams/teams.h"

namespace cmd::kolv::commands {

namespace {
namespace controller = internal::controller;
namespace service = internal::service;
}  // namespace

int runDeleteShare(const Invocation&) {
  // startAction receives whether neither the app nor the extension flag was given, together with
  // the path flag; a failed start ends the action with exit code 1.
  auto a = startAction(flags::app.empty() && flags::extension.empty(), flags::path);
  if (!a) return 1;
  // The hidden extension flag wins over app when both are set; they share one help text, so either
  // one names the target extension.
  const std::string& extension = flags::extension.empty() ? flags::app : flags::extension;
  controller::ShareController c{
      .ShareService = service::shares::NewService(service::shares::NewWebRepository(a->client)),
      .Presenter = std::make_shared<internal::presenter::consoleSharesPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a->log)};
  // The controller's boolean result becomes exit code 0 on success and 1 otherwise.
  return c.DeleteShare(a->ctx, extension, flags::organization, a->manifest.get()) ? 0 : 1;
}

int runDeleteTeamUser(const Invocation&) {
  // Here the first argument depends on the team and extension flags instead of app and extension.
  auto a = startAction(flags::team.empty() && flags::extension.empty(), flags::path);
  if (!a) return 1;
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(a->client)),
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(a->client)),
      .Presenter = nullptr,
      .Logger = controllerLogger(a->log)};
  // The extension flag goes to the controller as typed, even when empty, alongside the action's
  // manifest.
  return c.RemoveUser(a->ctx, flags::username, flags::team, flags::extension, a->manifest.get()) ? 0 : 1;
}

void registerDeleteCommands(CLI::App& root) {
  auto* del = AddCommand(root, {.name = "delete",
                                .aliases = {"remove"},
                                .shortHelp = "Delete a resource",
                                .longHelp = "Delete subcommands will remove or revoke the specified resource(s)."});

  const char* revoke = "Revokes an extension shared with the target organization.";
  auto* share = AddCommand(*del, {.name = "share", .shortHelp = revoke, .longHelp = revoke, .action = runDeleteShare});
  // Marked required, so a missing organization is refused while the arguments are parsed.
  TextFlag(share, flags::organization, "organization", 'o', "ID for the target organization (required)",
           {.required = true});
  TextFlag(share, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
  const char* shareExtension =
      "Target extension (ID) for removing a share. If run within an extension root directory, the default value is "
      "the id in the extension manifest";
  TextFlag(share, flags::app, "app", 'a', shareExtension);
  // The hidden flag is still parsed; it fills flags::extension, which runDeleteShare prefers over
  // app.
  TextFlag(share, flags::extension, "extension", 'e', shareExtension, {.hidden = true});

  auto* teamUser = AddCommand(*del, {.name = "team-user",
                                     .aliases = {"teamuser", "team_user"},
                                     .shortHelp = "Removes a user from the team",
                                     .longHelp = "Disassociates a user from an extension team. This does not delete "
                                                 "the user account.",
                                     .action = runDeleteTeamUser});
  // The username is required; team and extension stay optional and are passed to RemoveUser even
  // when empty.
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
