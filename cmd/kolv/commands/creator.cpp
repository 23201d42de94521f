/*
 * Implements the Creator's default hooks and the routines the authoring flows share. NewCreator
 * fills each hook slot with a default function. get() copies the current slots into a
 * CreateServiceProperties, so a hook replaced after get() is not seen by a copy already handed
 * out. The metadata and name prompts run over a given reader and writer, and the metadata prompt
 * writes its answers back into the process-wide flags. getPluginNamesAndPaths walks the root's
 * plugins directory, keeps each directory whose translation file names it, and turns its path into
 * an absolute one.
 */
#include "cmd/kolv/commands/creator.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/user.h"
#include "internal/browser/browser.h"
#include "internal/entities/rules.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/jsonlib/parse.h"

namespace cmd::kolv::commands {
namespace {

// These are the two scenario values that a flag or a menu answer ends up as; the menu maps its
// first row to kIntegration and every other row to kFeatureInnovation.
constexpr const char* kIntegration = "integration";
constexpr const char* kFeatureInnovation = "feature_innovation";
constexpr const char* kBusinessScenarioQuestion =
    "Does this extension integrate with a 3rd-party service or include 3rd-party IP?";
constexpr const char* kIntegrationItem = "Yes, it is an integration";
constexpr const char* kFeatureInnovationItem =
    "No, it does not integrate with 3rd-party system and doesn't involve 3rd-party IP";
constexpr const char* kBillingTeamQuestion = "Please provide your billing team";
constexpr const char* kBillingTeamInvalid = "Error: Invalid billing team; must be between 1 and 32 characters.";
// This is the upper bound in bytes (std::string::size) for a prompted billing team; a team given
// by flag is never checked against it.
constexpr std::size_t kBillingTeamMax = 32;

// A prompt's failure as the flows report it: the sentence is the prompt's
// text, the hint is empty.
platform::Error promptFailureWithCause(const platform::Error& err) { return platform::Error("Error: " + err.Text() + " ", err); }

// Resolves a path against the process's working directory; an absolute path is only cleaned.
platform::Result<std::string> absolutePathOf(const std::string& path) {
  if (platform::fsutil::IsAbs(path)) return platform::fsutil::Clean(path);
  // getcwd fails with ERANGE when the buffer is too small, so the buffer starts at 4096 bytes and
  // doubles until the directory fits; any other errno ends with a "getwd: " failure.
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return platform::Fail("getwd: " + platform::fsutil::ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  // Trims the buffer at the directory's terminating NUL so the join does not carry the unused zero
  // bytes.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return platform::fsutil::Join({buf, path});
}

// The "name" text of a plugin's translation file; empty when the file cannot
// be read or decoded, or holds no such text.
std::string pluginDisplayName(const platform::fsutil::Root& root, const std::string& pluginRel) {
  // en.json is tried first and EN.json only when en.json cannot be read, so a plugin with both
  // files is named from en.json.
  auto bytes = root.ReadFile(platform::fsutil::Join({pluginRel, "public", "translations", "en.json"}));
  if (!bytes) bytes = root.ReadFile(platform::fsutil::Join({pluginRel, "public", "translations", "EN.json"}));
  if (!bytes) return "";
  // With exceptions off, a parse failure yields a discarded value instead of throwing, which is
  // what is_discarded tests.
  auto json = platform::jsonlib::ParseOrdered(*bytes, /*allow_exceptions=*/false);
  if (json.is_discarded()) return "";
  entities::Translation translation;
  if (!entities::FromJSON(json, translation)) return "";
  auto it = translation.Strings.find("name");
  return it == translation.Strings.end() ? "" : it->second.Text;
}

}  // namespace

FlowResult FlowResult::Failed(platform::Error error) {
  // The text is copied before error is moved into the result, so the message survives the move.
  std::string message = error.Text();
  return Failed(std::move(message), std::move(error));
}

FlowResult FlowResult::Failed(std::string message, platform::Error error) {
  return FlowResult{.message = std::move(message), .error = std::move(error)};
}

int exitCodeOf(Logger& log, const FlowResult& result) {
  if (result.ok()) return 0;
  // An empty message marks a failure that was printed already, so nothing more is logged, yet the
  // exit code is still 1.
  if (!result.message.empty()) log.Info(result.message);
  return 1;
}

CreateServiceProperties Creator::get() {
  return CreateServiceProperties{.RunPrompt = RunPrompt,
                                 .OpenBrowser = OpenBrowser,
                                 .NamePrompt = NamePrompt,
                                 .PluginCreator = PluginCreator,
                                 .ConnectionCreator = ConnectionCreator};
}

std::shared_ptr<Creator> NewCreator() {
  auto c = std::make_shared<Creator>();
  c->RunPrompt = [](SelectPromptInterface& prompt) { return runPrompt(prompt); };
  c->OpenBrowser = [](const std::string& address) { return internal::browser::OpenBrowser(address); };
  // namePrompt is overloaded, so a bare name cannot be assigned to std::function; the lambda
  // selects the one-argument form.
  c->NamePrompt = [](const std::string& kind) { return namePrompt(kind); };
  c->PluginCreator = {
      .GetPluginType = getPluginType,
      .ShowPluginTypePrompt = showPluginTypePrompt,
      .GetConsentToDownloadFromCustomLocation = getConsentToDownloadFromCustomLocation,
      .ShowStarterCodePackageOptions = showStarterCodePackageOptions,
      .PromptAddConnectionToPlugin = promptAddConnectionToPlugin,
      .IsInternalUser = isInternalUser,
  };
  c->ConnectionCreator = {
      .CreateConnectionFromPrompts = createConnectionFromPrompts,
      .UpdateConnectionFromPrompts = updateConnectionFromPrompts,
      .PromptAddNewValidDomains = promptAddNewValidDomains,
      .PromptUpdateConnection = promptUpdateConnection,
  };
  return c;
}

platform::Result<Choice> runPrompt(SelectPromptInterface& prompt) { return prompt.Run(); }

platform::Result<std::string> namePrompt(const std::string& kind) {
  return namePrompt(kind, platform::terminal::Stdin(), std::cout);
}

platform::Result<std::string> namePrompt(const std::string& kind, platform::terminal::Input& reader,
                                         std::ostream& writer) {
  // The question reads "<kind> name", for example "Plugin name"; Prompt.Run asks again after each
  // refused answer and stops on an accepted one or on a reader error such as end of input.
  internal::prompt::Prompt p{.Question = kind + " name",
                             .Default = "",
                             .Validate = [](const std::string& answer) { return entities::IsValidName(answer); },
                             .Reader = &reader,
                             .Writer = &writer};
  return p.Run();
}

platform::Result<ExtensionMetadata> extensionMetadataPrompt(bool internalUser, platform::terminal::Input& reader,
                                                            std::ostream& writer) {
  // External users get fixed values and neither flag is read or written; a scenario flag of "x"
  // stays "x".
  if (!internalUser) return ExtensionMetadata{.businessScenario = kIntegration, .billingTeam = ""};

  // This is a reference, so every assignment to scenario below goes straight into the flag for
  // later steps of the same run.
  std::string& scenario = flags::businessScenario;
  if (scenario != kIntegration && scenario != kFeatureInnovation) {
    // Anything but the two exact values goes through the mapping; a value the mapping rejects
    // becomes empty and falls to the menu.
    auto mapped = getValidBusinessScenario(scenario);
    scenario = mapped ? *mapped : "";
    if (scenario.empty()) {
      platform::terminal::Select menu{.label = kBusinessScenarioQuestion,
                                      .items = {kIntegrationItem, kFeatureInnovationItem},
                                      .in = &reader,
                                      .out = &writer};
      auto choice = menu.Run();
      if (!choice) return std::unexpected(promptFailureWithCause(choice.error()));
      // Index 0 is the integration row; piping the answer "2" selects index 1 and so
      // feature_innovation.
      scenario = choice->index == 0 ? kIntegration : kFeatureInnovation;
    }
  }

  // Only an empty flag is prompted; a flag value of any length is taken as it stands.
  if (flags::billingTeam.empty()) {
    internal::prompt::Prompt p{.Question = kBillingTeamQuestion,
                               .Default = "",
                               .Validate =
                                   [](const std::string& answer) -> platform::Status {
                                 // Empty or longer than 32 bytes is refused with
                                 // kBillingTeamInvalid, which the prompt shows before asking
                                 // again; 33 'b's is refused, "BILL-7" accepted.
                                 if (answer.empty() || answer.size() > kBillingTeamMax) {
                                   return platform::Fail(kBillingTeamInvalid);
                                 }
                                 return {};
                               },
                               .Reader = &reader,
                               .Writer = &writer};
    auto team = p.Run();
    // A prompt failure such as end of input comes back as "Error: EOF ", and the flag keeps its
    // empty value.
    if (!team) return std::unexpected(promptFailureWithCause(team.error()));
    flags::billingTeam = *team;
  }
  return ExtensionMetadata{.businessScenario = scenario, .billingTeam = flags::billingTeam};
}

platform::Result<PluginListing> getPluginNamesAndPaths(const platform::fsutil::Root& root) {
  // A missing or unreadable plugins directory fails the whole listing with the read error.
  auto entries = root.ReadDir("plugins");
  if (!entries) return std::unexpected(entries.error());
  PluginListing listing;
  for (const auto& entry : *entries) {
    // Entries that are not directories, such as stray files and links, are skipped.
    if (!entry.IsDir()) continue;
    const std::string dir = root.Full(platform::fsutil::Join({"plugins", entry.name}));
    std::string name = pluginDisplayName(root, platform::fsutil::Join({"plugins", entry.name}));
    // A directory without a readable English name is skipped and does not fail the listing.
    if (name.empty()) continue;
    auto abs = absolutePathOf(dir);
    // Unlike a missing name, a failure to make the path absolute aborts the whole listing.
    if (!abs) return std::unexpected(abs.error());
    // names and paths are pushed together so that index i of each refers to the same plugin.
    listing.names.push_back(std::move(name));
    listing.paths.push_back(std::move(*abs));
  }
  return listing;
}

}  // namespace cmd::kolv::commands
