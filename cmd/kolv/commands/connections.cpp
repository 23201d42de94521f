// assign connection, assign launch_ticket and update connection.
// Also the connection, domain and launch-ticket flows of the Creator.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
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
#include "cmd/kolv/commands/settings.h"
#include "internal/controller/extension.h"
#include "internal/controller/utils.h"
#include "internal/server/pluginconfig.h"
#include "internal/service/extensions/extensions.h"
#include "internal/presenter/presenter.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"

namespace cmd::kolv::commands {
namespace {

using platform::gofmt::Sprintf;

// Shared by the --path flag of both "assign connection" and "update connection".
const char* const kRootPathHelp =
    "The filepath to the extension root directory. The default value is the current working directory";

// Logged by promptAddNewValidDomains, followed by an example wildcard domain read from the
// settings.
constexpr const char* kDomainsHint =
    "When adding a connection. You need to provide a list of domains that your extension is allowed to communicate "
    "with";
// Only one of this message and kNoDomains is shown, depending on whether the manifest already
// lists any valid domains.
constexpr const char* kDomainsListed = "You currently have provided these domains in your extension manifest:";
constexpr const char* kNoDomains =
    "You currently haven't provided any valid domains. It's recommended to add at least one valid domain to avoid "
    "complications when running or submitting your extension.";
constexpr const char* kDomainsLabel = "How would you like to proceed?";
constexpr const char* kDomainsDone = "I have already set up my valid domains";
constexpr const char* kViewDocumentation = "View external documentation (opens a browser)";
constexpr const char* kAddDomain = "Add a new valid domain to your extension";
// Appended to the documentation site setting to form the page that the domain prompt opens in a
// browser.
constexpr const char* kManifestDocumentation = "/developer/portal/documentation/extension-manifest";
// Returned by createDomain before anything is written when --yes is set but --domain is empty.
constexpr const char* kDomainNeedsFlag = "you must provide a domain using the -d flag when using the -y flag";

// The %s is filled with the name of the existing connection that would be replaced.
constexpr const char* kUpdateQuestion =
    "You have created the maximum number of connections for this extension. Would you like to update your \"%s\" "
    "connection?";

// The question asked by setLaunchTicket; the answer is checked by entities::IsValidLaunchTicketID
// before it is sent.
constexpr const char* kTicketQuestion = "Provide the LAUNCH ticket ID, example (LAUNCH-12345)";
// Logged by assignLaunchTicket, which then succeeds without prompting, for any data center other
// than the two in launchTicketDataCenter.
constexpr const char* kTicketNotRequired = "setting a LAUNCH ticket is not required in a non-production environment";

// Shared by assignConnection and updateConnection when the manifest has no connection;
// kAtLeastOneConnection is spliced in through %v.
constexpr const char* kCreateConnectionHint = "Run 'kolv create connection' to create a new connection.";
constexpr const char* kAtLeastOneConnection = "must have at least 1 connection created.";
constexpr const char* kNoPluginSentence =
    "Trouble assigning plugin to connection; must have at least 1 plugin created.";
constexpr const char* kNoPluginHint =
    "Run 'kolv create plugin' to create a plugin. If you have already created a plugin, check that you are in an "
    "extension directory.";
// The plugin names are appended after the trailing newline, one per line.
constexpr const char* kYesNeedsFlags =
    "When using --yes flag, you must provide a plugin name (--plugin) and enabled value (--enabled). Valid enabled "
    "values are true/false, t/f. Valid plugin names are:\n";
// The %s is the connection name. Each toggle item is one of the two marks below followed by a
// plugin name.
constexpr const char* kToggleLabel = "Toggle which plugin(s) reference the \"%s\" connection";
constexpr const char* kUsesMark = "\xe2\x9c\x94\t";   // ✔ and a tab
constexpr const char* kUnusedMark = "\xe2\x9c\x98\t"; // ✘ and a tab
// Reported by assignConnection after the configs are written if no plugin ended up using the
// connection.
constexpr const char* kUnusedSentence =
    "You cannot submit an extension if you aren't using your connection in at least 1 plugin.";
constexpr const char* kUnusedHint =
    "You can run this command again to add the connection to a plugin or delete the connection from the extension "
    "manifest.";

// promptGetConnectionToAdd dispatches on the selected label text by comparing it with these
// constants. Changing a text therefore changes both what is shown and which branch runs.
constexpr const char* kOfferLabel = "Would you like to add a connection to your new plugin?";
constexpr const char* kAddExisting = "Add existing connection";
constexpr const char* kUpdateAndAdd = "Update and Add Existing Connection";
constexpr const char* kAddNew = "Add new connection";
constexpr const char* kLearnMore = "Learn more";
constexpr const char* kNoThanks = "No thanks";
// Header and the two rows of the single-column table printed on the learn-more page.
constexpr const char* kWhyHeader = "Why should I add a connection to my extension?";
constexpr const char* kWhyNative =
    "* Allows you to create native-like extensions that links Corvantis Veyla Platform to external systems.";
constexpr const char* kWhyHTTP = "* Allows your extension to communicate with external systems via HTTP requests/responses.";
// Items on the learn-more menu. The code acts on their index: 0 opens the docs, 1 adds a
// connection, 2 declines.
constexpr const char* kProceedLabel = "How would you like to proceed";
constexpr const char* kAddAConnection = "Add a connection";
constexpr const char* kNotNow = "I don't want to add a connection right now.";
constexpr const char* kAuthenticationDocumentation =
    "/developer/portal/documentation/23923e0349a45-setting-up-authentication";

// True only for these two exact names. assignLaunchTicket asks for a ticket only in these data
// centers.
bool launchTicketDataCenter(const std::string& dc) { return dc == "pdx1" || dc == "gov1"; }

// Each plugin keeps its credentials in a config.json inside its own directory. For example,
// "plugins/a" becomes "plugins/a/config.json".
std::string configPath(const std::string& pluginDir) { return platform::fsutil::Join({pluginDir, "config.json"}); }

// With a null client, ExtensionService is left at its default. manifestConnections relies on this
// to parse a manifest without creating a registry client.
internal::controller::ExtensionController extensionController(const std::shared_ptr<RegistryClient>& client,
                                                              const std::shared_ptr<Logger>& log) {
  internal::controller::ExtensionController c;
  if (client) {
    c.ExtensionService =
        internal::service::extensions::NewService(internal::service::extensions::NewWebRepository(client));
  }
  c.Logger = controllerLogger(log);
  return c;
}

// The root, and the connections of its manifest through a controller that
// holds only the logger.
struct ManifestConnections {
  // Kept so that callers can open the plugins directory under the same root the manifest was read
  // from.
  platform::fsutil::OpenedRoot root;
  std::vector<entities::Connection> connections;
};
// Resolves flags::path, reads the manifest text and parses its connections. The first step that
// fails ends the call, and its error is passed on unchanged.
platform::Result<ManifestConnections> manifestConnections() {
  auto root = loadPath(flags::path);
  if (!root) return std::unexpected(root.error());
  auto bytes = readExtensionManifestFromRootDir(*root);
  if (!bytes) return std::unexpected(bytes.error());
  std::istringstream in(*bytes);
  auto connections = extensionController(nullptr, initLogger()).GetConnections(&in);
  if (!connections) return std::unexpected(connections.error());
  return ManifestConnections{*root, std::move(*connections)};
}

// A plugin counts as using a connection only when its first credential has that name. Credentials
// {"api","db"} uses "api" but not "db". A missing or empty list uses nothing.
bool usesConnection(const internal::server::PluginConfig& config, const std::string& name) {
  return config.Credentials && !config.Credentials->empty() && config.Credentials->front() == name;
}

// The chosen connection's name; a failure carries the flow's result.
struct ConnectionChoice {
  // An empty name with an ok result means the user declined, so nothing is assigned.
  std::string name;
  FlowResult result;
};

// On success, the name comes from flags::connectionName, which createConnection sets once the
// connection is written. A failure is passed on with an empty name.
ConnectionChoice afterCreate(const FlowResult& r) {
  if (!r.ok()) return {"", r};
  return {flags::connectionName, FlowResult::Ok()};
}

// The learn-more page: its outcome, or nothing when the offer is to be shown
// again. The offer and this page take turns in a loop, never by calling each
// other: a user may go round them any number of times.
std::optional<ConnectionChoice> promptLearnMoreAboutConnections(const std::string& name, CreateService& service) {
  internal::presenter::PrintTable(std::cout, {kWhyHeader}, {{kWhyNative}, {kWhyHTTP}});
  std::cout.flush();
  // The hooks are taken once, and the same object both runs the prompt and opens the browser.
  auto hooks = service.get();
  SelectPrompt prompt(platform::terminal::Select{.label = kProceedLabel,
                                                 .items = {kViewDocumentation, kAddAConnection, kNotNow}});
  auto choice = hooks.RunPrompt(prompt);
  if (!choice) return ConnectionChoice{"", FlowResult::Failed(choice.error())};
  // Opening the docs returns nothing so the offer is shown again. Only a browser failure ends the
  // flow here.
  if (choice->index == 0) {
    auto st = hooks.OpenBrowser(Setting(settings::kDocumentationSite) + kAuthenticationDocumentation);
    if (!st) return ConnectionChoice{"", FlowResult::Failed(st.error())};
    return std::nullopt;
  }
  // "Not now" ends the flow successfully with no name, so the caller leaves the plugin config
  // untouched.
  if (choice->index == 2) return ConnectionChoice{"", FlowResult::Ok()};
  // Without an existing connection, "Add a connection" creates one. With one, nothing is returned
  // and the offer reappears, where the existing connection can be chosen.
  if (name.empty()) return afterCreate(service.createConnection(false));
  return std::nullopt;
}

// The item list depends on whether the manifest already has a connection. For name "api" the list
// is "Add existing connection: api", "Update and Add Existing Connection: api", "Learn more", "No
// thanks". Without one it is "Add new connection", "Learn more", "No thanks".
ConnectionChoice promptGetConnectionToAdd(const std::string& name, CreateService& service) {
  std::vector<std::string> items;
  if (!name.empty()) {
    items = {Sprintf("%s: %s", kAddExisting, name), Sprintf("%s: %s", kUpdateAndAdd, name), kLearnMore, kNoThanks};
  } else {
    items = {kAddNew, kLearnMore, kNoThanks};
  }
  for (;;) {
    SelectPrompt prompt(platform::terminal::Select{.label = kOfferLabel, .items = items});
    auto choice = service.get().RunPrompt(prompt);
    if (!choice) return {"", FlowResult::Failed(choice.error())};
    // The label is looked up by index because the shared items sit at different positions in the
    // two lists.
    const std::string& label = items[static_cast<std::size_t>(choice->index)];
    if (label == kAddNew) return afterCreate(service.createConnection(false));
    if (label == kLearnMore) {
      if (auto decided = promptLearnMoreAboutConnections(name, service)) return std::move(*decided);
      continue;
    }
    if (label == kNoThanks) return {"", FlowResult::Ok()};
    // Index 1 is only reached with a non-empty name, since in the other list it is "Learn more",
    // which is handled above. The connection is updated and its new name is taken from the flags.
    if (choice->index == 1) return afterCreate(Updater{}.updateConnection(service));
    // The only item left is "Add existing", which keeps the current name.
    return {name, FlowResult::Ok()};
  }
}

}  // namespace

// Replaces or adds the extension's single connection, re-points plugins that used the old one,
// then appends any domains the user adds. Passing update as true skips the replace question.
FlowResult Creator::createConnection(bool update) {
  auto log = initLogger();
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return FlowResult::Failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);
  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  auto opened = internal::controller::OpenExtensionRoot(*root);
  if (!opened) return FlowResult::Failed(opened.error());
  // A reference into opened, so it is valid only while opened lives, which is the rest of this
  // call.
  const platform::fsutil::Root& dir = **opened;
  auto manifest = internal::controller::ReadManifestContentsFromFile(dir);
  if (!manifest) return FlowResult::Failed(manifest.error());
  // The connection list and domains are copied here, before the controller writes. The domain
  // prompt later shows these original domains.
  const auto existing = manifest->GetConnections();
  const auto validDomains = manifest->ValidDomains;

