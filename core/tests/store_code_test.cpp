// Code tasks on the store side: the catalogue, the threshold barrier, when
// a task is due, what a host is handed to run one and how a run is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/recurrence.h"
#include "model/when.h"
#include "store/items/code.h"
#include "store/items/code_tasks.h"
#include "store/items/code_threshold.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "support/test_store.h"
#include "store/items/status.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;

// Any test that needs this barrier to give an answer must create an item called watched and write
// its result: 6 meets the threshold of 5, 4 does not.
const std::string kThreshold = R"({"function":"threshold.reached","params":{"item":"watched","threshold":5}})";
const std::string kFrost = R"({"function":"weatherkit.first_frost","params":{"latitude":45.7,"longitude":4.8}})";

// Gives the rows of a one-day repeat counted from the due time. Callers append the script before
// creating the item, so the recurrence and the code go in together.
Rows daily_at(std::int64_t due) {
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  return {{"recurrence", daily.to_json()}, {"due", time::When::fixed(due, due).to_json()}};
}

std::vector<std::string> ids(const std::vector<code::CodeTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.item);
  return out;
}

TEST(CodeCatalog, TwoFunctionsInTableOrder) {
  auto rows = code::catalog();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].function, "weatherkit.first_frost");
  EXPECT_EQ(rows[1].function, "threshold.reached");
  EXPECT_EQ(rows[1].description,
            "Barrier: done when the numeric result of another item reaches a threshold. params: {item, threshold}");
  ASSERT_EQ(rows[1].params.size(), 2u);
  EXPECT_EQ(rows[1].params[1].name, "threshold");
  EXPECT_EQ(rows[1].params[1].kind, ParamKind::Number);
  EXPECT_TRUE(rows[1].params[1].required);

  ASSERT_NE(code::definition("weatherkit.first_frost"), nullptr);
  EXPECT_TRUE(code::definition("weatherkit.first_frost")->reads_weather());
  EXPECT_FALSE(code::definition("threshold.reached")->reads_weather());
  // Names are matched with their exact case. An unknown name gives a null pointer, so a caller has
  // to check before using the definition.
  EXPECT_EQ(code::definition("Threshold.reached"), nullptr);
  EXPECT_EQ(code::definition(""), nullptr);
}

// Each case goes through both halves of the function. request sees only the params, so it can
// report only errors in them; interpret also reads the store, so a missing item or a missing
// result shows up there alone.
TEST(CodeThreshold, ParamsAndWatchedResults) {
  TestStore t;
  t.item("watched");
  struct Case {
    std::string params;
    std::optional<std::string> result;  // the watched item's `result`
    std::string error;                  // empty when it answers
    code::Outcome::Kind kind = code::Outcome::Kind::NotYet;
  };
  // The first five cases have a usable result of 5, which leaves the params as the only possible
  // cause of the error. Where both params are bad or absent, the item is named first. Numbers held
  // as text are refused, in the threshold and in the result alike. Reaching the threshold includes
  // equality: 5 against 5 is met, and 7.5 meets 7 but not 8.
  const std::vector<Case> cases = {
      {R"({"item":3,"threshold":5})", "5", "params.item missing"},
      {R"({"threshold":5})", "5", "params.item missing"},
      {R"({"item":3})", "5", "params.item missing"},
      {R"([1])", "5", "params.item missing"},
      {R"({"item":"watched","threshold":"5"})", "5", "params.threshold missing"},
      {R"({"item":"watched","threshold":5})", "5", "", code::Outcome::Kind::Met},
      {R"({"item":"watched","threshold":5})", "4.5", "", code::Outcome::Kind::NotYet},
      {R"({"item":"watched","threshold":8})", R"({"value":7.5})", "", code::Outcome::Kind::NotYet},
      {R"({"item":"watched","threshold":7})", R"({"value":7.5})", "", code::Outcome::Kind::Met},
      {R"({"item":"watched","threshold":1})", R"("9")", "watched has no numeric result yet"},
      {R"({"item":"watched","threshold":1})", R"({"date":9})", "watched has no numeric result yet"},
      {R"({"item":"watched","threshold":1})", std::nullopt, "watched has no numeric result yet"},
      {R"({"item":"nobody","threshold":1})", "9", "item not found: nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The same item is reused, so a case without a result writes null over the value left by the
    // case before it.
    t.w("watched", "result", c.result.value_or("null"));
    const json::Value params = J(c.params);
    auto asked = code::threshold::request(params);
    auto got = code::threshold::interpret(params, std::nullopt, *t, "task", kNow);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      // Finding the prefix at position 0 means the error starts with it. Those are the errors
      // request must report as well, in the same words.
      if (c.error.rfind("params.", 0) == 0) {
        ASSERT_FALSE(asked.ok());
        EXPECT_EQ(asked.error(), c.error);
      }
      continue;
    }
    ASSERT_OK(asked);
    // Success with no value inside means there is nothing for the host to fetch.
    EXPECT_FALSE(asked.value().has_value());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->kind, c.kind);
  }
  t.w("watched", "result", "5");
  auto met = code::threshold::interpret(J(R"({"item":"watched","threshold":5})"), std::nullopt, *t, "task", kNow);
  ASSERT_OK(met);
  // Both numbers were written as the integer 5 and come back as 5.0, so the function works on them
  // as floating point.
  EXPECT_EQ(json::write(met->value), R"({"threshold":5.0,"value":5.0})");
}

