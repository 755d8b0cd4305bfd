// Life balance: the items done over the last seven days by list, against
// the targets people set on the lists, and the refusals of a target.
#include <cmath>
#include <limits>

#include "store/items/balance.h"
#include "store/items/field_edits.h"
#include "store/items/lists.h"
#include "store/items/status.h"
#include "store/time/goals.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// One day in milliseconds, 24 * 60 * 60 * 1000, the unit the store clock is set in. Seven of these
// separate from and to in the expected balance.
constexpr std::int64_t kDay = 86'400'000;

// Creates a task, files it under the list when one is given, and sets its status last. The checks
// are EXPECT because a fatal ASSERT can't be used in a function that returns a value. The id is
// returned so that a caller can change the status again.
std::string done_task(TestStore& t, std::string title, std::optional<std::string> list, const char* status = "done") {
  const std::string id = make(*t, ItemType::Task, std::move(title));
  if (list) {
    EXPECT_OK(field_edits::move_to_list(*t, id, *list));
  }
  EXPECT_OK(status::set_status(*t, id, status));
  return id;
}

TEST(LifeBalance, SharesOfTheWeeksDoneItemsAgainstTheTargets) {
  // Facts never go back in time: the lists come first, nine days ago.
  TestStore t("dev-a", kNow - 9 * kDay);
  const std::string work = lists::create_list(*t, "Work", "#112233", std::nullopt).value();
  const std::string home = lists::create_list(*t, "Home", "#445566", std::nullopt).value();
  const std::string idle = lists::create_list(*t, "Reading", "#778899", std::nullopt).value();
  // Eight days ago: outside the window.
  t.clock->set(kNow - 8 * kDay);
  // One day before the window opens, so Home ends with 2 done and not 3.
  done_task(t, "old chore", home);
  t.clock->set(kNow - 2 * kDay);
  for (const char* title : {"report", "review", "plan"}) done_task(t, title, work);
  // A cancelled item is closed but not done: Work stays at 3.
  done_task(t, "dropped", work, "cancel");
  done_task(t, "dishes", home);
  done_task(t, "loose end", std::nullopt);
  // A series occurrence completed counts as one more done in its list.
  const std::string series = make(*t, ItemType::Task, "water plants");
  ASSERT_OK(field_edits::move_to_list(*t, series, home));
  // The done_at of 1 lies far outside the window, yet the occurrence must count; the fact itself
  // is written while the clock stands two days back.
  t.w(series, "completion/3", R"({"done_at": 1})");
  // Undone again: not counted.
  const std::string undone = done_task(t, "reopened", work);
  ASSERT_OK(status::set_status(*t, undone, "ready"));
  // The clock must be back at kNow before the balance is read, since the window ends at the
  // current time.
  t.clock->set(kNow);
  ASSERT_OK(balance::set_balance_target(*t, work, 50));
  ASSERT_OK(balance::set_balance_target(*t, home, 40));

  // Six done: 3 in Work, 2 in Home, 1 in no list. Home's share is 2 / 6 = 33.3 and its gap 33.3 -
  // 40 = -6.7, both to one decimal. Without a target the gap is null, not zero, and a list with
  // nothing done keeps its row. The whole text is compared, so key order and number format count
  // too.
  const std::string expected = R"({"done":6,"from":)" + std::to_string(kNow - 7 * kDay) + R"(,"goals":[])" +
      R"(,"lists":[)"
      R"({"color":"#112233","done":3,"gap":0.0,"id":")" + work + R"(","name":"Work","share":50.0,"target":50.0},)"
      R"({"color":"#445566","done":2,"gap":-6.7,"id":")" + home + R"(","name":"Home","share":33.3,"target":40.0},)"
      R"({"color":"#778899","done":0,"gap":null,"id":")" + idle + R"(","name":"Reading","share":0.0,"target":null},)"
      R"({"color":"","done":1,"gap":null,"id":null,"name":"","share":16.7,"target":null}],"to":)" +
      std::to_string(kNow) + "}";
  EXPECT_EQ(json::write(balance::life_balance(*t)), expected);
  // The targets are facts: another device reads the same balance.
  TestStore other = TestStore::reopen(*t, "dev-b");
  EXPECT_EQ(json::write(balance::life_balance(*other)), expected);

  // A week later nothing is left in the window.
  t.clock->set(kNow + 7 * kDay);
  // The window now opens at kNow, while the newest done item dates from two days before it.
  const json::Value later = balance::life_balance(*t);
  EXPECT_EQ(later["done"], 0);
  // With nothing done the total is zero; the share must come out as 0.0 and not as the result of
  // dividing by it.
  EXPECT_EQ(later["lists"][0]["share"], 0.0);
  EXPECT_EQ(later["lists"].size(), 3u) << "no row for items in no list when none was done";
}

