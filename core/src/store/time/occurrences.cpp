// The occurrences of recurring items between two times, as a calendar lays
// them out: event series instance by instance, other series step by step
// from their origin or their next occurrence, each fitted to the item's
// period, none before now (or the end of a snooze) but the current one.
#include "store/time/occurrences.h"

#include <algorithm>
#include <string>
#include <vector>

#include "store/listing.h"
#include "store/serving/locks.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "store/time/time_steps.h"
#include "time/civil.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

using time_zone::zone_of;

namespace {

// Instances an event series looks at.
constexpr std::uint64_t kEventInstances = 500;
// Steps any other series takes, and occurrences it keeps.
constexpr std::int64_t kSteps = 200'000;
constexpr std::size_t kKept = 1'000;

// Both ends are inclusive: a span that ends exactly at `start` or begins exactly at `end` is still
// laid out.
struct Window {
  std::int64_t start;
  std::int64_t end;
};

// An event series: its instances from the next one still to do on.
void event_spans(const Store& s, std::string_view id, const Recurrence& rule, const series::EventSeries& series,
                 const Interval& next, Window w, std::vector<Interval>& out) {
  // The count runs from the first instance of the series and not from the window, so instances
  // long past use up the limit too.
  for (std::uint64_t i = 0; i < kEventInstances; ++i) {
    auto o = series::series_occurrence(s, id, rule.interval, series, i);
    // Stopping here relies on the instances coming in ascending order of start.
    if (!o || o->start > w.end) return;
    // The index starts at 0, so n = 3 allows instances 0, 1 and 2.
    if (rule.end.type == RecurrenceEnd::Type::AfterN && i >= rule.end.n) return;
    if (rule.end.type == RecurrenceEnd::Type::Until && o->start > rule.end.date) return;
    if (o->start >= next.start && o->end >= w.start) out.push_back(*o);
  }
}

// Any other series, from the date its item stands for.
void stepped_spans(const Store& s, std::string_view id, const Recurrence& rule,
                   const std::vector<Completion>& completions, std::uint64_t extra, Window w,
                   std::vector<Interval>& out) {
  const time::Resolution origin = store::time_detail::resolve_origin(s, id);
  if (origin.state != time::Resolution::State::Known) return;
  std::vector<store::time_steps::Done> done;
  std::vector<std::int64_t> completed;
  for (const Completion& c : completions) {
    done.emplace_back(c.occurrence, c.done_at);
    completed.push_back(c.occurrence);
  }
  // The binary search in the loop below needs the starts in order.
  std::sort(completed.begin(), completed.end());
  const tz::Zone* zone = zone_of(s);
  auto next = store::time_steps::next_after(rule, {origin.start, origin.end}, done, extra, zone);
  if (!next) return;
  // A series by minute or hour gives at most its next occurrence, so an item due every 5 minutes
  // lays out one span and not 288 a day.
  if (rule.unit == RecurrenceUnit::Minute || rule.unit == RecurrenceUnit::Hour) {
    if (next->second >= w.start && next->first <= w.end) out.push_back(Interval{next->first, next->second});
    return;
  }
  const bool by_due = rule.base == RecurrenceBase::Due;
  // A due-based series is walked from its origin, so k numbers all its occurrences, completed ones
  // included. A completion-based one starts at the next occurrence, as its dates depend on when
  // the work was done.
  const std::int64_t from = by_due ? origin.start : next->first;
  const std::int64_t length = civil::sub_sat(origin.end, origin.start);
  // A completion-based series counts its end from the completions made so
  // far: step 0 is the occurrence after them.
  std::uint64_t before = 0;
  if (!by_due && __builtin_add_overflow(static_cast<std::uint64_t>(completions.size()), extra, &before)) return;
  std::size_t kept = 0;
  // kSteps bounds the walk from an origin far in the past, kKept the spans that come out of it.
  // Steps skipped below count only toward the first.
  for (std::int64_t k = 0; k < kSteps && kept < kKept; ++k) {
    // Each time is shifted k steps from the fixed `from` and not from the time before it, so an
    // adjustment made at one step does not carry into the next.
    auto t = store::time_steps::shift(rule.interval, rule.unit, from, k, zone);
    if (!t || *t > w.end) return;
    if (rule.end.type == RecurrenceEnd::Type::Until && *t > rule.end.date) return;
    // With n = 5 and 2 completions before, steps 0 to 2 remain and step 3 ends the series. Testing
    // `before` against n first keeps the unsigned subtraction from wrapping.
    if (rule.end.type == RecurrenceEnd::Type::AfterN &&
        (before >= rule.end.n || static_cast<std::uint64_t>(k) >= rule.end.n - before))
      return;
    if (by_due && (*t < next->first || std::binary_search(completed.begin(), completed.end(), *t))) continue;
    const std::int64_t end = civil::add_sat(*t, length);
    if (end < w.start) continue;
    out.push_back(Interval{*t, end});
    ++kept;
  }
}

}  // namespace

