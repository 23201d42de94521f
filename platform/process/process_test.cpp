#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/exits/exits.h"
#include "tests/support/support.h"

namespace {
using platform::process::Options;
namespace proc = platform::process;

TEST(ProcessTest, CapturesOutputsExitCodeAndInput) {
  Options o;
  o.argv = {"sh", "-c", "cat; echo err >&2; exit 3"};
  o.input = "piped input\n";
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "piped input\n");
  EXPECT_EQ(r->err, "err\n");
}

// A child that leaves its input unread neither ends this process nor leaves
// SIGPIPE ignored for the rest of it.
TEST(ProcessTest, AChildThatReadsNoInputLeavesSigpipeAsItWas) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  Options o;
  o.argv = {"sh", "-c", "exit 4"};
  o.input = std::string(4 << 20, 'x');  // more than a pipe holds
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 4);
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ProcessTest, CombinedOutputKeepsTheOrderOfWrites) {
  Options o;
  o.argv = {"sh", "-c", "echo one; echo two >&2; echo three"};
  o.combine_output = true;
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out, "one\ntwo\nthree\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessTest, ArgumentsAreNotShellExpanded) {
  Options o;
  o.argv = {"printf", "%s", "$HOME;`id`"};
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "$HOME;`id`");
}

TEST(ProcessTest, EnvironmentAndMissingProgram) {
  Options o;
  o.argv = {"sh", "-c", "printf %s \"$KOLV_X\""};
  o.env = platform::process::Environment();
  platform::process::SetEnv(*o.env, "KOLV_X", "value");
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "value");

  Options missing;
  missing.argv = {"kolv-no-such-program-xyz"};
  EXPECT_FALSE(proc::Run(missing).has_value());
}

// The mask of one "Sig..." line of /proc/<pid>/status.
unsigned long long StatusMask(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 16);
  }
  return ~0ull;
}

TEST(ProcessTest, ChildrenStartWithDefaultSignalsWhateverThisProcessChanged) {
  platform::exits::Install();  // the dispositions this process started with are recorded
  struct sigaction ignore {}, old_usr1 {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);
  Options o;
  o.argv = {"sh", "-c", "exec cat /proc/self/status"};
  int started = 0;
  o.started = [&](int pid) { started = pid; };
  auto r = proc::Run(o);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_GT(started, 0);
  const auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_EQ(StatusMask(r->out, "SigIgn") & (bit(SIGUSR1) | bit(SIGPIPE)), 0u) << r->out;
  EXPECT_EQ(StatusMask(r->out, "SigBlk") & bit(SIGUSR2), 0u) << r->out;
}

TEST(ProcessTest, AChildKilledByASignalIsReportedWithIt) {
  Options o;
  o.argv = {"sh", "-c", "kill -TERM $$"};
  auto r = proc::Run(o);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->exit_code, 128 + SIGTERM);
}


namespace lookup {

namespace fs = std::filesystem;

// A directory of its own, made the working directory for the test's life.
class ProcessLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    const char* p = std::getenv("PATH");
    saved_path_ = p ? std::optional<std::string>(p) : std::nullopt;
    fs::current_path(dir_.Path());
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  // An executable script at rel (below the directory) that says who it is.
  void Program(const std::string& rel) {
    tests::support::WriteFile(dir_ / rel, "#!/bin/sh\necho " + rel + "\n");
    fs::permissions(dir_ / rel, fs::perms::owner_all);
  }
  tests::support::TempDir dir_;
  fs::path saved_cwd_;
  std::optional<std::string> saved_path_;
};

