/*
 * Checks four things. A Format can only come from compile-time text. User text passed as an
 * argument prints unchanged even when it holds format directives. NewLogger delivers each
 * formatted line to its callback. NewConfigStore reads through to the store.
 */
#include "internal/controller/controller.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {
namespace ctl = internal::controller;

// Text made at run time can never be a format.
static_assert(!std::is_convertible_v<std::string, ctl::Format>);
// Neither a string value nor a reference to one converts, so a runtime string cannot compile as a
// format.
static_assert(!std::is_convertible_v<const std::string&, ctl::Format>);

// A logger that keeps what it was asked to write.
struct Recorder : ctl::logger {
  std::vector<std::string> formats, lines;

 protected:
  void infof(ctl::Format format, std::span<const platform::gofmt::Arg> args) override {
    formats.emplace_back(format.Text());
    lines.push_back(platform::gofmt::Format(format.Text(), args));
  }
};

TEST(ControllerLoggerTest, UserTextIsOnlyEverAnArgument) {
  Recorder rec;
  // The error text holds %v, %s and %% on purpose; printed through "%v" it must come out
  // unchanged, proving it is never read as a format.
  const platform::Error err("Error: 100%v sure %s %% ");
  rec.Infof("%v", err);
  rec.Infof("Downloading extension from %s...", std::string("https://x/%d"));
  rec.Infof("Download complete");
  EXPECT_EQ(rec.formats, (std::vector<std::string>{"%v", "Downloading extension from %s...", "Download complete"}));
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"Error: 100%v sure %s %% ", "Downloading extension from https://x/%d...",
                                                 "Download complete"}));
}

TEST(ControllerLoggerTest, NewLoggerHandsEachLineToTheToolsLogger) {
  std::vector<std::string> lines;
  auto log = ctl::NewLogger([&](std::string_view line) { lines.emplace_back(line); });
  // A constexpr string_view is still a constant expression, so it converts to Format just as a
  // literal does.
  constexpr std::string_view kStep = "Creating %v plugin...";
  log->Infof(kStep, "actions_task");
  log->Infof("%v", platform::Error("Error: a b"));
  EXPECT_EQ(lines, (std::vector<std::string>{"Creating actions_task plugin...", "Error: a b"}));
}

TEST(ControllerConfigStoreTest, ReadsThroughTheStore) {
  platform::config::Store store;
  // With the environment lookup answering nothing, only the values set here can be read.
  store.SetEnvLookup([](const std::string&) { return std::nullopt; });
  store.Set("veylaconnect.expiresin", 3600);
  store.Set("veylaconnect.claims.sub", "U1");
  store.Set("ldap.groups", nlohmann::json::array({"g1", "g2"}));
  auto view = ctl::NewConfigStore(store);
  EXPECT_EQ(view->ConfigFileUsed(), "");
  // The key differs in case from the one set, and the lookup is still expected to find 3600.
  EXPECT_EQ(view->GetInt64("veylaconnect.expiresIn"), 3600);
  EXPECT_EQ(view->GetString("veylaconnect.claims.sub"), "U1");
  EXPECT_EQ(view->GetStringSlice("ldap.groups"), (std::vector<std::string>{"g1", "g2"}));
  // A key never set reads as empty rather than failing.
  EXPECT_EQ(view->GetString("missing"), "");
}

}  // namespace
