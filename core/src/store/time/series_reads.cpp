// Recurring series on the store: the readers of series attributes, yearly
// series that follow an event, and the next occurrence of an item.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/json_read.h"
#include "base/parallel.h"
#include "log/ids.h"
#include "store/reads.h"
#include "store/time/events.h"
#include "store/queries.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "store/time/time_resolve.h"
#include "store/time/time_steps.h"
#include "time/civil.h"
#include "time/holidays.h"
#include "time/period.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"

namespace orvane {

using time_zone::zone_of;

namespace {

// Answers read-only questions about recurring items from the facts in the store's log. series_key
// and series_root follow template and predecessor links to one id that stands for the whole
// series. occurrence_with picks the next interval: it asks series_next first, for yearly rules
// tied to a holiday or a first frost, and otherwise uses the ordinary step arithmetic followed by
// fit_period. occurrence_to_complete feeds it the stored rule and the completions, including those
// folded into `series_prior`. served_in_series judges a single item against the map that
// served_occurrences builds, so that map has to be built first.
constexpr std::string_view kFirstFrost = "first-frost-";
// Candidates an event series looks at before it gives up.
constexpr std::uint64_t kSeriesCandidates = 500;

std::vector<store::time_steps::Done> pairs_of(const std::vector<Completion>& list) {
  std::vector<store::time_steps::Done> out;
  out.reserve(list.size());
  for (const Completion& c : list) out.emplace_back(c.occurrence, c.done_at);
  return out;
}
}

// ------------------------------------------------------------- series readers

std::optional<std::string> series::previous_occurrence(const Store& store, std::string_view id) {
  return reads::str_attr(store, id, "previous");
}

// Sees the current link alone, so an instance whose link was cleared has no template here;
// former_template covers that case.
std::optional<std::string> series::template_of(const Store& store, std::string_view id) {
  return reads::str_attr(store, id, "instance_of");
}

std::optional<std::string> series::former_template(const Store& store, std::string_view id) {
  if (auto t = series::template_of(store, id)) return t;
  // A later non-text fact (a cleared link) hides the template from
  // template_of; the series still came from it.
  const Fact* best = nullptr;
  for (const Fact& f : store.log().facts_of(id)) {
    if (f.a != "instance_of" || !f.v.is_string()) continue;
    // Several text facts can exist; the one that beats the others is kept, not the one listed
    // last.
    if (!best || f.beats(*best)) best = &f;
  }
  if (!best) return std::nullopt;
  return best->v.get<std::string>();
}

std::optional<std::string> series::series_key(const Store& store, std::string_view id) {
  // Any one of these traces is enough, so an item whose rule was cleared keeps its key as long as
  // it still has, say, a predecessor.
  if (!series::recurrence_of(store, id) && !series::previous_occurrence(store, id) &&
      !series::occurrence_rank(store, id) && !series::instance_occurrence_start(store, id) &&
      !series::former_template(store, id))
    return std::nullopt;
  return series_root(store, id);
}

// With C pointing back to B and B to A, all three give A. A template link is preferred to a
// predecessor link at each step.
std::string series::series_root(const Store& store, std::string_view id) {
  std::string cur(id);
  std::set<std::string, std::less<>> visited;
  // An id that was already visited ends the walk, so links that form a circle cannot loop forever.
  while (visited.insert(cur).second) {
    auto next = series::former_template(store, cur);
    if (!next) next = series::previous_occurrence(store, cur);
    // A link to something that is not an item is not followed, and the id reached so far is the
    // root.
    if (!next || !entities::is_item(store, *next)) break;
    cur = std::move(*next);
  }
  return cur;
}

// The inputs are the item's creation time, its id and the occurrence, with no clock read, so
// asking again for the same late occurrence passes the same values to new_id.
std::string series::late_log_id(const Store& store, std::string_view id, std::int64_t occurrence) {
  const std::int64_t ts = entities::created_at(store, id);
  const std::string text = "late:" + std::string(id) + ":" + std::to_string(occurrence);
  return ids::new_id(static_cast<std::uint64_t>(ts), 0, ids::device_bits(text));
}

// ------------------------------------------------------------- event series

std::optional<series::EventSeries> series::event_series(const Store& store, std::string_view id, RecurrenceBase base,
                                                        RecurrenceUnit unit) {
  // Other bases and units get no event series, and occurrence_with then steps them like any
  // ordinary rule.
  if (base != RecurrenceBase::Due || unit != RecurrenceUnit::Year) return std::nullopt;
  auto w = time_resolve::when_raw(store, id, time::Output::Due);
  const time::When::Reference* ref = w ? w->as_reference() : nullptr;
  // The due has to point at an event's result; a reference to another output, such as an item's
  // due, does not make an event series.
  if (!ref || ref->output != time::Output::Result) return std::nullopt;
  // The year in the holiday id becomes occurrence 0 of the series.
  if (auto h = holidays::parse_id(ref->item)) return EventSeries{std::string(h->key), h->year, ref->offset_ms};
  // A first frost has no holiday key, and its year of 0 goes unused: series_occurrence starts from
  // the item's resolved due instead.
  if (ref->item.size() >= kFirstFrost.size() && ref->item.compare(0, kFirstFrost.size(), kFirstFrost) == 0 &&
      events::is_live_event(store, ref->item))
    return EventSeries{std::nullopt, 0, ref->offset_ms};
  return std::nullopt;
}

// Occurrence i, where 0 is the one the due names. For a holiday in 2024 with interval 2, i = 3
// gives j = 6 and the year 2030.
std::optional<Interval> series::series_occurrence(const Store& store, std::string_view id, std::uint32_t interval,
                                                  const EventSeries& series, std::uint64_t i) {
  // An interval of 0 counts as 1, which also keeps the division below from dividing by zero.
  const std::uint64_t step = interval == 0 ? 1 : interval;
  // Checked before multiplying, so that i * step cannot overflow or turn negative in the cast.
  if (i > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / step) return std::nullopt;
  const auto j = static_cast<std::int64_t>(i * step);
  if (series.holiday) {
    auto year = civil::add(series.year, j);
    if (!year) return std::nullopt;
    auto b = events::holiday_bounds(store, *series.holiday, *year);
    if (!b) return std::nullopt;
    // Both ends move by the same offset, so the occurrence keeps the holiday's length.
    auto s = civil::add(b->first, series.offset_ms);
    auto e = civil::add(b->second, series.offset_ms);
    if (!s || !e) return std::nullopt;
    return Interval{*s, *e};
  }
  // Without a holiday the later occurrences are the resolved due moved by whole calendar years in
  // the store's zone. An unresolved due gives none.
  const time::Resolution origin = store::time_detail::resolve_origin(store, id);
  if (origin.state != time::Resolution::State::Known) return std::nullopt;
  auto t = store::time_steps::shift(1, RecurrenceUnit::Year, origin.start, j, zone_of(store));
  if (!t) return std::nullopt;
  // Only the start is stepped; the original length is added back to get the end.
  auto e = civil::add(*t, civil::sub_sat(origin.end, origin.start));
  if (!e) return std::nullopt;
  return Interval{*t, *e};
}

series::SeriesNext series::series_next(const Store& store, std::string_view id, const Recurrence& rule,
                                       const std::vector<Completion>& completions) {
  auto series = series::event_series(store, id, rule.base, rule.unit);
  if (!series) return {};
  // The season an instant counts for: a holiday's year; for the first
  // frost the July-to-June season it falls in.
  auto season = [&](std::int64_t x) {
    // The offset comes off first, so an item due ten days after December 25, on January 4, still
    // counts for the year of the holiday.
    const civil::Date d = civil::civil_from_days(civil::day_of(civil::sub_sat(x, series->offset_ms)));
    // January 2025 and October 2024 both belong to frost season 2024.
    return !series->holiday && d.month < 7 ? d.year - 1 : d.year;
  };
  std::optional<std::int64_t> reached;
  // The latest season completed so far; it stays unset without completions, and then no candidate
  // is skipped for its season.
  for (const Completion& c : completions) reached = std::max(reached.value_or(season(c.occurrence)), season(c.occurrence));
  // The first field stays true even if no occurrence is found, so the caller can tell a finished
  // event series from an item that has none.
  SeriesNext out{true, std::nullopt};
  for (std::uint64_t i = 0; i < kSeriesCandidates; ++i) {
    auto o = series::series_occurrence(store, id, rule.interval, *series, i);
    if (!o) return out;
    // i counts from 0, so n = 3 allows candidates 0, 1 and 2. Positions in the series are counted,
    // not completions.
    if (rule.end.type == RecurrenceEnd::Type::AfterN && i >= rule.end.n) return out;
    if (rule.end.type == RecurrenceEnd::Type::Until && o->start > rule.end.date) return out;
    // Seasons are compared, not instants, so an event whose date has moved within its season is
    // not offered again after it was completed.
    if (reached && season(o->start) <= *reached) continue;
    out.next = *o;
    return out;
  }
  return out;
}

// ------------------------------------------------------------- occurrences

Interval series::fit_period(const Store& store, std::string_view id, std::int64_t start, std::int64_t end) {
  // Returned whenever the due is not a fixed period or the calendar lookup fails, so fitting never
  // loses an occurrence.
  const Interval unchanged{start, end};
  auto w = time_resolve::when_raw(store, id, time::Output::Due);
  const time::When::Fixed* fixed = w ? w->as_fixed() : nullptr;
  if (!fixed || !fixed->period) return unchanged;
  const tz::Zone* zone = zone_of(store);
  Period p = *fixed->period;
  // A week or month keeps its kind. Any other period is chosen anew from the local date of the
  // start, because a step can land in a different season.
  if (p != Period::Week && p != Period::Month) {
    auto date = period::local_date(zone, start);
    if (!date) return unchanged;
    p = period::season_at(*date);
  }
  auto b = period::bounds(p, start, zone);
  if (!b) return unchanged;
  // Both ends come from the period's bounds, and the stepped end is dropped.
  return Interval{b->first, b->second};
}

std::optional<Interval> series::occurrence_with(const Store& store, std::string_view id, const Recurrence& rule,
                                                const std::vector<Completion>& completions, std::uint64_t extra) {
  const SeriesNext r = series::series_next(store, id, rule, completions);
  // An event series answers alone, even with no next occurrence; falling through would carry on a
  // finished series by plain steps. `extra` plays no part here.
  if (r.is_series) return r.next;
  const time::Resolution origin = store::time_detail::resolve_origin(store, id);
  if (origin.state != time::Resolution::State::Known) return std::nullopt;
  auto n =
      store::time_steps::next_after(rule, {origin.start, origin.end}, pairs_of(completions), extra, zone_of(store));
  if (!n) return std::nullopt;
  return series::fit_period(store, id, n->first, n->second);
}

std::optional<Recurrence> series::recurrence_of(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "recurrence");
  if (!v) return std::nullopt;
  return Recurrence::from_stored(*v);
}

