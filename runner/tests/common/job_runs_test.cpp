/*
 * Covers two stages in the life of a background job: running a pass and keeping a record of it.
 * run_job_passes runs the jobs in list order against a shared store and returns one JobRun for
 * each, whether it succeeded, failed, ran over budget or threw. record_job_runs merges such runs
 * into job-runs.json in the data folder and prints a line for each, while read_job_runs and
 * add_job_runs_to_answer read them back. Time comes from a fixed clock that the tests move by
 * hand, so durations are exact.
 */
#include "common/job_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "support/test_store.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Adapts a lambda to BridgeJob, so a test can write its job inline. The time budget passed to
// run() is ignored, which lets a body overrun it.
class FnJob final : public BridgeJob {
 public:
  using Body = std::function<JobOutcome(JobStore&)>;
  FnJob(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string name() const override { return name_; }
  JobOutcome run(JobStore& store, std::chrono::milliseconds) override { return body_(store); }

 private:
  std::string name_;
  Body body_;
};

// The handle of a test store whose clock the test moves.
struct TestHandle {
  testing::TestStore store{"dev-test"};
  FixedClock* clock = store.clock;
  // Members are set up in declaration order, so store exists before it is read here. Its inner
  // store is moved into the handle, and tests must reach it through handle from then on.
  std::unique_ptr<StoreHandle> handle = std::make_unique<StoreHandle>(std::move(store.store));
};

JobList jobs_of(std::vector<std::pair<std::string, FnJob::Body>> list) {
  JobList jobs;
  for (auto& [name, body] : list) jobs.push_back(std::make_unique<FnJob>(name, body));
  return jobs;
}

// The limit is inclusive: 60000 ms is within budget and 60001 ms is not. Going over turns a
// successful pass into a failed one and puts the times in front of its message, but the job is not
// cut short. A failure within budget keeps its message as it is.
TEST(JobPasses, BudgetIsComparedAfterThePassInWholeMilliseconds) {
  struct Case {
    std::int64_t takes;
    bool job_ok;
    bool ok;
    std::string message;
  } cases[] = {
      {60000, true, true, "done"},
      {60001, true, false, "over budget (60001 ms > 60000 ms): done"},
      {0, false, false, "done"},
      {70000, false, false, "over budget (70000 ms > 60000 ms): done"},
  };
  for (const auto& c : cases) {
    TestHandle ts;
    auto jobs = jobs_of({{"j", [&](JobStore&) {
                            // Moving the clock is what makes the pass take time; nothing sleeps.
                            ts.clock->advance(c.takes);
                            return JobOutcome{"done", c.job_ok};
                          }}});
    std::ostringstream err;
    auto runs = run_job_passes(*ts.handle, jobs, 60s, err);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].job, "j");
    EXPECT_EQ(runs[0].ok, c.ok) << c.takes;
    EXPECT_EQ(runs[0].message, c.message);
    EXPECT_EQ(runs[0].started, 1'700'000'000'000);
    EXPECT_EQ(runs[0].duration_ms, c.takes);
  }
}

// An exception ends only the pass that threw it, and the next job still runs. The run's message
// names just the job, while the exception's own text goes to err. A thrown int carries no text,
// hence "(no message)".
TEST(JobPasses, APanicIsContainedToItsJob) {
  TestHandle ts;
  bool later_ran = false;
  auto jobs = jobs_of({
      {"alpha", [](JobStore&) -> JobOutcome { throw std::runtime_error("boom at step " + std::to_string(7)); }},
      {"beta", [&](JobStore&) {
         later_ran = true;
         return JobOutcome{"fine", true};
       }},
      {"gamma", [](JobStore&) -> JobOutcome { throw 42; }},
  });
  std::ostringstream err;
  auto runs = run_job_passes(*ts.handle, jobs, 60s, err);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(later_ran);
  EXPECT_FALSE(runs[0].ok);
  EXPECT_EQ(runs[0].message, "the pass of alpha panicked");
  EXPECT_TRUE(runs[1].ok);
  EXPECT_EQ(runs[1].message, "fine");
  EXPECT_EQ(runs[2].message, "the pass of gamma panicked");
  EXPECT_EQ(err.str(),
            "orvane: the pass of the job alpha panicked and was skipped: boom at step 7\n"
            "orvane: the pass of the job gamma panicked and was skipped: (no message)\n");
}

