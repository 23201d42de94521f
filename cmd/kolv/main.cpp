#include <cstdio>
#include <string>

#include "cmd/kolv/commands/root.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/apppackage/schema_cache.h"

int main(int argc, char** argv) {
  // The package schemas are compiled before anything else runs.
  if (auto loaded = scheme::apppackage::LoadValidationSchemas(); !loaded) {
    const std::string line =
        platform::gofmt::Sprintf(scheme::apppackage::kUnableToLoadValidationSchemas, loaded.error()) + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  return cmd::kolv::commands::Execute(argc, argv);
}
