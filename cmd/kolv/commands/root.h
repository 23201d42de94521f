#pragma once
// The root command, start-up, and the configuration hook that runs before
// every command's action.

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace CLI {
class App;
}

namespace cmd::kolv::commands {

// Parses the command line, runs the selected command and returns the
// process's exit code.
int Execute(int argc, char** argv);
int Execute(const std::vector<std::string>& args);  // args without the program name

// The places fixed at start-up.
struct ConfigPaths {
  std::string home;         // the user's home directory
  std::string dir;          // home/.config/kolv
  std::string defaultFile;  // dir/config.json
};
const ConfigPaths& configPaths();
// Fixes the places below home and makes the default file the `config` flag's
// default.
void setConfigPaths(const std::string& home);

// The user's home directory (the system-specific part of start-up).
platform::Result<std::string> userHomeDir();

// Builds the whole command tree under root (which must be empty).
void buildCommandTree(CLI::App& root);

// The hook: loads the configuration, lets configuration and environment
// replace the root flags, runs the self-update check. Returns 0, or 1 after
// writing the reason to standard error.
int initConfig();

// Writes the store back to its file; creates the default file (0600) and its
// directory when no file was in use.
platform::Status writeConfigFile();

// `datacenter`, "pdx1" when absent, empty or not text.
std::string getConfiguredDataCenter();
// Sets `datacenter` in memory when dc is one of the five data centers.
platform::Status setConfiguredDataCenter(const std::string& dc);

// The five data centers.
const std::vector<std::string>& validDataCenters();

// A boolean root flag by name ("disable-autoupdate", "local-registry").
platform::Result<bool> rootBoolFlag(std::string_view name);

}  // namespace cmd::kolv::commands
