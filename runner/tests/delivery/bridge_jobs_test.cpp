// The delivery bridge's jobs over a test store, a scripted GitHub and a
// scripted qor-stavel program: the configuration hand-off, the verdict and
// abandon requests, and how a pass's outcome is made of its phases.
#include "delivery/bridge_job.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "delivery/abandon_requests.h"
#include "delivery/instance_files.h"
#include "delivery/release_status_job.h"
#include "delivery/settings_check.h"
#include "delivery/setup_doctor.h"
#include "common/step_checks.h"
#include "delivery/verdict_requests.h"
#include "setup/setup_plan.h"
#include "store/caller_binding.h"
#include "store/delivery/stavel_records.h"
#include "store/items/status.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/releases/release_host.h"
#include "store/releases/release_requests.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "test_support.h"

namespace orvane::runner::delivery {
namespace {

namespace fsys = std::filesystem;
namespace qs = qor_stavel;
namespace rr = release_requests;
using orvane::testing::add_participant;
using orvane::testing::put;
using orvane::testing::J;

// GitHub as a map of files on one branch.
class FakeReads final : public RepoReads {
 public:
  // Keyed by path alone. The repository and ref arguments are ignored, so a test cannot tell from
  // the content which branch was read; the messages that name `main` show that instead.
  std::map<std::string, std::string> files;
  std::string branch = "main";
  // Counts each read the fake answers, found or not. The switched-off test resets it to zero and
  // expects it to stay there, which proves that no GitHub call was made.
  int calls = 0;

  GhResult<std::string> default_branch(const qs::RepoRef&) override {
    ++calls;
    return branch;
  }
  // A path that is not in the map comes back as GitHub's not-found error, not as an empty file.
  // The pass depends on that difference: not found means "not set up yet" and an ok outcome.
  GhResult<std::string> read_file(const qs::RepoRef&, const std::string& path, const std::string&) override {
    ++calls;
    auto it = files.find(path);
    if (it == files.end()) return fail(qs::GitHubError::not_found(path));
    return it->second;
  }
  // Goes through read_file, so one read counts as one call and both ways of reading see the same
  // map.
  GhResult<std::string> read_file_at(const qs::RepoRef& r, const qs::RepoRef&, const std::string& path,
                                     const std::string& ref) override {
    return read_file(r, path, ref);
  }
  // Separate from `files` on purpose of use: a name listed here without an entry in `files` is a
  // file that can be listed but not read. A directory without an entry is not found.
  std::map<std::string, std::vector<std::string>> dirs;
  GhResult<std::vector<std::string>> list_directory(const qs::RepoRef&, const std::string& dir,
                                                    const std::string&) override {
    ++calls;
    auto it = dirs.find(dir);
    if (it == dirs.end()) return fail(qs::GitHubError::not_found(dir));
    return it->second;
  }
  // One state for whatever number is asked, so the state alone does not show which pull request
  // the job looked at; `pulls_read` does.
  PullStatus pull = PullStatus::Open;
  std::vector<std::uint64_t> pulls_read;
  GhResult<PullStatus> pull_status(const qs::RepoRef&, std::uint64_t number) override {
    ++calls;
    pulls_read.push_back(number);
    return pull;
  }
};

// The program as the jobs see it: each call recorded, each answer scripted.
struct FakeProgram {
  struct Call {
    std::vector<std::string> args;
    EnvPairs env;
  };
  std::vector<Call> calls;
  // Used up from the front, one per call, so answers must be scripted in the order the job calls
  // the program. An entry is either a finished run with its exit code or a failure, which stands
  // for a program that did not run at all.
  std::deque<TextResult<PinnedProgramRun>> answers;

  ProgramRunner runner() {
    // The returned function holds a pointer to this object, so it must not outlive it. The call is
    // recorded before an answer is looked up: an unexpected call therefore fails with "no answer
    // scripted" and still shows up in `calls`.
    return [this](const std::vector<std::string>& args, const EnvPairs& env) -> TextResult<PinnedProgramRun> {
      calls.push_back({args, env});
      if (answers.empty()) return failure("no answer scripted");
      auto a = std::move(answers.front());
      answers.pop_front();
      return a;
    };
  }
  // Scripts a run that did take place: exit code, standard output, standard error. For a program
  // that never started, push a failure() onto `answers` instead.
  void answer(std::int32_t code, std::string out, std::string err = "") {
    answers.push_back(PinnedProgramRun{code, std::move(out), std::move(err)});
  }
};

constexpr std::string_view kMarker = "<!-- qor-stavel:release product=web version=v1.2.0 -->";

// A project "proj" (prefix PFX, on o/r) with an owner, a co-owner and a
// release in flight, behind the handle the jobs take.
struct Bridge {
  // Must stay declared before `clock` and `journal`, which are initialised from it. The
  // constructor moves the store out of it at the end, so tests reach the store through with() and
  // keep using the two pointers.
  testing::TestStore t;
  FixedClock* clock = t.clock;
  MemoryJournal* journal = t.journal;
  Caller me;
  test::TempDir dir;
  // Shared with each context that ctx() makes, so a test can change files between two passes and
  // the next pass sees the change.
  std::shared_ptr<FakeReads> github = std::make_shared<FakeReads>();
  FakeProgram program;
  std::unique_ptr<StoreHandle> handle;

  Bridge() {
    {
      const Store::Acting acting(*t, me);
      add_participant(*t, "owner", "Olga", "human");
      add_participant(*t, "co", "Coco", "human");
      add_participant(*t, "outsider", "Otto", "human");
      put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("P")},
                       {"prefix", json::Value("PFX")}, {"github_repo", json::Value("o/r")},
                       {"stavel_enabled", json::Value(true)}, {"stavel_owner", json::Value("owner")},
                       {"stavel_co_owners", J(R"(["co"])")}, {"stavel_test_command", json::Value("make test")}});
      add_participant(*t, "bridge", "qor-stavel", "service");
      put(*t, "rel", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("v1.2.0")},
                      {"assignee", json::Value("owner")}, {"project/proj", json::Value(true)}});
    }
    // The release marker counts only in a description the bridge wrote.
    {
      // A second caller is needed because the author of a write is taken from the acting caller. A
      // later test overwrites this description as the owner to show that the same marker then no
      // longer counts.
      Caller bridge = me.as_author("bridge");
      const Store::Acting acting(*t, bridge);
      put(*t, "rel", {{"description", json::Value(std::string(kMarker))}});
    }
    // As the runner opens its store.
    release_host::set_step_checker(*t, check_step_result);
    // Last step of the set-up: from here on `*t` no longer holds the store. Any further set-up
    // that writes through `*t` has to go above this line.
    handle = std::make_unique<StoreHandle>(std::move(t.store));
  }

  // Builds a new context on each call. Tests take one and replace a single field, such as the
  // prefix, the repository or the client factory, without affecting later calls.
  BridgeContext ctx() {
    auto reads = github;
    return {"proj", "PFX", "o/r", dir.path(), std::string("qor-stavel-app"),
            [reads]() -> TextResult<GitHubHandle> { return GitHubHandle(reads); }, program.runner(), {}};
  }
  // Runs `f` on the store while acting as `me`. The return type is passed through as it is, so `f`
  // should return a copy: a reference into the store would be used after the handle's with() has
  // ended.
  template <class F>
  decltype(auto) with(F&& f) {
    return handle->with([&](Store& s) -> decltype(auto) {
      const Store::Acting acting(s, me);
      return f(s);
    });
  }
  // Changes the author for every later with() until the next call. The jobs are not affected,
  // because they run on a JobStore with a Caller of its own.
  void as(std::string_view who) {
    me.set_author(who);
    me.set_key_kind(KeyKind::Person);
  }
  JobOutcome pass() {
    JobStore js(*handle, Caller{});
    return DeliveryJob("qor-stavel:PFX", DeliveryMode::Pass, ctx()).run(js, std::chrono::seconds(60));
  }
};

