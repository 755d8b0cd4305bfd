// Occurrence helpers of recurring items: an instant printed for a person,
// a time reference moved from one item to another, and an availability
// re-expressed for the next occurrence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/store.h"
#include "time/tz.h"

namespace orvane::instances {

// "%Y-%m-%d %H:%M UTC" without a zone, "%Y-%m-%d %H:%M" in the zone's local
// time; the decimal instant when its date is out of the calendar's range.
std::string local_text(std::int64_t instant, const tz::Zone* zone);

// A reference whose "item" is `from` comes back naming `to`; any other
// value comes back unchanged.
json::Value retarget(const json::Value& value, std::string_view from, std::string_view to);

// A fixed time without a period that has started by `anchor` becomes a
// reference back from `to`'s due date; anything else is retargeted.
json::Value successor_available(std::string_view from, std::string_view to, std::int64_t anchor,
                                const json::Value& value);

}  // namespace orvane::instances

namespace orvane::series_repair {

// The repair pass of recurring series (store/time/series_repair.cpp): migrates
// templates of the older model, carries rule changes along chains and
// merges series split by concurrent writers. Never fails; failed writes
// go to migration_errors(). Gives the migrated templates.
std::vector<std::string> ensure_recurring_instances(Store& store);

bool migrate_template(Store& store, std::string_view t,
                      const std::vector<std::pair<std::uint32_t, std::string>>& instances);

void converge_series_rules(Store& store);

void merge_split_series(Store& store);

// The failed writes of the repair pass, by series.
const std::map<std::string, std::string>& migration_errors(const Store& store);

}  // namespace orvane::series_repair
