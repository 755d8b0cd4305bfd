// Work of a release in flight comes first: whether an item sits under a
// milestone of an open release, and the ranking key that carries it
// (store/releases/in_flight.cpp).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "model/item.h"

namespace orvane {

class Store;

// The fields "what's next" orders items by; the ranking compares them.
struct RankKey {
  bool due_soon = false;  // due, not before now and not after the horizon
  std::int64_t due = std::numeric_limits<std::int64_t>::max();
  std::int64_t due_again = std::numeric_limits<std::int64_t>::max();
  bool in_release = false;
  bool urgent = false;
  bool overdue = false;  // due before now
  std::uint8_t priority = 1;  // low 0 … urgent 3; medium when unset
  bool operator==(const RankKey&) const = default;
};

namespace store::releases {

// Through its chain of live parents the item sits under a milestone whose
// parent is a release not closed; a loop of parents gives false.
bool in_release_in_progress(const Store& store, std::string_view id);

RankKey rank_key_at(const Store& store, const Item& item, std::optional<std::int64_t> due, std::int64_t now,
                    std::int64_t horizon);

}  // namespace store::releases
}  // namespace orvane