  // One connection per extension: an existing one is replaced or kept.
  std::string oldName;
  if (!existing.empty()) {
    oldName = existing.front().Name;
    if (!update && !flags::yes) {
      // Declining the replacement ends the flow successfully with no change. With --yes, or when
      // updating, the existing connection is replaced without asking.
      auto replace = ConnectionCreator.PromptUpdateConnection(oldName, *this);
      if (!replace) return FlowResult::Failed(replace.error());
      if (!*replace) return FlowResult::Ok();
    }
  }
  // Validates --scheme before any prompt runs, so an invalid value fails without questions.
  if (!flags::scheme.empty()) {
    if (auto st = entities::ConnectionScheme(flags::scheme).IsValid(); !st) return FlowResult::Failed(st.error());
  }
  auto connection = ConnectionCreator.CreateConnectionFromPrompts(platform::terminal::Stdin(), std::cout, existing);
  if (!connection) return FlowResult::Failed(connection.error());
  if (auto st = ConnectionCreator.UpdateConnectionFromPrompts(*connection, platform::terminal::Stdin(), std::cout);
      !st) {
    return FlowResult::Failed(st.error());
  }
  auto c = extensionController(client, log);
  // Writes the new connection for the extension at root in the current data center.
  if (auto st = c.CreateConnection(*ctx, *connection, *root, getDataCenter()); !st) {
    return FlowResult::Failed(st.error());
  }
  // Read later by afterCreate and runCreateConnection to learn which connection was made.
  flags::connectionName = connection->Name;

