// The occurrences of recurring items within a span of time
// (store/time/occurrences.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace orvane {

// An occurrence of a recurring item: its start and end in milliseconds,
// and whether it is the one a completion now would complete.
struct Occurrence {
  std::string item;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool current = false;
  bool operator==(const Occurrence&) const = default;
};

}  // namespace orvane

namespace orvane::occurrences {

// The occurrences of the items within [start, end] (store/time/occurrences.cpp):
// item after item, each in time order, fitted to its period. Only live,
// open, unarchived items with a rule count, those of the system list only
// `with_system`. An occurrence that starts before now, or before the end
// of the item's active snooze, is left out unless it is the current one.
// An event series looks at its first 500 instances; any other series
// takes at most 200,000 steps and keeps at most 1,000 occurrences.
std::vector<Occurrence> occurrences_between(const Store& store, const std::vector<std::string>& ids, std::int64_t start,
                                            std::int64_t end, std::int64_t now, bool with_system);

// The same over every live item at the clock's now, the system list left
// out, ordered by start, then item id.
std::vector<Occurrence> occurrences_between(const Store& store, std::int64_t start, std::int64_t end);

}  // namespace orvane::occurrences
