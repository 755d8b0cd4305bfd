// The names the serving operations give their records, and the readable
// durations of the feed's reasons.
#pragma once

#include <cstdint>
#include <string>

#include "store/links.h"
#include "store/store.h"

namespace orvane::whats_next {

using Suggestion = Store::Suggestion;
using Options = Store::WhatsNextOptions;

// "45 min", "3 h 5 min", "2 d 4 h": minutes rounded down, never negative.
std::string readable_duration(std::int64_t ms);

}  // namespace orvane::whats_next

namespace orvane {

// What a heartbeat served: the participant's view (none when what's next
// served it), the entries, and the protocol with its preset's name.
struct Heartbeat {
  std::optional<SavedView> view;
  std::vector<Store::Suggestion> entries;
  std::optional<std::string> protocol;
  std::optional<std::string> preset;
};

}  // namespace orvane