  // Plugins whose first credential named the old connection are switched to the new name. Plugins
  // using nothing keep using nothing.
  if (!oldName.empty()) {
    auto plugins = getPluginNamesAndPaths(dir);
    if (!plugins) return FlowResult::Failed(plugins.error());
    for (const auto& plugin : plugins->paths) {
      auto config = internal::server::GetPluginConfig(dir, configPath(plugin));
      if (!config) return FlowResult::Failed(config.error());
      if (!usesConnection(*config, oldName)) continue;
      if (auto st = internal::server::AddCredentialToPluginConfig(dir, configPath(plugin), connection->Name); !st) {
        return FlowResult::Failed(st.error());
      }
    }
  }

  // With --yes no domain is asked for, but the manifest is still read and written again below.
  std::vector<std::string> added;
  if (!flags::yes) {
    auto answered = ConnectionCreator.PromptAddNewValidDomains(validDomains, *this);
    if (!answered) return FlowResult::Failed(answered.error());
    added = std::move(*answered);
  }
  // Reread so the domains are appended to the manifest as it stands after the connection was
  // created, not to the copy read at the start.
  auto again = internal::controller::ReadManifestContentsFromFile(dir);
  if (!again) return FlowResult::Failed(again.error());
  again->ValidDomains.insert(again->ValidDomains.end(), added.begin(), added.end());
  if (auto st = again->WriteExtensionManifest(dir); !st) return FlowResult::Failed(st.error());
  return FlowResult::Ok();
}

