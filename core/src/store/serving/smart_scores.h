// Agents' scores of items for the smart next listing (store/serving/smart_scores.cpp).
#pragma once

#include "store/store.h"

namespace orvane::smart_scores {

// An agent's score of the item's current occurrence; the same score again
// writes nothing.
Result<void> set_smart_score(Store& store, std::string_view item, std::uint32_t score, std::string_view reason);

// The score in force: none once the occurrence it was given for is done.
std::optional<SmartScore> smart_score(const Store& store, std::string_view item);

// When an agent last scored a live item: the latest time of a score
// written; none before the first.
std::optional<std::int64_t> smart_scores_at(const Store& store);

}  // namespace orvane::smart_scores
