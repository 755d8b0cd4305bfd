// The next occurrence of a recurring item, as the time code computes it.
// Kept apart from the model's item header: the time code has records of
// its own with the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/recurrence.h"
#include "model/when.h"
#include "tz.h"

namespace orvane::store::occurrence {

using Span = std::pair<std::int64_t, std::int64_t>;

// The first occurrence still to complete of a series whose origin is
// [start, end], given (occurrence, done_at) completions and `extra` earlier
// ones folded into the first. None when the series has ended.
std::optional<Span> next_after(const Recurrence& rule, Span origin,
                               const std::vector<std::pair<std::int64_t, std::int64_t>>& completions,
                               std::uint64_t extra, const tz::Zone* zone);

// The occurrence widened to the period of the item's fixed due, when it
// has one (a season is the one the occurrence's start falls in).
Span fit_period(const std::optional<time::When>& due, Span occ, const tz::Zone* zone);

}  // namespace orvane::store::occurrence
