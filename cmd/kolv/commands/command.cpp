#include "cmd/kolv/commands/command.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {
namespace {

enum class FlagKind { Text, Bool, Uint, TextList };

struct FlagMeta {
  std::string name;
  char shorthand = 0;
  FlagKind kind = FlagKind::Text;
  std::string defaultText;  // as help shows it; empty: not shown
  std::string help;
  bool hidden = false;
  bool required = false;
  bool persistent = false;  // a root flag, valid on every command
};

struct CommandMeta {
  CommandSpec spec;
  std::vector<FlagMeta> flags;
  std::vector<std::vector<std::string>> exclusive;
  bool root = false;
};

std::map<const CLI::App*, CommandMeta>& Registry() {
  static std::map<const CLI::App*, CommandMeta> registry;
  return registry;
}

CommandMeta& MetaOf(const CLI::App* cmd) { return Registry().at(cmd); }

std::string OptionNames(const std::string& name, char shorthand) {
  return shorthand ? std::string("-") + shorthand + ",--" + name : "--" + name;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Hidden flags stay in CLI11's default group: an option there without a
// group loses its name in CLI11's error texts. Help comes from the metadata.
void Record(CLI::App* cmd, CLI::Option* opt, FlagMeta meta) {
  (void)opt;
  MetaOf(cmd).flags.push_back(std::move(meta));
}

// The root's flags, declared on every command and bound to the same variables.
void PersistentFlags(CLI::App* cmd) {
  auto add = [cmd](CLI::Option* opt, FlagMeta meta) {
    meta.persistent = true;
    Record(cmd, opt, std::move(meta));
  };
  add(cmd->add_option("--config", flags::config, "Configuration file path"),
      {"config", 0, FlagKind::Text, flags::config.empty() ? "" : Quoted(flags::config), "Configuration file path"});
  add(cmd->add_flag("--disable-autoupdate", flags::disableAutoupdate, "Disable the autoupdate functionality"),
      {"disable-autoupdate", 0, FlagKind::Bool, "", "Disable the autoupdate functionality", true});
  add(cmd->add_flag("--local-registry", flags::localRegistry, "Run requests against a local extension registry"),
      {"local-registry", 0, FlagKind::Bool, "", "Run requests against a local extension registry", true});
  add(cmd->add_option("--local-port", flags::localPort, "Specify the port of the local registry"),
      {"local-port", 0, FlagKind::Text, Quoted(flags::localPort), "Specify the port of the local registry", true});
}

void HelpFlag(CLI::App* cmd, const std::string& name) {
  std::string text = "help for " + name;
  Record(cmd, cmd->add_flag("-h,--help", flags::help, text), {"help", 'h', FlagKind::Bool, "", text});
}

void Configure(CLI::App* cmd) {
  cmd->set_help_flag();
  // One sub-command per level: a second command word is an error, not a
  // second command to run.
  cmd->require_subcommand(0, 1);
  cmd->allow_extras(false);
}

std::string TypeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Text: return "string";
    case FlagKind::Uint: return "uint";
    case FlagKind::TextList: return "strings";
    case FlagKind::Bool: return "";
  }
  return "";
}

