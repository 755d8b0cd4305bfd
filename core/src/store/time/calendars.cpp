// External calendars as this surface sees them, the events that follow
// their events, and the assistant calendar's reading.
#include "store/time/calendars.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "model/calendar.h"
#include "model/event.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/system.h"
#include "store/time/events.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_state.h"
#include "store/entities.h"

namespace orvane {

// What the host has supplied, held in the store's TimeState and not as facts. It is created by the
// first source or snapshot, so readers must cope with a null pointer before that.
struct CalendarState {
  std::vector<std::shared_ptr<const calendars::CalendarSource>> sources;
  // Each host reading is one calendars-and-events pair, replaced as a whole. Account readings use
  // the key "source/account"; the map's ordering is what lets clear_calendar_snapshot erase a
  // source's accounts as one run.
  std::map<std::string, std::pair<std::vector<ExternalCalendar>, std::vector<ExternalEvent>>, std::less<>> accounts;
};

namespace {

constexpr std::string_view kAssistant = "assistant-calendar";
constexpr std::string_view kSharedPrefix = "shared-calendar:";
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kWindow = 14 * kDay;
constexpr std::size_t kMaxEvents = 5000;
constexpr std::size_t kMaxAttendees = 500;

// The settings attribute holding a calendar's on/off switch: source "apple" and id "home" give
// "calendar/apple/home". Reading and writing the switch both go through here, so the two keys
// cannot drift apart.
std::string switch_attr(std::string_view source, std::string_view id) {
  return "calendar/" + std::string(source) + "/" + std::string(id);
}

// The link from a stored event to its external one. follow_calendar_events selects by "kind", and
// follow_one reads "calendar" and "event" back as strings, so these names and types must stay in
// step with both.
json::Value follow_source(std::string_view calendar, std::string_view event) {
  json::Value v = json::Value::object();
  v["kind"] = "calendar";
  v["calendar"] = std::string(calendar);
  v["event"] = std::string(event);
  return v;
}

// The same shape serves for writing an estimate and for comparing it with the stored one, so
// unchanged times build an equal value.
json::Value span(std::int64_t start, std::int64_t end) {
  json::Value v = json::Value::object();
  v["start"] = start;
  v["end"] = end;
  v["confidence"] = json::number(1.0);
  return v;
}

// True for the calendar whose id is its source and account joined by a colon, such as source "x"
// with account "me" and id "x:me". Without an account it is false.
bool is_own_calendar(const ExternalCalendar& c) {
  return c.account && c.id == c.source + ":" + *c.account;
}

// True while a host reading is held under the exact key "apple"; shared calendars are then left
// out of both the calendar and the event listing.
bool shared_apple_ignored(const CalendarState* st) { return st && st->accounts.count("apple") > 0; }

// Followed events are written by the store itself, whoever acts.
template <class F>
auto as_system(Store& s, F&& work) -> decltype(work()) {
  return s.as(s.caller().as_author(store::system::kParticipant), std::forward<F>(work));
}

}  // namespace

void calendars::add_calendar_source(Store& store, std::shared_ptr<const CalendarSource> source) {
  if (!store.state<TimeState>().calendars) store.state<TimeState>().calendars = std::make_shared<CalendarState>();
  store.state<TimeState>().calendars->sources.push_back(std::move(source));
}

// Gathers live sources, host readings, the assistant calendar and shared calendars in that order,
// then keeps one calendar per id. The order is significant, because the first holder of an id wins
// unless an account's own calendar claims it.
std::vector<ExternalCalendar> calendars::list_calendars(const Store& store) {
  std::vector<ExternalCalendar> all;
  const CalendarState* st = store.state<TimeState>().calendars.get();
  if (st) {
    for (const auto& src : st->sources)
      for (ExternalCalendar& c : src->calendars()) all.push_back(std::move(c));
    for (const auto& entry : st->accounts)
      for (const ExternalCalendar& c : entry.second.first) all.push_back(c);
  }
  if (auto snap = calendars::assistant_calendar_snapshot(store)) {
    ExternalCalendar c;
    c.id = std::string(kAssistant);
    c.name = "Assistant calendar";
    c.source = "assistant";
    c.color = "#687c65";
    c.updated_at = snap->updated_at;
    all.push_back(std::move(c));
  }
  if (!shared_apple_ignored(st)) {
    for (SharedCalendarSnapshot& snap : shared_snapshots(store.log(), kSharedPrefix)) {
      if (!snap.shared) continue;
      // Only the calendar is moved out of the snapshot; its updated_at is still read below.
      // Clearing the account means is_own_calendar cannot hold for a shared calendar, so it gives
      // way to any earlier one with the same id.
      ExternalCalendar c = std::move(snap.calendar);
      c.source = "apple";
      c.account.reset();
      std::int64_t checked = 0;
      // The last check is a separate fact on the shared calendar's entity, and the later time is
      // shown: a snapshot from 100 checked at 200 reads 200. A missing or unreadable check counts
      // as 0.
      if (const json::Value* v = reads::value_of(store, std::string(kSharedPrefix) + c.id, "checked_at"))
        checked = store::time_detail::as_i64(*v).value_or(0);
      c.updated_at = std::max(snap.updated_at, checked);
      all.push_back(std::move(c));
    }
  }
  // An account's own calendar wins its id wherever it stands; otherwise the first.
  std::set<std::string, std::less<>> owned;
  // The owned ids are needed before any choice is made, since an own calendar can stand after
  // another with the same id.
  for (const ExternalCalendar& c : all)
    if (is_own_calendar(c)) owned.insert(c.id);
  std::vector<ExternalCalendar> out;
  std::set<std::string, std::less<>> seen;
  for (ExternalCalendar& c : all) {
    if (seen.count(c.id)) continue;
    // A non-own calendar is passed over without entering its id in seen, which leaves the id free
    // for the own calendar further on.
    if (owned.count(c.id) && !is_own_calendar(c)) continue;
    seen.insert(c.id);
    out.push_back(std::move(c));
  }
  return out;
}

// Collects from the same places as list_calendars, then sorts, drops duplicates and leaves out
// switched-off calendars. Live sources receive the window and their answer is taken as given; held
// readings are narrowed here by events_in_window.
std::vector<ExternalEvent> calendars::list_events(const Store& store, std::int64_t start, std::int64_t end) {
  std::vector<ExternalEvent> all;
  const CalendarState* st = store.state<TimeState>().calendars.get();
  auto add_overlapping = [&](const std::vector<ExternalEvent>& events) {
    // Events are copied out at once, because the assistant and shared readings passed in last only
    // as long as the statement that loads them.
    for (const ExternalEvent* e : events_in_window(events, start, end)) all.push_back(*e);
  };
  if (st) {
    for (const auto& src : st->sources)
      for (ExternalEvent& e : src->events(start, end)) all.push_back(std::move(e));
    for (const auto& entry : st->accounts) add_overlapping(entry.second.second);
  }
  if (auto snap = calendars::assistant_calendar_snapshot(store)) add_overlapping(snap->events);
  if (!shared_apple_ignored(st))
    for (const SharedCalendarSnapshot& snap : shared_snapshots(store.log(), kSharedPrefix))
      if (snap.shared) add_overlapping(snap.events);
  // Sorting comes before duplicates are dropped, so of two events with the same calendar and id
  // the earlier start is kept. With equal starts the stable sort keeps the one collected first.
  std::stable_sort(all.begin(), all.end(), [](const ExternalEvent& a, const ExternalEvent& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.id < b.id;
  });
  // An event id is only unique within its calendar: two calendars may well
  // use the same one, and both events are real.
  std::set<std::pair<std::string, std::string>> seen;
  std::map<std::string, std::string, std::less<>> source_of;
  for (const ExternalCalendar& c : calendars::list_calendars(store)) source_of.emplace(c.id, c.source);
  std::vector<ExternalEvent> out;
  for (ExternalEvent& e : all) {
    if (!seen.insert({e.calendar, e.id}).second) continue;
    auto it = source_of.find(e.calendar);
    // The switch is stored per source and calendar, so the source is looked up first. An event
    // whose calendar is not listed has no source to look up and stays in the result.
    if (it != source_of.end() && !calendars::calendar_active(store, it->second, e.calendar)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Searches the events from 400 days before now to 800 days after. Because it goes through
// list_events, an event outside that span or in a switched-off calendar is not found.
std::optional<ExternalEvent> calendars::find_external(const Store& store, std::string_view calendar,
                                                      std::string_view event) {
  const std::int64_t t = store.now();
  for (ExternalEvent& e : calendars::list_events(store, t - 400 * kDay, t + 800 * kDay))
    if (e.calendar == calendar && e.id == event) return std::move(e);
  return std::nullopt;
}

// Calendars are on by default: only a stored boolean false switches one off, while no value or a
// value of another type leaves it on.
bool calendars::calendar_active(const Store& store, std::string_view source, std::string_view id) {
  const json::Value* v = reads::value_of(store, store::system::kSettings, switch_attr(source, id));
  return !(v && v->is_boolean() && !v->get<bool>());
}

Result<void> calendars::set_calendar_active(Store& store, std::string_view source, std::string_view id, bool active) {
  // Trimming serves the blank check only; the key is built from the source and id exactly as
  // given.
  if (trim_white_space(source).empty() || trim_white_space(id).empty())
    return Error::invalid_value("calendar", "source and id are required");
  return store.w1(store::system::kSettings, switch_attr(source, id), json::Value(active));
}

// The stored id is derived from the calendar and event, so repeated calls arrive at the same
// entity. An event that cannot be found is an error here, unlike in follow_calendar_event.
Result<std::string> calendars::ensure_calendar_event(Store& store, std::string_view calendar, std::string_view event) {
  auto f = calendars::find_external(store, calendar, event);
  if (!f) return Error::invalid_value("event", "calendar event " + std::string(event) + " not found");
  std::string id = events::calendar_event_id(calendar, event);
  // This covers a deleted event as well as a new one: the full set of rows is written, and deleted
  // set to false brings it back.
  if (!events::is_live_event(store, id)) {
    Rows rows;
    rows.emplace_back("kind", json::Value("event"));
    rows.emplace_back("name", json::Value(f->title));
    rows.emplace_back("source", follow_source(calendar, event));
    rows.emplace_back("estimate", span(f->start, f->end));
    rows.emplace_back("missing", json::Value(false));
    rows.emplace_back("deleted", json::Value(false));
    auto r = as_system(store, [&] { return store.write(id, std::move(rows)); });
    if (!r.ok()) return r.error();
    return id;
  }
  // An event already live is only refreshed, and follow_one writes just the rows that differ.
  if (auto r = calendars::follow_one(store, id); !r.ok()) return r.error();
  return id;
}

// Follows an event even when no reading contains it, using the caller's title and times. When a
// reading does contain it, those arguments are ignored in favour of the reading.
Result<std::string> calendars::follow_calendar_event(Store& store, std::string_view calendar, std::string_view event,
                                                     std::string_view title, std::int64_t start, std::int64_t end) {
  if (trim_white_space(calendar).empty() || trim_white_space(event).empty())
    return Error::invalid_value("event", "a calendar and an event id are required");
  if (calendars::find_external(store, calendar, event)) return calendars::ensure_calendar_event(store, calendar, event);
  std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return Error::invalid_value("title", "an event has a title");
  // Equal start and end are accepted, so an event may have no length.
  if (end < start) return Error::invalid_value("end", "an event ends after it starts");
  std::string id = events::calendar_event_id(calendar, event);
  Rows rows;
  if (!events::is_live_event(store, id)) {
    rows.emplace_back("kind", json::Value("event"));
    rows.emplace_back("source", follow_source(calendar, event));
    rows.emplace_back("deleted", json::Value(false));
  }
  if (reads::str_attr(store, id, "name") != std::optional<std::string>(std::string(trimmed)))
    rows.emplace_back("name", json::Value(std::string(trimmed)));
  json::Value want = span(start, end);
  if (changes_winner(store.log(), id, "estimate", want)) rows.emplace_back("estimate", want);
  const json::Value* missing = reads::value_of(store, id, "missing");
  // Anything but a stored boolean false is replaced, so missing ends up explicitly false even if
  // it was never set.
  if (!(missing && missing->is_boolean() && !missing->get<bool>())) rows.emplace_back("missing", json::Value(false));
  // With nothing changed there is no write, yet the caller still receives the id.
  if (rows.empty()) return id;
  auto r = as_system(store, [&] { return store.write(id, std::move(rows)); });
  if (!r.ok()) return r.error();
  return id;
}

// Brings one stored event in line with its external one, or marks it missing. An entity whose
// source lacks a string calendar and event is left alone and counts as success.
Result<void> calendars::follow_one(Store& store, std::string_view id) {
  const json::Value* source = reads::value_of(store, id, "source");
  if (!source || !source->is_object()) return {};
  auto cal = source->find("calendar");
  auto ev = source->find("event");
  if (cal == source->end() || ev == source->end() || !cal->is_string() || !ev->is_string()) return {};
  const std::string calendar = cal->get<std::string>();
  const std::string event = ev->get<std::string>();
  const json::Value* missing = reads::value_of(store, id, "missing");
  const bool was_missing = missing && missing->is_boolean() && missing->get<bool>();
  Rows rows;
  if (auto g = calendars::find_external(store, calendar, event)) {
    json::Value want = span(g->start, g->end);
    if (changes_winner(store.log(), id, "estimate", want)) rows.emplace_back("estimate", want);
    if (reads::str_attr(store, id, "name") != std::optional<std::string>(g->title))
      rows.emplace_back("name", json::Value(g->title));
    if (was_missing) rows.emplace_back("missing", json::Value(false));
  } else if (!was_missing) {
    // An event not found is marked missing only if its calendar is still listed and its estimate
    // starts between 7 days ago and 30 days ahead. One starting in 10 days is marked; one starting
    // in 40 days, or whose calendar has gone, keeps its state.
    bool listed = false;
    for (const ExternalCalendar& c : calendars::list_calendars(store))
      if (c.id == calendar) listed = true;
    const std::int64_t t = store.now();
    auto value = events::event_estimate_value(store, id);
    auto est = value ? store::time_detail::parse_result(*value) : std::nullopt;
    if (listed && est && est->start >= t - 7 * kDay && est->start <= t + 30 * kDay)
      rows.emplace_back("missing", json::Value(true));
  }
  if (rows.empty()) return {};
  return as_system(store, [&] { return store.write(id, std::move(rows)); });
}

Result<void> calendars::follow_calendar_events(Store& store) {
  // Outside an operation the function calls itself inside atomically, so the whole pass runs as
  // one operation; the second entry finds in_operation true and goes on.
  if (!store.in_operation()) return store.atomically([&] { return calendars::follow_calendar_events(store); });
  std::vector<std::string> ids;
  for (std::string_view e : store.log().entities_with_prefix("")) {
    if (!entities::is_kind(store, e, "event") || entities::is_deleted(store, e)) continue;
    const json::Value* source = reads::value_of(store, e, "source");
    if (!source || !source->is_object()) continue;
    auto kind = source->find("kind");
    if (kind != source->end() && kind->is_string() && kind->get_ref<const std::string&>() == "calendar")
      ids.emplace_back(e);
  }
  // The first failure ends the pass and is returned.
  for (const std::string& id : ids)
    if (auto r = calendars::follow_one(store, id); !r.ok()) return r;
  return {};
}

Result<void> calendars::set_calendar_snapshot(Store& store, std::string key, std::vector<ExternalCalendar> calendars,
                                              std::vector<ExternalEvent> events) {
  if (!store.state<TimeState>().calendars) store.state<TimeState>().calendars = std::make_shared<CalendarState>();
  // The new reading must be in place before following, because follow_one looks events up through
  // it. It replaces the whole previous reading under that key, and it stays even when the follow
  // pass returns an error.
  store.state<TimeState>().calendars->accounts[std::move(key)] = {std::move(calendars), std::move(events)};
  return calendars::follow_calendar_events(store);
}

Result<void> calendars::set_calendar_account_snapshot(Store& store, std::string_view source, std::string_view account,
                                                      std::vector<ExternalCalendar> calendars,
                                                      std::vector<ExternalEvent> events) {
  // The "source/account" form built here is the one both clearing functions look for.
  return calendars::set_calendar_snapshot(store, std::string(source) + "/" + std::string(account), std::move(calendars),
                                          std::move(events));
}

// Forgets the reading without a follow pass, so events already stored keep their facts. An unknown
// account is no error.
void calendars::clear_calendar_account(Store& store, std::string_view source, std::string_view account) {
  if (!store.state<TimeState>().calendars) return;
  auto it = store.state<TimeState>().calendars->accounts.find(std::string(source) + "/" + std::string(account));
  if (it != store.state<TimeState>().calendars->accounts.end()) store.state<TimeState>().calendars->accounts.erase(it);
}

void calendars::clear_calendar_snapshot(Store& store, std::string_view source) {
  if (!store.state<TimeState>().calendars) return;
  // The slash belongs to the prefix so that clearing "work" does not touch "workshop/a". Keys
  // sharing a prefix are adjacent in the ordered map, so the loop can stop at the first mismatch.
  const std::string prefix = std::string(source) + "/";
  auto& m = store.state<TimeState>().calendars->accounts;
  for (auto it = m.lower_bound(prefix); it != m.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = m.erase(it);
}

// ------------------------------------------------------------- assistant calendar

Result<void> calendars::replace_assistant_calendar(Store& store, std::int64_t start, std::int64_t end,
                                                   std::vector<ExternalEvent> events) {
  const std::int64_t t = store.now();
  std::int64_t length = 0;
  // The length must be exactly 1,209,600,000 ms, and the subtraction is checked for overflow
  // before it is compared. A window that began 25 hours ago or begins in the future is refused.
  const bool window_ok = !__builtin_sub_overflow(end, start, &length) && length == kWindow && start <= t &&
                         t - start <= kDay;
  if (!window_ok)
    return Error::invalid_value("window", "a 14-day window starting within the past day is required");
  if (events.size() > kMaxEvents) return Error::invalid_value("events", "at most 5000 events per snapshot");
  std::set<std::string, std::less<>> ids;
  for (ExternalEvent& e : events) {
    // An event may reach beyond the window but must meet it: ending exactly at the window's start
    // is accepted, starting exactly at its end is not.
    const bool dates_ok = e.start < end && e.end >= start && e.end >= e.start;
    // The insert both records the id and detects a repeat. One bad event refuses the whole
    // reading, and as the write comes last, the previous snapshot then stays.
    if (trim_white_space(e.id).empty() || !ids.insert(e.id).second || trim_white_space(e.title).empty() || !dates_ok)
      return Error::invalid_value("events", "unique ids, titles and valid overlapping dates are required");
    bool attendees_ok = e.attendees.size() <= kMaxAttendees;
    for (const EventAttendee& a : e.attendees) {
      if (!attendees_ok) break;
      if (trim_white_space(a.name).empty()) attendees_ok = false;
      // Email and response may be absent, but a given email must not be blank and a given response
      // must be one of the four words.
      if (a.email && trim_white_space(*a.email).empty()) attendees_ok = false;
      if (a.response && *a.response != "accepted" && *a.response != "declined" && *a.response != "tentative" &&
          *a.response != "needs_action")
        attendees_ok = false;
    }
    if (!attendees_ok)
      return Error::invalid_value("attendees",
                                  "at most 500 per event, each with a name; response is accepted, declined, "
                                  "tentative, needs_action or null");
    // Whatever calendar the caller named is overwritten, and description and link are dropped
    // before the snapshot is stored.
    e.calendar = std::string(kAssistant);
    e.description.reset();
    e.link.reset();
  }
  AssistantCalendarSnapshot snap;
  snap.updated_at = t;
  snap.start = start;
  snap.end = end;
  snap.events = std::move(events);
  return store.w1(kAssistant, "snapshot", snap.to_json());
}

std::optional<AssistantCalendarSnapshot> calendars::assistant_calendar_snapshot(const Store& store) {
  const json::Value* v = reads::value_of(store, kAssistant, "snapshot");
  if (!v) return std::nullopt;
  auto snap = AssistantCalendarSnapshot::read_json(json::In(*v));
  // A stored snapshot that cannot be read counts as none, so the listings simply go without the
  // assistant calendar.
  if (!snap.ok()) return std::nullopt;
  return std::move(snap).value();
}

}  // namespace orvane
