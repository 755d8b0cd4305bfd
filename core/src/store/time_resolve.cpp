// Resolving an item's due or available time through what it refers to.
// The store's time files need it for the origin of a series and the date
// of a goal's instance.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "civil.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "store/time_steps.h"

namespace orvane::store::time_detail {

namespace {

using Stack = std::vector<std::pair<std::string, time::Output>>;
using State = time::Resolution::State;

std::int64_t magnitude(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
  return v < 0 ? -v : v;
}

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

time::Resolution resolve_rec(const Store& s, const std::string& id, time::Output output, Stack& stack, bool step) {
  for (const auto& [name, out] : stack)
    if (name == id && out == output) return time::Resolution::unknown("time cycle through " + id);
  if (!s.is_item(id) && !s.is_live_event(id)) return time::Resolution::unknown("anchor " + id + " not found");
  if (output == time::Output::Result) {
    auto v = s.result(id);
    if (v) {
      if (auto r = parse_result(*v)) return time::Resolution::known(r->start, r->end, r->confidence);
    }
    return time::Resolution::unknown("producer " + id + " has not produced a date yet");
  }
  auto w = s.when_raw(id, output);
  if (!w) return time::Resolution::none();
  time::Resolution r;
  stack.emplace_back(id, output);
  if (const auto* f = w->as_fixed()) {
    r = time::Resolution::known(std::min(f->start, f->end), std::max(f->start, f->end), 1.0);
  } else {
    const auto* ref = w->as_reference();
    time::Resolution inner = resolve_rec(s, ref->item, ref->output, stack, true);
    if (inner.state == State::None) {
      r = time::Resolution::unknown("anchor " + ref->item + " has no date");
    } else if (inner.state == State::Unknown) {
      r = std::move(inner);
    } else {
      // The window only widens the date, whatever the signs stored.
      const std::int64_t start =
          civil::sub_sat(civil::add_sat(inner.start, ref->offset_ms), magnitude(ref->window.earlier_ms));
      const std::int64_t end = civil::add_sat(civil::add_sat(inner.end, ref->offset_ms), magnitude(ref->window.later_ms));
      r = time::Resolution::known(start, end, inner.confidence);
    }
  }
  stack.pop_back();
  if (step && output == time::Output::Due && r.state == State::Known) return occurrence_step(s, id, std::move(r));
  return r;
}

}  // namespace

std::optional<ResultSpan> parse_result(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  double confidence = 1.0;
  if (auto c = v.find("confidence"); c != v.end() && c->is_number()) {
    const double d = c->get<double>();
    if (!std::isnan(d)) confidence = std::clamp(d, 0.0, 1.0);
  }
  if (auto d = v.find("date"); d != v.end()) {
    if (auto t = int64_of(*d)) return ResultSpan{*t, *t, confidence};
  }
  auto a = v.find("start");
  auto b = v.find("end");
  if (a == v.end() || b == v.end()) return std::nullopt;
  auto s = int64_of(*a);
  auto e = int64_of(*b);
  if (!s || !e) return std::nullopt;
  return ResultSpan{std::min(*s, *e), std::max(*s, *e), confidence};
}

time::Resolution resolve(const Store& s, std::string_view id, time::Output output) {
  Stack stack;
  return resolve_rec(s, std::string(id), output, stack, true);
}

time::Resolution resolve_origin(const Store& s, std::string_view id) {
  Stack stack;
  return resolve_rec(s, std::string(id), time::Output::Due, stack, false);
}

}  // namespace orvane::store::time_detail