// Decides which plugins reference the manifest's first connection, either from --plugin and
// --enabled or through an interactive toggle list. It then writes the result to every plugin
// config.
FlowResult assignConnection(CreateService& service) {
  auto found = manifestConnections();
  if (!found) return FlowResult::Failed(found.error());
  if (found->connections.empty()) {
    return FlowResult::Failed(userMessage(Sprintf("Trouble assigning plugin to connection; %v", kAtLeastOneConnection),
                                          kCreateConnectionHint));
  }
  const std::string connection = found->connections.front().Name;
  // The plugin configs are resolved against this directory, not the extension root.
  auto opened = found->root.For("plugins");
  if (!opened) return FlowResult::Failed(opened.error());
  const platform::fsutil::Root& dir = **opened;
  auto plugins = getPluginNamesAndPaths(dir);
  if (!plugins) return FlowResult::Failed(plugins.error());
  if (plugins->names.empty()) return FlowResult::Failed(userMessage(kNoPluginSentence, kNoPluginHint));

  // Indexed like plugins->names and plugins->paths: entry i says whether plugin i currently uses
  // the connection.
  std::vector<bool> uses;
  for (const auto& plugin : plugins->paths) {
    auto config = internal::server::GetPluginConfig(dir, configPath(plugin));
    if (!config) return FlowResult::Failed(config.error());
    uses.push_back(usesConnection(*config, connection));
  }

  const std::string& enabled = flags::enabled;
  // Only these four exact spellings are accepted, so "TRUE" or "1" counts as invalid.
  const bool validEnabled = enabled == "true" || enabled == "false" || enabled == "t" || enabled == "f";
  // The index of the first plugin whose name equals --plugin, or -1 when none matches, which
  // includes an empty --plugin.
  int named = -1;
  for (std::size_t i = 0; i < plugins->names.size(); ++i) {
    if (plugins->names[i] == flags::plugin) {
      named = static_cast<int>(i);
      break;
    }
  }
  // With --yes, both flags must be valid. For plugins "a" and "b" the error ends with "a\nb".
  if (flags::yes && (named < 0 || !validEnabled)) {
    std::string list;
    for (std::size_t i = 0; i < plugins->names.size(); ++i) list += (i ? "\n" : "") + plugins->names[i];
    return FlowResult::Failed(platform::Error(kYesNeedsFlags + list));
  }
  // When both flags are valid the prompt is skipped even without --yes. Only the named plugin
  // changes, and the others keep their current state.
  if (named >= 0 && validEnabled) {
    uses[static_cast<std::size_t>(named)] = enabled == "true" || enabled == "t";
  } else {
    auto hooks = service.get();
    // Keeps the cursor on the item just toggled when the list is redrawn.
    int last = 0;
    for (;;) {
      std::vector<std::string> items;
      // The labels are rebuilt on every pass so the marks reflect the latest toggles.
      for (std::size_t i = 0; i < uses.size(); ++i) items.push_back((uses[i] ? kUsesMark : kUnusedMark) + plugins->names[i]);
      items.emplace_back("Done");
      SelectPrompt prompt(platform::terminal::Select{.label = Sprintf(kToggleLabel, connection),
                                                     .items = items,
                                                     .size = static_cast<int>(items.size()),
                                                     .cursor_pos = last});
      auto choice = hooks.RunPrompt(prompt);
      if (!choice) return FlowResult::Failed(choice.error());
      // "Done" is the last item, at index uses.size(). Any other index flips that plugin and the
      // list is shown again.
      if (choice->index == static_cast<int>(uses.size())) break;
      uses[static_cast<std::size_t>(choice->index)] = !uses[static_cast<std::size_t>(choice->index)];
      last = choice->index;
    }
  }

  // Every plugin config is rewritten. Plugins that use the connection get its name, and the rest
  // get an empty name.
  bool any = false;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    any = any || uses[i];
    if (auto st = internal::server::AddCredentialToPluginConfig(dir, configPath(plugins->paths[i]),
                                                                uses[i] ? connection : "");
        !st) {
      return FlowResult::Failed(st.error());
    }
  }
  // Checked after all configs are written, so the written state stays even when this error is
  // returned.
  if (!any) return FlowResult::Failed(userMessage(kUnusedSentence, kUnusedHint));
  return FlowResult::Ok();
}

