// Resolving an item's due or available time through what it refers to.
// The store's time files need it for the origin of a series and the date
// of a goal's instance.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "civil.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "store/time_steps.h"

namespace orvane::store::time_detail {

namespace {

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

// Follows the chain of references forward, then folds the dates back
// from its end, so a long chain needs no deep recursion.
time::Resolution resolve_chain(const Store& s, std::string_view id, time::Output output, bool step) {
  struct Level {
    std::string id;
    time::Output output;
    std::optional<time::When::Reference> ref;  // none: a fixed time
    bool step;
  };
  std::vector<Level> levels;
  std::set<std::pair<std::string, time::Output>, std::less<>> visited;
  std::string cur(id);
  time::Output out = output;
  bool stepping = step;
  time::Resolution r;
  for (;;) {
    if (!visited.emplace(cur, out).second) {
      r = time::Resolution::unknown("time cycle through " + cur);
      break;
    }
    if (!s.is_item(cur) && !s.is_live_event(cur)) {
      r = time::Resolution::unknown("anchor " + cur + " not found");
      break;
    }
    if (out == time::Output::Result) {
      auto v = s.result(cur);
      auto span = v ? parse_result(*v) : std::nullopt;
      r = span ? time::Resolution::known(span->start, span->end, span->confidence)
               : time::Resolution::unknown("producer " + cur + " has not produced a date yet");
      break;
    }
    auto w = s.when_raw(cur, out);
    if (!w) {
      r = time::Resolution::none();
      break;
    }
    if (const auto* f = w->as_fixed()) {
      levels.push_back(Level{cur, out, std::nullopt, stepping});
      r = time::Resolution::known(std::min(f->start, f->end), std::max(f->start, f->end), 1.0);
      break;
    }
    const auto* ref = w->as_reference();
    levels.push_back(Level{cur, out, *ref, stepping});
    cur = ref->item;
    out = ref->output;
    // Anchors always stand for their current occurrence.
    stepping = true;
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (level->ref) {
      const time::When::Reference& ref = *level->ref;
      if (r.state == State::None) {
        r = time::Resolution::unknown("anchor " + ref.item + " has no date");
      } else if (r.state == State::Known) {
        // The window only widens the date, whatever the signs stored.
        const std::int64_t start =
            civil::sub_sat(civil::add_sat(r.start, ref.offset_ms), magnitude(ref.window.earlier_ms));
        const std::int64_t end = civil::add_sat(civil::add_sat(r.end, ref.offset_ms), magnitude(ref.window.later_ms));
        r = time::Resolution::known(start, end, r.confidence);
      }
    }
    if (level->step && level->output == time::Output::Due && r.state == State::Known)
      r = occurrence_step(s, level->id, std::move(r));
  }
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
  return resolve_chain(s, id, output, true);
}

time::Resolution resolve_origin(const Store& s, std::string_view id) {
  return resolve_chain(s, id, time::Output::Due, false);
}

}  // namespace orvane::store::time_detail
