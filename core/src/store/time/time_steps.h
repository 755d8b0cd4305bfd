// The recurrence steps of the time layer for the store's time files. The
// time layer and the item model each have a Completion and an Interval of
// their own, so the store's files reach the steps through plain pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/recurrence.h"
#include "time/tz.h"

namespace orvane::store::time_steps {

using Span = std::pair<std::int64_t, std::int64_t>;
// (occurrence, done_at)
using Done = std::pair<std::int64_t, std::int64_t>;

// The instant k steps of interval × unit after `from`, in local calendar
// arithmetic; none when it is no 64-bit instant.
std::optional<std::int64_t> shift(std::uint32_t interval, RecurrenceUnit unit, std::int64_t from, std::int64_t k,
                                  const tz::Zone* zone);

// The next occurrence still to complete of a series whose origin is
// [origin.first, origin.second]; none when the series has ended.
std::optional<Span> next_after(const Recurrence& rule, Span origin, const std::vector<Done>& completions,
                               std::uint64_t extra, const tz::Zone* zone);

}  // namespace orvane::store::time_steps