// Requires at least one connection in the manifest, then reruns the create flow with update set,
// so the replace question is not asked.
FlowResult Updater::updateConnection(CreateService& service) {
  auto found = manifestConnections();
  if (!found) return FlowResult::Failed(found.error());
  if (found->connections.empty()) {
    return FlowResult::Failed(
        userMessage(Sprintf("Trouble updating connection; %v", kAtLeastOneConnection), kCreateConnectionHint));
  }
  return service.createConnection(true);
}

// Offers the manifest's first connection, or a new one, to the plugin named by flags::name. The
// chosen name is written into that plugin's config.json.
FlowResult promptAddConnectionToPlugin(ExtensionController& controller, CreateService& service) {
  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  auto bytes = readExtensionManifestFromRootDir(*root);
  if (!bytes) {
    return FlowResult::Failed(
        userMessage(Sprintf("Trouble reading extension manifest: %v.", bytes.error().Text()), "Try running command again."));
  }
  std::istringstream in(*bytes);
  auto connections = controller.GetConnections(&in);
  if (!connections) return FlowResult::Failed(connections.error());
  auto chosen = promptGetConnectionToAdd(connections->empty() ? "" : connections->front().Name, service);
  // A failed prompt or sub-flow is returned as is.
  if (!chosen.result.ok()) return chosen.result;
  // Declining leaves the plugin config unchanged.
  if (chosen.name.empty()) return FlowResult::Ok();
  // The directory name is derived from flags::name through CreateFileSystemSafeName, so it must
  // match the name used when the plugin's directory was made.
  const std::string config = platform::fsutil::Join(
      {root->Path(), "plugins", internal::controller::CreateFileSystemSafeName(flags::name), "config.json"});
  auto dir = root->For("plugins");
  if (!dir) return FlowResult::Failed(dir.error());
  if (auto st = internal::server::AddCredentialToPluginConfig(**dir, config, chosen.name); !st) {
    return FlowResult::Failed(st.error());
  }
  return FlowResult::Ok();
}

