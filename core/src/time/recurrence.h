// Stepping through the occurrences of a recurring item in local time, so a
// daily item at 08:00 stays at 08:00 across daylight-saving changes and a
// monthly one on the 31st falls on the last day of shorter months.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/item.h"
#include "model/recurrence.h"
#include "time/tz.h"

namespace orvane {

// Completion (an occurrence's start and when it was done) and Interval (an
// occurrence's span in milliseconds) are the item model's own records.

namespace recurrence {

// How many candidates a due-based series looks at before giving up.
inline constexpr std::int64_t kDueCandidates = 200'000;

// The instant k steps of interval × unit after `from`. Minutes and hours
// are plain milliseconds; days and longer keep the local time of day in
// the zone (the earlier of a repeated time; a skipped time one hour later),
// falling back to UTC arithmetic where the zone cannot answer. None when
// the answer is no signed 64-bit instant.
std::optional<std::int64_t> shift(std::uint32_t interval, RecurrenceUnit unit, std::int64_t from, std::int64_t k,
                                  const tz::Zone* zone);

// The next occurrence still to complete of a series whose origin is the
// item's own window [start, end], given its completions (any order) and
// `extra` earlier completions folded into the first of them. It may lie in
// the past. None when the series has ended, when no occurrence can be
// formed, and for a rule with interval 0.
std::optional<Interval> next_after(const Recurrence& rule, std::int64_t start, std::int64_t end,
                                   const std::vector<Completion>& completions, std::uint64_t extra,
                                   const tz::Zone* zone);

}  // namespace recurrence
}  // namespace orvane
