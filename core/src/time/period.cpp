/*
 * Converts instants to local dates and dates back to instants, and builds the spans of weeks,
 * months and seasons on the two. An instant goes through local_date, the calendar arithmetic runs
 * on plain dates, and midnight_ms brings the result back to milliseconds. Ends are inclusive: the
 * next opening midnight less one millisecond.
 */
#include "time/period.h"

#include <limits>

namespace orvane::period {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

std::optional<civil::Date> local_date(const tz::Zone* zone, std::int64_t t) {
  auto local = tz::to_local(zone, t);
  if (!local) return std::nullopt;
  // The day is checked before the conversion to a date, since an instant can lie outside the
  // calendar.
  const std::int64_t day = civil::day_of(*local);
  if (!civil::in_range(day)) return std::nullopt;
  return civil::civil_from_days(day);
}

std::optional<std::int64_t> midnight_ms(const tz::Zone* zone, const civil::Date& date) {
  if (!civil::valid(date)) return std::nullopt;
  const std::int64_t day = civil::days_from_civil(date) * civil::kMsPerDay;
  if (!zone) return day;
  // Where clocks jump from 00:00 to 01:00, 00:00 and 00:30 have no instant, so the day opens at
  // 01:00.
  for (std::int64_t minutes : {0, 30, 60, 90}) {
    auto at = zone->instants_of(day + minutes * civil::kMsPerMinute);
    if (!at) return day;  // beyond the zone's data: UTC
    if (at->count > 0) return at->first;
  }
  return day + 2 * civil::kMsPerHour;
}

Period season_at(const civil::Date& date) {
  static constexpr Period kByMonth[12] = {Period::Winter,    Period::Winter, Period::PreSpring, Period::PreSpring,
                                          Period::Spring,    Period::Spring, Period::Summer,    Period::Summer,
                                          Period::Fall,      Period::Fall,   Period::PreWinter, Period::PreWinter};
  // January gives index 0 and December 11; the remainder keeps the index inside the table for any
  // other month value.
  return kByMonth[(date.month - 1) % 12];
}

std::optional<std::pair<std::int64_t, std::int64_t>> bounds(Period p, std::int64_t t, const tz::Zone* zone) {
  auto date = local_date(zone, t);
  if (!date) return std::nullopt;
  std::optional<civil::Date> first, next;
  switch (p) {
    case Period::Week:
      // Steps back to Monday: a Thursday is weekday 3, so three days earlier.
      first = civil::add_days(*date, -static_cast<std::int64_t>(civil::weekday(civil::days_from_civil(*date))));
      if (first) next = civil::add_days(*first, 7);
      break;
    case Period::Month:
      first = civil::Date{date->year, date->month, 1};
      next = civil::add_months(*first, 1);
      break;
    // The formula needs PreSpring to have the value 2 and the later seasons to follow in calendar
    // order: 2 gives March, 3 gives May, 6 gives November. Winter does not fit it and is set
    // apart.
    default: {
      // Seasons are pairs of months: winter opens the year in January, the
      // others follow two months apart from March.
      const unsigned month = p == Period::Winter ? 1 : 3 + 2 * (static_cast<unsigned>(p) - 2);
      first = civil::Date{date->year, month, 1};
      next = civil::add_months(*first, 2);
    }
  }
  if (!first || !next) return std::nullopt;
  auto s = midnight_ms(zone, *first);
  auto e = midnight_ms(zone, *next);
  if (!s || !e) return std::nullopt;
  return std::make_pair(*s, *e - 1);
}

std::int64_t local_day_end(const tz::Zone* zone, std::int64_t t, std::uint32_t n) {
  if (!zone) {
    // Only the product needs an overflow check: the day number of a 64-bit instant is small enough
    // to add any n.
    auto next = civil::mul(civil::day_of(t) + n + 1, civil::kMsPerDay);
    return next ? *next - 1 : kMax;
  }
  auto date = local_date(zone, t);
  if (!date) return t;
  // Widened before adding, as the largest n plus 1 would wrap to 0 in 32 bits and give the end of
  // the previous day.
  auto next = civil::add_days(*date, static_cast<std::int64_t>(n) + 1);
  if (!next) return kMax;
  auto m = midnight_ms(zone, *next);
  return m ? *m - 1 : kMax;
}

std::int64_t local_month_end(const tz::Zone* zone, std::int64_t t) {
  auto date = local_date(zone, t);
  if (!date) return t;
  civil::Date first{date->year, date->month, 1};
  auto next = civil::add_months(first, 1);
  // Past the calendar's last month its last date stands in.
  const civil::Date bound = next ? *next : civil::civil_from_days(civil::kMaxDay);
  auto m = midnight_ms(zone, bound);
  return m ? *m - 1 : t;
}

}  // namespace orvane::period
