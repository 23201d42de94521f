/*
 * Registers the `view` command family (also reachable as `list`) and the start-up shared by
 * registry-backed actions. startAction builds a logger, a context carrying a new transaction, a
 * registry client and, when asked, a stream over the extension manifest. Each run function then
 * wires web-backed services and a console presenter into a controller for that one call, and maps
 * success to exit code 0. The log-drain, connection and plugin views go through Viewer, whose
 * outcome carries the text still to be logged, and finish turns that outcome into the exit code.
 * The plugins view reads only the extension's files and prints a table or JSON itself.
 */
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
#include "cmd/kolv/commands/creator.h"
#include "internal/controller/extension.h"
#include "internal/controller/utils.h"
#include "internal/controller/plugintype.h"
#include "internal/controller/session.h"
#include "internal/controller/share.h"
#include "internal/controller/submission.h"
#include "internal/controller/team.h"
#include "internal/presenter/presenter.h"
#include "internal/server/pluginconfig.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/plugintypes/plugintypes.h"
#include "internal/service/shares/shares.h"
#include "internal/service/submissions/submissions.h"
#include "internal/service/teams/teams.h"
#include "platform/config/config.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"

namespace cmd::kolv::commands {
namespace {

// Help texts shared by several subcommands' --path and --output flags.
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
  // The lambda holds its own copy of the shared pointer. The action's logger therefore lives as
  // long as the controller's logger does, and each line goes out at info level.
  return internal::controller::NewLogger([log](std::string_view line) { log->Info(line); });
}

// A context carrying a new transaction; nothing after the failure is logged.
std::optional<Context> actionContext(Logger& log) {
  // A failure to start the transaction is logged here, so callers only see the empty optional.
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
  // The root lookup and the manifest read each log their own error and yield null, so callers need
  // only test for null.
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
  // The manifest is already fully in memory. The returned stream serves it from its own string.
  return std::make_unique<std::istringstream>(std::move(*bytes));
}

// The steps run in a fixed order: logger, context, client, manifest. The first failure returns
// nullopt with its reason already logged, so callers just return 1. The client is created before
// the manifest is read, so even a bad path gets that far.
std::optional<ActionStart> startAction(bool readManifest, const std::string& manifestPath) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return std::nullopt;
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  // manifestPath is only looked at when readManifest is true.
  if (readManifest) {
    manifest = extensionManifest(manifestPath, *log);
    if (!manifest) return std::nullopt;
  }
  // Everything moves into the start. Controllers built from it borrow the manifest through get()
  // and must not outlive it.
  return ActionStart{std::move(log), std::move(*ctx), std::move(client), std::move(manifest)};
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
  auto a = startAction();
  if (!a) return 1;
  controller::PluginTypeController c{
      .PluginTypeService = service::plugintypes::NewService(service::plugintypes::NewWebRepository(a->client)),
      .Presenter = std::make_shared<presenter::consolePluginTypePresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a->log)};
  // The exit code is 0 only when the controller reports success.
  return c.ListPluginTypes(a->ctx) ? 0 : 1;
}

int runViewShares(const Invocation&) {
  // The manifest is read only when neither `app` nor `extension` names the extension. For example,
  // `view shares -e abc` reads no manifest, while plain `view shares` reads the one under path.
  auto a = startAction(flags::app.empty() && flags::extension.empty(), flags::path);
  if (!a) return 1;
  // The older `app` only names the extension when `extension` does not.
  const std::string& extension = flags::extension.empty() ? flags::app : flags::extension;
  controller::ShareController c{
      .ShareService = service::shares::NewService(service::shares::NewWebRepository(a->client)),
      .Presenter = std::make_shared<presenter::consoleSharesPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a->log)};
  // When a name was given, no manifest was read and the pointer passed here is null.
  return c.ListShares(a->ctx, extension, a->manifest.get()) ? 0 : 1;
}

namespace {

// The submission views never submit, so the controller gets no extensions
// service and no wait.
controller::SubmissionController submissionViewer(const ActionStart& a) {
  return controller::SubmissionController{
      .ExtensionService = nullptr,
      .SubmissionService = service::submissions::NewService(service::submissions::NewWebRepository(a.client)),
      .Presenter = std::make_shared<presenter::consoleSubmissionPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a.log)};
}

// The extension presenter gets only standard output, whereas the other presenters here also get
// standard error.
controller::ExtensionController extensionViewer(const ActionStart& a) {
  return controller::ExtensionController{
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(a.client)),
      .Presenter = std::make_shared<presenter::consoleExtensionPresenter>(std::cout),
      .Logger = controllerLogger(a.log)};
}

}  // namespace

int runViewSubmissions(const Invocation&) {
  // The manifest is needed, and read, only when --extension is empty.
  auto a = startAction(flags::extension.empty(), flags::path);
  if (!a) return 1;
  return submissionViewer(*a).ViewSubmissions(a->ctx, flags::extension, a->manifest.get()) ? 0 : 1;
}