// A job may change the author it writes under, and that must reach neither the other users of the
// store nor the next job. The three entries of seen are taken inside the writer, thrower and
// reader jobs in turn.
TEST(JobPasses, AJobsAuthorNeverOutlivesItsLockHold) {
  TestHandle ts;
  Caller owner;
  owner.set_author("participant-owner");
  std::vector<std::string> seen;
  auto jobs = jobs_of({
      {"writer", [&](JobStore& store) {
         // Changes the job's own caller; it takes effect inside store.with and is gone again when
         // that returns.
         store.caller().set_author("participant-bridge");
         store.with([](Store& s) { ASSERT_OK(s.w1("item-1", "title", "by the bridge")); });
         // What another thread holding the lock now would write under.
         seen.push_back(ts.handle->with([](Store& s) { return s.current_author(); }));
         return JobOutcome{"ok", true};
       }},
      {"thrower", [&](JobStore& store) -> JobOutcome {
         seen.push_back(store.with([](Store& s) { return s.current_author(); }));
         store.caller().set_author("participant-other");
         // Throws with a changed author still set, so the reader job shows whether that author
         // leaks into the next pass.
         throw std::runtime_error("late");
       }},
      {"reader", [&](JobStore& store) {
         seen.push_back(store.with([](Store& s) { return s.current_author(); }));
         return JobOutcome{"ok", true};
       }},
  });
  std::ostringstream err;
  run_job_passes(*ts.handle, jobs, 60s, err, owner);
  // Each pass starts as the host's caller, and between holds the store
  // serves nobody's but its own.
  EXPECT_EQ(seen, (std::vector<std::string>{"access_point:dev-test", "participant-owner", "participant-owner"}));
  // The jobs changed the author of their own callers, not of the one passed in.
  EXPECT_EQ(owner.author(), "participant-owner");
  ts.handle->with([](Store& s) {
    EXPECT_EQ(s.current_author(), "access_point:dev-test");
    const Fact* f = s.log().winner("item-1", "title");
    ASSERT_NE(f, nullptr);
    // The write itself did carry the author that the job had set.
    EXPECT_EQ(f->by, "participant-bridge");
  });
}

// The message is derived from the start time, so started = 51 gives "m51", and every run lasts 3
// ms.
JobRun run_of(std::string job, std::int64_t started, bool ok = true) {
  return JobRun{std::move(job), ok, "m" + std::to_string(started), started, 3};
}

TEST(JobRunRecords, NewestFirstAtMostFiftyOtherJobsUntouched) {
  test::TempDir dir;
  fsys::path data = dir.path() / "a" / "data";
  std::ostringstream err;
  record_job_runs(data, {run_of("other", 1)}, err);
  // One call per run, as repeated passes would make them, so each call has to merge with what the
  // file already holds.
  for (int i = 0; i < 50; ++i) record_job_runs(data, {run_of("busy", i)}, err);
  // The job now has 52 runs, 0 to 51. Keeping the newest 50 drops 0 and 1, so the last one left is
  // 2.
  record_job_runs(data, {run_of("busy", 50), run_of("busy", 51, false)}, err);

  JobRunMap map = read_job_runs(data);
  ASSERT_EQ(map.size(), 2u);
  ASSERT_EQ(map["busy"].size(), 50u);
  EXPECT_EQ(map["busy"].front().started, 51);  // the later run of one call comes first
  EXPECT_FALSE(map["busy"].front().ok);
  EXPECT_EQ(map["busy"][1].started, 50);
  EXPECT_EQ(map["busy"].back().started, 2);
  ASSERT_EQ(map["other"].size(), 1u);
  EXPECT_EQ(map["other"][0].message, "m1");
  // No temporary file may stay behind next to the finished one.
  EXPECT_FALSE(fsys::exists(data / "job-runs.json.tmp"));
  EXPECT_NE(err.str().find("job busy: FAILED m51 (3 ms)\n"), std::string::npos);
}

