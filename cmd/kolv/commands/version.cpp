/*
 * Registers the `version` command, which prints the version, release type and build held in
 * internal::version on one line of standard output and exits 0.
 */
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "internal/version/version.h"

namespace cmd::kolv::commands {

int runVersion(const Invocation&) {
  std::printf("kolv version %s, %s release, build %s\n", internal::version::Version.c_str(),
              internal::version::Release.c_str(), internal::version::Build.c_str());
  return 0;
}

void registerVersionCommand(CLI::App& root) {
  AddCommand(root, {.name = "version", .shortHelp = "Output the current version of kolv", .action = runVersion});
}

}  // namespace cmd::kolv::commands
