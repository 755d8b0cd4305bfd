// The store's time reads: series readers, event series, occurrences fitted
// to periods, events and holidays, frequency goals and the first frost, on
// a real store whose facts go through Store::write.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/event.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/people/contexts.h"
#include "store/time/events.h"
#include "store/time/goals.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/time/time_weather.h"
#include "store/time/time_zone.h"
#include "support/test_store.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::wall;

// Checks time arithmetic by writing facts into a fresh store and comparing what the readers derive
// from them with instants worked out by hand. Env wraps the store and its settable clock; its put,
// item and complete helpers feed the facts that the series, events, goals and weather functions
// then read. The next_of helper chains the recurrence readers in the order they depend on each
// other, from stored rule to completions to occurrence. Intervals here include both ends, so a day
// or period ends one millisecond before the next begins. Order matters in the goal tests, where
// the clock must be set before an instance is written.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Dereferencing an Env gives the Store that the readers take, while the members reach the
// fixture's own parts, such as the clock that the goal tests move.
struct Env : testing::TestStore {
  using TestStore::TestStore;

  // Writes all rows for one entity in a single call. The assertion sits in a void helper, so a
  // refused write marks the test as failed but returns only from here; the test body carries on.
  void put(std::string_view e, Rows rows) {
    auto r = store->write(e, std::move(rows));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // A task with the given facts besides its kind, type and title.
  void item(std::string_view id, Rows rows = {}) {
    // The caller's rows go in after the three base facts and in the same write, so the item never
    // exists in the store without them.
    Rows all;
    all.emplace_back("kind", json::Value("item"));
    all.emplace_back("type", json::Value("task"));
    all.emplace_back("title", json::Value(std::string(id)));
    for (Row& r : rows) all.push_back(std::move(r));
    put(id, std::move(all));
  }
  // Completions are keyed by the start of the occurrence they close, in milliseconds, and not by
  // when the work was done. An occurrence due on 26 December at midnight and finished at 10:00 is
  // filed under midnight, with 10:00 as done_at.
  void complete(std::string_view id, std::int64_t occurrence, std::int64_t done_at) {
    json::Value v = json::Value::object();
    v["done_at"] = done_at;
    put(id, {{"completion/" + std::to_string(occurrence), v}});
  }
};

Env open_env(std::int64_t now = wall(2025, 6, 1), std::string device = "dev-a") { return Env(std::move(device), now); }

using testing::J;

// Instants are spliced into raw JSON text in many tests, so they are needed as plain decimal
// digits.
std::string num(std::int64_t v) { return std::to_string(v); }

// The Due base counts from the due date rather than from the completion, which is what the event
// series below require.
Recurrence yearly(std::uint32_t interval = 1, RecurrenceEnd end = RecurrenceEnd::never()) {
  return Recurrence{interval, RecurrenceUnit::Year, RecurrenceBase::Due, end};
}

// A due that points at an event's result instead of a fixed date, moved by offset milliseconds:
// with kDay it means the day after the event.
json::Value result_of(std::string_view event, std::int64_t offset = 0) {
  return time::When::reference(std::string(event), time::Output::Result, offset).to_json();
}

// Reads the stored rule first, then the completions, and hands both to the occurrence reader. An
// empty answer can mean either that the item has no usable rule or that the rule gives no further
// occurrence, so tests that need to tell these apart call the readers directly.
std::optional<Interval> next_of(Store& s, std::string_view id) {
  auto rule = series::recurrence_of(s, id);
  if (!rule) return std::nullopt;
  auto [list, extra] = series::series_completions(s, id);
  return series::occurrence_with(s, id, *rule, list, extra);
}

// The last millisecond of the day is the inclusive end; adding a full kDay would touch the
// following day. The length is a fixed 24 hours, which fits UTC days but not a local day on which
// the clocks change.
std::optional<Interval> day_span(std::int64_t y, unsigned m, unsigned d) {
  return Interval{wall(y, m, d), wall(y, m, d) + kDay - 1};
}

// ------------------------------------------------------------- the store's zone
// Expected instants below were taken from Python's zoneinfo.

Env open_in(const char* zone, std::int64_t now = wall(2025, 6, 1)) {
  // The clock's instant is a UTC one whatever the zone, since wall() takes no zone; the zone
  // changes only how the store cuts days and periods.
  Env env = open_env(now);
  auto r = time_zone::set_time_zone(*env, zone);
  // EXPECT rather than ASSERT, because the ASSERT macros return void and cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(r.ok()) << zone;
  return env;
}

TEST(StoreTimeZone, SetAndRefused) {
  Env env = open_env();
  EXPECT_EQ(time_zone::time_zone_name(*env), std::nullopt);
  // Blanks and line ends around the name are trimmed before it is looked up and stored, as the
  // next read shows.
  ASSERT_OK(time_zone::set_time_zone(*env, "  Europe/Paris\n"));
  EXPECT_EQ(time_zone::time_zone_name(*env), "Europe/Paris");
  // A refused name must leave the earlier zone in place, and the message quotes the name already
  // trimmed.
  auto bad = time_zone::set_time_zone(*env, " Mars/Olympus ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid value for field \u201ctime_zone\u201d: unknown time zone: Mars/Olympus");
  EXPECT_EQ(time_zone::time_zone_name(*env), "Europe/Paris");
}

TEST(StoreTimeZone, LocalDaysAndMonths) {
  Env paris = open_in("Europe/Paris");
  // Paris is one hour ahead of UTC in December, so its 25 December starts at 23:00 UTC on the
  // 24th.
  EXPECT_EQ(time_zone::local_midnight(*paris, 2025, 12, 25), wall(2025, 12, 24, 23));
  // The spring change makes this local day 23 hours long: it starts at 23:00 UTC on the 29th and
  // ends at 22:00 UTC on the 30th. Adding 24 hours to its midnight would overshoot by an hour.
  EXPECT_EQ(time_zone::local_day_end(*paris, wall(2025, 3, 30, 12), 0), wall(2025, 3, 30, 22) - 1);
  // The month's end uses the offset in force at that end, two hours after the change, although the
  // instant passed in lies before the change.
  EXPECT_EQ(time_zone::local_month_end(*paris, wall(2025, 3, 15)), wall(2025, 3, 31, 22) - 1);
  // A date that is not in the calendar gives nothing; it does not roll over into March.
  EXPECT_EQ(time_zone::local_midnight(*paris, 2025, 2, 30), std::nullopt);
  // Clocks went from 00:00 to 01:00 in Sao Paulo that night.
  Env sao = open_in("America/Sao_Paulo");
  // Local midnight did not exist that night, so the day begins at the first instant that did:
  // 01:00 at two hours behind UTC, which is 03:00 UTC.
  EXPECT_EQ(time_zone::local_midnight(*sao, 2018, 11, 4), wall(2018, 11, 4, 3));
  // Without a zone: UTC days.
  Env utc = open_env();
  // The last argument moves the day forward: six days after 30 March is 5 April, whose end is one
  // millisecond before 6 April.
  EXPECT_EQ(time_zone::local_day_end(*utc, wall(2025, 3, 30, 12), 6), wall(2025, 4, 6) - 1);
}

TEST(StoreTimeZone, SeriesHolidaysAndGoalsTakeTheZone) {
  Env env = open_in("Europe/Paris");
  EXPECT_EQ(events::holiday_bounds(*env, "christmas", 2025),
            (std::make_pair(wall(2025, 12, 24, 23), wall(2025, 12, 25, 23) - 1)));

  // A daily 09:00 item keeps 09:00 local across the spring change.
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  env.item("coffee", {{"due", time::When::fixed(wall(2025, 3, 28, 8), wall(2025, 3, 28, 8)).to_json()},
                      {"recurrence", daily.to_json()}});
  // Both days before the change are completed, so the open occurrence falls on 30 March. There
  // 09:00 local is 07:00 UTC instead of 08:00; stepping by 24 hours would land on 10:00 local.
  env.complete("coffee", wall(2025, 3, 28, 8), wall(2025, 3, 28, 9));
  env.complete("coffee", wall(2025, 3, 29, 8), wall(2025, 3, 29, 9));
  EXPECT_EQ(next_of(*env, "coffee"), (Interval{wall(2025, 3, 30, 7), wall(2025, 3, 30, 7)}));

  // A season is bounded by local midnights.
  env.item("prune", {{"due", time::When::fixed(wall(2025, 8, 10, 9), wall(2025, 8, 10, 9), Period::Summer).to_json()}});
  // Summer covers July and August here, and both edges are at 22:00 UTC because Paris is two hours
  // ahead throughout.
  EXPECT_EQ(series::fit_period(*env, "prune", wall(2025, 8, 10, 9), wall(2025, 8, 10, 9)),
            (Interval{wall(2025, 6, 30, 22), wall(2025, 8, 31, 22) - 1}));

  // A weekly goal's week runs from Monday's local midnight.
  Env ny = open_in("America/New_York");
  ny.item("run", {{"frequency", J(R"({"count": 3, "interval": 1, "unit": "week"})")}});
  auto p = goals::goal_progress(*ny, "run", wall(2025, 6, 4, 15));
  ASSERT_TRUE(p);
  // New York is four hours behind UTC in June, so Monday 2 June begins there at 04:00 UTC.
  EXPECT_EQ(p->period_start, wall(2025, 6, 2, 4));
  EXPECT_EQ(p->period_end, wall(2025, 6, 9, 4) - 1);
}

// ------------------------------------------------------------- series readers

TEST(StoreTimeSeries, SeriesKeyFollowsPreviousLinksOnceEach) {
  Env env = open_env();
  env.item("a", {{"recurrence", yearly().to_json()}});
  env.item("b", {{"previous", json::Value("a")}, {"occurrence", json::Value(1)}});
  env.item("c", {{"previous", json::Value("b")}, {"occurrence", json::Value(2)}});
  // The walk goes from c over b to a, which has no previous link, and a gives the same key for
  // itself. Every member of a series therefore shares one key.
  EXPECT_EQ(series::series_key(*env, "c"), "a");
  EXPECT_EQ(series::series_key(*env, "a"), "a");

  // A link to something that is no item ends the walk before it.
  env.item("d", {{"previous", json::Value("gone")}});
  // The dangling link still marks d as part of a series, so it gets its own id as key, unlike the
  // item without links at the end of this test.
  EXPECT_EQ(series::series_key(*env, "d"), "d");

  // A loop of links stops at the first id met again.
  env.item("x", {{"previous", json::Value("y")}, {"occurrence", json::Value(1)}});
  env.item("y", {{"previous", json::Value("x")}, {"occurrence", json::Value(1)}});
  // Each starting point meets itself first, so the two items of the loop get different keys. What
  // matters is that the walk ends.
  EXPECT_EQ(series::series_key(*env, "x"), "x");
  EXPECT_EQ(series::series_key(*env, "y"), "y");

  // Nothing that makes it part of a series.
  env.item("plain");
  EXPECT_EQ(series::series_key(*env, "plain"), std::nullopt);
}

TEST(StoreTimeSeries, FormerTemplateOutlivesAClearedLink) {
  Env env = open_env();
  env.item("tpl", {{"recurrence", yearly().to_json()}});
  env.item("inst", {{"instance_of", json::Value("tpl")}});
  EXPECT_EQ(series::template_of(*env, "inst"), "tpl");
  // Writing null clears the link for the current state. The former template can still be found
  // afterwards, and the series key relies on it, so the instance stays grouped with its old
  // series.
  env.put("inst", {{"instance_of", json::Value()}});
  EXPECT_EQ(series::template_of(*env, "inst"), std::nullopt);
  EXPECT_EQ(series::former_template(*env, "inst"), "tpl");
  EXPECT_EQ(series::series_key(*env, "inst"), "tpl");
}

TEST(StoreTimeSeries, LateLogIdIsTheSameOnEveryDevice) {
  Env a = open_env(wall(2025, 6, 1), "dev-a");
  Env b = open_env(wall(2025, 7, 1), "dev-b");
  // The same item as both devices hold it after a sync.
  for (Env* e : {&a, &b}) {
    // Applying an identical fact to both logs leaves the device name and the clock as the only
    // differences between the stores. Neither may influence the id, or two devices logging the
    // same late occurrence would create two items.
    Fact f;
    f.seq = 1, f.dev = "dev-origin", f.ts = wall(2025, 1, 2), f.e = "item-1", f.a = "kind", f.v = "item", f.by = "p";
    e->store->log_mut().apply(f);
  }
  const std::string id = series::late_log_id(*a, "item-1", 1000);
  EXPECT_EQ(id, series::late_log_id(*b, "item-1", 1000));
  // The id must still change with the occurrence and with the item, even when they differ by a
  // single millisecond or character.
  EXPECT_NE(id, series::late_log_id(*a, "item-1", 1001));
  EXPECT_NE(id, series::late_log_id(*a, "item-2", 1000));
  EXPECT_EQ(id.size(), 36u);
}

// ------------------------------------------------------------- event series

TEST(StoreTimeSeries, HolidaySeriesFollowsTheHolidayYearByYear) {
  Env env = open_env();
  env.item("gift", {{"due", result_of("holiday-christmas-2024", kDay)}, {"recurrence", yearly().to_json()}});
  auto series = series::event_series(*env, "gift", RecurrenceBase::Due, RecurrenceUnit::Year);
  ASSERT_TRUE(series);
  // The holiday name and the starting year come out of the referenced id, and the offset is the
  // one on the due reference.
  EXPECT_EQ(series->holiday, "christmas");
  EXPECT_EQ(series->year, 2024);
  EXPECT_EQ(series->offset_ms, kDay);

  // The clock stands at June 2025, yet the 2024 occurrence is offered: an overdue one stays open
  // until it is completed.
  EXPECT_EQ(next_of(*env, "gift"), day_span(2024, 12, 26));
  env.complete("gift", wall(2024, 12, 26), wall(2024, 12, 26, 10));
  // The day after Christmas is worked out anew for the following year, once the completion keyed
  // by 26 December 2024 is found.
  EXPECT_EQ(next_of(*env, "gift"), day_span(2025, 12, 26));

  // Only a due-based yearly rule makes a series.
  EXPECT_FALSE(series::event_series(*env, "gift", RecurrenceBase::Completion, RecurrenceUnit::Year));
  EXPECT_FALSE(series::event_series(*env, "gift", RecurrenceBase::Due, RecurrenceUnit::Month));
  EXPECT_FALSE(
      series::series_next(*env, "gift", Recurrence{1, RecurrenceUnit::Month, RecurrenceBase::Due, {}}, {}).is_series);
}

TEST(StoreTimeSeries, HolidaySeriesIntervalsAndEnds) {
  // The flag says whether the first occurrence, 26 December 2024, counts as done before the next
  // one is asked for.
  struct Case {
    const char* name;
    Recurrence rule;
    bool completed_first;
    std::optional<Interval> want;
  };
  // Completed occurrences count towards an after_n end: with one allowed and one done nothing is
  // left, with two allowed 2025 remains. An until end is inclusive and compared with the
  // occurrence's start, so 26 December 2025 at midnight still admits that day while 1 December
  // does not.
  const Case cases[] = {
      {"every two years", yearly(2), true, day_span(2026, 12, 26)},
      {"interval 0 counts as 1", Recurrence{0, RecurrenceUnit::Year, RecurrenceBase::Due, {}}, true,
       day_span(2025, 12, 26)},
      {"after one occurrence", yearly(1, RecurrenceEnd::after_n(1)), true, std::nullopt},
      {"after two occurrences", yearly(1, RecurrenceEnd::after_n(2)), true, day_span(2025, 12, 26)},
      {"until before the next", yearly(1, RecurrenceEnd::until(wall(2025, 12, 1))), true, std::nullopt},
      {"until at the next start", yearly(1, RecurrenceEnd::until(wall(2025, 12, 26))), true, day_span(2025, 12, 26)},
      {"no completion yet", yearly(2), false, day_span(2024, 12, 26)},
  };
  for (const Case& c : cases) {
    Env env = open_env();
    // No recurrence is stored, since each case passes its rule straight to series_next.
    env.item("gift", {{"due", result_of("holiday-christmas-2024", kDay)}});
    std::vector<Completion> done;
    if (c.completed_first) done.push_back(Completion{wall(2024, 12, 26), wall(2024, 12, 26, 9)});
    const series::SeriesNext n = series::series_next(*env, "gift", c.rule, done);
    EXPECT_TRUE(n.is_series) << c.name;
    EXPECT_EQ(n.next, c.want) << c.name;
  }
}

TEST(StoreTimeSeries, HolidaySeriesAtTheEdgesOfTime) {
  Env env = open_env();
  // An offset that pushes the holiday past the last instant: no date.
  env.item("far", {{"due", result_of("holiday-christmas-2024", kMax)}});
  const series::SeriesNext n = series::series_next(*env, "far", yearly(), {});
  // The flag and the date answer different questions: this is a series, but it has no date to
  // offer. An item that is no series has the flag unset instead.
  EXPECT_TRUE(n.is_series);
  EXPECT_EQ(n.next, std::nullopt);
  // The largest interval runs out of years at once instead of looping.
  env.item("sparse", {{"due", result_of("holiday-christmas-2024")}});
  std::vector<Completion> done = {{wall(2024, 12, 25), wall(2024, 12, 25)}};
  // Starting from 2024, one step of about four billion years leaves the range of dates, so the
  // search must give up rather than wrap round to a small year.
  EXPECT_EQ(series::series_next(*env, "sparse", yearly(std::numeric_limits<std::uint32_t>::max()), done).next,
            std::nullopt);
  series::EventSeries s{std::string("christmas"), 2024, 0};
  // The same limit is checked for the last argument, where the largest 64-bit value must not
  // overflow into a valid year.
  EXPECT_EQ(series::series_occurrence(*env, "sparse", 1, s, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(StoreTimeSeries, FirstFrostSeriesCountsBySeason) {
  Env env = open_env(wall(2026, 3, 1));
  // A frost on 10 February 2026 belongs to the season of 2025.
  env.put("first-frost-home", {{"kind", json::Value("event")},
                               {"name", json::Value("First frost")},
                               {"estimate", J(R"({"date": )" + num(wall(2026, 2, 10)) + "}")}});
  env.item("tulips", {{"due", result_of("first-frost-home")}, {"recurrence", yearly().to_json()}});
  auto series = series::event_series(*env, "tulips", RecurrenceBase::Due, RecurrenceUnit::Year);
  ASSERT_TRUE(series);
  // A first-frost series carries no holiday name, which is how it differs from the holiday series
  // above.
  EXPECT_EQ(series->holiday, std::nullopt);

  EXPECT_EQ(next_of(*env, "tulips"), (Interval{wall(2026, 2, 10), wall(2026, 2, 10)}));
  env.complete("tulips", wall(2026, 2, 10), wall(2026, 2, 12));
  auto next = next_of(*env, "tulips");
  ASSERT_TRUE(next);
  // The next date must lie in the season of 2026, beyond the one just completed. Keeping the
  // estimate's day of the year then gives 10 February 2027.
  EXPECT_GE(next->start, wall(2026, 7, 1));
  EXPECT_EQ(*next, (Interval{wall(2027, 2, 10), wall(2027, 2, 10)}));

  // Seasons, not years: an earlier frost of February 2026 (season 2025)
  // leaves the October 2026 frost (season 2026) to do.
  env.put("first-frost-home", {{"estimate", J(R"({"date": )" + num(wall(2025, 10, 20)) + "}")}});
  const std::vector<Completion> february = {{wall(2026, 2, 10), wall(2026, 2, 11)}};
  // The completed February frost and the October 2025 estimate share the season of 2025, so one
  // step on is 20 October 2026. Counting by calendar year would treat 2026 as done and skip to
  // October 2027.
  EXPECT_EQ(series::series_next(*env, "tulips", yearly(), february).next,
            (Interval{wall(2026, 10, 20), wall(2026, 10, 20)}));

  // Only a live first-frost event makes a series.
  env.put("first-frost-home", {{"deleted", json::Value(true)}});
  EXPECT_FALSE(series::event_series(*env, "tulips", RecurrenceBase::Due, RecurrenceUnit::Year));
  env.put("first-frost", {{"kind", json::Value("event")}});
  env.item("short", {{"due", result_of("first-frost")}});
  // This event is live, but its id has nothing after first-frost and it holds no estimate; it
  // gives no series.
  EXPECT_FALSE(series::event_series(*env, "short", RecurrenceBase::Due, RecurrenceUnit::Year));
}

// ------------------------------------------------------------- occurrences

TEST(StoreTimeOccurrences, SeasonPeriodWidensEachOccurrence) {
  Env env = open_env();
  const Recurrence monthly{1, RecurrenceUnit::Month, RecurrenceBase::Due, {}};
  env.item("prune", {{"due", time::When::fixed(wall(2025, 8, 10, 9), wall(2025, 8, 10, 10), Period::Spring).to_json()},
                     {"recurrence", monthly.to_json()}});
  // The date chooses the season, not the season named in the due: 10 August is marked Spring, yet
  // it widens to July and August.
  EXPECT_EQ(next_of(*env, "prune"), (Interval{wall(2025, 7, 1), wall(2025, 9, 1) - 1}));
  // The completion uses the widened start, 1 July, because that is the start the occurrence was
  // offered with. The next one then falls in September and widens to September and October.
  env.complete("prune", wall(2025, 7, 1), wall(2025, 8, 15));
  EXPECT_EQ(next_of(*env, "prune"), (Interval{wall(2025, 9, 1), wall(2025, 11, 1) - 1}));

  // Week and month periods keep their kind.
  env.item("weekly", {{"due", time::When::fixed(wall(2025, 6, 4, 9), wall(2025, 6, 4, 9), Period::Week).to_json()}});
  // 4 June 2025 is a Wednesday, so the week runs from Monday the 2nd to the last millisecond of
  // Sunday the 8th.
  EXPECT_EQ(series::fit_period(*env, "weekly", wall(2025, 6, 4, 9), wall(2025, 6, 4, 9)),
            (Interval{wall(2025, 6, 2), wall(2025, 6, 9) - 1}));
  env.item("monthly", {{"due", time::When::fixed(wall(2025, 6, 4), wall(2025, 6, 4), Period::Month).to_json()}});
  // The span passed in decides the month, not the stored due in June. Late on 31 December the end
  // has to roll into the next year.
  EXPECT_EQ(series::fit_period(*env, "monthly", wall(2025, 12, 31, 23), wall(2025, 12, 31, 23)),
            (Interval{wall(2025, 12, 1), wall(2026, 1, 1) - 1}));
  // A due without a period leaves the span alone.
  env.item("bare", {{"due", time::When::fixed(wall(2025, 6, 4), wall(2025, 6, 5)).to_json()}});
  EXPECT_EQ(series::fit_period(*env, "bare", 5, 7), (Interval{5, 7}));
}

TEST(StoreTimeOccurrences, OriginFollowsReferencesAndProducers) {
  Env env = open_env();
  const Recurrence weekly{1, RecurrenceUnit::Week, RecurrenceBase::Due, {}};
  // The series counts from its anchor's date, shifted and widened.
  env.item("anchor", {{"due", time::When::fixed(wall(2025, 6, 2, 9), wall(2025, 6, 2, 9)).to_json()}});
  env.item("follow", {{"due", time::When::reference("anchor", time::Output::Due, kDay,
                                                    time::TimeWindow{-3600000, 7200000})
                                  .to_json()},
                      {"recurrence", weekly.to_json()}});
  // The anchor's 2 June 09:00 moves one day to 3 June 09:00, and the window then opens it by one
  // hour before and two hours after, giving 08:00 to 11:00.
  EXPECT_EQ(next_of(*env, "follow"), (Interval{wall(2025, 6, 3, 8), wall(2025, 6, 3, 11)}));
  // The key is the start after shifting and widening, 08:00, and not the anchor's 09:00.
  env.complete("follow", wall(2025, 6, 3, 8), wall(2025, 6, 3, 9));
  EXPECT_EQ(next_of(*env, "follow"), (Interval{wall(2025, 6, 10, 8), wall(2025, 6, 10, 11)}));

  // A producer's result dates the series once it has one.
  env.item("producer");
  env.item("after", {{"due", time::When::reference("producer", time::Output::Result).to_json()},
                     {"recurrence", weekly.to_json()}});
  // Until the producer has a result there is no date to count from, so a valid rule alone gives
  // nothing.
  EXPECT_EQ(next_of(*env, "after"), std::nullopt);
  env.put("producer", {{"result", J(R"({"start": 5000, "end": 3000, "confidence": 2})")}});
  // A result whose start lies after its end is put in order, so that an interval never runs
  // backwards.
  EXPECT_EQ(next_of(*env, "after"), (Interval{3000, 5000}));

  // No origin: a reference loop, or an anchor that does not exist.
  env.item("p", {{"due", time::When::reference("q", time::Output::Due).to_json()}, {"recurrence", weekly.to_json()}});
  env.item("q", {{"due", time::When::reference("p", time::Output::Due).to_json()}});
  // Each item's due depends on the other's, so following them must detect the loop and end without
  // a date.
  EXPECT_EQ(next_of(*env, "p"), std::nullopt);
  // A long chain of references resolves without deep recursion.
  constexpr int kLinks = 20'000;
  for (int i = 0; i < kLinks; ++i)
    env.item("link-" + std::to_string(i),
             {{"due", time::When::reference("link-" + std::to_string(i + 1), time::Output::Due, 1).to_json()}});
  env.item("link-" + std::to_string(kLinks), {{"due", time::When::fixed(1, 2).to_json()}});
  // Only the first link recurs. Every reference on the way adds one millisecond, so the fixed span
  // 1 to 2 arrives as 20,001 to 20,002, which proves that no link was skipped.
  env.put("link-0", {{"recurrence", weekly.to_json()}});
  EXPECT_EQ(next_of(*env, "link-0"), (Interval{1 + kLinks, 2 + kLinks}));
  env.item("lost", {{"due", time::When::reference("nowhere", time::Output::Due).to_json()},
                    {"recurrence", weekly.to_json()}});
  EXPECT_EQ(next_of(*env, "lost"), std::nullopt);
}

TEST(StoreTimeOccurrences, AnchorsMoveToTheirCurrentOccurrence) {
  Env env = open_env();
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  env.item("habit", {{"due", time::When::fixed(wall(2025, 6, 1, 8), wall(2025, 6, 1, 8)).to_json()},
                     {"recurrence", daily.to_json()}});
  env.complete("habit", wall(2025, 6, 1, 8), wall(2025, 6, 1, 9));
  // Following the habit's due means following its open occurrence.
  env.item("follow", {{"due", time::When::reference("habit", time::Output::Due, 3600000).to_json()},
                      {"recurrence", daily.to_json()}});
  // The habit's 1 June is done, so its open occurrence is 2 June at 08:00, and one hour later is
  // 09:00. Using the stored due instead would give 1 June.
  EXPECT_EQ(next_of(*env, "follow"), (Interval{wall(2025, 6, 2, 9), wall(2025, 6, 2, 9)}));
}

TEST(StoreTimeOccurrences, EdgesOfTheRangeGiveNoneNotACrash) {
  Env env = open_env();
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  // Offsets and windows at the 64-bit limits saturate.
  env.item("base", {{"due", time::When::fixed(kMax - 10, kMax - 10).to_json()}});
  env.item("edge", {{"due", time::When::reference("base", time::Output::Due, kMax, time::TimeWindow{kMin, kMin})
                                .to_json()},
                    {"recurrence", daily.to_json()}});
  auto n = next_of(*env, "edge");
  // Both outcomes are accepted here. What must hold is that the sums do not overflow into an
  // interval whose end precedes its start.
  if (n) {
    EXPECT_LE(n->start, n->end);
  }
  // A rule with interval 0 handed in directly gives no occurrence.
  env.item("zero", {{"due", time::When::fixed(wall(2025, 6, 1), wall(2025, 6, 1)).to_json()}});
  // This differs from the holiday series, where an interval of 0 is read as 1.
  EXPECT_EQ(series::occurrence_with(*env, "zero", Recurrence{0, RecurrenceUnit::Day, RecurrenceBase::Due, {}}, {}, 0),
            std::nullopt);
  // And a stored one makes the item non-recurring.
  env.put("zero", {{"recurrence", J(R"({"interval": 0, "unit": "day", "base": "due"})")}});
  EXPECT_EQ(series::recurrence_of(*env, "zero"), std::nullopt);
}

// ------------------------------------------------------------- events

TEST(StoreTimeEvents, LiveEvents) {
  Env env = open_env();
  env.put("ev-1", {{"kind", json::Value("event")}, {"name", json::Value("Launch")}});
  env.put("ev-2", {{"kind", json::Value("event")}, {"deleted", json::Value(true)}});
  env.put("ev-3", {{"kind", json::Value("event")}, {"deleted", json::Value("yes")}});
  env.item("task");
  // Holiday ids are live without any stored facts, provided the holiday is known and the year is
  // accepted. For stored events only a deleted value of true removes them; the string yes on ev-3
  // does not. A task is no event even though it exists.
  const std::pair<const char*, bool> cases[] = {
      {"holiday-christmas-2026", true}, {"holiday-christmas-1899", false}, {"holiday-xmas-2026", false},
      {"ev-1", true},                   {"ev-2", false},                   {"ev-3", true},
      {"task", false},                  {"nothing", false},
  };
  for (const auto& [id, live] : cases) EXPECT_EQ(events::is_live_event(*env, id), live) << id;
}

TEST(StoreTimeEvents, HolidayAsAnEvent) {
  Env env = open_env();
  auto e = events::holiday_event(*env, "christmas", 2026);
  ASSERT_TRUE(e);
  // The whole text is compared, so the order of the keys and the form of the numbers, such as 1.0,
  // are part of what is checked.
  EXPECT_EQ(json::write(e->to_json()),
            R"({"estimate":{"confidence":1.0,"end":)" + num(wall(2026, 12, 26) - 1) + R"(,"start":)" +
                num(wall(2026, 12, 25)) +
                R"(},"id":"holiday-christmas-2026","missing":false,"name":"Christmas","place":null,)"
                R"("source":{"holiday":"christmas","kind":"holiday","year":2026}})");
  EXPECT_FALSE(events::holiday_event(*env, "xmas", 2026));
  // Neither holiday has a fixed date: the first is the Monday before 25 May, the second follows
  // the Easter calculation. Both still give a single whole day.
  EXPECT_EQ(events::holiday_bounds(*env, "patriots", 2026), (std::make_pair(wall(2026, 5, 18), wall(2026, 5, 19) - 1)));
  EXPECT_EQ(events::holiday_bounds(*env, "easter", 2024), (std::make_pair(wall(2024, 3, 31), wall(2024, 4, 1) - 1)));
}

TEST(StoreTimeEvents, EstimatesAndResults) {
  Env env = open_env();
  const std::string t = num(wall(2025, 10, 20));
  env.put("ev-plain", {{"kind", json::Value("event")}, {"estimate", J(R"({"date": )" + t + "}")}});
  env.item("producer");
  env.put("ev-task", {{"kind", json::Value("event")},
                      {"source", J(R"({"task": "producer"})")},
                      {"estimate", J(R"({"date": 1})")}});
  env.item("worker", {{"result", J(R"({"value": 3})")}});

  EXPECT_TRUE(json::equal(*events::event_estimate_value(*env, "ev-plain"), J(R"({"date": )" + t + "}")));
  // An event that follows a task has no date until the task has one.
  EXPECT_EQ(events::event_estimate_value(*env, "ev-task"), std::nullopt);
  env.put("producer", {{"result", J(R"({"date": )" + t + R"(, "confidence": 0.5})")}});
  // The task's single date is turned into a span with equal start and end, and its confidence is
  // kept. A plain event's estimate is returned as it was stored.
  EXPECT_TRUE(json::equal(*events::event_estimate_value(*env, "ev-task"),
                          J(R"({"start": )" + t + R"(, "end": )" + t + R"(, "confidence": 0.5})")));
  EXPECT_TRUE(json::equal(*events::event_estimate_value(*env, "holiday-new_year-2025"),
                          J(R"({"start": )" + num(wall(2025, 1, 1)) + R"(, "end": )" + num(wall(2025, 1, 2) - 1) +
                            R"(, "confidence": 1.0})")));
  // An item with a result is still no event, so it has no estimate; its result is reached through
  // events::result below.
  EXPECT_EQ(events::event_estimate_value(*env, "worker"), std::nullopt);

  // result(): an event's estimate, else the item's own result.
  EXPECT_TRUE(json::equal(*events::result(*env, "ev-plain"), J(R"({"date": )" + t + "}")));
  EXPECT_TRUE(json::equal(*events::result(*env, "worker"), J(R"({"value": 3})")));
  EXPECT_EQ(events::result(*env, "nothing"), std::nullopt);
}

TEST(StoreTimeEvents, CalendarEventId) {
  // The digest checked with Python's hashlib: sha256(b"work\n42").
  EXPECT_EQ(events::calendar_event_id("work", "42"), "calendar-event-ee525851c7a91da9c157");
}

// ------------------------------------------------------------- frequency goals

struct GoalEnv {
  Env env;
  // Counted up before use, so the ids run inst-1, inst-2 and so on within one environment.
  int next = 0;

  // An instance of the goal with the given facts, created at the clock's time.
  std::string instance(std::string_view goal, Rows rows = {}) {
    std::string id = "inst-" + std::to_string(++next);
    Rows all;
    all.emplace_back("goal_of", json::Value(std::string(goal)));
    all.emplace_back("parent", json::Value(std::string(goal)));
    for (Row& r : rows) all.push_back(std::move(r));
    env.item(id, std::move(all));
    return id;
  }
  std::string done_at(std::string_view goal, std::int64_t t) {
    // The clock has to move before the write, because a closed instance without a due counts at
    // the time its status was recorded. It stays there afterwards, so later instances are created
    // at that time too.
    env.clock->set(t);
    return instance(goal, {{"status", json::Value("done")}});
  }
};

TEST(StoreTimeGoals, WeeklyGoalWithCarryOver) {
  // Wednesday 4 June 2025; its week starts on Monday 2 June.
  const std::int64_t wednesday = wall(2025, 6, 4, 15);
  const std::string week_before = num(wall(2025, 5, 26));
  const std::string this_week = num(wall(2025, 6, 2));
  struct Case {
    const char* name;
    std::string frequency;
    // How many instances are done in the week of 26 May, the one before the week being measured.
    int previous_week;
    std::uint32_t target;
  };
  // With carry-over, what was missed last week is added: 3 wanted and 1 done leaves 2, so the
  // target becomes 5. Doing 4 lowers nothing, and the target stays 3. An anchor on this week's
  // Monday means that no earlier period exists, so the one instance done before it creates no
  // debt.
  const Case cases[] = {
      {"no carry", R"({"count": 3, "interval": 1, "unit": "week"})", 1, 3},
      {"one last week", R"({"count": 3, "interval": 1, "unit": "week", "carry_over": true})", 1, 5},
      {"four last week", R"({"count": 3, "interval": 1, "unit": "week", "carry_over": true})", 4, 3},
      {"anchored, second period",
       R"({"count": 3, "interval": 1, "unit": "week", "carry_over": true, "anchor": )" + week_before + "}", 1, 5},
      {"anchored, first period",
       R"({"count": 3, "interval": 1, "unit": "week", "carry_over": true, "anchor": )" + this_week + "}", 1, 3},
  };
  for (const Case& c : cases) {
    GoalEnv g{open_env(wall(2025, 5, 1))};
    g.env.item("run", {{"frequency", J(c.frequency)}});
    // The instances are an hour apart from 07:00 on Wednesday 28 May, so even four of them stay
    // inside the previous week.
    for (int i = 0; i < c.previous_week; ++i) g.done_at("run", wall(2025, 5, 28, 7 + i));
    g.done_at("run", wall(2025, 6, 3, 7));
    auto p = goals::goal_progress(*g.env, "run", wednesday);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->period_start, wall(2025, 6, 2)) << c.name;
    EXPECT_EQ(p->period_end, wall(2025, 6, 9) - 1) << c.name;
    EXPECT_EQ(p->target, c.target) << c.name;
    // Last week's instances may raise the target but must never count as done in this one.
    EXPECT_EQ(p->done, 1u) << c.name;
    EXPECT_EQ(p->remaining, c.target - 1) << c.name;
  }
}

TEST(StoreTimeGoals, WhichInstancesCountAndWhen) {
  GoalEnv g{open_env(wall(2025, 6, 1))};
  // The high count keeps the remaining number well above zero, so a wrongly counted instance would
  // show in it.
  g.env.item("run", {{"frequency", J(R"({"count": 10, "interval": 1, "unit": "week"})")}});
  g.env.item("other", {{"frequency", J(R"({"count": 1, "interval": 1, "unit": "week"})")}});

  // Open, with a due in this week: counts at its due.
  const std::string planned =
      g.instance("run", {{"due", time::When::fixed(wall(2025, 6, 5, 18), wall(2025, 6, 5, 19)).to_json()}});
  // Open, with a due next week: counts then, not now.
  g.instance("run", {{"due", time::When::fixed(wall(2025, 6, 10), wall(2025, 6, 10)).to_json()}});
  // Closed without a due: counts when its status was set.
  const std::string counted = g.done_at("run", wall(2025, 6, 3, 7));
  // Cancelled, deleted, open without a due, another goal's: never.
  g.instance("run", {{"status", json::Value("cancel")},
                     {"due", time::When::fixed(wall(2025, 6, 4), wall(2025, 6, 4)).to_json()}});
  const std::string gone = g.done_at("run", wall(2025, 6, 3, 8));
  g.env.put(gone, {{"deleted", json::Value(true)}});
  const std::string idle = g.instance("run");
  g.done_at("other", wall(2025, 6, 3, 9));

  // An open instance counts at the start of its due, 18:00, and not at its end.
  EXPECT_EQ(goals::goal_instance_at(*g.env, planned), wall(2025, 6, 5, 18));
  EXPECT_EQ(goals::goal_instance_at(*g.env, counted), wall(2025, 6, 3, 7));
  EXPECT_EQ(goals::goal_instance_at(*g.env, idle), std::nullopt);
  EXPECT_EQ(goals::goal_of(*g.env, planned), "run");
  const std::vector<std::string> instances = goals::goal_instances(*g.env, "run");
  // The list holds the planned, next-week, closed, cancelled and idle instances; it drops the
  // deleted one and the other goal's. Cancelled and undated ones are left out later, when progress
  // is counted.
  ASSERT_EQ(instances.size(), 5u);
  EXPECT_EQ(instances.front(), planned);
  EXPECT_EQ(instances.back(), idle);

  auto p = goals::goal_progress(*g.env, "run", wall(2025, 6, 4));
  ASSERT_TRUE(p);
  // The planned instance and the closed one count; the one due on 10 June belongs to the next
  // week.
  EXPECT_EQ(p->done, 2u);
  EXPECT_EQ(p->remaining, 8u);
}

TEST(StoreTimeGoals, InstancesFollowTheLog) {
  GoalEnv g{open_env(wall(2025, 6, 1))};
  g.env.item("run", {{"frequency", J(R"({"count": 3, "interval": 1, "unit": "week"})")}});
  g.env.item("swim", {{"frequency", J(R"({"count": 3, "interval": 1, "unit": "week"})")}});
  const std::string a = g.done_at("run", wall(2025, 6, 2, 7));
  const std::string b = g.done_at("run", wall(2025, 6, 2, 8));
  EXPECT_EQ(goals::goal_instances(*g.env, "run"), (std::vector<std::string>{a, b}));

  // Moved to another goal, deleted, undeleted: each read sees the log.
  g.env.put(a, {{"goal_of", json::Value("swim")}});
  // The move must take the instance out of one goal's list and put it into the other's, or a list
  // kept from the earlier read would hold it twice.
  EXPECT_EQ(goals::goal_instances(*g.env, "run"), (std::vector<std::string>{b}));
  EXPECT_EQ(goals::goal_instances(*g.env, "swim"), (std::vector<std::string>{a}));
  g.env.put(b, {{"deleted", json::Value(true)}});
  EXPECT_TRUE(goals::goal_instances(*g.env, "run").empty());
  g.env.put(b, {{"deleted", json::Value(false)}});
  EXPECT_EQ(goals::goal_instances(*g.env, "run"), (std::vector<std::string>{b}));

  // A fact from another device that loses to ours changes nothing.
  Fact old;
  // With a time of 1 this fact is older than the link written in June 2025, so the newer link to
  // run must win although the old fact arrives last.
  old.seq = 1, old.dev = "dev-z", old.ts = 1, old.e = b, old.a = "goal_of", old.v = "swim", old.by = "p";
  g.env->log_mut().apply(old);
  EXPECT_EQ(goals::goal_instances(*g.env, "run"), (std::vector<std::string>{b}));

  // An eviction rewrites the log: the instances are gathered anew.
  g.env->log_mut().evict([&](const Fact& f) { return f.e == b; });
  // The evicted instance disappears without any new fact being written about it, while the other
  // goal's list must survive the rebuild.
  EXPECT_TRUE(goals::goal_instances(*g.env, "run").empty());
  EXPECT_EQ(goals::goal_instances(*g.env, "swim"), (std::vector<std::string>{a}));
}

TEST(StoreTimeGoals, ItemsThatAreNoGoal) {
  Env env = open_env();
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"unreadable", R"({"count": 3})"},
      {"count out of bounds", R"({"count": 1001, "interval": 1, "unit": "week"})"},
      {"interval 0", R"({"count": 1, "interval": 0, "unit": "day"})"},
      {"anchor out of range", R"({"count": 1, "interval": 1, "unit": "day", "anchor": 7258118400001})"},
  };
  for (const auto& [name, value] : cases) {
    // The case name doubles as the item's id. These values pass the write, so it is the reader
    // that has to refuse them.
    env.item(name, {{"frequency", J(value)}});
    EXPECT_EQ(goals::frequency_of(*env, name), std::nullopt) << name;
    // Progress must refuse whatever the frequency reader refuses; an interval of 0, for one, would
    // give periods without length.
    EXPECT_EQ(goals::goal_progress(*env, name, wall(2025, 6, 4)), std::nullopt) << name;
  }
  env.item("plain");
  EXPECT_EQ(goals::goal_progress(*env, "plain", wall(2025, 6, 4)), std::nullopt);
}

// ------------------------------------------------------------- first frost

TEST(StoreTimeWeather, LocationFromParamsOrAPlace) {
  Env env = open_env();
  auto home = contexts::create_context_value(*env, "ctx-place", "Home");
  ASSERT_OK(home);
  ASSERT_OK(contexts::set_context_value_place(*env, *home, std::string_view("1 Main St"), 45.5, -73.6));
  auto cabin = contexts::create_context_value(*env, "ctx-place", "Cabin");
  // This second place is left without coordinates on purpose, for the refusal below.
  ASSERT_OK(cabin);

  auto at_home = code::weatherkit::location(J(R"({"place": ")" + *home + R"("})"), *env);
  ASSERT_OK(at_home);
  // The pair is latitude first, then longitude, in the stored place as well as in given
  // parameters.
  EXPECT_EQ(*at_home, std::make_pair(45.5, -73.6));
  auto given = code::weatherkit::location(J(R"({"latitude": 10, "longitude": 20.5})"), *env);
  ASSERT_OK(given);
  EXPECT_EQ(*given, std::make_pair(10.0, 20.5));

  // Each refusal has its own message, so a place that exists without a position can be told from
  // one that does not exist. A latitude of 91 fails because latitudes end at 90.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"latitude": 91, "longitude": 0})", "coordinates out of range"},
      {R"({"place": ")" + *cabin + R"("})", "place " + *cabin + " has no position"},
      {R"({"place": "nowhere"})", "place nowhere not found"},
      {R"({})", "params.place or params.latitude missing"},
  };
  for (const auto& [params, message] : refusals) {
    auto r = code::weatherkit::location(J(params), *env);
    ASSERT_FALSE(r.ok()) << params;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(StoreTimeWeather, AFrostSeenThisSeasonIsKept) {
  const std::int64_t now = wall(2025, 10, 20, 12);
  // The one forecast day, three days ahead, has a minimum below zero, so it is the only frost that
  // can be predicted.
  const std::string forecast =
      R"({"lat": 45, "lon": -73, "fetched_at": 0, "hours": [], "statistics": [], "days": [{"start": )" +
      num(wall(2025, 10, 23)) +
      R"(, "temperature_min_c": -2, "temperature_max_c": 5, "precipitation_chance": 0, "precipitation_mm": 0}]})";
  const json::Value predicted = J(R"({"date": )" + num(wall(2025, 10, 23)) + R"(, "confidence": 0.77})");
  struct Case {
    const char* name;
    std::optional<std::int64_t> previous;
    json::Value want;
  };
  // A date already past in the same season, 13 October, wins over the forecast and comes back
  // without a confidence. The one from May belongs to the season before, so the prediction
  // replaces it.
  const Case cases[] = {
      {"no previous result", std::nullopt, predicted},
      {"seen last week", wall(2025, 10, 13), J(R"({"date": )" + num(wall(2025, 10, 13)) + "}")},
      {"seen last season", wall(2025, 5, 2), predicted},
  };
  for (const Case& c : cases) {
    Env env = open_env(now);
    env.item("frost");
    if (c.previous) env.put("frost", {{"result", J(R"({"date": )" + num(*c.previous) + "}")}});
    auto r = code::weatherkit::interpret(json::Value::object(), forecast, *env, "frost", now);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_TRUE(json::equal(*r, c.want)) << c.name << ": " << json::write(*r);
  }
  Env env = open_env(now);
  auto none = code::weatherkit::interpret(json::Value::object(), std::nullopt, *env, "frost", now);
  // Without a forecast the result is an error rather than an empty value.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no weather forecast");
}

}  // namespace
}  // namespace orvane
