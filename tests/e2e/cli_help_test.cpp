// The command tree as a user meets it: help, groups, aliases, hidden commands
// and flags, and the framework's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {
using tests::support::Kolv;
using tests::support::WriteFile;

// The names listed under "Available Commands:".
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  auto start = help.find("Available Commands:\n");
  if (start == std::string::npos) return names;
  // The offset 20 is the length of "Available Commands:\n" (19 characters plus the newline), so
  // parsing starts on the first listed line.
  std::istringstream in(help.substr(start + 20));
  std::string line;
  // The section ends at the first line without the two-space indent, such as the blank line before
  // "Flags:"; a help text with no such section yields an empty list.
  while (std::getline(in, line) && line.starts_with("  ")) {
    std::istringstream words(line);
    std::string name;
    // Only the first word of each line is kept; the padded short help after it is dropped.
    words >> name;
    names.push_back(name);
  }
  return names;
}

TEST(CliHelpTest, RootAloneListsVisibleCommandsSorted) {
  Kolv kolv;
  // A broken configuration file shows that help reads no configuration.
  WriteFile(kolv.ConfigFile(), "{ not json");
  // No arguments at all: the root command prints its own help and must still exit 0.
  auto r = kolv({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Kolv. This CLI is intended for creating, developing, running, and submitting "
                                "extensions to the Corvantis Veyla Platform.\n\nUsage:\n  kolv [command]\n"))
      << r.out;
  // The order matters: the list must come out sorted, and it must include the built-in
  // "completion" and "help" and leave out hidden commands such as "publish".
  EXPECT_EQ(ListedCommands(r.out),
            (std::vector<std::string>{"assign", "clone", "completion", "create", "delete", "develop", "help", "init", "logout",
                                      "package", "submit", "update", "validate", "version", "view"}));
  EXPECT_NE(r.out.find("      --config string   Configuration file path (default \"" + kolv.ConfigFile().string() +
                       "\")"),
            std::string::npos)
      << r.out;
  // Hidden global flags must not appear anywhere in the help, not even in the flag descriptions.
  for (const char* hidden : {"disable-autoupdate", "local-registry", "local-port"}) {
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_EQ(r.err, "");
}

TEST(CliHelpTest, GroupsPrintTheirHelpAndSucceed) {
  Kolv kolv;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> listed;
  };
  // "list" is listed as a group of its own and must show exactly what "view" shows, since it
  // reaches the same command.
  std::vector<Case> cases = {
      {{"view"},
       {"connection", "plugins", "plugintype", "roles", "session", "shares", "submission", "submissions", "team",
        "versions"}},
      {{"list"},
       {"connection", "plugins", "plugintype", "roles", "session", "shares", "submission", "submissions", "team",
        "versions"}},
      {{"create"}, {"connection", "domain", "extension", "invite", "logdrain", "plugin", "share"}},
      {{"delete"}, {"share", "team-user"}},
      {{"assign"}, {"connection"}},
      {{"clone"}, {"extension"}},
      {{"develop"}, {"extension"}},
      {{"package"}, {"extension"}},
      {{"publish"}, {"extension"}},
      {{"submit"}, {"extension"}},
      {{"validate"}, {"extension"}},
      {{"update", "--help"}, {"connection", "kolv", "share", "team-user"}},
  };
  // Each group called bare, without a sub-command, must print its help to standard output and
  // leave standard error empty.
  for (const auto& c : cases) {
    auto r = kolv(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
    EXPECT_EQ(ListedCommands(r.out), c.listed) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  auto del = kolv({"delete"});
  // Only the start of the long description is pinned, which tells the groups' help texts apart.
  EXPECT_TRUE(del.out.starts_with("Delete subcommands will remove or revoke the specified resource(s).\n")) << del.out;
  auto create = kolv({"create"});
  EXPECT_TRUE(create.out.starts_with("Create a new extension, plugin, connection, share, domain, invite, or logdrain "
                                     "on your local filesystem\n"))
      << create.out;
}

TEST(CliHelpTest, CommandHelpShowsFlagsAliasesAndDefaultsButNotHiddenFlags) {
  Kolv kolv;
  auto r = kolv({"view", "versions", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("Displays a list of versions for an extension\n\nUsage:\n  kolv view versions [flags]\n"))
      << r.out;
  // The "(default 10)" suffix comes from the flag's declared default, on top of the description's
  // own wording.
  EXPECT_NE(r.out.find("  -l, --limit uint         The maximum number of extension versions to return. Defaults to 10 "
                       "(default 10)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nGlobal Flags:\n      --config string"), std::string::npos) << r.out;

  // "-h" must behave like "--help".
  auto init = kolv({"init", "-h"});
  EXPECT_EQ(init.exit_code, 0);
  EXPECT_NE(init.out.find("-c, --console-only"), std::string::npos) << init.out;
  for (const char* hidden : {"--internal", "--ldap", "--datacenter"}) {
    EXPECT_EQ(init.out.find(hidden), std::string::npos) << hidden;
  }

  // "app" must resolve to the extension command, whose Aliases section lists the canonical name
  // first.
  auto submit = kolv({"submit", "app", "--help"});
  EXPECT_NE(submit.out.find("Aliases:\n  extension, app\n"), std::string::npos) << submit.out;
  EXPECT_NE(submit.out.find("  -r, --report "), std::string::npos) << submit.out;
  EXPECT_NE(submit.out.find("(default true)"), std::string::npos) << submit.out;
  for (const char* hidden : {"--party", "--billingTeam", "--ldap", "--skipCreatePluginPrompt"}) {
    EXPECT_EQ(submit.out.find(hidden), std::string::npos) << hidden;
  }

  // The "help" command resolves "list" to the view group and "plugin_types" to plugintype, going
  // through two aliases in one path.
  auto plugintypes = kolv({"help", "list", "plugin_types"});
  EXPECT_EQ(plugintypes.exit_code, 0);
  EXPECT_NE(plugintypes.out.find("Aliases:\n  plugintype, plugintypes, plugin-type, plugin-types, plugin_type, "
                                 "plugin_types\n"),
            std::string::npos)
      << plugintypes.out;
}

// A parse error prints the usage; an action that ran and failed does not.
bool ActionRan(const tests::support::Run& r) {
  // A parse failure prints usage or "unknown command", so neither being present means the
  // framework accepted the words and the command's own code ran, even if it then failed on the
  // unreachable registry.
  return r.err.find("Usage:") == std::string::npos && r.err.find("unknown command") == std::string::npos;
}

// Registry requests go to a closed port on this machine, never to a real
// host; one port held for the whole run, so no fake server of another test
// can answer them.
std::vector<std::string> Offline(std::vector<std::string> args) {
  // Being static, one reserved port serves every call in the process, so each test's registry
  // requests hit the same port with nothing listening on it.
  static const tests::support::ReservedPort closed;
  // The global flags go before the command words; FlagForms shows the parser accepts them there.
  std::vector<std::string> out = {"--local-registry", "--local-port", closed.Number()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

TEST(CliHelpTest, AliasesReachTheSameCommand) {
  Kolv kolv;
  struct Case {
    std::vector<std::string> alias, canonical;
  };
  for (const auto& c : std::vector<Case>{
           {{"list", "plugin_types"}, {"view", "plugintype"}},
           {{"view", "plugin-types"}, {"view", "plugintype"}},
           {{"remove", "team_user", "-u", "someone"}, {"delete", "team-user", "-u", "someone"}},
           {{"create", "invitation"}, {"create", "invite"}},
           {{"update", "teamuser", "-u", "x", "-r", "y"}, {"update", "team-user", "-u", "x", "-r", "y"}},
       }) {
    // The alias and its canonical form run against the same closed port, so their outputs can be
    // compared byte for byte.
    auto a = kolv(Offline(c.alias));
    auto b = kolv(Offline(c.canonical));
    // Checking that the action ran rules out a pass where both sides fail with the same parse
    // error.
    EXPECT_TRUE(ActionRan(a)) << c.alias[0] << " " << a.err;
    EXPECT_EQ(a.exit_code, b.exit_code) << c.alias[0];
    EXPECT_EQ(a.err, b.err) << c.alias[0];
    EXPECT_EQ(a.out, b.out) << c.alias[0];
  }
}

TEST(CliHelpTest, HiddenCommandsRun) {
  Kolv kolv;
  // None of these commands is listed anywhere, but each must parse and reach its action.
  for (const auto& args : std::vector<std::vector<std::string>>{{"certify"},
                                                                {"run"},
                                                                {"publish", "extension", "-v", "1.0.0"},
                                                                {"assign", "launch_ticket"},
                                                                {"update", "translations", "ns1", "share"},
                                                                {"view", "logdrains"}}) {
    auto r = kolv(Offline(args));
    EXPECT_TRUE(ActionRan(r)) << args[0] << " " << r.err;
  }
  // A hidden flag is accepted although help leaves it out.
  auto init = kolv({"init", "--internal", "--help"});
  // With --help the help is printed and exits 0, so the hidden flag is parsed without its action
  // running.
  EXPECT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.out.find("--internal"), std::string::npos) << init.out;
}

TEST(CliHelpTest, ParseErrorsPrintTheErrorAndUsageAndFail) {
  Kolv kolv;
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string usage;
  };
  std::vector<Case> cases = {
      {{"bogus"}, "Error: unknown command \"bogus\" for \"kolv\"\n", "Usage:\n  kolv [command]\n"},
      {{"view", "bogus"}, "Error: unknown command \"bogus\" for \"kolv view\"\n", "Usage:\n  kolv view [command]\n"},
      {{"view", "shares", "--bogus"}, "Error: unknown flag: --bogus\n", "Usage:\n  kolv view shares [flags]\n"},
      {{"view", "shares", "team"}, "Error: unexpected argument \"team\" for \"kolv view shares\"\n",
       "Usage:\n  kolv view shares [flags]\n"},
      {{"version", "--local-port"}, "Error: flag needs an argument: --local-port\n", "Usage:\n  kolv version [flags]\n"},
      {{"view", "versions", "--limit", "-3"}, "Error: invalid argument \"-3\" for \"-l, --limit\" flag: strconv.ParseUint: parsing \"-3\": invalid syntax\n",
       "Usage:\n  kolv view versions [flags]\n"},
      {{"delete", "share"}, "Error: required flag(s) \"organization\" not set\n", "Usage:\n  kolv delete share [flags]\n"},
      {{"publish", "extension"}, "Error: required flag(s) \"version\" not set\n", "Usage:\n  kolv publish extension [flags]\n"},
      {{"update", "team-user", "-u", "x"}, "Error: required flag(s) \"role\" not set\n", "Usage:\n  kolv update team-user [flags]\n"},
      {{"create", "logdrain", "--url", "http://127.0.0.1:1"}, "Error: required flag(s) \"organizations\" not set\n",
       "Usage:\n  kolv create logdrain [flags]\n"},
      {{"create", "logdrain", "-o", "ORG_1", "--url", "http://127.0.0.1:1", "--local"}, "Error: if any flags in the group [url local] are set none of the others can be; [local url] were all set\n",
       "Usage:\n  kolv create logdrain [flags]\n"},
      {{"update", "translations", "--standard", "-m"}, "Error: if any flags in the group [standard monolith] are set none of the others can be; [monolith standard] were all set\n",
       "Usage:\n  kolv update translations [namespace ...] [flags]\n"},
      {{"help", "nope"}, "Error: unknown help topic \"nope\"\n", "Usage:\n  kolv [command]\n"},
  };
  // Every case must exit 1, print the error line directly followed by the usage of the command
  // that failed, and write nothing to standard output.
  for (const auto& c : cases) {
    auto r = kolv(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_TRUE(r.err.starts_with(c.error + c.usage)) << r.err;
    EXPECT_EQ(r.out, "") << c.error;
  }
}

TEST(CliHelpTest, FlagForms) {
  Kolv kolv;
  // Flags after the command, values joined with "=", booleans with a value,
  // repeated flags and lists all parse; the action then runs.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"submit", "extension", "--report=false", "--release", "-p", "."},
           {"create", "logdrain", "-o", "ORG_1,ORG_2", "-o", "ORG_3", "--local"},
           {"view", "versions", "--limit=3", "-o", "JSON", "-o", "json"},
           {"--config", kolv.ConfigFile().string(), "create", "plugin", "-yi", "-n", "My Plugin"},
       }) {
    // Each form must get past the parser; whatever the action then does offline does not matter
    // here.
    auto r = kolv(Offline(args));
    EXPECT_TRUE(ActionRan(r)) << args[0] << " " << r.err;
  }
}

}  // namespace

namespace {

// Only the command's standard output is read, so callers add "2>&1" when they need errors too; the
// exit status is discarded and a failed popen yields an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(CliCompletionTest, BashCompletesCommandsSubCommandsFlagsAndValidArguments) {
  Kolv kolv;
  auto script = kolv({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0) << script.err;
  tests::support::TempDir dir;
  WriteFile(dir.Path() / "kolv.bash", script.out);
  // The request reads no configuration: an unreadable file changes nothing.
  WriteFile(kolv.Home() / ".config" / "kolv" / "config.json", "not json");
  // Each word is single-quoted after the executable. COMP_CWORD is the word count because index 0
  // is the executable: for {"view", "sub"}, COMP_WORDS=(exe 'view' 'sub') and COMP_CWORD=2, which
  // puts the cursor on "sub".
  auto complete = [&](const std::vector<std::string>& words) {
    std::string array = std::string("'") + KOLV_EXE + "'";
    for (const auto& w : words) array += " '" + w + "'";
    return Shell("cd '" + dir.Path().string() + "' && HOME='" + kolv.Home().string() +
                 "' COLUMNS=80 bash --norc -c 'source kolv.bash; COMP_WORDS=(" + array +
                 "); COMP_CWORD=" + std::to_string(words.size()) +
                 "; __start_kolv; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  };
  // One candidate is inserted bare; several are listed with their short help.
  EXPECT_EQ(complete({"ver"}), "version\n");
  // With several candidates, the names are padded to the longest (12 characters, "submissions")
  // plus two spaces before the description.
  EXPECT_EQ(complete({"view", "sub"}), "submission   (Displays info on the latest submission)\n"
                                       "submissions  (Displays a list of submissions)\n");
  EXPECT_EQ(complete({"li"}), "list\n");
  EXPECT_EQ(complete({"view", "shares", "--ext"}), "--extension\n");
  // Every sub-command of create, then its declared valid arguments (all of
  // them sub-commands here, so none twice).
  EXPECT_EQ(complete({"create", ""}),
            "connection  (Create a connection for an extension)\n"
            "domain      (Create valid domains for a connection)\n"
            "extension   (Create a new extension and initialize the extension workspace)\n"
            "invite      (Invite a user to your extension team)\n"
            "logdrain    (Create a logdrain for an extension)\n"
            "plugin      (Create a new plugin within an extension)\n"
            "share       (Initiates a new share for an extension)\n");
  // "in" matches only invite; invitation is an alias and is not offered as a separate candidate.
  EXPECT_EQ(complete({"create", "in"}), "invite\n");
  // A narrow terminal cuts the descriptions to fit.
  EXPECT_EQ(Shell("cd '" + dir.Path().string() + "' && HOME='" + kolv.Home().string() +
                  "' COLUMNS=40 bash --norc -c 'source kolv.bash; COMP_WORDS=(" + KOLV_EXE +
                  " view sub); COMP_CWORD=2; __start_kolv; printf \"%s\\n\" \"${COMPREPLY[@]}\"'"),
            "submission   (Displays info on the lat\xe2\x80\xa6)\nsubmissions  (Displays a list of submi\xe2\x80\xa6)\n");
  // __complete is the request the generated scripts send. It prints one candidate per line, as a
  // name, a tab and the short help.
  auto answer = kolv({"__complete", "create", ""});
  EXPECT_NE(answer.out.find("invite\tInvite a user to your extension team\nlogdrain\tCreate a logdrain for an "
                            "extension\n"),
            std::string::npos)
      << answer.out;
  // The last line is the directive the scripts read. Its exact value is pinned so that changes to
  // it show up.
  EXPECT_TRUE(answer.out.ends_with(":4\n")) << answer.out;
  // Hidden commands are never offered.
  EXPECT_EQ(complete({"cert"}), "\n");
}

TEST(CliCompletionTest, ZshAndFishScriptsLoad) {
  Kolv kolv;
  tests::support::TempDir dir;
  // std::string, not const char*, so that "kolv." + shell concatenates.
  for (const std::string shell : {"zsh", "fish"}) {
    auto script = kolv({"completion", shell});
    ASSERT_EQ(script.exit_code, 0) << script.err;
    WriteFile(dir.Path() / ("kolv." + shell), script.out);
  }
  // compinit -u -D loads without the ownership check or a dump file. ${+functions[_kolv]} prints 1
  // once the function exists, and ${_comps[kolv]} names the function bound to kolv.
  EXPECT_EQ(Shell("zsh -f -c 'autoload -U compinit; compinit -u -D; source " + (dir.Path() / "kolv.zsh").string() +
                  " && echo ${+functions[_kolv]} ${_comps[kolv]}' 2>&1"),
            "1 _kolv\n");
  // The check chain prints "ok" only if the helper function exists and a completion registered for
  // kolv calls it.
  EXPECT_EQ(Shell("fish --no-config -c 'source " + (dir.Path() / "kolv.fish").string() +
                  "; and functions -q __kolv_perform_completion; and complete -c kolv | string match -q \"*__kolv_perform_completion*\"; and echo ok' 2>&1"),
            "ok\n");
  auto help = kolv({"--help"});
  // The completion command is listed in the root help with its short description.
  EXPECT_NE(help.out.find("  completion  Generate the autocompletion script for the specified shell\n"), std::string::npos);
}

}  // namespace
