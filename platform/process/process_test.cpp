#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>

#include "platform/exits/exits.h"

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

}  // namespace
