#include "time/time_resolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "time/civil.h"

namespace orvane::time {

namespace {

using State = Resolution::State;
constexpr std::size_t kCycleLinks = 10'000;

std::int64_t magnitude(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
  return v < 0 ? -v : v;
}

using json::as_i64;

}  // namespace

std::optional<ResultSpan> parse_result(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  double confidence = 1.0;
  if (auto c = v.find("confidence"); c != v.end() && c->is_number()) {
    const double d = c->get<double>();
    if (!std::isnan(d)) confidence = std::clamp(d, 0.0, 1.0);
  }
  if (auto d = v.find("date"); d != v.end()) {
    if (auto t = as_i64(*d)) return ResultSpan{*t, *t, confidence};
  }
  auto a = v.find("start");
  auto b = v.find("end");
  if (a == v.end() || b == v.end()) return std::nullopt;
  auto s = as_i64(*a);
  auto e = as_i64(*b);
  if (!s || !e) return std::nullopt;
  return ResultSpan{std::min(*s, *e), std::max(*s, *e), confidence};
}

Resolution resolve(const TimeSource& source, std::string_view id, Output output) {
  ResolutionStack stack;
  return resolve_rec(source, id, output, stack, true);
}

// Walks the references forward, pushing each pair it follows, then folds
// the dates back from the end of the chain, popping as it goes.
Resolution resolve_rec(const TimeSource& source, std::string_view id, Output output, ResolutionStack& stack,
                       bool step) {
  struct Level {
    std::optional<When::Reference> ref;  // none: a fixed time
    bool step;
  };
  // The pairs on the path are the stack's: a short one (most items have
  // no reference at all) is searched as it stands, a long chain through a
  // set, so that neither costs a copy of the id per item.
  constexpr std::size_t kScanned = 16;
  std::set<std::pair<std::string, Output>> on_path;
  auto on_stack = [&](std::string_view item, Output o) {
    if (stack.size() <= kScanned)
      return std::any_of(stack.begin(), stack.end(), [&](const auto& p) { return p.second == o && p.first == item; });
    if (on_path.empty()) on_path.insert(stack.begin(), stack.end());
    return on_path.count({std::string(item), o}) > 0;
  };
  std::vector<Level> levels;
  std::string_view cur = id;  // id, else the last level's reference
  Output out = output;
  bool stepping = step;
  Resolution r;
  for (;;) {
    if (on_stack(cur, out)) {
      r = Resolution::unknown("time cycle through " + std::string(cur));
      break;
    }
    if (!source.exists(cur)) {
      r = Resolution::unknown("anchor " + std::string(cur) + " not found");
      break;
    }
    if (out == Output::Result) {
      auto v = source.result(cur);
      auto span = v ? parse_result(*v) : std::nullopt;
      r = span ? Resolution::known(span->start, span->end, span->confidence)
               : Resolution::unknown("producer " + std::string(cur) + " has not produced a date yet");
      break;
    }
    auto w = source.when(cur, out);
    if (!w) {
      r = Resolution::none();
      break;
    }
    stack.emplace_back(cur, out);
    if (!on_path.empty()) on_path.emplace(cur, out);
    if (const auto* f = w->as_fixed()) {
      levels.push_back(Level{std::nullopt, stepping});
      r = Resolution::known(std::min(f->start, f->end), std::max(f->start, f->end), 1.0);
      break;
    }
    const When::Reference& ref = *w->as_reference();
    levels.push_back(Level{ref, stepping});
    cur = levels.back().ref->item;
    out = ref.output;
    // Anchors always stand for their current occurrence.
    stepping = true;
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (level->ref) {
      const When::Reference& ref = *level->ref;
      if (r.state == State::None) {
        r = Resolution::unknown("anchor " + ref.item + " has no date");
      } else if (r.state == State::Known) {
        // The window only widens the date, whatever the signs stored.
        const std::int64_t start =
            civil::sub_sat(civil::add_sat(r.start, ref.offset_ms), magnitude(ref.window.earlier_ms));
        const std::int64_t end = civil::add_sat(civil::add_sat(r.end, ref.offset_ms), magnitude(ref.window.later_ms));
        r = Resolution::known(start, end, r.confidence);
      }
    }
    const auto [level_id, level_out] = stack.back();
    if (level->step && level_out == Output::Due && r.state == State::Known) r = source.occurrence(level_id, std::move(r));
    stack.pop_back();
  }
  return r;
}

bool would_cycle(const TimeSource& source, std::string_view id, Output output, const When& proposed) {
  const When::Reference* ref = proposed.as_reference();
  if (!ref) return false;
  std::string item = ref->item;
  Output out = ref->output;
  for (std::size_t link = 0; link < kCycleLinks; ++link) {
    if (item == id && out == output) return true;
    auto next = source.when(item, out);
    if (!next || next->as_fixed()) return false;
    const When::Reference& r = *next->as_reference();
    item = r.item;
    out = r.output;
  }
  return true;
}

}  // namespace orvane::time
