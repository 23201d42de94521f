#pragma once
// Points in time that keep the zone offset they arrived with, and the RFC 3339
// forms the registry and the presenters use.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::timefmt {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
inline constexpr int64_t kZeroUnix = -62135596800;
// Seconds from the Unix epoch to 9999-12-31T23:59:59Z, the last second with a
// four-digit year. Conversions of outside values check against it.
inline constexpr int64_t kMaxUnix = 253402300799;

struct Time {
  int64_t unix_sec = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;              // 0 .. 999999999
  int32_t offset = 0;            // seconds east of UTC of the zone the time carries

  // The zero time 0001-01-01T00:00:00Z (any offset) is the "absent" time.
  bool IsZero() const { return unix_sec == kZeroUnix && nsec == 0; }

  // Comparisons by instant; the offset does not take part.
  bool Before(const Time& o) const {
    return unix_sec < o.unix_sec || (unix_sec == o.unix_sec && nsec < o.nsec);
  }
  bool After(const Time& o) const { return o.Before(*this); }
  bool Equal(const Time& o) const { return unix_sec == o.unix_sec && nsec == o.nsec; }

  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;
};

// The time at unix seconds (plus nsec) shown in a zone offset east of UTC.
Time Unix(int64_t sec, int32_t nsec = 0, int32_t offset = 0);
// The current time in the local zone.
Time Now();
// The same instant shown in UTC, or in the local zone at that instant.
Time InUTC(const Time& t);
Time InLocal(const Time& t);
// Offset in seconds east of UTC of the local zone at that instant.
int32_t LocalOffset(int64_t unix_sec);

// The clock reading of a time in the zone it carries.
struct Civil {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  int weekday = 1;  // 0 = Sunday
  int yday = 1;     // 1..366
};
Civil ToCivil(const Time& t);
// The time of a clock reading in a zone; fields out of range carry over.
Time FromCivil(const Civil& c, int32_t offset);

// Parses "2006-01-02T15:04:05Z07:00" with optional fractional seconds, keeping
// the offset ("Z" gives offset 0). Errors read like Go's time.Parse.
Result<Time> ParseRFC3339(std::string_view text);
// "2006-01-02T15:04:05Z07:00", no fraction; offset 0 writes "Z".
std::string FormatRFC3339(const Time& t);
// As FormatRFC3339 with the fraction, trailing zeros trimmed, only when non-zero
// (the form JSON carries).
std::string FormatRFC3339Nano(const Time& t);
// "2006-01-02 15:04:05" in the zone the time carries.
std::string FormatDateTime(const Time& t);

}  // namespace platform::timefmt
