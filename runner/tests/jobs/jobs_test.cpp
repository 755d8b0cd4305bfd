/*
 * Checks how daemon jobs are configured, listed, run and reported, first through direct calls and
 * then by starting the runner program itself. Settings come from a JSON file in the data folder
 * and from variables; together with the projects found they decide the job list, whose order is
 * also the order of a pass. A pass leaves its results in job-runs.json, which the status report
 * and read_job_runs read back. The direct tests pass variables in through env_of, so they don't
 * depend on the process environment, while the command tests hand them to a child process along
 * with a temporary data folder.
 */
#include "jobs/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "log/file_journal.h"
#include "log/journal.h"
#include "store/clock.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The lambda keeps its own copy of the map, so the lookup stays valid after the argument is gone.
// A missing name gives nullopt, while a name mapped to "" gives an empty string, which lets a test
// tell unset from blank.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Keeps the list's order, so one comparison against a vector checks both which jobs exist and when
// each one runs.
std::vector<std::string> names(const JobList& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j->name());
  return out;
}

// Accepted texts show that a null url and an unknown field do no harm, and that read_file_config
// hands the token back untrimmed: " t " stays " t ". Rejected ones carry SECRET inside the value,
// so a message that quoted the input would be caught.
TEST(JobSettings, FileConfigReadingNeverShowsTheFilesTexts) {
  struct Case {
    std::string text;
    std::string secret;  // empty: an error is expected
    std::string error_start;
  } cases[] = {
      {R"({"token": "sntrys_abc", "url": null, "other": 1})", "sntrys_abc", ""},
      {R"({"url": "https://sentry.example", "token": " t "})", " t ", ""},
      {"[]", "", "invalid length 0, expected struct FileConfig"},
      {R"("sntrys_SECRET_VALUE")", "", "invalid type: string \"…\", expected struct FileConfig"},
      {R"({"token": ["sntrys_SECRET_VALUE"]})", "", "invalid type: sequence"},
      {R"({"token": "sntrys_SECRET_VALUE", "token": "sntrys_SECRET_VALUE"})", "", "duplicate field `token`"},
      {R"({"token": "sntrys_SECRET_VALUE", "url": 5})", "", "invalid type: integer `5`"},
      {R"({"url": "sntrys_SECRET_VALUE"})", "", "missing field `token`"},
      {R"({"token": "sntrys_SECRET_VALUE)", "", ""},
  };
  // A filled secret marks a case that must parse; the others must fail. The truncated last text
  // has an empty error_start too, so for it only the failure and the absence of SECRET are
  // checked, not the wording.
  for (const auto& c : cases) {
    auto r = read_file_config(c.text, "token");
    if (!c.secret.empty()) {
      ASSERT_OK(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->secret, c.secret);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    // Compares just the opening of the message, because the rest holds a position and the expected
    // shape, which differ from case to case.
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << r.error();
  }
}

TEST(JobSettings, EnvironmentAndFileRules) {
  test::TempDir dir;
  const fsys::path& data = dir.path();
  // Every call goes back to the folder, so rewriting sentry.json between two calls is enough to
  // change the result.
  auto sentry = [&](std::map<std::string, std::string> vars) { return integration_settings(kSentry, data, env_of(vars)); };

  auto off = sentry({});
  // Neither field set means the integration is simply off. A set error means it was configured
  // wrongly, and that becomes a failing job instead of silence.
  EXPECT_FALSE(off.secret || off.error);  // no file, no variable

  test::write_file(data / "sentry.json", R"({"token": " from-file ", "url": "https://file.example"})");
  // A variable holding only blanks counts as unset, so the file's token is used, and here it comes
  // back trimmed: " from-file " becomes "from-file".
  auto s = sentry({{"ORVANE_SENTRY_TOKEN", "  "}});
  EXPECT_EQ(s.secret, "from-file");
  EXPECT_EQ(s.url, "https://file.example");
  // The address variable wins over the file's url even though the token still comes from the file.
  s = sentry({{"ORVANE_SENTRY_URL", "https://env.example"}});
  EXPECT_EQ(s.secret, "from-file");
  EXPECT_EQ(s.url, "https://env.example");
  s = sentry({{"ORVANE_SENTRY_TOKEN", " env-token "}});
  EXPECT_EQ(s.secret, "env-token");
  EXPECT_EQ(s.url, std::nullopt);  // the file's address goes with the file's token only

  // A blank token in the file is treated like no token at all: the integration is off and no error
  // is raised.
  test::write_file(data / "sentry.json", R"({"token": "   "})");
  s = sentry({});
  EXPECT_FALSE(s.secret || s.error);

  test::write_file(data / "posthog.json", R"({"token": "phc_SECRET"})");
  auto p = integration_settings(kPostHog, data, env_of({}));
  ASSERT_TRUE(p.error);
  // PostHog's file names its secret `key`, so a `token` field doesn't count. Column 23 is the
  // closing brace of the one-line text, the point where the object ends without the required
  // field; the path is put in front and the value isn't quoted.
  EXPECT_EQ(*p.error, (data / "posthog.json").string() + ": missing field `key` at line 1 column 23 (expected {\"key\": \"…\"})");
}

// The doctor and delivery jobs alternate project by project, then come the release jobs of all
// projects, then Sentry, then PostHog. "gone" has its flag false and so gets only the release job,
// which lets releases already under way still be followed.
TEST(JobList, GroupsInPassOrder) {
  test::TempDir dir;
  test::write_file(dir.path() / "sentry.json", R"({"token": "t"})");
  JobSources src;
  src.stavel = {{"p1", "PP", true, "1"}, {"gone", "GO", false, "1"}, {"q1", "QQ", true, "1"}};
  src.sentry = {{"p1", "PP", true, "1"}};
  src.posthog = {{"q1", "QQ", true, "1"}};

  auto jobs = build_job_list(src, dir.path(), env_of({{"QOR_STAVEL_APP_ID", "12"}, {"ORVANE_POSTHOG_KEY", "k"}}));
  EXPECT_EQ(names(jobs), (std::vector<std::string>{"qor-stavel-doctor:PP", "qor-stavel:PP", "qor-stavel-doctor:QQ",
                                                    "qor-stavel:QQ", "qor-stavel-releases:PP", "qor-stavel-releases:GO",
                                                    "qor-stavel-releases:QQ", "sentry:PP", "posthog:QQ"}));

  // A blank app id switches off all three qor-stavel groups and the missing key switches off
  // PostHog. The Sentry job remains because its token is in the file.
  EXPECT_EQ(names(build_job_list(src, dir.path(), env_of({{"QOR_STAVEL_APP_ID", " "}}))),
            std::vector<std::string>{"sentry:PP"});

  // Every setting on and no project: no job at all.
  EXPECT_TRUE(
      build_job_list(JobSources{}, dir.path(), env_of({{"QOR_STAVEL_APP_ID", "1"}, {"ORVANE_POSTHOG_KEY", "k"}}))
          .empty());
  test::TempDir empty;
  EXPECT_TRUE(build_job_list(JobSources{}, empty.path(), env_of({})).empty());
}

TEST(JobList, JobsThisBuildCannotRunFailWithTheirReason) {
  test::TempDir dir;
  // An array instead of an object makes the settings unreadable. That yields one job named plain
  // "sentry", without a project prefix, even though src.sentry is empty, so the mistake shows up
  // in the pass.
  test::write_file(dir.path() / "sentry.json", "[]");
  JobSources src;
  src.posthog = {{"q1", "QQ", true, "1"}};
  auto jobs = build_job_list(src, dir.path(), env_of({{"ORVANE_POSTHOG_KEY", "k"}}));
  ASSERT_EQ(names(jobs), (std::vector<std::string>{"sentry", "posthog:QQ"}));

  testing::TestStore opened("dev", 5);
  StoreHandle store(std::move(opened.store));
  std::ostringstream err;
  // Results come back in list order, so runs[0] belongs to "sentry" and runs[1] to "posthog:QQ".
  // The first job's failure doesn't keep the second from running.
  auto runs = run_job_passes(store, jobs, 60s, err);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0].ok);
  EXPECT_EQ(runs[0].message, (dir.path() / "sentry.json").string() +
                                 ": invalid length 0, expected struct FileConfig with 2 elements at line 1 column 2 (expected "
                                 "{\"token\": \"…\"})");
  // The PostHog job stands: a store that no longer links the project.
  EXPECT_TRUE(runs[1].ok);
  EXPECT_EQ(runs[1].message, "not tied to the flag service any more");
}

// Whole seconds become milliseconds: "90" gives 90 × 1000 = 90000. A leading plus is accepted and
// "0" is a real budget of zero, not the default. A unit, a minus, a leading blank, a lone plus or
// a number too big for 64 bits falls back to 60000.
TEST(JobList, Budget) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t ms;
  } cases[] = {{std::nullopt, 60000}, {"", 60000},   {"90", 90000}, {"+5", 5000}, {"0", 0},
               {"5s", 60000},         {"-5", 60000}, {" 5", 60000}, {"+", 60000}, {"99999999999999999999", 60000}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // The variable is added only when the case has a value, which keeps the unset case apart from
    // the empty string.
    if (c.value) vars["ORVANE_JOB_BUDGET_SECONDS"] = *c.value;
    EXPECT_EQ(job_budget(env_of(vars)).count(), c.ms) << c.value.value_or("(unset)");
  }
}

