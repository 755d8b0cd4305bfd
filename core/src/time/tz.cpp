/*
 * Moves between instants and wall times. Both directions treat a null zone as UTC, and
 * resolve_local goes through from_local, so it needs no null check of its own.
 */
#include "time/tz.h"

#include "time/civil.h"

namespace orvane::tz {

std::optional<std::int64_t> to_local(const Zone* zone, std::int64_t utc_ms) {
  if (!zone) return utc_ms;
  auto offset = zone->offset_at(utc_ms);
  if (!offset) return std::nullopt;
  return civil::add(utc_ms, *offset);
}

std::optional<LocalInstants> from_local(const Zone* zone, std::int64_t local_ms) {
  if (!zone) return LocalInstants{1, local_ms, local_ms};
  return zone->instants_of(local_ms);
}

std::optional<std::int64_t> resolve_local(const Zone* zone, std::int64_t local_ms) {
  auto at = from_local(zone, local_ms);
  if (at && at->count > 0) return at->first;
  if (!at) return std::nullopt;
  // Where clocks jump from 02:00 to 03:00, 02:30 has no instant, but 03:30 does.
  auto later = civil::add(local_ms, civil::kMsPerHour);
  if (!later) return std::nullopt;
  at = from_local(zone, *later);
  if (at && at->count > 0) return at->first;
  return std::nullopt;
}

}  // namespace orvane::tz
