// Calendars and events that come from outside the tracker: a person's
// account calendars, the assistant calendar and the calendars another device
// shares through the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_read.h"

namespace orvane {

struct ExternalCalendar {
  std::string id;
  std::string name;
  std::string source;
  std::string color;
  std::optional<std::string> account;
  std::optional<std::int64_t> updated_at;

  static json::JResult<ExternalCalendar> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ExternalCalendar&) const = default;
};

struct EventAttendee {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> response;  // any text here; the assistant calendar checks it
  bool organizer = false;

  static json::JResult<EventAttendee> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const EventAttendee&) const = default;
};

// No order between start and end is checked here: the operations that take
// events do that.
struct ExternalEvent {
  std::string id;
  std::string calendar;
  std::string title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::string> location;
  bool all_day = false;
  std::optional<std::string> description;
  std::vector<EventAttendee> attendees;
  std::optional<std::string> link;

  static json::JResult<ExternalEvent> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ExternalEvent&) const = default;
};

// The whole state of one calendar as a device shared it, kept as the
// "snapshot" of an entity "shared-calendar:...".
struct SharedCalendarSnapshot {
  std::int64_t updated_at = 0;
  std::int64_t start = 0;  // the window the snapshot covers
  std::int64_t end = 0;
  std::string device;
  bool shared = false;
  ExternalCalendar calendar;
  std::vector<ExternalEvent> events;

  static json::JResult<SharedCalendarSnapshot> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const SharedCalendarSnapshot&) const = default;
};

struct AssistantCalendarSnapshot {
  std::int64_t updated_at = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<ExternalEvent> events;

  static json::JResult<AssistantCalendarSnapshot> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const AssistantCalendarSnapshot&) const = default;
};

// The events that meet the closed window: start not after its end, end not
// before its start; in list order.
std::vector<const ExternalEvent*> events_in_window(const std::vector<ExternalEvent>& events, std::int64_t start,
                                                   std::int64_t end);

// The readable snapshots of the entities whose ids begin with `prefix`
// ("shared-calendar:"), ascending by id. An entity without a "snapshot", or
// whose snapshot does not read, is passed over: one bad calendar never hides
// the others. `Log` is the fact log (entities_with_prefix, winner).
template <class Log>
std::vector<SharedCalendarSnapshot> shared_snapshots(const Log& log, std::string_view prefix) {
  std::vector<SharedCalendarSnapshot> out;
  for (std::string_view e : log.entities_with_prefix(prefix)) {
    const auto* f = log.winner(e, "snapshot");
    if (!f) continue;
    auto s = SharedCalendarSnapshot::read_json(json::In(f->v));
    if (s.ok()) out.push_back(std::move(s).value());
  }
  return out;
}

}  // namespace orvane
