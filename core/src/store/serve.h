// The names the serving operations give their records, and the readable
// durations of the feed's reasons.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace orvane::whats_next {

using Suggestion = Store::Suggestion;
using Options = Store::WhatsNextOptions;

// "45 min", "3 h 5 min", "2 d 4 h": minutes rounded down, never negative.
std::string readable_duration(std::int64_t ms);

}  // namespace orvane::whats_next
