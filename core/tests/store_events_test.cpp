// Events and waits on them, external calendars and followed events, the
// assistant calendar, and item log entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/calendar.h"
#include "model/event.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/time/calendars.h"
#include "store/time/events.h"
#include "store/activity/item_logs.h"
#include "store/store.h"
#include "store/time/time_zone.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::err;
using testing::facts_of;
using testing::kNow;
using testing::TestStore;
using testing::J;
using testing::put;

// One day of fixed length, 24 * 60 * 60 * 1000 milliseconds. The tests add multiples of it
// straight to epoch times, so it knows nothing of days that a clock change makes longer or
// shorter.
constexpr std::int64_t kDay = 86400000;

// Copies the view into a string of its own before wrapping it, so the value doesn't depend on how
// long the caller's buffer lives.
json::Value text(std::string_view s) { return json::Value(std::string(s)); }

// Writes the bare attributes straight into the store instead of going through item creation. That
// gives the tests an item under an id they choose, such as "item-1", with nothing on it but kind,
// type and title.
void add_item(Store& s, std::string_view id) {
  put(s, id, {{"kind", text("item")}, {"type", text("task")}, {"title", text("t")}});
}

// Pins a refusal down to its wording: the kind, the field name carried in text() and the reason
// carried in detail(). It doesn't ask whether the call failed, so callers hand it the error of a
// result they expect to be a refusal.
void expect_invalid(const Error& e, std::string_view field, std::string_view reason) {
  EXPECT_EQ(e.kind(), ErrorKind::InvalidValue) << err(e);
  EXPECT_EQ(e.text(), field) << err(e);
  EXPECT_EQ(e.detail(), reason) << err(e);
}

// Checks nothing it is given, which lets tests build blank titles, repeated ids and events that
// end before they start. The default title "Meeting" matters to the assistant calendar test, which
// later expects a followed event to carry that name.
ExternalEvent ext(std::string id, std::string calendar, std::int64_t start, std::int64_t end,
                  std::string title = "Meeting") {
  ExternalEvent e;
  e.id = std::move(id);
  e.calendar = std::move(calendar);
  e.title = std::move(title);
  e.start = start;
  e.end = end;
  return e;
}

ExternalCalendar cal(std::string id, std::string source, std::optional<std::string> account = std::nullopt) {
  ExternalCalendar c;
  c.id = std::move(id);
  // Reads the id from the field, not from the parameter, because the parameter was moved from on
  // the line above and may be empty by now.
  c.name = "Calendar " + c.id;
  c.source = std::move(source);
  c.color = "#000000";
  c.account = std::move(account);
  return c;
}

// Keeps the order of the input, so comparing with an expected list checks the sorting as well as
// the content. The calendar is part of the key because an event id by itself can occur in several
// calendars.
std::vector<std::string> event_keys(const std::vector<ExternalEvent>& events) {
  std::vector<std::string> out;
  for (const ExternalEvent& e : events) out.push_back(e.calendar + "/" + e.id);
  return out;
}

// ------------------------------------------------------------- events

TEST(StoreEvents, HolidaysReadAsEventsAndUnknownOnesAreNotFound) {
  auto t = TestStore();
  // No event was created beforehand: the id alone, made of the holiday's name and the year, is
  // enough to get a complete event back.
  auto e = events::get_event(*t, "holiday-christmas-2026");
  ASSERT_TRUE(e.ok()) << err(e.error());
  EXPECT_EQ(e->name, "Christmas");
  EXPECT_TRUE(json::equal(e->source, J(R"({"kind":"holiday","holiday":"christmas","year":2026})")));
  ASSERT_TRUE(e->estimate);
  // The expected day is asked of the store's own time zone code, so the check holds in whichever
  // zone the test store uses.
  auto day = time_zone::local_midnight(*t, 2026, 12, 25);
  ASSERT_TRUE(day);
  EXPECT_EQ(e->estimate->start, *day);
  // The end is inclusive: midnight plus 86400000 minus 1 is the last millisecond of the 25th, not
  // the first of the 26th.
  EXPECT_EQ(e->estimate->end, *day + kDay - 1);
  EXPECT_EQ(e->estimate->confidence, 1.0);
  EXPECT_FALSE(e->place);
  EXPECT_FALSE(e->missing);

  // The first id has the form of a holiday but a name that isn't known, the second has no special
  // form. Both must end in the same "not found" refusal, so a well-formed holiday id is no proof
  // that the event exists.
  for (std::string_view id : {"holiday-bastille-2026", "no-such-event"}) {
    auto bad = events::get_event(*t, id);
    ASSERT_FALSE(bad.ok()) << id;
    expect_invalid(bad.error(), "event", "event " + std::string(id) + " not found");
  }
  // A holiday's date can't be overridden. The refusal names the field "event", as for an unknown
  // id, and the reason is what tells the two apart.
  expect_invalid(events::set_event_estimate(*t, "holiday-christmas-2026", 1, 2, 1).error(), "event",
                 "a holiday is computed by Orvane");
}

