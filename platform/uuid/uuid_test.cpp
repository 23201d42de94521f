/*
 * Tests a mixed-case parse and its lower-case round trip, the error text each malformed input
 * yields, and that NewV4 gives distinct version 4 values.
 */
#include "platform/uuid/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace platform::uuid {
namespace {

TEST(UUID, ParseCanonical) {
  // Byte 6 of this value is 0x11, so its version nibble is 1.
  auto u = Parse("6BA7B810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(ToString(*u), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(Version(*u), 1);
}

TEST(UUID, ParseErrors) {
  // Hyphens are checked before digits, so a shifted hyphen gives the format error even at the
  // right length. The control byte 0x01 gets no quoted form.
  struct Case {
    std::string in, err;
  } cases[] = {
      {"6ba7b8109dad11d180b400c04fd430c8",
       "uuid: incorrect UUID length: 6ba7b8109dad11d180b400c04fd430c8"},
      {"6ba7b810-9dad-11d1-80b4_00c04fd430c8",
       "uuid: incorrect UUID format 6ba7b810-9dad-11d1-80b4_00c04fd430c8"},
      {"6ba7b81-09dad-11d1-80b4-00c04fd430c8",
       "uuid: incorrect UUID format 6ba7b81-09dad-11d1-80b4-00c04fd430c8"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "encoding/hex: invalid byte: U+0067 'g'"},
      {"zba7b810-9dad-11d1-80b4-00c04fd430c8", "encoding/hex: invalid byte: U+007A 'z'"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430 8", "encoding/hex: invalid byte: U+0020 ' '"},
      {std::string("6ba7b810-9dad-11d1-80b4-00c04fd430\x01" "8"),
       "encoding/hex: invalid byte: U+0001"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

TEST(UUID, NewV4IsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = NewV4();
    ASSERT_TRUE(u);
    EXPECT_EQ(Version(*u), 4);
    // Top two bits of byte 8 must be 10, the variant NewV4 stamps.
    EXPECT_EQ((*u)[8] & 0xC0, 0x80);
    std::string s = ToString(*u);
    ASSERT_TRUE(Parse(s));
    seen.insert(s);
  }
  // All 64 strings must be distinct.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace platform::uuid
