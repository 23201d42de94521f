/*
 * These tests point PATH at a temporary directory of fake openers written as shell scripts. They
 * check that the address arrives as exactly one argument, and that failed candidates are passed
 * over in order while a still-running one ends the search. They also check that OpenBrowser does
 * not wait, that children start with default signal state, and that relative PATH entries are
 * ignored. TearDown restores the PATH saved in SetUp.
 */
#include "internal/browser/browser.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/browser/opener.h"
#include "platform/exits/exits.h"
#include "tests/support/support.h"

namespace internal::browser {
namespace {

namespace fs = std::filesystem;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// Fake openers on a PATH of their own: each records its arguments, one per
// line, and ends as the test says.
class FakeOpeners : public ::testing::Test {
 protected:
  // PATH becomes only the fake directory, so no real opener or browser can run during a test.
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    ::setenv("PATH", dir_.Path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The script appends each argument on its own line to name.log, then runs ending. For example,
  // "exit 3" makes that candidate fail. owner_all makes the script executable.
  void Fake(const std::string& name, const std::string& ending) {
    fs::path script = dir_ / name;
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + Log(name).string() +
                          "'\n" + ending + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path Log(const std::string& name) const { return dir_ / (name + ".log"); }
  std::string Recorded(const std::string& name) const { return fs::exists(Log(name)) ? ReadFile(Log(name)) : ""; }

  TempDir dir_;
  std::string saved_path_;
};

// This address holds shell metacharacters. If any shell evaluated it, touch would create a PWNED
// file.
constexpr const char* kNasty = "https://example.com/a?x=1&y=$(touch PWNED);z=`id`|w";

TEST_F(FakeOpeners, SystemOpenerGetsTheAddressAsOneArgument) {
  Fake("xdg-open", "exit 0");
  ASSERT_TRUE(Open(kNasty));
  EXPECT_EQ(Recorded("xdg-open"), std::string(kNasty) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "PWNED"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "PWNED"));
}

// chrome and google-chrome have no fake here, so only these three leave logs. Each failing
// candidate still receives the address.
TEST_F(FakeOpeners, FailingCandidatesArePassedOver) {
  Fake("xdg-open", "exit 3");
  Fake("chromium", "exit 1");
  Fake("firefox", "exit 0");
  ASSERT_TRUE(Open("https://example.com/?a=1&b=2"));
  EXPECT_EQ(Recorded("xdg-open"), "https://example.com/?a=1&b=2\n");
  EXPECT_EQ(Recorded("chromium"), "https://example.com/?a=1&b=2\n") << "directly started browsers get it unchanged";
  EXPECT_EQ(Recorded("firefox"), "https://example.com/?a=1&b=2\n");
}

TEST_F(FakeOpeners, NothingThatWorksGivesFalse) {
  Fake("google-chrome", "exit 1");
  EXPECT_FALSE(Open("https://example.com/"));
  EXPECT_EQ(Recorded("google-chrome"), "https://example.com/\n");
}

// A 200 ms wait against a 5 s sleep: Open must return well before the sleep ends, and chrome must
// never be tried.
TEST_F(FakeOpeners, ACandidateStillRunningAfterTheWaitCountsAsStarted) {
  Fake("xdg-open", "exec /bin/sleep 5");
  Fake("chrome", "exit 0");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(Open("https://example.com/", Options{.wait = std::chrono::milliseconds(200)}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
  EXPECT_EQ(Recorded("chrome"), "") << "the search ended with the running one";
}

TEST_F(FakeOpeners, OpenBrowserStartsAndDoesNotWait) {
  // The opener exits with 7 only after a second, so a success that returns in under 900 ms shows
  // that OpenBrowser neither waited nor saw the exit code. The loop polls for up to 2 s for the
  // log.
  Fake("xdg-open", "/bin/sleep 1; exit 7");
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(OpenBrowser(kNasty).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  for (int i = 0; i < 100 && Recorded("xdg-open").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Recorded("xdg-open"), std::string(kNasty) + "\n");
}

// The browser starts as every child does: default dispositions and the
// signal mask this process started with, whatever it changed since.
TEST_F(FakeOpeners, TheBrowserStartsWithDefaultSignals) {
  platform::exits::Install();  // the dispositions this process started with are recorded
  const fs::path seen = dir_ / "signals";
  // The shell records its own ignored and blocked signal masks from /proc.
  Fake("xdg-open", "/bin/grep '^Sig[IB]' /proc/$$/status > '" + seen.string() + "'");
  // SIGUSR1 is ignored and SIGUSR2 is blocked only around Open, then both are restored before the
  // asserts.
  struct sigaction ignore {}, old_usr1 {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);
  const bool opened = Open("https://example.com/");
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ASSERT_TRUE(opened);
  const std::string text = ReadFile(seen);
  const auto mask = [&](const std::string& key) {
    const auto at = text.find(key + ":");
    // The mask is parsed as hex after "key:". A missing key gives all ones, so the check below
    // fails. Signal n is bit n-1.
    return at == std::string::npos ? ~0ull : std::strtoull(text.c_str() + at + key.size() + 1, nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGUSR1 - 1)), 0u) << text;
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGUSR2 - 1)), 0u) << text;
}

TEST_F(FakeOpeners, OpenBrowserReportsAnOpenerThatCannotStart) {
  auto r = OpenBrowser("https://example.com/");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("xdg-open"), std::string::npos) << r.error().Text();
}

// An empty, "." or relative entry of PATH names the working directory: an
// opener there (an extension's, say) never runs, and the opener started
// sees only the absolute entries, so a browser it looks up is found the
// same way.
TEST_F(FakeOpeners, OpenersAreFoundOnlyThroughAbsoluteEntries) {
  TempDir work;
  const fs::path cwd = fs::current_path();
  fs::current_path(work.Path());
  const fs::path ran = work / "RAN";
  // Every script here appends its name to RAN, so any run of a relative or working-directory
  // opener shows up.
  for (const std::string rel : {"xdg-open", "rel/xdg-open", "rel/firefox", "firefox"}) {
    WriteFile(work / rel, "#!/bin/sh\necho " + rel + " >> '" + ran.string() + "'\n");
    fs::permissions(work / rel, fs::perms::owner_all);
  }
  Fake("xdg-open", "printf '%s\\n' \"$PATH\" > '" + (dir_ / "path").string() + "'; exit 1");
  Fake("firefox", "exit 0");
  ::setenv("PATH", (":.:rel::" + dir_.Path().string() + ":rel/").c_str(), 1);
  const bool opened = Open("https://example.com/");
  const auto started = OpenBrowser("https://example.com/o");
  ::setenv("PATH", "rel:.", 1);
  const auto missing = OpenBrowser("https://example.com/");
  fs::current_path(cwd);
  EXPECT_TRUE(opened);
  ASSERT_TRUE(started) << started.error().Text();
  for (int i = 0; i < 100 && Recorded("xdg-open").find("/o") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Recorded("xdg-open"), "https://example.com/\nhttps://example.com/o\n");
  EXPECT_EQ(Recorded("firefox"), "https://example.com/\n");
  // The opener saw only the absolute entry of PATH.
  EXPECT_EQ(ReadFile(dir_ / "path"), dir_.Path().string() + "\n");
  EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

TEST(EscapeForCommandInterpreter, CaretBeforeEachAmpersand) {
  // Consecutive ampersands each get their own caret.
  EXPECT_EQ(EscapeForCommandInterpreter("https://x/?a=1&b=2&&c"), "https://x/?a=1^&b=2^&^&c");
  EXPECT_EQ(EscapeForCommandInterpreter("plain"), "plain");
}

}  // namespace
}  // namespace internal::browser
