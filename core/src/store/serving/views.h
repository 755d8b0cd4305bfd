// Saved views and queues: reading them, creating them and their protocol
// (store/serving/views.cpp).
#pragma once

#include "store/store.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "base/json.h"
#include "model/filter.h"

namespace orvane {

// A stored item filter with its sort and sidebar place; with a protocol it
// is a queue.
struct SavedView {
  std::string id;
  std::string name;
  Filter filter;
  Sort sort = Sort::Order;
  std::string order;
  std::optional<std::string> group;
  // The followed preset's current text when the view follows one.
  std::optional<std::string> protocol;
  std::optional<std::int64_t> protocol_at;
  std::optional<std::string> protocol_by;
  std::optional<std::string> protocol_device;
  std::optional<std::string> protocol_preset;

  // Every key written; absent ones as null.
  json::Value to_json() const;
  bool operator==(const SavedView&) const = default;
};

namespace store {
using SavedView = ::orvane::SavedView;
}  // namespace store

}  // namespace orvane

namespace orvane {
struct Filter;
struct SavedView;
}  // namespace orvane

namespace orvane::views {

// Saved views and queues (store/serving/views.cpp).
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

// A live view's new name (trimmed, not empty); its deletion, after which
// it is listed no more.
Result<void> rename_view(Store& store, std::string_view view, std::string_view name);
Result<void> delete_view(Store& store, std::string_view view);
// Into a live group (or the top level), placed last there.
Result<void> move_view(Store& store, std::string_view view, std::optional<std::string_view> group);
// A live view's filter and sort, both written in one write.
Result<void> update_view(Store& store, std::string_view view, const Filter& filter, Sort sort);

}  // namespace orvane::views
