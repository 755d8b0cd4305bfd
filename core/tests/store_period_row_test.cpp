// The period rows of the planning view: a period's bounds around today and
// the open items falling due in it, and the indexes refused.
#include <cmath>
#include <limits>

#include "store/items/status.h"
#include "store/time/period_row.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// kNow is Tuesday 14 November 2023, 22:13 UTC; the test store keeps UTC.
constexpr std::int64_t kMonday = 1699833600000;      // 13 November 2023
// A period's end is its last millisecond, hence the "- 1" on the ends here: the week runs from
// 1699833600000 to 1699833600000 + 7 * 86400000 - 1 = 1700438399999.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNovember = 1698796800000;    // 1 November 2023
constexpr std::int64_t kDecember = 1701388800000;    // 1 December 2023

// Creates a task and writes its `due` as JSON text put together by hand. Without `period` the
// member is left out altogether, which the row must then show as null. The closing brace is added
// only in the write below.
std::string due_task(TestStore& t, const char* title, std::int64_t start, std::int64_t end,
                     const char* period = nullptr) {
  const std::string id = make(*t, ItemType::Task, title);
  std::string due = R"({"type":"fixed","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end);
  if (period) due += R"(,"period":")" + std::string(period) + "\"";
  t.w(id, "due", due + "}");
  return id;
}

TEST(PeriodRow, BoundsAroundTodayWithTheItemsDueInThem) {
  TestStore t;
  const std::string week = due_task(t, "plan the week", kMonday, kMonday + 7 * kDay - 1, "week");
  const std::string wed = due_task(t, "dentist", kMonday + 2 * kDay + 9 * 3600000, kMonday + 2 * kDay + 9 * 3600000);
  // 30 November lies after the week's last day, the 19th, but inside the month, so this task tells
  // the two rows apart.
  const std::string later = due_task(t, "month end", kDecember - kDay, kDecember - 1);
  const std::string done = due_task(t, "already done", kMonday + kDay, kMonday + 2 * kDay - 1);
  // Its due day is inside the week, so only the status can keep it out of the rows.
  ASSERT_OK(status::set_status(*t, done, "done"));
  // Starts on the first millisecond after November: absent from the month's three items, it is the
  // fourth of the season.
  due_task(t, "next month", kDecember, kDecember + kDay - 1);

  auto row = period_rows::period_row(*t, 0);
  ASSERT_OK(row);
  EXPECT_EQ((*row)["period"], "week");
  EXPECT_EQ((*row)["start"], kMonday);
  EXPECT_EQ((*row)["end"], kMonday + 7 * kDay - 1);
  const json::Value& items = (*row)["items"];
  ASSERT_EQ(items.size(), 2u) << json::write(items);
  EXPECT_EQ(items[0]["id"], week);
  EXPECT_EQ(items[0]["period"], "week");
  EXPECT_EQ(items[0]["title"], "plan the week");
  EXPECT_EQ(items[1]["id"], wed);
  EXPECT_TRUE(items[1]["period"].is_null());
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(items[1]["short_id"].get<std::string>().rfind("TD-", 0), 0u);

  auto month = period_rows::period_row(*t, 1);
  ASSERT_OK(month);
  EXPECT_EQ((*month)["start"], kNovember);
  EXPECT_EQ((*month)["end"], kDecember - 1);
  ASSERT_EQ((*month)["items"].size(), 3u);
  EXPECT_EQ((*month)["items"][2]["id"], later);
  // A season is taken in today's year: pre_winter is November and December.
  auto season = period_rows::period_row(*t, 6);
  ASSERT_OK(season);
  EXPECT_EQ((*season)["period"], "pre_winter");
  EXPECT_EQ((*season)["start"], kNovember);
  EXPECT_EQ((*season)["items"].size(), 4u);
}

TEST(PeriodRow, RefusesAnIndexOutsideThePeriods) {
  TestStore t;
  // The index is a double, so fractions and NaN reach the check. NaN compares false with both
  // bounds, so a test for "below 0 or above 7" alone would let it through.
  for (double index : {-1.0, 8.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    auto r = period_rows::period_row(*t, index);
    ASSERT_FALSE(r.ok()) << index;
    EXPECT_STREQ(r.error().code(), "invalid_value");
    EXPECT_EQ(r.error().text(), "period");
    EXPECT_EQ(r.error().detail(), "a period is a whole number from 0 to 7");
  }
}

}  // namespace
}  // namespace orvane::testing
