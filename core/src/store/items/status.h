// An item's status and its changes: every change goes through set_status
// (store/items/status.cpp); the reads are in store/items/status_reads.cpp.
#pragma once

#include "store/store.h"

namespace orvane::status {

// The item's status: the stored one when its type's table has it, else the
// type's default; a milestone's follows its work (its children and the
// checkboxes of its description), unless it was cancelled.
std::string status_of(const Store& store, std::string_view id);
StatusGroup status_group(const Store& store, std::string_view id);
// The same two with a given children map (the index build's own).
std::string status_with(const Store& store, std::string_view id, const ChildrenMap& children);
StatusGroup status_group_with(const Store& store, std::string_view id, const ChildrenMap& children);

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
