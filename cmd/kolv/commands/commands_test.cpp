// Unit tests of the command layer's helpers: logger sampling, the extension
// root search, party and business-scenario answers, the line question, the
// settings table, the data-center accessors and the token lookup order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/prompt.h"
#include "cmd/kolv/commands/root.h"
#include "cmd/kolv/commands/settings.h"
#include "cmd/kolv/commands/tokens.h"
#include "cmd/kolv/commands/user.h"
#include "tests/support/bounded.h"
#include "tests/support/support.h"
#include "platform/config/config.h"

namespace {
namespace fs = std::filesystem;
using namespace cmd::kolv::commands;
using platform::fsutil::OpenedRoot;

// Makes a fresh directory under the system temp directory and removes it with everything in it
// when the test ends. The path is canonical, so symlinks in the temp path are resolved before
// tests compare it with the absolute paths the helpers return.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer and not a
    // literal.
    std::string t = (fs::temp_directory_path() / "commands-test-XXXXXX").string();
    path_ = fs::canonical(::mkdtemp(t.data()));
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path path_;
};

// Runs the body in dir and goes back afterwards.
class InDir {
 public:
  // The old directory is recorded before the switch. The destructor restores it even when an
  // ASSERT returns early from the test body.
  explicit InDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Sets an environment variable for one scope, or unsets it when the value is null, and puts back
// the earlier state afterwards. key_ keeps the caller's pointer, so the key must outlive the
// object; every use here passes a literal.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, const char* value) : key_(key) {
    // The old value is captured before the change. If the variable was absent, old_ stays empty
    // and the destructor unsets it instead of restoring it.
    if (const char* v = ::getenv(key)) old_ = v;
    if (value) ::setenv(key, value, 1);
    else ::unsetenv(key);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(key_, old_->c_str(), 1);
    else ::unsetenv(key_);
  }

 private:
  const char* key_;
  std::optional<std::string> old_;
};

// Parses each command line against the full tree and checks two things: the selected node is the
// one reached by the canonical path, and CalledAs reports the word actually typed. In "--config
// app validate extension", "app" is the value of --config, so the command was called as
// "extension".
TEST(CommandsTree, ActionsLearnTheNameTheyWereCalledBy) {
  ResetCommands();
  CLI::App root{"kolv", "kolv"};
  buildCommandTree(root);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> path;
    std::string calledAs;
  };
  for (const auto& c : std::vector<Case>{
           {{"validate", "app", "-p", "x"}, {"validate", "extension"}, "app"},
           {{"--config", "app", "validate", "extension"}, {"validate", "extension"}, "extension"},
           {{"list", "plugin_types"}, {"view", "plugintype"}, "plugin_types"},
           {{"update"}, {"update"}, "update"},
       }) {
    auto parsed = ParseCommandLine(root, c.args);
    ASSERT_EQ(parsed.error, "") << c.args[0];
    CLI::App* selected = SelectedCommand(root);
    EXPECT_EQ(selected, FindCommand(root, c.path)) << c.args[0];
    EXPECT_EQ(CalledAs(selected, c.args), c.calledAs) << c.args[0];
  }
  // Aliases resolve to the same node on both levels. An unknown subcommand gives nullptr rather
  // than the parent.
  EXPECT_EQ(FindCommand(root, {"remove", "team_user"}), FindCommand(root, {"delete", "team-user"}));
  EXPECT_EQ(FindCommand(root, {"view", "nothing"}), nullptr);
  ResetCommands();
}


// One small command with a flag of each kind, parsed the way the framework
// parses them.
struct FlagTable {
  // The defaults match the Case defaults below, so a case that leaves a field out expects that
  // field to be unchanged.
  std::string text = "default";
  std::vector<std::string> list = {"d1"};
  std::uint64_t number = 10;
  bool one = false, two = false;
  std::vector<std::string> args;
};

