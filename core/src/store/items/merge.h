// Merging a duplicate into the item that is kept (store/items/merge.cpp).
#pragma once

#include "store/store.h"

namespace orvane::merge {

// (store/items/merge.cpp, store/serving/smart_scores.cpp, store/serving/serving_views.cpp, store/delivery/bridge_reads.cpp)

// "_Merged from {short id} — {title}_": what the kept item's description
// records of a duplicate.
std::string merge_note(std::string_view short_id, std::string_view title);

// Reads only: both must be live items of a type that merges, distinct,
// not parent and child, and the duplicate not merged already.
Result<void> check_mergeable(const Store& store, std::string_view kept, std::string_view duplicate);

// The kept item absorbs the duplicate, in one batch; the duplicate ends
// closed with `merged_into`. Running it again adds nothing twice.
Result<void> merge_items(Store& store, std::string_view kept, std::string_view duplicate);

}  // namespace orvane::merge
