/*
 * Checks that a failure built from a wrapped error keeps both texts along its cause chain, that
 * Find reaches a payload attached to the cause, and that Is matches a tag payload on the error
 * itself or on any cause.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace {

struct RecordPayload {
  std::string code;
};
struct SentinelTag {};

platform::Result<int> Parse(bool ok) {
  if (!ok) return platform::Fail(platform::Error("outer", platform::Error("inner").With(RecordPayload{"X_1"})));
  return 7;
}

TEST(ErrorTest, PayloadSurvivesAlongCauseChain) {
  auto r = Parse(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "outer");
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text(), "inner");
  const RecordPayload* p = r.error().Find<RecordPayload>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->code, "X_1");
  EXPECT_FALSE(platform::Is<SentinelTag>(r.error()));
  EXPECT_EQ(*Parse(true), 7);
}

TEST(ErrorTest, SentinelByTag) {
  platform::Error e = platform::Error("controller: no namespaces found").With(SentinelTag{});
  EXPECT_TRUE(platform::Is<SentinelTag>(e));
  // The cause is taken by value, so e is copied in and its tag is still found one level down.
  platform::Error wrapped("wrapped", e);
  EXPECT_TRUE(platform::Is<SentinelTag>(wrapped));
}

}  // namespace
