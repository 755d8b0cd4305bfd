// What the closing operations take and answer: the close choice, and the
// open work (boxes, children, blockers) an item is refused with.
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "store/items/status.h"
#include "store/store.h"

namespace orvane::closing {

using CloseChoice = status::CloseChoice;
using OpenWork = orvane::OpenWork;
using OpenChild = orvane::OpenChild;
using Closure = orvane::Closure;

// "controlled" for a type that closes through its own process (bug,
// ticket, release, feature), else "free".
Closure closure_of(ItemType type);

// {"id", "short_id", "title", "item_type", "closure"}.
json::Value to_json(const OpenChild& child);
// {"open_boxes", "open_children", "blocking", "blockers"}.
json::Value to_json(const OpenWork& work);

}  // namespace orvane::closing

namespace orvane::json {
template <>
struct EnumWords<status::CloseChoice> {
  static constexpr std::array<std::string_view, 3> words = {"ask", "anyway", "complete_all"};
};
template <>
struct EnumWords<Closure> {
  static constexpr std::array<std::string_view, 2> words = {"free", "controlled"};
};
}  // namespace orvane::json

namespace orvane::closing {

// Closing (store/items/closing.cpp). close_item closes to the type's
// done status under the closing rule; OpenWork when it refuses.
Result<void> close_item(Store& store, std::string_view id, status::CloseChoice choice);

Result<OpenWork> open_work(const Store& store, std::string_view id);

// Checks the open boxes and completes the free children, recursively.
Result<void> complete_open_work(Store& store, std::string_view id);

// Ticks or unticks the item's line in its parent's checklist.
Result<void> sync_parent_line(Store& store, std::string_view id);

// Turns an unlinked checklist line into a child item; its id.
Result<std::string> line_to_item(Store& store, std::string_view id, std::string_view line, ItemType type);

}  // namespace orvane::closing