// Jobs are sorted by name in the file, so b comes before sentry although it was recorded second.
// The fields of a run keep a fixed order, and no line break ends the file. The printed lines
// follow the order of the call instead.
TEST(JobRunRecords, FileFormInFieldOrder) {
  test::TempDir dir;
  std::ostringstream err;
  record_job_runs(dir.path(), {JobRun{"sentry", false, "bad \"file\"", 10, 2}, JobRun{"b", true, "ok", 11, 0}}, err);
  EXPECT_EQ(test::read_file(dir.path() / "job-runs.json"),
            "{\n"
            "  \"b\": [\n"
            "    {\n"
            "      \"job\": \"b\",\n"
            "      \"ok\": true,\n"
            "      \"message\": \"ok\",\n"
            "      \"started\": 11,\n"
            "      \"duration_ms\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"sentry\": [\n"
            "    {\n"
            "      \"job\": \"sentry\",\n"
            "      \"ok\": false,\n"
            "      \"message\": \"bad \\\"file\\\"\",\n"
            "      \"started\": 10,\n"
            "      \"duration_ms\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(err.str(), "job sentry: FAILED bad \"file\" (2 ms)\njob b: OK ok (0 ms)\n");
}

TEST(JobRunRecords, UnreadableFilesReadAsEmptyAndAreReplaced) {
  // In turn: empty, cut off, an array at the top, a run with missing fields, a run where a list
  // belongs, and a run with the key "ok" twice. A single bad run makes the whole file read as
  // empty.
  for (std::string bad : {"", "{", "[]", R"({"j": [{"job": "j"}]})", R"({"j": {"job": "j"}})",
                          R"({"j": [{"job":"j","ok":true,"message":"m","started":1,"duration_ms":1,"ok":false}]})"}) {
    test::TempDir dir;
    test::write_file(dir.path() / "job-runs.json", bad);
    EXPECT_TRUE(read_job_runs(dir.path()).empty()) << bad;
    std::ostringstream err;
    record_job_runs(dir.path(), {run_of("new", 5)}, err);
    JobRunMap map = read_job_runs(dir.path());
    // Only the new job is left: the unreadable content was replaced, not merged.
    ASSERT_EQ(map.size(), 1u) << bad;
    EXPECT_EQ(map["new"].size(), 1u);
  }
  test::TempDir dir;
  EXPECT_TRUE(read_job_runs(dir.path() / "missing").empty());
}

// The folder lies below a regular file and cannot be created. The call still returns normally and
// reports the problem only as text on err.
TEST(JobRunRecords, AFailedWriteIsPrintedAndNothingElseHappens) {
  test::TempDir dir;
  test::write_file(dir.path() / "plain", "x");
  fsys::path data = dir.path() / "plain" / "data";
  std::ostringstream err;
  record_job_runs(data, {run_of("j", 1)}, err);
  EXPECT_NE(err.str().find("orvane-runner: job passes NOT kept in " + (data / "job-runs.json").string() + ": "),
            std::string::npos)
      << err.str();

  std::ostringstream quiet;
  // With no runs there is no attempt to write, so even this impossible folder gives no message.
  record_job_runs(data, {}, quiet);
  EXPECT_EQ(quiet.str(), "");
}

TEST(JobRunRecords, ActivityAnswerCarriesTheJobsRuns) {
  test::TempDir dir;
  std::ostringstream err;
  record_job_runs(dir.path(), {run_of("sentry:AB", 1), run_of("sentry:AB", 2, false)}, err);

  json::Value answer = json::Value::object();
  add_job_runs_to_answer(dir.path(), "sentry:AB", answer);
  ASSERT_TRUE(answer["runs"].is_array());
  ASSERT_EQ(answer["runs"].size(), 2u);
  // Keys come out in alphabetical order here, unlike in the file. The run recorded last, m2, is
  // first.
  EXPECT_EQ(json::write(answer["runs"][0]),
            R"({"duration_ms":3,"job":"sentry:AB","message":"m2","ok":false,"started":2})");
  // 66 is the length of the expected text, which ends at the opening bracket.
  EXPECT_EQ(answer["note"].get<std::string>().substr(0, 66),
            "`runs`: the last passes of this job on this runner, newest first (");
  EXPECT_NE(answer["note"].get<std::string>().find("(at most 50)"), std::string::npos);

  // An empty or unknown job name gives an empty list, and the note is left out.
  for (std::string name : {"", "nothing"}) {
    json::Value none = json::Value::object();
    add_job_runs_to_answer(dir.path(), name, none);
    EXPECT_EQ(json::write(none), R"({"runs":[]})");
  }
}

}  // namespace
}  // namespace orvane::runner