// Results follow the order of `ids` and are not sorted by time. Closed, archived and deleted items
// are left out, as are items without a recurrence.
std::vector<Occurrence> occurrences::occurrences_between(const Store& store, const std::vector<std::string>& ids,
                                                         std::int64_t start, std::int64_t end, std::int64_t now,
                                                         bool with_system) {
  std::vector<Occurrence> out;
  const Window w{start, end};
  std::vector<Interval> spans;
  for (const std::string& id : ids) {
    if (!entities::is_item(store, id) || entities::is_deleted(store, id) || status::status_group(store, id) == StatusGroup::Closed ||
        archiving::is_archived(store, id))
      continue;
    if (!with_system && listing::in_system_list(store, id)) continue;
    auto rule = series::recurrence_of(store, id);
    if (!rule) continue;
    const std::optional<Interval> current = series::occurrence_to_complete(store, id);
    const std::optional<Snooze> snoozed = locks::snooze_of(store, id, now);
    // During a snooze the floor is its end, so occurrences that would start while the item sleeps
    // are hidden.
    const std::int64_t floor = snoozed ? snoozed->until : now;
    auto [completions, extra] = series::series_completions(store, id);
    spans.clear();
    const series::SeriesNext series = series::series_next(store, id, *rule, completions);
    if (series.is_series) {
      auto kind = series::event_series(store, id, rule->base, rule->unit);
      if (kind && series.next) event_spans(store, id, *rule, *kind, *series.next, w, spans);
    } else {
      stepped_spans(store, id, *rule, completions, extra, w, spans);
    }
    for (const Interval& raw : spans) {
      // The fit can move the start, so both the match with the current occurrence and the floor
      // test use the fitted times. The window was applied to the raw ones.
      const Interval o = series::fit_period(store, id, raw.start, raw.end);
      const bool is_current = current && current->start == o.start;
      // With a floor of 1000, an occurrence starting at 950 is dropped, but the current one stays
      // even if it started at 900.
      if (o.start < floor && !is_current) continue;
      out.push_back(Occurrence{id, o.start, o.end, is_current});
    }
  }
  return out;
}

// The clock is read once, so all items are measured against the same moment. Items in system lists
// are left out, and equal starts are ordered by item id to keep the result stable between calls.
std::vector<Occurrence> occurrences::occurrences_between(const Store& store, std::int64_t start, std::int64_t end) {
  const std::int64_t at = store.now();
  std::vector<std::string> ids;
  for (const IndexedItem& e : store.index()->live()) ids.push_back(e.id);
  std::vector<Occurrence> out = occurrences::occurrences_between(store, ids, start, end, at, false);
  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
    return a.start != b.start ? a.start < b.start : a.item < b.item;
  });
  return out;
}

}  // namespace orvane
