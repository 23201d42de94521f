/*
 * Converts between instants held as Unix seconds, nanoseconds and a zone offset, and their
 * calendar reading in that offset. ToCivil and FromCivil shift by the offset and go through day
 * counts since 1970-01-01, using era arithmetic over 400-year cycles of 146097 days. Format and
 * ParseRFC3339 build on them; the parser checks syntax first, then trailing text, then field
 * ranges. Local offsets come from the C library's localtime_r.
 */
#include "platform/timefmt/timefmt.h"

#include <chrono>
#include <ctime>

namespace platform::timefmt {
namespace {

constexpr int64_t kSecPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so that the leap day ends a year: January and February belong to
  // the year before.
  y -= m <= 2;
  // Floors the division for negative years, so era -1 covers years -400 to -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: March 5 gives (153*0+2)/5+4 = 4, and January 1 (shifted month 10)
  // gives (1530+2)/5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080 = 719468.
  // Subtracting 719468 makes the epoch day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days of 4-, 100- and 400-year cycles, which gives a year of era from 0 to
  // 399. mp then counts months from March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February move forward into the next civil year.
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Rounds toward negative infinity, unlike /. FloorDiv(-1, 86400) is -1, so one second before the
// epoch is day -1 at second 86399.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Zero-pads the magnitude to width digits after any minus sign: -5 at width 4 gives -0005. Longer
// values are not cut.
void Pad(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  if (static_cast<int>(s.size()) < width) out.append(width - s.size(), '0');
  out += s;
}

std::string Format(const Time& t, bool nano, char sep) {
  Civil c = ToCivil(t);
  std::string out;
  Pad(out, c.year, 4);
  out.push_back('-');
  Pad(out, c.month, 2);
  out.push_back('-');
  Pad(out, c.day, 2);
  out.push_back(sep);
  Pad(out, c.hour, 2);
  out.push_back(':');
  Pad(out, c.minute, 2);
  out.push_back(':');
  Pad(out, c.second, 2);
  // The date-time form ends here, with no fraction or offset.
  if (sep == ' ') return out;
  // 500000000 pads to nine digits and trims to "5". A zero nsec writes no dot at all.
  if (nano && c.nsec != 0) {
    std::string frac;
    Pad(frac, c.nsec, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  if (t.offset == 0) {
    out.push_back('Z');
    return out;
  }
  int32_t off = t.offset;
  out.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  Pad(out, off / 3600, 2);
  out.push_back(':');
  // Offsets are written in whole minutes and any leftover seconds are dropped: 19800 gives 05:30.
  Pad(out, (off / 60) % 60, 2);
  return out;
}

constexpr const char* kLayout = "2006-01-02T15:04:05Z07:00";

}  // namespace

// C++ % keeps the sign of nsec, so (10, -1) leaves -1 and the fix-up gives 9 seconds and 999999999
// nanoseconds.
Time Unix(int64_t sec, int32_t nsec, int32_t offset) {
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  return Time{sec, nsec, offset};
}

int32_t LocalOffset(int64_t unix_sec) {
  std::time_t tt = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  // If localtime_r cannot convert the instant, the offset falls back to 0.
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

Time Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Floor division keeps nsec non-negative for clock readings before the epoch.
  int64_t sec = FloorDiv(ns, 1000000000);
  auto nsec = static_cast<int32_t>(ns - sec * 1000000000);
  return Time{sec, nsec, LocalOffset(sec)};
}

Time InUTC(const Time& t) { return Time{t.unix_sec, t.nsec, 0}; }
Time InLocal(const Time& t) { return Time{t.unix_sec, t.nsec, LocalOffset(t.unix_sec)}; }

Civil ToCivil(const Time& t) {
  // The offset is added first, so the date and clock are those of the zone the time carries.
  int64_t local = t.unix_sec + t.offset;
  int64_t days = FloorDiv(local, kSecPerDay);
  int64_t secs = local - days * kSecPerDay;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>((secs / 60) % 60);
  c.second = static_cast<int>(secs % 60);
  c.nsec = t.nsec;
  // days % 7 runs from -6 to 6 in C++; adding 11 and reducing again gives 0 to 6, with day 0
  // mapping to 4.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Day of the year counted from 1: March 5, 2024 gives 31 + 29 + 5 = 65.
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time FromCivil(const Civil& c, int32_t offset) {
  // Months out of range carry into years; the rest carries through seconds.
  int64_t m0 = c.month - 1;
  // Months carry into years by floor division. Month 13 gives m0 12, so the year goes up by 1 at
  // month 1; month 0 gives December of the year before.
  int64_t y = c.year + FloorDiv(m0, 12);
  int64_t m = m0 - FloorDiv(m0, 12) * 12 + 1;
  int64_t days = DaysFromCivil(y, m, 1) + (c.day - 1);
  int64_t sec = days * kSecPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
  // The reading is in the zone, so subtracting the offset gives UTC seconds. Unix then folds nsec
  // into range.
  return Unix(sec - offset, c.nsec, offset);
}

Result<Time> ParseRFC3339(std::string_view s) {
  const std::string quoted = "\"" + std::string(s) + "\"";
  size_t i = 0;
  // Go names the layout element it was at and the rest of the input.
  auto cannot = [&](const char* elem) {
    // i can stand past the end after a failed read, so it is clamped before substr.
    std::string rest(s.substr(std::min(i, s.size())));
    return Fail("parsing time " + quoted + " as \"" + kLayout + "\": cannot parse \"" + rest +
                "\" as \"" + elem + "\"");
  };
  auto out_of_range = [&](const char* what) {
    return Fail("parsing time " + quoted + ": " + what + " out of range");
  };
  // Reads exactly n decimal digits at i. On failure i stays put, so cannot() shows the text from
  // where the element began.
  auto digits = [&](int n, int& v) {
    if (i + n > s.size()) return false;
    v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year)) return cannot("2006");
  if (!lit('-')) return cannot("-");
  if (!digits(2, month)) return cannot("01");
  if (!lit('-')) return cannot("-");
  if (!digits(2, day)) return cannot("02");
  if (!lit('T')) return cannot("T");
  if (!digits(2, hour)) return cannot("15");
  if (!lit(':')) return cannot(":");
  if (!digits(2, minute)) return cannot("04");
  if (!lit(':')) return cannot(":");
  if (!digits(2, second)) return cannot("05");
  int32_t nsec = 0;
  // A comma is accepted like a dot. The first digit is worth 100000000 ns and digits past the
  // ninth are read but ignored, so .500 gives 500000000.
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    size_t start = ++i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) nsec += static_cast<int32_t>((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    // A separator with no digits after it is reported from the separator, against the zone
    // element.
    if (i == start) {
      --i;
      return cannot("Z07:00");
    }
  }
  int32_t offset = 0;
  if (lit('Z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    bool neg = s[i] == '-';
    size_t at = i++;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) {
      // i goes back to the sign so the error shows the whole offset text.
      i = at;
      return cannot("Z07:00");
    }
    // An offset with hours above 23 or minutes above 59 is reported as text that does not fit the
    // zone element, not as out of range.
    if (oh > 23 || om > 59) {
      return Fail("parsing time " + quoted + " as \"" + kLayout + "\": cannot parse \"" +
                  std::string(s.substr(at)) + "\" as \"Z07:00\"");
    }
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return cannot("Z07:00");
  }
  // Trailing text is checked before any field range, so a bad month followed by junk reports the
  // junk.
  if (i != s.size()) {
    return Fail("parsing time " + quoted + ": extra text: \"" + std::string(s.substr(i)) + "\"");
  }
  if (month < 1 || month > 12) return out_of_range("month");
  // DaysIn applies the leap rule, so 2023-02-29 fails and 2024-02-29 passes.
  if (day < 1 || day > DaysIn(year, month)) return out_of_range("day");
  if (hour > 23) return out_of_range("hour");
  if (minute > 59) return out_of_range("minute");
  // A leap second of 60 is refused.
  if (second > 59) return out_of_range("second");
  Civil c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.nsec = nsec;
  return FromCivil(c, offset);
}

std::string FormatRFC3339(const Time& t) { return Format(t, false, 'T'); }
std::string FormatRFC3339Nano(const Time& t) { return Format(t, true, 'T'); }
std::string FormatDateTime(const Time& t) { return Format(t, false, ' '); }

}  // namespace platform::timefmt
