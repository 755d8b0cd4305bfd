// What the closing operations take and answer: the close choice, and the
// open work (boxes, children, blockers) an item is refused with.
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace orvane::closing {

using CloseChoice = Store::CloseChoice;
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
struct EnumWords<Store::CloseChoice> {
  static constexpr std::array<std::string_view, 3> words = {"ask", "anyway", "complete_all"};
};
template <>
struct EnumWords<Closure> {
  static constexpr std::array<std::string_view, 2> words = {"free", "controlled"};
};
}  // namespace orvane::json