TEST(StoreEvents, CreatedAndStoredEventsReadBack) {
  auto t = TestStore();
  // A name of nothing but spaces counts as no name, since names are trimmed before they are
  // checked. The next call shows the same trimming on a good name: "  Fair  " is stored as "Fair".
  expect_invalid(events::create_event(*t, "  ", json::Value(), std::nullopt).error(), "name", "an event has a name");
  auto id = events::create_event(*t, "  Fair  ", J(R"({"x":1})"), std::string_view("Hall"));
  ASSERT_TRUE(id.ok()) << err(id.error());
  auto e = events::get_event(*t, *id);
  ASSERT_OK(e);
  EXPECT_EQ(e->name, "Fair");
  EXPECT_TRUE(json::equal(e->source, J(R"({"x":1})")));
  EXPECT_EQ(e->place, std::optional<std::string>("Hall"));
  EXPECT_FALSE(e->estimate);

  // No name, an empty place, a non-boolean missing.
  put(*t, "ev-bare", {{"kind", text("event")}, {"place", text("")}, {"missing", text("yes")}});
  // Reading is lenient where writing is strict: a missing name reads as an empty string, a missing
  // source as null, an empty place as none and a "missing" flag that isn't a boolean as false.
  // Facts written around the event calls therefore can't make the read fail.
  auto bare = events::get_event(*t, "ev-bare");
  ASSERT_OK(bare);
  EXPECT_EQ(bare->name, "");
  EXPECT_TRUE(bare->source.is_null());
  EXPECT_FALSE(bare->place);
  EXPECT_FALSE(bare->missing);

  // Deletion is one more fact on the entity. The older attributes stay in the log, but the event
  // stops being readable.
  put(*t, "ev-bare", {{"deleted", json::Value(true)}});
  EXPECT_FALSE(events::get_event(*t, "ev-bare").ok());
}

TEST(StoreEvents, EstimatesAreOrderedAndChecked) {
  auto t = TestStore();
  auto id = events::create_event(*t, "Fair", json::Value(), std::nullopt);
  ASSERT_OK(id);
  // The bounds come in reversed and are swapped rather than refused, so 500 and 100 read back as
  // start 100 and end 500. The confidence 0.0 is the lowest one accepted, and the call after the
  // checks covers the highest, 1.0.
  ASSERT_OK(events::set_event_estimate(*t, *id, 500, 100, 0.0));
  auto e = events::get_event(*t, *id);
  ASSERT_OK(e);
  ASSERT_TRUE(e->estimate);
  EXPECT_EQ(e->estimate->start, 100);
  EXPECT_EQ(e->estimate->end, 500);
  EXPECT_OK(events::set_event_estimate(*t, *id, 1, 2, 1.0));
  // The log's size is taken after the last good write, so the comparison at the end proves that
  // none of the refusals below left a fact behind.
  const std::size_t before = t->log().size();
  // NaN belongs here because it compares false with everything. A check phrased as "below 0 or
  // above 1" would let it through, whereas one that demands "at least 0 and at most 1" refuses it.
  for (double c : {-0.01, 1.01, std::nan("")})
    expect_invalid(events::set_event_estimate(*t, *id, 1, 2, c).error(), "confidence", "between 0 and 1");
  expect_invalid(events::set_event_estimate(*t, "nothing", 1, 2, 0.5).error(), "event", "event nothing not found");
  EXPECT_EQ(t->log().size(), before);
}

TEST(StoreEvents, AnEventThatFollowsATaskTakesOnlyTheTasksResult) {
  auto t = TestStore();
  add_item(*t, "task-1");
  auto id = events::create_event(*t, "Harvest", J(R"({"task":"task-1"})"), std::nullopt);
  ASSERT_OK(id);
  // Setting the estimate succeeds, yet the read below shows none. For an event whose source names
  // a task, an estimate of its own has no effect on what is read.
  ASSERT_OK(events::set_event_estimate(*t, *id, 10, 20, 1));
  auto e = events::get_event(*t, *id);
  ASSERT_OK(e);
  EXPECT_FALSE(e->estimate);
  // The estimate now comes from the task's "result" attribute. Nothing is written to the event
  // itself, so it must be looked up through the source at the time of the read.
  put(*t, "task-1", {{"result", J(R"({"start":1000,"end":2000,"confidence":0.5})")}});
  e = events::get_event(*t, *id);
  ASSERT_OK(e);
  ASSERT_TRUE(e->estimate);
  EXPECT_EQ(e->estimate->start, 1000);
  EXPECT_EQ(e->estimate->confidence, 0.5);
}

