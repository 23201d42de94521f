/*
 * Runs kolv's version command and checks that it exits with 0 and prints a line with the expected
 * prefix and a stable-build suffix.
 */
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {
using tests::support::Kolv;

TEST(VersionTest, PrintsTheThreeBuildValues) {
  Kolv kolv;
  auto r = kolv({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("kolv version 1.59.11, stable release, build ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("-stable\n")) << r.out;
}

}  // namespace
