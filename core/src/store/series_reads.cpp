// Recurring series on the store: the readers of series attributes, yearly
// series that follow an event, and the next occurrence of an item.
#include <algorithm>
#include <set>

#include "time/civil.h"
#include "time/holidays.h"
#include "log/ids.h"
#include "time/period.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "store/time_steps.h"

namespace orvane {

using store::time_detail::zone_of;

namespace {

// Prefix of the item ids that event_series accepts as a first-frost event.
constexpr std::string_view kFirstFrost = "first-frost-";
// Candidates an event series looks at before it gives up.
constexpr std::uint64_t kSeriesCandidates = 500;

std::vector<store::time_steps::Done> pairs_of(const std::vector<Completion>& list) {
  std::vector<store::time_steps::Done> out;
  out.reserve(list.size());
  for (const Completion& c : list) out.emplace_back(c.occurrence, c.done_at);
  return out;
}

}  // namespace

// ------------------------------------------------------------- local days

std::optional<std::int64_t> Store::local_midnight(std::int64_t year, unsigned month, unsigned day) const {
  return period::midnight_ms(zone_of(*this), civil::Date{year, month, day});
}

std::int64_t Store::local_day_end(std::int64_t t, std::uint32_t days) const {
  return period::local_day_end(zone_of(*this), t, days);
}

std::int64_t Store::local_month_end(std::int64_t t) const { return period::local_month_end(zone_of(*this), t); }

// ------------------------------------------------------------- series readers

std::optional<std::string> Store::previous_occurrence(std::string_view id) const { return str_attr(id, "previous"); }

std::optional<std::string> Store::template_of(std::string_view id) const { return str_attr(id, "instance_of"); }

std::optional<std::string> Store::former_template(std::string_view id) const {
  // The current link takes precedence; the older facts are searched only when it holds no text.
  if (auto t = template_of(id)) return t;
  // A later non-text fact (a cleared link) hides the template from
  // template_of; the series still came from it.
  const Fact* best = nullptr;
  for (const Fact& f : log_.facts_of(id)) {
    if (f.a != "instance_of" || !f.v.is_string()) continue;
    // Among the text facts the one that beats the others is taken, so the answer does not depend
    // on the order in which facts arrived.
    if (!best || f.beats(*best)) best = &f;
  }
  if (!best) return std::nullopt;
  return best->v.get<std::string>();
}

std::optional<std::string> Store::series_key(std::string_view id) const {
  // An item with no sign of recurrence at all has no key, rather than a series made up of itself.
  if (!recurrence_of(id) && !previous_occurrence(id) && !occurrence_rank(id) && !instance_occurrence_start(id) &&
      !former_template(id))
    return std::nullopt;
  std::string cur(id);
  std::set<std::string, std::less<>> visited;
  // Climbs to the oldest item that can be reached and uses its id as the key, so all members of a
  // chain share one. If Y follows X and X came from template T, the steps are Y, X, T and the key
  // is T. The visited set ends a loop of links.
  while (visited.insert(cur).second) {
    // The template goes before the previous occurrence.
    auto next = former_template(cur);
    if (!next) next = previous_occurrence(cur);
    // A link to something that is not an item ends the climb at the last item found, so the key is
    // the id of an item unless `id` itself is none.
    if (!next || !is_item(*next)) break;
    cur = std::move(*next);
  }
  return cur;
}

std::string Store::late_log_id(std::string_view id, std::int64_t occurrence) const {
  const std::int64_t ts = created_at(id);
  // The occurrence is part of the hashed text, so each late occurrence of an item gets its own
  // entry, and completing the same one again finds the entry already written.
  const std::string text = "late:" + std::string(id) + ":" + std::to_string(occurrence);
  return ids::new_id(static_cast<std::uint64_t>(ts), 0, ids::device_bits(text));
}

// ------------------------------------------------------------- event series

std::optional<Store::EventSeries> Store::event_series(std::string_view id, RecurrenceBase base,
                                                      RecurrenceUnit unit) const {
  // Only a yearly rule counted from the due date can follow an event; all others are stepped by
  // the plain rule in occurrence_with.
  if (base != RecurrenceBase::Due || unit != RecurrenceUnit::Year) return std::nullopt;
  auto w = when_raw(id, time::Output::Due);
  const time::When::Reference* ref = w ? w->as_reference() : nullptr;
  if (!ref || ref->output != time::Output::Result) return std::nullopt;
  // A holiday is kept by key and starting year, so that its date can be looked up afresh for each
  // later year.
  if (auto h = holidays::parse_id(ref->item)) return EventSeries{std::string(h->key), h->year, ref->offset_ms};
  // For a first frost no holiday key is set, and series_occurrence takes that as the sign to step
  // from the item's resolved due date. The year 0 is not read there.
  if (ref->item.size() >= kFirstFrost.size() && ref->item.compare(0, kFirstFrost.size(), kFirstFrost) == 0 &&
      is_live_event(ref->item))
    return EventSeries{std::nullopt, 0, ref->offset_ms};
  return std::nullopt;
}

// Occurrence i counted from the start of the series, where 0 is the first. A holiday may fall on
// another date each year, so its bounds are looked up for that year; a first frost is moved by
// whole years instead.
std::optional<Interval> Store::series_occurrence(std::string_view id, std::uint32_t interval,
                                                 const EventSeries& series, std::uint64_t i) const {
  // An interval of 0 is treated as 1, which also keeps the division below from dividing by zero.
  const std::uint64_t step = interval == 0 ? 1 : interval;
  // Ensures that i * step fits a signed 64-bit number before it is computed.
  if (i > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / step) return std::nullopt;
  const auto j = static_cast<std::int64_t>(i * step);
  if (series.holiday) {
    // With an interval of 2 and a series that starts in 2024, i = 3 gives j = 6 and the year 2030.
    auto year = civil::add(series.year, j);
    if (!year) return std::nullopt;
    auto b = holiday_bounds(*series.holiday, *year);
    if (!b) return std::nullopt;
    auto s = civil::add(b->first, series.offset_ms);
    auto e = civil::add(b->second, series.offset_ms);
    if (!s || !e) return std::nullopt;
    return Interval{*s, *e};
  }
  const time::Resolution origin = store::time_detail::resolve_origin(*this, id);
  if (origin.state != time::Resolution::State::Known) return std::nullopt;
  auto t = store::time_steps::shift(1, RecurrenceUnit::Year, origin.start, j, zone_of(*this));
  if (!t) return std::nullopt;
  // The shifted occurrence keeps the length of the original one.
  auto e = civil::add(*t, civil::sub_sat(origin.end, origin.start));
  if (!e) return std::nullopt;
  return Interval{*t, *e};
}

// Returns the first occurrence whose season lies after every completed one. A result marked as a
// series but without a next occurrence means that the series is over or cannot be worked out; it
// must not be mistaken for an item that follows no event.
Store::SeriesNext Store::series_next(std::string_view id, const Recurrence& rule,
                                     const std::vector<Completion>& completions) const {
  auto series = event_series(id, rule.base, rule.unit);
  if (!series) return {};
  // The season an instant counts for: a holiday's year; for the first
  // frost the July-to-June season it falls in.
  auto season = [&](std::int64_t x) {
    // The offset is taken off first, so the season is that of the event and not of the shifted due
    // date: ten days after 26 December is 5 January but still counts for the old year. For a first
    // frost, February 2025 and November 2024 both belong to 2024.
    const civil::Date d = civil::civil_from_days(civil::day_of(civil::sub_sat(x, series->offset_ms)));
    return !series->holiday && d.month < 7 ? d.year - 1 : d.year;
  };
  std::optional<std::int64_t> reached;
  // The latest season completed, whatever the order of the list; it stays empty when nothing was
  // completed.
  for (const Completion& c : completions) reached = std::max(reached.value_or(season(c.occurrence)), season(c.occurrence));
  SeriesNext out{true, std::nullopt};
  for (std::uint64_t i = 0; i < kSeriesCandidates; ++i) {
    auto o = series_occurrence(id, rule.interval, *series, i);
    if (!o) return out;
    // The limit counts from the start of the series and includes occurrences that were skipped:
    // with n = 3 only i = 0, 1 and 2 are allowed. The end of the rule must be tested before the
    // skip below.
    if (rule.end.type == RecurrenceEnd::Type::AfterN && i >= rule.end.n) return out;
    // An occurrence that starts exactly on the end date is still part of the series.
    if (rule.end.type == RecurrenceEnd::Type::Until && o->start > rule.end.date) return out;
    // Comparing seasons instead of instants keeps a second occurrence from being offered in a
    // season already completed, even when the event's date has since moved.
    if (reached && season(o->start) <= *reached) continue;
    out.next = *o;
    return out;
  }
  return out;
}

// ------------------------------------------------------------- occurrences

Interval Store::fit_period(std::string_view id, std::int64_t start, std::int64_t end) const {
  const Interval unchanged{start, end};
  auto w = when_raw(id, time::Output::Due);
  const time::When::Fixed* fixed = w ? w->as_fixed() : nullptr;
  if (!fixed || !fixed->period) return unchanged;
  const tz::Zone* zone = zone_of(*this);
  Period p = *fixed->period;
  // Any period other than a week or month is chosen again from the local date of the new start, as
  // a step can lead from one season into another.
  if (p != Period::Week && p != Period::Month) {
    auto date = period::local_date(zone, start);
    if (!date) return unchanged;
    p = period::season_at(*date);
  }
  // Both bounds are taken from the period around the new start, since periods differ in length: a
  // due month moved from February to March has to cover 31 days.
  auto b = period::bounds(p, start, zone);
  if (!b) return unchanged;
  return Interval{b->first, b->second};
}

std::optional<Interval> Store::occurrence_with(std::string_view id, const Recurrence& rule,
                                               const std::vector<Completion>& completions, std::uint64_t extra) const {
  const SeriesNext r = series_next(id, rule, completions);
  // An event series has the last word even when it has no next occurrence; falling through to the
  // plain rule would revive a series that has ended.
  if (r.is_series) return r.next;
  const time::Resolution origin = store::time_detail::resolve_origin(*this, id);
  // Without a known due date there is nothing to step from, so the item has no next occurrence.
  if (origin.state != time::Resolution::State::Known) return std::nullopt;
  auto n = store::time_steps::next_after(rule, {origin.start, origin.end}, pairs_of(completions), extra,
                                         zone_of(*this));
  if (!n) return std::nullopt;
  return fit_period(id, n->first, n->second);
}

}  // namespace orvane