// A successful run holds the task back for 6 hours, any other run for 30 minutes. Both limits are
// inclusive: one millisecond before 6 hours the task is not due, at 6 hours exactly it is.
TEST(CodeTaskDue, WithoutRecurrenceTheLastRunSetsTheCadence) {
  struct Case {
    std::string name;
    std::optional<std::string> last_run;  // stored at kNow
    std::int64_t after;                    // now - the run's time
    bool due;
  };
  // Only a boolean true counts as success. A missing ok, or ok given as text, gets the short delay
  // and is due after 30 minutes. A last run that is not an object still counts as a run: at 29
  // minutes the task waits, where one that never ran would be due at once.
  const std::vector<Case> cases = {
      {"never ran", std::nullopt, 0, true},
      {"ok, just under 6 h", R"({"ok":true})", 6 * kHour - 1, false},
      {"ok, 6 h", R"({"ok":true})", 6 * kHour, true},
      {"failed, 29:59.999", R"({"ok":false})", 30 * kMin - 1, false},
      {"failed, 30 min", R"({"ok":false})", 30 * kMin, true},
      {"no ok, 30 min", R"({"message":"x"})", 30 * kMin, true},
      {"not an object, 29 min", R"("done")", 29 * kMin, false},
      {"ok as text, 30 min", R"({"ok":"true"})", 30 * kMin, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore t;
    t.item("code", "task", {{"script", J(kThreshold)}});
    // The run is stamped kNow and the question is asked for kNow plus after, so after is exactly
    // the age of the run.
    if (c.last_run) t.remote("code", "last_run", *c.last_run, kNow);
    EXPECT_EQ(code_tasks::code_task_is_due(*t, "code", kNow + c.after), c.due);
  }
}

// The occurrence is looked at first: until it starts, nothing makes the task due, not even having
// never run. Once it has started, the 6 hour wait after a success does not apply, but the delay
// after a failure does.
TEST(CodeTaskDue, RecurringTasksWaitForTheirOccurrence) {
  struct Case {
    std::string name;
    std::int64_t due;                     // the daily due, relative to kNow
    std::optional<std::string> last_run;  // stored at kNow - 1 min
    bool expected;
  };
  // In the fourth case the good run did not complete the occurrence, so the task is still due a
  // minute later. What ends an occurrence is its completion, not a successful last run.
  const std::vector<Case> cases = {
      {"future occurrence, never ran", 2 * kHour, std::nullopt, false},
      {"future occurrence, failed long ago", 2 * kHour, R"({"ok":false})", false},
      {"started, never ran", -kHour, std::nullopt, true},
      {"started, ok a minute ago", -kHour, R"({"ok":true})", true},
      {"started, failed a minute ago", -kHour, R"({"ok":false})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore t;
    Rows rows = daily_at(kNow + c.due);
    rows.emplace_back("script", J(kThreshold));
    t.item("code", "task", std::move(rows));
    if (c.last_run) t.remote("code", "last_run", *c.last_run, kNow - kMin);
    EXPECT_EQ(code_tasks::code_task_is_due(*t, "code", kNow), c.expected);
  }
  // The same failure as in the last case, now exactly 30 minutes old: the retry delay is over and
  // the occurrence is still waiting.
  TestStore t;
  Rows rows = daily_at(kNow - kHour);
  rows.emplace_back("script", J(kThreshold));
  t.item("code", "task", std::move(rows));
  t.remote("code", "last_run", R"({"ok":false})", kNow - 30 * kMin);
  EXPECT_TRUE(code_tasks::code_task_is_due(*t, "code", kNow));
}

// Left out are items that are done or deleted, have no script, name an unknown function, ran well
// within 6 hours, or use a function that reads the weather.
TEST(DueCodeTasks, LeavesOutWhatCannotOrNeedNotRun) {
  TestStore t;
  t.item("watched");
  t.item("a-due", "task", {{"script", J(kThreshold)}});
  t.item("b-done", "task", {{"script", J(kThreshold)}, {"status", "done"}});
  t.item("c-deleted", "task", {{"script", J(kThreshold)}});
  t.w("c-deleted", "deleted", "true");
  t.item("d-frost", "task", {{"script", J(kFrost)}});
  t.item("e-unknown", "task", {{"script", J(R"({"function":"nope.none"})")}});
  t.item("f-plain");
  t.item("g-recent", "task", {{"script", J(kThreshold)}});
  t.remote("g-recent", "last_run", R"({"ok":true})", kNow - kHour);
  // Bad params do not remove a task from the list. It is returned with its error filled in, and
  // finish_code_task turns such an error into a failed run instead of leaving the task silently
  // stuck.
  t.item("h-bad-params", "task", {{"script", J(R"({"function":"threshold.reached","params":{}})")}});
  // An older writer kept the script in the executor.
  t.item("i-older", "task",
         {{"executor", J(R"({"type":"code","function":"threshold.reached","params":{"item":"watched","threshold":1}})")}});

  auto tasks = code_tasks::due_code_tasks(*t);
  EXPECT_EQ(ids(tasks), (std::vector<std::string>{"a-due", "h-bad-params", "i-older"}));
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].function, "threshold.reached");
  // A threshold is answered from the store alone, so the host gets neither a request to send nor
  // weather to read.
  EXPECT_FALSE(tasks[0].request);
  EXPECT_FALSE(tasks[0].error);
  EXPECT_FALSE(tasks[0].weather);
  EXPECT_EQ(tasks[1].error, "params.item missing");
}

