/*
 * Tests the self-update against a local fake download server and a test signer. Each SelfUpdate
 * test starts from a directory holding only an old shell-script "kolv". It publishes a release,
 * runs RunUpdate or replaceExecutable, and then checks the requests made, the notice printed, the
 * file left behind and what the re-run wrote beside itself. The new build is a script stamped,
 * through the test support, with the identifiers the tests publish. Failure cases check the exact
 * error line and that ExpectUntouched finds neither a backup nor a partial file.
 */
#include "cmd/kolv/commands/selfupdate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>

#include "tests/e2e/selfupdate_support.h"
#include "tests/support/support.h"

namespace cmd::kolv::commands {
namespace {

namespace fs = std::filesystem;
using tests::e2e::ReleaseSigner;
using tests::e2e::RequestedPaths;
using tests::support::FakeServer;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::TempDir;
using tests::support::WriteFile;

const std::string& kStable = tests::e2e::kStableChannel;
const std::string& kBeta = tests::e2e::kBetaChannel;
// ExpectUntouched compares the executable against these exact bytes.
const std::string kOld = "#!/bin/sh\necho old build\n";
// The new build records what it was started with and ends with code 3.
const std::string kNew = tests::e2e::Stamped(
    "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s|' \"$@\" > \"$d/args\"\n"
    "printf '%s' \"$KOLV_SELF_UPDATED\" > \"$d/marker\"\nexit 3\n",
    {"def456", "def456-beta", "other"});

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "kolv";
    WriteFile(exe_, kOld);
    // The old file starts as owner-only (0700), so the 0755 checked after an install comes from
    // the install itself.
    fs::permissions(exe_, fs::perms::owner_all);
  }
  UpdateOptions Options() {
    UpdateOptions o;
    o.downloadArea = server_.Url();
    o.publicKey = signer_.PublicKey();
    o.build = "abc123-stable";
    o.executable = exe_.string();
    // The last argument holds a space, a semicolon and "$(x)". The script records it unchanged
    // only if arguments reach it as separate entries with no shell in between.
    o.arguments = std::vector<std::string>{"view", "team", "--team", "a b;$(x)"};
    o.out = &out_;
    return o;
  }
  void Publish(const std::string& base, const std::string& build, const std::string& exe, const std::string& sig) {
    tests::e2e::PublishRelease(server_, base, build, exe, sig);
  }
  std::vector<std::string> Paths() const { return RequestedPaths(server_); }
  // Passes only if the executable still has the old bytes and "kolv" is the directory's only
  // entry.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(exe_), kOld);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kolv"}) << "no backup or partial file left";
  }

  TempDir dir_;
  fs::path exe_;
  FakeServer server_;
  ReleaseSigner signer_;
  std::ostringstream out_;
};

TEST(UpdateChannel, OnlyExactBetaIsBeta) {
  EXPECT_EQ(updateChannel("beta"), "beta");
  for (const char* r : {"", "BETA", "stable", "nightly"}) EXPECT_EQ(updateChannel(r), "stable") << r;
  EXPECT_EQ(channelBase("https://dl.example", "beta"), "https://dl.example/static/plugin-framework/downloads/beta/linux");
}

TEST_F(SelfUpdate, SameBuildDownloadsNothing) {
  // This trims to our own build, so sha.txt is the only request and nothing is printed.
  Publish(kStable, " abc123-stable\r\n", kNew, signer_.SignatureFile(kNew));
  auto r = RunUpdate("", Options());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->current);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Paths(), std::vector<std::string>{kStable + "/sha.txt"});
  ExpectUntouched();
}

// The marker stops the update loop, never the update the user asked for.
TEST_F(SelfUpdate, ARunStartedByAnUpdateChecksOnlyForAnotherChannel) {
  // Stable names "other", so any check that reaches stable updates. Beta names the stamped
  // "def456-beta".
  Publish(kStable, "other", kNew, signer_.SignatureFile(kNew));
  Publish(kBeta, "def456-beta", kNew, signer_.SignatureFile(kNew));
  struct Case {
    std::string updatedTo, release;
    bool automatic, checks;
  } cases[] = {
      {"stable", "", true, false},   {"beta", "beta", true, false}, {"1", "", true, false},
      {"stable", "", false, false},  {"beta", "beta", false, false},
      {"stable", "beta", false, true}, {"beta", "", false, true}, {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updatedTo + " " + c.release + (c.automatic ? " automatic" : " command"));
    // Each case clears the request log and restores the old file, because a checking case replaces
    // and re-runs it.
    server_.Clear();
    WriteFile(exe_, kOld);
    auto o = Options();
    o.updatedTo = c.updatedTo;
    o.automatic = c.automatic;
    auto r = RunUpdate(c.release, o);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->current, !c.checks);
    EXPECT_EQ(server_.Requests().empty(), !c.checks);
  }
}

TEST_F(SelfUpdate, NewBuildIsVerifiedPutInPlaceAndRunAgain) {
  Publish(kBeta, "def456-beta\n", kNew, signer_.SignatureFile(kNew));
  auto r = RunUpdate("beta", Options());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(r->current);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(out_.str(), "kolv is updating to the latest beta release, please wait...\n");
  // The order matters: the signature is fetched only after the executable has been downloaded.
  EXPECT_EQ(Paths(), (std::vector<std::string>{kBeta + "/sha.txt", kBeta + "/kolv", kBeta + "/kolv.sig"}));
  EXPECT_EQ(ReadFile(exe_), kNew);
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(ReadFile(dir_ / "args"), "view|team|--team|a b;$(x)|");
  EXPECT_EQ(ReadFile(dir_ / "marker"), "beta") << "the channel updated to";
  // The backup kept during the rename is gone after a successful install.
  EXPECT_FALSE(fs::exists(dir_ / "kolv.bak"));
}

