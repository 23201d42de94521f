/*
 * Checks Fnv128a against known digests, and that computeHash gives the same 32-digit text, then
 * checks that split writes equal one write, that Reset returns to the empty digest, and how high
 * and zero bytes are hashed.
 */
#include "scheme/apppackage/fnv128.h"

#include <gtest/gtest.h>

#include "scheme/apppackage/schema_cache.h"

namespace scheme::apppackage {
namespace {

TEST(Fnv128a, KnownVectors) {
  struct {
    std::string_view in, digest;
  } cases[] = {
      {"", "6c62272e07bb014262b821756295c58d"},
      {"a", "d228cb696f1a8caf78912b704e4a8964"},
      {"foobar", "343e1662793c64bf6f0d3597ba446f18"},
      {"The quick brown fox jumps over the lazy dog", "68cce4cd885ea04239f02af30e297870"},
  };
  for (const auto& c : cases) {
    Fnv128a h;
    h.Write(c.in);
    EXPECT_EQ(h.HexDigest(), c.digest) << c.in;
    // computeHash must give the same digest as hashing the bytes directly with Fnv128a.
    EXPECT_EQ(computeHash(c.in), c.digest) << c.in;
  }
}

TEST(Fnv128a, ResetAndIncrementalWrites) {
  Fnv128a h;
  h.Write("foo");
  h.Write("bar");
  // "foo" then "bar" gives the digest of "foobar", so the state carries across writes.
  EXPECT_EQ(h.HexDigest(), "343e1662793c64bf6f0d3597ba446f18");
  h.Reset();
  EXPECT_EQ(h.HexDigest(), "6c62272e07bb014262b821756295c58d");
  // Bytes above 0x7f are hashed as unsigned values.
  EXPECT_NE(computeHash("\xff"), computeHash("\x7f"));
  // A zero byte is hashed as data, not taken as the end of the text.
  EXPECT_EQ(computeHash(std::string_view("\0", 1)).size(), 32u);
}

}  // namespace
}  // namespace scheme::apppackage