// Valid answers in which the tracker alone varies, so a different outcome between two of these
// files can come from nothing but the tracker.
std::string config_file(qs::TrackerKind kind) {
  qs::SetupAnswers a;
  a.product = "web";
  a.repository = "o/r";
  a.test_command = "make test";
  a.tracker = kind;
  return qs::setup_config_file(a);
}

TEST(DeliveryPass, HandsTheConfigurationToTheProgram) {
  Bridge b;
  const std::string config = config_file(qs::TrackerKind::Orvane);
  b.github->files[".qor-stavel/config.toml"] = config;
  JobOutcome out = b.pass();
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, "o/r:.qor-stavel/config.toml@main: configuration handed to the qor-stavel program (major 2)");
  const fsys::path folder = b.dir.path() / "qor-stavel" / "projects" / "PFX";
  // The repository's file is handed over byte for byte. What belongs to this runner and store,
  // such as the project's id and the socket, goes into the separate config.instance.toml beside
  // it.
  EXPECT_EQ(test::read_file(folder / "config.toml"), config);
  const std::string instance = test::read_file(folder / "config.instance.toml");
  EXPECT_NE(instance.find("project = 'proj'"), std::string::npos) << instance;
  EXPECT_NE(instance.find("/qor-stavel/orvane.sock'"), std::string::npos) << instance;
  // Handing over the configuration means writing files; the program itself is not run for it.
  EXPECT_TRUE(b.program.calls.empty());

  // A repository that still runs another tracker: the folder goes.
  std::string linear = config;
  // 15 is the length of `kind = "orvane"`, quotes included. Should the generated file ever spell
  // the line differently, find() gives npos and replace() throws, so the test cannot quietly go on
  // with an unchanged configuration.
  linear.replace(linear.find("kind = \"orvane\""), 15, "kind = \"linear\"");
  b.github->files[".qor-stavel/config.toml"] = linear;
  out = b.pass();
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, "waiting: the repository's tracker is linear");
  EXPECT_FALSE(fsys::exists(folder));

  // No configuration yet.
  b.pass();
  b.github->files[".qor-stavel/config.toml"] = config;
  // The folder has to exist again before the file is taken away. Without this successful pass the
  // last expectation would hold because of the linear step above and prove nothing.
  ASSERT_TRUE(b.pass().ok);
  b.github->files.clear();
  out = b.pass();
  EXPECT_EQ(out.message, "not set up yet: no o/r:.qor-stavel/config.toml@main");
  EXPECT_TRUE(out.ok);
  EXPECT_FALSE(fsys::exists(folder));
}

TEST(DeliveryPass, FailuresOfTheHandOffAndAProjectSwitchedOff) {
  Bridge b;
  BridgeContext ctx = b.ctx();
  // The client factory fails before any file is read, and its text becomes the outcome's message
  // unchanged, with no path in front.
  ctx.clients = []() -> TextResult<GitHubHandle> { return failure("QOR_STAVEL_APP_ID: not a number"); };
  JobStore js(*b.handle, Caller{});
  EXPECT_EQ(hand_off_configuration(js, ctx).message, "QOR_STAVEL_APP_ID: not a number");
  // One part, three parts, a blank as owner, a blank at the end of the owner, and an owner with a
  // non-ASCII letter (the two bytes are a UTF-8 ü). Each is refused with the value quoted as it
  // was given.
  for (const char* repo : {"o", "o/r/x", " /r", "o /r", "\xc3\xbc/r"}) {
    ctx = b.ctx();
    ctx.repository = repo;
    JobOutcome out = hand_off_configuration(js, ctx);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, std::string(repo) + " is not <owner>/<repo>");
  }
  // An array that is never closed, so the TOML does not parse. The test compares the start of the
  // message, because what follows the colon is the parser's own wording.
  b.github->files[".qor-stavel/config.toml"] = "schema = [";
  JobOutcome out = hand_off_configuration(js, b.ctx());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message.rfind("o/r:.qor-stavel/config.toml@main: invalid configuration: ", 0), 0u) << out.message;

  // The switch is read from the store and not from the context: the same b.ctx() that worked
  // before now yields an ok outcome in both modes.
  b.with([](Store& s) { put(s, "proj", {{"stavel_enabled", json::Value(false)}}); });
  b.github->calls = 0;
  for (DeliveryMode mode : {DeliveryMode::Pass, DeliveryMode::Doctor}) {
    JobOutcome off = DeliveryJob("j", mode, b.ctx()).run(js, std::chrono::seconds(60));
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.message, "QOR-STAVEL is off for this project");
  }
  EXPECT_EQ(b.github->calls, 0);
}

TEST(DeliveryPass, TheSettingsNameTheReviewersOfAnglesWithoutAssignee) {
  Bridge b;
  qs::SetupAnswers a;
  a.product = "web";
  a.repository = "o/r";
  a.test_command = "make test";
  // Two angles, so that one can be filled in from the settings while the other shows that an
  // assignee in the repository's file is left alone.
  a.release_angles = {"security", "perf"};
  std::string config = qs::setup_config_file(a);
  // perf names its own assignee: the settings leave it alone.
  config.replace(config.find("key = \"perf\"\n"), 13, "key = \"perf\"\nassignee = \"Coco\"\n");
  b.github->files[".qor-stavel/config.toml"] = config;
  b.with([](Store& s) {
    // Both angles get the same reviewer here. If the perf angle is missing from the instance file,
    // that is because the configuration already names an assignee, not because the settings lack
    // one.
    put(s, "proj", {{"stavel_release_angles", J(R"(["security","perf"])")}, {"stavel_coordinator", json::Value("co")},
                    {"stavel_coordinators_github", J(R"(["coco-gh"])")},
                    {"stavel_release_angle_reviewers", J(R"({"security":"owner","perf":"owner"})")}});
  });
  JobOutcome out = b.pass();
  ASSERT_TRUE(out.ok) << out.message;
  const std::string instance =
      test::read_file(b.dir.path() / "qor-stavel" / "projects" / "PFX" / "config.instance.toml");
  EXPECT_NE(instance.find("[[release.angles]]"), std::string::npos) << instance;
  // The settings hold the participant id `owner`; the file carries that participant's display
  // name, Olga.
  EXPECT_NE(instance.find("assignee = 'Olga'"), std::string::npos) << instance;
  EXPECT_NE(instance.find("key = 'security'"), std::string::npos) << instance;
  EXPECT_EQ(instance.find("key = 'perf'"), std::string::npos) << instance;
}