TEST_F(SelfUpdate, RawSignatureBytesAreAcceptedToo) {
  // The signature is published as raw bytes, not as Base64 text.
  Publish(kStable, "def456", kNew, signer_.Sign(kNew));
  auto r = RunUpdate("", Options());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exitCode, 3);
}

TEST_F(SelfUpdate, CheckFailures) {
  struct Case {
    std::string name;
    int status;
    std::string body;
  } cases[] = {{"missing", 404, "not found"}, {"server error", 500, ""}, {"empty", 200, " \n"}};
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", kStable + "/sha.txt", Reply{.status = c.status, .body = c.body});
    auto o = Options();
    o.downloadArea = server.Url();
    auto r = RunUpdate("stable", o);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(),
              "Error: Failed to retrieve latest verison for kolv: unable to check latest version of kolv. "
              "Try running command again.")
        << c.name;
  }
  auto o = Options();
  // Nothing listens on port 1, so the connection itself fails.
  o.downloadArea = "http://127.0.0.1:1";
  EXPECT_FALSE(RunUpdate("", o).has_value()) << "nothing listening";
  ExpectUntouched();
}

TEST_F(SelfUpdate, NothingIsReplacedUnlessTheSignatureMatches) {
  ReleaseSigner other;
  std::string flipped = signer_.Sign(kNew);
  // One bit of the first signature byte is flipped.
  flipped[0] ^= 1;
  struct Case {
    std::string name, sig;
    int sig_status;
    std::string reason;
  } cases[] = {
      {"signed by another key", other.SignatureFile(kNew), 200, "the signature of the latest version of kolv does not match"},
      {"altered signature", platform::crypto::Base64Encode(flipped), 200, "the signature of the latest version of kolv does not match"},
      {"signature of another file", signer_.SignatureFile(kOld), 200, "the signature of the latest version of kolv does not match"},
      {"malformed", "not a signature", 200, "the signature of the latest version of kolv is malformed"},
      {"not published", "", 404, "unable to download the signature of the latest version of kolv"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", kStable + "/sha.txt", Reply{.body = "def456"});
    server.On("GET", kStable + "/kolv", Reply{.body = kNew});
    server.On("GET", kStable + "/kolv.sig", Reply{.status = c.sig_status, .body = c.sig});
    auto o = Options();
    o.downloadArea = server.Url();
    auto r = RunUpdate("", o);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), "Error: Failed to retrieve latest kolv binary: " + c.reason + ". Try running command again.")
        << c.name;
    ExpectUntouched();
  }
}

TEST_F(SelfUpdate, BadPublicKeySettingRefusesTheUpdate) {
  Publish(kStable, "def456", kNew, signer_.SignatureFile(kNew));
  auto o = Options();
  // This setting is refused by the key check before any signature request.
  o.publicKey = "c2hvcnQ=";
  auto r = RunUpdate("", o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "Error: Failed to retrieve latest kolv binary: the setting update-public-key is not a Base64 Ed25519 "
            "public key. Try running command again.");
  ExpectUntouched();
}

TEST_F(SelfUpdate, FailedExecutableDownload) {
  server_.On("GET", kStable + "/sha.txt", Reply{.body = "def456"});
  // Denying the executable gives the generic download failure, after the notice has already been
  // printed.
  server_.On("GET", kStable + "/kolv", Reply{.status = 403, .body = "denied"});
  auto r = RunUpdate("", Options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "Error: Failed to retrieve latest kolv binary: unable to download latest version of kolv. "
            "Try running command again.");
  EXPECT_EQ(out_.str(), "kolv is updating to the latest stable release, please wait...\n");
  ExpectUntouched();
}

TEST_F(SelfUpdate, NewBuildThatCannotStartIsReported) {
  // This is signed and passes the stamp check but is not a runnable file, so the failure comes
  // only from starting it.
  const std::string garbage = "\x7f" "ELF not really\nkolv-build: def456\n";
  Publish(kStable, "def456", garbage, signer_.SignatureFile(garbage));
  auto r = RunUpdate("", Options());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("cannot start"), std::string::npos) << r.error().Text();
}

// A write that fails part-way (here: the file size limit) leaves the old
// executable under its own name and no partial file beside it.
TEST_F(SelfUpdate, FailedWriteKeepsTheOldExecutable) {
  // SIGXFSZ is ignored so that exceeding the size limit makes the write fail with an error rather
  // than kill the test process.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // With a 16-byte limit, the 4096-byte write fails part-way through.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = replaceExecutable(exe_.string(), std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(r.has_value());
  // The error text comes from the failed write.
  EXPECT_NE(r.error().Text().find("write "), std::string::npos) << r.error().Text();
  ExpectUntouched();
}

TEST_F(SelfUpdate, ReplaceWorksWhenNoFileIsThereYet) {
  // With no file at the path, the install must still work and leave exactly one "kolv" holding
  // kOld.
  fs::remove(exe_);
  ASSERT_TRUE(replaceExecutable(exe_.string(), kOld).has_value());
  ExpectUntouched();
}

TEST(SelfUpdatePlatform, FindsItselfAndItsArguments) {
  auto self = executablePath();
  ASSERT_TRUE(self.has_value()) << self.error().Text();
  EXPECT_TRUE(fs::equivalent(*self, "/proc/self/exe"));
  auto args = processArguments();
  // The program name is dropped, so the executable's path is not among the arguments.
  EXPECT_EQ(std::find(args.begin(), args.end(), *self), args.end()) << "the program name is left out";
}

}  // namespace
}  // namespace cmd::kolv::commands
