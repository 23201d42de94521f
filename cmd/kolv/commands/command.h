#pragma once
// The command tree over CLI11: commands with aliases, short and long help,
// hidden marks and actions; flags bound to the variables of flags.h with
// shorthands, defaults, hidden, required and mutually exclusive marks; help and
// usage text.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cmd::kolv::commands {

// What an action learns about how it was called.
struct Invocation {
  const CLI::App* command = nullptr;
  std::string calledAs;  // the name or alias typed on the command line
};

// An action's result is the process's exit code (0 success, 1 failure).
using Action = std::function<int(const Invocation&)>;

struct CommandSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;   // empty: help shows shortHelp
  bool hidden = false;
  Action action;          // empty: a group, which prints its help
  std::string argsUsage;  // positional arguments in the usage line, e.g. "[namespace ...]"
  std::vector<std::string> validArgs;  // what shell completion offers as the first argument
};

// Adds a command under parent, with the root's persistent flags and -h/--help.
CLI::App* AddCommand(CLI::App& parent, CommandSpec spec);

// Makes app the root command `kolv`.
void InitRoot(CLI::App& app, CommandSpec spec);

struct FlagOptions {
  bool hidden = false;
  bool required = false;
};

// Flags. shorthand 0 means none. The variable's value now is the default.
void TextFlag(CLI::App* cmd, std::string& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions options = {});
void BoolFlag(CLI::App* cmd, bool& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions options = {});
void UintFlag(CLI::App* cmd, std::uint64_t& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions options = {});
// Each occurrence adds its comma-separated values.
void TextListFlag(CLI::App* cmd, std::vector<std::string>& var, const std::string& name, char shorthand,
                  const std::string& help, FlagOptions options = {});
// At most one of these flags may be given.
void MutuallyExclusive(CLI::App* cmd, std::vector<std::string> names);
// Any number of positional arguments.
void Positionals(CLI::App* cmd, std::vector<std::string>& var, const std::string& name);

// The spec a command was added with (the root's included).
const CommandSpec& SpecOf(const CLI::App* cmd);
// "kolv view shares".
std::string CommandPath(const CLI::App* cmd);

std::string HelpText(const CLI::App* cmd);
std::string UsageText(const CLI::App* cmd);

// Parses args (argv without the program name) as the framework does: the
// leading command words (names or aliases, wherever flags stand among them)
// select the command; then every flag of that command, the root's included,
// is read into its variable. "--name=" is an empty value, "-n=v" and "-nv"
// give "v", a boolean takes only 1 0 t f T F true false TRUE FALSE True
// False, "--" ends the flags. error is the framework's text, empty when fine.
struct ParseResult {
  CLI::App* command = nullptr;
  std::string error;
};
ParseResult ParseCommandLine(CLI::App& root, const std::vector<std::string>& args);
// Whether the last parse gave the flag name (long form) to cmd.
bool FlagGiven(const CLI::App* cmd, std::string_view name);

// The deepest command that parsing selected.
CLI::App* SelectedCommand(CLI::App& root);
// The command named by a path of names or aliases below root, or null.
CLI::App* FindCommand(CLI::App& root, const std::vector<std::string>& path);
// The word of args (argv without the program name) that selected cmd.
std::string CalledAs(const CLI::App* cmd, const std::vector<std::string>& args);

// The framework's checks that run after the configuration hook: required and
// mutually exclusive flags of cmd. The text is the error, empty when fine.
std::string CheckFlags(const CLI::App* cmd);

// The answer to a shell's completion request for the words typed so far
// (the last one is the word being completed): one candidate a line, with a tab
// and its help unless descriptions is false, then ":" and the directive.
std::string CompletionAnswer(CLI::App& root, const std::vector<std::string>& words, bool descriptions);

// Forgets every registered command (tests build several trees).
void ResetCommands();

}  // namespace cmd::kolv::commands
