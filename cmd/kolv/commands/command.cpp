/*
 * Keeps a registry, keyed by CLI11 subcommand pointers, that holds each command's spec, flag
 * metadata, mutually exclusive groups and positional target. CLI11 supplies only the tree of names
 * and aliases; flags are parsed here by hand. ParseCommandLine zeroes every flag's count, walks
 * the command words down the tree, then ReadFlags passes each value through the flag's setter into
 * its bound variable. CheckFlags later tests required and exclusive flags against those counts.
 * Help, usage and shell completion answers are built from the same metadata, so each command must
 * be registered with InitRoot or AddCommand before it is looked up.
 */
#include "cmd/kolv/commands/command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {
namespace {

// Only Bool flags may stand without a value; the kind also picks the type word shown in help.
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
  // Parses one value into the bound variable; the text is the failure.
  std::function<std::string(const std::string&, bool first)> set;
  // ParseCommandLine resets it to zero; Apply raises it only after a value parses, and passes
  // "given == 0" to the setter as first.
  int given = 0;  // how often the command line gave it
};

// One entry per registered command. root puts persistent flags under "Flags" instead of "Global
// Flags" in usage. A null positionals makes leftover arguments on a command without children an
// error.
struct CommandMeta {
  CommandSpec spec;
  std::vector<FlagMeta> flags;
  std::vector<std::vector<std::string>> exclusive;
  bool root = false;
  std::vector<std::string>* positionals = nullptr;
};

// A function-local static, so the map exists before any registration runs. Its keys are CLI11's
// own subcommand pointers, so entries are only meaningful while those apps live; ResetCommands
// empties it.
std::map<const CLI::App*, CommandMeta>& Registry() {
  static std::map<const CLI::App*, CommandMeta> registry;
  return registry;
}

// at() throws std::out_of_range for a command not added through InitRoot or AddCommand.
CommandMeta& MetaOf(const CLI::App* cmd) { return Registry().at(cmd); }

