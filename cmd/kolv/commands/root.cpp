#include "cmd/kolv/commands/root.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "internal/version/version.h"

namespace cmd::kolv::commands {

int Execute(int argc, char** argv) {
  CLI::App app{"Kolv. This CLI is intended for creating, developing, running, and submitting extensions to the Corvantis Veyla Platform.", "kolv"};
  auto* version = app.add_subcommand("version", "Output the current version of kolv");
  version->callback([] {
    std::printf("kolv version %s, %s release, build %s\n", internal::version::Version.c_str(),
                internal::version::Release.c_str(), internal::version::Build.c_str());
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 1;
  }
  return 0;
}

}  // namespace cmd::kolv::commands