TEST(CommandsFlags, ValuesAsTheFrameworkParsesThem) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    std::string text = "default";
    std::vector<std::string> list = {"d1"};
    std::uint64_t number = 10;
    bool one = false, two = false;
    std::vector<std::string> positional = {};
  };
  // Worked cases: "-n=" takes "=" as its value, while "-n=v" takes "v". "-n --one" takes "--one"
  // as the text, but "--name= --one" sets an empty text and the switch. The last "--name" wins.
  // The first list value replaces {"d1"}, and later ones append. Numbers accept 0x and
  // underscores, and 2^64 is out of range. "-o false" does not consume "false", which becomes a
  // positional. In "-otnv", n takes the rest "v".
  const std::vector<Case> cases = {
      // text
      {{"--name", "v"}, "", "v"},
      {{"--name=v"}, "", "v"},
      {{"--name=", "--one"}, "", "", {"d1"}, 10, true},
      {{"--name="}, "", ""},
      {{"--name=a=b"}, "", "a=b"},
      {{"-nv"}, "", "v"},
      {{"-n=v"}, "", "v"},
      {{"-n", "v"}, "", "v"},
      {{"-n="}, "", "="},
      {{"-n", "--one"}, "", "--one"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"--name", "a", "--name", "b"}, "", "b"},
      // list: comma-separated, quoted fields, the first value replaces the default
      {{"--list", "a,b", "-l", "c"}, "", "default", {"a", "b", "c"}},
      {{"--list="}, "", "default", {}},
      {{"-l=x"}, "", "default", {"x"}},
      {{"-l", "\"a,b\",c"}, "", "default", {"a,b", "c"}},
      {{"-l", "a\"b"}, "invalid argument \"a\\\"b\" for \"-l, --list\" flag: parse error on line 1, column 2: bare \" in non-quoted field"},
      // number
      {{"--count=3"}, "", "default", {"d1"}, 3},
      {{"-c0x10"}, "", "default", {"d1"}, 16},
      {{"-c", "1_000"}, "", "default", {"d1"}, 1000},
      {{"-c=-3"}, "invalid argument \"-3\" for \"-c, --count\" flag: strconv.ParseUint: parsing \"-3\": invalid syntax"},
      {{"--count="}, "invalid argument \"\" for \"-c, --count\" flag: strconv.ParseUint: parsing \"\": invalid syntax"},
      {{"-c", "18446744073709551616"},
       "invalid argument \"18446744073709551616\" for \"-c, --count\" flag: strconv.ParseUint: parsing "
       "\"18446744073709551616\": value out of range"},
      // boolean
      {{"--one"}, "", "default", {"d1"}, 10, true},
      {{"--one=false"}, "", "default", {"d1"}, 10, false},
      {{"-o=false"}, "", "default", {"d1"}, 10, false},
      {{"--one=T", "--two=1"}, "", "default", {"d1"}, 10, true, true},
      {{"-ot"}, "", "default", {"d1"}, 10, true, true},
      {{"-otnv"}, "", "v", {"d1"}, 10, true, true},
      {{"--one="}, "invalid argument \"\" for \"-o, --one\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
      {{"--one=yes"}, "invalid argument \"yes\" for \"-o, --one\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"--one=on"}, "invalid argument \"on\" for \"-o, --one\" flag: strconv.ParseBool: parsing \"on\": invalid syntax"},
      {{"--one=2"}, "invalid argument \"2\" for \"-o, --one\" flag: strconv.ParseBool: parsing \"2\": invalid syntax"},
      {{"-o", "false"}, "", "default", {"d1"}, 10, true, false, {"false"}},
      // unknown and malformed
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-ox"}, "unknown shorthand flag: 'x' in -x"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"--=v"}, "bad flag syntax: --=v"},
      // positionals and "--"
      {{"p1", "--name", "v", "p2"}, "", "v", {"d1"}, 10, false, false, {"p1", "p2"}},
      {{"--", "--name", "-o"}, "", "default", {"d1"}, 10, false, false, {"--name", "-o"}},
      {{"-"}, "", "default", {"d1"}, 10, false, false, {"-"}},
  };
  // Each case builds a new root and command, so the flags bind to that iteration's FlagTable and
  // no value carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ResetCommands();
    FlagTable v;
    CLI::App root{"kolv", "kolv"};
    InitRoot(root, CommandSpec{"kolv", {}, "Kolv"});
    auto* cmd = AddCommand(root, {.name = "thing", .shortHelp = "a thing", .action = [](const Invocation&) { return 0; }});
    TextFlag(cmd, v.text, "name", 'n', "a text");
    TextListFlag(cmd, v.list, "list", 'l', "a list");
    UintFlag(cmd, v.number, "count", 'c', "a number");
    BoolFlag(cmd, v.one, "one", 'o', "a switch");
    BoolFlag(cmd, v.two, "two", 't', "another switch");
    Positionals(cmd, v.args, "arg");
    // The arguments are placed after "thing", so every case first selects the command under test.
    std::vector<std::string> args = {"thing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto parsed = ParseCommandLine(root, args);
    // The command is identified even when parsing fails.
    EXPECT_EQ(parsed.command, cmd);
    EXPECT_EQ(parsed.error, c.error);
    // Field values are compared only for cases that parse; after an error they are not specified.
    if (!c.error.empty()) continue;
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.list, c.list);
    EXPECT_EQ(v.number, c.number);
    EXPECT_EQ(v.one, c.one);
    EXPECT_EQ(v.two, c.two);
    EXPECT_EQ(v.args, c.positional);
  }
  ResetCommands();
}

