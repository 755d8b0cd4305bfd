// An item's alerts: offsets in minutes before its due time, kept as
// "alert/due:<minutes>" members, and the instants they fall on
// (store/time/alerts.cpp).
#pragma once

#include "store/store.h"

namespace orvane::alerts {

// The minutes of an alert key ("due:<minutes>" or the minutes alone);
// none for any other key.
std::optional<std::uint32_t> offset_of(std::string_view key);

// The alert on a live item, once; removing takes off every key of that
// offset and is nothing when there is none.
Result<void> add_alert(Store& store, std::string_view item, std::uint32_t offset_min);
Result<void> remove_alert(Store& store, std::string_view item, std::uint32_t offset_min);

struct Upcoming {
  std::string item;
  std::string short_id;
  std::string title;
  std::int64_t at = 0;  // the due time's start less the offset
  std::uint32_t offset_min = 0;
  json::Value to_json() const;
};

// The alerts of live, open, unarchived items with a known due time whose
// instant falls in [from, to], by instant, then item.
std::vector<Upcoming> upcoming_alerts(const Store& store, std::int64_t from, std::int64_t to);

}  // namespace orvane::alerts
