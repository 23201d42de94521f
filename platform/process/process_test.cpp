#include "platform/process/process.h"

#include <gtest/gtest.h>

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

}  // namespace