TEST(LifeBalance, RefusesAnUnknownListAndATargetOutOfRange) {
  TestStore t;
  const std::string work = lists::create_list(*t, "Work", "#112233", std::nullopt).value();
  const std::string gone = lists::create_list(*t, "Gone", "#112233", std::nullopt).value();
  // A deleted list must be refused with the same message as an id that never existed.
  ASSERT_OK(lists::delete_list(*t, gone));
  struct Case {
    std::string list;
    double target;
    const char* field;
    std::string message;
  };
  // The numbers sit just outside each end of the range. NaN has its own row because it compares
  // false with both bounds, so a check for "below 0 or above 100" alone would let it pass.
  const Case cases[] = {
      {"list-nope", 10, "list", "list list-nope not found"},
      {gone, 10, "list", "list " + gone + " not found"},
      {"list-system", 10, "list", "the system list has no balance target"},
      {work, -0.5, "target", "a balance target is a share from 0 to 100"},
      {work, 100.5, "target", "a balance target is a share from 0 to 100"},
      {work, std::numeric_limits<double>::quiet_NaN(), "target", "a balance target is a share from 0 to 100"},
  };
  // Taken after the lists are created and deleted, so that only writes made by the refused calls
  // could change the size.
  const std::size_t before = t->log().size();
  for (const Case& c : cases) {
    auto r = balance::set_balance_target(*t, c.list, c.target);
    // Fatal, because the lines below read the error, which a successful result doesn't have.
    ASSERT_FALSE(r.ok()) << c.list << " " << c.target;
    EXPECT_STREQ(r.error().code(), "invalid_value");
    EXPECT_EQ(r.error().text(), c.field);
    EXPECT_EQ(r.error().detail(), c.message);
  }
  EXPECT_EQ(t->log().size(), before) << "a refused target writes nothing";
  // The ends of the range are targets.
  ASSERT_OK(balance::set_balance_target(*t, work, 0));
  // The second target replaces the first, so the balance must show 100.
  ASSERT_OK(balance::set_balance_target(*t, work, 100));
  EXPECT_EQ(balance::life_balance(*t)["lists"][0]["target"], 100.0);
}

TEST(LifeBalance, OpenGoalsWithTheirProgressThisPeriod) {
  TestStore t;
  const std::string sport = lists::create_list(*t, "Sport", "#112233", std::nullopt).value();
  const std::string run = make(*t, ItemType::Task, "run");
  ASSERT_OK(field_edits::move_to_list(*t, run, sport));
  t.w(run, "frequency", R"({"count": 3, "interval": 1, "unit": "week"})");
  // Records one done instance of the run, which gives done 1 and, from a target of 3, remaining 2.
  ASSERT_OK(goals::new_goal_instance(*t, run, std::nullopt, true));
  const std::string read = make(*t, ItemType::Task, "read");
  t.w(read, "frequency", R"({"count": 2, "interval": 1, "unit": "month"})");
  const std::string dropped = make(*t, ItemType::Task, "dropped goal");
  t.w(dropped, "frequency", R"({"count": 1, "interval": 1, "unit": "day"})");
  // Cancelled, so it must not be listed; its one-day period would otherwise compete for the first
  // place.
  ASSERT_OK(status::set_status(*t, dropped, "cancel"));

  const json::Value goals = balance::life_balance(*t)["goals"];
  // Fatal, so that the indexing below stays within the two goals.
  ASSERT_EQ(goals.size(), 2u) << json::write(goals);
  // This week ends before this month: the run comes first.
  EXPECT_EQ(goals[0]["id"], run);
  EXPECT_EQ(goals[0]["list"], sport);
  EXPECT_EQ(goals[0]["target"], 3);
  EXPECT_EQ(goals[0]["done"], 1);
  EXPECT_EQ(goals[0]["remaining"], 2);
  // The bounds are only required to enclose kNow, so the check doesn't depend on where the week
  // starts.
  EXPECT_LE(goals[0]["period_start"].get<std::int64_t>(), kNow);
  EXPECT_GE(goals[0]["period_end"].get<std::int64_t>(), kNow);
  EXPECT_EQ(goals[1]["title"], "read");
  // This task was never moved to a list, so the goal carries null there.
  EXPECT_TRUE(goals[1]["list"].is_null());
  EXPECT_EQ(goals[1]["done"], 0);
  // The instance done counts in the week's balance too.
  EXPECT_EQ(balance::life_balance(*t)["lists"][0]["done"], 1);
}

}  // namespace
}  // namespace orvane::testing
