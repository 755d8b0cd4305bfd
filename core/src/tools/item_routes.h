// The files of the item tools each add their routes; add_item_routes
// (tools/handlers.h) calls them all.
#pragma once

#include "tools/handlers.h"

namespace orvane::tools::handlers {

// Status and life: set_status, mark_done, snooze, wake, delete_item,
// archive_items, restore_item (tools/item_life_calls.cpp).
void add_item_life_routes(Routes& routes);

// Goals and time: plan_goal, resolve_time (tools/item_time_calls.cpp).
void add_item_time_routes(Routes& routes);

// Focus mode: enter_focus, extend_focus, exit_focus, focus_status
// (tools/item_focus_calls.cpp).
void add_item_focus_routes(Routes& routes);

// The whole item as get_item answers it: its archive opened first, the
// delivery view and the refinement help added.
Answer full_item(Store& store, std::string_view id);

}  // namespace orvane::tools::handlers