TEST(DeliveryPass, PrefixesThatAreNoFolderNameWriteNothing) {
  Bridge b;
  b.github->files[".qor-stavel/config.toml"] = config_file(qs::TrackerKind::Orvane);
  JobStore js(*b.handle, Caller{});
  b.as("owner");
  // An open request is needed first. With none, carry_out_abandon_requests returns nothing at all
  // and the loop below would have no message to compare.
  ASSERT_OK(b.with([](Store& s) { return rr::request_release_abandon(s, "rel"); }));
  // A step upwards, a nested path, an absolute path and an empty name. Joined to a std::filesystem
  // path, `/x` would replace everything before it, and `..` would climb out of the projects
  // folder, so the name has to be refused before any path is built from it.
  for (const char* prefix : {"..", "a/b", "/x", ""}) {
    BridgeContext ctx = b.ctx();
    ctx.prefix = prefix;
    JobOutcome out = hand_off_configuration(js, ctx);
    EXPECT_FALSE(out.ok) << prefix;
    // The expected text is taken from check_folder_name itself, so the test fixes that the job
    // passes that reason on, not how it is worded.
    EXPECT_EQ(out.message, check_folder_name(prefix).error().text) << prefix;
    auto abandon = carry_out_abandon_requests(js, ctx);
    ASSERT_TRUE(abandon);
    EXPECT_EQ(abandon->message, "abandon: the program's files of this project are not written");
  }
  EXPECT_FALSE(fsys::exists(b.dir.path() / "qor-stavel" / "projects"));
  EXPECT_FALSE(fsys::exists(b.dir.path() / "x"));
}

// The arguments are the hand-off, the verdict phase and the abandon phase; nullopt is a phase that
// had nothing to do. A failed hand-off (b) wins over good verdicts (v), yet gives way once the
// abandon phase has an outcome: b with c gives c, and b with v and c gives v. A failed abandon (d)
// wins over good verdicts.
TEST(DeliveryPass, OutcomeOfThePhases) {
  const JobOutcome fine{"a", true}, broke{"b", false}, verdicts{"v", true}, abandons{"c", true}, failed{"d", false};
  EXPECT_EQ(combine_pass_outcomes(fine, std::nullopt, std::nullopt).message, "a");
  EXPECT_EQ(combine_pass_outcomes(broke, verdicts, std::nullopt).message, "b");
  EXPECT_EQ(combine_pass_outcomes(broke, std::nullopt, abandons).message, "c");
  EXPECT_EQ(combine_pass_outcomes(broke, verdicts, abandons).message, "v");
  EXPECT_EQ(combine_pass_outcomes(fine, verdicts, failed).message, "d");
}

// A release candidate with a security angle that reported one finding, and
// its consolidation step.
struct Candidate : Bridge {
  static constexpr std::string_view kCandidate = "v1.2.0-rc.1";
  Candidate() {
    with([&](Store& s) {
      // Each step hangs on the release through `parent`, and its spec says what kind of step it is
      // and for which candidate. The id doubles as the title.
      auto step = [&](const char* id, json::Value spec) {
        put(s, id, {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value(id)},
                    {"parent", json::Value("rel")}, {"release_step", std::move(spec)}});
      };
      step("angle", {{"kind", "angle"}, {"angle", "security"}, {"candidate", std::string(kCandidate)}});
      // The report repeats the candidate and the angle of the step it belongs to. Its one finding
      // is not blocking, and the verdict must judge it all the same.
      put(s, "angle", {{"result", J(R"({"schema":"qor-stavel/qa-report/2","candidate":"v1.2.0-rc.1",
        "angle":"security","item":"A","verdict":"go","checked":["auth"],
        "findings":[{"id":"security-1","blocking":false,"summary":"s","anchor":"a","evidence":"e","testable":false}]})")}});
      // Left without a result, so a result on this step later on can only come from a verdict that
      // the job wrote.
      step("consol", {{"kind", "consolidation"}, {"candidate", std::string(kCandidate)}});
    });
  }
  // Asks as the owner for the verdict "go"; the judged findings are the one thing that varies. A
  // request the store turns down is reported by EXPECT_OK and gives an empty id.
  std::string request(const char* findings) {
    as("owner");
    auto id = with([&](Store& s) { return rr::request_qa_verdict(s, "consol", "go", "all fine", J(findings)); });
    EXPECT_OK(id);
    return id.ok() ? *id : "";
  }
  // Empty while the request is still open. The request is dereferenced without a look, so the id
  // has to be one that request() returned.
  std::optional<RequestResult> result_of(const std::string& id) {
    return with([&](Store& s) { return rr::qa_verdict_request(s, id)->result; });
  }
};

TEST(VerdictRequests, AllJudgedIsWrittenAndAnUnjudgedFindingRefused) {
  Candidate c;
  JobStore js(*c.handle, Caller{});
  // No request means no outcome, which is not the same as an ok outcome: combine_pass_outcomes
  // takes the nullopt as a phase that did nothing.
  EXPECT_FALSE(answer_verdict_requests(js, "proj"));

  // The store accepts a request that judges nothing; the refusal comes when the job compares it
  // with the angle reports.
  const std::string refused = c.request("[]");
  auto out = answer_verdict_requests(js, "proj");
  ASSERT_TRUE(out);
  // Two different answers: the phase is ok because it dealt with the request, while the result
  // stored on the request is false. A refused verdict does not make the pass fail.
  EXPECT_TRUE(out->ok);
  const std::string why =
      "the verdict is refused: the finding `security-1` of the angle `security` is not judged: accept or reject it";
  EXPECT_EQ(out->message, why);
  EXPECT_EQ(c.result_of(refused), (RequestResult{false, why, std::nullopt}));
  EXPECT_FALSE(c.with([](Store& s) { return reads::value_of(s, "consol", "result") != nullptr; }));

  const std::string id = c.request(
      R"([{"angle":"security","id":"security-1","decision":"rejected","reason":"not reachable"}])");
  // A journal that refuses the write keeps neither the step's result nor the answer.
  c.journal->fail_with(Error::item_not_found("journal"));
  // The step's result and the request's answer have to be kept or dropped together. With the
  // answer alone, the request would count as done with no verdict written; with the result alone,
  // the next pass would take up the request again.
  out = answer_verdict_requests(js, "proj");
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->message.rfind("record verdict result: ", 0), 0u) << out->message;
  EXPECT_FALSE(c.with([](Store& s) { return reads::value_of(s, "consol", "result") != nullptr; }));
  EXPECT_FALSE(c.result_of(id));
  c.journal->fail_with(std::nullopt);
  // The same request, still open after the failed write, is answered by the next run without being
  // asked again.
  out = answer_verdict_requests(js, "proj");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "verdict `go` written for v1.2.0-rc.1");
  // The optional third member of the result is left out of the JSON when it has no value; it does
  // not appear as null.
  EXPECT_EQ(c.result_of(id)->to_json().dump(), R"({"message":"verdict `go` written for v1.2.0-rc.1","ok":true})");
  const json::Value step = c.with([](Store& s) { return *reads::value_of(s, "consol", "result"); });
  EXPECT_EQ(step["verdict"], "go");
  EXPECT_EQ(step["findings"][0]["decision"], "rejected");
  // Answered: the next pass has nothing to do.
  EXPECT_FALSE(answer_verdict_requests(js, "proj"));
}

