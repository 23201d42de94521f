#include "internal/browser/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/browser/opener.h"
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
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    ::setenv("PATH", dir_.Path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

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

constexpr const char* kNasty = "https://example.com/a?x=1&y=$(touch PWNED);z=`id`|w";

TEST_F(FakeOpeners, SystemOpenerGetsTheAddressAsOneArgument) {
  Fake("xdg-open", "exit 0");
  ASSERT_TRUE(Open(kNasty));
  EXPECT_EQ(Recorded("xdg-open"), std::string(kNasty) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "PWNED"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "PWNED"));
}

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

TEST_F(FakeOpeners, ACandidateStillRunningAfterTheWaitCountsAsStarted) {
  Fake("xdg-open", "exec /bin/sleep 5");
  Fake("chrome", "exit 0");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(Open("https://example.com/", Options{.wait = std::chrono::milliseconds(200)}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
  EXPECT_EQ(Recorded("chrome"), "") << "the search ended with the running one";
}

TEST_F(FakeOpeners, OpenBrowserStartsAndDoesNotWait) {
  Fake("xdg-open", "/bin/sleep 1; exit 7");
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(OpenBrowser(kNasty).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  for (int i = 0; i < 100 && Recorded("xdg-open").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Recorded("xdg-open"), std::string(kNasty) + "\n");
}

TEST_F(FakeOpeners, OpenBrowserReportsAnOpenerThatCannotStart) {
  auto r = OpenBrowser("https://example.com/");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("xdg-open"), std::string::npos) << r.error().Text();
}

TEST(EscapeForCommandInterpreter, CaretBeforeEachAmpersand) {
  EXPECT_EQ(EscapeForCommandInterpreter("https://x/?a=1&b=2&&c"), "https://x/?a=1^&b=2^&^&c");
  EXPECT_EQ(EscapeForCommandInterpreter("plain"), "plain");
}

}  // namespace
}  // namespace internal::browser
