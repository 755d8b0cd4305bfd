/*
 * Converts calendars, attendees, events and two kinds of snapshot between JSON and structs, and
 * picks the events that touch a time window. The records nest: a snapshot reads its events, and an
 * event its attendees, so one unreadable attendee fails the whole snapshot. shared_snapshots in
 * the header relies on that result to pass over a snapshot that does not read.
 */
#include "model/calendar.h"

#include "model/json_extra.h"

namespace orvane {

using json::def;
using json::opt;
using json::req;

json::JResult<ExternalCalendar> ExternalCalendar::read_json(json::In in) {
  ExternalCalendar c;
  ORV_TRY(json::read_struct(in, "ExternalCalendar",
                            {req("id", c.id), req("name", c.name), req("source", c.source), req("color", c.color),
                             def("account", c.account), def("updated_at", c.updated_at)}));
  return c;
}

json::Value ExternalCalendar::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("source", source)
      .put("color", color)
      .put("account", account)
      .put("updated_at", updated_at)
      .done();
}

json::JResult<EventAttendee> EventAttendee::read_json(json::In in) {
  EventAttendee a;
  ORV_TRY(json::read_struct(in, "EventAttendee",
                            {req("name", a.name), opt("email", a.email), opt("response", a.response),
                             def("organizer", a.organizer)}));
  return a;
}

json::Value EventAttendee::to_json() const {
  return json::ObjectWriter()
      .put("name", name)
      .put("email", email)
      .put("response", response)
      .put("organizer", organizer)
      .done();
}

json::JResult<ExternalEvent> ExternalEvent::read_json(json::In in) {
  ExternalEvent e;
  // The last four fields may be left out: all_day is then false, attendees empty, description and
  // link unset. start and end are both needed, even for an all-day event.
  ORV_TRY(json::read_struct(in, "ExternalEvent",
                            {req("id", e.id), req("calendar", e.calendar), req("title", e.title),
                             req("start", e.start), req("end", e.end), opt("location", e.location),
                             def("all_day", e.all_day), def("description", e.description),
                             def("attendees", e.attendees), def("link", e.link)}));
  return e;
}

json::Value ExternalEvent::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("calendar", calendar)
      .put("title", title)
      .put("start", start)
      .put("end", end)
      .put("location", location)
      .put("all_day", all_day)
      .put("description", description)
      .put("attendees", attendees)
      .put("link", link)
      .done();
}

json::JResult<SharedCalendarSnapshot> SharedCalendarSnapshot::read_json(json::In in) {
  SharedCalendarSnapshot s;
  // shared is required although the struct defaults it to false, so a snapshot without the key
  // fails to read instead of counting as not shared.
  ORV_TRY(json::read_struct(in, "SharedCalendarSnapshot",
                            {req("updated_at", s.updated_at), req("start", s.start), req("end", s.end),
                             req("device", s.device), req("shared", s.shared), req("calendar", s.calendar),
                             req("events", s.events)}));
  return s;
}

json::Value SharedCalendarSnapshot::to_json() const {
  return json::ObjectWriter()
      .put("updated_at", updated_at)
      .put("start", start)
      .put("end", end)
      .put("device", device)
      .put("shared", shared)
      .put("calendar", calendar)
      .put("events", events)
      .done();
}

json::JResult<AssistantCalendarSnapshot> AssistantCalendarSnapshot::read_json(json::In in) {
  AssistantCalendarSnapshot s;
  ORV_TRY(json::read_struct(in, "AssistantCalendarSnapshot",
                            {req("updated_at", s.updated_at), req("start", s.start), req("end", s.end),
                             req("events", s.events)}));
  return s;
}

json::Value AssistantCalendarSnapshot::to_json() const {
  return json::ObjectWriter()
      .put("updated_at", updated_at)
      .put("start", start)
      .put("end", end)
      .put("events", events)
      .done();
}

// Returns pointers into `events`, not copies, so the caller must keep that vector alive and
// unchanged while using the result; a temporary vector would leave them dangling.
std::vector<const ExternalEvent*> events_in_window(const std::vector<ExternalEvent>& events, std::int64_t start,
                                                   std::int64_t end) {
  std::vector<const ExternalEvent*> out;
  // Both bounds count. For the window 100 to 200, an event 50 to 100 and one 200 to 300 are kept,
  // while 201 to 300 fails the first test and 50 to 99 the second. An event 0 to 500 that spans
  // the window passes both.
  for (const auto& e : events)
    if (e.start <= end && e.end >= start) out.push_back(&e);
  return out;
}

}  // namespace orvane