TEST(VerdictRequests, JudgedFindingOutsideTheReportsAndTheStepCheck) {
  Candidate c;
  // The real finding is judged, so the refusal can come from nothing but perf-1: no angle step for
  // perf has reported, and a judgement must match a finding in a report.
  c.request(R"([{"angle":"security","id":"security-1","decision":"rejected","reason":"no"},
               {"angle":"perf","id":"perf-1","decision":"rejected","reason":"no"}])");
  JobStore js(*c.handle, Caller{});
  auto out = answer_verdict_requests(js, "proj");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "the verdict is refused: the finding `perf-1` of the angle `perf` is in no merged report of "
                          "v1.2.0-rc.1");

  // The checker the runner installs.
  const StepSpec angle{StepKind::Angle, std::string("security"), "v1.2.0-rc.1"};
  // The checker returns a list of problems, and an empty list means accepted. `[1]` is valid JSON,
  // so this tests the shape of the report and not its parsing.
  EXPECT_EQ(check_step_result(angle, J("[1]")), std::vector<std::string>{"the report is not a JSON object"});
  const StepSpec consolidation{StepKind::Consolidation, std::nullopt, "v1.2.0-rc.1"};
  EXPECT_FALSE(check_step_result(consolidation, J(R"({"schema":"x"})")).empty());
  // An empty list of findings passes here, because this check sees one result by itself. Whether
  // each reported finding is judged is settled in answer_verdict_requests.
  EXPECT_TRUE(check_step_result(consolidation, J(R"({"schema":"qor-stavel/qa-verdict/1","candidate":"v1.2.0-rc.1",
      "item":"C","verdict":"go","between_angles":"b","findings":[]})")).empty());
}

struct Abandon : Bridge {
  // Whoever asks is remembered with the request and matters twice later: the right to abandon is
  // looked at again when the job runs, and the program is run under that id.
  std::string request(std::string_view who) {
    as(who);
    auto id = with([&](Store& s) { return rr::request_release_abandon(s, "rel"); });
    EXPECT_OK(id);
    return id.ok() ? *id : "";
  }
  std::optional<RequestResult> result_of(const std::string& id) {
    return with([&](Store& s) { return rr::release_abandon_request(s, id)->result; });
  }
  // Makes a new context each time and returns nothing when no request is open.
  std::optional<JobOutcome> run() {
    JobStore js(*handle, Caller{});
    return carry_out_abandon_requests(js, ctx());
  }
  std::string config_path() { return (dir.path() / "qor-stavel" / "projects" / "PFX" / "config.toml").string(); }
  // Takes the place of a hand-off. For these jobs it is enough that config.toml exists; the
  // program that would read it is scripted.
  void write_instance() {
    fsys::create_directories(fsys::path(config_path()).parent_path());
    test::write_file(config_path(), "schema = 1\n");
  }
};

TEST(AbandonRequests, CarriedOutAsTheRequesterWithinHalfAnHour) {
  Abandon a;
  EXPECT_FALSE(a.run());
  // Asked before the files exist: the job reports that it cannot act yet and leaves the request
  // open, so the same request is carried out further down.
  const std::string first = a.request("co");
  auto out = a.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "abandon: the program's files of this project are not written");
  EXPECT_FALSE(a.result_of(first));

  a.write_instance();
  // Blanks and the line end around the program's output are trimmed before the text becomes the
  // message and the stored result.
  a.program.answer(0, "  abandoned v1.2.0\n");
  a.clock->advance(kAbandonMaxAgeMs);  // the boundary still counts
  out = a.run();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->message, "abandoned v1.2.0");
  ASSERT_EQ(a.program.calls.size(), 1u);
  // The version comes from the marker in the description, without its leading v: `v1.2.0` there,
  // `1.2.0` here.
  EXPECT_EQ(a.program.calls[0].args,
            (std::vector<std::string>{"release", "abandon", "--file", a.config_path(), "--version", "1.2.0"}));
  // The requester's participant id, `co`, and not the display name Coco.
  EXPECT_EQ(a.program.calls[0].env, (EnvPairs{{"USER", "co"}}));
  EXPECT_EQ(a.result_of(first), (RequestResult{true, "abandoned v1.2.0", std::nullopt}));

  // A millisecond more: expired, and nothing run.
  const std::string late = a.request("owner");
  const std::int64_t asked = a.with([&](Store& s) { return rr::release_abandon_request(s, late)->at; });
  // Set from the request's own time instead of advancing from now, so the age is exactly one
  // millisecond above the limit. At the limit itself, as shown above, the request still runs.
  a.clock->set(asked + kAbandonMaxAgeMs + 1);
  out = a.run();
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->message, "expired: asked more than 30 minutes ago and never carried out; ask again");
  EXPECT_EQ(a.program.calls.size(), 1u);
}

