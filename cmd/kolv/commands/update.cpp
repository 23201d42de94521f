/*
 * Registers the `update` command family and its actions: self-update of the executable, pulling
 * translations from the localization service, changing an extension's share with an organization,
 * and changing a team member's role. The share and team-user actions start through startAction,
 * build a controller over web-backed services that share one registry client, and map the
 * controller's success to exit code 0 and anything else to 1. Every action reads the process-wide
 * flag variables that registerUpdateCommands binds, so one variable such as flags::path or
 * flags::extension is bound on several subcommands.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/clients/localization/localization.h"
#include "internal/controller/share.h"
#include "internal/controller/team.h"
#include "internal/controller/translation.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/shares/shares.h"
#include "internal/service/teams/teams.h"
#include "cmd/kolv/commands/selfupdate.h"


namespace cmd::kolv::commands {
namespace {

// Long help of the translations subcommand, shown to the user as written.
const char* const kTranslationsLong =
    "Updates extension and plugin translations by pulling them from the corvantis localization service.\n"
    "\n"
    "The localization service requires a list of namespaces. These identify which translations should be returned.\n"
    "A namespace is simply the name of the file in the translations repository.\n"
    "Example: The namespace for file `TranslationPlugin.json` is `TranslationPlugin`.\n"
    "\n"
    "KOLV attempts to be intelligent when updating translations. However, it needs to know which namespace(s) to "
    "request.\n"
    "To leverage this feature, english translation files within the extension must add the `meta.namespace` "
    "property and\n"
    "assign it the value of the translation namespace. Below is an example:\n"
    "\n"
    "{\n"
    "\t\"meta\": {\n"
    "\t\t\"namespace\": \"TranslationPlugin\"\n"
    "\t}\n"
    "}\n"
    "\n"
    "Pass any number of namespaces as arguments to filter the translations.\n"
    "If no namespaces are provided, KOLV will recursively search the extension and plugin directories and \n"
    "use all namespaces found.\n"
    "\n"
    "By default, translations use BCP-47 standardized language codes (e.g., es-419.json). Use the --monolith flag \n"
    "to use Vivoreza language codes (e.g., ES-ES.json) instead.";

const char* const kReleaseHelp =
    "Choose which release of kolv to update (beta or stable). Default is the current release type";

}  // namespace

// `update` and `update kolv`: the self-update with the `release` flag.
int runUpdateKolv(const Invocation&) {
  // The exit code is 0 whatever Update does.
  Update(flags::release);
  return 0;
}

namespace {
namespace controller = internal::controller;
namespace service = internal::service;
}  // namespace

// The manifest is read even when an extension is named: a missing version
// comes from it.
int runUpdateShare(const Invocation&) {
  auto a = startAction(true, flags::path);
  if (!a) return 1;
  // When both flags are set, `extension` wins. With neither, the empty name is passed on together
  // with the manifest.
  const std::string& extension = flags::extension.empty() ? flags::app : flags::extension;
  // Auto-update takes precedence over preview: with both flags set the audience is the latest one,
  // and with neither it is none.
  const char* audience = flags::autoUpdate ? controller::kAudienceLatest
                         : flags::preview  ? controller::kAudiencePreview
                                           : controller::kAudienceNone;
  // No presenter is given, so the only output channel handed to this controller is the action's
  // logger.
  controller::ShareController c{
      .ShareService = service::shares::NewService(service::shares::NewWebRepository(a->client)),
      .Presenter = nullptr,
      .Logger = controllerLogger(a->log)};
  // The manifest stream stays owned by `a`; the controller only borrows the pointer for this call.
  return c.UpdateShare(a->ctx, extension, flags::version, flags::organization, audience, a->manifest.get()) ? 0 : 1;
}

int runUpdateTeamUser(const Invocation&) {
  // The manifest is read unconditionally, so a `path` that leads to no extension root ends the
  // action with the reason logged, even when `extension` is given.
  auto a = startAction(true, flags::path);
  if (!a) return 1;
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(a->client)),
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(a->client)),
      .Presenter = nullptr,
      .Logger = controllerLogger(a->log)};
  return c.UpdateUser(a->ctx, flags::username, flags::role, flags::team, flags::extension, a->manifest.get()) ? 0 : 1;
}

// No `path` flag: the extension root is searched from the working directory.
int runUpdateTranslations(const Invocation&) {
  // The logger is made directly, because this action needs neither a transaction context nor a
  // registry client.
  auto log = initLogger();
  auto root = loadPath("");
  // An extension root that cannot be found is logged and gives exit code 1 before any request is
  // made.
  if (!root) {
    log->Infof("%v", root.error());
    return 1;
  }
  // The client's base is the translation-base setting followed by the translations path, and the
  // team ID comes from its own setting.
  controller::TranslationController c{
      .Logger = controllerLogger(log),
      .Client = std::make_shared<internal::clients::localization::client>(
          Setting(settings::kTranslationBase) + internal::clients::localization::kTranslationsPath,
          Setting(settings::kTranslationTeamID))};
  // With --standard this is true and with --monolith it is false. With neither flag it is whatever
  // flags::standard holds by default.
  const bool standardCodes = flags::standard && !flags::monolith;
  auto pulled = c.Pull(*root, flags::namespaces, standardCodes);
  // Finding no namespaces exits 0, just as a successful pull does. Any other error exits 1.
  if (pulled || internal::controller::IsNoNamespacesFound(pulled.error())) return 0;
  return 1;
}

void registerUpdateCommands(CLI::App& root) {
  // `update` has its own action, so running it without a subcommand performs the self-update.
  auto* update = AddCommand(root, {.name = "update", .shortHelp = "Update a resource", .action = runUpdateKolv});
  TextFlag(update, flags::release, "release", 'r', kReleaseHelp, {.hidden = true});

  auto* kolv = AddCommand(*update, {.name = "kolv",
                                    .shortHelp = "Update kolv executable to the latest version",
                                    .action = runUpdateKolv});
  TextFlag(kolv, flags::release, "release", 'r', kReleaseHelp, {.hidden = true});

  auto* translations = AddCommand(*update, {.name = "translations",
                                            .shortHelp = "Updates extension and plugin translations",
                                            .longHelp = kTranslationsLong,
                                            .hidden = true,
                                            .action = runUpdateTranslations,
                                            .argsUsage = "[namespace ...]"});
  BoolFlag(translations, flags::standard, "standard", 's', "Use BCP-47 standardized language codes (default)");
  BoolFlag(translations, flags::monolith, "monolith", 'm', "Use Vivoreza language codes");
  MutuallyExclusive(translations, {"standard", "monolith"});
  // Every positional argument is added to flags::namespaces.
  Positionals(translations, flags::namespaces, "namespace");

  auto* share = AddCommand(*update, {.name = "share",
                                     .shortHelp = "Updates an existing share of an extension for an organization",
                                     .longHelp = "Submits a request to update the extension shared with the provided "
                                                 "organization.",
                                     .action = runUpdateShare});
  TextFlag(share, flags::organization, "organization", 'o', "ID for the target organization (required)",
           {.required = true});
  TextFlag(share, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
  const char* shareExtension =
      "Target extension (ID) to share. If run within an extension root directory, the default value is the id in the "
      "extension manifest";
  // `app` is the hidden older spelling and shares the help text of `extension`. runUpdateShare
  // prefers `extension` when both are set.
  TextFlag(share, flags::app, "app", 'a', shareExtension, {.hidden = true});
  TextFlag(share, flags::extension, "extension", 'e', shareExtension);
  TextFlag(share, flags::version, "version", 'v',
           "Target extension version to share. If run within an extension root directory, the default value is the "
           "version in the extension manifest");
  // When both --auto-update and --preview are set, runUpdateShare picks the latest audience.
  BoolFlag(share, flags::autoUpdate, "auto-update", 'u',
           "Automatically share new versions of the extension with the target organization");
  BoolFlag(share, flags::preview, "preview", 'P',
           "Automatically share the latest preview version of the extension with the target organization");

  auto* teamUser = AddCommand(*update, {.name = "team-user",
                                        .aliases = {"teamuser", "team_user"},
                                        .shortHelp = "Update a user's role on a team",
                                        .longHelp = "Update a user's role on a team. Requires the caller to have "
                                                    "appropriate permissions.",
                                        .action = runUpdateTeamUser});
  TextFlag(teamUser, flags::username, "username", 'u', "Username of the user to update on the team (required)",
           {.required = true});
  TextFlag(teamUser, flags::role, "role", 'r', "New role to apply to the user (required)", {.required = true});
  TextFlag(teamUser, flags::team, "team", 't', "Team (ID) that the user belongs to");
  // Whatever this flag holds, the manifest read by runUpdateTeamUser is also handed to the
  // controller.
  TextFlag(teamUser, flags::extension, "extension", 'e',
           "Extension (ID) associated with the team. If run within an extension root directory, the default value is "
           "the id in the extension manifest");
  TextFlag(teamUser, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