// --local-port is a root flag that takes a value, so the first "view" is its value and the command
// words start at the second "view". --local-registry is still recognised after the subcommand.
TEST(CommandsFlags, CommandWordsAreFoundAmongFlags) {
  ResetCommands();
  CLI::App root{"kolv", "kolv"};
  buildCommandTree(root);
  // A root flag's value before the command is not a command word.
  auto parsed = ParseCommandLine(root, {"--local-port", "view", "view", "--local-registry", "shares", "-a", "EXT"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.command, FindCommand(root, {"view", "shares"}));
  EXPECT_EQ(flags::localPort, "view");
  EXPECT_TRUE(FlagGiven(parsed.command, "local-registry"));
  EXPECT_FALSE(FlagGiven(parsed.command, "extension"));
  // The flags are process-wide globals. They are put back to their defaults so later tests do not
  // see this parse's values.
  flags::localPort = "8080";
  flags::localRegistry = false;
  flags::app.clear();
  ResetCommands();
}

// The Logger gets a line sink and a clock. Debug is dropped. Each message at Info or above is
// written as-is with a newline, even an empty one. Infof does not expand format codes in its
// arguments, so "dev%d" survives.
TEST(CommandsLogger, WritesTheMessageAloneAtInfoAndAbove) {
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  // The frozen clock keeps every call in the same second.
  Logger logger([&](std::string_view line) { out += line; }, [&] { return t0; });
  logger.Debug("hidden");
  logger.Info("one");
  logger.Warn("two");
  logger.Error("three");
  logger.Info("");
  logger.Infof("Successfully authenticated as: %s", "dev%d");
  EXPECT_EQ(out, "one\ntwo\nthree\n\nSuccessfully authenticated as: dev%d\n");
}

// With the clock frozen, 250 identical Info calls write calls 1 to 100 and then call 200, 101 in
// all; call 300 would be the next. Counts are kept per level and message, so Warn "same" and Info
// "other" are each written. A new second restarts the count.
TEST(CommandsLogger, SamplesRepeatsPerSecondFirstHundredThenEveryHundredth) {
  int written = 0;
  std::vector<int> which;
  auto now = std::chrono::steady_clock::now();
  Logger logger([&](std::string_view) { ++written; }, [&] { return now; });
  for (int i = 1; i <= 250; ++i) {
    int before = written;
    logger.Info("same");
    // Records the call numbers that produced output, so the last written call can be checked.
    if (written != before) which.push_back(i);
  }
  EXPECT_EQ(written, 101);
  EXPECT_EQ(which.back(), 200);
  // Another level or message has its own count.
  logger.Warn("same");
  logger.Info("other");
  EXPECT_EQ(written, 103);
  // A new second starts counting afresh.
  now += std::chrono::seconds(1);
  logger.Info("same");
  EXPECT_EQ(written, 104);
}

// The counters are bounded: 12 MB of distinct messages within one second
// are all written and held in a few megabytes; counters whose second has
// passed are dropped without changing what is written.
TEST(CommandsLogger, SamplingCountersStayBounded) {
  // RunBounded runs the body under an 8 MiB memory cap and a 60 s limit and reports whether it
  // passed. Twelve thousand distinct 1000-byte messages come to about 12 MB, which is more than
  // the cap, so the counters cannot keep every message.
  auto outcome = tests::support::RunBounded({.memory_mib = 8, .seconds = 60}, [] {
    auto now = std::chrono::steady_clock::now();
    std::uint64_t written = 0;
    Logger logger([&](std::string_view) { ++written; }, [&] { return now; });
    const std::string filler(1000, 'x');
    for (int i = 0; i < 12000; ++i) logger.Info(filler + std::to_string(i));
    // Every distinct message is a first occurrence, so all 12000 are written.
    if (written != 12000 || logger.CounterBytes() > Logger::kMaxCounterBytes) return false;
    // A second at a time: 200 distinct messages and 250 repeats of one.
    written = 0;
    // Each simulated second writes its 200 new messages and 101 of the 250 repeats, because the
    // "same" counter restarts with the second: 20 × 301 = 6020.
    for (int second = 0; second < 20; ++second) {
      now += std::chrono::seconds(1);
      for (int i = 0; i < 200; ++i) logger.Info(filler + std::to_string(second * 200 + i));
      for (int i = 0; i < 250; ++i) logger.Info("same");
    }
    return written == 20u * (200 + 101) && logger.CounterBytes() <= Logger::kMaxCounterBytes;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// The manifest sits at root, and the search climbs parent directories. d7 is seven levels down and
// finds the root; d8 is eight down and gives back its own path with false.
TEST(CommandsLoadPath, FindsTheRootUpToSevenLevelsUp) {
  TempDir tmp;
  fs::path root = tmp.path_ / "ext";
  fs::path deep = root;
  for (int i = 1; i <= 8; ++i) {
    deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
  }
  std::ofstream(root / "manifest.json") << "{}";

  // Starting at the root itself succeeds after climbing zero levels.
  EXPECT_EQ(findExtensionRootDir(root.string()), std::make_pair(root.string(), true));
  EXPECT_EQ(findExtensionRootDir((root / "d1/d2/d3").string()), std::make_pair(root.string(), true));
  EXPECT_EQ(findExtensionRootDir((root / "d1/d2/d3/d4/d5/d6/d7").string()), std::make_pair(root.string(), true));
  fs::path eight = root / "d1/d2/d3/d4/d5/d6/d7/d8";
  EXPECT_EQ(findExtensionRootDir(eight.string()), std::make_pair(eight.string(), false));

  {
    InDir in(root / "d1/d2/d3");
    // An empty path means the search starts from the current directory.
    auto r = loadPath("");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Path(), root.string());
  }
  {
    InDir in(eight);
    auto r = loadPath("");
    ASSERT_FALSE(r);
    // The error names the directory the search started from.
    EXPECT_EQ(r.error().Text(),
              "Error: Invalid path: " + eight.string() + "; command must be run within an extension directory.");
  }
  {
    // A given path is made absolute and need not hold a manifest.
    InDir in(root);
    // A given path is resolved against the current directory and normalised, so "./" and the
    // trailing slash disappear. No search is made, which is why d2 passes without a manifest.
    auto r = loadPath("d1/./d2/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Path(), (root / "d1/d2").string());
  }
}

// A readable manifest is returned byte for byte. For a root that does not exist, the failure
// surfaces when the manifest is read, with the full file path in the message.
TEST(CommandsManifest, ReadsTheBytesOrNamesTheFileAndTheSupportSite) {
  TempDir tmp;
  std::ofstream(tmp.path_ / "manifest.json") << "{\"id\": \"EXT_1\"}";
  auto ok = readExtensionManifestFromRootDir(OpenedRoot::Open(tmp.path_.string(), "the extension root"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "{\"id\": \"EXT_1\"}");

  // The defaults are registered so Setting(kSupportSite) has a value. The expected text is built
  // from that same setting rather than a fixed string.
  registerSettingDefaults(platform::config::Default());
  auto missing = readExtensionManifestFromRootDir(OpenedRoot::Open((tmp.path_ / "nope").string(), "the extension root"));
  ASSERT_FALSE(missing);
  std::string file = (tmp.path_ / "nope" / "manifest.json").string();
  EXPECT_EQ(missing.error().Text(),
            "Error: Trouble reading extension manifest at " + file + ": open " + file +
                ": no such file or directory. Check your extension manifest to ensure it hasn't been unintentionally "
                "altered. Run 'kolv validate extension' to identify potential issues. Otherwise, reach out to "
                "Corvantis support at " +
                Setting(settings::kSupportSite) + ".");
}

// Parties are matched without regard to case, either by full name or by first letter: "T" gives
// third_party and "f" gives first_party. An empty answer is refused for the party but accepted as
// empty for the business scenario.
TEST(CommandsAnswers, PartyAndBusinessScenario) {
  struct Case {
    std::string in;
    std::string party;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{{"T", "third_party"}, {"First_Party", "first_party"}, {"f", "first_party"},
                                         {"third_party", "third_party"}, {"", ""}, {"x", ""}}) {
    auto r = getValidParty(c.in);
    if (c.party.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(),
                "Error: Invalid value for party; must be first_party or third_party. Try running command again.");
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.party);
    }
  }
  EXPECT_EQ(getValidBusinessScenario("").value(), "");
  EXPECT_EQ(getValidBusinessScenario("I").value(), "integration");
  EXPECT_EQ(getValidBusinessScenario("Feature_Innovation").value(), "feature_innovation");
  EXPECT_EQ(getValidBusinessScenario("f").value(), "feature_innovation");
  auto bad = getValidBusinessScenario("x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "Error: Invalid value for business scenario; must be integration or feature_innovation. Try running "
            "command again.");
}

// With the default "gov1", an empty line returns the default, and the label shows it in brackets.
// Closed input, or text with no line feed before the end, returns "" rather than the default.
TEST(CommandsPrompt, ShowsTheDefaultAndTakesItForAnEmptyLine) {
  Prompt p{"datacenter", "Datacenter", std::string("gov1"), ""};
  p.PrepareDisplayValue();
  std::ostringstream out;
  platform::terminal::StringInput empty("\n");
  EXPECT_EQ(p.GetValue(empty, out).value(), "gov1");
  EXPECT_EQ(out.str(), "Datacenter [gov1]: ");

  platform::terminal::StringInput answer("pdx1\n");
  EXPECT_EQ(p.GetValue(answer, out).value(), "pdx1");

  platform::terminal::StringInput closed("");
  EXPECT_EQ(p.GetValue(closed, out).value(), "");
  platform::terminal::StringInput partial("gov");  // no line feed before the end
  EXPECT_EQ(p.GetValue(partial, out).value(), "");

  // The party prompt has no default, so the brackets after its choices are empty.
  Prompt party = partyPrompt();
  party.PrepareDisplayValue();
  std::ostringstream shown;
  platform::terminal::StringInput none("\n");
  EXPECT_EQ(party.GetValue(none, shown).value(), "");
  EXPECT_TRUE(shown.str().ends_with("(f/t) []: ")) << shown.str();

  // The default hooks hand the prompts' results back.
  platform::terminal::StringInput picks("2\n");
  platform::terminal::Select select;
  select.label = "Pick";
  select.items = {"a", "b"};
  select.in = &picks;
  std::ostringstream listed;
  select.out = &listed;
  auto choice = runPrompt(select);
  ASSERT_TRUE(choice) << choice.error().Text();
  EXPECT_EQ(choice->index, 1);
  EXPECT_EQ(choice->label, "b");
  platform::terminal::StringInput typed("\n");
  std::ostringstream asked;
  // This prompt reads from typed and writes to asked. An empty line returns its default "dflt".
  internal::prompt::Prompt line{"Name", "dflt", nullptr, &typed, &asked};
  EXPECT_EQ(runInputPrompt(line).value(), "dflt");

  // After preparation, the login prompt shows "Y" as its value.
  Prompt login = loginPrompt();
  login.PrepareDisplayValue();
  EXPECT_EQ(login.DisplayValue, "Y");
}

// The default store is configured with prefix KOLV, automatic environment lookup, and '-' and '.'
// mapped to '_'. So "registry-domain" is read from KOLV_REGISTRY_DOMAIN. Every definition must be
// set once the defaults are registered, and each must carry a meaning text.
TEST(CommandsSettings, EveryDefaultIsRegisteredAndOverridable) {
  auto& store = platform::config::Default();
  store.SetEnvPrefix("KOLV");
  store.AutomaticEnv();
  store.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
  registerSettingDefaults(store);
  for (const auto& s : SettingDefinitions()) {
    EXPECT_TRUE(store.IsSet(s.key)) << s.key;
    EXPECT_FALSE(s.meaning.empty()) << s.key;
  }
  EXPECT_EQ(Setting(settings::kRegistryDomain), "veyla.corvantis.com");
  {
    ScopedEnv env("KOLV_REGISTRY_DOMAIN", "registry.test");
    EXPECT_EQ(Setting(settings::kRegistryDomain), "registry.test");
  }
  {
    // A per-data-center sign-in key is overridable through its environment name: the data center
    // is upper-cased, and its '.' and '-' become '_'.
    ScopedEnv env("KOLV_SIGNIN_BASE_DISASTERRECOVERYTEST_G1_CMH", "http://127.0.0.1:1/connect");
    EXPECT_EQ(SignInBase("disasterrecoverytest.g1-cmh"), "http://127.0.0.1:1/connect");
  }
  // An unknown data center gets the same sign-in base as pdx1. An empty name gets the developer
  // portal base, and a data center without its own login key uses "portal-login.default".
  EXPECT_EQ(SignInBase("nowhere"), SignInBase("pdx1"));
  EXPECT_EQ(PortalBase(""), Setting("portal-base.developer"));
  EXPECT_EQ(PortalLogin("gov1"), Setting("portal-login.gov1"));
  EXPECT_EQ(PortalLogin("b1-prv"), Setting("portal-login.default"));
  // Client IDs are grouped: g1-cmh, its disaster-recovery name and b1-prv share one, while gov1
  // and pdx1 each differ from it.
  EXPECT_EQ(OAuthClientID("g1-cmh"), OAuthClientID("disasterrecoverytest.g1-cmh"));
  EXPECT_EQ(OAuthClientID("g1-cmh"), OAuthClientID("b1-prv"));
  EXPECT_NE(OAuthClientID("gov1"), OAuthClientID("pdx1"));
  EXPECT_NE(OAuthClientID("g1-cmh"), OAuthClientID("pdx1"));
  for (const char* dc : {"b1-prv", "gov1", "pdx1"}) EXPECT_EQ(OAuthClientID(dc).size(), 32u) << dc;
  // The exempt list is empty by default. An environment value is split on whitespace.
  EXPECT_TRUE(SettingList(settings::kValidDomainsExempt).empty());
  {
    ScopedEnv env("KOLV_VALID_DOMAINS_EXEMPT", "EXT_a EXT_b");
    EXPECT_EQ(SettingList(settings::kValidDomainsExempt), (std::vector<std::string>{"EXT_a", "EXT_b"}));
  }
}

// Reads the README from the source tree. Each definition must appear as an exact table row with
// its key, environment name and default. Non-string defaults are printed as JSON, for example a
// boolean as false. A private Store is used only to build the environment names, so the global one
// is left alone.
TEST(CommandsSettings, TheReadmeListsEveryKeyWithItsDefault) {
  std::ifstream in(std::string(KOLV_SOURCE_DIR) + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string readme = ss.str();
  platform::config::Store store;
  store.SetEnvPrefix("KOLV");
  store.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
  for (const auto& s : SettingDefinitions()) {
    std::string def = s.value.is_string() ? s.value.get<std::string>() : s.value.dump();
    std::string row = "| `" + s.key + "` | `" + store.EnvVarName(s.key) + "` | `" + def + "` |";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }

  // The other way: every key of the README's table is one the tool reads.
  // Beside the settings, the store holds the root flags, the data center and
  // the sign-in keys.
  std::set<std::string> known = {"config", "disable-autoupdate", "local-registry", "local-port", "datacenter",
                                 "veylaconnect.*", "ldap.session", "ldap.groups", "ldap.user"};
  // The known keys are every setting plus the extra keys the store holds.
  for (const auto& s : SettingDefinitions()) known.insert(s.key);
  const auto section = readme.find("## Configuration");
  ASSERT_NE(section, std::string::npos);
  const auto header = readme.find("| key | environment | default | meaning |", section);
  ASSERT_NE(header, std::string::npos);
  std::istringstream lines(readme.substr(header));
  std::set<std::string> listed;
  std::string line;
  std::getline(lines, line);  // the header
  std::getline(lines, line);  // the rule under it
  // Table rows run while lines start with "| `"; the first other line ends the table.
  while (std::getline(lines, line) && line.starts_with("| `")) {
    // The first cell: one or more keys in backticks.
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    // at is an opening backtick. The key ends at the next backtick, and the following search
    // starts after that closing one. For "`a`, `b`", this reads a and then b.
    for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
      listed.insert(cell.substr(at + 1, cell.find('`', at + 1) - at - 1));
    }
  }
  // Comparing the sets checks both directions: no setting is missing from the README, and the
  // README lists no unknown key.
  EXPECT_EQ(listed, known);
}

// An empty or non-string stored value falls back to pdx1. An unknown name is refused, and the
// stored value is kept. KOLV_DATA_CENTER overrides the stored value whenever it is set, even to
// empty; when it is unset, the configured value is used.
TEST(CommandsDataCenter, ConfiguredValueAndItsChecks) {
  auto& store = platform::config::Default();
  store.Set("datacenter", "");
  EXPECT_EQ(getConfiguredDataCenter(), "pdx1");
  store.Set("datacenter", 42);
  EXPECT_EQ(getConfiguredDataCenter(), "pdx1");
  store.Set("datacenter", "g1-cmh");
  EXPECT_EQ(getConfiguredDataCenter(), "g1-cmh");

  auto refused = setConfiguredDataCenter("prod");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Error: Provided datacenter is not a valid datacenter. ");
  EXPECT_EQ(getConfiguredDataCenter(), "g1-cmh");
  EXPECT_TRUE(setConfiguredDataCenter("gov1"));
  EXPECT_EQ(getConfiguredDataCenter(), "gov1");

  ScopedEnv unset("KOLV_DATA_CENTER", nullptr);
  EXPECT_EQ(getDataCenter(), "gov1");
  ScopedEnv empty("KOLV_DATA_CENTER", "");
  EXPECT_EQ(getDataCenter(), "");
}

TEST(CommandsTokens, LookupOrder) {
  auto& store = platform::config::Default();
  ScopedEnv noAccess("KOLV_ACCESS_TOKEN", nullptr);
  ScopedEnv noSession("KOLV_LDAP_SESSION_ID", nullptr);
  // Replacing both objects with empty ones clears any sub-keys left by earlier tests.
  store.Set("veylaconnect", nlohmann::json::object());
  store.Set("ldap", nlohmann::json::object());

  // The trace shows the lookup order. KOLV_ACCESS_TOKEN comes first whenever it is set, even to
  // empty, then KOLV_LDAP_SESSION_ID, then the stored access token, then the stored session.
  // Otherwise the result is an empty directory session.
  auto t = getToken();
  EXPECT_EQ(t.token, "");
  EXPECT_EQ(t.kind, TokenKind::DirectorySession);

  store.Set("ldap.session", "S1");
  EXPECT_EQ(getToken().token, "S1");
  EXPECT_EQ(getToken().kind, TokenKind::DirectorySession);

  store.Set("veylaconnect.access_token", "A1");
  EXPECT_EQ(getToken().token, "A1");
  EXPECT_EQ(getToken().kind, TokenKind::Bearer);

  {
    ScopedEnv env("KOLV_LDAP_SESSION_ID", "S2");
    EXPECT_EQ(getToken().token, "S2");
    EXPECT_EQ(getToken().kind, TokenKind::DirectorySession);
    ScopedEnv empty("KOLV_ACCESS_TOKEN", "");
    EXPECT_EQ(getToken().token, "");
    EXPECT_EQ(getToken().kind, TokenKind::Bearer);
  }
}

// The subject claim wins over the directory user once it is set.
TEST(CommandsUser, ClaimSubjectElseDirectoryUser) {
  auto& store = platform::config::Default();
  store.Set("veylaconnect", nlohmann::json::object());
  store.Set("ldap.user", "dir-user");
  EXPECT_EQ(getUserID(), "dir-user");
  store.Set("veylaconnect.claims.sub", "sub-1");
  EXPECT_EQ(getUserID(), "sub-1");
}

// The hook against a private home: a fresh store, the default file there.
class CommandsInitConfig : public ::testing::Test {
 protected:
  // Each test starts with a fresh global store, config paths under a private home, and the flags
  // at their defaults.
  void SetUp() override {
    platform::config::Default() = platform::config::Store();
    setConfigPaths(home.path_.string());
    flags::localPort = "8080";
    flags::disableAutoupdate = false;
    flags::localRegistry = false;
  }
  void WriteConfig(const std::string& content) {
    fs::create_directories(configPaths().dir);
    std::ofstream(configPaths().defaultFile) << content;
  }
  TempDir home;
  // These members are built before SetUp and restored after the test. Auto-update is disabled
  // through the environment, and no port comes from it.
  ScopedEnv noUpdate{"KOLV_DISABLE_AUTOUPDATE", "true"};
  ScopedEnv noPort{"KOLV_LOCAL_PORT", nullptr};
};

// Values in the config file replace flags given on the command line, but "maybe" is not a boolean,
// so the flag keeps its value. In the second half the file still says 9000, yet the environment's
// 9001 wins, so the environment beats the file too.
TEST_F(CommandsInitConfig, FileAndEnvironmentBeatTheCommandLine) {
  WriteConfig(R"({"local-port": "9000", "local-registry": "maybe"})");
  flags::localPort = "1234";  // as given on the command line
  flags::localRegistry = true;
  ASSERT_EQ(initConfig(), 0);
  EXPECT_EQ(flags::localPort, "9000");
  EXPECT_TRUE(flags::localRegistry);  // "maybe" is not a boolean: the flag keeps its value
  EXPECT_TRUE(flags::disableAutoupdate);

  platform::config::Default() = platform::config::Store();
  ScopedEnv port("KOLV_LOCAL_PORT", "9001");
  flags::localPort = "1234";
  ASSERT_EQ(initConfig(), 0);
  EXPECT_EQ(flags::localPort, "9001");
}

// An empty value in the file or the environment leaves the flag as it was.
TEST_F(CommandsInitConfig, EmptyValuesLeaveTheFlag) {
  WriteConfig(R"({"local-port": ""})");
  ScopedEnv port("KOLV_LOCAL_PORT", "");
  flags::localPort = "1234";
  ASSERT_EQ(initConfig(), 0);
  EXPECT_EQ(flags::localPort, "1234");
}

// A missing default file is not an error. Writing creates it with owner-only permissions and
// two-space JSON. It holds only the stored keys, not the flag values.
TEST_F(CommandsInitConfig, WriteCreatesTheDefaultFileOwnerOnly) {
  ASSERT_EQ(initConfig(), 0);  // no file: no error
  ASSERT_TRUE(setConfiguredDataCenter("gov1"));
  platform::config::Default().Set("veylaconnect.claims.sub", "u");
  ASSERT_TRUE(writeConfigFile());
  struct stat st {};
  ASSERT_EQ(::stat(configPaths().defaultFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(configPaths().defaultFile);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "{\n  \"datacenter\": \"gov1\",\n  \"veylaconnect\": {\n    \"claims\": {\n      \"sub\": \"u\"\n    }\n  }\n}");
  // Later writes go to the same file.
  platform::config::Default().Set("datacenter", "pdx1");
  ASSERT_TRUE(writeConfigFile());
  std::ifstream again(configPaths().defaultFile);
  std::stringstream ss2;
  ss2 << again.rdbuf();
  EXPECT_NE(ss2.str().find("pdx1"), std::string::npos);
}

// A --config file that cannot be opened makes the hook return 1 and report the reason on stderr.
TEST_F(CommandsInitConfig, ANamedFileThatIsMissingStopsTheHook) {
  flags::config = (home.path_ / "missing.json").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(initConfig(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "unable to read config file at " + flags::config + " because open " + flags::config +
                     ": no such file or directory\n");
}

// LVL_INTERNAL and LVL_ADMIN count as internal, and the match is case-sensitive. Terms count as
// accepted in these cases only when both developer and partner are non-zero. The 404 server makes
// both calls fail with the same text.
TEST(CommandsUser, InternalLevelsAndAcceptedTerms) {
  using tests::support::FakeServer;
  using tests::support::Reply;
  struct Case {
    std::string body;
    bool internal;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"levelID":"LVL_INTERNAL","legal":{"developer":1,"partner":2}})", true, true},
           {R"({"levelID":"LVL_ADMIN","legal":{"developer":1,"partner":0}})", true, false},
           {R"({"levelID":"lvl_internal","legal":{"developer":0,"partner":3}})", false, false},
           {R"({"levelID":"LVL_EXTERNAL"})", false, false},
       }) {
    FakeServer server;
    server.On("GET", "/extension-registry/v1/user", Reply{200, c.body});
    RegistryClientOptions o;
    // localRegistry with a port sends the client to the fake server.
    o.localRegistry = true;
    o.localPort = std::to_string(server.Port());
    auto client = newRegistryServiceClient(o);
    auto ctx = contextWithTransaction(Context::Background());
    ASSERT_TRUE(ctx);
    auto internal = isInternalUser(*ctx, *client);
    ASSERT_TRUE(internal) << internal.error().Text();
    EXPECT_EQ(*internal, c.internal) << c.body;
    auto terms = hasUserAcceptedTerms(*ctx, *client);
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->accepted, c.accepted) << c.body;
  }
  FakeServer failing;  // answers 404
  RegistryClientOptions o;
  o.localRegistry = true;
  o.localPort = std::to_string(failing.Port());
  auto client = newRegistryServiceClient(o);
  auto ctx = contextWithTransaction(Context::Background());
  auto r = isInternalUser(*ctx, *client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Error: Trouble verifying user. Try running 'kolv init' again.");
  EXPECT_EQ(hasUserAcceptedTerms(*ctx, *client).error().Text(), r.error().Text());
}

}  // namespace
