/*
 * Tests the creator's shared routines and hooks, feeding in-memory input through StringInput and
 * capturing the output. The metadata tests share a fixture that clears the process-wide
 * businessScenario and billingTeam flags around each test, because extensionMetadataPrompt writes
 * its answers into them. Other tests build plugin trees in temporary directories and replace hooks
 * on a fresh Creator. One test runs the connection offer on a small-stack thread to show that
 * repeated rounds do not deepen the stack. Tests that change flags or global hooks save and
 * restore them.
 */
#include "cmd/kolv/commands/creator.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/logger.h"
#include "internal/controller/extension.h"
#include "cmd/kolv/commands/submit.h"
#include "cmd/kolv/commands/submitflow.h"
#include "tests/support/support.h"

namespace cmd::kolv::commands {
namespace {

namespace fs = std::filesystem;
using platform::terminal::StringInput;
using tests::support::TempDir;
using tests::support::WriteFile;

struct MetadataFlags : ::testing::Test {
  void SetUp() override {
    flags::businessScenario.clear();
    flags::billingTeam.clear();
  }
  // Clearing again on teardown keeps an answer written back by one test from leaking into the
  // next.
  void TearDown() override { SetUp(); }
};

TEST_F(MetadataFlags, ExternalUserIsNeverAsked) {
  flags::businessScenario = "x";
  flags::billingTeam = "";
  // Empty input would make any prompt fail with end of input, so success also shows that nothing
  // was read.
  StringInput in("");
  std::ostringstream out;
  auto got = extensionMetadataPrompt(false, in, out);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->businessScenario, "integration");
  EXPECT_EQ(got->billingTeam, "");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(flags::businessScenario, "x");
}

TEST_F(MetadataFlags, ScenarioFlagForms) {
  struct Case {
    std::string flag, answers, want;
    bool asked;
  };
  // Each row gives the flag, the piped answers, the scenario expected in both the result and the
  // flag, and whether the menu question was printed. "F" and "i" map without a menu; "x" and ""
  // fall to the menu, where "2" picks the second row and "1" the first.
  const Case cases[] = {
      {"integration", "", "integration", false},
      {"feature_innovation", "", "feature_innovation", false},
      {"F", "", "feature_innovation", false},
      {"i", "", "integration", false},
      {"x", "2\n", "feature_innovation", true},
      {"", "1\n", "integration", true},
      {"Integration", "", "integration", false},  // the mapping ignores case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    flags::businessScenario = c.flag;
    // A non-empty team keeps the billing prompt out of the way, so only the scenario path is
    // exercised.
    flags::billingTeam = "TEAM-A";
    StringInput in(c.answers);
    std::ostringstream out;
    auto got = extensionMetadataPrompt(true, in, out);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->businessScenario, c.want);
    EXPECT_EQ(flags::businessScenario, c.want);
    EXPECT_EQ(got->billingTeam, "TEAM-A");
    EXPECT_EQ(out.str().find("Does this extension integrate with a 3rd-party service or include 3rd-party IP?") !=
                  std::string::npos,
              c.asked);
  }
}

TEST_F(MetadataFlags, BillingTeamAskedUntilItFitsAndWrittenBack) {
  flags::businessScenario = "i";
  // The input holds an empty line and 33 bytes, both refused, then "BILL-7". The output must
  // therefore show exactly three questions and two refusals. "i" maps, so no menu text appears.
  StringInput in("\n" + std::string(33, 'b') + "\nBILL-7\n");
  std::ostringstream out;
  auto got = extensionMetadataPrompt(true, in, out);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->billingTeam, "BILL-7");
  EXPECT_EQ(flags::billingTeam, "BILL-7");
  const std::string refusal = "Error: Invalid billing team; must be between 1 and 32 characters.\n";
  EXPECT_EQ(out.str(), "Please provide your billing team: " + refusal + "Please provide your billing team: " +
                           refusal + "Please provide your billing team: ");
}

TEST_F(MetadataFlags, BillingTeamFlagSkipsTheLengthCheck) {
  flags::businessScenario = "f";
  // 40 bytes is over the prompt's 32-byte limit, yet a flag value is taken unchecked.
  flags::billingTeam = std::string(40, 'z');
  StringInput in("");
  std::ostringstream out;
  auto got = extensionMetadataPrompt(true, in, out);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->billingTeam, std::string(40, 'z'));
}

TEST_F(MetadataFlags, InputEndingBeforeAnAnswerIsAnError) {
  // With the empty scenario the menu meets end of input first; with "i" the menu is skipped and
  // the billing prompt meets it. Both report "Error: EOF ".
  for (const std::string scenario : {"", "i"}) {
    SCOPED_TRACE(scenario);
    flags::businessScenario = scenario;
    flags::billingTeam.clear();
    StringInput in("");
    std::ostringstream out;
    auto got = extensionMetadataPrompt(true, in, out);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "Error: EOF ");
  }
}

