// What the store keeps for the search: the folded texts of the items
// searched so far (store/activity/search.cpp), behind their lock and
// brought up to date with the log when read, so a read of a shared store
// may fill them. The store holds one, made when it opens
// (Store::state<SearchState>()); only store/activity/search.cpp looks inside.
#pragma once

#include <memory>
#include <mutex>

#include "store/store.h"

namespace orvane {

struct SearchTexts;

struct SearchState {
  mutable std::mutex mu;
  mutable std::shared_ptr<SearchTexts> texts;
};

template <>
SearchState& Store::state<SearchState>();
template <>
const SearchState& Store::state<SearchState>() const;

}  // namespace orvane
