#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "internal/controller/plugintype.h"
#include "internal/controller/session.h"
#include "internal/controller/share.h"
#include "internal/controller/submission.h"
#include "internal/controller/team.h"
#include "internal/presenter/presenter.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/plugintypes/plugintypes.h"
#include "internal/service/shares/shares.h"
#include "internal/service/submissions/submissions.h"
#include "internal/service/teams/teams.h"
#include "platform/config/config.h"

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

// The action's logger as the controllers' logger.
std::shared_ptr<internal::controller::logger> controllerLogger(const std::shared_ptr<Logger>& log) {
  return internal::controller::NewLogger([log](std::string_view line) { log->Info(line); });
}

// A context carrying a new transaction; nothing after the failure is logged.
std::optional<Context> actionContext(Logger& log) {
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) {
    log.Infof("%v", ctx.error());
    return std::nullopt;
  }
  return *ctx;
}

// A reader over the manifest of the extension root that path leads to;
// null after the failure is logged.
std::unique_ptr<std::istream> extensionManifest(const std::string& path, Logger& log) {
  auto root = loadPath(path);
  if (!root) {
    log.Infof("%v", root.error());
    return nullptr;
  }
  auto bytes = readExtensionManifestFromRootDir(*root);
  if (!bytes) {
    log.Infof("%v", bytes.error());
    return nullptr;
  }
  return std::make_unique<std::istringstream>(std::move(*bytes));
}

namespace {

namespace controller = internal::controller;
namespace presenter = internal::presenter;
namespace service = internal::service;

}  // namespace

// The road every registry-backed view takes: logger, transaction context,
// registry client; the manifest only when no identifier flag names the
// extension; then services, presenter and controller built for this one
// call.
int runViewPluginTypes(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  controller::PluginTypeController c{
      .PluginTypeService = service::plugintypes::NewService(service::plugintypes::NewWebRepository(client)),
      .Presenter = std::make_shared<presenter::consolePluginTypePresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log)};
  return c.ListPluginTypes(*ctx) ? 0 : 1;
}

int runViewShares(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  if (flags::app.empty() && flags::extension.empty()) {
    manifest = extensionManifest(flags::path, *log);
    if (!manifest) return 1;
  }
  // The older `app` only names the extension when `extension` does not.
  const std::string& extension = flags::extension.empty() ? flags::app : flags::extension;
  controller::ShareController c{
      .ShareService = service::shares::NewService(service::shares::NewWebRepository(client)),
      .Presenter = std::make_shared<presenter::consoleSharesPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log)};
  return c.ListShares(*ctx, extension, manifest.get()) ? 0 : 1;
}

// The submission views never submit, so the controller gets no extensions
// service and no wait.
controller::SubmissionController submissionViewer(const std::shared_ptr<RegistryClient>& client,
                                                  const std::shared_ptr<Logger>& log) {
  return controller::SubmissionController{
      .ExtensionService = nullptr,
      .SubmissionService = service::submissions::NewService(service::submissions::NewWebRepository(client)),
      .Presenter = std::make_shared<presenter::consoleSubmissionPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log)};
}

int runViewSubmissions(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  if (flags::extension.empty()) {
    manifest = extensionManifest(flags::path, *log);
    if (!manifest) return 1;
  }
  return submissionViewer(client, log).ViewSubmissions(*ctx, flags::extension, manifest.get()) ? 0 : 1;
}

int runViewSubmission(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  if (flags::extension.empty()) {
    manifest = extensionManifest(flags::path, *log);
    if (!manifest) return 1;
  }
  return submissionViewer(client, log).GetSubmission(*ctx, flags::extension, flags::submission, flags::output,
                                                     manifest.get())
             ? 0
             : 1;
}
int runViewVersions(const Invocation& inv) { return notAvailableYet(inv); }

int runViewTeam(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  if (flags::team.empty() && flags::extension.empty()) {
    manifest = extensionManifest(flags::path, *log);
    if (!manifest) return 1;
  }
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(client)),
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(client)),
      .Presenter = std::make_shared<presenter::consoleTeamPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log)};
  return c.GetTeam(*ctx, flags::team, flags::extension, manifest.get()) ? 0 : 1;
}

int runViewRoles(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(client)),
      .ExtensionService = nullptr,
      .Presenter = std::make_shared<presenter::consoleTeamPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log)};
  return c.ListRoles(*ctx) ? 0 : 1;
}

// Only the stored configuration: no registry client, no context.
int runViewSession(const Invocation&) {
  auto log = initLogger();
  controller::SessionController c{
      .Presenter = std::make_shared<presenter::consoleSessionPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log),
      .Config = controller::NewConfigStore(platform::config::Default())};
  return c.ViewSession() ? 0 : 1;
}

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