TEST(NamePrompt, RepeatsUntilTheNameRulePasses) {
  // "ab" is too short and the second line too long for the name rule, so only the third answer is
  // accepted, after three questions.
  StringInput in("ab\nthis name is far too long for the rule!\nMy Plugin_1\n");
  std::ostringstream out;
  auto got = namePrompt("Plugin", in, out);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "My Plugin_1");
  const std::string o = out.str();
  EXPECT_EQ(o.rfind("Plugin name: ", 0), 0u);
  size_t asks = 0;
  for (size_t p = o.find("Plugin name: "); p != std::string::npos; p = o.find("Plugin name: ", p + 1)) ++asks;
  EXPECT_EQ(asks, 3u);

  // A refused answer followed by end of input ends in an EndOfInput error rather than an empty
  // name.
  StringInput empty("ab\n");
  std::ostringstream out2;
  auto none = namePrompt("Extension", empty, out2);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is<platform::terminal::EndOfInput>(none.error()));
}

TEST(PluginListing, NamesFromEnglishTranslationsInDirectoryOrder) {
  TempDir root;
  auto plugin = [&](const std::string& dir, const std::string& file, const std::string& body) {
    WriteFile(root / "plugins" / dir / "public" / "translations" / file, body);
  };
  // Only a-first, b-second and c-upper qualify. d has no name key, e an empty name, f a non-string
  // text and g broken JSON. h has no translations, stray.json is a file, and i-link links to a
  // valid plugin yet must still be left out.
  plugin("b-second", "en.json", R"({"strings":{"name":{"text":"Second","context":"c"}}})");
  plugin("a-first", "en.json", R"({"strings":{"name":{"text":"First"}}})");
  plugin("c-upper", "EN.json", R"({"strings":{"name":{"text":"Upper"}}})");
  plugin("d-noname", "en.json", R"({"strings":{"title":{"text":"x"}}})");
  plugin("e-empty", "en.json", R"({"strings":{"name":{"text":""}}})");
  plugin("f-bad", "en.json", R"({"strings":{"name":{"text":7}}})");
  plugin("g-broken", "en.json", "{");
  fs::create_directories(root / "plugins" / "h-notranslations");
  WriteFile(root / "plugins" / "stray.json", "{}");
  fs::create_symlink(root / "plugins" / "a-first", root / "plugins" / "i-link");

  auto dir = platform::fsutil::Root::Open(root.Path().string(), "the extension root");
  ASSERT_TRUE(dir);
  auto got = getPluginNamesAndPaths(*dir);
  ASSERT_TRUE(got) << got.error().Text();
  // Names come back in directory-name order (a, b, c), not in write order, and each path is the
  // plugin's directory under the temporary root.
  EXPECT_EQ(got->names, (std::vector<std::string>{"First", "Second", "Upper"}));
  EXPECT_EQ(got->paths, (std::vector<std::string>{(root / "plugins" / "a-first").string(),
                                                   (root / "plugins" / "b-second").string(),
                                                   (root / "plugins" / "c-upper").string()}));
}

TEST(PluginListing, MissingPluginsDirectoryIsTheListingFailure) {
  TempDir root;
  auto dir = platform::fsutil::Root::Open(root.Path().string(), "the extension root");
  ASSERT_TRUE(dir);
  auto got = getPluginNamesAndPaths(*dir);
  ASSERT_FALSE(got);
  // The failure carries the system's text for a missing directory.
  EXPECT_NE(got.error().Text().find("no such file or directory"), std::string::npos) << got.error().Text();
}

TEST(CreatorHooks, GetHandsOutTheHooksAndTheyCanBeReplaced) {
  auto creator = NewCreator();
  ASSERT_TRUE(creator->RunPrompt && creator->OpenBrowser && creator->NamePrompt);
  ASSERT_TRUE(creator->PluginCreator.IsInternalUser && creator->PluginCreator.GetPluginType);
  ASSERT_TRUE(creator->ConnectionCreator.PromptUpdateConnection);
  // The hook is replaced before get(), so the copied properties carry the stub.
  creator->NamePrompt = [](const std::string& kind) -> platform::Result<std::string> { return kind + "-stub"; };
  CreateService& service = *creator;
  auto props = service.get();
  EXPECT_EQ(props.NamePrompt("Organization").value(), "Organization-stub");

  // The default RunPrompt runs whatever list it is handed, added entries too.
  StringInput in("brand new\n");
  std::ostringstream out;
  SelectWithAddPrompt add(platform::terminal::SelectWithAdd{
      .label = "Pick", .items = {"one", "two"}, .add_label = "add", .in = &in, .out = &out});
  auto choice = props.RunPrompt(add);
  ASSERT_TRUE(choice) << choice.error().Text();
  // "brand new" matches neither item, so the list reports an added entry: index -1 with the typed
  // text as its label.
  EXPECT_EQ(choice->index, -1);
  EXPECT_EQ(choice->label, "brand new");
}

