// What the store keeps for the search: the folded texts of the items
// searched so far (store/activity/search.cpp), behind their lock and
// brought up to date with the log when read, so a read of a shared store
// may fill them. The store holds one, made when it opens
// (Store::search_state()); only store/activity/search.cpp looks inside.
#pragma once

#include <memory>
#include <mutex>

namespace orvane {

struct SearchTexts;

struct SearchState {
  mutable std::mutex mu;
  mutable std::shared_ptr<SearchTexts> texts;
};

}  // namespace orvane
