// The periods of a frequency goal and its progress in the period that holds
// an instant.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/frequency.h"
#include "time/tz.h"

namespace orvane::frequency {

// The start of the unit that holds t: minutes and hours counted from the
// epoch whatever the zone; days, weeks (from Monday), months and years at
// the local midnight that opens them; t itself when it has no local date.
std::int64_t unit_start(RecurrenceUnit unit, std::int64_t t, const tz::Zone* zone);

// The period that holds `at`: the k-th after the origin (the anchor, else
// the unit start of `at`), [start, next), and the start of the one before.
struct PeriodIndex {
  std::int64_t k = 0;
  std::int64_t start = 0;
  std::int64_t next = 0;
  std::optional<std::int64_t> previous_start;
};

// None when the periods cannot be formed (an interval of 0, or instants
// outside the calendar).
std::optional<PeriodIndex> period_index(const Frequency& f, std::int64_t at, const tz::Zone* zone);

// The first instant after `at` at which the progress may count in other
// periods: the next period's start and, with no anchor, the next unit's
// start, where the origin moves. None when the periods cannot be formed.
std::optional<std::int64_t> next_period_change(const Frequency& f, std::int64_t at, const tz::Zone* zone);

// The goal's progress at `at`, given the instants at which its instances
// count. Carry-over adds what the previous period missed: always when the
// goal has no anchor (its periods are the units themselves), else from the
// second period on.
std::optional<GoalProgress> progress(const Frequency& f, std::int64_t at, const std::vector<std::int64_t>& counted,
                                     const tz::Zone* zone);

}  // namespace orvane::frequency
