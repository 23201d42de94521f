/*
 * Builds the kolv command tree, runs start-up and dispatches one command line. Execute prepares
 * the shared configuration store and the config paths under the home directory, then builds the
 * tree. It answers shell completion requests early and then parses. Help and parse errors return
 * before any configuration is read. Only for a command with an action does initConfig load the
 * file, let configured values overwrite the root flags, apply settings and maybe run the automatic
 * update.
 */
#include "cmd/kolv/commands/root.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/selfupdate.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/version/version.h"
#include "platform/config/config.h"
#include "platform/table/printable.h"


namespace cmd::kolv::commands {
namespace {

constexpr const char* kShortHelp = "Kolv";
constexpr const char* kLongHelp =
    "Kolv. This CLI is intended for creating, developing, running, and submitting extensions to the Corvantis Veyla "
    "Platform.";

// A function-local static, so setConfigPaths and configPaths share one instance without depending
// on static-initialization order.
ConfigPaths& mutablePaths() {
  static ConfigPaths paths;
  return paths;
}

void errorLine(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Environment overrides as the hook sets them; also applied at start-up so
// settings read before the hook see the same environment.
void configureStore(platform::config::Store& store) {
  // Files the store writes get mode 0600, so only the owner can read them.
  store.SetConfigPermissions(0600);
  // Environment variables with the KOLV prefix are consulted for keys automatically, with "-" and
  // "." in a key matched as "_".
  store.SetEnvPrefix("KOLV");
  store.AutomaticEnv();
  store.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
}

struct RootFlag {
  const char* name;
  // set writes straight into the flags globals, so a match in rootFlags overrides the parsed
  // command line.
  std::function<bool(const std::string&)> set;  // false: the value is not accepted
};

// On text ParseBool rejects, var keeps its value and false is returned.
bool setBool(bool& var, const std::string& text) {
  auto v = platform::config::ParseBool(text);
  if (!v) return false;
  var = *v;
  return true;
}

// Only these four root flags can be replaced from the configuration or environment.
const std::vector<RootFlag>& rootFlags() {
  static const std::vector<RootFlag> list = {
      {"config", [](const std::string& t) { flags::config = t; return true; }},
      {"disable-autoupdate", [](const std::string& t) { return setBool(flags::disableAutoupdate, t); }},
      {"local-registry", [](const std::string& t) { return setBool(flags::localRegistry, t); }},
      {"local-port", [](const std::string& t) { flags::localPort = t; return true; }},
  };
  return list;
}

}  // namespace

const ConfigPaths& configPaths() { return mutablePaths(); }

// For home "/home/u": dir is "/home/u/.config/kolv" and defaultFile is ".../kolv/config.json".
// Setting flags::config here makes it the default, so this must run before parsing lets --config
// override it.
void setConfigPaths(const std::string& home) {
  ConfigPaths& paths = mutablePaths();
  paths.home = home;
  paths.dir = (std::filesystem::path(home) / ".config" / "kolv").string();
  paths.defaultFile = (std::filesystem::path(paths.dir) / "config.json").string();
  flags::config = paths.defaultFile;
}

platform::Result<std::string> userHomeDir() {
#ifdef _WIN32
  const char* v = std::getenv("USERPROFILE");
  // An unset or empty variable is an error; "" is never used as the home.
  if (v == nullptr || *v == '\0') return platform::Fail("%userprofile% is not defined");
#else
  const char* v = std::getenv("HOME");
  if (v == nullptr || *v == '\0') return platform::Fail("$HOME is not defined");
#endif
  return std::string(v);
}

const std::vector<std::string>& validDataCenters() {
  static const std::vector<std::string> dcs = {"pdx1", "b1-prv", "disasterrecoverytest.g1-cmh", "g1-cmh", "gov1"};
  return dcs;
}

platform::Result<bool> rootBoolFlag(std::string_view name) {
  // Only the two boolean root flags are known; any other name is an error, not false.
  if (name == "disable-autoupdate") return flags::disableAutoupdate;
  if (name == "local-registry") return flags::localRegistry;
  return platform::Fail("flag accessed but not defined: " + std::string(name));
}

int initConfig() {
  auto& store = platform::config::Default();
  configureStore(store);

  const ConfigPaths& paths = configPaths();
  // A --config equal to the default path counts as unnamed, so a missing default file is tolerated
  // like no flag at all.
  const bool named = !flags::config.empty() && flags::config != paths.defaultFile;
  if (named) {
    store.SetConfigFile(flags::config);
  } else {
    // Unnamed: the store looks for a file named config in dir, in whatever format it finds.
    store.SetConfigName("config");
    store.AddConfigPath(paths.dir);
  }
  if (auto st = store.ReadInConfig(); !st) {
    // A missing default file is fine on first run, but a missing named file, or any other read
    // error, stops the command.
    if (named || !platform::Is<platform::config::ConfigFileNotFound>(st.error())) {
      errorLine("unable to read config file at " + flags::config + " because " + st.error().Text());
      return 1;
    }
  }

  // Configuration and environment take precedence over the command line for
  // the root flags; a value a flag does not accept leaves it as it was.
  for (const auto& flag : rootFlags()) {
    if (!store.IsSet(flag.name)) continue;
    std::string text = store.GetString(flag.name);
    // An empty configured value leaves the flag alone, and set's false result is ignored, so a
    // rejected value changes nothing.
    if (!text.empty()) flag.set(text);
  }
  // Runs after the root flags are replaced, so settings see the final local-registry and
  // local-port.
  applySettings();

  auto disabled = rootBoolFlag("disable-autoupdate");
  if (!disabled) {
    errorLine("error reading disable-autoupdate flag: " + disabled.error().Text());
    return 1;
  }
  // The update check happens on every command with an action unless disable-autoupdate is true
  // after configuration.
  if (!*disabled) Update(internal::version::Release, UpdateTrigger::kAutomatic);
  return 0;
}

platform::Status writeConfigFile() {
  auto& store = platform::config::Default();
  auto st = store.WriteConfig();
  if (st) return st;
  const ConfigPaths& paths = configPaths();
  // The fallback covers only a missing file when the default path is in use; a named file's
  // failure is returned as is.
  if (!platform::Is<platform::config::ConfigFileNotFound>(st.error()) || flags::config != paths.defaultFile) return st;
  std::error_code ec;
  // The directory gets default permissions; only the file is limited by the store's 0600.
  std::filesystem::create_directories(paths.dir, ec);  // 0777 before the umask
  if (ec) return platform::Fail("mkdir " + paths.dir + ": " + ec.message());
  if (auto written = store.WriteConfigAs(paths.defaultFile); !written) return written;
  // Later WriteConfig calls then go to the file just created.
  store.SetConfigFile(paths.defaultFile);
  return {};
}

std::string getConfiguredDataCenter() {
  auto v = platform::config::Default().Get("datacenter");
  // A missing key, a non-string such as 5, or "" all give "pdx1".
  if (!v || !v->is_string() || v->get<std::string>().empty()) return "pdx1";
  return v->get<std::string>();
}

platform::Status setConfiguredDataCenter(const std::string& dc) {
  for (const auto& valid : validDataCenters()) {
    if (dc == valid) {
      // Only the in-memory store changes; writeConfigFile must follow to keep it.
      platform::config::Default().Set("datacenter", dc);
      return {};
    }
  }
  // Anything not in validDataCenters, including different letter case, is rejected.
  return platform::Fail("Error: Provided datacenter is not a valid datacenter. ");
}

// Each family adds its own subcommands. The root spec has no action, so a bare kolv shows help.
void buildCommandTree(CLI::App& root) {
  InitRoot(root, CommandSpec{"kolv", {}, kShortHelp, kLongHelp});
  registerSignInCommands(root);
  registerViewCommands(root);
  registerDeleteCommands(root);
  registerUpdateCommands(root);
  registerSubmitCommands(root);
  registerPublishCommands(root);
  registerCreateCommands(root);
  registerConnectionCommands(root);
  registerCloneCommands(root);
  registerDevelopCommands(root);
  registerRunCommand(root);
  registerVersionCommand(root);
  registerHelpCommand(root);
  registerCompletionCommand(root);
}

int Execute(const std::vector<std::string>& args) {
  auto& store = platform::config::Default();
  configureStore(store);
  // Defaults are registered before any file is read, so settings have values even on the
  // completion path.
  registerSettingDefaults(store);

  auto home = userHomeDir();
  if (!home) {
    errorLine("unable to identify user home directory: " + home.error().Text());
    return 1;
  }
  // This must precede ParseCommandLine so the --config flag can replace the default path set here.
  setConfigPaths(*home);

  CLI::App root{kLongHelp, "kolv"};
  try {
    buildCommandTree(root);
  } catch (const CLI::Error& e) {
    errorLine(std::string("unable to build the command tree: ") + e.what());
    return 1;
  }

  // The shells' completion request: answered from the tree alone, with no
  // configuration read and no self-update check.
  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc")) {
    // The words after the marker are the partial command line. "__complete" includes descriptions
    // and "__completeNoDesc" omits them.
    std::vector<std::string> words(args.begin() + 1, args.end());
    std::fputs(CompletionAnswer(root, words, args[0] == "__complete").c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  ParseResult parsed = ParseCommandLine(root, args);
  CLI::App* cmd = parsed.command;
  if (!parsed.error.empty()) {
    // The framework's words quote the command line, which may hold anything.
    std::fputs(("Error: " + platform::table::PrintableLine(parsed.error) + "\n" + UsageText(cmd)).c_str(), stderr);
    return 1;
  }
  const CommandSpec& spec = SpecOf(cmd);
  // Commands without an action, such as publish, just print help and exit 0 without reading the
  // configuration.
  if (flags::help || !spec.action) {
    std::fputs(HelpText(cmd).c_str(), stdout);
    return 0;
  }

  // The configuration is read after parsing so it can see --config and override the root flags.
  if (int rc = initConfig(); rc != 0) return rc;

  // Flag checks run after initConfig, so values taken from the configuration count.
  if (std::string problem = CheckFlags(cmd); !problem.empty()) {
    std::fputs(("Error: " + platform::table::PrintableLine(problem) + "\n" + UsageText(cmd)).c_str(), stderr);
    return 1;
  }
  std::fflush(stdout);
  // Flushing around the action keeps start-up, update and action output in order when the streams
  // are shared.
  int rc = spec.action(Invocation{cmd, CalledAs(cmd, args)});
  std::fflush(stdout);
  std::fflush(stderr);
  return rc;
}

int Execute(int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0], the program name, is skipped to match the args form.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Execute(args);
}

}  // namespace cmd::kolv::commands
