// Lists, groups and sidebar keys, and the items' places in them
// (store/items/lists.cpp).
#pragma once

#include "model/lists.h"
#include "store/store.h"

namespace orvane {
struct ItemList;
struct ListGroup;
}  // namespace orvane

namespace orvane::lists {

// The item's `list` when it names a live list.
std::optional<std::string> live_list_of(const Store& store, std::string_view id);

// Neither project nor triage, no live list, no live project.
bool in_inbox(const Store& store, std::string_view id);

bool is_live_list(const Store& store, std::string_view id);

Result<void> require_list(const Store& store, std::string_view id);

// Lists, groups and sidebar keys (store/items/lists.cpp).
// Every entity id of the log in id order, then list-system and
// participant-orvane when the log holds no fact on them.
std::vector<std::string> entities_with_builtins(const Store& store);

// "zz" for list-system, else a non-empty `order` text.
std::optional<std::string> order_of(const Store& store, std::string_view id);

// The `group` attribute when it names a live group; none for list-system.
std::optional<std::string> live_group_of(const Store& store, std::string_view id);

// An open live project in no live list and under no live project.
bool is_menu_project(const Store& store, std::string_view id);

// The key of a live list, view or menu project; none for list-system.
std::optional<std::string> entry_key(const Store& store, std::string_view id);

// A key after every valid key of the container's entries (the top level
// when no group is given). Malformed keys are passed over, so one bad
// key cannot stop new entries.
Result<std::string> next_key_in(const Store& store, std::optional<std::string_view> group);

// Live groups by order, then id.
std::vector<ListGroup> list_groups(const Store& store);

// Live lists (list-system included) by order, then id.
std::vector<ItemList> list_lists(const Store& store);

// A new list placed last among the lists of its group (or of the top
// level); the name is trimmed, the colour kept as given.
Result<std::string> create_list(Store& store, std::string_view name, std::string_view color,
                                std::optional<std::string_view> group);
// A new group placed after every group that has a key.
Result<std::string> create_group(Store& store, std::string_view name);
// A live list's or group's new name (trimmed, not empty) and a list's
// colour (kept as given).
Result<void> rename_list(Store& store, std::string_view id, std::string_view name);
Result<void> recolor_list(Store& store, std::string_view id, std::string_view color);
Result<void> rename_group(Store& store, std::string_view id, std::string_view name);
// A deleted list's items go back to the inbox and a deleted group's lists
// to the top level: both read only live lists and groups.
Result<void> delete_list(Store& store, std::string_view id);
// A sidebar entry (list or view) moved into a live group, or to the top
// level without one, and placed last there; one write.
Result<void> place_last_in(Store& store, std::string_view id, std::optional<std::string_view> group);
Result<void> move_list(Store& store, std::string_view id, std::optional<std::string_view> group);
Result<void> delete_group(Store& store, std::string_view id);

// The item's board column: 0 post_deploy, 1 to_deploy, 2 in_review,
// 3 in_progress, 4 ready, 5 backlog, 6 triage and other words, 7 closed.
std::uint8_t status_column(const Item& item);

}  // namespace orvane::lists
