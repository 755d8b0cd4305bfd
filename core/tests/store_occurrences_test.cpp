// The occurrences of recurring items between two times: daily and weekly
// series, snoozes, event series, periods, end rules and the bounds on
// instances, steps and rows, on a store in UTC with a fixed clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/time/occurrences.h"
#include "store/store.h"
#include "support/test_store.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::wall;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

struct Env : testing::TestStore {
  using TestStore::TestStore;

  void put(std::string_view e, Rows rows) {
    auto r = store->write(e, std::move(rows));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // A task due at [start, end] (in a period when given) with the rule.
  void series(std::string_view id, std::int64_t start, std::int64_t end, const Recurrence& rule, Rows more = {},
              std::optional<Period> period = std::nullopt) {
    Rows rows{{"kind", json::Value("item")},
              {"type", json::Value("task")},
              {"title", json::Value(std::string(id))},
              {"due", time::When::fixed(start, end, period).to_json()},
              {"recurrence", rule.to_json()}};
    for (Row& r : more) rows.push_back(std::move(r));
    put(id, std::move(rows));
  }
  void complete(std::string_view id, std::int64_t occurrence) {
    json::Value v = json::Value::object();
    v["done_at"] = occurrence + kHour;
    put(id, {{"completion/" + std::to_string(occurrence), v}});
  }
  std::vector<Occurrence> between(std::vector<std::string> ids, std::int64_t start, std::int64_t end,
                                  bool with_system = false) {
    return occurrences::occurrences_between(*store, ids, start, end, clock->now_ms(), with_system);
  }
};

Env open_env(std::int64_t now) { return Env("dev-a", now); }

Recurrence every(RecurrenceUnit unit, RecurrenceBase base = RecurrenceBase::Due,
                 RecurrenceEnd end = RecurrenceEnd::never()) {
  return Recurrence{1, unit, base, end};
}

std::vector<std::int64_t> starts(const std::vector<Occurrence>& list) {
  std::vector<std::int64_t> out;
  for (const Occurrence& o : list) out.push_back(o.start);
  return out;
}

json::Value holiday_due(std::string_view holiday) {
  return time::When::reference(std::string(holiday), time::Output::Result, 0).to_json();
}

// ------------------------------------------------------------- daily series

TEST(StoreOccurrences, DailySeriesFromNowOnKeepsItsCurrentOccurrence) {
  Env env = open_env(wall(2025, 6, 1, 12));
  env.series("daily", wall(2025, 5, 28, 8), wall(2025, 5, 28, 9), every(RecurrenceUnit::Day));
  // Nothing done yet: 28 May is current; 29 May to 1 June 08:00 lie before
  // now; 5 June 08:00 starts after the window.
  const std::vector<Occurrence> rows = env.between({"daily"}, wall(2025, 5, 25), wall(2025, 6, 5));
  const std::vector<Occurrence> want = {
      {"daily", wall(2025, 5, 28, 8), wall(2025, 5, 28, 9), true},
      {"daily", wall(2025, 6, 2, 8), wall(2025, 6, 2, 9), false},
      {"daily", wall(2025, 6, 3, 8), wall(2025, 6, 3, 9), false},
      {"daily", wall(2025, 6, 4, 8), wall(2025, 6, 4, 9), false},
  };
  EXPECT_EQ(rows, want);

  // A completed occurrence is no longer listed; the next one is current.
  env.complete("daily", wall(2025, 5, 28, 8));
  EXPECT_EQ(starts(env.between({"daily"}, wall(2025, 5, 25), wall(2025, 6, 5))),
            (std::vector<std::int64_t>{wall(2025, 5, 29, 8), wall(2025, 6, 2, 8), wall(2025, 6, 3, 8),
                                       wall(2025, 6, 4, 8)}));
  EXPECT_TRUE(env.between({"daily"}, wall(2025, 5, 25), wall(2025, 6, 5)).front().current);

  // The window's edges: an occurrence ending exactly at the start, and one
  // starting exactly at the end, are in; one ending a millisecond before
  // the start is not.
  EXPECT_EQ(starts(env.between({"daily"}, wall(2025, 6, 3, 9), wall(2025, 6, 4, 8))),
            (std::vector<std::int64_t>{wall(2025, 6, 3, 8), wall(2025, 6, 4, 8)}));
  EXPECT_EQ(starts(env.between({"daily"}, wall(2025, 6, 3, 9) + 1, wall(2025, 6, 4, 8) - 1)),
            std::vector<std::int64_t>{});
}

TEST(StoreOccurrences, LongWindowStopsAtAThousandRows) {
  const std::int64_t now = wall(2025, 6, 1);
  Env env = open_env(now);
  env.series("daily", now + kHour, now + 2 * kHour, every(RecurrenceUnit::Day));
  // 1,200 days of window, 1,000 rows.
  const std::vector<Occurrence> rows = env.between({"daily"}, now, now + 1200 * kDay);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front().start, now + kHour);
  EXPECT_TRUE(rows.front().current);
  EXPECT_EQ(rows.back().start, now + kHour + 999 * kDay);
  EXPECT_EQ(rows.back().end, now + 2 * kHour + 999 * kDay);
  // Below the bound every day of the window is there.
  EXPECT_EQ(env.between({"daily"}, now, now + 9 * kDay).size(), 9u);
}