TEST(StoreEvents, ListedEventsComeByDateWithNextYearsPastHolidays) {
  auto t = TestStore();  // 14 November 2023, UTC
  auto undated = events::create_event(*t, "Someday", json::Value(), std::nullopt);
  auto soon = events::create_event(*t, "Soon", json::Value(), std::nullopt);
  ASSERT_OK(undated);
  ASSERT_OK(soon);
  // One day after kNow is 15 November 2023, ahead of the holidays in the list, which is why this
  // event is expected at the front. The undated one has nothing to sort by and goes last.
  ASSERT_OK(events::set_event_estimate(*t, *soon, kNow + kDay, kNow + kDay, 1));
  auto list = events::list_orvane_events(*t);
  // The two created events plus 19 holidays. A holiday added to or taken from the store's set
  // changes this number.
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list.front().id, *soon);
  EXPECT_EQ(list.back().id, *undated);
  std::vector<std::string> ids;
  for (const Event& e : list) ids.push_back(e.id);
  auto has = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  EXPECT_TRUE(has("holiday-christmas-2023"));
  EXPECT_TRUE(has("holiday-remembrance-2024"));  // 11 November is over
  EXPECT_FALSE(has("holiday-remembrance-2023"));
  // Stops one short of the end because the last event has no estimate to dereference. With 21
  // events i runs from 1 to 19, so the pairs compared are 0 and 1 up to 18 and 19.
  for (std::size_t i = 1; i + 1 < list.size(); ++i)
    EXPECT_LE(list[i - 1].estimate->start, list[i].estimate->start);
}

TEST(StoreEvents, AWaitingItemIsReleasedWhenTheEventArrives) {
  auto t = TestStore();
  add_item(*t, "item-1");
  auto ev = events::create_event(*t, "Delivery", json::Value(), std::nullopt);
  ASSERT_OK(ev);
  // Waits are kept per item and event: the second call for the same pair replaces the offset 5
  // with minus one day instead of adding a second wait.
  ASSERT_OK(events::wait_for_event(*t, "item-1", *ev, 5));
  ASSERT_OK(events::wait_for_event(*t, "item-1", *ev, -kDay));  // the later offset wins

  auto waits = events::event_waits(*t, "item-1");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].event, *ev);
  EXPECT_EQ(waits[0].offset_ms, -kDay);
  // An event without an estimate gives no moment to wait until, and the item is still held back.
  // An empty "until" means an open end here, not that the wait is over.
  EXPECT_FALSE(waits[0].until);  // no date yet: blocked
  EXPECT_FALSE(waits[0].reached);
  EXPECT_TRUE(events::waiting_on_event(*t, "item-1"));

  ASSERT_OK(events::set_event_estimate(*t, *ev, kNow + 3 * kDay, kNow + 4 * kDay, 1));
  waits = events::event_waits(*t, "item-1");
  ASSERT_EQ(waits.size(), 1u);
  // The moment is the event's start plus the offset: three days ahead minus one day gives two days
  // ahead. The event's end, four days ahead, plays no part.
  EXPECT_EQ(waits[0].until, std::optional<std::int64_t>(kNow + 2 * kDay));
  EXPECT_TRUE(events::waiting_on_event(*t, "item-1"));

  // The two clock settings lie one millisecond apart to fix the boundary: a millisecond early the
  // item still waits, and at the exact moment it is released.
  t.clock->set(kNow + 2 * kDay - 1);
  EXPECT_TRUE(events::waiting_on_event(*t, "item-1"));
  t.clock->set(kNow + 2 * kDay);  // a day before the event
  // The list is read again because the earlier one is a snapshot that doesn't follow the clock. A
  // reached wait stays listed, so code that wants to know whether an item is held back must ask
  // waiting_on_event and not count the entries.
  waits = events::event_waits(*t, "item-1");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_TRUE(waits[0].reached);
  EXPECT_FALSE(events::waiting_on_event(*t, "item-1"));

  ASSERT_OK(events::stop_waiting_for_event(*t, "item-1", *ev));
  // Ending a wait writes null over its attribute, so the attribute still has a value to
  // dereference here. Readers have to treat that null as no wait.
  EXPECT_TRUE(reads::value_of(*t, "item-1", "wait_event/" + *ev)->is_null());
  EXPECT_TRUE(events::event_waits(*t, "item-1").empty());
  // Stopping is repeatable: a wait that has ended already and one that was never made both give
  // success.
  EXPECT_OK(events::stop_waiting_for_event(*t, "item-1", *ev));
  EXPECT_OK(events::stop_waiting_for_event(*t, "item-1", "never-was"));
}

