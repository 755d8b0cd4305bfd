// Ids of the events that items hang on, beyond holidays (holidays.h).
#pragma once

#include <string>
#include <string_view>

namespace orvane::events {

// The stored event that follows one event of an external calendar:
// "calendar-event-" and the first 10 bytes, in hex, of the SHA-256 of the
// calendar id, a line feed and the event id.
std::string calendar_event_id(std::string_view calendar, std::string_view event);

}  // namespace orvane::events
