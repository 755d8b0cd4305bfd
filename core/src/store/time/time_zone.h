// Local days in the store's time zone (store/time/time_zone.cpp).
#pragma once

#include "store/store.h"
#include "time/tz.h"

namespace orvane::time_zone {

// The zone of every local date: a zone of the platform's database, kept
// in memory; none means UTC. An unknown name is InvalidValue on
// "time_zone" and keeps the zone the store had.
Result<void> set_time_zone(Store& store, std::string_view name);
// The zone's database name; none for UTC.
std::optional<std::string> time_zone_name(const Store& store);

// The zone of the store's local dates (set_time_zone); null means UTC.
const tz::Zone* zone_of(const Store& store);

// Local days in the store's zone (UTC without one). The local midnight
// of a date; none for a date outside the calendar.
std::optional<std::int64_t> local_midnight(const Store& store, std::int64_t year, unsigned month, unsigned day);

// The last millisecond of the local day `days` after t's day.
std::int64_t local_day_end(const Store& store, std::int64_t t, std::uint32_t days);

// The last millisecond of t's local month.
std::int64_t local_month_end(const Store& store, std::int64_t t);

}  // namespace orvane::time_zone
