// What kolv draws in a real terminal (tmux) from names the files hold: a
// select list that wraps its long question, expands its tabs and leaves
// nothing behind when redrawn, and control characters of hostile names shown
// as "?" in a select list, a line prompt and the packager's warnings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/authoring_support.h"

namespace authoring_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ESC ] 0 ; ... BEL would retitle the pane, ESC [ 2 J clear it.
const std::string kHostile = "oa\x1b]0;PWNED\x07\x1b[2J";
const std::string kHostileJSON = R"(oa\u001b]0;PWNED\u0007\u001b[2J)";
const std::string kHostileShown = "oa?]0;PWNED??[2J";

std::string WithConnection(const std::string& nameJSON) {
  return R"({"id":")" + management_e2e::kExt + R"(","version":"1.2.3","connections":[{"name":")" + nameJSON +
         R"(","scheme":"basic","target":"crm-host"}]})";
}

TEST(ShownTextTest, ALongQuestionWrapsOnAnEightyColumnPaneAndRedrawsLeaveNothingBehind) {
  management_e2e::Extension ext(WithConnection("crm"));
  Kolv kolv;
  // A line above the list: a list drawn at the very top would be cleared as a
  // whole screen, which tmux keeps in its history.
  Terminal t(SignedInEnv(kolv), ext.Root(), Terminal::Script{"echo '[start]'; \"$KOLV\" create connection"}, 80);
  ASSERT_TRUE(t.WaitFor("connection?")) << t.Screen();
  // Cut at a blank within 79 columns, the rest on the next row under the text.
  EXPECT_THAT(t.Visible(), HasSubstr("? You have created the maximum number of connections for this extension. Would\n"
                                     "  you like to update your \"crm\" connection?\n"));
  t.Keys("Down");
  ASSERT_TRUE(t.WaitFor("\xe2\x96\xb8 no")) << t.Screen();
  // The redraw went back over every row: nothing of the first draw is left,
  // on the screen or above it.
  std::string screen = t.Screen();
  EXPECT_EQ(Terminal::Count(screen, "Use the arrow keys"), 1) << screen;
  EXPECT_EQ(Terminal::Count(screen, "You have created"), 1) << screen;
  // Narrower: the list is drawn again, wrapped at the new width, over all
  // the rows the terminal re-wrapped the last draw into. (tmux itself moves
  // what stood above the cursor into its history when it re-wraps, so only
  // the screen is looked at.)
  t.Resize(50);
  ASSERT_TRUE(t.WaitFor("  to update your \"crm\" connection?")) << t.Screen();
  t.Keys("Up");
  ASSERT_TRUE(t.WaitFor("\xe2\x96\xb8 yes")) << t.Screen();
  screen = t.Visible();
  EXPECT_THAT(screen, HasSubstr("? You have created the maximum number of\n"
                                "  connections for this extension. Would you like\n"
                                "  to update your \"crm\" connection?\n"
                                "\xe2\x96\xb8 yes\n  no\n"));
  EXPECT_EQ(Terminal::Count(screen, "Use the arrow keys"), 1) << screen;
  EXPECT_EQ(Terminal::Count(screen, "You have created"), 1) << screen;
  t.Keys("C-c");
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
}

TEST(ShownTextTest, ToggleRowsExpandTheirTabs) {
  management_e2e::Extension ext(WithConnection("crm"));
  WriteFile(ext.Root() / "plugins/alpha/config.json",
            R"({"id":"PLUG_44444444-4444-4444-8444-444444444444","type":"actions_task","credentials":["crm"]})");
  WriteFile(ext.Root() / "plugins/alpha/public/translations/en.json", R"({"strings":{"name":{"text":"Alpha"}}})");
  Kolv kolv;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"assign", "connection"}, 80);
  ASSERT_TRUE(t.WaitFor("Alpha")) << t.Screen();
  EXPECT_THAT(t.Visible(), HasSubstr("\xe2\x96\xb8 \xe2\x9c\x94     Alpha\n"));
  EXPECT_THAT(t.Screen(), Not(HasSubstr("?Alpha")));
  t.Keys("C-c");
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
}