std::optional<std::uint64_t> series::occurrence_rank(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "occurrence");
  return v ? json::as_u64(*v) : std::nullopt;
}

std::optional<std::int64_t> series::instance_occurrence_start(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "occurrence_start");
  if (!v) return std::nullopt;
  auto u = json::as_u64(*v);
  // Too large a value is refused, since the cast would make it negative.
  if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*u);
}

std::vector<Completion> series::completions_of(const Store& store, std::string_view id) {
  std::vector<Completion> out;
  for (const auto& af : store.log().attrs_with_prefix(id, "completion/")) {
    // The first attribute without the prefix ends the loop, which relies on the attributes coming
    // in sorted order.
    if (!std::string_view(af.attr).starts_with("completion/")) break;
    // 11 is the length of "completion/". A malformed entry, or one cleared to null, is skipped
    // without giving up the rest.
    auto occ = queries::occurrence_number(af.attr.substr(11));
    if (!occ || !af.fact.v.is_object()) continue;
    auto d = af.fact.v.find("done_at");
    if (d == af.fact.v.end()) continue;
    auto done = json::as_i64(*d);
    if (!done) continue;
    out.push_back(Completion{*occ, *done});
  }
  // Attribute names sort as text, which puts "completion/1000" before "completion/999", so the
  // list is put in numeric order here.
  std::stable_sort(out.begin(), out.end(),
                   [](const Completion& a, const Completion& b) { return a.occurrence < b.occurrence; });
  return out;
}

