#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// The clone flow arrives with the scaffolder.
int runCloneExtension(const Invocation& inv) { return notAvailableYet(inv); }

void registerCloneCommands(CLI::App& root) {
  auto* clone = AddCommand(root, {.name = "clone",
                                  .shortHelp = "Clone a resource",
                                  .longHelp = "This command will create a new resource on your local filesystem."});
  auto* extension = AddCommand(*clone, {.name = "extension",
                                        .shortHelp = "Clone an extension from a url",
                                        .longHelp = "This command will create a new extension on your local filesystem.",
                                        .action = runCloneExtension});
  TextFlag(extension, flags::link, "link", 'l', "The url of the extension asset to clone");
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath for where to create the extension scaffolding. The default value is the current working "
           "directory");
  TextFlag(extension, flags::name, "name", 'n', "Name of the new extension");
}

}  // namespace cmd::kolv::commands
