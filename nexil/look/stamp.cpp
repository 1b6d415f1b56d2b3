/*
 * Converts between an instant with a UTC offset and RFC 3339 text, doing the calendar arithmetic
 * itself. Local splits a clock reading into seconds and nanoseconds and asks the C library for the
 * offset alone. Both writers get their wall time from fields, which adds the offset; ParseRFC3339
 * goes the other way and subtracts it. The two day-count helpers are inverses and start the year
 * in March, which puts the leap day at its end.
 */
#include "nexil/look/stamp.h"

#include <time.h>

#include <chrono>

#include <fmt/format.h>

namespace nexil::look {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February belong to the year before, since the shifted year starts on 1 March.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // 1 March is day 0, and 1 April gives (153 + 2) / 5 + 1 - 1 = 31, the length of March.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing, so that the last day of a leap year stays in it: day
  // 1460 gives 1459 / 365 = 3, not 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // month must be 1 to 12, as it indexes the table unchecked; ParseRFC3339 refuses other months
  // before it calls this.
  return kDays[month - 1];
}

// Rounds down where / rounds toward zero: -1 by 86400 gives -1, which leaves a remainder of 86399
// instead of a negative one.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

std::string zone(std::int32_t offset) {
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

// Two digits at `at` within [lo, hi]; -1 otherwise.
int number(std::string_view s, std::size_t at, int lo, int hi) {
  // Both positions must lie inside s; the callers check the length first.
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  const int v = (a - '0') * 10 + (b - '0');
  return v < lo || v > hi ? -1 : v;
}

}  // namespace

Time Time::Local(base::clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Time out;
  out.seconds = floorDiv(ns, 1000000000);
  // Stays in 0 to 999999999 before 1970 as well: -1 ns becomes second -1 and 999999999 ns.
  out.nanos = static_cast<std::int32_t>(ns - out.seconds * 1000000000);
  const time_t s = static_cast<time_t>(out.seconds);
  struct tm tm {};
  // The offset in force at that instant, so summer time counts; 0 when the conversion fails.
  out.offset = ::localtime_r(&s, &tm) ? static_cast<std::int32_t>(tm.tm_gmtoff) : 0;
  return out;
}

Time::Fields Time::fields() const {
  const std::int64_t wall = seconds + offset;
  const std::int64_t days = floorDiv(wall, 86400);
  const std::int64_t rest = wall - days * 86400;
  Fields f{};
  civilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest / 60 % 60);
  f.second = static_cast<int>(rest % 60);
  return f;
}

std::string Time::RFC3339() const {
  const Fields f = fields();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", f.year, f.month, f.day, f.hour, f.minute, f.second,
                     zone(offset));
}

std::string Time::RFC3339Nano() const {
  const Fields f = fields();
  std::string frac;
  if (nanos != 0) {
    // Padded to nine digits first, so that leading zeros survive: 5000000 ns gives .005000000,
    // then .005.
    frac = fmt::format(".{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", f.year, f.month, f.day, f.hour, f.minute, f.second,
                     frac, zone(offset));
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  // 19 characters of date and time and at least a "Z"; the fixed indexes below rely on this.
  if (s.size() < 20) return std::nullopt;
  for (std::size_t k = 0; k < 4; ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int month = number(s, 5, 1, 12);
  if (month < 0) return std::nullopt;
  // Comes after the month check because daysIn needs a valid month.
  const int day = number(s, 8, 1, daysIn(month, year));
  const int hour = number(s, 11, 0, 23), minute = number(s, 14, 0, 59), second = number(s, 17, 0, 59);
  if (day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  s.remove_prefix(19);

  Time t;
  // A dot without a digit after it is left in place and fails the zone check below.
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    std::size_t n = 1;
    std::int32_t nanos = 0;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n)
      if (n <= 9) nanos = nanos * 10 + (s[n] - '0');
    // Scales a short fraction up to nanoseconds: ".5" leaves n at 2, and eight steps make
    // 500000000. Digits after the ninth are dropped, not rounded.
    for (std::size_t k = n; k <= 9; ++k) nanos *= 10;
    t.nanos = nanos;
    s.remove_prefix(n);
  }
  std::int32_t offset = 0;
  if (s != "Z") {
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
    const int hh = number(s, 1, 0, 23), mm = number(s, 4, 0, 59);
    if (hh < 0 || mm < 0) return std::nullopt;
    offset = (hh * 60 + mm) * 60 * (s[0] == '-' ? -1 : 1);
  }
  t.offset = offset;
  // The fields are wall time, so an eastern offset is taken off: 09:30 at +01:00 is 08:30 UTC.
  t.seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return t;
}

}  // namespace nexil::look
