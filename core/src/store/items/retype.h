// Changing an item's type (store/items/retype.cpp).
#pragma once

#include "store/store.h"

namespace orvane::retype {

// Retyping (store/items/retype.cpp).
Result<void> change_type(Store& store, std::string_view id, ItemType type);
// change_type's checks alone, with its errors; nothing is written.
Result<void> check_change(const Store& store, std::string_view id, ItemType type);
// Whether the item's live parent and children accept it as the type: a
// ticket or a bug never sits inside a ticket or a bug.
Result<void> check_code_type(const Store& store, std::string_view id, ItemType type);

}  // namespace orvane::retype
