/*
 * Registers the create command family and runs its flows. Extension, plugin, share and domain each
 * call one Creator member through runFlow. Connection runs creation and then, unless --yes, the
 * assign step. Invite and logdrain build their controllers directly from a registry client. Flag
 * values live in the shared flags namespace, where each subcommand's registration binds them and
 * the flows read them. The create connection flow passes the new connection's name to
 * assignConnection through flags::connectionName.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <sstream>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/connection.h"
#include "cmd/kolv/commands/creator.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/logpoll.h"
#include "internal/controller/extension.h"
#include "internal/controller/share.h"
#include "internal/poller/logpoller.h"
#include "internal/presenter/presenter.h"
#include "internal/controller/team.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/shares/shares.h"
#include "internal/service/teams/teams.h"

namespace cmd::kolv::commands {
namespace {

// Shared by the --yes flag of extension, plugin, connection and domain.
const char* const kYesHelp = "Skip all prompts and use default values. This flag should be used for automation.";
// Shared by the --path flag of plugin, share, connection and domain.
const char* const kExtensionDirHelp =
    "The filepath to the extension directory. The default value is the current working directory";

namespace controller = internal::controller;
namespace service = internal::service;

// Runs one flow of a Creator with the default hooks.
int runFlow(FlowResult (Creator::*flow)()) {
  auto log = initLogger();
  auto creator = NewCreator();
  // The member pointer is called on a fresh Creator, and its result becomes the exit code through
  // exitCodeOf.
  return exitCodeOf(*log, ((*creator).*flow)());
}

}  // namespace

// Asks the registry to share an extension version with an organization. The manifest is opened
// only when needed to fill in the extension or the version.
FlowResult Creator::createShare() {
  auto log = initLogger();
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return FlowResult::Failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);

  std::unique_ptr<std::istream> manifest;
  // The manifest is read when neither --extension nor --app is set, or when --version is empty.
  // Otherwise no stream is passed and the controller uses the flags alone.
  if ((flags::app.empty() && flags::extension.empty()) || flags::version.empty()) {
    auto root = loadPath(flags::path);
    if (!root) return FlowResult::Failed(root.error());
    auto bytes = readExtensionManifestFromRootDir(*root);
    if (!bytes) return FlowResult::Failed(bytes.error());
    manifest = std::make_unique<std::istringstream>(std::move(*bytes));
  }
  // The hidden --app flag fills --extension only when --extension is empty, so --extension wins
  // when both are given.
  if (flags::extension.empty() && !flags::app.empty()) flags::extension = flags::app;

  auto shares = service::shares::NewService(service::shares::NewWebRepository(client));
  // --preview takes priority. Otherwise the audience is latest when no version is given and none
  // when one is. For example, --version 1.2 alone gives kAudienceNone.
  const char* audience = flags::preview           ? controller::kAudiencePreview
                         : flags::version.empty() ? controller::kAudienceLatest
                                                  : controller::kAudienceNone;
  // The organization is prompted for whenever it is empty. No --yes check is made here.
  if (flags::organization.empty()) {
    auto organization = namePrompt("Organization");
    if (!organization) return FlowResult::Failed(organization.error());
    flags::organization = *organization;
  }
  controller::ShareController c{.ShareService = shares, .Presenter = nullptr, .Logger = controllerLogger(log)};
  auto st = c.CreateShare(*ctx, flags::extension, flags::version, flags::organization, audience, manifest.get());
  if (!st) return FlowResult::Failed("", st.error());
  return FlowResult::Ok();
}

// Each of these runs one Creator member through runFlow.
int runCreateExtension(const Invocation&) { return runFlow(&Creator::createExtension); }
int runCreatePlugin(const Invocation&) { return runFlow(&Creator::createPlugin); }
int runCreateShare(const Invocation&) { return runFlow(&Creator::createShare); }
int runCreateDomain(const Invocation&) { return runFlow(&Creator::createDomain); }

// The assign step follows only when a connection name is set and --yes is off. The help text for
// -y tells the user to run "kolv assign connection" separately.
int runCreateConnection(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  if (int code = exitCodeOf(*log, creator->createConnection(false)); code != 0) return code;
  if (!flags::connectionName.empty() && !flags::yes) return exitCodeOf(*log, assignConnection(*creator));
  return 0;
}

// A missing extension root is no reason to stop: the controller says what is
// missing when neither a team nor an extension was named.
int runCreateInvite(const Invocation&) {
  auto a = startAction();
  // startAction returns nothing when it cannot set up, and the command then ends with exit code 1.
  if (!a) return 1;
  platform::fsutil::OpenedRoot dir;
  if (auto root = loadPath(flags::path); root) {
    dir = *root;
  } else {
    a->log->Infof("%v", root.error());
    dir = openWorkingDirectory();
  }
  controller::TeamController c{
      .TeamService = service::teams::NewService(service::teams::NewWebRepository(a->client)),
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(a->client)),
      .Presenter = nullptr,
      .Logger = controllerLogger(a->log)};
  // The invitation is sent on behalf of the current user, as given by getUserID.
  auto st = c.CreateTeamInvitation(a->ctx, flags::team, flags::extension, getUserID(), flags::user, flags::role,
                                   flags::language, dir);
  return st ? 0 : 1;
}

// The local drain's log stream is tailed until the session runs out, and the
// command then ends with exit code 1 as well.
int runCreateLogdrain(const Invocation&) {
  auto log = initLogger();
  auto ctx = actionContext(*log);
  if (!ctx) return 1;
  // Neither a collector URL nor --local ends the command with exit code 1. Registration makes the
  // two flags mutually exclusive.
  if (!flags::local && flags::url.empty()) {
    log->Info(userMessage("Must provide either a collector url or specify a local logdrain.", "").Text());
    return 1;
  }
  std::string address = flags::url;
  platform::Result<internal::poller::Options> tailing = internal::poller::Options{};
  if (flags::local) {
    // A local drain needs exactly one organization.
    if (flags::organizations.size() != 1) {
      log->Info(userMessage("Must specify exactly 1 organization when creating a local logdrain.", "").Text());
      return 1;
    }
    // Sent in place of a collector URL for a local drain.
    address = "LOCAL";
    // Before the drain is made: a setting that cannot be used would leave it
    // behind untailed.
    tailing = logPollerOptions();
    if (!tailing) {
      log->Info(tailing.error().Text());
      return 1;
    }
  }
  auto client = createRegistryServiceClient(*ctx);
  std::unique_ptr<std::istream> manifest;
  // The manifest is read only when no --extension is given. extensionManifest returns null on
  // failure, which ends the command with exit code 1.
  if (flags::extension.empty()) {
    manifest = extensionManifest("", *log);
    if (!manifest) return 1;
  }
  controller::ExtensionController c{
      .ExtensionService = service::extensions::NewService(service::extensions::NewWebRepository(client)),
      .Presenter = std::make_shared<internal::presenter::consoleExtensionPresenter>(std::cout),
      .Logger = controllerLogger(log)};
  auto drain = c.CreateLogdrain(*ctx, flags::extension, manifest.get(), address, flags::organizations);
  if (!drain) {
    log->Infof("%v", drain.error());
    return 1;
  }
  // A remote drain ends once it is created, with exit code 0.
  if (!flags::local) return 0;
  // Takes the poller options checked before the drain was created.
  internal::poller::LogPoller poller(controllerLogger(log), std::move(*tailing));
  (void)poller.PollLocalLogdrain(&*drain);
  return 1;
}

// validArgs lists five of the subcommands, leaving out invite and logdrain.
void registerCreateCommands(CLI::App& root) {
  auto* create = AddCommand(root, {.name = "create",
                                   .shortHelp = "Create a new extension, plugin, connection, share, domain, invite, "
                                                "or logdrain",
                                   .longHelp = "Create a new extension, plugin, connection, share, domain, invite, or "
                                               "logdrain on your local filesystem",
                                   .validArgs = {"plugin", "connection", "share", "extension", "domain"}});

  // Also reachable as "create app".
  auto* extension = AddCommand(
      *create, {.name = "extension",
                .aliases = {"app"},
                .shortHelp = "Create a new extension and initialize the extension workspace",
                .longHelp = "This command will create a new extension workspace and initialize it with the default "
                            "files and directories.\nYou will be prompted with some questions to help you set up your "
                            "extension.\nYou can also use flags to provide all of the information at once and skip the "
                            "prompts.",
                .action = runCreateExtension});
  TextFlag(extension, flags::name, "name", 'n', "Name of the new extension");
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath for where to create the extension scaffolding. The default value is the current working "
           "directory");
  // --party and --ldap are hidden from help but still parsed.
  TextFlag(extension, flags::party, "party", 0,
           "The party of the extension. Accepted values are: first_party (f) and third_party (t).", {.hidden = true});
  TextFlag(extension, flags::ldap, "ldap", 'l',
           "The LDAP group that will be assigned to the extension. It should be one of the groups listed in your "
           "session as an ldap user (`kolv view session`).",
           {.hidden = true});
  TextFlag(extension, flags::businessScenario, "businessScenario", 0,
           "The business scenario of the extension. Accepted values are: integration (i) and feature_innovation (f).");
  TextFlag(extension, flags::billingTeam, "billingTeam", 0, "Your team's billing code");
  BoolFlag(extension, flags::yes, "yes", 'y', kYesHelp);
  BoolFlag(extension, flags::skipCreatePluginPrompt, "skipCreatePluginPrompt", 0,
           "Skip prompt to create plugin when extension creation is required");
  BoolFlag(extension, flags::skipInitGitRepoPrompt, "skipInitGitRepoPrompt", 0,
           "Skip prompt to init git repo when extension creation is required");

  auto* plugin = AddCommand(
      *create, {.name = "plugin",
                .shortHelp = "Create a new plugin within an extension",
                .longHelp = "This command will create a new plugin within an extension. It will download and "
                            "unpackage the scaffolding for the plugin based on the provided plugin type.\nYou will be "
                            "prompted with some questions to help you set up your plugin.\nYou can also use flags to "
                            "provide all of the information at once and skip the prompts.\nYou can see the list of "
                            "supported plugin types with \"kolv list plugintypes\".",
                .action = runCreatePlugin});
  TextFlag(plugin, flags::name, "name", 'n', "The name of the plugin");
  TextFlag(plugin, flags::pluginType, "type", 't',
           "The type of plugin. Supported types can be listed with `kolv list plugintypes`.");
  TextFlag(plugin, flags::path, "path", 'p', kExtensionDirHelp);
  TextFlag(plugin, flags::location, "location", 'l', "Preview: The URL of the starter code package");
  BoolFlag(plugin, flags::stage, "stage", 's', "Use the stage version of the plugin template", {.hidden = true});
  BoolFlag(plugin, flags::internalFlag, "internal", 'i', "Enable internal options", {.hidden = true});
  BoolFlag(plugin, flags::yes, "yes", 'y', kYesHelp);

  auto* share = AddCommand(
      *create, {.name = "share",
                .shortHelp = "Initiates a new share for an extension",
                .longHelp = "This command will submit a request to allow the provided organization an option to "
                            "install the extension.\nYou will be prompted with some questions to help you create a "
                            "share.\nYou can also use flags to provide all of the information at once and skip the "
                            "prompts.\nOnce the extension is shared and installed in an organization you can start "
                            "using the extension in that organization.",
                .action = runCreateShare});
  TextFlag(share, flags::organization, "organization", 'o',
           "ID for the target organization to share the extension with and grant access to it.");
  TextFlag(share, flags::path, "path", 'p', kExtensionDirHelp);
  const char* shareExtension =
      "Target extension (ID) to share. If run within an extension root directory, the default value is the id in the "
      "extension manifest";
  TextFlag(share, flags::extension, "extension", 'e', shareExtension);
  // A hidden alias bound to flags::app, which createShare copies into flags::extension when
  // --extension is empty.
  TextFlag(share, flags::app, "app", 'a', shareExtension, {.hidden = true});
  TextFlag(share, flags::version, "version", 'v',
           "Target extension version to share. If run within an extension root directory, the default value is the "
           "version in the extension manifest");
  BoolFlag(share, flags::autoUpdate, "auto-update", 'u',
           "Automatically share new versions of the extension with the target organization. If no version is "
           "provided, the latest version will be shared.",
           {.hidden = true});
  // Takes priority over --version when createShare chooses the audience.
  BoolFlag(share, flags::preview, "preview", 'P',
           "Automatically share the latest preview version of the extension with the target organization");

  auto* connection = AddCommand(
      *create, {.name = "connection",
                .shortHelp = "Create a connection for an extension",
                .longHelp = "This command will create a connection for an extension.\nYou will be prompted with some "
                            "questions to help you set up your connection.\nYou can also use flags to provide all of "
                            "the information at once and skip the prompts.\nIf you use the -y flag you should also "
                            "call \"kolv create domain\" to create valid domains for your connection\nand \"kolv "
                            "assign connection\" to assign the connection to your plugin(s).",
                .action = runCreateConnection});
  TextFlag(connection, flags::path, "path", 'p', kExtensionDirHelp);
  TextFlag(connection, flags::scheme, "scheme", 's',
           "The connection scheme to be used in a connection. Valid schemes are: apikey, basic, oauth2, sftp, "
           "awsSigV4, oauth2ClientJWT");
  // Bound to the same variable that createConnection overwrites with the created connection's
  // name.
  TextFlag(connection, flags::connectionName, "name", 'n', "The name of the connection");
  TextFlag(connection, flags::target, "target", 't',
           "The target of the connection. This is the URL of the connection target.");
  BoolFlag(connection, flags::yes, "yes", 'y', kYesHelp);

  auto* domain = AddCommand(
      *create, {.name = "domain",
                .shortHelp = "Create valid domains for a connection",
                .longHelp = "Create valid domains for a connection. If your app has a connection, you need to "
                            "configurate which domains are allowed to access the connection.",
                .action = runCreateDomain});
  TextFlag(domain, flags::path, "path", 'p', kExtensionDirHelp);
  // When set, createDomain adds this one domain without prompting.
  TextFlag(domain, flags::domain, "domain", 'd',
           "The domain to add to the extension. This is the domain that will be allowed to use the connection.");
  BoolFlag(domain, flags::yes, "yes", 'y', kYesHelp);

  auto* invite = AddCommand(*create, {.name = "invite",
                                      .aliases = {"invitation"},
                                      .shortHelp = "Invite a user to your extension team",
                                      .action = runCreateInvite});
  TextFlag(invite, flags::team, "team", 't', "Team (ID) to invite the user to");
  TextFlag(invite, flags::extension, "extension", 'e',
           "Target extension (ID) to invite the user to. If run within an extension root directory, the default value "
           "is the appId in the extension manifest");
  TextFlag(invite, flags::path, "path", 'p',
           "The filepath to the extension directory. This option is only used if no extension ID is provided and the "
           "current working directory is not a valid extension directory. Defaults to the current working directory");
  TextFlag(invite, flags::user, "user", 'u', "Username of the user to invite. Must be a valid email address");
  TextFlag(invite, flags::role, "role", 'r', "Role for the team user invitation");
  TextFlag(invite, flags::language, "language", 'l', "Language code for the invitation email");

  auto* logdrain = AddCommand(*create, {.name = "logdrain",
                                        .shortHelp = "Create a logdrain for an extension",
                                        .longHelp = "Create a logdrain for an extension",
                                        .action = runCreateLogdrain});
  TextFlag(logdrain, flags::extension, "extension", 'e',
           "Target extension (ID) to create the logdrain for. If run within an extension root directory, the default "
           "value is the appId in the extension manifest");
  // Required for every logdrain, and --local further requires exactly one organization.
  TextListFlag(logdrain, flags::organizations, "organizations", 'o',
               "List of organizations to create logdrain for (required)", {.required = true});
  TextFlag(logdrain, flags::url, "url", 0, "Endpoint to drain logs to (required)");
  BoolFlag(logdrain, flags::local, "local", 'l', "Start a local logtailing session");
  // Passing both --url and --local is rejected by the parser before runCreateLogdrain runs.
  MutuallyExclusive(logdrain, {"url", "local"});
}

}  // namespace cmd::kolv::commands
