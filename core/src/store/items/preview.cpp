#include "store/items/preview.h"

#include "store/items/create.h"
#include "store/items/merge.h"

namespace orvane {

namespace {

// Runs `write`, reads the item it names back, and puts the log back as it
// was: a failed operation is undone, so the preview fails its own on
// purpose once the item is read.
template <class Write>
Result<Item> read_then_undo(Store& store, Write write) {
  std::optional<Item> seen;
  auto r = store.atomically([&]() -> Result<void> {
    ORV_ASSIGN(std::string id, write());
    ORV_ASSIGN(Item item, store.get_item(id));
    seen = std::move(item);
    return Error::invalid_value("preview", "not kept");
  });
  if (seen) return std::move(*seen);
  return r.error();
}

}  // namespace

Result<Item> preview::preview_item(Store& store, ItemType type, const BaseFields& fields) {
  return read_then_undo(store, [&] { return create::create_item_with(store, type, fields); });
}

Result<Item> preview::merge_preview(Store& store, std::string_view kept, std::string_view duplicate) {
  ORV_TRY(merge::check_mergeable(store, kept, duplicate));
  return read_then_undo(store, [&]() -> Result<std::string> {
    ORV_TRY(merge::merge_items(store, kept, duplicate));
    return std::string(kept);
  });
}

}  // namespace orvane
