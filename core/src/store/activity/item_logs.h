// What the activity code reads of item log entries.
#pragma once

#include <optional>
#include <string_view>

#include "model/activity.h"
#include "store/store.h"

namespace orvane {

class Store;

// The activity entry of a log entry: kind "logged" on the field "log", from
// its `text` fact; none when the entry has no text.
std::optional<ActivityEntry> log_activity_entry(const Store& store, std::string_view id);

}  // namespace orvane

namespace orvane::item_logs {

// Item logs (store/activity/item_logs.cpp): an entry of its own that points to the item.
Result<std::string> write_log(Store& store, std::string_view item, std::string_view author, std::string_view text);

}  // namespace orvane::item_logs