TEST(AbandonRequests, ProgramAnswersThatStopThePhaseOrRefuse) {
  Abandon a;
  a.write_instance();
  const std::string id = a.request("owner");
  // Exit code 2 says nothing about the release, so the phase stops and the request waits for a
  // later run. The message names the command and carries the trimmed standard error.
  a.program.answer(2, "", "  the branch is protected \n");
  auto out = a.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "abandon: qor-stavel release abandon: the branch is protected");
  EXPECT_FALSE(a.result_of(id)) << "the request stays open";

  // A program that did not start is treated the same way: reported, with the request left open.
  a.program.answers.push_back(failure("the program could not start"));
  EXPECT_EQ(a.run()->message, "abandon: the program could not start");
  EXPECT_FALSE(a.result_of(id));

  // Exit code 1 is the program's refusal of this very request, so its text is stored as the final
  // answer and the request is closed.
  a.program.answer(1, "", "merge conflict on release/1.2\n");
  out = a.run();
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->message, "merge conflict on release/1.2");
  EXPECT_EQ(a.result_of(id), (RequestResult{false, "merge conflict on release/1.2", std::nullopt}));

  // Without a marker version the program is asked what is in flight; a
  // marker someone else wrote into the description is none.
  const std::string short_id = a.with([](Store& s) { return s.get_item("rel")->short_id; });
  // `me` is still the owner from the last request(), so the description now has an author other
  // than the bridge and its version is no longer used.
  a.with([](Store& s) { put(s, "rel", {{"description", json::Value(std::string(kMarker) + " ")}}); });
  // What the program says is in flight, and the answer it leads to. Each run exits with 0, so the
  // refusals come from reading the output: a cycle closed without a reason shows `?`, and text
  // that is no JSON object counts as naming no cycle.
  struct Case {
    std::string status;
    std::string answer;
  } cases[] = {
      {R"({"in_flight":false})", "refused: no cycle in flight (the last one closed with ?)"},
      {R"({"in_flight":false,"closed_with":"publish"})", "refused: no cycle in flight (the last one closed with publish)"},
      {R"({"release":"OTHER-1"})", "refused: the cycle in flight is the one of OTHER-1, not " + short_id +
                                       "; nothing was abandoned"},
      {"junk", "refused: the program's release status names no cycle in flight"},
      {"[1]", "refused: the program's release status names no cycle in flight"},
  };
  for (const Case& c : cases) {
    // A new request for each case, since the one before has been answered. The cleared call list
    // shows that a refusal stops after `release status` and never reaches `release abandon`.
    const std::string r = a.request("owner");
    a.program.calls.clear();
    a.program.answer(0, c.status);
    out = a.run();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->message, c.answer) << c.status;
    ASSERT_EQ(a.program.calls.size(), 1u);
    EXPECT_EQ(a.program.calls[0].args,
              (std::vector<std::string>{"release", "status", "--json", "--file", a.config_path()}));
    EXPECT_EQ(a.result_of(r)->message, c.answer);
  }
  const std::string named = a.request("owner");
  a.program.calls.clear();
  // The status names this release by its short id, so the abandon follows as a second call. It has
  // no --version, because no marker gave one.
  a.program.answer(0, "{\"release\":\"" + short_id + "\"}");
  a.program.answer(0, "abandoned");
  EXPECT_EQ(a.run()->message, "abandoned");
  ASSERT_EQ(a.program.calls.size(), 2u);
  EXPECT_EQ(a.program.calls[1].args, (std::vector<std::string>{"release", "abandon", "--file", a.config_path()}));
  EXPECT_EQ(a.result_of(named)->message, "abandoned");

  const std::string r = a.request("owner");
  // A failing status call also leaves the request open, and the message names `release status`,
  // the command that failed, rather than the abandon.
  a.program.answer(3, "", "boom");
  EXPECT_EQ(a.run()->message, "abandon: qor-stavel release status: boom");
  EXPECT_FALSE(a.result_of(r));
}

TEST(AbandonRequests, AuthorAndReleaseRefusals) {
  Abandon a;
  a.write_instance();
  // The co-owner asks, then is taken off the project's settings.
  const std::string by_co = a.request("co");
  a.with([](Store& s) { put(s, "proj", {{"stavel_co_owners", J("[]")}}); });
  auto out = a.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "refused: the request's author is neither the project's owner nor its release coordinator");
  // The owner asks, then the release starts deploying.
  const std::string by_owner = a.request("owner");
  // Likewise for the release: open when asked, deploying when the job runs. Both refusals are
  // final answers, and neither calls the program.
  a.with([](Store& s) { put(s, "rel", {{"status", json::Value("deploying")}}); });
  out = a.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "refused: rel is not an open release of this project");
  EXPECT_TRUE(a.program.calls.empty());
  EXPECT_FALSE(a.result_of(by_owner)->ok);
  EXPECT_FALSE(a.result_of(by_co)->ok);
}

}  // namespace
}  // namespace orvane::runner::delivery

namespace orvane::runner::delivery {
namespace {

// GitHub for the status job: every request logged; 45 candidate tags of
// v1.2.0, no release, and 404 for the rest.
struct StatusGitHub {
  // Filled by `send` alone. Tokens are counted separately, so a failed token shows as a raised
  // count with no URL logged.
  std::vector<std::string> urls;
  int tokens = 0;
  bool token_fails = false;
  std::size_t candidates = 45;

  // The functions capture this object, which therefore has to outlive the job. `send` answers by
  // itself, so the base address matters only as the start of the logged URLs.
  GitHubAccess access() {
    GitHubAccess a;
    a.api_base = "http://127.0.0.1:1";
    a.token = [this](const std::string& repo) -> TextResult<std::string> {
      ++tokens;
      if (token_fails) return failure("the App's installation on " + repo + ": GitHub said 404");
      return std::string("tok");
    };
    a.send = [this](const HttpRequest& r) -> TextResult<HttpResponse> {
      urls.push_back(r.url);
      // The order decides the answer: the releases list is always empty, any other URL except the
      // tag listing is a 404, and what is left gets the candidate tags.
      if (r.url.find("/releases?") != std::string::npos) return HttpResponse::text(200, "[]");
      if (r.url.find("/git/matching-refs/tags/") == std::string::npos) return HttpResponse::text(404, "{}");
      json::Value list = json::Value::array();
      // Tags rc.1 up to rc.45 by default, each pointing straight at a commit with its own sha.
      for (std::size_t n = 1; n <= candidates; ++n)
        list.push_back({{"ref", "refs/tags/v1.2.0-rc." + std::to_string(n)},
                        {"object", {{"sha", "abc" + std::to_string(n)}, {"type", "commit"}}}});
      return HttpResponse::text(200, list.dump());
    };
    a.forget_token = [](const std::string&) {};
    return a;
  }
};

TEST(ReleaseStatusJob, ReadsEachReleaseInFlightWithinItsRequests) {
  Bridge b;
  StatusGitHub gh;
  JobStore js(*b.handle, Caller{});
  ReleaseStatusJob job("PFX", "proj", gh.access());
  EXPECT_EQ(job.name(), "qor-stavel-releases:PFX");

  // More to read than 40 requests allow.
  JobOutcome out = job.run(js, std::chrono::seconds(60));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "no step changed; o/r v1.2.0: the reading did not finish");
  // Exactly the limit: the job stops when its requests are used up and reports an unfinished
  // reading, rather than settling a status from half of it.
  EXPECT_EQ(gh.urls.size(), kMaxReadsPerRelease);
  EXPECT_EQ(gh.urls.front(), "http://127.0.0.1:1/repos/o/r/git/matching-refs/tags/");