// Empty, "." and relative entries of PATH name the working directory (an
// extension's, say): a program there never runs, one on an absolute entry
// does, whatever their order.
TEST_F(ProcessLookupTest, ProgramsAreFoundOnlyThroughAbsoluteEntries) {
  Program("kolv-probe");
  Program("rel/kolv-probe");
  Program("bin/kolv-probe");
  Program("bin/plain-file");
  fs::permissions(dir_ / "bin/plain-file", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir_ / "dir/kolv-probe");
  const std::string bin = (dir_ / "bin").string();
  struct Case {
    std::string path;
    std::string runs;  // "": not found
  };
  const std::vector<Case> cases = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"rel", ""},
      {"./rel:rel/", ""},
      {":" + bin, "bin/kolv-probe\n"},
      {".:rel:" + bin + ":", "bin/kolv-probe\n"},
      {bin + "/", "bin/kolv-probe\n"},
      {(dir_ / "dir").string() + ":" + bin, "bin/kolv-probe\n"},  // a directory of that name is passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    ::setenv("PATH", c.path.c_str(), 1);
    auto found = proc::LookPath("kolv-probe");
    Options o;
    o.argv = {"kolv-probe"};
    auto r = proc::Run(o);
    if (c.runs.empty()) {
      EXPECT_FALSE(found);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "process: cannot start kolv-probe: executable file not found in $PATH");
    } else {
      ASSERT_TRUE(found) << found.error().Text();
      EXPECT_EQ(*found, bin + "/kolv-probe");
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->out, c.runs);
    }
  }
  ::setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(proc::LookPath("plain-file")) << "not executable";
  ::setenv("PATH", (dir_ / "dir").c_str(), 1);
  EXPECT_FALSE(proc::LookPath("kolv-probe")) << "a directory";
  // A name with a slash is the caller's path, as given.
  auto given = proc::LookPath("rel/kolv-probe");
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, "rel/kolv-probe");
}

TEST(ProcessTest, TheChildsPathKeepsOnlyAbsoluteEntries) {
  struct Case {
    std::string path;
    std::optional<std::string> kept;  // nullopt: no PATH at all
  };
  const std::vector<Case> cases = {
      {"/usr/bin:/bin", "/usr/bin:/bin"},
      {":/usr/bin::.:rel:/bin:", "/usr/bin:/bin"},
      {"", std::nullopt},
      {".:rel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    std::vector<std::string> env = {"HOME=/h", "PATH=" + c.path, "MYPATH=.:x"};
    proc::KeepAbsolutePath(env);
    std::vector<std::string> want = {"HOME=/h"};
    if (c.kept) want.push_back("PATH=" + *c.kept);
    want.push_back("MYPATH=.:x");
    EXPECT_EQ(env, want);
  }
  // What the child itself is given.
  Options o;
  o.argv = {"/usr/bin/env"};
  o.env = std::vector<std::string>{"PATH=::/usr/bin:sub:/bin", "X=1"};
  auto r = proc::Run(o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "PATH=/usr/bin:/bin\nX=1\n");
  o.env = std::vector<std::string>{"PATH=.:", "X=1"};
  r = proc::Run(o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "X=1\n");
}

}  // namespace lookup

// A child that writes without end is read to its end, and only the last
// kMaxCapturedBytes of each stream are held, with the count of the rest.
TEST(ProcessTest, CapturedOutputKeepsTheEndOfEachStream) {
  struct Case {
    std::size_t bytes;  // written to each stream before its last line
    std::uint64_t left_out;
  };
  const std::size_t keep = proc::kMaxCapturedBytes;
  const std::string last = "the end\n";
  const std::vector<Case> cases = {
      {0, 0},
      {keep - last.size(), 0},
      {keep - last.size() + 1, 1},
      {3 * keep + 17, 3 * keep + 17 - (keep - last.size())},
      {64u << 20, (64u << 20) - (keep - last.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Options o;
    const std::string n = std::to_string(c.bytes);
    o.argv = {"sh", "-c", "head -c " + n + " /dev/zero; echo 'the end'; head -c " + n + " /dev/zero >&2; echo 'the end' >&2"};
    auto r = proc::Run(o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->out_left_out, c.left_out);
    EXPECT_EQ(r->err_left_out, c.left_out);
    EXPECT_EQ(r->out.size(), std::min<std::size_t>(keep, c.bytes + last.size()));
    EXPECT_EQ(r->err.size(), r->out.size());
    EXPECT_TRUE(r->out.ends_with(last));
    EXPECT_TRUE(r->err.ends_with(last));
  }
  EXPECT_EQ(proc::LeftOutNote(0), "");
  EXPECT_EQ(proc::LeftOutNote(123), "[123 earlier bytes left out]\n");

  // A caller that reads the whole output says so.
  Options whole;
  whole.argv = {"head", "-c", "200000", "/dev/zero"};
  whole.keep_bytes = proc::kKeepEverything;
  auto r = proc::Run(whole);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 200000u);
  EXPECT_EQ(r->out_left_out, 0u);
}

}  // namespace
