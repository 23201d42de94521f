#include "cmd/kolv/commands/root.h"
#include "cmd/kolv/commands/selfupdate_platform.h"
#include "platform/exits/exits.h"

// The package schemas are compiled when a command first validates a package
// (scheme/apppackage/schema_cache.h), not here. The ways out are set up
// first, while the signal dispositions are still the ones kolv started with,
// and the executable's path is taken while it still names this executable.
int main(int argc, char** argv) {
  platform::exits::Install();
  (void)cmd::kolv::commands::executablePath();
  return cmd::kolv::commands::Execute(argc, argv);
}
