// Stored events, the holidays beside them, and the waits of items on them.
#include <algorithm>
#include <cmath>

#include "time/civil.h"
#include "time/holidays.h"
#include "model/event.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "base/text.h"
#include "time/tz.h"

namespace orvane {
namespace {

// Begins an attribute on the waiting item; the event id follows it and the value is the offset in
// milliseconds from the event's start.
constexpr std::string_view kWaitPrefix = "wait_event/";

Error not_found(std::string_view id) { return Error::invalid_value("event", "event " + std::string(id) + " not found"); }

// None covers both an event without an estimate and one whose stored value does not parse, so
// callers treat the two alike.
std::optional<EventEstimate> estimate_of(const Store& s, std::string_view id) {
  auto v = s.event_estimate_value(id);
  if (!v) return std::nullopt;
  auto span = store::time_detail::parse_result(*v);
  if (!span) return std::nullopt;
  return EventEstimate{span->start, span->end, span->confidence};
}

std::int64_t current_year(const Store& s) {
  auto local = tz::to_local(store::time_detail::zone_of(s), s.now());
  if (!local) return 1970;
  std::int64_t days = *local / 86400000;
  // Division truncates toward zero, so times before 1970 need one day less: -1 ms gives day 0 with
  // remainder -1, corrected to day -1, which is in 1969.
  if (*local % 86400000 < 0) --days;
  return civil::civil_from_days(days).year;
}

}  // namespace

Result<void> Store::require_event(std::string_view id) const {
  if (!is_live_event(id)) return not_found(id);
  return {};
}

Result<void> Store::require_own_event(std::string_view id) const {
  // Tested before the lookup so that a holiday id gets this message, whatever the store holds
  // under it.
  if (holidays::parse_id(id)) return Error::invalid_value("event", "a holiday is computed by Orvane");
  return require_event(id);
}

Result<Event> Store::get_event(std::string_view id) const {
  // A holiday is built from the key and year in its id, without reading stored facts; a year that
  // yields no event is reported as not found.
  if (auto h = holidays::parse_id(id)) {
    auto e = holiday_event(h->key, h->year);
    if (!e) return not_found(id);
    return std::move(*e);
  }
  if (auto r = require_event(id); !r.ok()) return r.error();
  Event e;
  e.id = std::string(id);
  e.name = str_attr(id, "name").value_or("");
  const json::Value* source = value_of(id, "source");
  e.source = source ? *source : json::Value();
  // An empty stored place reads the same as no place.
  if (auto place = str_attr(id, "place"); place && !place->empty()) e.place = std::move(*place);
  const json::Value* missing = value_of(id, "missing");
  e.missing = missing && missing->is_boolean() && missing->get<bool>();
  e.estimate = estimate_of(*this, id);
  return e;
}

Result<std::string> Store::create_event(std::string_view name, json::Value source,
                                        std::optional<std::string_view> place) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return Error::invalid_value("name", "an event has a name");
  // One time serves both the new id and its facts, so the two cannot disagree.
  const std::int64_t ts = write_time();
  std::string id = new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("event"));
  rows.emplace_back("name", json::Value(std::string(trimmed)));
  rows.emplace_back("source", std::move(source));
  if (place) rows.emplace_back("place", json::Value(std::string(*place)));
  if (auto r = write_at(id, std::move(rows), ts); !r.ok()) return r.error();
  return id;
}

Result<void> Store::set_event_estimate(std::string_view id, std::int64_t a, std::int64_t b, double confidence) {
  if (auto r = require_own_event(id); !r.ok()) return r;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(confidence >= 0.0 && confidence <= 1.0)) return Error::invalid_value("confidence", "between 0 and 1");
  json::Value v = json::Value::object();
  // The ends may come in either order: 200 and 100 are stored as start 100 and end 200, so later
  // readers can rely on start not exceeding end.
  v["start"] = std::min(a, b);
  v["end"] = std::max(a, b);
  v["confidence"] = json::number(confidence);
  return w1(id, "estimate", std::move(v));
}

std::vector<Event> Store::list_orvane_events() const {
  std::vector<Event> out;
  for (std::string_view e : log_.entities_with_prefix("")) {
    if (!is_kind(e, "event") || is_deleted(e)) continue;
    auto ev = get_event(e);
    if (ev.ok()) out.push_back(std::move(ev).value());
  }
  const std::int64_t year = current_year(*this);
  const std::int64_t now_ms = now();
  for (const holidays::Holiday& h : holidays::kTable) {
    auto ev = holiday_event(h.key, year);
    if (!ev) continue;
    // A holiday already over this year gives way to next year's, so each table entry adds at most
    // one event. One ending exactly now still counts as this year's.
    if (!ev->estimate || ev->estimate->end < now_ms) {
      ev = holiday_event(h.key, year + 1);
      if (!ev) continue;
    }
    out.push_back(std::move(*ev));
  }
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
    // Events with an estimate come first, by start; the rest follow by name. The id settles equal
    // names, which keeps the order the same from call to call.
    if (a.estimate.has_value() != b.estimate.has_value()) return a.estimate.has_value();
    if (a.estimate && a.estimate->start != b.estimate->start) return a.estimate->start < b.estimate->start;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

Result<void> Store::wait_for_event(std::string_view item, std::string_view event, std::int64_t offset_ms) {
  if (auto r = require_item(item); !r.ok()) return r.error();
  if (auto r = require_event(event); !r.ok()) return r;
  // The event id is part of the attribute, so waiting again on the same event replaces the offset
  // instead of adding a second wait.
  return w1(item, std::string(kWaitPrefix) + std::string(event), json::Value(offset_ms));
}

// The event itself is not checked, so a wait on an event deleted since can still be removed. Null
// takes the place of the offset.
Result<void> Store::stop_waiting_for_event(std::string_view item, std::string_view event) {
  if (auto r = require_item(item); !r.ok()) return r.error();
  return w1(item, std::string(kWaitPrefix) + std::string(event), json::Value());
}

std::vector<EventWait> Store::event_waits(std::string_view item) const {
  std::vector<EventWait> out;
  const std::int64_t now_ms = now();
  for (const FactLog::AttrFact& af : log_.attrs_with_prefix(item, kWaitPrefix)) {
    auto offset = store::time_detail::as_i64(af.fact.v);
    if (!offset) continue;
    std::string event(af.attr.substr(kWaitPrefix.size()));
    // A wait on a deleted event is passed over, so it cannot hold the item back.
    if (!is_live_event(event)) continue;
    EventWait w;
    w.offset_ms = *offset;
    // A start of 1000 with offset -200 gives until 800, and the wait is reached from 800 on, that
    // moment included. Without an estimate the wait is still listed, with no time worked out.
    if (auto est = estimate_of(*this, event)) {
      // Saturate rather than wrap on an offset at the edge of the range.
      std::int64_t until = 0;
      if (__builtin_add_overflow(est->start, *offset, &until))
        until = *offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      w.until = until;
      w.reached = now_ms >= until;
    }
    w.event = std::move(event);
    out.push_back(std::move(w));
  }
  return out;
}

// One unreached wait is enough, and an item without waits is not waiting. The answer is worked out
// from the current time on each call, so it can change without any write.
bool Store::waiting_on_event(std::string_view item) const {
  for (const EventWait& w : event_waits(item))
    if (!w.reached) return true;
  return false;
}

}  // namespace orvane