int runViewSubmission(const Invocation&) {
  auto a = startAction(flags::extension.empty(), flags::path);
  if (!a) return 1;
  // An empty submission ID is passed through unchanged; the flag's help says the latest submission
  // is then shown.
  return submissionViewer(*a).GetSubmission(a->ctx, flags::extension, flags::submission, flags::output,
                                            a->manifest.get())
             ? 0
             : 1;
}

int runViewVersions(const Invocation&) {
  auto a = startAction(flags::extension.empty(), flags::path);
  if (!a) return 1;
  // flags::limit goes to the controller exactly as parsed; the flag's help states a default of 10.
  return extensionViewer(*a).ListExtensionVersions(a->ctx, flags::extension, flags::output, flags::limit,
                                                   a->manifest.get())
             ? 0
             : 1;
}

int runViewTeam(const Invocation&) {
  // Either a team ID or an extension ID makes the manifest unnecessary. Only with both empty is it
  // read.
  auto a = startAction(flags::team.empty() && flags::extension.empty(), flags::path);
  if (!a) return 1;
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(a->client)),
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(a->client)),
      .Presenter = std::make_shared<presenter::consoleTeamPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a->log)};
  return c.GetTeam(a->ctx, flags::team, flags::extension, a->manifest.get()) ? 0 : 1;
}

int runViewRoles(const Invocation&) {
  auto a = startAction();
  if (!a) return 1;
  // Unlike runViewTeam, no extensions service is given and no team or extension identifier reaches
  // the controller.
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(a->client)),
      .ExtensionService = nullptr,
      .Presenter = std::make_shared<presenter::consoleTeamPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(a->log)};
  return c.ListRoles(a->ctx) ? 0 : 1;
}

// Only the stored configuration: no registry client, no context.
int runViewSession(const Invocation&) {
  auto log = initLogger();
  // The config store wraps the process-wide default configuration, which is the only source this
  // view is given.
  controller::SessionController c{
      .Presenter = std::make_shared<presenter::consoleSessionPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log),
      .Config = controller::NewConfigStore(platform::config::Default())};
  return c.ViewSession() ? 0 : 1;
}

// The three views whose failures come back as the text the action logs.
struct Viewer {
  // A failed outcome with an empty message means the reason was logged already. A non-empty
  // message is left for finish to log.
  struct outcome {
    std::string message;
    bool failed = false;
  };
  outcome viewLogDrains() const;
  outcome viewConnections() const;
  outcome viewPlugins() const;
};