std::string FlagLines(std::vector<FlagMeta> list) {
  std::sort(list.begin(), list.end(), [](const FlagMeta& a, const FlagMeta& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const auto& f : list) {
    std::string left = f.shorthand ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
    if (auto t = TypeName(f.kind); !t.empty()) left += " " + t;
    std::string right = f.help;
    if (!f.defaultText.empty()) right += " (default " + f.defaultText + ")";
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : rows) out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  return out;
}

std::vector<const CLI::App*> VisibleChildren(const CLI::App* cmd) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* sub : cmd->get_subcommands([](const CLI::App*) { return true; })) {
    auto it = Registry().find(sub);
    if (it != Registry().end() && !it->second.spec.hidden) out.push_back(sub);
  }
  std::sort(out.begin(), out.end(), [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

void InitRoot(CLI::App& app, CommandSpec spec) {
  Registry()[&app] = CommandMeta{std::move(spec), {}, {}, true};
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  Configure(&app);
  PersistentFlags(&app);
  HelpFlag(&app, app.get_name());
}

CLI::App* AddCommand(CLI::App& parent, CommandSpec spec) {
  CLI::App* cmd = parent.add_subcommand(spec.name, spec.shortHelp);
  for (const auto& alias : spec.aliases) cmd->alias(alias);
  if (spec.hidden) cmd->group("");
  std::string name = spec.name;
  Registry()[cmd] = CommandMeta{std::move(spec), {}, {}, false};
  Configure(cmd);
  PersistentFlags(cmd);
  HelpFlag(cmd, name);
  return cmd;
}

void TextFlag(CLI::App* cmd, std::string& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  std::string def = var.empty() ? "" : Quoted(var);
  Record(cmd, cmd->add_option(OptionNames(name, shorthand), var, help),
         {name, shorthand, FlagKind::Text, def, help, o.hidden, o.required});
}

void BoolFlag(CLI::App* cmd, bool& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  Record(cmd, cmd->add_flag(OptionNames(name, shorthand), var, help),
         {name, shorthand, FlagKind::Bool, var ? "true" : "", help, o.hidden, o.required});
}

void UintFlag(CLI::App* cmd, std::uint64_t& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  auto* opt = cmd->add_option(OptionNames(name, shorthand), var, help);
  // strtoull would wrap "-3" round to a huge number.
  opt->check(CLI::Validator(
      [](std::string& s) -> std::string {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
          return "invalid value \"" + s + "\": not a non-negative whole number";
        }
        return "";
      },
      "", "uint"));
  Record(cmd, opt, {name, shorthand, FlagKind::Uint, var ? std::to_string(var) : "", help, o.hidden, o.required});
}

void TextListFlag(CLI::App* cmd, std::vector<std::string>& var, const std::string& name, char shorthand,
                  const std::string& help, FlagOptions o) {
  auto* opt = cmd->add_option(OptionNames(name, shorthand), var, help);
  opt->delimiter(',')->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string def;
  if (!var.empty()) {
    def = "[";
    for (std::size_t i = 0; i < var.size(); ++i) def += (i ? "," : "") + var[i];
    def += "]";
  }
  Record(cmd, opt, {name, shorthand, FlagKind::TextList, def, help, o.hidden, o.required});
}

void MutuallyExclusive(CLI::App* cmd, std::vector<std::string> names) { MetaOf(cmd).exclusive.push_back(std::move(names)); }

void Positionals(CLI::App* cmd, std::vector<std::string>& var, const std::string& name) {
  cmd->add_option(name, var)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

const CommandSpec& SpecOf(const CLI::App* cmd) { return MetaOf(cmd).spec; }

std::string CommandPath(const CLI::App* cmd) {
  std::vector<std::string> names;
  for (const CLI::App* c = cmd; c != nullptr; c = c->get_parent()) names.push_back(c->get_name());
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

std::string UsageText(const CLI::App* cmd) {
  const CommandMeta& meta = MetaOf(cmd);
  const std::string path = CommandPath(cmd);
  auto children = VisibleChildren(cmd);
  std::string out = "Usage:";
  if (meta.spec.action) {
    out += "\n  " + path + (meta.spec.argsUsage.empty() ? "" : " " + meta.spec.argsUsage) + " [flags]";
  }
  if (!children.empty()) out += "\n  " + path + " [command]";
  if (!meta.spec.aliases.empty()) {
    out += "\n\nAliases:\n  " + meta.spec.name;
    for (const auto& a : meta.spec.aliases) out += ", " + a;
  }
  if (!children.empty()) {
    std::size_t pad = 11;
    for (const auto* c : children) pad = std::max(pad, c->get_name().size());
    out += "\n\nAvailable Commands:";
    for (const auto* c : children) {
      const std::string& n = c->get_name();
      out += "\n  " + n + std::string(pad - n.size() + 1, ' ') + SpecOf(c).shortHelp;
    }
  }
  std::vector<FlagMeta> local, global;
  for (const auto& f : meta.flags) {
    if (f.hidden) continue;
    (f.persistent && !meta.root ? global : local).push_back(f);
  }
  if (!local.empty()) out += "\n\nFlags:\n" + TrimRight(FlagLines(local));
  if (!global.empty()) out += "\n\nGlobal Flags:\n" + TrimRight(FlagLines(global));
  if (!children.empty()) out += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  return out + "\n";
}

std::string HelpText(const CLI::App* cmd) {
  const CommandSpec& spec = SpecOf(cmd);
  std::string text = TrimRight(spec.longHelp.empty() ? spec.shortHelp : spec.longHelp);
  return (text.empty() ? "" : text + "\n\n") + UsageText(cmd);
}

CLI::App* SelectedCommand(CLI::App& root) {
  CLI::App* cmd = &root;
  while (true) {
    auto parsed = cmd->get_subcommands();
    if (parsed.empty()) return cmd;
    cmd = parsed.front();
  }
}

CLI::App* FindCommand(CLI::App& root, const std::vector<std::string>& path) {
  CLI::App* cmd = &root;
  for (const auto& word : path) {
    auto found = cmd->get_subcommands([&](CLI::App* c) { return Registry().count(c) && c->check_name(word); });
    if (found.empty()) return nullptr;
    cmd = found.front();
  }
  return cmd;
}

std::string CalledAs(const CLI::App* cmd, const std::vector<std::string>& args) {
  std::vector<const CLI::App*> chain;
  for (const CLI::App* c = cmd; c != nullptr && c->get_parent() != nullptr; c = c->get_parent()) chain.push_back(c);
  std::reverse(chain.begin(), chain.end());
  std::size_t i = 0;
  std::string word = cmd->get_name();
  for (const CLI::App* c : chain) {
    for (; i < args.size(); ++i) {
      if (!args[i].starts_with("-") && c->check_name(args[i])) {
        word = args[i++];
        break;
      }
    }
  }
  return word;
}

std::string CheckFlags(const CLI::App* cmd) {
  const CommandMeta& meta = MetaOf(cmd);
  for (const auto& f : meta.flags) {
    if (!f.required) continue;
    const CLI::Option* opt = cmd->get_option_no_throw("--" + f.name);
    if (opt != nullptr && opt->count() == 0) return CLI::RequiredError("--" + f.name).what();
  }
  for (const auto& group : meta.exclusive) {
    std::vector<std::string> given;
    for (const auto& name : group) {
      const CLI::Option* opt = cmd->get_option_no_throw("--" + name);
      if (opt != nullptr && opt->count() > 0) given.push_back("--" + name);
    }
    if (given.size() > 1) return CLI::ExcludesError(given[0], given[1]).what();
  }
  return "";
}

std::string ParseErrorText(const CLI::ParseError& error, const CLI::App* cmd) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    auto extras = cmd->remaining();
    if (!extras.empty()) {
      const std::string& first = extras.front();
      if (first.starts_with("-") && first != "-") return "unknown flag: " + first;
      if (!cmd->get_subcommands([](const CLI::App*) { return true; }).empty()) {
        return "unknown command \"" + first + "\" for \"" + CommandPath(cmd) + "\"";
      }
      return "unexpected argument \"" + first + "\" for \"" + CommandPath(cmd) + "\"";
    }
  }
  return error.what();
}

void ResetCommands() { Registry().clear(); }

int notAvailableYet(const Invocation& invocation) {
  std::string path = CommandPath(invocation.command);
  if (path.starts_with("kolv ")) path.erase(0, 5);
  std::fputs((path + ": not available in this build yet\n").c_str(), stderr);
  return 1;
}

}  // namespace cmd::kolv::commands
