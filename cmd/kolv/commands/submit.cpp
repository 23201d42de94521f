#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// The submission flow arrives with the submission controller.
int runSubmitExtension(const Invocation& inv) { return notAvailableYet(inv); }

void registerSubmitCommands(CLI::App& root) {
  auto* submit = AddCommand(root, {.name = "submit", .shortHelp = "Submit an extension"});
  auto* extension = AddCommand(*submit, {.name = "extension",
                                         .aliases = {"app"},
                                         .shortHelp = "Submit an Veyla extension",
                                         .longHelp = "Submits an Veyla extension to Corvantis.",
                                         .action = runSubmitExtension});
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
  TextFlag(extension, flags::party, "party", 0,
           "The party of the extension. Current accepted values are: first_party (f) and third_party (t).",
           {.hidden = true});
  TextFlag(extension, flags::businessScenario, "businessScenario", 0,
           "The business scenario of the extension. Current accepted values are: integration (i) and "
           "feature_innovation (f).",
           {.hidden = true});
  TextFlag(extension, flags::billingTeam, "billingTeam", 0, "Your team's billing code", {.hidden = true});
  TextFlag(extension, flags::ldap, "ldap", 'l', "The LDAP group that will be assigned to the extension",
           {.hidden = true});
  BoolFlag(extension, flags::report, "report", 'r',
           "Wait for the submission to complete and show the report when it's ready");
  BoolFlag(extension, flags::submitRelease, "release", 0, "Release your snapshot extension for wider consumption");
  BoolFlag(extension, flags::skipCreatePluginPrompt, "skipCreatePluginPrompt", 0,
           "Skip prompt to create plugin when extension creation is required", {.hidden = true});
  BoolFlag(extension, flags::skipInitGitRepoPrompt, "skipInitGitRepoPrompt", 0,
           "Skip prompt to init git repo when extension creation is required", {.hidden = true});
}

}  // namespace cmd::kolv::commands