TEST(JobsStatus, OneLineAJobAndTheLastFailureUnderAnOkRun) {
  test::TempDir dir;
  std::ostringstream out;
  print_jobs_status(dir.path(), out);
  EXPECT_EQ(out.str(), "No job pass kept in " + (dir.path() / "job-runs.json").string() +
                           ": this runner runs no daemon job, or none ran yet.\n");

  std::ostringstream err;
  // The fields are name, outcome, message, start and duration in ms. Given out of name order, the
  // runs are reported sorted by name, with the latest run of each job deciding its line. alpha's
  // latest run is OK but an earlier one failed, so it gets the extra failure line; mid's latest
  // run failed, so its own line already tells it.
  record_job_runs(dir.path(),
                  {JobRun{"zeta", true, "fine", 1, 4}, JobRun{"alpha", false, "broke", 2, 5},
                   JobRun{"alpha", true, "mended", 3, 6}, JobRun{"mid", false, "old", 4, 1},
                   JobRun{"mid", false, "new", 5, 2}},
                  err);
  // Empties the buffer; otherwise the first report would still stand before the second.
  out.str("");
  print_jobs_status(dir.path(), out);
  EXPECT_EQ(out.str(),
            "alpha: OK at 3 (6 ms) mended; 1 failed of the last 2\n"
            "  last failure at 2: broke\n"
            "mid: FAILED at 5 (2 ms) new; 2 failed of the last 2\n"
            "zeta: OK at 1 (4 ms) fine; 0 failed of the last 1\n");
}