  // A reading that finishes: the release follows its view.
  gh.candidates = 0;
  gh.urls.clear();
  // Starts from a status that differs from what GitHub shows, so there is a step to make: in_qa
  // becomes packaged. The three escaped bytes in the message are the arrow between version and
  // status.
  b.with([](Store& s) { put(s, "rel", {{"status", json::Value("in_qa")}}); });
  out = job.run(js, std::chrono::seconds(60));
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, "v1.2.0 \xe2\x86\x92 packaged");
  const auto [status, by, service] = b.with([](Store& s) {
    // The winning fact shows who wrote the status. It has to be the service participant, although
    // the job's own store was opened with an empty Caller.
    const Fact* f = s.log().winner("rel", "status");
    auto p = participants::ensure_service_participant(s, ParticipantType::Service, "qor-stavel");
    return std::tuple{status::status_of(s, "rel"), f->by, p.ok() ? *p : ""};
  });
  EXPECT_EQ(status, "packaged");
  EXPECT_EQ(by, service);
  // Running again on the same view writes no further step.
  EXPECT_EQ(job.run(js, std::chrono::seconds(60)).message, "no step changed");

  // Without a token nothing is sent, and the reason is reported under the release's version.
  gh.token_fails = true;
  gh.urls.clear();
  out = job.run(js, std::chrono::seconds(60));
  EXPECT_EQ(out.message, "no step changed; v1.2.0: the App's installation on o/r: GitHub said 404");
  EXPECT_TRUE(gh.urls.empty());

  // No release in flight: nothing asked of GitHub.
  b.with([](Store& s) { put(s, "rel", {{"status", json::Value("abandoned")}}); });
  // Reset so that the zero below shows that not even a token is asked for when no release is open.
  gh.tokens = 0;
  out = job.run(js, std::chrono::seconds(60));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, "no open release");
  EXPECT_EQ(gh.tokens, 0);

  b.with([](Store& s) { put(s, "proj", {{"stavel_enabled", json::Value(false)}}); });
  EXPECT_EQ(job.run(js, std::chrono::seconds(60)).message, "QOR-STAVEL is off for this project");
}

}  // namespace
}  // namespace orvane::runner::delivery

namespace orvane::runner::delivery {
namespace {

// One usable entry among three: a number is no check, and an object without a state is none
// either. Both are skipped without spoiling the list.
constexpr std::string_view kProgramChecks =
    R"( [{"name":"rulesets","state":"missing","detail":"no ruleset"}, 7, {"name":"no state"}] )";

struct Doctor : Bridge {
  std::string config = config_file(qs::TrackerKind::Orvane);
  Doctor() { github->files[".qor-stavel/config.toml"] = config; }
  // Takes the context by value, so a test can hand in a changed copy, for example one without the
  // App slug.
  JobOutcome doctor(BridgeContext c) {
    JobStore js(*handle, Caller{});
    return DeliveryJob("qor-stavel-doctor:PFX", DeliveryMode::Doctor, std::move(c)).run(js, std::chrono::seconds(60));
  }
  std::optional<StavelDoctor> stored() {
    return with([](Store& s) { return stavel_records::stavel_doctor(s, "proj"); });
  }
  std::optional<StavelSetup> setup() {
    return with([](Store& s) { return stavel_records::stavel_setup(s, "proj"); });
  }
  // The doctor tries a configuration in a folder of its own, apart from the projects folder that a
  // pass writes and removes.
  fsys::path trial() { return dir.path() / "qor-stavel" / "doctor" / "PFX" / "config.toml"; }
};

TEST(SetupAndDoctor, RecordsTheSetupAndTheDoctorOnceDue) {
  Doctor d;
  // Exit code 1 together with a readable list still counts as a completed doctor; the list
  // decides, not the code.
  d.program.answer(1, std::string(kProgramChecks));
  JobOutcome out = d.doctor(d.ctx());
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, "doctor: recorded");
  ASSERT_EQ(d.program.calls.size(), 1u);
  EXPECT_EQ(d.program.calls[0].args,
            (std::vector<std::string>{"doctor", "--json", "--file", d.trial().string(), "--host",
                                      doctor_host_description()}));
  EXPECT_TRUE(d.program.calls[0].env.empty());
  EXPECT_EQ(test::read_file(d.trial()), d.config) << "a configuration naming orvane goes as it is";
  const std::string instance = test::read_file(d.trial().parent_path() / "config.instance.toml");
  EXPECT_NE(instance.find("/qor-stavel/orvane.sock'"), std::string::npos) << instance;
  auto doctor = d.stored();
  ASSERT_TRUE(doctor);
  EXPECT_EQ(doctor->version, "2.3.0");
  // One check from the program and one that the bridge adds itself about the tracker.
  ASSERT_EQ(doctor->checks.size(), 2u);
  EXPECT_EQ(doctor->checks[0].name, "rulesets");
  EXPECT_EQ(doctor->checks[1], make_check("tracker kind", CheckState::Ok, "the repository names orvane"));
  auto setup = d.setup();
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->minor_line, "v2.3");
  EXPECT_EQ(setup->app_slug, "qor-stavel-app");
  EXPECT_EQ(setup->error, std::nullopt);
  EXPECT_EQ(setup->branch, "qor-stavel/setup");
  EXPECT_EQ(setup->title, "chore: set up QOR-STAVEL v2.3.0");
  EXPECT_EQ(setup->files.size(), 9u);
  ASSERT_TRUE(setup->upgrade_files);
  EXPECT_TRUE(setup->upgrade_files->empty());

  // Nothing changed: not due, nothing run or written.
  const std::size_t facts = d.with([](Store& s) { return s.log().size(); });
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: not due");
  EXPECT_EQ(d.program.calls.size(), 1u);
  EXPECT_EQ(d.with([](Store& s) { return s.log().size(); }), facts);

  // Six hours on, the same checks write nothing.
  d.clock->advance(kDoctorInterval);
  // The interval makes the doctor due, so the program does run. The exit code is now 0 instead of
  // 1, and the record still counts as unchanged, because the checks are the same.
  d.program.answer(0, std::string(kProgramChecks));
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: unchanged");

  // A runner without its App slug keeps a set-up without files.
  BridgeContext no_slug = d.ctx();
  // The record is written with the reason in `error` and no files, in place of the nine files from
  // before.
  no_slug.app_slug.reset();
  d.clock->advance(kDoctorInterval);
  d.program.answer(0, "[]");
  EXPECT_EQ(d.doctor(no_slug).message, "doctor: recorded");
  EXPECT_EQ(d.setup()->error, "QOR_STAVEL_APP_SLUG is not set on the runner");
  EXPECT_TRUE(d.setup()->files.empty());
}

