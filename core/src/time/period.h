// Local dates of a time zone and the calendar periods built on them: the
// week (from Monday), the month and the six two-month seasons.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "time/civil.h"
#include "model/when.h"
#include "time/tz.h"

namespace orvane::period {

// The local date of an instant; zone null: its UTC date. None when the
// zone cannot place it.
std::optional<civil::Date> local_date(const tz::Zone* zone, std::int64_t t);

// The instant of a date's local midnight. When midnight does not exist in
// the zone, the first of 00:30, 01:00 and 01:30 that does (the earlier of
// two when repeated); when none does, 02:00 of the date read as UTC. Where
// the zone's data ends, UTC midnight. None only for a date outside the
// calendar.
std::optional<std::int64_t> midnight_ms(const tz::Zone* zone, const civil::Date& date);

// The season a date falls in (PreSpring ... Winter).
Period season_at(const civil::Date& date);

// First and last millisecond of the period that holds t. A season is taken
// in t's year whatever t's month.
std::optional<std::pair<std::int64_t, std::int64_t>> bounds(Period p, std::int64_t t, const tz::Zone* zone);

// The last millisecond of the local day n days after t's day; t itself when
// t has no local date; the largest instant when the day lies beyond it.
std::int64_t local_day_end(const tz::Zone* zone, std::int64_t t, std::uint32_t n);
// The last millisecond of t's local month; t itself when t has no local date.
std::int64_t local_month_end(const tz::Zone* zone, std::int64_t t);

}  // namespace orvane::period
