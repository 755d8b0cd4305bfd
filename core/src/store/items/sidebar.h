// The sidebar as a whole: its containers in order with their entries, an
// entry or group moved between two neighbours, and what a list carries
// beside its items (contexts, a stored filter) (store/items/sidebar.cpp).
#pragma once

#include "model/filter.h"
#include "store/store.h"

namespace orvane::sidebar {

struct Entry {
  std::string kind;  // "list", "view" or "project"
  std::string id;
};

// One container: the top level (no group) or a live group.
struct Container {
  std::optional<std::string> group;
  std::vector<Entry> entries;
};

// The top level first, then the live groups by order; the entries of each
// by key, then id, as a new entry's key is computed. The System list
// stands apart and is not an entry.
std::vector<Container> sidebar(const Store& store);
json::Value to_json(const std::vector<Container>& containers);

// A new key for the list, view or group between `after` and `before`
// (either may be none); a neighbour without a key counts as none, and
// neighbours in the wrong order keep only `after`. The group is left as it
// is; the new key is returned.
Result<std::string> reorder_list(Store& store, std::string_view id, std::optional<std::string_view> after,
                                 std::optional<std::string_view> before);
Result<std::string> reorder_view(Store& store, std::string_view id, std::optional<std::string_view> after,
                                 std::optional<std::string_view> before);
Result<std::string> reorder_group(Store& store, std::string_view id, std::optional<std::string_view> after,
                                  std::optional<std::string_view> before);

// A live context value on a live list; the removal writes the key false
// whether the value still lives or not.
Result<void> add_list_context(Store& store, std::string_view list, std::string_view value);
Result<void> remove_list_context(Store& store, std::string_view list, std::string_view value);

// The filter and sort stored on a live list or a root project (a live
// project under no live project); none for either when never set.
struct StoredFilter {
  std::optional<Filter> filter;
  std::optional<Sort> sort;
  json::Value to_json() const;  // {"filter": …|null, "sort": …|null}
};
Result<StoredFilter> list_filter(const Store& store, std::string_view id);
Result<void> set_list_filter(Store& store, std::string_view id, const Filter& filter, Sort sort);

}  // namespace orvane::sidebar