// Returns only the domains added in this session, not the current ones. The caller appends them to
// the manifest.
platform::Result<std::vector<std::string>> promptAddNewValidDomains(const std::vector<std::string>& current,
                                                                    CreateService& service) {
  Logger& log = packageLogger();
  log.Infof("%s (ex: '%s')", kDomainsHint, Setting(settings::kExampleWildcardDomain));
  if (!current.empty()) {
    log.Info(kDomainsListed);
    std::vector<std::vector<std::string>> rows;
    for (const auto& d : current) rows.push_back({d});
    internal::presenter::PrintTable(std::cout, {"Valid Domains"}, rows);
    std::cout.flush();
  } else {
    log.Info(kNoDomains);
  }
  auto hooks = service.get();
  std::vector<std::string> added;
  // Repeats until the user picks the "already set up" item, so several domains can be added in one
  // run.
  for (;;) {
    SelectWithAddPrompt prompt(platform::terminal::SelectWithAdd{
        .label = kDomainsLabel, .items = {kDomainsDone, kViewDocumentation}, .add_label = kAddDomain});
    auto choice = hooks.RunPrompt(prompt);
    if (!choice) return std::unexpected(choice.error());
    // Index -1 marks the add entry, and its label carries the domain the user typed. No format or
    // duplicate check is done here.
    if (choice->index == -1) {
      added.push_back(choice->label);
    } else if (choice->index == 1) {
      if (auto st = hooks.OpenBrowser(Setting(settings::kDocumentationSite) + kManifestDocumentation); !st) {
        return std::unexpected(st.error());
      }
    } else {
      // The "already set up" item, at index 0, ends the loop with what was collected, which may be
      // nothing.
      return added;
    }
  }
}