namespace {

Viewer::outcome failure(std::string message) { return {std::move(message), true}; }

constexpr const char* kNoPlugins = "No plugins found in this extension.";
constexpr const char* kUnknown = "Unknown";
constexpr const char* kNone = "None";

// Items are joined with ", ". For example {"a","b","c"} gives "a, b, c", and an empty list gives
// "".
std::string joinTexts(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The "tags" list of a plugin's metadata; "None" unless it is an object with
// a non-empty list of texts there.
std::string pluginTags(const std::optional<std::string>& metadata) {
  // For example, {"tags":["x","y"]} gives "x, y", while {"tags":[]}, {"tags":["x",1]}, unparsable
  // text or a missing tags key all give "None".
  if (!metadata || metadata->empty()) return kNone;
  auto value = platform::gojson::Parse(*metadata);
  if (!value || !value->is_object()) return kNone;
  auto tags = value->find("tags");
  if (tags == value->end() || !tags->is_array() || tags->empty()) return kNone;
  std::vector<std::string> texts;
  for (const auto& t : *tags) {
    // One non-text element discards the whole list, not just that element.
    if (!t.is_string()) return kNone;
    texts.push_back(t.get<std::string>());
  }
  return joinTexts(texts);
}

}  // namespace

// The start's failures have been logged.
Viewer::outcome Viewer::viewLogDrains() const {
  // No path flag here: the root is searched from the working directory.
  auto a = startAction(flags::extension.empty(), "");
  // The message is empty because startAction has already logged the reason, so finish logs nothing
  // more.
  if (!a) return failure("");
  // The controller's error text is returned rather than logged here, so finish logs it exactly
  // once.
  if (auto st = extensionViewer(*a).ListLogDrains(a->ctx, flags::extension, a->manifest.get(), flags::output); !st) {
    return failure(st.error().Text());
  }
  return {};
}

Viewer::outcome Viewer::viewConnections() const {
  // Connections always need the manifest, whatever flags are set.
  auto a = startAction(true, flags::path);
  if (!a) return failure("");
  // The controller has logged its failure.
  if (!extensionViewer(*a).ListConnections(a->ctx, a->manifest.get(), flags::output)) return failure("");
  return {};
}

Viewer::outcome Viewer::viewPlugins() const {
  auto log = initLogger();
  // This view touches only local files: no transaction context and no registry client are made.
  auto root = loadPath(flags::path);
  if (!root) return failure(root.error().Text());
  // Every plugin path and config file below is resolved relative to this plugins directory.
  auto opened = root->For("plugins");
  if (!opened) return failure(platform::gofmt::Sprintf("%v", opened.error()));
  const platform::fsutil::Root* dir = *opened;
  auto listing = getPluginNamesAndPaths(*dir);
  if (!listing) return failure(platform::gofmt::Sprintf("%v", listing.error()));
  // An extension without plugins is a success that logs a single info line, not a failure.
  if (listing->names.empty()) {
    log->Info(kNoPlugins);
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  // names and paths are parallel lists: paths[i] belongs to names[i].
  for (size_t i = 0; i < listing->names.size(); ++i) {
    const std::string& name = listing->names[i];
    // The config is read from the plugin's path joined with config.json under the plugins
    // directory. For example, a plugin at "alpha" reads "alpha/config.json".
    auto config = internal::server::GetPluginConfig(*dir, platform::fsutil::Join({listing->paths[i], "config.json"}));
    // An unreadable config only warns. The plugin still gets a row with "Unknown" in every column
    // except the name, and the view still succeeds.
    if (!config) {
      log->Infof("Warning: Could not read config for plugin %s: %v", name, config.error());
      rows.push_back({name, kUnknown, kUnknown, kUnknown});
      continue;
    }
    // A missing or empty credentials list shows "None". Otherwise the credential texts are joined
    // with ", ".
    const bool noCredentials = !config->Credentials || config->Credentials->empty();
    rows.push_back({name, config->Type, pluginTags(config->Metadata),
                    noCredentials ? std::string(kNone) : joinTexts(*config->Credentials)});
  }
  // JSON is printed when wantsJSON accepts flags::output. Any other value prints a table with the
  // same four columns.
  if (internal::controller::wantsJSON(flags::output)) {
    // ordered_json keeps the keys of each object in the order name, type, tags, credentials.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
      list.push_back({{"name", row[0]}, {"type", row[1]}, {"tags", row[2]}, {"credentials", row[3]}});
    }
    (void)presenter::PrintJSON(std::cout, list);
  } else {
    presenter::PrintTable(std::cout, {"Name", "Type", "Tags", "Credentials"}, rows);
  }
  return {};
}

namespace {

// Maps an outcome to an exit code: 0 on success, 1 on failure. The message is logged only when it
// is non-empty, so a reason the action already logged is not repeated.
int finish(const std::shared_ptr<Logger>& log, const Viewer::outcome& o) {
  if (!o.failed) return 0;
  if (!o.message.empty()) log->Info(o.message);
  return 1;
}

}  // namespace

// Each run function makes a fresh logger for finish, separate from any logger the view made
// inside.
int runViewLogDrains(const Invocation&) { return finish(initLogger(), Viewer{}.viewLogDrains()); }
int runViewConnections(const Invocation&) { return finish(initLogger(), Viewer{}.viewConnections()); }
int runViewPlugins(const Invocation&) { return finish(initLogger(), Viewer{}.viewPlugins()); }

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
  // The hidden `app` flag sits alongside `extension` with the same help; runViewShares prefers
  // `extension` when both are set.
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

  // The log-drains subcommand is hidden from help listings.
  auto* logdrains = AddCommand(*view, {.name = "logdrains",
                                       .shortHelp = "Displays all logdrains created for the extension",
                                       .longHelp = "Displays all logdrains created for the extension.",
                                       .hidden = true,
                                       .action = runViewLogDrains});
  // There is no --path flag, because viewLogDrains always searches for the root from the working
  // directory.
  TextFlag(logdrains, flags::extension, "extension", 'e',
           "Target extension (ID) for listing logdrains. If run within an extension root directory, the default value "
           "is the id in the extension manifest");
  TextFlag(logdrains, flags::output, "output", 'o', kOutputO);

  // There is no --extension flag, which matches viewConnections always reading the manifest.
  auto* connection = AddCommand(*view, {.name = "connection",
                                        .shortHelp = "Displays all connections created for an extension",
                                        .longHelp = "Displays all connections created for an extension.",
                                        .action = runViewConnections});
  TextFlag(connection, flags::path, "path", 'p', kPathP2);
  TextFlag(connection, flags::output, "output", 'o', kOutputO);

  // Besides --output, --path is the only input viewPlugins reads.
  auto* plugins = AddCommand(*view, {.name = "plugins",
                                     .shortHelp = "Displays all plugins in an extension",
                                     .longHelp = "Displays all plugins in an extension with their names, types, tags, "
                                                 "and credentials.",
                                     .action = runViewPlugins});
  TextFlag(plugins, flags::path, "path", 'p', "The filepath to the extension directory. Defaults to the current working directory");
  TextFlag(plugins, flags::output, "output", 'o', kOutputO);
}

}  // namespace cmd::kolv::commands
