// The self-update of a copy of the built kolv against a fake download area.
// The copy lives in a temporary directory, so the build output is never
// replaced.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cmd/kolv/commands/selfupdate.h"
#include "platform/process/process.h"
#include "tests/e2e/selfupdate_support.h"
#include "tests/support/skips.h"
#include "tests/support/support.h"

#ifndef KOLV_EXE
#define KOLV_EXE "kolv"
#endif

namespace {

namespace fs = std::filesystem;
using tests::e2e::ReleaseSigner;
using tests::support::FakeServer;
using tests::support::Gate;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::Request;
using tests::support::TempDir;
using tests::support::WriteFile;

const std::string& kStable = tests::e2e::kStableChannel;
const std::string& kBeta = tests::e2e::kBetaChannel;
// The "new build": says who it is, what it got, and ends with code 3.
const std::string kNewBuild = tests::e2e::Stamped(
    "#!/bin/sh\necho \"new build: $*\"\necho \"marker: $KOLV_SELF_UPDATED\"\nexit 3\n",
    {"0000000-stable", "0000000-beta"});

class SelfUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "kolv";
    fs::copy_file(KOLV_EXE, exe_);
    auto own = Start({"--disable-autoupdate", "version"});
    ASSERT_EQ(own.exit_code, 0) << own.err;
    // "kolv version V, C release, build B"
    auto at = own.out.rfind("build ");
    ASSERT_NE(at, std::string::npos) << own.out;
    build_ = own.out.substr(at + 6);
    while (!build_.empty() && (build_.back() == '\n' || build_.back() == '\r')) build_.pop_back();
  }

  // The copy's environment: a private home and the download area aimed at
  // the fake server; the automatic update stays on unless the test says so.
  std::vector<std::string> Environment(std::vector<std::string> extra_env) const {
    std::vector<std::string> env{"HOME=" + home_.Path().string(), "PATH=/usr/bin:/bin",
                                 "KOLV_DOWNLOAD_AREA=" + server_.Url(), "KOLV_UPDATE_PUBLIC_KEY=" + signer_.PublicKey()};
    for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(k)) env.push_back(std::string(k) + "=" + v);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }
  tests::support::Run Start(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) const {
    platform::process::Options o;
    o.argv = {exe_.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Environment(std::move(extra_env));
    o.keep_bytes = platform::process::kKeepEverything;
    auto r = platform::process::Run(o);
    if (!r) return tests::support::Run{.exit_code = -1, .err = r.error().Text()};
    return tests::support::Run{.exit_code = r->exit_code, .out = r->out, .err = r->err};
  }

  // The copy in the background, for a signal at a chosen moment.
  std::unique_ptr<tests::support::Started> StartInBackground(const std::vector<std::string>& args) const {
    tests::support::Started::Options o;
    o.argv = {exe_.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Environment({});
    o.dir = dir_.Path();
    return std::make_unique<tests::support::Started>(o);
  }

  void Publish(const std::string& base, const std::string& latest, const std::string& sig,
               const std::string& build = kNewBuild) {
    tests::e2e::PublishRelease(server_, base, latest + "\n", build, sig);
  }
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Whether the copy still holds the build it was made from.
  bool Original() const { return tests::support::SameBytes(exe_, KOLV_EXE); }
  std::vector<std::string> Paths() const { return tests::e2e::RequestedPaths(server_); }

  TempDir dir_, home_;
  fs::path exe_;
  std::string build_;
  FakeServer server_;
  ReleaseSigner signer_;
};

TEST_F(SelfUpdateE2E, CurrentBuildRunsTheCommand) {
  Publish(kStable, build_, signer_.SignatureFile(kNewBuild));
  auto r = Start({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("kolv version ")) << r.out;
  EXPECT_EQ(Paths(), std::vector<std::string>{kStable + "/sha.txt"});
  EXPECT_TRUE(Original()) << "the copy is unchanged";
}

TEST_F(SelfUpdateE2E, NewBuildReplacesTheCopyAndRunsTheSameCommand) {
  Publish(kStable, "0000000-stable", signer_.SignatureFile(kNewBuild));
  auto r = Start({"--local-port", "80 80; $(touch pwned)", "version"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "kolv is updating to the latest stable release, please wait...\n"
            "new build: --local-port 80 80; $(touch pwned) version\nmarker: stable\n");
  EXPECT_TRUE(ReadFile(exe_) == kNewBuild) << "the copy is the new build";
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(dir_ / "kolv.bak"));
}

TEST_F(SelfUpdateE2E, BadSignatureReplacesNothing) {
  ReleaseSigner stranger;
  Publish(kStable, "0000000-stable", stranger.SignatureFile(kNewBuild));
  auto r = Start({"version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "kolv is updating to the latest stable release, please wait...\n");
  EXPECT_EQ(r.err,
            "Error: Failed to retrieve latest kolv binary: the signature of the latest version of kolv does not "
            "match. Try running command again.\n");
  EXPECT_TRUE(Original()) << "the copy is unchanged";
  EXPECT_EQ(fs::directory_iterator(dir_.Path())->path(), exe_) << "nothing left beside it";
}

// A valid signature says only that the key's owner built the file: a build
// other than the one sha.txt names (an older one, the other channel's, one
// that names no build) is refused, and the copy stays as it was.
TEST_F(SelfUpdateE2E, AValidlySignedOtherBuildIsRefused) {
  const std::string script = "#!/bin/sh\necho \"other build\"\nexit 3\n";
  struct Case {
    const char* name;
    std::string build;
  } cases[] = {
      {"an older build", tests::e2e::Stamped(script, {"1111111-stable"})},
      {"the other channel's", tests::e2e::Stamped(script, {"0000000-beta"})},
      {"a longer identifier", tests::e2e::Stamped(script, {"0000000-stable-old"})},
      {"a shorter identifier", tests::e2e::Stamped(script, {"0000000-stabl"})},
      {"no identifier", script},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Clear();
    Publish(kStable, "0000000-stable", signer_.SignatureFile(c.build), c.build);
    auto r = Start({"version"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "kolv is updating to the latest stable release, please wait...\n");
    EXPECT_EQ(r.err,
              "Error: Failed to retrieve latest kolv binary: the downloaded kolv is validly signed but is not the "
              "build that sha.txt names. Try running command again.\n");
    EXPECT_TRUE(Original()) << "the copy is unchanged";
    EXPECT_EQ(Beside(), std::vector<std::string>{"kolv"});
  }
}

// What the update reads from a downloaded build, the built tool carries.
TEST_F(SelfUpdateE2E, TheBuiltToolNamesItsOwnBuild) {
  const std::string bytes = ReadFile(KOLV_EXE);
  EXPECT_TRUE(cmd::kolv::commands::namesBuild(bytes, build_)) << build_;
  EXPECT_FALSE(cmd::kolv::commands::namesBuild(bytes, build_.substr(0, build_.size() - 1)));
}

TEST_F(SelfUpdateE2E, MissingVersionFileStopsEveryCommandUnlessDisabled) {
  auto r = Start({"version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Failed to retrieve latest verison for kolv: unable to check latest version of kolv. "
            "Try running command again.\n");
  auto by_env = Start({"version"}, {"KOLV_DISABLE_AUTOUPDATE=true"});
  EXPECT_EQ(by_env.exit_code, 0) << by_env.err;
  auto by_flag = Start({"--disable-autoupdate", "version"});
  EXPECT_EQ(by_flag.exit_code, 0) << by_flag.err;
  EXPECT_EQ(server_.Requests().size(), 1u) << "only the first run asked";
}

TEST_F(SelfUpdateE2E, UpdateCommandFollowsTheReleaseFlag) {
  Publish(kBeta, "0000000-beta", signer_.SignatureFile(kNewBuild));
  Publish(kStable, build_, signer_.SignatureFile(kNewBuild));
  auto r = Start({"update", "kolv", "--release", "beta"}, {"KOLV_DISABLE_AUTOUPDATE=true"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "kolv is updating to the latest beta release, please wait...\n"
            "new build: update kolv --release beta\nmarker: beta\n");
  EXPECT_EQ(Paths(), (std::vector<std::string>{kBeta + "/sha.txt", kBeta + "/kolv", kBeta + "/kolv.sig"}));

  server_.Clear();
  fs::copy_file(KOLV_EXE, exe_, fs::copy_options::overwrite_existing);
  auto upper = Start({"update", "-r", "BETA"}, {"KOLV_DISABLE_AUTOUPDATE=true"});
  EXPECT_EQ(upper.exit_code, 0) << upper.err;
  EXPECT_EQ(Paths(), std::vector<std::string>{kStable + "/sha.txt"}) << "BETA is not beta";
}

// After an automatic update the new run skips its own check, but the update
// command it runs still asks for the channel the user named.
TEST_F(SelfUpdateE2E, AfterAnAutomaticUpdateTheUpdateCommandStillAsksForItsChannel) {
  Publish(kBeta, "0000000-beta", signer_.SignatureFile(kNewBuild));
  Publish(kStable, "0000000-stable", signer_.SignatureFile(kNewBuild));
  auto checked = Start({"version"}, {"KOLV_SELF_UPDATED=stable"});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_TRUE(server_.Requests().empty()) << "no second automatic check";

  auto r = Start({"update", "kolv", "--release", "beta"}, {"KOLV_SELF_UPDATED=stable"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "kolv is updating to the latest beta release, please wait...\n"
            "new build: update kolv --release beta\nmarker: beta\n");
  EXPECT_EQ(Paths(), (std::vector<std::string>{kBeta + "/sha.txt", kBeta + "/kolv", kBeta + "/kolv.sig"}));
}

// The server holds the new build back: the download has begun into a file
// beside the executable when the update is stopped.
TEST_F(SelfUpdateE2E, AnInterruptedDownloadLeavesNoPartialExecutable) {
  Gate gate;
  server_.On("GET", kStable + "/kolv", [&gate](const Request&) {
    gate.Pass();
    return Reply{.body = kNewBuild, .content_type = "application/octet-stream"};
  });
  Publish(kStable, "0000000-stable", signer_.SignatureFile(kNewBuild));
  auto run = StartInBackground({"version"});
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_EQ(Beside(), (std::vector<std::string>{"kolv", "kolv.new." + std::to_string(run->Pid())}));
  run->Signal(SIGTERM);
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  EXPECT_EQ(Beside(), std::vector<std::string>{"kolv"});
  EXPECT_TRUE(Original()) << "the copy is unchanged";
}

// SIGTERM at each step of putting the new build in place (its backup link,
// the rename over the running file): the path names a working executable
// throughout, the old build or the new one, and nothing else is left.
TEST_F(SelfUpdateE2E, ASignalAtEachStepOfTheInstallLeavesAWorkingExecutable) {
  tests::support::SkippedCases skipped;
  for (const char* inject : {"link,linkat:signal=TERM", "rename,renameat,renameat2:signal=TERM"}) {
    SCOPED_TRACE(inject);
    const auto through = tests::support::Injecting(inject);
    if (through.empty()) {
      skipped.Add(inject, "strace cannot trace here");
      continue;
    }
    fs::copy_file(KOLV_EXE, exe_, fs::copy_options::overwrite_existing);
    server_.Clear();
    Publish(kStable, "0000000-stable", signer_.SignatureFile(kNewBuild));
    platform::process::Options o;
    o.argv = through;
    o.argv.push_back(exe_.string());
    o.argv.push_back("version");
    o.env = Environment({"ASAN_OPTIONS=detect_leaks=0"});
    auto r = platform::process::Run(o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit_code, 128 + SIGTERM) << r->err;
    EXPECT_EQ(Beside(), std::vector<std::string>{"kolv"});
    EXPECT_TRUE(Original() || ReadFile(exe_) == kNewBuild) << fs::file_size(exe_) << " bytes";
    EXPECT_EQ(::access(exe_.c_str(), X_OK), 0);
    auto again = Start({"--disable-autoupdate", "version"});
    EXPECT_TRUE(again.exit_code == 0 || again.exit_code == 3) << again.err;
  }
}

// Another run's update renames a new file over ours while we wait for the
// check: ours is updated at the path it started from, never as
// "kolv (deleted)".
TEST_F(SelfUpdateE2E, AnExecutableReplacedMeanwhileIsUpdatedAtItsPath) {
  Gate gate;
  server_.On("GET", kStable + "/sha.txt", [&gate](const Request&) {
    gate.Pass();
    return Reply{.body = "0000000-stable\n", .content_type = "text/plain"};
  });
  Publish(kStable, "0000000-stable", signer_.SignatureFile(kNewBuild));
  auto run = StartInBackground({"version"});
  ASSERT_TRUE(gate.WaitReached());
  fs::copy_file(KOLV_EXE, dir_ / "other");
  fs::permissions(dir_ / "other", static_cast<fs::perms>(0755));
  fs::rename(dir_ / "other", exe_);
  gate.Open();
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(Beside(), std::vector<std::string>{"kolv"});
  EXPECT_TRUE(ReadFile(exe_) == kNewBuild) << "the path is the new build";
}

// The new run records its signal dispositions and waits; Ctrl-C (to the
// whole group, as a terminal sends it) and a kill of the waiting run alone,
// with any signal whose default action ends a process, end it, and the
// waiting run ends the same way: the command ends once, and no run of it is
// left behind (here it would sleep on for a minute).
TEST_F(SelfUpdateE2E, TheNewRunStartsWithDefaultSignalsAndTheWaitingRunEndsAsItEnds) {
  const std::string waiting = tests::e2e::Stamped(
      "#!/bin/sh\nd=$(dirname \"$0\")\necho $$ > \"$d/ready\"\nexec sleep 60\n", {"0000000-stable"});
  struct Case {
    const char* name;
    bool group;
    int sig;
  } cases[] = {{"Ctrl-C", true, SIGINT},    {"kill", false, SIGTERM},  {"SIGUSR1", false, SIGUSR1},
               {"SIGALRM", false, SIGALRM}, {"SIGXCPU", false, SIGXCPU}, {"SIGRTMIN", false, SIGRTMIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "ready");
    fs::copy_file(KOLV_EXE, exe_, fs::copy_options::overwrite_existing);
    server_.Clear();
    Publish(kStable, "0000000-stable", signer_.SignatureFile(waiting), waiting);
    auto run = StartInBackground({"version"});
    // The shell makes the file before it writes the number: wait for the line.
    std::string ready;
    ASSERT_TRUE(tests::support::WaitUntil([&] {
      ready = fs::exists(dir_ / "ready") ? ReadFile(dir_ / "ready") : "";
      return ready.ends_with('\n');
    })) << run->Out() << run->Err();
    const pid_t newRun = std::atoi(ready.c_str());
    ASSERT_GT(newRun, 0);
    // Read once the shell has become sleep: a shell waiting for a child of
    // its own blocks signals for a moment.
    const fs::path proc = "/proc/" + std::to_string(newRun);
    ASSERT_TRUE(tests::support::WaitUntil([&] { return ReadFile(proc / "comm") == "sleep\n"; }));
    std::istringstream lines(ReadFile(proc / "status"));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("SigIgn:") && !line.starts_with("SigBlk:")) continue;
      ++seen;
      const unsigned long long bits = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, c.sig}) {
        EXPECT_EQ(bits & (1ull << (sig - 1)), 0u) << line << " " << sig;
      }
    }
    EXPECT_EQ(seen, 2);
    if (c.group) {
      run->SignalGroup(c.sig);
    } else {
      run->Signal(c.sig);
    }
    EXPECT_TRUE(tests::support::WaitUntil([&] { return ::kill(newRun, 0) != 0; }, std::chrono::seconds(20)))
        << "the new run still runs";
    auto r = run->Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 128 + c.sig) << r.err;
  }
}

}  // namespace