// Two kinds of failure are kept apart. An item that is missing, has no script or names an unknown
// function gives no task at all; wrong params still give a task, with the problem in its error
// field.
TEST(PrepareCodeTask, ErrorsAndWeather) {
  TestStore t;
  t.item("plain");
  t.item("unknown", "task", {{"script", J(R"({"function":"nope.none"})")}});
  t.item("frost", "task", {{"script", J(kFrost)}});
  t.item("frost-nowhere", "task", {{"script", J(R"({"function":"weatherkit.first_frost","params":{}})")}});

  EXPECT_EQ(code_tasks::prepare_code_task(*t, "ghost").error().message(), "item not found: ghost");
  EXPECT_EQ(code_tasks::prepare_code_task(*t, "plain").error().message(),
            "invalid value for field “script”: plain is not a code task");
  EXPECT_EQ(code_tasks::prepare_code_task(*t, "unknown").error().message(),
            "invalid value for field “script”: function “nope.none” is not in the curated library");

  auto frost = code_tasks::prepare_code_task(*t, "frost");
  ASSERT_OK(frost);
  ASSERT_TRUE(frost->weather);
  EXPECT_EQ(json::write(*frost->weather), R"({"latitude":45.7,"longitude":4.8})");
  EXPECT_FALSE(frost->error);
  EXPECT_TRUE(code_tasks::code_task_needs_weather(*t, "frost"));
  // An item without code answers false here, where prepare_code_task gives an error for the same
  // item.
  EXPECT_FALSE(code_tasks::code_task_needs_weather(*t, "plain"));

  auto nowhere = code_tasks::prepare_code_task(*t, "frost-nowhere");
  ASSERT_OK(nowhere);
  // Weather is set even though no place is known. Its presence says that the function reads the
  // weather, not that the params are complete, so error has to be checked too.
  EXPECT_TRUE(nowhere->weather);
  EXPECT_EQ(nowhere->error, "params.place or params.latitude missing");
}

