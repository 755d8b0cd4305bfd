// Events: which ids name a live event, the built-in holidays as events,
// the date a reference to an event reads, stored events and the waits of
// items on them.
#include "store/time/events.h"

#include <algorithm>
#include <cmath>

#include "base/digest.h"
#include "base/text.h"
#include "model/event.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "time/civil.h"
#include "time/holidays.h"
#include "time/tz.h"
#include "store/entities.h"

namespace orvane {

namespace events {

// The line feed keeps the pair apart: calendar "ab" with event "c" and calendar "a" with event
// "bc" hash different texts. The same pair gives the same id on each call, so the id can be worked
// out again without a lookup. Ten bytes make 20 hex digits, so an id is 35 characters long. A
// change to the separator, prefix or length would no longer find events stored under the present
// ids.
std::string calendar_event_id(std::string_view calendar, std::string_view event) {
  std::string text;
  text.reserve(calendar.size() + 1 + event.size());
  text.append(calendar).append("\n").append(event);
  const digest::Sha256 d = digest::sha256(text);
  return "calendar-event-" + digest::hex(d.data(), 10);
}

}  // namespace events

// A holiday id passes on its form alone, before the store is read and without its date being
// computed. Callers that need the date must still handle a holiday that has none.
bool events::is_live_event(const Store& store, std::string_view id) {
  if (holidays::parse_id(id)) return true;
  return entities::is_kind(store, id, "event") && !entities::is_deleted(store, id);
}

// The day is taken in the store's zone, so a change of zone moves the bounds of the same holiday.
std::optional<std::pair<std::int64_t, std::int64_t>> events::holiday_bounds(const Store& store, std::string_view key,
                                                                            std::int64_t year) {
  return holidays::bounds(key, year, time_zone::zone_of(store));
}

std::optional<Event> events::holiday_event(const Store& store, std::string_view key, std::int64_t year) {
  auto b = events::holiday_bounds(store, key, year);
  if (!b) return std::nullopt;
  const holidays::Holiday* h = holidays::find(key);
  if (!h) return std::nullopt;
  Event e;
  e.id = holidays::make_id(h->key, year);
  e.name = std::string(h->name);
  e.source = json::Value::object();
  e.source["kind"] = "holiday";
  e.source["holiday"] = std::string(h->key);
  e.source["year"] = year;
  e.estimate = EventEstimate{b->first, b->second, 1.0};
  return e;
}

// The sources are tried in a fixed order: holiday, followed task, stored estimate. The value comes
// back as JSON, and a stored `estimate` is handed on as it was written; estimate_of is where it
// gets parsed.
std::optional<json::Value> events::event_estimate_value(const Store& store, std::string_view id) {
  if (auto h = holidays::parse_id(id)) {
    auto b = events::holiday_bounds(store, h->key, h->year);
    if (!b) return std::nullopt;
    return EventEstimate{b->first, b->second, 1.0}.to_json();
  }
  if (!events::is_live_event(store, id)) return std::nullopt;
  // An event that follows a task is dated by that task's result alone.
  if (const json::Value* source = reads::value_of(store, id, "source"); source && source->is_object()) {
    auto task = source->find("task");
    if (task != source->end() && task->is_string()) {
      const json::Value* r = reads::value_of(store, task->get_ref<const std::string&>(), "result");
      // There is no fall back to the event's own `estimate` here. Once the source names a task, a
      // task without a readable result leaves the event undated, even if an estimate was set on
      // it.
      if (!r) return std::nullopt;
      auto span = store::time_detail::parse_result(*r);
      if (!span) return std::nullopt;
      return EventEstimate{span->start, span->end, span->confidence}.to_json();
    }
  }
  const json::Value* estimate = reads::value_of(store, id, "estimate");
  if (!estimate) return std::nullopt;
  return *estimate;
}

// A live event without a date yields none and its `result` attribute is not looked at. A deleted
// event is no longer live, so it is read like an ordinary item.
std::optional<json::Value> events::result(const Store& store, std::string_view id) {
  if (events::is_live_event(store, id)) return events::event_estimate_value(store, id);
  const json::Value* v = reads::value_of(store, id, "result");
  if (!v) return std::nullopt;
  return *v;
}

namespace {

// The event id is the rest of the attribute name, so an item holds one wait per event and waiting
// again on the same event replaces the offset.
constexpr std::string_view kWaitPrefix = "wait_event/";

Error not_found(std::string_view id) { return Error::invalid_value("event", "event " + std::string(id) + " not found"); }

// The JSON value is parsed back into numbers, so an estimate that does not parse reads as an
// undated event and not as an error.
std::optional<EventEstimate> estimate_of(const Store& s, std::string_view id) {
  auto v = events::event_estimate_value(s, id);
  if (!v) return std::nullopt;
  auto span = store::time_detail::parse_result(*v);
  if (!span) return std::nullopt;
  return EventEstimate{span->start, span->end, span->confidence};
}

std::int64_t current_year(const Store& s) {
  auto local = tz::to_local(time_zone::zone_of(s), s.now());
  // Without a local time for now, the holidays are listed for 1970.
  if (!local) return 1970;
  std::int64_t days = *local / 86400000;
  // Division truncates toward zero, so a time before 1970 needs one day less. One millisecond
  // before the epoch gives day 0 with remainder -1, which becomes day -1, 31 December 1969.
  if (*local % 86400000 < 0) --days;
  return civil::civil_from_days(days).year;
}

}  // namespace

Result<void> events::require_event(const Store& store, std::string_view id) {
  if (!events::is_live_event(store, id)) return not_found(id);
  return {};
}

Result<void> events::require_own_event(const Store& store, std::string_view id) {
  // This test has to come first, because require_event accepts holiday ids as live.
  if (holidays::parse_id(id)) return Error::invalid_value("event", "a holiday is computed by Orvane");
  return events::require_event(store, id);
}

// A holiday is built from its id and nothing stored is merged in. For a stored event a missing
// attribute is no error: the name becomes empty, the source JSON null, an empty place no place,
// and `missing` is true only for a stored boolean true.
Result<Event> events::get_event(const Store& store, std::string_view id) {
  if (auto h = holidays::parse_id(id)) {
    auto e = events::holiday_event(store, h->key, h->year);
    if (!e) return not_found(id);
    return std::move(*e);
  }
  if (auto r = events::require_event(store, id); !r.ok()) return r.error();
  Event e;
  e.id = std::string(id);
  e.name = reads::str_attr(store, id, "name").value_or("");
  const json::Value* source = reads::value_of(store, id, "source");
  e.source = source ? *source : json::Value();
  if (auto place = reads::str_attr(store, id, "place"); place && !place->empty()) e.place = std::move(*place);
  const json::Value* missing = reads::value_of(store, id, "missing");
  e.missing = missing && missing->is_boolean() && missing->get<bool>();
  e.estimate = estimate_of(store, id);
  return e;
}

// A blank name is refused before anything is written. The event starts without an estimate, so it
// stays undated until one is set or its source names a task that has a result.
Result<std::string> events::create_event(Store& store, std::string_view name, json::Value source,
                                         std::optional<std::string_view> place) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return Error::invalid_value("name", "an event has a name");
  // One timestamp serves both the id and the rows, so the id and the first facts agree on the time
  // of creation.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("event"));
  rows.emplace_back("name", json::Value(std::string(trimmed)));
  rows.emplace_back("source", std::move(source));
  if (place) rows.emplace_back("place", json::Value(std::string(*place)));
  if (auto r = store.write_at(id, std::move(rows), ts); !r.ok()) return r.error();
  return id;
}

