/*
 * Implements the help command. It climbs from the invoked command to the top-level app and looks
 * up the command path given as positional words. It then prints that command's help to standard
 * output and returns 0. When no command matches, it prints an error naming the topic, followed by
 * the root's usage, to standard error and returns 1.
 */
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "platform/table/printable.h"

namespace cmd::kolv::commands {
namespace {

// Follows parent links until an app has no parent, which is the top-level app that holds every
// registered command.
CLI::App* rootOf(const CLI::App* cmd) {
  const CLI::App* c = cmd;
  while (c->get_parent() != nullptr) c = c->get_parent();
  return const_cast<CLI::App*>(c);
}

}  // namespace

int runHelp(const Invocation& invocation) {
  CLI::App* root = rootOf(invocation.command);
  CLI::App* topic = FindCommand(*root, flags::helpTopic);
  if (topic == nullptr) {
    std::string words;
    // Joins the topic words with single spaces, e.g. {"foo", "bar"} gives "foo bar". PrintableLine
    // then keeps the user's words on one line with no terminal controls.
    for (const auto& w : flags::helpTopic) words += (words.empty() ? "" : " ") + w;
    std::fputs(("Error: unknown help topic \"" + platform::table::PrintableLine(words) + "\"\n" + UsageText(root)).c_str(),
               stderr);
    return 1;
  }
  std::fputs(HelpText(topic).c_str(), stdout);
  return 0;
}

void registerHelpCommand(CLI::App& root) {
  auto* help = AddCommand(root, {.name = "help",
                                 .shortHelp = "Help about any command",
                                 .longHelp = "Help provides help for any command in the application.\n"
                                             "Simply type kolv help [path to command] for full details.",
                                 .action = runHelp,
                                 .argsUsage = "[command]"});
  // Collects the words after "help" into flags::helpTopic, which runHelp reads as the command
  // path.
  Positionals(help, flags::helpTopic, "command");
}

}  // namespace cmd::kolv::commands
