#include "cmd/kolv/commands/root.h"

// The package schemas are compiled when a command first validates a package
// (scheme/apppackage/schema_cache.h), not here.
int main(int argc, char** argv) { return cmd::kolv::commands::Execute(argc, argv); }
