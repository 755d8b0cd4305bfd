// Saved views and queues: reading them, creating them and their protocol
// (store/views.cpp; the record is in store/links.h).
#pragma once

#include "store/store.h"

namespace orvane {
struct Filter;
struct SavedView;
}  // namespace orvane

namespace orvane::views {

// Saved views and queues (store/views.cpp).
// Read from the entity's facts, whatever its kind.
SavedView view(const Store& store, std::string_view id);

// Views not deleted, by order, then id.
std::vector<SavedView> list_views(const Store& store);

// The same with a protocol.
std::vector<SavedView> list_queues(const Store& store);

// By exact id, else by name (trimmed, lower case), queues before plain
// views; InvalidValue on "queue" when none.
Result<SavedView> queue(const Store& store, std::string_view id_or_name);

// False for an item with open decision requests, an unrefined one when
// the queue does not select unrefined items (`refined` not false), or one
// assigned to a human.
bool agent_may_take_queue_item(const Store& store, std::optional<bool> refined, const Item& item);

// SortKey is Sort (model/filter.h); views.cpp holds the one
// instantiation. One write of the view's facts; gives its id.
template <class SortKey>
Result<std::string> create_view_in(Store& store, std::string_view name, const Filter& filter, SortKey sort,
                                   std::optional<std::string_view> group);

// The same with a protocol, which must not be blank.
template <class SortKey>
Result<std::string> create_queue_in(Store& store, std::string_view name, const Filter& filter, SortKey sort,
                                    std::optional<std::string_view> group, std::string_view protocol);

// A blank or absent text writes null: the view stops being a queue.
Result<void> set_view_protocol(Store& store, std::string_view view, std::optional<std::string_view> text);

}  // namespace orvane::views
