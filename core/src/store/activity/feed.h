// The activity feed (store/activity/feed.cpp): what changed on the items a
// participant may list, oldest first, since the participant last read.
//
// Where a reader stands is a Cursor: per device, the last sequence number
// read, so a fact that another device wrote earlier and that arrives late
// still shows in the next read. A read from the participant's own marker
// moves it to the end of the page; a read from an explicit cursor or start
// time never does.
#pragma once

#include <string_view>

#include "base/json.h"
#include "store/store.h"

namespace orvane::feed {

// One page {activity, cursor, has_more, has_items, marker}. Reads from the
// arguments "cursor" or "since" (not both; Unix ms or RFC 3339, inclusive),
// "limit" (1 to 500, 100 by default), "filter" (the item-list filter),
// "change_author", "include_services", "marker" (a page's marker: what is
// unread is judged from it instead of the participant's own marker) and the
// apps' "hide_mine"; with
// "mark_read" (a marker) it only moves the participant's marker there.
// `activity` holds one entry per item of the page, in the order of its
// first change, with its changes oldest first.
Result<json::Value> activity_feed(Store& store, std::string_view participant, const json::Value& args);

}  // namespace orvane::feed
