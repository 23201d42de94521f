// A select list puts the terminal in raw mode (no echo, no line editing);
// however kolv ends while the list is up, the terminal must be as it was.
#include <signal.h>

#include <sstream>

#include "tests/e2e/authoring_support.h"

namespace authoring_e2e {
namespace {

constexpr const char* kQuestion = "Which authentication method would you like to use?";

TEST(TerminalTest, AListEndedByAClosedPipeLeavesTheTerminalCooked) {
  Kolv kolv;
  TempDir dir;
  // head takes the list's first line and leaves; the redraw after a key
  // then meets a closed pipe.
  Terminal term(SignedInEnv(kolv), dir.Path(),
                Terminal::Script{"\"$KOLV\" init -i -l | head -1; echo '[stty]'; stty -a"});
  ASSERT_TRUE(term.WaitFor("Use the arrow keys")) << term.Screen();
  term.Keys("Down");
  ExpectCooked(term);
  EXPECT_EQ(term.Screen().find(kQuestion), std::string::npos) << term.Screen();
}

TEST(TerminalTest, AListEndedByASignalLeavesTheTerminalCooked) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGABRT}) {
    SCOPED_TRACE(sig);
    Kolv kolv;
    TempDir dir;
    // kolv in the foreground (a background command would start with SIGINT
    // and SIGQUIT ignored), its process id left in a file.
    const std::string pidFile = (dir / "pid").string();
    Terminal term(SignedInEnv(kolv), dir.Path(),
                  Terminal::Script{"sh -c 'echo $$ > " + pidFile + "; exec \"$KOLV\" init -i -l'; echo \"[killed $?]\"; "
                                   "echo '[stty]'; stty -a"});
    ASSERT_TRUE(term.WaitFor(kQuestion)) << term.Screen();
    const pid_t pid = std::atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    ExpectCooked(term);
    // The signal still ends the process with its default action.
    EXPECT_NE(term.Screen().find("[killed " + std::to_string(128 + sig) + "]"), std::string::npos) << term.Screen();
  }
}

TEST(TerminalTest, AListEndedNormallyLeavesTheTerminalCooked) {
  Kolv kolv;
  TempDir dir;
  Terminal term(SignedInEnv(kolv), dir.Path(), Terminal::Script{"\"$KOLV\" init -i -l; echo '[stty]'; stty -a"});
  ASSERT_TRUE(term.WaitFor(kQuestion)) << term.Screen();
  term.Keys("C-c");
  ExpectCooked(term);
}

// A list that starts after text on the same line (as the develop command's
// "Resolve the error before continuing" is followed by its list) redraws
// only what it drew: the text stays after a key and after the choice.
TEST(TerminalTest, AListStartedMidLineKeepsTheTextBeforeIt) {
  Kolv kolv;
  TempDir dir;
  Terminal term(SignedInEnv(kolv), dir.Path(),
                Terminal::Script{"printf 'Resolve the error before continuing'; \"$KOLV\" init -i -l; echo '[done]'"});
  ASSERT_TRUE(term.WaitFor(kQuestion)) << term.Screen();
  term.Keys("Down");
  ASSERT_TRUE(term.WaitForAfter(kQuestion, "\xe2\x96\xb8 Standard (internal)")) << term.Screen();
  EXPECT_NE(term.Visible().find("Resolve the error before continuing"), std::string::npos) << term.Visible();
  term.Keys("Up");
  ASSERT_TRUE(term.WaitForAfter(kQuestion, "\xe2\x96\xb8 LDAP")) << term.Screen();
  EXPECT_NE(term.Visible().find("Resolve the error before continuing"), std::string::npos) << term.Visible();
  term.Keys("C-c");
  ASSERT_TRUE(term.WaitFor("[done]")) << term.Screen();
  EXPECT_NE(term.Visible().find("Resolve the error before continuing"), std::string::npos) << term.Visible();
}

}  // namespace
}  // namespace authoring_e2e
