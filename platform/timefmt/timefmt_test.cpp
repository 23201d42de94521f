/*
 * Checks the zero time, parsing that keeps the offset, writing back in RFC 3339 and clock forms,
 * the exact error text, comparison by instant, and the civil conversion with offsets and negative
 * nanoseconds.
 */
#include "platform/timefmt/timefmt.h"

#include <gtest/gtest.h>

namespace platform::timefmt {
namespace {

TEST(TimeFmt, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatDateTime(zero), "0001-01-01 00:00:00");
  // Unix(0) is the epoch, not the zero time, which sits at kZeroUnix.
  EXPECT_FALSE(Unix(0).IsZero());
  EXPECT_EQ(FormatRFC3339(Unix(0)), "1970-01-01T00:00:00Z");
}

// Offsets move the instant but not the reading. +02:00 is 7200 seconds earlier than Z (1709647629
// - 7200 = 1709640429), and -05:30 is 19800 seconds later (1709667429).
TEST(TimeFmt, ParseKeepsOffsetAndRoundTrips) {
  struct Case {
    const char* in;
    const char* nano;  // RFC 3339 with fraction as written back
    const char* clock;
    int64_t unix_sec;
  } cases[] = {
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z", "2024-03-05 14:07:09", 1709647629},
      {"2024-03-05T14:07:09+02:00", "2024-03-05T14:07:09+02:00", "2024-03-05 14:07:09",
       1709640429},
      {"2024-03-05T14:07:09.500-05:30", "2024-03-05T14:07:09.5-05:30", "2024-03-05 14:07:09",
       1709667429},
      {"2024-03-05T14:07:09.123456789Z", "2024-03-05T14:07:09.123456789Z",
       "2024-03-05 14:07:09", 1709647629},
      {"2024-03-05T14:07:09.000Z", "2024-03-05T14:07:09Z", "2024-03-05 14:07:09", 1709647629},
      {"2024-03-05T14:07:09+00:00", "2024-03-05T14:07:09Z", "2024-03-05 14:07:09", 1709647629},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", "2024-02-29 00:00:00", 1709164800},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z", "1969-12-31 23:59:59", -1},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00", kZeroUnix},
  };
  // The clock form shows the reading in the zone, so every case at 14:07:09 prints 14:07:09
  // whatever its offset.
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->unix_sec, c.unix_sec) << c.in;
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
    EXPECT_EQ(FormatDateTime(*t), c.clock);
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
}

// Syntax errors name the layout element and the remaining text; range errors and extra text use
// the shorter form without the layout.
TEST(TimeFmt, ParseErrors) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "parsing time \"\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"2006\""},
      {"2024-03-05", "parsing time \"2024-03-05\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
                     "\"\" as \"T\""},
      {"2024-03-05 14:07:09Z", "parsing time \"2024-03-05 14:07:09Z\" as "
                               "\"2006-01-02T15:04:05Z07:00\": cannot parse \" 14:07:09Z\" as "
                               "\"T\""},
      {"2024-03-05T14:07:09", "parsing time \"2024-03-05T14:07:09\" as "
                              "\"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {"2024-13-05T14:07:09Z", "parsing time \"2024-13-05T14:07:09Z\": month out of range"},
      {"2023-02-29T14:07:09Z", "parsing time \"2023-02-29T14:07:09Z\": day out of range"},
      {"2024-03-05T24:07:09Z", "parsing time \"2024-03-05T24:07:09Z\": hour out of range"},
      {"2024-03-05T14:07:09Zjunk",
       "parsing time \"2024-03-05T14:07:09Zjunk\": extra text: \"junk\""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().Text(), c.err);
  }
}

// a and b are the same instant in different zones, so Equal holds while == also compares the
// offset and fails.
TEST(TimeFmt, CompareByInstant) {
  auto a = *ParseRFC3339("2024-03-05T14:00:00+02:00");
  auto b = *ParseRFC3339("2024-03-05T12:00:00Z");
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a == b);
  auto c = *ParseRFC3339("2024-03-05T12:00:00.1Z");
  EXPECT_TRUE(b.Before(c));
  EXPECT_TRUE(c.After(a));
}

TEST(TimeFmt, CivilRoundTrip) {
  // 1709647629 is 14:07:09 UTC, and an offset of 3600 gives hour 15.
  Time t = Unix(1709647629, 42, 3600);
  Civil c = ToCivil(t);
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 5);
  EXPECT_EQ(c.hour, 15);
  EXPECT_EQ(c.weekday, 2);  // a Tuesday
  EXPECT_EQ(c.yday, 65);
  EXPECT_EQ(FromCivil(c, 3600), t);
  EXPECT_EQ(FormatRFC3339(InUTC(t)), "2024-03-05T14:07:09Z");
  EXPECT_EQ(Unix(10, -1).unix_sec, 9);
  EXPECT_EQ(Unix(10, -1).nsec, 999999999);
}

}  // namespace
}  // namespace platform::timefmt