// The commands themselves, run as the program.
test::ProcessResult runner(std::vector<std::string> args, const fsys::path& data,
                           std::map<std::string, std::optional<std::string>> env = {}) {
  // The program's path must come first, ahead of the command words.
  args.insert(args.begin(), test::runner_program());
  env["ORVANE_DATA_DIR"] = data.string();
  // try_emplace adds the nullopt entry only where the caller gave no value, so a test's own
  // setting wins. The data folder is assigned outright and can't be overridden through env.
  for (const char* v : {"QOR_STAVEL_APP_ID", "ORVANE_SENTRY_TOKEN", "ORVANE_POSTHOG_KEY", "ORVANE_JOB_BUDGET_SECONDS"})
    env.try_emplace(v, std::nullopt);
  return test::run_process(args, env);
}

TEST(JobsCommand, RunsRecordsAndReports) {
  test::TempDir dir;
  fsys::path data = dir.path() / "D";

  auto r = runner({"jobs", "status"}, data);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "No job pass kept in " + (data / "job-runs.json").string() +
                       ": this runner runs no daemon job, or none ran yet.\n");
  // "D" was never created by the test, so its absence proves that the report only looks for the
  // file and leaves the disk as it was.
  EXPECT_FALSE(fsys::exists(data)) << "jobs status opened the store";

  r = runner({"jobs"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No daemon job: QOR_STAVEL_APP_ID is not set, and no Sentry project with a token here.\n");
  // A pass without jobs keeps no record, so a later status still says that none was kept.
  EXPECT_FALSE(fsys::exists(data / "job-runs.json"));
  r = runner({"jobs"}, data, {{"QOR_STAVEL_APP_ID", " "}});
  EXPECT_EQ(r.out, "No daemon job: QOR_STAVEL_APP_ID is not set, and no Sentry project with a token here.\n");
  // A mistyped "status" runs no job.
  r = runner({"jobs", "statsu"}, data);
  // An unknown word after "jobs" is a usage error with exit code 2 and doesn't fall back to a
  // plain pass.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");

  test::write_file(data / "sentry.json", "[]");
  r = runner({"jobs"}, data);
  // A failing job doesn't fail the command: the exit code stays 0, and the failure is told on the
  // error stream and in the kept record. Scripts can't read job results from the exit code.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("job sentry: FAILED " + (data / "sentry.json").string() + ": invalid length 0"),
            std::string::npos)
      << r.err;
  JobRunMap kept = read_job_runs(data);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept["sentry"].size(), 1u);
  EXPECT_FALSE(kept["sentry"][0].ok);

  r = runner({"jobs", "status"}, data);
  EXPECT_EQ(r.code, 0);
  // 18 is the length of "sentry: FAILED at ". The time and duration that follow change from run to
  // run, so only the start and the closing tally are compared.
  EXPECT_EQ(r.out.substr(0, 18), "sentry: FAILED at ");
  EXPECT_NE(r.out.find("; 1 failed of the last 1\n"), std::string::npos) << r.out;
}

