#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// Live development arrives with the develop session workers.
int runDevelopExtension(const Invocation& inv) { return notAvailableYet(inv); }

void registerDevelopCommands(CLI::App& root) {
  auto* develop = AddCommand(root, {.name = "develop", .shortHelp = "Develop a resource"});
  auto* extension = AddCommand(*develop, {.name = "extension",
                                          .shortHelp = "Develop an extension with live sync and browser reload",
                                          .longHelp = "Starts a develop session for the extension: changed files are "
                                                      "synced to the platform as you save them and connected browsers "
                                                      "reload. The manifest's version must be a pre-release.",
                                          .action = runDevelopExtension});
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