TEST(StoreEvents, WaitsOnDeletedOrOddValuesAreNoWaits) {
  auto t = TestStore();
  add_item(*t, "item-1");
  // This is the one wait that should survive. The other two are spoiled below, one by deleting its
  // event and one by an offset that is no whole number.
  ASSERT_OK(events::wait_for_event(*t, "item-1", "holiday-christmas-2023", 0));
  put(*t, "ev-gone", {{"kind", text("event")}});
  ASSERT_OK(events::wait_for_event(*t, "item-1", "ev-gone", 0));
  put(*t, "ev-gone", {{"deleted", json::Value(true)}});
  put(*t, "ev-odd", {{"kind", text("event")}});
  // The offset 1.5 is put in as a raw fact, since wait_for_event takes whole milliseconds. Reading
  // the waits must skip such a value instead of rounding it or failing.
  put(*t, "item-1", {{"wait_event/ev-odd", json::number(1.5)}});
  auto waits = events::event_waits(*t, "item-1");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].event, "holiday-christmas-2023");
  // Christmas 2023 lies after kNow, in November 2023, so an offset of 0 isn't reached yet.
  EXPECT_FALSE(waits[0].reached);

  // The item is checked before the event; nothing is written on a refusal.
  const std::size_t before = t->log().size();
  // Item and event are both unknown in this call, so the kind of error shows which of them is
  // looked up first.
  EXPECT_EQ(events::wait_for_event(*t, "no-item", "nothing", 0).error().kind(), ErrorKind::ItemNotFound);
  EXPECT_EQ(events::stop_waiting_for_event(*t, "no-item", "x").error().kind(), ErrorKind::ItemNotFound);
  expect_invalid(events::wait_for_event(*t, "item-1", "ev-gone", 0).error(), "event", "event ev-gone not found");
  EXPECT_EQ(t->log().size(), before);
}

// ------------------------------------------------------------- calendars

TEST(StoreCalendars, CalendarsAreListedWithOwnCalendarsWinningTheirId) {
  auto t = TestStore();
  // This reading claims the id "google:me" under a foreign source, and was stored first. It must
  // still lose to the google account's own entry, so being first doesn't decide in that case.
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "a-first", {cal("google:me", "other")}, {}));
  ASSERT_TRUE(calendars::set_calendar_account_snapshot(*t, "google", "me",
                                                       {cal("google:me", "google", "me"), cal("x", "google")}, {})
                  .ok());
  // The id "x" was already listed by the google account. No entry has a special claim to it, so
  // this later one is dropped and "x" keeps the source "google".
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "zz", {cal("x", "late")}, {}));
  auto list = calendars::list_calendars(*t);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "google:me");
  EXPECT_EQ(list[0].source, "google");
  EXPECT_EQ(list[1].id, "x");
  EXPECT_EQ(list[1].source, "google");  // the first one
}

TEST(StoreCalendars, SharedAppleCalendarsGiveWayToTheHostsOwnReading) {
  auto t = TestStore();
  // The stored calendar says source "icloud" and account "x", and neither comes through: a shared
  // calendar is listed as "apple" without an account. The checked_at of 9 beside the snapshot
  // likewise takes the place of the snapshot's own updated_at of 5.
  json::Value snap = J(R"({"updated_at":5,"start":0,"end":1,"device":"mac","shared":true,
    "calendar":{"id":"home","name":"Home","source":"icloud","color":"#fff","account":"x"},
    "events":[{"id":"e1","calendar":"home","title":"Dinner","start":100,"end":200}]})");
  put(*t, "shared-calendar:home", {{"snapshot", snap}, {"checked_at", json::Value(9)}});
  auto list = calendars::list_calendars(*t);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "apple");
  EXPECT_FALSE(list[0].account);
  EXPECT_EQ(list[0].updated_at, std::optional<std::int64_t>(9));
  // The event runs from 100 to 200 and the window from 200 to 300. Touching at the window's start
  // is enough to be listed.
  EXPECT_EQ(event_keys(calendars::list_events(*t, 200, 300)),
            std::vector<std::string>{"home/e1"});  // ends at the start

  // An empty reading counts as a reading. Once the host has stored one under "apple", the shared
  // calendars disappear even though the host's own holds no calendars.
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "apple", {}, {}));
  EXPECT_TRUE(calendars::list_calendars(*t).empty());
  EXPECT_TRUE(calendars::list_events(*t, 0, 1000).empty());
}

