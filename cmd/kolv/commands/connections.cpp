// assign connection, assign launch_ticket and update connection.
// Also the connection, domain and launch-ticket flows of the Creator.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/connection.h"
#include "cmd/kolv/commands/creator.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/controller/utils.h"
#include "internal/presenter/presenter.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"

namespace cmd::kolv::commands {
namespace {

using platform::gofmt::Sprintf;

const char* const kRootPathHelp =
    "The filepath to the extension root directory. The default value is the current working directory";

constexpr const char* kDomainsHint =
    "When adding a connection. You need to provide a list of domains that your extension is allowed to communicate "
    "with";
constexpr const char* kDomainsListed = "You currently have provided these domains in your extension manifest:";
constexpr const char* kNoDomains =
    "You currently haven't provided any valid domains. It's recommended to add at least one valid domain to avoid "
    "complications when running or submitting your extension.";
constexpr const char* kDomainsLabel = "How would you like to proceed?";
constexpr const char* kDomainsDone = "I have already set up my valid domains";
constexpr const char* kViewDocumentation = "View external documentation (opens a browser)";
constexpr const char* kAddDomain = "Add a new valid domain to your extension";
constexpr const char* kManifestDocumentation = "/developer/portal/documentation/extension-manifest";
constexpr const char* kDomainNeedsFlag = "you must provide a domain using the -d flag when using the -y flag";

constexpr const char* kUpdateQuestion =
    "You have created the maximum number of connections for this extension. Would you like to update your \"%s\" "
    "connection?";

constexpr const char* kTicketQuestion = "Provide the LAUNCH ticket ID, example (LAUNCH-12345)";
constexpr const char* kTicketNotRequired = "setting a LAUNCH ticket is not required in a non-production environment";

bool launchTicketDataCenter(const std::string& dc) { return dc == "pdx1" || dc == "gov1"; }

std::string manifestPath(const std::string& root) { return platform::fsutil::Join({root, "manifest.json"}); }

}  // namespace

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
  for (;;) {
    SelectWithAddPrompt prompt(platform::terminal::SelectWithAdd{
        .label = kDomainsLabel, .items = {kDomainsDone, kViewDocumentation}, .add_label = kAddDomain});
    auto choice = hooks.RunPrompt(prompt);
    if (!choice) return std::unexpected(choice.error());
    if (choice->index == -1) {
      added.push_back(choice->label);
    } else if (choice->index == 1) {
      if (auto st = hooks.OpenBrowser(Setting(settings::kDocumentationSite) + kManifestDocumentation); !st) {
        return std::unexpected(st.error());
      }
    } else {
      return added;
    }
  }
}

FlowResult Creator::createDomain() {
  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  const std::string path = manifestPath(*root);
  auto manifest = internal::controller::ReadManifestContentsFromFile(path);
  if (!manifest) return FlowResult::Failed(manifest.error());
  if (flags::yes && flags::domain.empty()) return FlowResult::Failed(platform::Error(kDomainNeedsFlag));
  std::vector<std::string> added;
  if (flags::yes || !flags::domain.empty()) {
    added = {flags::domain};
  } else {
    auto answered = ConnectionCreator.PromptAddNewValidDomains(manifest->ValidDomains, *this);
    if (!answered) return FlowResult::Failed(answered.error());
    added = std::move(*answered);
  }
  manifest->ValidDomains.insert(manifest->ValidDomains.end(), added.begin(), added.end());
  if (auto st = manifest->WriteExtensionManifest(path); !st) return FlowResult::Failed(st.error());
  return FlowResult::Ok();
}

platform::Result<bool> promptUpdateConnection(const std::string& connectionName, CreateService& service) {
  SelectPrompt prompt(platform::terminal::Select{.label = Sprintf(kUpdateQuestion, connectionName),
                                                 .items = {"yes", "no"}});
  auto choice = service.get().RunPrompt(prompt);
  if (!choice) return std::unexpected(choice.error());
  return choice->index == 0;
}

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

platform::Status assignLaunchTicket(CreateService&) {
  if (!launchTicketDataCenter(getDataCenter())) {
    packageLogger().Info(kTicketNotRequired);
    return {};
  }
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return std::unexpected(ctx.error());
  auto root = loadPath(flags::path);
  if (!root) return std::unexpected(root.error());
  auto manifest = internal::controller::ReadManifestContentsFromFile(manifestPath(*root));
  if (!manifest) return std::unexpected(manifest.error());
  return setLaunchTicket(*ctx, manifest->ID);
}

int runAssignConnection(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  return exitCodeOf(*log, assignConnection(*creator));
}

int runAssignLaunchTicket(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  if (auto st = assignLaunchTicket(*creator); !st) {
    log->Info(st.error().Text());
    return 1;
  }
  return 0;
}

int runUpdateConnection(const Invocation&) {
  auto log = initLogger();
  auto creator = NewCreator();
  if (int code = exitCodeOf(*log, Updater{}.updateConnection(*creator)); code != 0) return code;
  return exitCodeOf(*log, assignConnection(*creator));
}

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
