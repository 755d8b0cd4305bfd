// Resolving an item's due or available time through what it refers to:
// the store as the resolver's source of facts (time_resolver.h). The
// store's time files need it for the origin of a series and the date of a
// goal's instance.
#include "store/time/time_resolve.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "store/reads.h"
#include "store/time/events.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "store/time/time_steps.h"
#include "time/civil.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::store::time_detail {

namespace {

// Keeps the order of the list. Both halves of a pair are 64-bit instants, so swapping occurrence
// and done_at would still compile.
std::vector<time_steps::Done> pairs_of(const std::vector<Completion>& list) {
  std::vector<time_steps::Done> out;
  out.reserve(list.size());
  for (const Completion& c : list) out.emplace_back(c.occurrence, c.done_at);
  return out;
}

// A recurring item's due stands for its current occurrence.
time::Resolution occurrence_step(const Store& s, std::string_view id, time::Resolution r) {
  // An item without a rule keeps its resolved due untouched.
  auto rule = series::recurrence_of(s, id);
  if (!rule) return r;
  const double c = r.confidence;
  // A closed item that knows its own occurrence stays on it instead of moving on with the series.
  // The window keeps the length of the resolved due: a due of 1000 to 4000 with the occurrence at
  // 9000 gives 9000 to 12000, which fit_period may then adjust. The saturating steps stop at the
  // 64-bit limits instead of overflowing.
  if (status::status_group(s, id) == StatusGroup::Closed) {
    if (auto o = series::instance_occurrence_start(s, id)) {
      const Interval w = series::fit_period(s, id, *o, civil::add_sat(*o, civil::sub_sat(r.end, r.start)));
      return time::Resolution::known(w.start, w.end, c);
    }
  }
  auto [list, extra] = series::series_completions(s, id);
  const series::SeriesNext n = series::series_next(s, id, *rule, list);
  // When series_next recognises a series its answer is final, and without a next occurrence the
  // due stays as resolved. Only other items go on to the stepping below.
  if (n.is_series) return n.next ? time::Resolution::known(n.next->start, n.next->end, c) : r;
  // Here r serves as the origin the rule counts from, so it must come in as the item's own due,
  // not already moved to an occurrence.
  auto next = time_steps::next_after(*rule, {r.start, r.end}, pairs_of(list), extra, time_zone::zone_of(s));
  if (!next) return r;
  const Interval w = series::fit_period(s, id, next->first, next->second);
  return time::Resolution::known(w.start, w.end, c);
}

}  // namespace

bool StoreTimeSource::exists(std::string_view id) const { return entities::is_item(s_, id) || events::is_live_event(s_, id); }

std::optional<time::When> StoreTimeSource::when(std::string_view id, time::Output output) const {
  return time_resolve::when_raw(s_, id, output);
}

std::optional<json::Value> StoreTimeSource::result(std::string_view id) const { return events::result(s_, id); }

time::Resolution StoreTimeSource::occurrence(std::string_view id, time::Resolution r) const {
  return occurrence_step(s_, id, std::move(r));
}

time::Resolution resolve(const Store& s, std::string_view id, time::Output output) {
  return time::resolve(StoreTimeSource(s), id, output);
}

time::Resolution resolve_origin(const Store& s, std::string_view id) {
  time::ResolutionStack stack;
  // The false leaves out the occurrence step, so completing occurrences does not move the origin.
  return time::resolve_rec(StoreTimeSource(s), id, time::Output::Due, stack, false);
}

}  // namespace orvane::store::time_detail

namespace orvane {

// ------------------------------------------------------------- item reads

std::optional<time::When> time_resolve::when_raw(const Store& store, std::string_view id, time::Output output) {
  // Only due and available are stored as a When; another output gives none before the store is
  // read.
  const char* attr = output == time::Output::Due ? "due" : output == time::Output::Available ? "available" : nullptr;
  if (!attr) return std::nullopt;
  return json::read_as<time::When>(reads::value_of(store, id, attr));
}

time::Resolution time_resolve::resolve_time(const Store& store, std::string_view id, time::Output output) {
  return store::time_detail::resolve(store, id, output);
}

}  // namespace orvane