TEST(SetupAndDoctor, AMergedSetupPullRequestEndsOnceAndForcesOneDoctor) {
  Doctor d;
  d.program.answer(0, "[]");
  ASSERT_EQ(d.doctor(d.ctx()).message, "doctor: recorded");
  // Another repository's pull request, and one whose number is no number, are left alone.
  for (const char* url : {"https://github.com/o/other/pull/7", "https://github.com/o/r/pull/7x",
                          "https://github.com/o/r/pull/7"}) {
    d.with([&](Store& s) { ASSERT_OK(stavel_records::record_stavel_pr(s, "proj", url, StavelPrKind::Setup, "v2.3")); });
    d.github->pulls_read.clear();
    if (std::string_view(url) != "https://github.com/o/r/pull/7") {
      EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: not due") << url;
      EXPECT_TRUE(d.github->pulls_read.empty()) << url;
    }
  }
  // An open pull request is looked up on each run but gives no reason to run the doctor. The
  // single entry is the number parsed from the URL.
  d.github->pull = PullStatus::Open;
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: not due");
  EXPECT_EQ(d.github->pulls_read, std::vector<std::uint64_t>{7});

  // Merged: the doctor runs, forced, though nothing else changed; once.
  d.github->pull = PullStatus::Merged;
  // The clock has not moved, so the merge alone makes the doctor run. Without this second answer
  // the run would fail with "no answer scripted".
  d.program.answer(0, "[]");
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: recorded");
  EXPECT_EQ(d.program.calls.size(), 2u);
  d.github->pulls_read.clear();
  // The merge has been dealt with: the pull request is no longer read, so it cannot force a doctor
  // on each later run.
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: not due");
  EXPECT_TRUE(d.github->pulls_read.empty());
}

TEST(SetupAndDoctor, TheUpgradeToTheMinorLineFromTheRepositorysWorkflows) {
  Doctor d;
  const std::string method = qs::default_method_repository();
  // The old line v2.2 stands in two places, the pinned ref and the version input, and an upgrade
  // has to move both. The trailing comment shows that the rest of the line is kept.
  const std::string pr = "name: pr\njobs:\n  checks:\n    uses: " + method +
                         "/.github/workflows/stavel-pr-checks.yml@v2.2 # pinned\n    with:\n"
                         "      qor-stavel-version: 'v2.2'\n";
  // Three listed names: a workflow on the old line, a file that is no workflow, and a workflow
  // already on the new line.
  d.github->dirs[".github/workflows"] = {"pr.yml", "notes.txt", "current.yaml"};
  d.github->files[".github/workflows/pr.yml"] = pr;
  d.github->files[".github/workflows/current.yaml"] = "uses: " + method + "/actions/required-check@v2.3\n";
  d.github->files["docs/agents/process.md"] = "# The process\n";
  d.program.answer(0, "[]");
  ASSERT_EQ(d.doctor(d.ctx()).message, "doctor: recorded");
  auto setup = d.setup();
  ASSERT_TRUE(setup);
  // The refs of all calling workflows are recorded, including the one that is already current.
  EXPECT_EQ(setup->caller_refs, (std::vector<std::string>{"v2.2", "v2.3"}));
  ASSERT_TRUE(setup->upgrade_files);
  // current.yaml is missing because it would not change. The second file is the text of
  // docs/agents/process.md, offered at its new path under .qor-stavel.
  ASSERT_EQ(setup->upgrade_files->size(), 2u);
  EXPECT_EQ((*setup->upgrade_files)[0].path, ".github/workflows/pr.yml");
  EXPECT_EQ((*setup->upgrade_files)[0].content,
            "name: pr\njobs:\n  checks:\n    uses: " + method +
                "/.github/workflows/stavel-pr-checks.yml@v2.3 # pinned\n    with:\n      qor-stavel-version: 'v2.3'\n");
  EXPECT_EQ((*setup->upgrade_files)[1], (StavelFile{".qor-stavel/process.md", "# The process\n"}));

  // A workflow that cannot be read keeps what the record carried.
  d.github->files.erase(".github/workflows/current.yaml");
  // A requested check makes the doctor due at once, without waiting for the interval.
  d.with([](Store& s) { ASSERT_OK(stavel_records::request_stavel_check(s, "proj")); });
  d.program.answer(0, "[]");
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: recorded");
  EXPECT_EQ(d.setup()->caller_refs, (std::vector<std::string>{"v2.2", "v2.3"}));
}

TEST(SetupAndDoctor, ProgramOutputThatIsNoListRecordsNoDoctor) {
  // Nothing, plain text, an object instead of a list, and a list followed by more text. The start
  // of the message is compared, since the rest explains the particular parse error.
  struct Case {
    std::int32_t code;
    std::string out;
    std::string message_start;
  } cases[] = {
      {0, "", "doctor: qor-stavel doctor --json: "},
      {0, "junk", "doctor: qor-stavel doctor --json: "},
      {0, R"({"name":"x"})", "doctor: qor-stavel doctor --json: "},
      {1, "[1] and more", "doctor: qor-stavel doctor --json: "},
  };
  for (const Case& c : cases) {
    // A new store for each case, so an empty stored() means this very output recorded nothing.
    Doctor d;
    d.program.answer(c.code, c.out);
    JobOutcome out = d.doctor(d.ctx());
    EXPECT_FALSE(out.ok) << c.out;
    EXPECT_EQ(out.message.rfind(c.message_start, 0), 0u) << c.out << ": " << out.message;
    EXPECT_FALSE(d.stored()) << c.out;
  }
  Doctor d;
  d.program.answers.push_back(failure("the pinned program could not be installed"));
  EXPECT_EQ(d.doctor(d.ctx()).message, "doctor: the pinned program could not be installed");
  EXPECT_FALSE(d.stored());
}