// Returns the completions to list and how many more to count. A prior with count 5 adds one entry
// at the front and returns 4, so the total still grows by 5.
std::pair<std::vector<Completion>, std::uint64_t> series::series_completions(const Store& store, std::string_view id) {
  std::vector<Completion> list = series::completions_of(store, id);
  const json::Value* p = reads::value_of(store, id, "series_prior");
  if (p && p->is_object()) {
    auto c = p->find("count");
    auto o = p->find("occurrence");
    auto d = p->find("done_at");
    // A prior counts only if all three fields are present and readable; otherwise the item's own
    // completions stand alone.
    if (c != p->end() && o != p->end() && d != p->end()) {
      auto count = json::as_u64(*c);
      auto occ = json::as_i64(*o);
      auto done = json::as_i64(*d);
      if (count && *count > 0 && occ && done) {
        list.insert(list.begin(), Completion{*occ, *done});
        return {std::move(list), *count - 1};
      }
    }
  }
  return {std::move(list), 0};
}

// No value can mean either that there is no rule or that the rule yields no further occurrence.
std::optional<Interval> series::occurrence_to_complete(const Store& store, std::string_view id) {
  auto rule = series::recurrence_of(store, id);
  if (!rule) return std::nullopt;
  auto [completions, extra] = series::series_completions(store, id);
  return series::occurrence_with(store, id, *rule, completions, extra);
}

