// Events on the store: which ids name a live event, the built-in holidays
// as events, and the date a reference to an event reads.
#include "store/events.h"

#include "base/digest.h"
#include "time/holidays.h"
#include "model/event.h"
#include "store/store.h"
#include "store/time_internal.h"

namespace orvane {

namespace events {

// The same calendar and event give the same id each time, so an event can be found again without a
// lookup table. The line break keeps the parts distinct: "ab" with "c" and "a" with "bc" hash
// different texts. Changing the text or the digest's length would give existing events new ids.
std::string calendar_event_id(std::string_view calendar, std::string_view event) {
  std::string text;
  text.reserve(calendar.size() + 1 + event.size());
  text.append(calendar).append("\n").append(event);
  const digest::Sha256 d = digest::sha256(text);
  return "calendar-event-" + digest::hex(d.data(), 10);
}

}  // namespace events

bool Store::is_live_event(std::string_view id) const {
  // A built-in holiday is live by its id alone, with no facts in the store.
  if (holidays::parse_id(id)) return true;
  return is_kind(id, "event") && !is_deleted(id);
}

std::optional<std::pair<std::int64_t, std::int64_t>> Store::holiday_bounds(std::string_view key,
                                                                           std::int64_t year) const {
  return holidays::bounds(key, year, store::time_detail::zone_of(*this));
}

// Built afresh on each call and never written. The bounds follow the store's zone, and a holiday's
// date is certain, hence the confidence of 1.0.
std::optional<Event> Store::holiday_event(std::string_view key, std::int64_t year) const {
  auto b = holiday_bounds(key, year);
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

std::optional<json::Value> Store::event_estimate_value(std::string_view id) const {
  if (auto h = holidays::parse_id(id)) {
    auto b = holiday_bounds(h->key, h->year);
    if (!b) return std::nullopt;
    return EventEstimate{b->first, b->second, 1.0}.to_json();
  }
  if (!is_live_event(id)) return std::nullopt;
  // An event that follows a task is dated by that task's result alone.
  if (const json::Value* source = value_of(id, "source"); source && source->is_object()) {
    auto task = source->find("task");
    if (task != source->end() && task->is_string()) {
      // The stored result is read directly, not through result(), so one event never leads on to
      // another. A missing or unreadable result leaves the event undated, even if it has an
      // estimate of its own.
      const json::Value* r = value_of(task->get_ref<const std::string&>(), "result");
      if (!r) return std::nullopt;
      auto span = store::time_detail::parse_result(*r);
      if (!span) return std::nullopt;
      return EventEstimate{span->start, span->end, span->confidence}.to_json();
    }
  }
  const json::Value* estimate = value_of(id, "estimate");
  if (!estimate) return std::nullopt;
  return *estimate;
}

std::optional<json::Value> Store::result(std::string_view id) const {
  // For a live event the estimate is the whole answer: without one there is no fallback to a
  // stored "result".
  if (is_live_event(id)) return event_estimate_value(id);
  const json::Value* v = value_of(id, "result");
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace orvane
