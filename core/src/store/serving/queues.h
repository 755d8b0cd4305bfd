// Queues: the items a queue serves, as the caller or a participant would
// be served them, and the queues that select an item (store/serving/queues.cpp).
#pragma once

#include "store/store.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::queues {

// A protocol that ships with the product, with the earlier wordings of it
// that still make a view follow it.
struct Preset {
  std::string_view name;
  std::string text;
  std::vector<std::string> former;
};

// whats_next, decisions, refinement, take_stock.
const std::vector<Preset>& queue_presets();
// The preset the stored protocol follows, compared trimmed; none for a text
// of the view's own.
const Preset* followed_preset(std::string_view protocol);

}  // namespace orvane::queues

namespace orvane {
struct SavedView;
}  // namespace orvane

namespace orvane::queues {

// The items the view's filter selects in its sort order, under the
// project when one is given, through the listing as the caller reads
// it; milestones, releases and features left out.
std::vector<Item> items_in_queue(const Store& store, const Caller& caller, const SavedView& view,
                                 std::optional<std::string_view> project);

// A queue's items as the participant would be served them, without
// locking: nothing for a service; for anyone but a person only what an
// agent may take, unless the queue is about decisions. Read with the
// participant as the caller's context reader.
Result<std::vector<Item>> queue_items_for_participant(const Store& store, const Caller& caller, std::string_view queue,
                                                      std::optional<std::string_view> project,
                                                      std::string_view participant);

// The queues whose filter (in any context, unavailable items included,
// read by nobody in particular) selects the item, those for unrefined
// tickets first; when none does, every queue for unrefined tickets.
std::vector<SavedView> refinement_queues(const Store& store, const Caller& caller, std::string_view item);

}  // namespace orvane::queues
