/*
 * Finds the next occurrence of a recurring item, counting either from its last completion or from
 * its fixed series of due times. next_after picks between the two, and both step with shift, which
 * works on local dates when the zone can answer and on UTC otherwise. The item's own window
 * supplies the series' origin, the time of day and the length of the result. Overflow and dates
 * outside the calendar end in an empty optional, which callers cannot tell apart from a finished
 * series.
 */
#include "time/recurrence.h"

#include <algorithm>
#include <limits>

#include "time/civil.h"

namespace orvane::recurrence {

namespace {

constexpr std::int64_t kMsPerWeek = 7 * civil::kMsPerDay;

// The day `n` units after `day`, on the calendar alone.
std::optional<std::int64_t> moved_day(std::int64_t day, RecurrenceUnit unit, std::int64_t n) {
  std::optional<std::int64_t> out;
  switch (unit) {
    case RecurrenceUnit::Day: out = civil::add(day, n); break;
    case RecurrenceUnit::Week: {
      auto days = civil::mul(n, 7);
      if (days) out = civil::add(day, *days);
      break;
    }
    case RecurrenceUnit::Month:
    case RecurrenceUnit::Year: {
      auto months = unit == RecurrenceUnit::Year ? civil::mul(n, 12) : std::optional<std::int64_t>(n);
      if (!months) return std::nullopt;
      // A year is twelve months, so both units share the month arithmetic and its handling of
      // short months: 31 January plus one month is the last day of February.
      auto date = civil::add_months(civil::civil_from_days(day), *months);
      if (date) out = civil::days_from_civil(*date);
      break;
    }
    // Minutes and hours have no place in day arithmetic and leave the result empty.
    default: break;
  }
  if (!out || !civil::in_range(*out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> shift_local(RecurrenceUnit unit, std::int64_t from, std::int64_t n, const tz::Zone* zone) {
  auto local = tz::to_local(zone, from);
  if (!local) return std::nullopt;
  const std::int64_t day = civil::day_of(*local);
  if (!civil::in_range(day)) return std::nullopt;
  // The time of day is set aside while the date moves and is put back afterwards. 08:00 before a
  // one-hour spring change thus becomes 08:00 the next day, only 23 hours later.
  const std::int64_t time_of_day = *local - day * civil::kMsPerDay;
  auto target = moved_day(day, unit, n);
  if (!target) return std::nullopt;
  return tz::resolve_local(zone, *target * civil::kMsPerDay + time_of_day);
}

std::optional<std::int64_t> shift_utc(RecurrenceUnit unit, std::int64_t from, std::int64_t n) {
  switch (unit) {
    case RecurrenceUnit::Day:
    case RecurrenceUnit::Week: {
      auto d = civil::mul(n, unit == RecurrenceUnit::Day ? civil::kMsPerDay : kMsPerWeek);
      return d ? civil::add(from, *d) : std::nullopt;
    }
    case RecurrenceUnit::Month: return civil::add_months(from, n);
    case RecurrenceUnit::Year: {
      auto months = civil::mul(n, 12);
      return months ? civil::add_months(from, *months) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The date of t at the time of day of `like`: in the zone when it can
// answer both, else in UTC.
std::optional<std::int64_t> at_time_of(std::int64_t t, std::int64_t like, const tz::Zone* zone) {
  if (zone) {
    auto lt = tz::to_local(zone, t);
    auto ll = tz::to_local(zone, like);
    // Both instants must be placed in the zone, or neither is used; a local date with a UTC time
    // of day could miss by hours.
    if (lt && ll) {
      auto day = civil::day_start(civil::day_of(*lt));
      if (day) {
        if (auto r = tz::resolve_local(zone, *day + civil::floor_mod(*ll, civil::kMsPerDay))) return r;
      }
    }
  }
  auto day = civil::day_start(civil::day_of(t));
  if (!day) return std::nullopt;
  // floor_mod keeps the time of day positive for instants before the epoch: -1 gives 86,399,999,
  // the last millisecond of a day.
  return *day + civil::floor_mod(like, civil::kMsPerDay);
}

// The occurrence at t, as long as the item's own window.
std::optional<Interval> span_at(std::int64_t t, std::int64_t start, std::int64_t end) {
  std::int64_t length;
  if (__builtin_sub_overflow(end, start, &length)) return std::nullopt;
  auto e = civil::add(t, length);
  if (!e) return std::nullopt;
  return Interval{t, *e};
}

// With no completions the item's own window is the answer. Otherwise one interval is counted from
// the latest completion: an item at 08:00 every 3 days, done on the 10th at 21:30, shifts to the
// 13th at 21:30 and is then set back to 08:00 that day.
std::optional<Interval> next_by_completion(const Recurrence& rule, std::int64_t start, std::int64_t end,
                                           const std::vector<Completion>& completions, std::uint64_t extra,
                                           const tz::Zone* zone) {
  std::int64_t t = start;
  if (!completions.empty()) {
    const Completion* last = &completions.front();
    // The list may be in any order, so the latest completion is searched for, not taken from the
    // end.
    for (const Completion& c : completions)
      if (std::pair(c.done_at, c.occurrence) >= std::pair(last->done_at, last->occurrence)) last = &c;
    auto next = shift(rule.interval, rule.unit, last->done_at, 1, zone);
    if (!next) return std::nullopt;
    t = *next;
    // Minutes and hours keep the exact instant; putting back the original time of day would undo
    // the step.
    if (rule.unit != RecurrenceUnit::Minute && rule.unit != RecurrenceUnit::Hour) {
      auto placed = at_time_of(t, start, zone);
      if (!placed) return std::nullopt;
      t = *placed;
    }
  }
  switch (rule.end.type) {
    case RecurrenceEnd::Type::Never: break;
    case RecurrenceEnd::Type::AfterN: {
      std::uint64_t done;
      // Folded completions count too: with n = 3, two listed and one extra end the series. A sum
      // that overflows also ends it.
      if (__builtin_add_overflow(static_cast<std::uint64_t>(completions.size()), extra, &done) ||
          done >= rule.end.n)
        return std::nullopt;
      break;
    }
    case RecurrenceEnd::Type::Until:
      if (t > rule.end.date) return std::nullopt;
      break;
  }
  return span_at(t, start, end);
}

// Walks the series from its origin and returns the first occurrence after the latest completed one
// and not before the latest completion time. Occurrences missed meanwhile are passed over: in a
// daily 08:00 series whose 1st is done on the 4th at 10:00, the 2nd to the 4th are skipped and the
// 5th is next.
std::optional<Interval> next_by_due(const Recurrence& rule, std::int64_t start, std::int64_t end,
                                    const std::vector<Completion>& completions, const tz::Zone* zone) {
  std::int64_t latest_occurrence = std::numeric_limits<std::int64_t>::min();
  std::int64_t latest_done = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> completed;
  completed.reserve(completions.size());
  for (const Completion& c : completions) {
    latest_occurrence = std::max(latest_occurrence, c.occurrence);
    latest_done = std::max(latest_done, c.done_at);
    completed.push_back(c.occurrence);
  }
  std::sort(completed.begin(), completed.end());

  // Minutes and hours start near the latest completion instead of walking
  // from the series' first occurrence.
  std::int64_t k0 = 0;
  if (!completions.empty() && (rule.unit == RecurrenceUnit::Minute || rule.unit == RecurrenceUnit::Hour)) {
    const std::int64_t unit_ms = rule.unit == RecurrenceUnit::Minute ? civil::kMsPerMinute : civil::kMsPerHour;
    // The + 1 is there because an occurrence must lie after the latest completed one, yet may fall
    // exactly on the completion time.
    const std::int64_t from = std::max(civil::add_sat(latest_occurrence, 1), latest_done);
    // The division rounds down, so the walk starts at or before the wanted candidate. Every 15
    // minutes, with the occurrence at 60 minutes done on time, k0 is 3,600,001 / 900,000 = 4; that
    // one is rejected and k = 5 gives 75 minutes. The divisor is not zero because next_after turns
    // away interval 0.
    k0 = std::max<std::int64_t>(0, civil::sub_sat(from, start)) / (static_cast<std::int64_t>(rule.interval) * unit_ms);
  }
  // Keeps the loop's bound, k0 + kDueCandidates, from overflowing.
  if (k0 > std::numeric_limits<std::int64_t>::max() - kDueCandidates) return std::nullopt;

  for (std::int64_t k = k0; k < k0 + kDueCandidates; ++k) {
    // The limit counts places in the series, not completions: n = 3 allows k = 0, 1 and 2, even if
    // some were missed.
    if (rule.end.type == RecurrenceEnd::Type::AfterN && k >= static_cast<std::int64_t>(rule.end.n))
      return std::nullopt;
    // Each candidate is shifted from the origin, not from the one before; otherwise a series on
    // the 31st would stay on the 29th after a leap February.
    auto t = shift(rule.interval, rule.unit, start, k, zone);
    if (!t) return std::nullopt;
    if (rule.end.type == RecurrenceEnd::Type::Until && *t > rule.end.date) return std::nullopt;
    if (!completions.empty()) {
      if (*t <= latest_occurrence || *t < latest_done) continue;
      if (std::binary_search(completed.begin(), completed.end(), *t)) continue;
    }
    return span_at(*t, start, end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> shift(std::uint32_t interval, RecurrenceUnit unit, std::int64_t from, std::int64_t k,
                                  const tz::Zone* zone) {
  // Interval and step count are merged first: every 2 weeks at k = 3 is one move of 6 weeks.
  auto n = civil::mul(static_cast<std::int64_t>(interval), k);
  if (!n) return std::nullopt;
  if (unit == RecurrenceUnit::Minute || unit == RecurrenceUnit::Hour) {
    auto d = civil::mul(*n, unit == RecurrenceUnit::Minute ? civil::kMsPerMinute : civil::kMsPerHour);
    return d ? civil::add(from, *d) : std::nullopt;
  }
  if (zone) {
    // An empty local answer is not final; the same step is then tried in UTC.
    if (auto t = shift_local(unit, from, *n, zone)) return t;
  }
  return shift_utc(unit, from, *n);
}

std::optional<Interval> next_after(const Recurrence& rule, std::int64_t start, std::int64_t end,
                                   const std::vector<Completion>& completions, std::uint64_t extra,
                                   const tz::Zone* zone) {
  // Every occurrence would be the same instant; no write path stores it.
  if (rule.interval == 0) return std::nullopt;
  // Only this path needs `extra`, since the due-based one reads its count from the position in the
  // series.
  if (rule.base == RecurrenceBase::Completion) return next_by_completion(rule, start, end, completions, extra, zone);
  return next_by_due(rule, start, end, completions, zone);
}

}  // namespace orvane::recurrence
