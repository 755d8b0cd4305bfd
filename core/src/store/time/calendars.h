// Calendars: the readers the host registers, the events items follow,
// the host's account readings and the assistant calendar
// (store/time/calendars.cpp).
#pragma once

#include "store/store.h"

namespace orvane {
struct AssistantCalendarSnapshot;
struct ExternalCalendar;
struct ExternalEvent;
}  // namespace orvane

namespace orvane::calendars {

// A calendar reader the host registers; read live on every listing.
class CalendarSource {
 public:
  virtual ~CalendarSource() = default;
  virtual std::vector<struct ExternalCalendar> calendars() const = 0;
  virtual std::vector<struct ExternalEvent> events(std::int64_t start, std::int64_t end) const = 0;
};

// Calendars (store/time/calendars.cpp).
void add_calendar_source(Store& store, std::shared_ptr<const CalendarSource> source);

std::vector<ExternalCalendar> list_calendars(const Store& store);

std::vector<ExternalEvent> list_events(const Store& store, std::int64_t start, std::int64_t end);

std::optional<ExternalEvent> find_external(const Store& store, std::string_view calendar, std::string_view event);

bool calendar_active(const Store& store, std::string_view source, std::string_view id);

Result<void> set_calendar_active(Store& store, std::string_view source, std::string_view id, bool active);

Result<std::string> ensure_calendar_event(Store& store, std::string_view calendar, std::string_view event);

Result<std::string> follow_calendar_event(Store& store, std::string_view calendar, std::string_view event,
                                          std::string_view title, std::int64_t start, std::int64_t end);

Result<void> follow_one(Store& store, std::string_view id);

Result<void> follow_calendar_events(Store& store);

Result<void> set_calendar_snapshot(Store& store, std::string key, std::vector<ExternalCalendar> calendars,
                                   std::vector<ExternalEvent> events);

Result<void> set_calendar_account_snapshot(Store& store, std::string_view source, std::string_view account,
                                           std::vector<ExternalCalendar> calendars, std::vector<ExternalEvent> events);

void clear_calendar_account(Store& store, std::string_view source, std::string_view account);

void clear_calendar_snapshot(Store& store, std::string_view source);

// The assistant calendar: one checked 14-day reading, kept as one fact.
Result<void> replace_assistant_calendar(Store& store, std::int64_t start, std::int64_t end,
                                        std::vector<ExternalEvent> events);

std::optional<AssistantCalendarSnapshot> assistant_calendar_snapshot(const Store& store);

}  // namespace orvane::calendars