// No escaping; used only to show text defaults in help.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Go's %q of a text: the form the framework's messages quote values in.
std::string GoQuote(std::string_view s) {
  // Digits for the two-digit \x escape of a control byte.
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Control bytes without a named escape, and DEL, become \x escapes, e.g. byte 0x01 gives
        // \x01; bytes of 0x80 and above are copied unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// E.g. InvalidSyntax("ParseBool", "yes") gives: strconv.ParseBool: parsing "yes": invalid syntax.
std::string InvalidSyntax(const char* fn, std::string_view s) {
  return std::string("strconv.") + fn + ": parsing " + GoQuote(s) + ": invalid syntax";
}

// strconv.ParseBool.
std::optional<bool> GoBool(std::string_view t) {
  // Exactly these twelve spellings are accepted; "Yes" or "tRUE" give nullopt.
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

// Setting bit 0x20 lowers ASCII capitals; other bytes change too, but callers only compare the
// result against letter ranges, which only letters can reach.
char LowerChar(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (after an optional base prefix).
bool UnderscoresOK(std::string_view s) {
  // saw is the class of the last character: '^' start, '0' digit or base prefix, '_' underscore,
  // '!' anything else. "1__2", "_1" and "1_" fail; "0x_1" passes because the prefix counts as a
  // digit.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (LowerChar(s[1]) == 'b' || LowerChar(s[1]) == 'o' || LowerChar(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = LowerChar(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerChar(c) >= 'a' && LowerChar(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // Any other character directly after an underscore fails, e.g. "1_x".
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, 64): base prefixes 0x, 0o, 0b and a leading 0 for
// octal, underscores between digits.
std::string GoUint(std::string_view s0, std::uint64_t& out) {
  // s0 is kept whole for the error texts and the underscore check.
  std::string_view s = s0;
  if (s.empty()) return InvalidSyntax("ParseUint", s0);
  unsigned base = 10;
  // A leading 0 without a prefix and at least one more character means octal with the 0 dropped:
  // "010" is 8, "0" leaves no digits and gives 0, and "0x" reads "x" in base 8 and fails.
  if (s[0] == '0') {
    if (s.size() >= 3 && LowerChar(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else if (s.size() >= 3 && LowerChar(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && LowerChar(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (LowerChar(c) >= 'a' && LowerChar(c) <= 'z') {
      d = static_cast<unsigned>(LowerChar(c) - 'a' + 10);
    } else {
      return InvalidSyntax("ParseUint", s0);
    }
    if (d >= base) return InvalidSyntax("ParseUint", s0);
    // n * base + d fits in 64 bits exactly when n <= (max - d) / base with integer division, so
    // the product never wraps.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
      return std::string("strconv.ParseUint: parsing ") + GoQuote(s0) + ": value out of range";
    }
    n = n * base + d;
  }
  // E.g. "1_000" gives 1000, while "1__000" fails with invalid syntax.
  if (underscores && !UnderscoresOK(s0)) return InvalidSyntax("ParseUint", s0);
  // On any failure out is left untouched.
  out = n;
  return "";
}

// One record of comma-separated values with double-quoted fields, as a list
// flag reads each value.
std::string ReadCSV(std::string_view text, std::vector<std::string>& out) {
  // Empty text is success with no fields, so an empty list value adds nothing.
  out.clear();
  if (text.empty()) return "";
  std::size_t i = 0;
  // Blank lines before the record are skipped.
  while (i < text.size() && (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
    i += text[i] == '\r' ? 2 : 1;
  }
  if (i >= text.size()) return "EOF";
  // Line and column are 1-based, counted byte by byte up to the failing offset.
  auto fail = [&](std::size_t at, const char* what) {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < at && k < text.size(); ++k) {
      if (text[k] == '\n') ++line, col = 1;
      else ++col;
    }
    return "parse error on line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + what;
  };
  while (true) {
    std::string field;
    // Quoted field: a doubled quote stands for one, so "a""b",c gives a"b and c.
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) return fail(i, "extraneous or missing \" in quoted-field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // After the closing quote only a comma or line end may follow; "a"b fails at b.
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        return fail(i, "extraneous or missing \" in quoted-field");
      }
    } else {
      // An unquoted field runs to a comma or newline, and a quote anywhere in it fails.
      while (i < text.size() && text[i] != ',' && text[i] != '\n') {
        if (text[i] == '"') return fail(i, "bare \" in non-quoted field");
        field += text[i++];
      }
      // A carriage return is dropped only when it ends the field at a line end or the end of text.
      if (!field.empty() && field.back() == '\r' && (i >= text.size() || text[i] == '\n')) field.pop_back();
    }
    out.push_back(std::move(field));
    // A comma always starts another field, so "a," gives "a" and ""; at a line end the record is
    // done and later lines are ignored.
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    return "";
  }
}


// Flags live only in the metadata: the command line is read by ReadFlags,
// and help is written from the metadata, so the tree holds no CLI11 options.
void Record(CLI::App* cmd, FlagMeta meta) { MetaOf(cmd).flags.push_back(std::move(meta)); }

using Setter = std::function<std::string(const std::string&, bool)>;

// Never fails and takes any text, the empty one included. The lambda holds a reference, so the
// variable must outlive the registry.
Setter TextSetter(std::string& var) {
  return [&var](const std::string& v, bool) {
    var = v;
    return std::string();
  };
}

// On an unaccepted spelling var keeps its value.
Setter BoolSetter(bool& var) {
  return [&var](const std::string& v, bool) {
    auto b = GoBool(v);
    if (!b) return InvalidSyntax("ParseBool", v);
    var = *b;
    return std::string();
  };
}

// The root's flags, declared on every command and bound to the same variables.
void PersistentFlags(CLI::App* cmd) {
  // Every command gets its own copies of these entries, all bound to the same flags:: variables,
  // so each command keeps its own given count.
  auto add = [cmd](FlagMeta meta, Setter set) {
    meta.persistent = true;
    meta.set = std::move(set);
    Record(cmd, std::move(meta));
  };
  // Defaults are taken from the flags:: values at the moment each command is registered.
  add({"config", 0, FlagKind::Text, flags::config.empty() ? "" : Quoted(flags::config), "Configuration file path"},
      TextSetter(flags::config));
  // The trailing true is the hidden member, so of these four only --config appears in help and
  // completion.
  add({"disable-autoupdate", 0, FlagKind::Bool, "", "Disable the autoupdate functionality", true},
      BoolSetter(flags::disableAutoupdate));
  add({"local-registry", 0, FlagKind::Bool, "", "Run requests against a local extension registry", true},
      BoolSetter(flags::localRegistry));
  add({"local-port", 0, FlagKind::Text, Quoted(flags::localPort), "Specify the port of the local registry", true},
      TextSetter(flags::localPort));
}

// Not persistent, so it is listed under "Flags" on every command.
void HelpFlag(CLI::App* cmd, const std::string& name) {
  std::string text = "help for " + name;
  FlagMeta meta{"help", 'h', FlagKind::Bool, "", text};
  meta.set = BoolSetter(flags::help);
  Record(cmd, std::move(meta));
}

// Bool has no type word, so help shows just "--name".
std::string TypeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Text: return "string";
    case FlagKind::Uint: return "uint";
    case FlagKind::TextList: return "strings";
    case FlagKind::Bool: return "";
  }
  return "";
}

// Takes a copy to sort it. Each help text starts three spaces past the widest left column: "  -h,
// --help" (12) beside "      --config string" (21) gets 12 spaces, --config gets 3.
std::string FlagLines(std::vector<FlagMeta> list) {
  std::sort(list.begin(), list.end(), [](const FlagMeta& a, const FlagMeta& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const auto& f : list) {
    // Six spaces line "--" up with the "--" of the "  -x, --" form.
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

// Only registered children with hidden false appear, sorted by name; apps added to CLI11 directly
// are left out.
std::vector<const CLI::App*> VisibleChildren(const CLI::App* cmd) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* sub : cmd->get_subcommands([](const CLI::App*) { return true; })) {
    auto it = Registry().find(sub);
    if (it != Registry().end() && !it->second.spec.hidden) out.push_back(sub);
  }
  std::sort(out.begin(), out.end(), [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return out;
}

// Strips trailing spaces, newlines and tabs only.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

void InitRoot(CLI::App& app, CommandSpec spec) {
  // Assignment replaces any earlier entry for this app, so its flags start afresh.
  Registry()[&app] = CommandMeta{std::move(spec), {}, {}, true};
  PersistentFlags(&app);
  HelpFlag(&app, app.get_name());
}

CLI::App* AddCommand(CLI::App& parent, CommandSpec spec) {
  // CLI11 keeps the name and aliases for check_name; group("") hides the command from CLI11's own
  // help, while this file's help reads spec.hidden.
  CLI::App* cmd = parent.add_subcommand(spec.name, spec.shortHelp);
  for (const auto& alias : spec.aliases) cmd->alias(alias);
  if (spec.hidden) cmd->group("");
  // Copied because spec is moved into the registry next.
  std::string name = spec.name;
  Registry()[cmd] = CommandMeta{std::move(spec), {}, {}, false};
  PersistentFlags(cmd);
  HelpFlag(cmd, name);
  return cmd;
}

void TextFlag(CLI::App* cmd, std::string& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  // A text default is shown, quoted, only when non-empty at registration.
  std::string def = var.empty() ? "" : Quoted(var);
  FlagMeta meta{name, shorthand, FlagKind::Text, def, help, o.hidden, o.required};
  meta.set = TextSetter(var);
  Record(cmd, std::move(meta));
}

void BoolFlag(CLI::App* cmd, bool& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  // A bool default is shown only when it is true.
  FlagMeta meta{name, shorthand, FlagKind::Bool, var ? "true" : "", help, o.hidden, o.required};
  meta.set = BoolSetter(var);
  Record(cmd, std::move(meta));
}

void UintFlag(CLI::App* cmd, std::uint64_t& var, const std::string& name, char shorthand, const std::string& help,
              FlagOptions o) {
  // A uint default is shown only when non-zero.
  FlagMeta meta{name, shorthand, FlagKind::Uint, var ? std::to_string(var) : "", help, o.hidden, o.required};
  // var changes only when the whole value parses.
  meta.set = [&var](const std::string& v, bool) {
    std::uint64_t n = 0;
    std::string problem = GoUint(v, n);
    if (problem.empty()) var = n;
    return problem;
  };
  Record(cmd, std::move(meta));
}

void TextListFlag(CLI::App* cmd, std::vector<std::string>& var, const std::string& name, char shorthand,
                  const std::string& help, FlagOptions o) {
  std::string def;
  // Shown as [a,b] with no spaces or quoting.
  if (!var.empty()) {
    def = "[";
    for (std::size_t i = 0; i < var.size(); ++i) def += (i ? "," : "") + var[i];
    def += "]";
  }
  FlagMeta meta{name, shorthand, FlagKind::TextList, def, help, o.hidden, o.required};
  // The first value replaces the default; later ones add to it.
  meta.set = [&var](const std::string& v, bool first) {
    std::vector<std::string> items;
    if (std::string problem = ReadCSV(v, items); !problem.empty()) return problem;
    // E.g. with default [x], "--tag a,b --tag c" gives [a,b,c].
    if (first) var.clear();
    var.insert(var.end(), items.begin(), items.end());
    return std::string();
  };
  Record(cmd, std::move(meta));
}

// Names are long names; CheckFlags tests them, and a name no flag has never counts as given.
void MutuallyExclusive(CLI::App* cmd, std::vector<std::string> names) { MetaOf(cmd).exclusive.push_back(std::move(names)); }

// Only the target is stored; once it is set, leftover arguments go to var instead of being
// rejected.
void Positionals(CLI::App* cmd, std::vector<std::string>& var, const std::string& name) {
  (void)name;
  MetaOf(cmd).positionals = &var;
}

const CommandSpec& SpecOf(const CLI::App* cmd) { return MetaOf(cmd).spec; }

// Collects names up to the root, then joins them in reverse, e.g. "kolv view shares".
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
  // The usage line with [flags] appears only for commands with an action; the [command] line only
  // with visible children.
  if (meta.spec.action) {
    out += "\n  " + path + (meta.spec.argsUsage.empty() ? "" : " " + meta.spec.argsUsage) + " [flags]";
  }
  if (!children.empty()) out += "\n  " + path + " [command]";
  if (!meta.spec.aliases.empty()) {
    out += "\n\nAliases:\n  " + meta.spec.name;
    for (const auto& a : meta.spec.aliases) out += ", " + a;
  }
  if (!children.empty()) {
    // Names pad to at least 11 characters plus one space: beside "subscriptions" (13), "list" is
    // followed by 10 spaces.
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
  // Long help wins over short; its trailing whitespace is trimmed before a blank line and the
  // usage.
  std::string text = TrimRight(spec.longHelp.empty() ? spec.shortHelp : spec.longHelp);
  return (text.empty() ? "" : text + "\n\n") + UsageText(cmd);
}

namespace {

// Set by ParseCommandLine even when it fails, read by SelectedCommand, cleared by ResetCommands.
CLI::App*& LastSelected() {
  static CLI::App* selected = nullptr;
  return selected;
}

// First match wins; persistent flags are recorded before a command's own flags, so a same-named
// command flag is never found.
FlagMeta* LongFlag(CommandMeta& meta, std::string_view name) {
  for (auto& f : meta.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Shorthand 0 means none and never matches.
FlagMeta* ShortFlag(CommandMeta& meta, char c) {
  for (auto& f : meta.flags) {
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  }
  return nullptr;
}

// The command words among args: flags are skipped, and so is the word after a
// flag that takes a value unless it was joined with "=".
std::vector<std::string> CommandWords(const std::vector<std::string>& args, CommandMeta& meta) {
  // An unknown flag is assumed to take a value: for ["--x", "1", "view"] the words are ["view"].
  // Clusters such as "-ab" and lone "-" are skipped without taking a value.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    bool takesNext = false;
    if (s.starts_with("--") && s.find('=') == std::string::npos) {
      const FlagMeta* f = LongFlag(meta, std::string_view(s).substr(2));
      takesNext = f == nullptr || f->kind != FlagKind::Bool;
    } else if (s.starts_with("-") && s.find('=') == std::string::npos && s.size() == 2) {
      const FlagMeta* f = ShortFlag(meta, s[1]);
      takesNext = f == nullptr || f->kind != FlagKind::Bool;
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(s);
    }
    if (takesNext) {
      // Stops when the skipped value would be the last argument, since nothing follows it.
      if (i + 2 >= args.size()) break;
      ++i;
    }
  }
  return words;
}

// Only registered children match, by name or alias; the first match is returned.
CLI::App* Child(CLI::App* cmd, const std::string& word) {
  auto found = cmd->get_subcommands([&](CLI::App* c) { return Registry().count(c) && c->check_name(word); });
  return found.empty() ? nullptr : found.front();
}

// Counts hidden children too, unlike VisibleChildren.
bool HasChildren(const CLI::App* cmd) {
  return !cmd->get_subcommands([](const CLI::App* c) { return Registry().count(c) > 0; }).empty();
}

// E.g. "-c, --config", or "--config" without a shorthand.
std::string FlagTitle(const FlagMeta& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

std::string Apply(FlagMeta& f, const std::string& value) {
  // A flag with no setter accepts any value.
  std::string problem = f.set ? f.set(value, f.given == 0) : "";
  if (!problem.empty()) {
    return "invalid argument " + GoQuote(value) + " for " + GoQuote(FlagTitle(f)) + " flag: " + problem;
  }
  ++f.given;
  return "";
}

// Reads the flags of args into their variables; what is left are the
// positional arguments. The text is the first failure.
std::string ReadFlags(const std::vector<std::string>& args, CommandMeta& meta, std::vector<std::string>& positional) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Empty words and a lone "-" are positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Everything after "--" is positional, even words that look like flags.
        positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        return "";
      }
      std::string body = s.substr(2);
      // "---x" and "--=x" are rejected; body is never empty because "--" alone returned above.
      if (body[0] == '-' || body[0] == '=') return "bad flag syntax: " + s;
      auto eq = body.find('=');
      std::string name = body.substr(0, eq);
      FlagMeta* f = LongFlag(meta, name);
      if (f == nullptr) return "unknown flag: --" + name;
      std::string value;
      // "--name=" gives an empty value; a bare bool is "true", so in "--verbose false" the word
      // false stays positional.
      if (eq != std::string::npos) value = body.substr(eq + 1);
      else if (f->kind == FlagKind::Bool) value = "true";
      else if (i + 1 < args.size()) value = args[++i];
      else return "flag needs an argument: " + s;
      if (auto problem = Apply(*f, value); !problem.empty()) return problem;
      continue;
    }
    // Bools in a cluster are taken one letter at a time ("-vq" sets both); a value-taking letter
    // takes the rest of the cluster or else the next argument.
    std::string shorts = s.substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      FlagMeta* f = ShortFlag(meta, c);
      if (f == nullptr) return std::string("unknown shorthand flag: '") + c + "' in -" + shorts;
      std::string value;
      // "=" is tested first, so "-v=false" gives a bool false and "-n=v" gives "v".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        shorts.clear();
      } else if (f->kind == FlagKind::Bool) {
        value = "true";
        shorts.erase(0, 1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        shorts.clear();
      } else if (i + 1 < args.size()) {
        value = args[++i];
        shorts.clear();
      } else {
        return std::string("flag needs an argument: '") + c + "' in -" + shorts;
      }
      if (auto problem = Apply(*f, value); !problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace

ParseResult ParseCommandLine(CLI::App& root, const std::vector<std::string>& args) {
  // Counts are cleared on every command so FlagGiven and CheckFlags see only this parse.
  for (auto& [_, meta] : Registry()) {
    for (auto& f : meta.flags) f.given = 0;
  }
  CLI::App* cmd = &root;
  std::vector<std::string> rest = args;
  while (true) {
    auto words = CommandWords(rest, MetaOf(cmd));
    if (words.empty()) break;
    CLI::App* next = Child(cmd, words.front());
    if (next == nullptr) {
      // Remembered before any error, so SelectedCommand reports the command reached.
      LastSelected() = cmd;
      if (HasChildren(cmd)) {
        // Only a command with children rejects an unknown word here; on a leaf it stays for
        // ReadFlags as a positional.
        return {cmd, "unknown command " + GoQuote(words.front()) + " for " + GoQuote(CommandPath(cmd))};
      }
      break;
    }
    // Erases the first element equal to the word, leaving the flags and positionals.
    rest.erase(std::find(rest.begin(), rest.end(), words.front()));
    cmd = next;
  }
  LastSelected() = cmd;
  CommandMeta& meta = MetaOf(cmd);
  std::vector<std::string> positional;
  // Flags are read only once the command is known, so in "kolv --x 1 view" the --x of view
  // applies.
  if (std::string problem = ReadFlags(rest, meta, positional); !problem.empty()) return {cmd, problem};
  if (!positional.empty()) {
    if (HasChildren(cmd)) {
      // Leftover arguments on a group read as an unknown command; on a leaf without Positionals,
      // as an unexpected argument.
      return {cmd, "unknown command " + GoQuote(positional.front()) + " for " + GoQuote(CommandPath(cmd))};
    }
    if (meta.positionals == nullptr) {
      return {cmd, "unexpected argument " + GoQuote(positional.front()) + " for " + GoQuote(CommandPath(cmd))};
    }
    *meta.positionals = std::move(positional);
  }
  return {cmd, ""};
}

std::string CompletionAnswer(CLI::App& root, const std::vector<std::string>& words, bool descriptions) {
  // Directives the scripts understand: 1 error, 2 no space, 4 no file names.
  constexpr int kNoFileComp = 4;
  // May be empty when completion was asked after a space.
  const std::string toComplete = words.empty() ? "" : words.back();
  std::vector<std::string> rest(words.begin(), words.end() - (words.empty() ? 0 : 1));
  CLI::App* cmd = &root;
  while (true) {
    auto names = CommandWords(rest, MetaOf(cmd));
    if (names.empty()) break;
    CLI::App* next = Child(cmd, names.front());
    // An unknown word stops the descent without an error.
    if (next == nullptr) break;
    rest.erase(std::find(rest.begin(), rest.end(), names.front()));
    cmd = next;
  }
  CommandMeta& meta = MetaOf(cmd);
  std::vector<std::pair<std::string, std::string>> out;
  int directive = 0;
  // True when the previous word is a value-taking flag with no "=", so the word being completed is
  // its value.
  const bool valueOfFlag = [&] {
    if (rest.empty()) return false;
    const std::string& last = rest.back();
    if (last.find('=') != std::string::npos) return false;
    const FlagMeta* f = nullptr;
    if (last.starts_with("--")) f = LongFlag(meta, std::string_view(last).substr(2));
    else if (last.size() == 2 && last[0] == '-') f = ShortFlag(meta, last[1]);
    return f != nullptr && f->kind != FlagKind::Bool;
  }();
  if (valueOfFlag || (toComplete.starts_with("-") && toComplete.find('=') != std::string::npos)) {
    // A flag's value: the shell's own file names.
  } else if (toComplete.starts_with("-")) {
    // Offers both forms of each visible flag, the root's included, whose text begins with the
    // typed prefix; "-" alone matches all of them.
    std::vector<FlagMeta> list = meta.flags;
    std::sort(list.begin(), list.end(), [](const FlagMeta& a, const FlagMeta& b) { return a.name < b.name; });
    for (const auto& f : list) {
      if (f.hidden) continue;
      if (("--" + f.name).starts_with(toComplete)) out.emplace_back("--" + f.name, f.help);
      if (f.shorthand && (std::string("-") + f.shorthand).starts_with(toComplete)) {
        out.emplace_back(std::string("-") + f.shorthand, f.help);
      }
    }
    directive = kNoFileComp;
  } else {
    std::vector<std::string> positional;
    (void)ReadFlags(rest, meta, positional);
    // Only the first argument is completed: the sub-commands with their short
    // help, then the command's valid arguments (a word already offered as a
    // sub-command is not offered again).
    if (positional.empty()) {
      for (const CLI::App* sub : VisibleChildren(cmd)) {
        const CommandSpec& spec = SpecOf(sub);
        if (spec.name.starts_with(toComplete)) {
          out.emplace_back(spec.name, spec.shortHelp);
        } else {
          for (const auto& alias : spec.aliases) {
            if (alias.starts_with(toComplete)) out.emplace_back(alias, spec.shortHelp);
          }
        }
        // Set whenever the command has a visible child, even if none matched.
        directive = kNoFileComp;
      }
      for (const auto& v : meta.spec.validArgs) {
        const bool offered = std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.first == v; });
        // Each valid argument also sets the directive, matched or not.
        if (v.starts_with(toComplete) && !offered) out.emplace_back(v, "");
        directive = kNoFileComp;
      }
    }
  }
  std::string answer;
  for (const auto& [word, help] : out) {
    answer += word;
    if (descriptions && !help.empty()) {
      // Only the first line of the help goes after the tab.
      std::string line = help.substr(0, help.find('\n'));
      answer += "\t" + line;
    }
    answer += "\n";
  }
  // E.g. "view\tShow things\n:4\n", or ":0" when the shell should offer file names.
  return answer + ":" + std::to_string(directive) + "\n";
}

// Looks up the long name only; an unregistered command or unknown name gives false.
bool FlagGiven(const CLI::App* cmd, std::string_view name) {
  auto it = Registry().find(cmd);
  if (it == Registry().end()) return false;
  for (const auto& f : it->second.flags) {
    if (f.name == name) return f.given > 0;
  }
  return false;
}

CLI::App* SelectedCommand(CLI::App& root) {
  // The remembered command is used only if it is still registered and its top ancestor is this
  // root.
  if (CLI::App* last = LastSelected(); last != nullptr && Registry().count(last)) {
    const CLI::App* top = last;
    while (top->get_parent() != nullptr) top = top->get_parent();
    if (top == &root) return last;
  }
  CLI::App* cmd = &root;
  while (true) {
    // Otherwise follows CLI11's own parsed subcommands, first one at each level.
    auto parsed = cmd->get_subcommands();
    if (parsed.empty()) return cmd;
    cmd = parsed.front();
  }
}

// An empty path gives root; each word must name or alias a registered child.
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
  // The chain runs from just below the root down to cmd; the root itself is never searched for.
  for (const CLI::App* c = cmd; c != nullptr && c->get_parent() != nullptr; c = c->get_parent()) chain.push_back(c);
  std::reverse(chain.begin(), chain.end());
  std::size_t i = 0;
  std::string word = cmd->get_name();
  for (const CLI::App* c : chain) {
    // Each level's search continues forward from where the last match ended, so the returned word
    // is the one matched for cmd; when nothing matches, the name stands.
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
  std::vector<std::string> missing;
  for (const auto& f : meta.flags) {
    // Every missing required flag is reported, sorted, before any exclusive group is checked.
    if (f.required && f.given == 0) missing.push_back(f.name);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "" : "\", \"") + n;
    return "required flag(s) \"" + names + "\" not set";
  }
  for (const auto& group : meta.exclusive) {
    std::vector<std::string> given;
    for (const auto& name : group) {
      if (FlagGiven(cmd, name)) given.push_back(name);
    }
    // Only the first group with two or more given flags is reported: the group in declared order,
    // the given ones sorted, e.g. "[yaml json] ... [json yaml] were all set".
    if (given.size() > 1) {
      std::sort(given.begin(), given.end());
      std::string all, set;
      for (const auto& n : group) all += (all.empty() ? "" : " ") + n;
      for (const auto& n : given) set += (set.empty() ? "" : " ") + n;
      return "if any flags in the group [" + all + "] are set none of the others can be; [" + set + "] were all set";
    }
  }
  return "";
}

void ResetCommands() {
  // The bound variables keep whatever values they hold.
  Registry().clear();
  LastSelected() = nullptr;
}

}  // namespace cmd::kolv::commands