TEST(StoreOccurrences, StepsStopAfterTwoHundredThousand) {
  const std::int64_t now = wall(2025, 6, 1);
  Env env = open_env(now);
  // The series starts 199,995 days before the window: steps 199,995 to
  // 199,999 reach it, the six days after would take more steps.
  const std::int64_t origin = now - 199'995 * kDay;
  env.series("old", origin, origin + kHour, every(RecurrenceUnit::Day));
  EXPECT_EQ(starts(env.between({"old"}, now, now + 10 * kDay)),
            (std::vector<std::int64_t>{now, now + kDay, now + 2 * kDay, now + 3 * kDay, now + 4 * kDay}));
  // Six days later and the same window, all eleven days are reached.
  env.series("younger", origin + 6 * kDay, origin + 6 * kDay + kHour, every(RecurrenceUnit::Day));
  EXPECT_EQ(env.between({"younger"}, now, now + 10 * kDay).size(), 11u);
}

TEST(StoreOccurrences, HourlySeriesGivesItsNextOccurrenceAlone) {
  const std::int64_t now = wall(2025, 6, 1, 12);
  Env env = open_env(now);
  env.series("hourly", now - 5 * kHour, now - 5 * kHour + 600'000, every(RecurrenceUnit::Hour));
  const std::vector<Occurrence> want = {{"hourly", now - 5 * kHour, now - 5 * kHour + 600'000, true}};
  EXPECT_EQ(env.between({"hourly"}, now - 6 * kHour, now + 6 * kHour), want);
  // The next occurrence lies before the window: nothing, though later
  // hours would fall inside it.
  EXPECT_TRUE(env.between({"hourly"}, now + kHour, now + 2 * kHour).empty());
}

// ------------------------------------------------------------- weekly series and snoozes

TEST(StoreOccurrences, WeeklySeriesUnderASnooze) {
  const std::int64_t now = wall(2025, 6, 1, 12);
  const std::int64_t first = wall(2025, 6, 2, 10);
  const std::vector<std::int64_t> all = {first, first + 7 * kDay, first + 14 * kDay, first + 21 * kDay,
                                         first + 28 * kDay};
  const std::vector<std::int64_t> after_snooze = {first, first + 21 * kDay, first + 28 * kDay};
  struct Case {
    const char* name;
    std::optional<std::string> snooze;
    std::vector<std::int64_t> want;
  };
  const std::string until = std::to_string(wall(2025, 6, 20));
  const Case cases[] = {
      {"no snooze", std::nullopt, all},
      {"snoozed to 20 June", R"({"until": )" + until + "}", after_snooze},
      {"snooze of the current occurrence",
       R"({"until": )" + until + R"(, "occurrence": )" + std::to_string(first) + "}", after_snooze},
      {"snooze of another occurrence",
       R"({"until": )" + until + R"(, "occurrence": )" + std::to_string(first + 7 * kDay) + "}", all},
      {"snooze that has ended", R"({"until": )" + std::to_string(now) + "}", all},
      {"cleared snooze", "null", all},
  };
  for (const Case& c : cases) {
    Env env = open_env(now);
    env.series("weekly", first, first + kHour, every(RecurrenceUnit::Week));
    if (c.snooze) env.put("weekly", {{"snooze", json::parse(*c.snooze).value()}});
    const std::vector<Occurrence> rows = env.between({"weekly"}, wall(2025, 6, 1), wall(2025, 7, 1));
    EXPECT_EQ(starts(rows), c.want) << c.name;
    ASSERT_FALSE(rows.empty()) << c.name;
    EXPECT_TRUE(rows.front().current) << c.name;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_FALSE(rows[i].current) << c.name;
  }
}

TEST(StoreOccurrences, PeriodsWidenEveryOccurrence) {
  // Due on a Wednesday, meant for its week: each occurrence is its week.
  Env env = open_env(wall(2025, 6, 5));
  env.series("weekly", wall(2025, 6, 4, 12), wall(2025, 6, 4, 13), every(RecurrenceUnit::Week), {}, Period::Week);
  const std::vector<Occurrence> rows = env.between({"weekly"}, wall(2025, 6, 1), wall(2025, 6, 18, 12));
  const std::vector<Occurrence> want = {
      // Its week began before now, but it is the current occurrence.
      {"weekly", wall(2025, 6, 2), wall(2025, 6, 9) - 1, true},
      {"weekly", wall(2025, 6, 9), wall(2025, 6, 16) - 1, false},
      {"weekly", wall(2025, 6, 16), wall(2025, 6, 23) - 1, false},
  };
  EXPECT_EQ(rows, want);
}

TEST(StoreOccurrences, EndRules) {
  const std::int64_t now = wall(2025, 6, 1);
  const std::int64_t first = wall(2025, 6, 2, 10);
  struct Case {
    const char* name;
    Recurrence rule;
    int completed;  // the first occurrences done
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"until the third start", every(RecurrenceUnit::Day, RecurrenceBase::Due, RecurrenceEnd::until(first + 2 * kDay)),
       0, {first, first + kDay, first + 2 * kDay}},
      {"after three", every(RecurrenceUnit::Day, RecurrenceBase::Due, RecurrenceEnd::after_n(3)), 0,
       {first, first + kDay, first + 2 * kDay}},
      {"after three, one done", every(RecurrenceUnit::Day, RecurrenceBase::Due, RecurrenceEnd::after_n(3)), 1,
       {first + kDay, first + 2 * kDay}},
      // From the day after the last completion, two of three remain.
      {"after three by completion, one done",
       every(RecurrenceUnit::Day, RecurrenceBase::Completion, RecurrenceEnd::after_n(3)), 1,
       {first + kDay, first + 2 * kDay}},
      {"after three by completion, three done",
       every(RecurrenceUnit::Day, RecurrenceBase::Completion, RecurrenceEnd::after_n(3)), 3, {}},
      {"by completion, never ending", every(RecurrenceUnit::Day, RecurrenceBase::Completion), 2,
       {first + 2 * kDay, first + 3 * kDay, first + 4 * kDay}},
  };
  for (const Case& c : cases) {
    Env env = open_env(now);
    env.series("s", first, first + kHour, c.rule);
    for (int i = 0; i < c.completed; ++i) env.complete("s", first + i * kDay);
    EXPECT_EQ(starts(env.between({"s"}, now, first + 4 * kDay)), c.want) << c.name;
  }
}

// ------------------------------------------------------------- event series

TEST(StoreOccurrences, EventSeriesAcrossTheWindowAndItsBound) {
  Env env = open_env(wall(2024, 1, 1));
  const Recurrence yearly = every(RecurrenceUnit::Year);
  env.put("gift", {{"kind", json::Value("item")},
                   {"type", json::Value("task")},
                   {"due", holiday_due("holiday-christmas-2024")},
                   {"recurrence", yearly.to_json()}});
  auto christmas = [](std::int64_t y) { return Occurrence{"gift", wall(y, 12, 25), wall(y, 12, 26) - 1, y == 2024}; };
  // The 2025 instance runs into the window; the 2027 one starts at its end.
  EXPECT_EQ(env.between({"gift"}, wall(2025, 12, 25, 12), wall(2027, 12, 25)),
            (std::vector<Occurrence>{christmas(2025), christmas(2026), christmas(2027)}));
  EXPECT_EQ(env.between({"gift"}, wall(2025, 12, 26), wall(2026, 12, 24)), std::vector<Occurrence>{});

  // The first 500 instances only: 2024 to 2523.
  const std::vector<Occurrence> long_run = env.between({"gift"}, wall(2024, 1, 1), wall(2700, 1, 1));
  ASSERT_EQ(long_run.size(), 500u);
  EXPECT_EQ(long_run.front(), christmas(2024));
  EXPECT_EQ(long_run.back(), christmas(2523));

  // Done for 2024 and 2025: the series goes on from 2026, now current.
  env.complete("gift", wall(2024, 12, 25));
  env.complete("gift", wall(2025, 12, 25));
  const std::vector<Occurrence> rest = env.between({"gift"}, wall(2024, 1, 1), wall(2028, 1, 1));
  ASSERT_EQ(starts(rest), (std::vector<std::int64_t>{wall(2026, 12, 25), wall(2027, 12, 25)}));
  EXPECT_TRUE(rest[0].current);
  EXPECT_FALSE(rest[1].current);

  // An end rule stops the instances.
  env.put("gift", {{"recurrence", every(RecurrenceUnit::Year, RecurrenceBase::Due, RecurrenceEnd::after_n(3)).to_json()}});
  EXPECT_EQ(starts(env.between({"gift"}, wall(2024, 1, 1), wall(2700, 1, 1))),
            std::vector<std::int64_t>{wall(2026, 12, 25)});
}

// ------------------------------------------------------------- which items

TEST(StoreOccurrences, OnlyLiveOpenRecurringItems) {
  const std::int64_t now = wall(2025, 6, 1);
  const std::int64_t first = wall(2025, 6, 2, 10);
  Env env = open_env(now);
  const Recurrence daily = every(RecurrenceUnit::Day);
  env.series("a-open", first, first + kHour, daily);
  env.series("b-closed", first, first + kHour, daily, {{"status", json::Value("done")}});
  env.series("c-deleted", first, first + kHour, daily, {{"deleted", json::Value(true)}});
  env.series("d-archived", first, first + kHour, daily, {{"archived", json::Value(true)}});
  env.series("e-system", first + kHour, first + 2 * kHour, daily, {{"list", json::Value("list-system")}});
  env.put("f-once", {{"kind", json::Value("item")},
                     {"type", json::Value("task")},
                     {"due", time::When::fixed(first, first + kHour).to_json()}});
  env.put("g-no-item", {{"kind", json::Value("list")}, {"recurrence", daily.to_json()}});
  const std::vector<std::string> ids = {"a-open", "b-closed", "c-deleted", "d-archived", "e-system", "f-once",
                                        "g-no-item"};
  const std::int64_t end = first + kDay;
  EXPECT_EQ(env.between(ids, now, end),
            (std::vector<Occurrence>{{"a-open", first, first + kHour, true},
                                     {"a-open", first + kDay, first + kDay + kHour, false}}));
  // With the system list, its item follows in the order of the ids.
  const std::vector<Occurrence> with_system = env.between(ids, now, end, true);
  ASSERT_EQ(with_system.size(), 3u);
  EXPECT_EQ(with_system[2], (Occurrence{"e-system", first + kHour, first + 2 * kHour, true}));

  // Over the whole store: by start, then id; the system list left out.
  env.series("z-early", first - kHour, first, daily);
  env.series("0-same", first, first + kHour, daily);
  std::vector<std::string> order;
  for (const Occurrence& o : occurrences::occurrences_between(*env, now, first))
    order.push_back(o.item + "@" + std::to_string(o.start));
  EXPECT_EQ(order, (std::vector<std::string>{"z-early@" + std::to_string(first - kHour),
                                             "0-same@" + std::to_string(first), "a-open@" + std::to_string(first)}));
}

}  // namespace
}  // namespace orvane