// A --domain value is added alone without prompting, even without --yes. Otherwise the user is
// prompted for domains.
FlowResult Creator::createDomain() {
  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  auto dir = internal::controller::OpenExtensionRoot(*root);
  if (!dir) return FlowResult::Failed(dir.error());
  auto manifest = internal::controller::ReadManifestContentsFromFile(**dir);
  if (!manifest) return FlowResult::Failed(manifest.error());
  // Checked before any write, so --yes without --domain leaves the manifest untouched.
  if (flags::yes && flags::domain.empty()) return FlowResult::Failed(platform::Error(kDomainNeedsFlag));
  std::vector<std::string> added;
  if (flags::yes || !flags::domain.empty()) {
    added = {flags::domain};
  } else {
    auto answered = ConnectionCreator.PromptAddNewValidDomains(manifest->ValidDomains, *this);
    if (!answered) return FlowResult::Failed(answered.error());
    added = std::move(*answered);
  }
  // Appended after the existing domains without removing duplicates.
  manifest->ValidDomains.insert(manifest->ValidDomains.end(), added.begin(), added.end());
  if (auto st = manifest->WriteExtensionManifest(**dir); !st) return FlowResult::Failed(st.error());
  return FlowResult::Ok();
}

// Only "yes", the first item, returns true. "no" returns false, and a prompt error is passed on.
platform::Result<bool> promptUpdateConnection(const std::string& connectionName, CreateService& service) {
  SelectPrompt prompt(platform::terminal::Select{.label = Sprintf(kUpdateQuestion, connectionName),
                                                 .items = {"yes", "no"}});
  auto choice = service.get().RunPrompt(prompt);
  if (!choice) return std::unexpected(choice.error());
  return choice->index == 0;
}

// Keeps asking until the registry accepts a ticket. A prompt error ends the loop, while a rejected
// ticket is logged and asked for again. A new client is created for each attempt.
platform::Status setLaunchTicket(const Context& ctx, const std::string& extensionID) {
  Logger& log = packageLogger();
  for (;;) {
    internal::prompt::Prompt p{.Question = kTicketQuestion,
                               .Default = "",
                               .Validate = [](const std::string& answer) -> platform::Status {
                                 if (!entities::IsValidLaunchTicketID(answer)) {
                                   return platform::Fail(userMessage(
                                       "Invalid launch ticket;",
                                       "must provide valid ticket ID in the form of 'LAUNCH-12345'."));
                                 }
                                 return {};
                               }};
    auto ticket = p.Run();
    if (!ticket) {
      log.Infof("error with provided LAUNCH ticket: %v", ticket.error().Text());
      return std::unexpected(ticket.error());
    }
    auto client = createRegistryServiceClient(ctx);
    auto st = client->AssignLaunchTicket(ctx, extensionID, *ticket);
    if (st) return {};
    log.Error(st.error().Text());
  }
}

// Outside the two data centers this only logs and succeeds. Inside them the extension ID comes
// from the manifest under flags::path.
platform::Status assignLaunchTicket(CreateService&) {
  if (!launchTicketDataCenter(getDataCenter())) {
    packageLogger().Info(kTicketNotRequired);
    return {};
  }
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return std::unexpected(ctx.error());
  auto root = loadPath(flags::path);
  if (!root) return std::unexpected(root.error());
  auto manifest = internal::controller::ReadManifestContentsFromDir(*root);
  if (!manifest) return std::unexpected(manifest.error());
  return setLaunchTicket(*ctx, manifest->ID);
}

int runAssignConnection(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  // The exit code comes from exitCodeOf, which is given the logger along with the flow result.
  return exitCodeOf(*log, assignConnection(*creator));
}

// A failure is logged at info level and ends with exit code 1.
int runAssignLaunchTicket(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  if (auto st = assignLaunchTicket(*creator); !st) {
    log->Info(st.error().Text());
    return 1;
  }
  return 0;
}

// The assign step runs only when the update exits with code 0.
int runUpdateConnection(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  if (int code = exitCodeOf(*log, Updater{}.updateConnection(*creator)); code != 0) return code;
  return exitCodeOf(*log, assignConnection(*creator));
}

// Adds "assign connection", a hidden "assign launch_ticket" without flags, and "update
// connection". The last is attached to the update command found on root, not one created here.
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