TEST(StoreCalendars, EventsOfDifferentCalendarsSharingAnIdAreBothKept) {
  auto t = TestStore();
  // Covers several rules at once: "home/same" is given twice and listed once, "work/same" survives
  // because its calendar differs, "stray" shows although its calendar isn't listed, and "far"
  // starts at 5000, outside the window of 0 to 1000.
  ASSERT_TRUE(calendars::set_calendar_snapshot(
                  *t, "acct", {cal("work", "google"), cal("home", "google")},
                  {ext("same", "work", 300, 400), ext("same", "home", 100, 200), ext("same", "home", 150, 250),
                   ext("stray", "unknown", 500, 600), ext("far", "work", 5000, 6000)})
                  .ok());
  EXPECT_EQ(event_keys(calendars::list_events(*t, 0, 1000)),
            (std::vector<std::string>{"home/same", "work/same", "unknown/stray"}));

  expect_invalid(calendars::set_calendar_active(*t, " ", "work", false).error(), "calendar",
                 "source and id are required");
  // A calendar counts as active until someone switches it off; nothing has been written for this
  // one yet, because the call above was refused.
  EXPECT_TRUE(calendars::calendar_active(*t, "google", "work"));
  ASSERT_OK(calendars::set_calendar_active(*t, "google", "work", false));
  EXPECT_FALSE(calendars::calendar_active(*t, "google", "work"));
  // Switching a calendar off hides its events from the listing while the stored snapshot stays as
  // it is.
  EXPECT_EQ(event_keys(calendars::list_events(*t, 0, 1000)), (std::vector<std::string>{"home/same", "unknown/stray"}));

  calendars::clear_calendar_snapshot(*t, "acct");
  EXPECT_EQ(calendars::list_events(*t, 0, 1000).size(), 2u);  // "acct" is a key, not a source prefix
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "acct", {}, {}));
  // Three accounts under two sources, "g" and "gx", set up so that clearing can go wrong in two
  // ways: by taking the other account of the same source, or by taking a source whose name merely
  // begins the same.
  ASSERT_OK(calendars::set_calendar_account_snapshot(*t, "g", "a", {}, {ext("e", "c", 1, 2)}));
  ASSERT_OK(calendars::set_calendar_account_snapshot(*t, "g", "b", {}, {ext("e", "d", 1, 2)}));
  ASSERT_OK(calendars::set_calendar_account_snapshot(*t, "gx", "a", {}, {ext("e", "f", 1, 2)}));
  EXPECT_EQ(calendars::list_events(*t, 0, 1000).size(), 3u);
  calendars::clear_calendar_account(*t, "g", "a");
  EXPECT_EQ(event_keys(calendars::list_events(*t, 0, 1000)), (std::vector<std::string>{"d/e", "f/e"}));
  // Clears what is left of source "g", which is account "b". The event of "gx" must remain, so the
  // match has to cover the whole source name and not just its first letters.
  calendars::clear_calendar_snapshot(*t, "g");
  EXPECT_EQ(event_keys(calendars::list_events(*t, 0, 1000)), std::vector<std::string>{"f/e"});
}

TEST(StoreCalendars, FollowingAClientReadingWritesOnceAsTheSystem) {
  auto t = TestStore();
  Caller me;
  // The binding lasts as long as this object, and later changes to the caller show through it, as
  // the author set on the next line does. Declared after the caller, it is destroyed before it.
  const Store::Acting acting = t->acting(me);
  me.set_author("participant-someone");
  expect_invalid(calendars::follow_calendar_event(*t, " ", "e", "T", 1, 2).error(), "event",
                 "a calendar and an event id are required");
  expect_invalid(calendars::follow_calendar_event(*t, "c", "e", " ", 1, 2).error(), "title", "an event has a title");
  expect_invalid(calendars::follow_calendar_event(*t, "c", "e", "T", 2, 1).error(), "end",
                 "an event ends after it starts");

  // Start and end are equal, which is accepted; the refusal above needs an end before the start.
  // The title is trimmed, so " Lunch " becomes "Lunch".
  auto id = calendars::follow_calendar_event(*t, "c", "e", " Lunch ", kNow + kDay, kNow + kDay);
  ASSERT_TRUE(id.ok()) << err(id.error());
  // The event's id is computed from the calendar and event ids. Following the same event again
  // therefore lands on the same entity instead of making a second one.
  EXPECT_EQ(*id, events::calendar_event_id("c", "e"));
  auto e = events::get_event(*t, *id);
  ASSERT_OK(e);
  ASSERT_TRUE(e->estimate);
  EXPECT_EQ(e->name, "Lunch");
  EXPECT_TRUE(json::equal(e->source, J(R"({"kind":"calendar","calendar":"c","event":"e"})")));
  EXPECT_EQ(e->estimate->start, kNow + kDay);
  // The facts carry the system's participant as their author, although someone else is bound as
  // the caller. The check after the loop makes sure that the switch of author was undone.
  for (const Fact& f : facts_of(*t, *id)) EXPECT_EQ(f.by, "participant-orvane");
  EXPECT_EQ(t->caller().author(), "participant-someone");

  const std::size_t before = t->log().size();
  // The trimmed title and the same times match what is stored, so nothing is written. Clients can
  // repeat the call without making the log grow.
  ASSERT_OK(calendars::follow_calendar_event(*t, "c", "e", "Lunch", kNow + kDay, kNow + kDay));
  EXPECT_EQ(t->log().size(), before);
}