// GoogleTest builds a new fixture for each test, so no result or run carries over. The watched
// item starts without a result, which makes the barrier fail until a test writes one.
struct FinishTest : ::testing::Test {
  TestStore t;
  void SetUp() override {
    t.item("watched");
    t.item("code", "task", {{"script", J(kThreshold)}});
  }
  // Without a recorded run this gives a JSON null, so a test that expects a run fails on its
  // comparison instead of following a null pointer.
  json::Value last_run() {
    const Fact* f = t->log().winner("code", "last_run");
    return f ? f->v.get() : json::Value();
  }
};

// With 6 against a threshold of 5, the run is recorded and the item closed, both under the
// system's participant. The caller's own author must be unchanged afterwards, or later writes
// would carry the wrong name.
TEST_F(FinishTest, AMetBarrierClosesTheItemAsTheSystem) {
  t.w("watched", "result", "6");
  auto r = code_tasks::finish_code_task(*t, "code", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->item, "code");
  EXPECT_EQ(r->function, "threshold.reached");
  EXPECT_EQ(status::status_group(*t, "code"), StatusGroup::Closed);
  EXPECT_EQ(r->message, "threshold 5.0 reached: 6.0");
  EXPECT_EQ(last_run(), J(R"({"ok":true,"message":"threshold 5.0 reached: 6.0"})"));
  EXPECT_EQ(t->log().winner("code", "last_run")->by, "participant-orvane");
  EXPECT_EQ(t->log().winner("code", "status")->by, "participant-orvane");
  EXPECT_EQ(t->caller().author(), "") << "the step as the system left the caller alone";
}

// ok says that the function gave an answer, not that the barrier was met. An unmet barrier
// therefore gets the 6 hour wait of a success, which is why the task is not due an hour later.
TEST_F(FinishTest, ABarrierNotYetMetIsASuccessfulRunThatLeavesTheItemOpen) {
  t.w("watched", "result", "4");
  auto r = code_tasks::finish_code_task(*t, "code", std::nullopt);
  ASSERT_OK(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->message, "threshold 5.0 not reached yet: 4.0");
  EXPECT_NE(status::status_group(*t, "code"), StatusGroup::Closed);
  EXPECT_EQ(last_run()["ok"], true);
  EXPECT_FALSE(code_tasks::code_task_is_due(*t, "code", t->now() + kHour));
}

