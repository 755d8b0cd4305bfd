/*
 * Works out which period of a repeating goal an instant falls in, when that answer next changes
 * and how far the goal has got. Everything rests on period_index: it takes the anchor as origin,
 * or the start of the current unit when there is none, and finds the period around the instant.
 * Both next_period_change and progress start from its result and give none when it does. Periods
 * are half-open: the start belongs to them, the next start doesn't.
 */
#include "time/frequency.h"

#include <algorithm>
#include <limits>

#include "time/civil.h"
#include "time/period.h"
#include "time/recurrence.h"

namespace orvane::frequency {

namespace {

constexpr int kIndexSteps = 10'000;

// Only to guess the period index before the calendar walk corrects it.
std::int64_t nominal_ms(RecurrenceUnit unit) {
  switch (unit) {
    case RecurrenceUnit::Minute: return civil::kMsPerMinute;
    case RecurrenceUnit::Hour: return civil::kMsPerHour;
    case RecurrenceUnit::Day: return civil::kMsPerDay;
    case RecurrenceUnit::Week: return 7 * civil::kMsPerDay;
    case RecurrenceUnit::Month: return 30 * civil::kMsPerDay;
    case RecurrenceUnit::Year: return 365 * civil::kMsPerDay;
  }
  return civil::kMsPerDay;
}

std::uint32_t count_in(const std::vector<std::int64_t>& counted, std::int64_t from, std::int64_t to) {
  std::uint32_t n = 0;
  // The times need no order, and the count stops at the 32-bit limit instead of wrapping.
  for (std::int64_t t : counted)
    if (from <= t && t < to && n < std::numeric_limits<std::uint32_t>::max()) ++n;
  return n;
}

}  // namespace

std::int64_t unit_start(RecurrenceUnit unit, std::int64_t t, const tz::Zone* zone) {
  if (unit == RecurrenceUnit::Minute || unit == RecurrenceUnit::Hour) {
    const std::int64_t len = unit == RecurrenceUnit::Minute ? civil::kMsPerMinute : civil::kMsPerHour;
    // Minutes and hours are cut on the instant itself, without the zone; the longer units below go
    // through the local date. Wherever a start can't be found, t itself is returned.
    return civil::mul(civil::floor_div(t, len), len).value_or(t);
  }
  auto date = period::local_date(zone, t);
  if (!date) return t;
  civil::Date first = *date;
  switch (unit) {
    case RecurrenceUnit::Week: {
      // Monday is 0, so a Thursday goes back 3 days and a Monday stays.
      auto monday = civil::add_days(*date, -static_cast<std::int64_t>(civil::weekday(civil::days_from_civil(*date))));
      if (!monday) return t;
      first = *monday;
      break;
    }
    case RecurrenceUnit::Month: first.day = 1; break;
    case RecurrenceUnit::Year: first.month = 1, first.day = 1; break;
    default: break;
  }
  auto m = period::midnight_ms(zone, first);
  return m ? *m : t;
}

std::optional<PeriodIndex> period_index(const Frequency& f, std::int64_t at, const tz::Zone* zone) {
  if (f.interval == 0) return std::nullopt;
  const std::int64_t origin = f.anchor ? *f.anchor : unit_start(f.unit, at, zone);
  // Each period start is shifted from the origin, not from the start before it.
  auto step = [&](std::int64_t k) { return recurrence::shift(f.interval, f.unit, origin, k, zone); };

  auto nominal = civil::mul(static_cast<std::int64_t>(f.interval), nominal_ms(f.unit));
  // A product that overflows leaves the largest divisor, which puts the guess close to 0.
  std::int64_t k = civil::floor_div(civil::sub_sat(at, origin), nominal ? *nominal : std::numeric_limits<std::int64_t>::max());
  // Moves the guess one period at a time until it encloses `at`. With yearly periods from 1
  // January 2023, 31 December 2024 is 730 days on and guesses k = 2; that period starts the day
  // after, so k drops to 1.
  for (int i = 0; i < kIndexSteps; ++i) {
    auto here = step(k);
    if (!here) return std::nullopt;
    if (at < *here) {
      --k;
      continue;
    }
    auto next = step(k + 1);
    if (!next) return std::nullopt;
    if (at < *next) break;
    ++k;
  }
  auto start = step(k);
  auto next = step(k + 1);
  if (!start || !next) return std::nullopt;
  // The previous start may be missing without failing the whole answer.
  return PeriodIndex{k, *start, *next, step(k - 1)};
}

std::optional<std::int64_t> next_period_change(const Frequency& f, std::int64_t at, const tz::Zone* zone) {
  auto p = period_index(f, at, zone);
  if (!p) return std::nullopt;
  if (f.anchor) return p->next;
  // Without an anchor the origin itself moves when a new unit begins, which can come before the
  // period's end. For a period of 2 days, the next local midnight is the change, not the one
  // after.
  std::optional<std::int64_t> unit_next;
  if (f.unit == RecurrenceUnit::Minute || f.unit == RecurrenceUnit::Hour) {
    unit_next = civil::add(unit_start(f.unit, at, zone),
                           f.unit == RecurrenceUnit::Minute ? civil::kMsPerMinute : civil::kMsPerHour);
  } else if (auto date = period::local_date(zone, at)) {
    // The local midnight that opens the next day, week, month or year.
    std::optional<civil::Date> first;
    switch (f.unit) {
      case RecurrenceUnit::Week:
        // From 7 days on a Monday down to 1 on a Sunday, so always the coming Monday.
        first = civil::add_days(*date, 7 - static_cast<std::int64_t>(civil::weekday(civil::days_from_civil(*date))));
        break;
      case RecurrenceUnit::Month:
        first = date->month == 12 ? civil::Date{date->year + 1, 1, 1} : civil::Date{date->year, date->month + 1, 1};
        break;
      case RecurrenceUnit::Year: first = civil::Date{date->year + 1, 1, 1}; break;
      default: first = civil::add_days(*date, 1); break;
    }
    if (first) unit_next = period::midnight_ms(zone, *first);
  }
  // An instant with no local date is its own origin, moving at once.
  if (!unit_next || *unit_next <= at) return std::nullopt;
  return std::min(*unit_next, p->next);
}

std::optional<GoalProgress> progress(const Frequency& f, std::int64_t at, const std::vector<std::int64_t>& counted,
                                     const tz::Zone* zone) {
  auto p = period_index(f, at, zone);
  if (!p) return std::nullopt;
  GoalProgress g;
  g.done = count_in(counted, p->start, p->next);
  g.target = f.count;
  // With an anchor, a period at or before index 0 has nothing to inherit. Only the shortfall of
  // the period just before is added: for a count of 5 with 3 done, the target is 7, and it can
  // never exceed twice the count.
  if (f.carry_over && (p->k > 0 || !f.anchor) && p->previous_start) {
    const std::uint32_t before = count_in(counted, *p->previous_start, p->start);
    if (before < f.count) {
      // Summed in 64 bits so that it can't wrap before it is cut to the 32-bit limit.
      const std::uint64_t target = std::uint64_t{f.count} + (f.count - before);
      g.target = static_cast<std::uint32_t>(std::min<std::uint64_t>(target, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  // Unsigned, so a goal exceeded must be caught before subtracting.
  g.remaining = g.done >= g.target ? 0 : g.target - g.done;
  g.period_start = p->start;
  // The last millisecond inside the period, since p->next already belongs to the following one.
  g.period_end = p->next - 1;
  return g;
}

}  // namespace orvane::frequency