// Projects written into the data folder's log as another device of the
// folder would have written them.
void write_projects(const fsys::path& data, std::vector<std::pair<std::string, Rows>> projects) {
  fsys::create_directories(data / "facts");
  auto s = Store::open("dev-test", std::make_unique<FileJournal>((data / "facts").string()),
                       std::make_unique<FixedClock>(1700000000000));
  ASSERT_OK(s);
  for (auto& [id, rows] : projects) {
    // Adds the rows every project needs, so that callers list only what sets their project apart.
    rows.insert(rows.begin(), {Row("kind", "item"), Row("type", "project"), Row("deleted", false)});
    auto w = (*s)->write(id, std::move(rows));
    ASSERT_OK(w) << w.error().message();
  }
}

// The job names of the run lines, in the order they ran.
std::vector<std::string> run_names(const std::string& err) {
  // Takes the name from lines such as "job sentry:SEN: FAILED …". Names contain a colon
  // themselves, so the end is sought as colon plus space, giving "sentry:SEN". "job " counts only
  // at the start of the text or of a line, since a message may contain the word too.
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = err.find("job ", at)) != std::string::npos) {
    if (at == 0 || err[at - 1] == '\n') {
      auto end = err.find(": ", at);
      out.push_back(err.substr(at + 4, end - at - 4));
    }
    // Steps past this match whether or not it counted; otherwise find would return the same place
    // forever.
    at += 4;
  }
  return out;
}

