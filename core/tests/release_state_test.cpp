// The release state's row rules over GitHub answers and doctor checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/release_state.h"
#include "support/json_text.h"
#include "support/ok.h"

namespace orvane {
namespace {

using testing::J;

// The status is read first, and the conclusion counts only once the status is exactly "completed".
TEST(ReleaseState, RunStateWords) {
  using O = std::optional<std::string>;
  struct Case {
    O status, conclusion;
    const char* state;
  };
  // A failure without a status is still "queued", and so is a completed run whose conclusion has
  // not arrived. Timeouts, startup failures and required actions are folded into "failure", while
  // "stale", which has no word of its own, becomes "neutral". Matching is case-sensitive:
  // "Completed" is treated like any other unfinished status.
  const Case cases[] = {
      {{}, {}, "queued"},
      {{}, O("failure"), "queued"},
      {O("in_progress"), {}, "in_progress"},
      {O("completed"), {}, "queued"},
      {O("completed"), O("success"), "success"},
      {O("completed"), O("failure"), "failure"},
      {O("completed"), O("timed_out"), "failure"},
      {O("completed"), O("startup_failure"), "failure"},
      {O("completed"), O("action_required"), "failure"},
      {O("completed"), O("cancelled"), "cancelled"},
      {O("completed"), O("skipped"), "skipped"},
      {O("completed"), O("stale"), "neutral"},
      {O("waiting"), O("success"), "queued"},
      {O("Completed"), O("success"), "queued"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(release::run_state(c.status, c.conclusion), c.state)
        << c.status.value_or("-") << " " << c.conclusion.value_or("-");
}

// Times become milliseconds since the epoch. Bad or absent text gives 0, so a caller cannot tell
// it from the epoch itself.
TEST(ReleaseState, MillisecondsOfRfc3339Times) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t ms;
  };
  // Fractions are cut, not rounded: 1.999999 seconds give 1999. The offset is subtracted, so 12:00
  // at +02:00 equals 10:00 UTC. A date without a time is refused, and so is 30 February, even in a
  // leap year.
  const Case cases[] = {
      {"1970-01-01T00:00:01.999999Z", 1999},
      {"2024-05-01T10:00:00Z", 1714557600000},
      {"2024-05-01T12:00:00+02:00", 1714557600000},
      {"2024-05-01T10:00:00.5Z", 1714557600500},
      {std::nullopt, 0},
      {"", 0},
      {"2024-05-01", 0},
      {"not a time", 0},
      {"2024-02-30T00:00:00Z", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(release::ms(c.text), c.ms) << c.text.value_or("(absent)");
}

TEST(ReleaseState, JobsOfAGitHubList) {
  // Each entry breaks in its own way: wrong types, null or empty times, a time that does not
  // parse, and an entry that is no object.
  const json::Value list = J(R"([
    {"name": "release / build", "status": "completed", "conclusion": "failure",
     "html_url": "https://example.test/j/1", "started_at": "2024-05-01T10:00:00Z",
     "completed_at": "2024-05-01T10:00:01.250Z"},
    {"name": "lint", "status": "in_progress", "html_url": 7, "started_at": null, "completed_at": ""},
    {"name": 3, "status": "completed", "conclusion": "success", "started_at": "yesterday",
     "completed_at": "1970-01-01T00:00:00Z"},
    "not an object"
  ])");
  const std::vector<RunJob> jobs = release::parse_jobs(&list);
  // Malformed entries still yield a row, so the result keeps the length of the list. The check
  // must stop the test, because the lines below index into it.
  ASSERT_EQ(jobs.size(), 4u);

  // The end is 1250 ms after the start: 1714557600000 becomes 1714557601250.
  EXPECT_EQ(jobs[0], (RunJob{"release / build", "failure", "https://example.test/j/1", true, 1714557600000,
                             1714557601250, std::nullopt}));
  // A number is no link, and null or empty times count as none, so these fields stay empty instead
  // of failing the row.
  EXPECT_EQ(jobs[1], (RunJob{"lint", "in_progress", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}));
  // A name that is not a text is "?"; a time at the epoch counts as none.
  EXPECT_EQ(jobs[2], (RunJob{"?", "success", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}));
  // An entry that is no object has neither name nor status, and falls back to "?" and "queued".
  EXPECT_EQ(jobs[3], (RunJob{"?", "queued", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}));

  // parse_jobs wants the array itself. The wrapping object, like a null pointer, gives an empty
  // list and no error.
  const json::Value object = J(R"({"jobs": []})");
  EXPECT_TRUE(release::parse_jobs(nullptr).empty());
  EXPECT_TRUE(release::parse_jobs(&object).empty());
}

TEST(ReleaseState, RunJobJsonForm) {
  const RunJob job{"release / build", "failure", std::nullopt, true, 5, std::nullopt, "web"};
  // Keys are written in alphabetical order, not field order, and absent values appear as null.
  EXPECT_EQ(json::write(job.to_json()),
            R"({"completed_at":null,"name":"release / build","part":"web","started_at":5,"state":"failure",)"
            R"("stavel":true,"url":null})");
  // Read back by key and as an array in field order.
  auto by_key = json::read<RunJob>(json::In(job.to_json()));
  ASSERT_OK(by_key);
  EXPECT_EQ(by_key.value(), job);
  // Here position decides: name, state, url, stavel, started_at, completed_at, part. The 9
  // therefore lands in completed_at. Reordering the fields of RunJob would change how such arrays
  // are read.
  const json::Value row = J(R"(["lint", "success", "u", false, null, 9, null])");
  auto by_position = json::read<RunJob>(json::In(row));
  ASSERT_OK(by_position);
  EXPECT_EQ(by_position.value(), (RunJob{"lint", "success", "u", false, std::nullopt, 9, std::nullopt}));
}

// The label is the part after the last " / " in the name of the first failed job.
TEST(ReleaseState, FailingJobLabel) {
  auto job = [](std::string name, std::string state) {
    RunJob j;
    j.name = std::move(name);
    j.state = std::move(state);
    return j;
  };
  struct Case {
    std::vector<RunJob> jobs;
    std::optional<std::string> label;
  };
  // A name without a separator is used whole. Passed jobs are skipped, and of two failed ones the
  // first in the list wins, "x / first" over "second". Cancelled and queued jobs are not failures,
  // so that list has no label.
  const Case cases[] = {
      {{job("release / build", "failure")}, "build"},
      {{job("lint", "failure")}, "lint"},
      {{job("a / b / c", "failure")}, "c"},
      {{job("ok / one", "success"), job("x / first", "failure"), job("second", "failure")}, "first"},
      {{job("timed / out", "cancelled"), job("queued", "queued")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failing_job_label(c.jobs), c.label) << c.label.value_or("(none)");
}

// runs_named filters the list in place, keeping the runs whose head equals the branch at the given
// position.
TEST(ReleaseState, RunsNamedKeepTheBranchAtThePosition) {
  auto run = [](std::string head, std::string job_name) {
    RunJob job;
    job.name = std::move(job_name);
    ReleaseRun r;
    r.head = std::move(head);
    r.jobs = {job};
    return r;
  };
  const std::vector<std::string> branches = {"main", "release/1.2"};
  // "release/1.20" starts with "release/1.2" and must still be dropped, so the whole name has to
  // be compared.
  std::vector<ReleaseRun> runs = {run("release/1.2", "a"), run("main", "b"), run("release/1.2", "c"),
                                  run("release/1.20", "d")};
  runs_named(runs, branches, 1);
  ASSERT_EQ(runs.size(), 2u);
  // The kept runs stay in their first order: "a" before "c".
  EXPECT_EQ(runs[0].jobs[0].name, "a");
  EXPECT_EQ(runs[1].jobs[0].name, "c");

  // The list now holds release/1.2 runs alone, so asking for main leaves nothing. Earlier
  // filtering is not undone.
  runs_named(runs, branches, 0);
  EXPECT_TRUE(runs.empty());

  // A position off the list keeps nothing instead of reading past its end.
  std::vector<ReleaseRun> more = {run("main", "e")};
  runs_named(more, branches, 2);
  EXPECT_TRUE(more.empty());
}

// Finds workflows that share the given name but are not one of the three configured files.
TEST(ReleaseState, OtherWorkflowsPassOverTheConfiguredFiles) {
  // The configured files are recognised by the last part of the path, in any folder or none, so
  // "release.yml" and "nested/publish.yml" both drop out. The ".bak" path only contains a
  // configured name and stays. The repeated extra.yml is listed once, and the name is
  // case-sensitive, which leaves "release" out.
  const std::vector<WorkflowEntry> entries = {
      {"Release", ".github/workflows/release-cut.yml"},
      {"Release", ".github/workflows/extra.yml"},
      {"Release", ".github/workflows/extra.yml"},
      {"Deploy", ".github/workflows/deploy.yml"},
      {"Release", "release.yml"},
      {"Release", "nested/publish.yml"},
      {"release", ".github/workflows/lower.yml"},
      {"Release", "other/release-cut.yml.bak"},
  };
  const std::vector<WorkflowEntry> expected = {
      {"Release", ".github/workflows/extra.yml"},
      {"Release", "other/release-cut.yml.bak"},
  };
  EXPECT_EQ(other_workflows(entries, "Release", "release-cut.yml", "release.yml", "publish.yml"), expected);
  EXPECT_TRUE(other_workflows(entries, "Nothing", "a", "b", "c").empty());
}

// Maps a check's name to the setup step that deals with it; names that match nothing go to Doctor.
TEST(ReleaseState, StepOfCheckNames) {
  struct Case {
    const char* name;
    StepKey step;
  };
  // Some names match whole and others by their start. "ruleset main" belongs to Rulesets, but
  // "ruleset" with nothing after it does not. Case and trailing spaces count: "Repository" and
  // "method checks " both fall back to Doctor.
  const Case cases[] = {
      {"repository", StepKey::App},
      {"github-app", StepKey::App},
      {"ruleset main", StepKey::Rulesets},
      {"ruleset", StepKey::Doctor},
      {"method checks", StepKey::SetupPr},
      {".qor-stavel/config.toml", StepKey::SetupPr},
      {"gate-workflow callers", StepKey::SetupPr},
      {"angle ux", StepKey::SetupPr},
      {"workflow caller version", StepKey::SetupPr},
      {"version file package.json", StepKey::SetupPr},
      {"caller release", StepKey::SetupPr},
      {"settings", StepKey::Doctor},
      {"Repository", StepKey::Doctor},
      {"method checks ", StepKey::Doctor},
  };
  for (const auto& c : cases) EXPECT_EQ(stavel::step_of(c.name), c.step) << c.name;
}

// Turns checks into rows to show: it drops those that are Ok, filters by step and builds a link
// from the path of the fix.
TEST(ReleaseState, DoctorCheckViews) {
  const std::vector<StavelCheck> checks = {
      {"repository", CheckState::Ok, "fine", StavelFix{"open", "README.md"}},
      {"ruleset main", CheckState::Missing, "no ruleset", StavelFix{"add the ruleset", ""}},
      {"settings", CheckState::Invalid, "bad owner", StavelFix{"fix the owner", ".qor-stavel/config.toml"}},
      {"workflow release", CheckState::Missing, "absent", std::nullopt},
  };
  // An empty path in the fix keeps the action but gives no link.
  const StavelCheckView ruleset{"ruleset main", CheckState::Missing, "no ruleset", "add the ruleset", std::nullopt};
  const StavelCheckView settings{"settings", CheckState::Invalid, "bad owner", "fix the owner",
                                 "https://github.com/acme/app/blob/main/.qor-stavel/config.toml"};
  // Without a fix there is neither an action nor a link.
  const StavelCheckView workflow{"workflow release", CheckState::Missing, "absent", std::nullopt, std::nullopt};

  struct Case {
    StepKey filter;
    std::vector<StavelCheckView> views;
  };
  // Only the Doctor filter narrows the list, to the one check that maps to that step. Rulesets and
  // App both give all three open checks in their given order. "repository" is Ok, so it is absent
  // even under App, its own step.
  const Case cases[] = {
      {StepKey::Doctor, {settings}},
      {StepKey::Rulesets, {ruleset, settings, workflow}},
      {StepKey::App, {ruleset, settings, workflow}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doctor_check_views(checks, c.filter, "acme/app", "main"), c.views) << static_cast<int>(c.filter);

  // The last argument replaces the default GitHub host, and the branch goes into the link as
  // given, here "v2" instead of "main".
  const auto hosted = doctor_check_views(checks, StepKey::Doctor, "acme/app", "v2", "https://git.example.test");
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_EQ(hosted[0].url, "https://git.example.test/acme/app/blob/v2/.qor-stavel/config.toml");
}

}  // namespace
}  // namespace orvane