TEST(FlowResults, ActionLogsOnlyNonEmptyMessages) {
  std::vector<std::string> lines;
  // Each logged line ends in a newline, as the expected "say this\n" shows.
  Logger log([&](std::string_view l) { lines.emplace_back(l); }, [] { return std::chrono::steady_clock::now(); });
  EXPECT_EQ(exitCodeOf(log, FlowResult::Ok()), 0);
  // An empty message means the failure was printed already, so the result is exit 1 with nothing
  // logged.
  EXPECT_EQ(exitCodeOf(log, FlowResult::Failed("", platform::Error("printed already"))), 1);
  EXPECT_EQ(exitCodeOf(log, FlowResult::Failed(platform::Error("say this"))), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"say this\n"}));
}

TEST(FlowResults, TheSubmitHookIsReachableAsAPair) {
  // The submit hook is process-wide, so it is saved here and restored at the end.
  auto saved = SubmitExtension;
  SubmitExtension = [] { return FlowResult::Failed("", platform::Error("report printed")); };
  // runSubmitFlow splits the FlowResult into message and status, and the error text survives in
  // the status.
  auto [message, status] = runSubmitFlow();
  EXPECT_EQ(message, "");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "report printed");
  SubmitExtension = [] { return FlowResult::Ok(); };
  EXPECT_TRUE(runSubmitFlow().second);
  SubmitExtension = saved;
}

// The connection offer after create plugin and its learn-more page take
// turns for as long as the user goes round them: on a thread with a small
// stack, thousands of rounds through the documentation and back, then the
// existing connection is chosen.
TEST(ConnectionOffer, GoingRoundLearnMoreNeverDeepensTheStack) {
  TempDir dir;
  WriteFile(dir / "manifest.json",
            R"({"id":"EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b","version":"1.0.0",)"
            R"("connections":[{"name":"crm","scheme":"apikey","target":"crm"}]})");
  WriteFile(dir / "plugins/my_plugin/config.json", R"({"id":"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","type":"views"})");
  // The flow reads its extension directory and plugin name from the global flags, so both point at
  // the temporary tree until the end of the test.
  const std::string savedPath = flags::path, savedName = flags::name;
  flags::path = dir.Path().string();
  flags::name = "My Plugin";

  constexpr int kRounds = 3000;
  struct Run {
    std::shared_ptr<Creator> creator = NewCreator();
    int calls = 0, browsed = 0;
    FlowResult result;
  } run;
  // Even calls are the offer ("Learn more", then at the end the existing
  // connection); odd ones the page (the documentation, or "Add a
  // connection", which leads back to the offer while one exists).
  run.creator->RunPrompt = [&run](SelectPromptInterface&) -> platform::Result<Choice> {
    const int call = run.calls++;
    // An even call is the offer: rounds 0 to 2999 pick index 2 ("Learn more"), and call 6000 picks
    // index 0, the existing connection.
    if (call % 2 == 0) return Choice{call / 2 < kRounds ? 2 : 0, ""};
    // An odd call is the page for round call/2: even rounds pick index 0, the documentation; odd
    // rounds pick index 1, "Add a connection", which leads back to the offer.
    return Choice{(call / 2) % 2 == 0 ? 0 : 1, ""};
  };
  run.creator->OpenBrowser = [&run](const std::string&) -> platform::Status {
    ++run.browsed;
    return {};
  };

  std::ostringstream discarded;
  // Output goes to a string buffer so thousands of rounds don't flood the test log; the old buffer
  // is put back after the join.
  std::streambuf* out = std::cout.rdbuf(discarded.rdbuf());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A flow that recursed once per round would need far more than 256 KiB of stack for 3000 rounds.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<Run*>(arg);
                  internal::controller::ExtensionController controller{.Logger = controllerLogger(initLogger())};
                  r->result = promptAddConnectionToPlugin(controller, *r->creator);
                  return nullptr;
                },
                &run),
            0);
  ::pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::cout.rdbuf(out);
  flags::path = savedPath;
  flags::name = savedName;

  EXPECT_TRUE(run.result.ok()) << run.result.message;
  // 3000 learn-more offers, 3000 page calls and the final offer give 2 × 3000 + 1 = 6001.
  EXPECT_EQ(run.calls, 2 * kRounds + 1);
  // Only even rounds open the documentation: rounds 0, 2, …, 2998, which is 1500.
  EXPECT_EQ(run.browsed, kRounds / 2);
  // Choosing the existing connection records "crm" in the plugin's config file.
  EXPECT_NE(tests::support::ReadFile(dir / "plugins/my_plugin/config.json").find("\"crm\""), std::string::npos);
}

}  // namespace
}  // namespace cmd::kolv::commands