TEST(StoreCalendars, TheSurfacesOwnReadingWinsAndMissingEventsAreMarked) {
  auto t = TestStore();
  ASSERT_TRUE(calendars::set_calendar_snapshot(*t, "acct", {cal("work", "google")},
                                               {ext("e1", "work", kNow + kDay, kNow + 2 * kDay, "Review")})
                  .ok());
  // The title and times passed in differ from the stored snapshot on purpose. Where the store has
  // its own reading of the event, that one is used and the caller's is ignored.
  auto id = calendars::follow_calendar_event(*t, "work", "e1", "Other title", 1, 2);
  ASSERT_TRUE(id.ok()) << err(id.error());
  auto e = events::get_event(*t, *id);
  ASSERT_OK(e);
  ASSERT_TRUE(e->estimate);
  EXPECT_EQ(e->name, "Review");
  EXPECT_EQ(e->estimate->start, kNow + kDay);
  // This call gets no title or times from its caller, so an event that no snapshot holds can't be
  // made up from the arguments and is refused.
  expect_invalid(calendars::ensure_calendar_event(*t, "work", "nope").error(), "event",
                 "calendar event nope not found");

  // The event moves, then vanishes from a calendar still listed.
  ASSERT_TRUE(calendars::set_calendar_snapshot(*t, "acct", {cal("work", "google")},
                                               {ext("e1", "work", kNow + 3 * kDay, kNow + 3 * kDay, "Review")})
                  .ok());
  // No second follow is needed: storing a new snapshot also moves the events already followed. The
  // same path sets and clears the missing mark in the steps below.
  EXPECT_EQ(events::get_event(*t, *id)->estimate->start, kNow + 3 * kDay);
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "acct", {cal("work", "google")}, {}));
  EXPECT_TRUE(events::get_event(*t, *id)->missing);
  ASSERT_TRUE(calendars::set_calendar_snapshot(*t, "acct", {cal("work", "google")},
                                               {ext("e1", "work", kNow + 3 * kDay, kNow + 3 * kDay, "Review")})
                  .ok());
  EXPECT_FALSE(events::get_event(*t, *id)->missing);

  // A calendar that is no longer listed never marks its events missing.
  calendars::clear_calendar_account(*t, "acct", "");
  ASSERT_OK(calendars::set_calendar_snapshot(*t, "acct", {}, {}));
  EXPECT_FALSE(events::get_event(*t, *id)->missing);
}

TEST(StoreCalendars, AFailedAppendIsReportedAndLeavesTheAuthor) {
  auto t = TestStore();
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("participant-someone");
  add_item(*t, "item-1");
  // The failure is armed after the item is added, because that setup needs a working journal.
  // Calls from here on that try to write meet the error.
  t.journal->fail_with(Error::journal("disk full"));
  const std::size_t before = t->log().size();
  auto followed = calendars::follow_calendar_event(*t, "c", "e", "Lunch", 1, 2);
  ASSERT_FALSE(followed.ok());
  EXPECT_EQ(followed.error().kind(), ErrorKind::Journal);
  // Following writes as the system for a while, so the caller's author has to be put back on the
  // failing path as well.
  EXPECT_EQ(t->caller().author(), "participant-someone");
  // The id can be computed without the event existing, which allows asking whether the failed call
  // left anything in memory.
  EXPECT_FALSE(events::is_live_event(*t, events::calendar_event_id("c", "e")));
  EXPECT_EQ(item_logs::write_log(*t, "item-1", "p", "x").error().kind(), ErrorKind::Journal);
  EXPECT_EQ(events::create_event(*t, "Fair", json::Value(), std::nullopt).error().kind(), ErrorKind::Journal);
  EXPECT_FALSE(calendars::replace_assistant_calendar(*t, kNow, kNow + 14 * kDay, {}).ok());
  EXPECT_EQ(t->log().size(), before);
}

// ------------------------------------------------------------- assistant calendar

