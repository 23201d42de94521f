/*
 * Exercises DevelopController::DevelopPrereleaseExtension against a fake develop service and a
 * logger that records formatted lines. Each test points TMPDIR at its own temporary directory, so
 * the trial package directory can be scanned for leftover files afterwards. The cases cover three
 * outcomes. A clean extension is sent once. A refused validation logs each finding and sends
 * nothing. Packaging and registry failures are returned without a log line.
 */
#include "internal/controller/develop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/packager/packager.h"
#include "tests/e2e/package_support.h"
#include "tests/support/support.h"

namespace internal::controller {
namespace {

namespace fs = std::filesystem;
using tests::support::TempDir;

// Formats with the plain formatter, so each line is exactly the text handed in, without the
// one-line rewriting of NewLogger's logger.
class recordingLogger final : public logger {
 public:
  std::vector<std::string> lines;

 protected:
  void infof(Format format, std::span<const platform::gofmt::Arg> args) override {
    lines.push_back(platform::gofmt::Format(format.Text(), args));
  }
};

class fakeDevelop final : public service::develop::Service {
 public:
  int updates = 0;
  entities::DevelopRequest last;
  // Success by default; a test swaps in a failure to see how a registry refusal is passed back.
  platform::Result<entities::DevelopContext> answer = entities::DevelopContext{.DevSessionID = "DEV_1"};

  platform::Result<entities::DevelopSession> Create(const transaction::Context&, const std::string&, const std::string&) override {
    return entities::DevelopSession{};
  }
  platform::Result<entities::DevelopContext> Get(const transaction::Context&, const std::string&, const std::string&) override {
    return entities::DevelopContext{};
  }
  platform::Result<entities::DevelopContext> Update(const transaction::Context&, const platform::fsutil::OpenedRoot&,
                                                    const entities::DevelopRequest& request) override {
    // Counting calls and keeping the last request lets a test prove whether anything was sent, and
    // with what.
    ++updates;
    last = request;
    return answer;
  }
};

// Each test gets its own temporary directory, so the trial package
// directory can be checked for leftovers.
class DevelopControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous TMPDIR is kept so TearDown can restore it; an empty value is treated as unset
    // and is unset again.
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    controller_.DevelopService = develop_;
    controller_.Logger = log_;
  }
  void TearDown() override {
    if (old_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  // Lists only regular files below the trial package directory; if the directory is missing, the
  // error code is set and the list stays empty.
  std::vector<fs::path> Leftovers() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(internal::packager::TemporaryPackagesDir(), ec)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  }

  TempDir tmp_;
  std::string old_;
  std::shared_ptr<fakeDevelop> develop_ = std::make_shared<fakeDevelop>();
  std::shared_ptr<recordingLogger> log_ = std::make_shared<recordingLogger>();
  DevelopController controller_;
  transaction::Context ctx_ = transaction::NewContext();
};

TEST_F(DevelopControllerTest, ACleanExtensionIsSentAndLeavesNoTrialPackage) {
  tests::e2e::Extension ext;
  entities::DevelopRequest req{.ExtensionID = "EXT_1", .Version = "1.0.0-SNAPSHOT"};
  // A private path on one file lets the test check that the request reaches the service unchanged.
  req.FilesToUpload["/manifest.json"] = {.Private = "priv/manifest.json"};
  auto res = controller_.DevelopPrereleaseExtension(ctx_, platform::fsutil::OpenedRoot::Open(ext.Path(), "the extension root"), req);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->DevSessionID, "DEV_1");
  EXPECT_EQ(develop_->updates, 1);
  EXPECT_EQ(develop_->last.FilesToUpload.at("/manifest.json").Private, "priv/manifest.json");
  EXPECT_TRUE(log_->lines.empty());
  // The trial directory itself stays in place; only the package file inside it must be gone.
  EXPECT_TRUE(fs::is_directory(internal::packager::TemporaryPackagesDir()));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DevelopControllerTest, FatalFindingsAreLoggedOneByOneAndNothingIsSent) {
  tests::e2e::Extension ext;
  // A warning (an unignored node_modules) beside a fatal finding (no logo).
  ext.Mkdir("node_modules/x");
  ext.Write("node_modules/x/a.js", "1");
  ext.Remove("assets/images/logo.svg");
  auto res = controller_.DevelopPrereleaseExtension(ctx_, platform::fsutil::OpenedRoot::Open(ext.Path(), "the extension root"), {});
  ASSERT_FALSE(res);
  // One warning plus at least one fatal finding gives two or more logged lines.
  ASSERT_GE(log_->lines.size(), 2u);
  std::string want = "failed validation:";
  for (const auto& line : log_->lines) {
    EXPECT_TRUE(line.starts_with("- ")) << line;
    // The expected error is rebuilt from the logged lines. Each is joined after the "failed
    // validation:" header with a newline, the same way the controller builds it.
    want += "\n" + line;
  }
  EXPECT_EQ(res.error().Text(), want);
  // The warning travels with the fatal finding into both the log and the returned error.
  EXPECT_NE(want.find("[Warning]"), std::string::npos) << want;
  EXPECT_EQ(develop_->updates, 0);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DevelopControllerTest, PackageLimitsAndRegistryFailuresAreReturnedUnlogged) {
  tests::e2e::Extension ext;
  // Over the 32 MiB limit: a sparse file the size of the limit plus a byte.
  {
    std::ofstream big(ext.Root() / "plugins/p1/public/big.bin", std::ios::binary);
    // Seeking to kMaxBytes and writing one byte makes a file of kMaxBytes + 1 bytes without
    // writing the zeros, one byte over the limit.
    big.seekp(static_cast<std::streamoff>(internal::packager::kMaxBytes));
    big.put('x');
  }
  auto tooBig = controller_.DevelopPrereleaseExtension(ctx_, platform::fsutil::OpenedRoot::Open(ext.Path(), "the extension root"), {});
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(develop_->updates, 0);
  EXPECT_TRUE(log_->lines.empty()) << log_->lines[0];

  // Removing the oversize file lets the second call pass packaging and reach the fake service,
  // which now fails.
  fs::remove(ext.Root() / "plugins/p1/public/big.bin");
  develop_->answer = platform::Fail("Error: the registry refused. Try running command again.");
  auto refused = controller_.DevelopPrereleaseExtension(ctx_, platform::fsutil::OpenedRoot::Open(ext.Path(), "the extension root"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Error: the registry refused. Try running command again.");
  // The update was attempted exactly once, and its error text came back unchanged.
  EXPECT_EQ(develop_->updates, 1);
  EXPECT_TRUE(log_->lines.empty());
  // Neither the packaging failure nor the refused update leaves a package file behind.
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace internal::controller