Result<void> events::set_event_estimate(Store& store, std::string_view id, std::int64_t a, std::int64_t b,
                                        double confidence) {
  if (auto r = events::require_own_event(store, id); !r.ok()) return r;
  // The test is written as a negation so that NaN is refused too: both comparisons are false for
  // it.
  if (!(confidence >= 0.0 && confidence <= 1.0)) return Error::invalid_value("confidence", "between 0 and 1");
  json::Value v = json::Value::object();
  // The two times may come in either order: a = 200 and b = 100 are stored as start 100, end 200.
  v["start"] = std::min(a, b);
  v["end"] = std::max(a, b);
  v["confidence"] = json::number(confidence);
  return store.w1(id, "estimate", std::move(v));
}

std::vector<Event> events::list_orvane_events(const Store& store, bool next_when_past) {
  std::vector<Event> out;
  for (std::string_view e : store.log().entities_with_prefix("")) {
    if (!entities::is_kind(store, e, "event") || entities::is_deleted(store, e)) continue;
    auto ev = events::get_event(store, e);
    if (ev.ok()) out.push_back(std::move(ev).value());
  }
  const std::int64_t year = current_year(store);
  const std::int64_t now_ms = store.now();
  for (const holidays::Holiday& h : holidays::kTable) {
    auto ev = events::holiday_event(store, h.key, year);
    if (!ev) continue;
    // The end is the last millisecond of the holiday's day, so the holiday stays this year's until
    // that day is over. If next year's date cannot be computed, the holiday is left out.
    if (next_when_past && (!ev->estimate || ev->estimate->end < now_ms)) {
      ev = events::holiday_event(store, h.key, year + 1);
      if (!ev) continue;
    }
    out.push_back(std::move(*ev));
  }
  // Dated events come first, then start, name and id decide. Past the first test both events have
  // an estimate or neither has, so looking at a's covers b's as well.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
    if (a.estimate.has_value() != b.estimate.has_value()) return a.estimate.has_value();
    if (a.estimate && a.estimate->start != b.estimate->start) return a.estimate->start < b.estimate->start;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

// A negative offset ends the wait before the event starts. The offset is stored and not the
// resulting time, so the wait follows the event when its date moves.
Result<void> events::wait_for_event(Store& store, std::string_view item, std::string_view event,
                                    std::int64_t offset_ms) {
  if (auto r = entities::require_item(store, item); !r.ok()) return r.error();
  if (auto r = events::require_event(store, event); !r.ok()) return r;
  return store.w1(item, std::string(kWaitPrefix) + std::string(event), json::Value(offset_ms));
}

// The event is not required to be live, so a wait on an event deleted since can still be cleared.
Result<void> events::stop_waiting_for_event(Store& store, std::string_view item, std::string_view event) {
  if (auto r = entities::require_item(store, item); !r.ok()) return r.error();
  return store.w1(item, std::string(kWaitPrefix) + std::string(event), json::Value());
}

std::vector<EventWait> events::event_waits(const Store& store, std::string_view item) {
  return events::event_waits(store, item, store.now());
}

// A wait on a deleted event drops out and no longer holds the item. An undated event's wait stays
// in the list with `until` and `reached` at their defaults. With a start of 1000 and an offset of
// -400, `until` is 600 and the wait counts as reached from 600 on.
std::vector<EventWait> events::event_waits(const Store& store, std::string_view item, std::int64_t now_ms) {
  std::vector<EventWait> out;
  for (const FactLog::AttrFact& af : store.log().attrs_with_prefix(item, kWaitPrefix)) {
    auto offset = store::time_detail::as_i64(af.fact.v);
    if (!offset) continue;
    std::string event(af.attr.substr(kWaitPrefix.size()));
    if (!events::is_live_event(store, event)) continue;
    EventWait w;
    w.offset_ms = *offset;
    if (auto est = estimate_of(store, event)) {
      // Saturate rather than wrap on an offset at the edge of the range.
      std::int64_t until = 0;
      // A sum overflows only when both terms have the same sign, so the sign of the offset tells
      // which end of the range to take.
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

bool events::waiting_on_event(const Store& store, std::string_view item) {
  for (const EventWait& w : events::event_waits(store, item))
    if (!w.reached) return true;
  return false;
}

}  // namespace orvane