TEST(JobsCommand, OneJobPerProjectOfTheStore) {
  test::TempDir dir;
  fsys::path data = dir.path() / "D";
  // Three projects must get no job: p-norepo has the switch on but no repository, p-off has a
  // repository but the switch off, and p-plain has no integration at all.
  write_projects(data, {
                           {"p-deliv", {{"prefix", "DLV"}, {"github_repo", "acme/web"}, {"stavel_enabled", true}}},
                           {"p-norepo", {{"prefix", "NOR"}, {"stavel_enabled", true}}},
                           {"p-off", {{"prefix", "OFF"}, {"github_repo", "acme/off"}, {"stavel_enabled", false}}},
                           {"p-sentry", {{"prefix", "SEN"}, {"sentry_project", "acme/api"}}},
                           {"p-flag", {{"prefix", "FLG"}, {"posthog_project", "4242"}}},
                           {"p-plain", {{"prefix", "PLN"}}},
                       });
  const std::map<std::string, std::optional<std::string>> all_on = {
      {"QOR_STAVEL_APP_ID", "7"}, {"ORVANE_SENTRY_TOKEN", "t"}, {"ORVANE_POSTHOG_KEY", "k"},
      // Nothing listens there: the jobs that call out fail at once, never reaching the public services.
      {"ORVANE_SENTRY_URL", "http://127.0.0.1:1"}, {"ORVANE_POSTHOG_URL", "http://127.0.0.1:1"}};
  const std::vector<std::string> pass = {"qor-stavel-doctor:DLV", "qor-stavel:DLV", "qor-stavel-releases:DLV",
                                         "sentry:SEN", "posthog:FLG"};

  auto r = runner({"jobs"}, data, all_on);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run_names(r.err), pass) << r.err;
  JobRunMap kept = read_job_runs(data);
  std::vector<std::string> kept_names;
  // The map yields its jobs by name, not in running order, which is why the names are compared
  // with a sorted copy of the pass.
  for (const auto& [name, runs] : kept) {
    kept_names.push_back(name);
    ASSERT_EQ(runs.size(), 1u) << name;
    // Without the App's key the delivery pass and Sentry fail; the doctor
    // records that, the status job has no release to follow and PostHog no
    // feature to handle.
    EXPECT_EQ(runs[0].ok, name != "qor-stavel:DLV" && name != "sentry:SEN") << name << ": " << runs[0].message;
    if (name == "qor-stavel-doctor:DLV") {
      EXPECT_EQ(runs[0].message, "doctor: recorded");
    }
    if (name == "qor-stavel-releases:DLV") {
      EXPECT_EQ(runs[0].message, "no open release");
    }
  }
  std::vector<std::string> sorted = pass;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(kept_names, sorted);

  r = runner({"jobs", "status"}, data);
  std::vector<std::string> status_names;
  std::istringstream lines(r.out);
  // Each job has run just once, so none has an older failure to show and every line of the report
  // starts with a job name.
  for (std::string line; std::getline(lines, line);) status_names.push_back(line.substr(0, line.find(": ")));
  EXPECT_EQ(status_names, sorted) << r.out;

  // Each group follows its own setting.
  r = runner({"jobs"}, data, {{"ORVANE_POSTHOG_KEY", "k"}});
  // The projects still have their other integrations set up; without the matching variables those
  // give no jobs.
  EXPECT_EQ(run_names(r.err), std::vector<std::string>{"posthog:FLG"}) << r.err;
  r = runner({"jobs"}, data);
  EXPECT_EQ(r.out, "No daemon job: QOR_STAVEL_APP_ID is not set, and no Sentry project with a token here.\n");
  EXPECT_TRUE(run_names(r.err).empty()) << r.err;

  // A folder without projects has no job, whatever is configured.
  fsys::path empty = dir.path() / "E";
  r = runner({"jobs"}, empty, all_on);
  EXPECT_EQ(r.code, 0) << r.err;
  // With the settings on, the message blames the projects instead of the missing variable, so the
  // two reasons for an empty pass stay distinguishable.
  EXPECT_EQ(r.out, "No daemon job: no project has QOR-STAVEL on nor a Sentry project with a token here.\n");
  EXPECT_TRUE(run_names(r.err).empty()) << r.err;
  EXPECT_FALSE(fsys::exists(empty / "job-runs.json"));
}

}  // namespace
}  // namespace orvane::runner