// Maps each series key to its one served item. The highest occurrence rank wins, then the later
// creation time, then the greater id.
std::map<std::string, std::string> series::served_occurrences(const Store& store) {
  auto idx = store.index();
  using Rank = std::tuple<std::uint64_t, std::int64_t, std::string_view>;
  // Each range of the live items finds its own best per series on its
  // thread; the greatest rank wins whatever the order the ranges are
  // joined in (ids are unique, so no two ranks are equal).
  std::vector<const IndexedItem*> live;
  live.reserve(idx->live().size());
  for (const IndexedItem& e : idx->live()) live.push_back(&e);
  const std::size_t count = parallel::parts_for(live.size());
  // Each part writes to its own slot, so the threads need no lock.
  std::vector<std::vector<std::pair<std::string, Rank>>> found(count);
  parallel::for_parts(live.size(), count, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::map<std::string, Rank, std::less<>> best;
    for (std::size_t i = begin; i < end; ++i) {
      const IndexedItem& e = *live[i];
      if (e.group == StatusGroup::Closed || !series::recurrence_of(store, e.id)) continue;
      auto key = series::series_key(store, e.id);
      if (!key) continue;
      // The rank holds a view of the item's id, so it depends on `idx` staying alive; the ids are
      // copied into strings at the end.
      Rank rank{series::occurrence_rank(store, e.id).value_or(0), entities::created_at(store, e.id), e.id};
      auto it = best.find(*key);
      if (it == best.end())
        best.emplace(std::move(*key), rank);
      else if (it->second < rank)
        it->second = rank;
    }
    for (auto& [key, rank] : best) found[part].emplace_back(key, rank);
  });
  std::map<std::string, Rank, std::less<>> best;
  for (auto& part : found)
    for (auto& [key, rank] : part) {
      auto it = best.find(key);
      if (it == best.end())
        best.emplace(std::move(key), rank);
      else if (it->second < rank)
        it->second = rank;
    }
  std::map<std::string, std::string> out;
  // `best` is already in key order, so each entry belongs at the end of `out`.
  for (auto& [key, rank] : best) out.emplace_hint(out.end(), key, std::string(std::get<2>(rank)));
  return out;
}

// An item outside any series always passes. An archived one never does within a series, even if
// the map was built before it was archived.
bool series::served_in_series(const Store& store, std::string_view id,
                              const std::map<std::string, std::string>& served) {
  auto key = series::series_key(store, id);
  if (!key) return true;
  if (archiving::is_archived(store, id)) return false;
  auto it = served.find(*key);
  return it != served.end() && it->second == id;
}

}  // namespace orvane
