// The sweep of short-lived entries kept in memory (pending OAuth
// authorization codes and the like), each with its expiry time.
#pragma once

#include <cstdint>

namespace orvane::runner {

// Removes in place every entry whose `expires_at` is at or before `now`
// (same unit: ms since the Unix epoch); later entries stay. Works on any
// map whose values have an `expires_at` member.
template <class Map>
void sweep_expired(Map& entries, std::int64_t now) {
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.expires_at <= now) it = entries.erase(it);
    else ++it;
  }
}

}  // namespace orvane::runner
