// Status changes: every change of an item's status goes through
// set_status (store/items/status.cpp).
#pragma once

#include "store/store.h"

namespace orvane::status {

// Every status change of an item goes through set_status: the type's
// rules (a milestone follows its tickets, a release has its own words, a
// flagged feature moves one step at a time), then the write or the
// operation that stands for it (a goal instance, an occurrence), then the
// side effects in a fixed order. `status` is an id word or a label.
Result<void> set_status(Store& store, std::string_view id, std::string_view status);

// What to do with open work when an item is closed.
enum class CloseChoice : std::uint8_t { Ask, Anyway, CompleteAll };

// The type's done status goes through close_item, anything else through
// set_status.
Result<void> change_status(Store& store, std::string_view id, std::string_view status, CloseChoice choice);

// set_status with the done status of the item's type.
Result<void> mark_done(Store& store, std::string_view id);

}  // namespace orvane::status