TEST(StoreAssistantCalendar, WindowsAreChecked) {
  const std::int64_t w = 14 * kDay;
  // A window must be exactly 14 days long and start between one day ago and now, both ends
  // included; the rows step one millisecond past those limits. The last row spans the whole 64-bit
  // range, where end minus start doesn't fit the type, and must be refused all the same.
  struct Case {
    std::int64_t start;
    std::int64_t end;
    bool ok;
  } cases[] = {
      {kNow - kDay, kNow - kDay + w, true}, {kNow, kNow + w, true},          {kNow - kDay - 1, kNow - kDay - 1 + w, false},
      {kNow + 1, kNow + 1 + w, false},      {kNow, kNow + w - 1, false},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    auto r = calendars::replace_assistant_calendar(*t, c.start, c.end, {});
    EXPECT_EQ(r.ok(), c.ok) << c.start - kNow;
    if (!r.ok()) expect_invalid(r.error(), "window", "a 14-day window starting within the past day is required");
  }
}

TEST(StoreAssistantCalendar, EventsAndAttendeesAreChecked) {
  const std::int64_t s = kNow, e = kNow + 14 * kDay;
  const std::string events_reason = "unique ids, titles and valid overlapping dates are required";
  // One reason covers every attendee fault, so the cases can't tell from it which rule was broken.
  // That is why each case below breaks a single rule.
  const std::string attendee_reason =
      "at most 500 per event, each with a name; response is accepted, declined, tentative, needs_action or null";
  auto person = [](std::string name, std::optional<std::string> response = std::nullopt) {
    EventAttendee a;
    a.name = std::move(name);
    a.response = std::move(response);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<ExternalEvent> events;
    std::string field;  // empty: accepted
  };
  ExternalEvent with_many = ext("a", "", s, s);
  // 500 attendees is the largest number allowed. The copy made next gains one more, so the two
  // cases differ in nothing but the count.
  with_many.attendees.assign(500, person("P"));
  ExternalEvent with_too_many = with_many;
  with_too_many.attendees.push_back(person("P"));
  ExternalEvent bad_case = ext("a", "", s, s);
  // Responses are matched with case: "Accepted" is refused where "accepted" would pass.
  bad_case.attendees.push_back(person("P", "Accepted"));
  ExternalEvent null_response = ext("a", "", s, s);
  null_response.attendees.push_back(person("P"));
  null_response.attendees.push_back(person("Q", "needs_action"));
  ExternalEvent blank_name = ext("a", "", s, s);
  blank_name.attendees.push_back(person(" "));
  ExternalEvent blank_email = ext("a", "", s, s);
  blank_email.attendees.push_back(person("P"));
  blank_email.attendees[0].email = " ";
  // The order of the rows matters, because the two size cases get their events below by position,
  // 13 and 14. A row inserted before them means adjusting those numbers. The window rows show that
  // an event may end exactly at the window's start but may not start at its end.
  std::vector<Case> cases = {
      {"ids differing by a space", {ext("a", "", s, s), ext("a ", "", s, s)}, ""},
      {"same id", {ext("a", "", s, s), ext("a", "", s, s)}, "events"},
      {"blank id", {ext(" ", "", s, s)}, "events"},
      {"blank title", {ext("a", "", s, s, " ")}, "events"},
      {"ends at the window's start", {ext("a", "", s - kDay, s)}, ""},
      {"starts at the window's end", {ext("a", "", e, e)}, "events"},
      {"ends before it starts", {ext("a", "", s + 2, s + 1)}, "events"},
      {"500 attendees", {with_many}, ""},
      {"501 attendees", {with_too_many}, "attendees"},
      {"response in another case", {bad_case}, "attendees"},
      {"null and admitted responses", {null_response}, ""},
      {"blank attendee name", {blank_name}, "attendees"},
      {"blank email", {blank_email}, "attendees"},
      {"5000 events", {}, ""},
      {"5001 events", {}, "events"},
  };
  for (int i = 0; i < 5000; ++i) cases[13].events.push_back(ext(std::to_string(i), "", s, s));
  cases[14].events = cases[13].events;
  // The ids so far are "0" to "4999", so "x" is unique and the count of 5001 is the one thing
  // wrong.
  cases[14].events.push_back(ext("x", "", s, s));
  for (Case& c : cases) {
    auto t = TestStore();
    auto r = calendars::replace_assistant_calendar(*t, s, e, std::move(c.events));
    if (c.field.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << err(r.error());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.what;
    // The count and the other event faults share the field "events" and differ in the reason, so
    // this case has to be picked out by its name.
    const bool too_many = std::string(c.what) == "5001 events";
    expect_invalid(r.error(), c.field,
                   c.field == "attendees" ? attendee_reason
                   : too_many             ? std::string("at most 5000 events per snapshot")
                                          : events_reason);
    // The checks come before the write: a refused list leaves no snapshot at all, not one with the
    // good events in it.
    EXPECT_FALSE(calendars::assistant_calendar_snapshot(*t)) << c.what;
  }
}

TEST(StoreAssistantCalendar, ADropIsStoredCleanedAndListed) {
  auto t = TestStore();
  ExternalEvent ev = ext("m1", "whatever", kNow + kDay, kNow + kDay + 1000);
  // The description and link are there to be dropped, as is the calendar name "whatever", which is
  // replaced by the assistant calendar's own id. The location is kept.
  ev.description = "secret agenda";
  ev.link = "https://example.com/m1";
  ev.location = "Room 1";
  ASSERT_OK(calendars::replace_assistant_calendar(*t, kNow, kNow + 14 * kDay, {ev}));
  auto snap = calendars::assistant_calendar_snapshot(*t);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->updated_at, kNow);
  EXPECT_EQ(snap->end, kNow + 14 * kDay);
  ASSERT_EQ(snap->events.size(), 1u);
  EXPECT_EQ(snap->events[0].calendar, "assistant-calendar");
  EXPECT_FALSE(snap->events[0].description);
  EXPECT_FALSE(snap->events[0].link);
  EXPECT_EQ(snap->events[0].location, std::optional<std::string>("Room 1"));

  // The caller passed events and no calendar. The listing supplies the calendar's id, name, source
  // and color by itself once a readable snapshot exists.
  auto cals = calendars::list_calendars(*t);
  ASSERT_EQ(cals.size(), 1u);
  EXPECT_EQ(cals[0].id, "assistant-calendar");
  EXPECT_EQ(cals[0].name, "Assistant calendar");
  EXPECT_EQ(cals[0].source, "assistant");
  EXPECT_EQ(cals[0].color, "#687c65");
  EXPECT_EQ(event_keys(calendars::list_events(*t, kNow, kNow + 2 * kDay)),
            std::vector<std::string>{"assistant-calendar/m1"});
  auto followed = calendars::follow_calendar_event(*t, "assistant-calendar", "m1", "ignored", 1, 2);
  ASSERT_OK(followed);
  EXPECT_EQ(events::get_event(*t, *followed)->name, "Meeting");

  // An empty drop replaces the reading; a value that no longer reads is none.
  t.clock->advance(1000);
  // The clock has moved on a second, so the same window now starts slightly in the past, which the
  // one-day tolerance allows.
  ASSERT_OK(calendars::replace_assistant_calendar(*t, kNow, kNow + 14 * kDay, {}));
  EXPECT_TRUE(calendars::assistant_calendar_snapshot(*t)->events.empty());
  // This snapshot lacks its window and events. It is read as if there were none, and the calendar
  // leaves the listing with it.
  put(*t, "assistant-calendar", {{"snapshot", J(R"({"updated_at":1})")}});
  EXPECT_FALSE(calendars::assistant_calendar_snapshot(*t));
  EXPECT_TRUE(calendars::list_calendars(*t).empty());
}

