// Rank groups of list rows under the "next" and "from_right" sorts
// (store/serving/rank_groups.cpp). There the rank (release in progress,
// urgent, overdue, due soon, priority, due time) orders rows before their
// manual key, so dragging a row can only reorder it among rows of the same
// rank: one group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace orvane::rank_groups {

// One group number per id, in the order given: equal numbers share a rank,
// and a lower number ranks first. An id that names no item is the store's
// not-found error.
Result<std::vector<std::uint32_t>> rank_groups(const Store& store, const std::vector<std::string>& ids);

}  // namespace orvane::rank_groups