// The outer result is a success because the run could be recorded; the failure is in the inner ok
// and in last_run. A caller has to look at both.
TEST_F(FinishTest, FailuresAreRecordedAsFailedRuns) {
  struct Case {
    std::string name;
    std::optional<code::Fetched> fetched;
    std::string message;
  };
  // No result on the watched item: the function's own error.
  const std::vector<Case> cases = {
      {"function error", std::nullopt, "watched has no numeric result yet"},
      {"fetch error", code::Fetched::failure("HTTP 404"), "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = code_tasks::finish_code_task(*t, "code", c.fetched);
    ASSERT_OK(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(last_run()["ok"], false);
    EXPECT_EQ(last_run()["message"], c.message);
    EXPECT_NE(status::status_group(*t, "code"), StatusGroup::Closed);
  }
  // An answer was fetched, but the params lack a threshold. Their error is the one reported.
  t.item("bad", "task", {{"script", J(R"({"function":"threshold.reached","params":{"item":"watched"}})")}});
  auto r = code_tasks::finish_code_task(*t, "bad", code::Fetched::answer("ignored"));
  ASSERT_OK(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->message, "params.threshold missing");
}

// Here the outer result itself fails, because there is no code task to record a run on or because
// the write could not be kept.
TEST_F(FinishTest, NothingRecordedGivesTheCoreError) {
  EXPECT_EQ(code_tasks::finish_code_task(*t, "ghost", std::nullopt).error().message(), "item not found: ghost");
  EXPECT_EQ(code_tasks::finish_code_task(*t, "watched", std::nullopt).error().message(),
            "invalid value for field “script”: watched is not a code task");

  t.w("watched", "result", "6");
  const std::size_t before = t->log().size();
  // The barrier is met, so this run would write both last_run and the status. When the journal
  // refuses, neither may remain: the log keeps its size and the item stays open.
  t.journal->fail_with(Error::journal("disk full"));
  auto r = code_tasks::finish_code_task(*t, "code", std::nullopt);
  t.journal->fail_with(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(t->log().size(), before);
  EXPECT_NE(status::status_group(*t, "code"), StatusGroup::Closed);
  EXPECT_EQ(t->caller().author(), "");
}

// A met barrier on a recurring item completes its current occurrence, and
// the run names it.
TEST_F(FinishTest, ARecurringBarrierCompletesItsOccurrence) {
  // The due time is an hour ago, so the current occurrence has already started and can be
  // completed.
  Rows rows = daily_at(kNow - kHour);
  rows.emplace_back("script", J(kThreshold));
  t.item("daily", "task", std::move(rows));
  t.w("watched", "result", "6");
  // Asked before the run, because completing the occurrence moves the series on and the same
  // question would then be about the next one.
  const auto occurrence = series::occurrence_to_complete(*t, "daily");
  ASSERT_TRUE(occurrence);
  auto r = code_tasks::finish_code_task(*t, "daily", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const json::Value run = t->log().winner("daily", "last_run")->v;
  EXPECT_EQ(run["occurrence"], occurrence->start);
  EXPECT_EQ(run["ok"], r->ok);
  EXPECT_NE(status::status_group(*t, "daily"), StatusGroup::Closed) << "a daily series goes on";
  EXPECT_TRUE(r->ok) << r->message;
  const auto completions = series::completions_of(*t, "daily");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].occurrence, occurrence->start);
  // The next occurrence starts tomorrow: not due before then.
  EXPECT_FALSE(code_tasks::code_task_is_due(*t, "daily", t->now()));
  // The first occurrence started at kNow minus 1 hour, so the next starts at kNow plus 23 hours,
  // and the task is due from that very moment.
  EXPECT_TRUE(code_tasks::code_task_is_due(*t, "daily", kNow - kHour + 24 * kHour));
}

TEST_F(FinishTest, AFirstFrostReadingWritesTheResultAndKeepsTheItemOpen) {
  t.item("frost", "task", {{"script", J(kFrost)}});
  const std::int64_t day = 86'400'000;
  // Integer division drops the part of the day already gone, which gives midnight UTC. A time of
  // 90,000,000 ms, for example, becomes 86,400,000.
  const std::int64_t today = t->now() / day * day;
  // The forecast holds a single day, today, with a minimum of -1 °C, so there is only one date the
  // function can find.
  const std::string forecast = R"({"lat":45.7,"lon":4.8,"fetched_at":0,"hours":[],"days":[{"start":)" +
                               std::to_string(today) +
                               R"(,"temperature_min_c":-1,"temperature_max_c":5,"precipitation_chance":0,"precipitation_mm":0}],"statistics":[]})";
  auto r = code_tasks::finish_code_task(*t, "frost", code::Fetched::answer(forecast));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->ok) << r->message;
  const json::Value* result = reads::value_of(*t, "frost", "result");
  ASSERT_NE(result, nullptr);
  // The date in the result is the start of the forecast day, unchanged and in milliseconds.
  EXPECT_EQ(json::write(*result), R"({"confidence":0.95,"date":)" + std::to_string(today) + "}");
  // A frost was found and the run succeeded, yet the item stays open. A met barrier closes its
  // item; this reading only writes a result.
  EXPECT_NE(status::status_group(*t, "frost"), StatusGroup::Closed);
}

}  // namespace
}  // namespace orvane
