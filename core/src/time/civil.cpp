/*
 * Converts between dates and day numbers by pure integer arithmetic on 400-year eras of 146,097
 * days, and builds month and day shifts on top of that. Range checks come before the conversions,
 * which don't check their own input: valid, day_start and both add_months refuse what would
 * overflow. Shifts go through the checked add and mul, so an overflow ends as none.
 */
#include "time/civil.h"

#include <limits>

namespace orvane::civil {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The years of the range's first and last days, with a margin that keeps
// the era arithmetic below far from overflowing.
constexpr std::int64_t kYearLimit = 300'000'000;
}  // namespace

std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::int64_t> mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A difference overflows only when the signs differ: subtracting a negative b goes past the top.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

bool in_range(std::int64_t day) { return day >= kMinDay && day <= kMaxDay; }

std::optional<std::int64_t> day_start(std::int64_t day) {
  if (!in_range(day)) return std::nullopt;
  return day * kMsPerDay;
}

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for a month that doesn't exist; this also guards the table index.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap(year) ? 29 : kLengths[month - 1];
}

bool valid(const Date& d) {
  // Must come first: it bounds the year before days_from_civil multiplies it.
  if (d.year < -kYearLimit || d.year > kYearLimit) return false;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) return false;
  return in_range(days_from_civil(d));
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  if (m <= 2) y -= 1;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March. For 1970-01-01 the year is 1969, so era 4, yoe 369 and doy 306; doe is
  // 135,080, and 584,388 + 135,080 - 719,468 gives day 0.
  const std::int64_t doy = (153 * ((static_cast<std::int64_t>(m) + 9) % 12) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

Date civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // The divisions take out the leap days before dividing by 365. On an era's last day, doe 146,096
  // becomes 145,999 and gives year 399, where a plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) y += 1;
  return {y, m, d};
}

unsigned weekday(std::int64_t day) {
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(floor_mod(day + 3, 7));
}

unsigned day_of_year(const Date& d) {
  return static_cast<unsigned>(days_from_civil(d) - days_from_civil(d.year, 1, 1) + 1);
}

std::optional<Date> add_months(const Date& d, std::int64_t n) {
  auto k0 = mul(d.year, 12);
  if (!k0) return std::nullopt;
  // Months counted from year 0. 2024-01-31 plus 1 is 24,289, which splits into year 2024 and month
  // 2; the day is then cut to 29.
  auto k = add(*k0 + (d.month - 1), n);
  if (!k) return std::nullopt;
  const std::int64_t year = floor_div(*k, 12);
  const unsigned month = static_cast<unsigned>(floor_mod(*k, 12) + 1);
  if (year < -kYearLimit || year > kYearLimit) return std::nullopt;
  const unsigned length = days_in_month(year, month);
  Date out{year, month, d.day < length ? d.day : length};
  if (!in_range(days_from_civil(out))) return std::nullopt;
  return out;
}

std::optional<std::int64_t> add_months(std::int64_t t, std::int64_t n) {
  const std::int64_t day = day_of(t);
  if (!in_range(day)) return std::nullopt;
  // Never negative, since day_of rounds down, so the time of day also holds before 1970.
  const std::int64_t r = t - day * kMsPerDay;
  auto moved = add_months(civil_from_days(day), n);
  if (!moved) return std::nullopt;
  return days_from_civil(*moved) * kMsPerDay + r;
}

std::optional<Date> add_days(const Date& d, std::int64_t n) {
  auto day = add(days_from_civil(d), n);
  if (!day || !in_range(*day)) return std::nullopt;
  return civil_from_days(*day);
}

}  // namespace orvane::civil
