// Changing an item's type (store/retype.cpp).
#pragma once

#include "store/store.h"

namespace orvane::retype {

// Retyping (store/retype.cpp).
Result<void> change_type(Store& store, std::string_view id, ItemType type);

}  // namespace orvane::retype
