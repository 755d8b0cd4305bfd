// Rank groups of list rows under the "next" and "from_right" sorts
// (store/serving/rank_groups.cpp). There the rank (release in progress,
// urgent, overdue, due soon, priority, due time) orders rows before their
// manual key, so dragging a row can only reorder it among rows of the same
// rank: one group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/releases/in_flight.h"
#include "store/store.h"

namespace orvane::rank_groups {

// The rank as the listing compares it, smallest first.
using Rank = std::tuple<bool, bool, bool, bool, std::int64_t, int, std::int64_t>;
Rank rank_of(const RankKey& k);
// The same rank once "due soon" ends at `soon_end`, for a row due at `due`
// (none: no due time) that is no more or less overdue.
Rank due_soon_by(const Rank& r, std::optional<std::int64_t> due, std::int64_t soon_end);

// One group number per id, in the order given: equal numbers share a rank,
// and a lower number ranks first. An id that names no item is the store's
// not-found error.
Result<std::vector<std::uint32_t>> rank_groups(const Store& store, const std::vector<std::string>& ids);

}  // namespace orvane::rank_groups
