#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// The local app server arrives later; the command is kept for old scripts.
int runRun(const Invocation& inv) { return notAvailableYet(inv); }

void registerRunCommand(CLI::App& root) {
  auto* run = AddCommand(root, {.name = "run",
                                .shortHelp = "Spins up a local server to host extension and plugin content",
                                .hidden = true,
                                .action = runRun});
  TextFlag(run, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