TEST(SettingsCheck, EveryOtherProblemIsACheck) {
  Doctor d;
  JobStore js(*d.handle, Caller{});
  // Written by hand, because the first cases end before the program is run; the last case builds
  // the real overlay.
  const qs::InstanceOverlay overlay{"Orvane settings of PFX", "schema = 1\n"};
  auto names = [](const std::vector<StavelCheck>& checks) {
    std::vector<std::string> out;
    for (const auto& c : checks) out.push_back(c.name + ":" + std::string(json::word(c.state)));
    return out;
  };

  BridgeContext ctx = d.ctx();
  ctx.clients = []() -> TextResult<GitHubHandle> { return failure("QOR_STAVEL_APP_ID is not set"); };
  // A problem with the set-up is not an error of this function: the call succeeds and returns the
  // problem as a check with its state and remedy.
  auto checks = check_delivery_settings(js, ctx, overlay, {});
  ASSERT_TRUE(checks.ok());
  ASSERT_EQ(checks->size(), 1u);
  EXPECT_EQ((*checks)[0], make_check("github-app", CheckState::Missing, "QOR_STAVEL_APP_ID is not set",
                                     "Give the runner the App's id and private key (docs/BOX_DEPLOYMENT.md, QOR-STAVEL)"));

  ctx = d.ctx();
  ctx.repository = " o/r/x";
  checks = check_delivery_settings(js, ctx, overlay, {});
  ASSERT_TRUE(checks.ok());
  EXPECT_EQ(*checks, std::vector<StavelCheck>{make_check("repository", CheckState::Invalid,
                                                         " o/r/x is not <owner>/<repo>",
                                                         "Give the project its GitHub repository as owner/name.")});

  // No file, and the set-up's error says why.
  d.github->files.clear();
  StavelSetup setup;
  // The reason is passed in with the set-up and comes back as the detail of the check, so the
  // reader learns why the file is missing and not just that it is.
  setup.error = "product \"Web\" must be lower-case letters, digits and hyphens";
  checks = check_delivery_settings(js, d.ctx(), overlay, setup);
  ASSERT_TRUE(checks.ok());
  ASSERT_EQ(checks->size(), 1u);
  EXPECT_EQ((*checks)[0].detail, *setup.error);
  EXPECT_EQ((*checks)[0].fix->gesture, "Complete the project's QOR-STAVEL settings in Orvane.");

  // A repository on another tracker: tried as orvane, reported invalid.
  std::string linear = d.config;
  linear.replace(linear.find("kind = \"orvane\""), 15, "kind = \"linear\"");
  d.github->files[".qor-stavel/config.toml"] = linear;
  // Exit code 2 becomes a check of its own and does not end the run, so the tracker check still
  // follows it.
  d.program.answer(2, "", "  no such file \n");
  auto instance = instance_overlay(js, d.ctx(), "2.3.0");
  ASSERT_TRUE(instance.ok());
  checks = check_delivery_settings(js, d.ctx(), *instance, {});
  ASSERT_TRUE(checks.ok()) << checks.error().text;
  EXPECT_EQ(names(*checks), (std::vector<std::string>{"qor-stavel program:invalid", "tracker kind:invalid"}));
  EXPECT_EQ((*checks)[0].detail, "qor-stavel doctor: no such file");
  EXPECT_EQ((*checks)[1].detail,
            "the repository's .qor-stavel/config.toml names linear: the bridge and the sync wait until it names orvane");
  // The tried copy names orvane, and its single quotes show that the line was rewritten; the file
  // in the repository still names linear.
  const std::string tried = test::read_file(d.trial());
  EXPECT_NE(tried.find("kind = 'orvane'"), std::string::npos) << tried;
}

TEST(SettingsCheck, AnOlderProgramAndTheBotAssignees) {
  Doctor d;
  BridgeContext ctx = d.ctx();
  // No installed version and a newer one both give 2.3.0, and an older one is used as it is. A
  // release candidate or text that is no version comes back unchanged.
  struct Case {
    std::optional<std::string> installed;
    std::string effective;
  } cases[] = {{std::nullopt, "2.3.0"}, {"3.1.0", "2.3.0"}, {"2.2.9", "2.2.9"}, {"v2.3.0-rc.1", "v2.3.0-rc.1"},
               {"junk", "junk"}};
  for (const Case& c : cases) {
    ctx.installed_version = [&] { return c.installed; };
    EXPECT_EQ(effective_stavel_version(ctx), c.effective) << c.installed.value_or("none");
  }

  // Without an assignee in the settings there would be no automation table to write or leave out.
  d.with([](Store& s) { put(s, "proj", {{"stavel_automation_assignee", json::Value("co")}}); });
  JobStore js(*d.handle, Caller{});
  for (const char* installed : {"2.2.0", "2.4.0"}) {
    ctx.installed_version = [&] { return std::optional<std::string>(installed); };
    d.program.answer(0, "[]");
    auto overlay = instance_overlay(js, ctx, effective_stavel_version(ctx));
    ASSERT_TRUE(overlay.ok());
    // An older program refuses the automation table: the overlay leaves it out.
    EXPECT_EQ(overlay->text.find("[automation]") == std::string::npos, std::string(installed) == "2.2.0");
    auto checks = check_delivery_settings(js, ctx, *overlay, {});
    ASSERT_TRUE(checks.ok()) << checks.error().text;
    if (std::string(installed) == "2.2.0") {
      ASSERT_EQ(checks->size(), 2u);
      // The saved setting has no effect yet on an older program, so an extra check says so. Its
      // state is Ok, since nothing is wrong with the project.
      EXPECT_EQ(checks->back(),
                make_check("bot PR and escalation assignees", CheckState::Ok,
                           "saved; the bridge uses them from qor-stavel 2.3.0 on (this runner runs 2.2.0)"));
    } else {
      EXPECT_EQ(checks->size(), 1u);
    }
  }
}

TEST(SettingsCheck, ProgramChecksAndPinnedRefs) {
  auto read = collect_program_checks(std::string(kProgramChecks));
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].detail, "no ruleset");
  // Blanks and line ends around the list are allowed, but an empty text, an unfinished list or
  // anything else next to the list is refused.
  EXPECT_TRUE(collect_program_checks(" \r\n[]\t").ok());
  for (const char* bad : {"", "  ", "{}", "[", "[] []", "x[]"}) EXPECT_FALSE(collect_program_checks(bad).ok()) << bad;

  // A missing ref means the line does not call the method repository; an empty one means it does,
  // but no plain ref follows the @. A quote after the @ gives the empty case, a blank before the @
  // the missing one.
  struct Case {
    std::string line;
    std::optional<std::string> ref;
  } cases[] = {
      {"    uses: o/qor-stavel/.github/workflows/stavel-pr-checks.yml@v1 # pinned\n", "v1"},
      {"    uses: o/qor-stavel/actions/required-check@'v2.2'\n", ""},
      {"    uses: o/qor-stavel/x @v1\n", std::nullopt},
      {"    uses: other/qor-stavel/x@v1\n", std::nullopt},
      {"    uses: o/qor-stavel/x@\n", ""},
  };
  for (const Case& c : cases) {
    auto span = find_pinned_ref(c.line, "o/qor-stavel/");
    ASSERT_EQ(span.has_value(), c.ref.has_value()) << c.line;
    if (span) {
      // The span is a pair of byte positions with the end excluded, so its length is second minus
      // first.
      EXPECT_EQ(c.line.substr(span->first, span->second - span->first), *c.ref) << c.line;
    }
  }
  const std::string line = "uses: o/qor-stavel/x@v1 # keep\n";
  EXPECT_EQ(replace_span(line, *find_pinned_ref(line, "o/qor-stavel/"), "v2.3"), "uses: o/qor-stavel/x@v2.3 # keep\n");
  // The ü takes bytes 1 and 2, so the span from 2 to 3 starts in the middle of it. Replacing there
  // would leave broken UTF-8, and the text comes back unchanged.
  EXPECT_EQ(replace_span("a\xc3\xbc", {2, 3}, "x"), "a\xc3\xbc");
  // The minor line is the first two parts with a v in front. A version with a single part keeps
  // just that one: `2` gives `v2`.
  EXPECT_EQ(minor_line_of("2.3.0"), "v2.3");
  EXPECT_EQ(minor_line_of("2.3"), "v2.3");
  EXPECT_EQ(minor_line_of("2"), "v2");
}

}  // namespace
}  // namespace orvane::runner::delivery
