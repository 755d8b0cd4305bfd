// The core's catalogue entries, appended in catalogue order by four groups
// of consecutive positions. Only catalogue.cpp calls these.
#pragma once

#include "base/json.h"

namespace orvane::tools {

void append_work_tools(json::Array& out);           // positions 1 to 22
void append_collaboration_tools(json::Array& out);  // 23 to 48
void append_item_tools(json::Array& out);           // 49 to 96
void append_delivery_tools(json::Array& out);       // 97 to 103

// Puts activity_feed's `filter` in place: list_items' input schema less its
// participant, limit and sort members. Ends the process when either entry is
// missing, a fault of the catalogue's definition.
void derive_activity_filter(json::Array& entries);

}  // namespace orvane::tools
