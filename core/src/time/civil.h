// Civil dates without a time zone: day numbers since 1970-01-01 in the
// proleptic Gregorian calendar, and month arithmetic in UTC.
//
// The calendar's range is the days whose every millisecond is a signed
// 64-bit instant (about 292 million years either side of 1970). Everything
// here stays inside it: an answer that would leave it is none.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane::civil {

inline constexpr std::int64_t kMsPerDay = 86'400'000;
inline constexpr std::int64_t kMsPerHour = 3'600'000;
inline constexpr std::int64_t kMsPerMinute = 60'000;

// First and last day of the calendar's range.
inline constexpr std::int64_t kMinDay = -106'751'991'167;
inline constexpr std::int64_t kMaxDay = 106'751'991'166;

struct Date {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  friend bool operator==(const Date&, const Date&) = default;
};

// Rounding toward negative infinity, so instants before 1970 fall on the
// right day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// From the remainder itself: floor_div(a, b) * b leaves the range for a
// near the lowest instant.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Checked arithmetic: none on overflow.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> mul(std::int64_t a, std::int64_t b);
// Saturating at the signed 64-bit limits.
std::int64_t add_sat(std::int64_t a, std::int64_t b);
std::int64_t sub_sat(std::int64_t a, std::int64_t b);

bool in_range(std::int64_t day);
// The day of an instant (floor). Always in range but for the partial days
// at the very ends of the instants.
constexpr std::int64_t day_of(std::int64_t ms) { return floor_div(ms, kMsPerDay); }
// The first millisecond of a day; none outside the range.
std::optional<std::int64_t> day_start(std::int64_t day);

bool is_leap(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);
// Whether the date exists (month 1..12, day within the month) and lies in
// the calendar's range.
bool valid(const Date& d);

// Day number of a date; the date must be valid.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
inline std::int64_t days_from_civil(const Date& d) { return days_from_civil(d.year, d.month, d.day); }
// Date of a day number in range.
Date civil_from_days(std::int64_t z);

// 0 = Monday ... 6 = Sunday.
unsigned weekday(std::int64_t day);
// 1 = 1 January.
unsigned day_of_year(const Date& d);

// The date n months later (n may be negative), the day clamped to the
// length of the target month; none when it leaves the range.
std::optional<Date> add_months(const Date& d, std::int64_t n);
// The same on an instant in UTC, keeping its time of day.
std::optional<std::int64_t> add_months(std::int64_t t, std::int64_t n);

// The date n days later; none when it leaves the range.
std::optional<Date> add_days(const Date& d, std::int64_t n);

}  // namespace orvane::civil
