// The manual order of items in a container: one fractional key per item
// and container, so moving an item writes one fact (store/items/manual_order.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace orvane::manual_order {

// The item's key in the container ("order/<container>"), none when it has
// none there.
std::optional<std::string> key_in(const Store& store, std::string_view item, std::string_view container);

// The greatest valid key among the live items in the list; kept beside the
// index and brought up to date from new facts, so many creates in one
// process do not each walk every item.
std::optional<std::string> last_order_in(const Store& store, std::string_view list);

// Places the item between `after` and `before` in the container: "inbox",
// "board", a live list or a live project. A neighbour without a key there
// counts as none; neighbours in the wrong order keep only `after`.
Result<std::string> reorder(Store& store, std::string_view item, std::string_view container,
                            std::optional<std::string_view> after, std::optional<std::string_view> before);

}  // namespace orvane::manual_order