// ------------------------------------------------------------- item logs

TEST(StoreItemLogs, EntriesAreOwnEntitiesShownAsActivity) {
  auto t = TestStore();
  add_item(*t, "item-1");
  EXPECT_EQ(item_logs::write_log(*t, "no-item", "p", "x").error().kind(), ErrorKind::ItemNotFound);
  expect_invalid(item_logs::write_log(*t, "item-1", "p", "   ").error(), "text", "a log entry says something");

  // The blank check trims, but the entry is stored as given: "  deployed" keeps its leading
  // spaces, unlike the name of an event.
  auto a = item_logs::write_log(*t, "item-1", "participant-bot", "  deployed");
  auto b = item_logs::write_log(*t, "item-1", "participant-bot", "again");
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(reads::str_attr(*t, *a, "kind"), std::optional<std::string>("log"));
  EXPECT_EQ(reads::str_attr(*t, *a, "item"), std::optional<std::string>("item-1"));
  EXPECT_EQ(reads::str_attr(*t, *a, "text"), std::optional<std::string>("  deployed"));
  // Both entries are written without moving the test clock, yet their times differ. The store
  // gives later writes a later time, which keeps entries in order.
  EXPECT_LT(t->log().winner(*a, "text")->ts, t->log().winner(*b, "text")->ts);

  auto entry = log_activity_entry(*t, *a);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, ActivityKind::Logged);
  EXPECT_EQ(entry->field, "log");
  EXPECT_EQ(entry->author, "participant-bot");
  EXPECT_FALSE(entry->old_value);
  EXPECT_TRUE(json::equal(entry->new_value, text("  deployed")));

  // Without a text author the entry shows who wrote its text.
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("participant-writer");
  // The author is a number and so unusable. The activity entry falls back to whoever wrote the
  // text fact, which is the caller bound just above.
  put(*t, "log-x", {{"kind", text("log")}, {"author", json::Value(3)}, {"text", text("hi")}});
  auto odd = log_activity_entry(*t, "log-x");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->author, "participant-writer");
  EXPECT_FALSE(log_activity_entry(*t, "item-1"));
}

}  // namespace
}  // namespace orvane
