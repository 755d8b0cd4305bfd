#include "store/items/preview.h"

#include "store/items/create.h"

namespace orvane {

Result<Item> preview::preview_item(Store& store, ItemType type, const BaseFields& fields) {
  std::optional<Item> seen;
  // A failed operation puts the log back as it was: the preview fails its
  // own on purpose once the item is read.
  auto r = store.atomically([&]() -> Result<void> {
    ORV_ASSIGN(std::string id, create::create_item_with(store, type, fields));
    ORV_ASSIGN(Item item, store.get_item(id));
    seen = std::move(item);
    return Error::invalid_value("preview", "not kept");
  });
  if (seen) return std::move(*seen);
  return r.error();
}

}  // namespace orvane