TEST(ShownTextTest, AHostileConnectionNameReachesTheListAndThePromptOnlyFiltered) {
  management_e2e::Extension ext(WithConnection(kHostileJSON));
  Kolv kolv;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"create", "connection"}, 80);
  ASSERT_TRUE(t.WaitFor("connection?")) << t.Screen();
  EXPECT_THAT(t.Screen(), HasSubstr("update your \"" + kHostileShown + "\" connection?"));
  t.Keys("Enter");  // yes: the name question offers the old name
  ASSERT_TRUE(t.WaitFor("Connection name [" + kHostileShown + "]: ")) << t.Screen();
  EXPECT_THAT(t.Title(), Not(HasSubstr("PWNED")));
  // Nothing cleared the screen.
  EXPECT_THAT(t.Visible(), HasSubstr("You have created"));
  t.Keys("C-d");  // the end of input ends the flow
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
}

TEST(ShownTextTest, AHostileLinkNameReachesThePackagerWarningOnlyFiltered) {
  management_e2e::Extension ext;
  TempDir outside;
  WriteFile(outside / "secret.txt", "s");
  fs::create_symlink(outside / "secret.txt", ext.Root() / ("l" + kHostile));
  Kolv kolv;
  TempDir out;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"package", "extension", "-o", out.Path().string()}, 80);
  ASSERT_TRUE(t.WaitFor("[exit ")) << t.Screen();
  EXPECT_THAT(t.Screen(), HasSubstr("l" + kHostileShown + " is left out: it points outside the extension directory"));
  EXPECT_THAT(t.Title(), Not(HasSubstr("PWNED")));
  EXPECT_THAT(t.Visible(), HasSubstr("Warning: symbolic link "));
}

// Texts of servers shown within one of our lines keep to it: a carriage
// return or line feed in a registry's message, an answer that is not JSON,
// or a name in a success line becomes "?" like any other control.
TEST(ShownTextTest, ServerTextsWithLineBreaksStayOnTheirLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string method, path;
    Reply reply;
    std::string err;  // standard error, whole
  };
  const std::string team = management_e2e::kBase + "/teams/" + management_e2e::kTeam;
  const std::vector<Case> cases = {
      {"an unknown code's message", {"view", "team", "-t", management_e2e::kTeam}, "GET", team,
       management_e2e::RegistryError(500, "XYZ_1.0", R"(bad \r\nfake line)"),
       "Error: Trouble executing command: bad ??fake line. Try running command again.\n"},
      {"a message shown as it is", {"view", "team", "-t", management_e2e::kTeam}, "GET", team,
       management_e2e::RegistryError(400, "LOG_1.3", R"(bad \nfake line\r)"), "Error: bad ?fake line? \n"},
      {"an answer that is not JSON", {"view", "team", "-t", management_e2e::kTeam}, "GET", team,
       Reply{.status = 502, .body = "<p>bad\r\nfake line</p>", .content_type = "text/html"},
       "Error: Trouble executing command: <p>bad??fake line</p>. Try running command again.\n"},
      {"a name in a success line", {"create", "logdrain", "-e", management_e2e::kExt, "--url", "https://c.example", "-o", "ORG_1"},
       "POST", management_e2e::kBase + "/extensions/" + management_e2e::kExt + "/logdrains",
       Reply{.status = 201, .body = R"({"logdrainId":"LD_7\r\nfake line","extensionId":")" + management_e2e::kExt + R"("})"},
       "Successfully created logdrain LD_7??fake line for extension " + management_e2e::kExt + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    management_e2e::Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", management_e2e::kBase + "/extensions/" + management_e2e::kExt,
                  Reply{.body = R"({"id":")" + management_e2e::kExt + R"(","teamId":")" + management_e2e::kTeam + R"(","party":"third_party"})"});
    reg.server.On(c.method, c.path, c.reply);
    auto r = reg(c.args, elsewhere.Path());
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("fake line"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace authoring_e2e
