// Ids of the events that items hang on, beyond holidays (holidays.h).
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace orvane::events {

// The stored event that follows one event of an external calendar:
// "calendar-event-" and the first 10 bytes, in hex, of the SHA-256 of the
// calendar id, a line feed and the event id.
std::string calendar_event_id(std::string_view calendar, std::string_view event);

}  // namespace orvane::events

namespace orvane {
struct Event;
struct EventWait;
}  // namespace orvane

namespace orvane::events {

// A built-in holiday id, or a stored event (kind "event") not deleted.
bool is_live_event(const Store& store, std::string_view id);

// The holiday's local day: its opening midnight to one millisecond
// before the next; none for an unknown key or a date out of reach.
std::optional<std::pair<std::int64_t, std::int64_t>> holiday_bounds(const Store& store, std::string_view key,
                                                                    std::int64_t year);

// The holiday as an event, dated by holiday_bounds.
std::optional<Event> holiday_event(const Store& store, std::string_view key, std::int64_t year);

// The JSON value that stands for an event's date: a holiday's day, the
// result of the task a stored event follows, else its stored `estimate`.
std::optional<json::Value> event_estimate_value(const Store& store, std::string_view id);

// The date a reference to the id's result reads: a live event's
// estimate, else the item's `result`.
std::optional<json::Value> result(const Store& store, std::string_view id);

// Stored events and waits (store/time/events.cpp). The id must name a live event.
Result<void> require_event(const Store& store, std::string_view id);

// A holiday carries its own date and is refused; else require_event.
Result<void> require_own_event(const Store& store, std::string_view id);

Result<Event> get_event(const Store& store, std::string_view id);

Result<std::string> create_event(Store& store, std::string_view name, json::Value source,
                                 std::optional<std::string_view> place);

Result<void> set_event_estimate(Store& store, std::string_view id, std::int64_t a, std::int64_t b, double confidence);

// Stored live events and this year's holidays, by date; with
// `next_when_past`, a holiday already over this year is next year's.
std::vector<Event> list_orvane_events(const Store& store, bool next_when_past = true);

Result<void> wait_for_event(Store& store, std::string_view item, std::string_view event, std::int64_t offset_ms);

Result<void> stop_waiting_for_event(Store& store, std::string_view item, std::string_view event);

// The item's waits on live events, by attribute; `reached` against now(),
// or against `now_ms`.
std::vector<EventWait> event_waits(const Store& store, std::string_view item);
std::vector<EventWait> event_waits(const Store& store, std::string_view item, std::int64_t now_ms);

// Some wait of the item has not been reached yet.
bool waiting_on_event(const Store& store, std::string_view item);

}  // namespace orvane::events
