// An item as it would be created or merged, without writing it
// (store/items/preview.cpp).
#pragma once

#include "model/base_fields.h"
#include "model/item.h"
#include "store/store.h"

namespace orvane::preview {

// The item create_item_with would make, read back from the log and then
// taken out again: nothing reaches the journal, and the refusals are the
// creation's own.
Result<Item> preview_item(Store& store, ItemType type, const BaseFields& fields);

// The kept item as merge_items would leave it, taken out again likewise;
// the refusals are the merge's own.
Result<Item> merge_preview(Store& store, std::string_view kept, std::string_view duplicate);

}  // namespace orvane::preview
