// Resolving an item's due or available time through what it refers to:
// the store as the resolver's source of facts (time_resolver.h). The
// store's time files need it for the origin of a series and the date of a
// goal's instance.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "time/civil.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "store/time_steps.h"

namespace orvane::store::time_detail {

namespace {

std::vector<time_steps::Done> pairs_of(const std::vector<Completion>& list) {
  std::vector<time_steps::Done> out;
  out.reserve(list.size());
  for (const Completion& c : list) out.emplace_back(c.occurrence, c.done_at);
  return out;
}

// A recurring item's due stands for its current occurrence.
time::Resolution occurrence_step(const Store& s, std::string_view id, time::Resolution r) {
  auto rule = s.recurrence_of(id);
  if (!rule) return r;
  const double c = r.confidence;
  if (s.status_group(id) == StatusGroup::Closed) {
    if (auto o = s.instance_occurrence_start(id)) {
      const Interval w = s.fit_period(id, *o, civil::add_sat(*o, civil::sub_sat(r.end, r.start)));
      return time::Resolution::known(w.start, w.end, c);
    }
  }
  auto [list, extra] = s.series_completions(id);
  const Store::SeriesNext n = s.series_next(id, *rule, list);
  if (n.is_series) return n.next ? time::Resolution::known(n.next->start, n.next->end, c) : r;
  auto next = time_steps::next_after(*rule, {r.start, r.end}, pairs_of(list), extra, zone_of(s));
  if (!next) return r;
  const Interval w = s.fit_period(id, next->first, next->second);
  return time::Resolution::known(w.start, w.end, c);
}

}  // namespace

bool StoreTimeSource::exists(std::string_view id) const { return s_.is_item(id) || s_.is_live_event(id); }

std::optional<time::When> StoreTimeSource::when(std::string_view id, time::Output output) const {
  return s_.when_raw(id, output);
}

std::optional<json::Value> StoreTimeSource::result(std::string_view id) const { return s_.result(id); }

time::Resolution StoreTimeSource::occurrence(std::string_view id, time::Resolution r) const {
  return occurrence_step(s_, id, std::move(r));
}

time::Resolution resolve(const Store& s, std::string_view id, time::Output output) {
  return time::resolve(StoreTimeSource(s), id, output);
}

time::Resolution resolve_origin(const Store& s, std::string_view id) {
  time::ResolutionStack stack;
  return time::resolve_rec(StoreTimeSource(s), id, time::Output::Due, stack, false);
}

}  // namespace orvane::store::time_detail
