// The Sentry issue source job as `orvane-runner jobs` runs it, against the
// fake cloud's Sentry routes over HTTP.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud_client.h"
#include "integrations/sentry_client.h"
#include "integrations/sentry_memory.h"
#include "integrations/sentry_texts.h"
#include "common/job_runs.h"
#include "jobs/sentry_job.h"
#include "log/file_journal.h"
#include "log/fs.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/items/web_links.h"
#include "store/people/participants.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "test_support.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using Row = std::pair<std::string, json::Value>;

// Long and distinctive on purpose of the search in pass(): that method looks for this exact text
// in the job's error output, and a short value could turn up there by chance.
constexpr const char* kToken = "sntrys_secret_token";
// Time of the facts that write() stores, the project's link to Sentry among them. In the first
// test an issue last seen in 2020, before this moment, makes no candidate, while two last seen in
// 2025 do.
constexpr std::int64_t kLinkedAt = 1700000000000;  // 2023-11-14

// One issue in the shape the fake Sentry hands out. The title and permalink derive from the id, so
// distinct ids give distinct candidates. The count is text with a plus sign, which the job must
// read as 12: the comeback comment expected below says "12 event(s)".
json::Value issue(const std::string& id, const std::string& last_seen, const std::string& level = "error") {
  return {{"id", id},
          {"shortId", "WEB-" + id},
          {"title", "Boom " + id},
          {"permalink", "https://acme.sentry.io/issues/" + id + "/"},
          {"level", level},
          {"status", "unresolved"},
          {"firstSeen", "2024-05-01T10:00:00Z"},
          {"lastSeen", last_seen},
          {"count", "+12"}};
}

// Runs the real program against a temporary data folder and a fake cloud. The test and the job
// share nothing but that folder and the HTTP port, so a test seeds facts first, calls pass(), then
// opens the store again to see what the job wrote.
class SentryJobTest : public ::testing::Test {
 protected:
  // The prefix TD gives the job the name "sentry:TD", under which pass() looks for its run. The
  // part of "acme/web" before the slash is the organization in the PUT addresses; the whole is the
  // project in the issue list's address.
  void SetUp() override {
    data_ = dir_.path() / "D";
    write("p1", {{"kind", "item"}, {"type", "project"}, {"deleted", false}, {"title", "Web"}, {"prefix", "TD"},
                 {"sentry_project", "acme/web"}});
  }

  // Opens a store for a single write and drops it on return, so no store of the test's stays open
  // when the job's process starts. The ASSERTs end only this helper, not the calling test, which
  // goes on after reporting the failure.
  void write(const std::string& id, std::vector<Row> rows, std::int64_t at = kLinkedAt) {
    fsys::create_directories(data_ / "facts");
    auto s = Store::open("dev-test", std::make_unique<FileJournal>((data_ / "facts").string()),
                         std::make_unique<FixedClock>(at));
    ASSERT_OK(s);
    auto w = (*s)->write(id, Rows(rows.begin(), rows.end()));
    ASSERT_OK(w) << w.error().message();
  }

  // Its clock stands one second after the default time of write(), so reads and further writes
  // come later than the seeded facts. The check is an EXPECT because ASSERT needs a function that
  // returns void.
  std::unique_ptr<Store> open() {
    auto s = Store::open("dev-test", std::make_unique<FileJournal>((data_ / "facts").string()),
                         std::make_unique<FixedClock>(kLinkedAt + 1000));
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }

  // Runs the program once to its end and returns the run it recorded for the project. The budget
  // has no value by default, and the budget test alone gives one.
  JobRun pass(std::optional<std::string> budget = std::nullopt) {
    std::map<std::string, std::optional<std::string>> env = {{"ORVANE_DATA_DIR", data_.string()},
                                                             {"ORVANE_SENTRY_TOKEN", kToken},
                                                             {"ORVANE_SENTRY_URL", "http://localhost:" + std::to_string(fake_.port())},
                                                             {"ORVANE_POSTHOG_KEY", std::nullopt},
                                                             {"QOR_STAVEL_APP_ID", std::nullopt},
                                                             {"ORVANE_JOB_BUDGET_SECONDS", budget}};
    auto r = test::run_process({test::runner_program(), "jobs"}, env);
    // A failed job is not a failed process: the tests with a 429 answer or a spent budget come
    // through here too, with ok false in the run and still exit code 0.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    JobRunMap runs = read_job_runs(data_);
    // The outcome is taken from the run record in the data folder, not from the program's output.
    // The first record has to be that of the pass just made, since tests call this repeatedly and
    // expect a different message each time.
    EXPECT_EQ(runs.count("sentry:TD"), 1u) << r.err;
    return runs["sentry:TD"].front();
  }

  // The fake's log grows over the whole test and keeps the order of arrival. A count that stays
  // the same after another pass therefore shows that the pass sent no further request of that
  // method.
  std::vector<json::Value> requests_of(const std::string& method) {
    // Kept in a local because the loop walks a part of it; looping straight over a part of the
    // returned temporary could leave the loop reading a destroyed value.
    const json::Value dump = fake_.dump();
    std::vector<json::Value> out;
    for (const auto& r : dump.at("service_requests"))
      if (r.at("method") == method) out.push_back(r);
    return out;
  }

  // The triage candidates written by the participant "Sentry", by title.
  std::map<std::string, Item> candidates() {
    // The map has one entry per title, so a test that counts candidates must give its issues
    // different titles, as issue() does. The store opened here closes on return, before the next
    // pass().
    auto s = open();
    // Looked up once but required only inside the loop: before the job has created anything the
    // participant may be absent, and an empty result is then a valid answer.
    auto sentry = participants::participant_named(*s, "Sentry", ParticipantType::Service);
    std::map<std::string, Item> out;
    for (std::string_view e : s->log().entities_with_prefix("")) {
      if (!entities::is_live_item(*s, e) || entities::type_of(*s, e) != ItemType::Triage) continue;
      // The author of the winning "kind" fact stands for the item's creator. It must be the Sentry
      // service participant, not the caller that seeded the project.
      const Fact* kind = s->log().winner(e, "kind");
      EXPECT_TRUE(sentry && kind && kind->by.str() == *sentry);
      auto item = s->get_item(e);
      out[item->title] = *item;
    }
    return out;
  }

  // gtest builds a new fixture for each test, so the folder starts empty and the fake's request
  // log starts at zero; the indexes and counts on requests_of() rely on that.
  test::TempDir dir_;
  fsys::path data_;
  test::FakeCloudProgram fake_;
};

TEST_F(SentryJobTest, NewIssuesBecomeCandidatesOnce) {
  fake_.control({{"verb", "sentry"},
                 {"project", "acme/web"},
                 {"issues", json::Value::array({issue("1", "2025-01-01T00:00:00Z"), issue("2", "2025-01-02T00:00:00Z"),
                                                issue("3", "2020-01-01T00:00:00Z")})},
                 {"events", {{"1", json::parse(R"({
                    "dateCreated": "2024-05-01T10:00:00Z", "release": {"version": "1.2.0"},
                    "tags": [{"key": "environment", "value": "prod"}],
                    "entries": [{"type": "exception", "data": {"values": [{"type": "KeyError", "value": "'id'",
                      "stacktrace": {"frames": [{"filename": "a.py", "lineNo": 3, "inApp": true, "function": "f"},
                                                {"module": "lib", "inApp": false}]}}]}}]})")
                                          .value()}}}});
  JobRun run = pass();
  EXPECT_TRUE(run.ok) << run.message;
  EXPECT_EQ(run.message, "2 new candidate(s)");
  auto gets = requests_of("GET");
  ASSERT_FALSE(gets.empty());
  // The query decodes to is:unresolved. The whole address is compared, order of parameters and
  // empty statsPeriod included, so a change in how the client builds it shows up here.
  EXPECT_EQ(gets[0].at("target"), "/api/0/projects/acme/web/issues/?query=is%3Aunresolved&statsPeriod=&sort=date&limit=100");
  EXPECT_EQ(gets[0].at("headers").at("Authorization"), std::string("Bearer ") + kToken);

  auto made = candidates();
  ASSERT_EQ(made.size(), 2u);
  const Item& one = made.at("Boom 1");
  EXPECT_EQ(one.description,
            "**KeyError**: 'id'\nat `f` (`a.py:3`)\n\nfirst seen 2024-05-01T10:00:00Z \u00b7 release `1.2.0` \u00b7 "
            "environment `prod` \u00b7 level error\nSentry: [WEB-1](https://acme.sentry.io/issues/1/)");
  // Level "error" gives High; the last test of this file has "FATAL" giving Urgent.
  EXPECT_EQ(one.priority, Priority::High);
  EXPECT_EQ(*one.source_url, "https://acme.sentry.io/issues/1/");
  // Without an event: the issue's own title and level.
  EXPECT_EQ(made.at("Boom 2").description, "Boom 2\n\nlevel error\nSentry: [WEB-2](https://acme.sentry.io/issues/2/)");

  // The fake still lists the same three issues, so the second pass must recognise the two it has
  // already turned into items.
  run = pass();
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.message, "nothing new");
  EXPECT_EQ(candidates().size(), 2u);
}

TEST_F(SentryJobTest, ComebacksFixesAndRejectionsAreToldOnce) {
  // Task 7 was fixed (resolved at 1000 ms) and is seen again at 1001 ms.
  write("t7", {{"kind", "item"}, {"type", "task"}, {"deleted", false}, {"title", "Seven"}, {"status", "done"},
               {"source_url", "https://acme.sentry.io/issues/7/"}});
  // Item 8 is still "ready" and has no source_url; its tie to the issue is a web link, and the
  // reason to resolve the issue is the merged pull request added below.
  write("t8", {{"kind", "item"}, {"type", "task"}, {"deleted", false}, {"title", "Eight"}, {"status", "ready"}});
  write("c9", {{"kind", "item"}, {"type", "triage"}, {"deleted", false}, {"title", "Nine"}, {"status", "rejected"},
               {"source_url", "https://acme.sentry.io/issues/9/"}});
  {
    // The block closes this store before pass() starts the other process on the same folder.
    auto s = open();
    Caller me;
    // Named so that it lives to the end of the block; an unnamed result would be destroyed at the
    // end of its own statement, before the writes below.
    const Store::Acting acting = s->acting(me);
    ASSERT_OK(web_links::add_web_link(*s, "t8", "https://acme.sentry.io/issues/8/", std::nullopt));
    auto pr = web_links::add_web_link(*s, "t8", "https://github.com/acme/web/pull/5", std::nullopt);
    ASSERT_OK(pr);
    // A pull request's state is kept on the item under "pr_status/" plus the id of the link, which
    // is why the id returned by add_web_link is needed here.
    orvane::testing::put(*s, "t8", {{"pr_status/" + *pr, json::Value("merged")}});
  }
  fsys::create_directories(data_ / "sentry");
  test::write_file(data_ / "sentry" / "p1.json", R"({"issues": {"7": {"resolved_at": 1000}}})");
  fake_.control({{"verb", "sentry"},
                 {"project", "acme/web"},
                 {"issues", json::Value::array({issue("7", "1970-01-01T00:00:01.001Z"), issue("8", "2025-01-01T00:00:00Z"),
                                                issue("9", "2025-01-01T00:00:00Z")})}});
  JobRun run = pass();
  EXPECT_TRUE(run.ok) << run.message;
  // Kinds of outcome that did not occur are left out of the message: no new candidate was made, so
  // none is mentioned.
  EXPECT_EQ(run.message, "1 came back, 1 resolved in the next release, 1 ignored");
  // Only issues 8 and 9 are changed at Sentry. The comeback of issue 7 is handled on the item
  // alone, so it must not add a PUT.
  auto puts = requests_of("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].at("target"), "/api/0/organizations/acme/issues/8/");
  EXPECT_EQ(puts[0].at("body"), R"({"status":"resolvedInNextRelease"})");
  EXPECT_EQ(puts[0].at("headers").at("Content-Type"), "application/json");
  EXPECT_EQ(puts[1].at("target"), "/api/0/organizations/acme/issues/9/");
  EXPECT_EQ(puts[1].at("body"), R"({"status":"ignored"})");
  {
    auto s = open();
    EXPECT_EQ(status::status_of(*s, "t7"), "ready");
    auto t7 = s->get_item("t7");
    ASSERT_EQ(t7->comments.size(), 1u);
    // The time is cut to the minute: 1.001 seconds after the epoch reads as 00:00.
    EXPECT_EQ(t7->comments[0].text,
              "Sentry: [WEB-7](https://acme.sentry.io/issues/7/) came back after its fix: 12 event(s), last seen "
              "1970-01-01 00:00 UTC. Reopened.");
  }
  auto kept = fs::read_file((data_ / "sentry" / "p1.json").string());
  ASSERT_OK(kept);
  // Reading the file and writing it out again must give the same bytes, which shows that the job
  // stored the canonical form and that reading drops nothing the job wrote.
  const sentry::SentryMemory memory = sentry::read_memory(data_ / "sentry" / "p1.json");
  ASSERT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory.at("8").resolved_for.size(), 1u);
  EXPECT_TRUE(memory.at("8").resolved_at);
  EXPECT_TRUE(memory.at("9").ignored_at);
  EXPECT_TRUE(memory.at("7").came_back_at);
  EXPECT_EQ(*kept, sentry::memory_text(memory));
  // A temporary file left beside the memory would mean that the write was not carried through to
  // its end.
  EXPECT_FALSE(fsys::exists(data_ / "sentry" / "p1.json.tmp"));

  run = pass();
  // What the first pass remembered must hold back a second reopening, resolution and rejection;
  // the PUT count stays at 2 for the whole test.
  EXPECT_EQ(run.message, "nothing new");
  EXPECT_EQ(requests_of("PUT").size(), 2u);
}

TEST_F(SentryJobTest, TwentyCandidatesARunAndRefusalsNamed) {
  json::Value many = json::Value::array();
  // Ids 100 to 124. One pass creates at most 20 candidates, so the first takes 20, the second the
  // remaining 5, and the 25 titles show that none was made in place of another.
  for (int i = 0; i < 25; ++i) many.push_back(issue(std::to_string(100 + i), "2025-01-01T00:00:00Z"));
  fake_.control({{"verb", "sentry"}, {"project", "acme/web"}, {"issues", many}});
  EXPECT_EQ(pass().message, "20 new candidate(s)");
  EXPECT_EQ(pass().message, "5 new candidate(s)");
  EXPECT_EQ(candidates().size(), 25u);

  // The fault applies to a single request, so each case below starts from a working server. The
  // message reads from the outside in: project, step, error code, what was asked, and the answer.
  fake_.control({{"verb", "fault"}, {"match", "GET /api/0/projects/"}, {"status", 429}, {"count", 1}});
  JobRun run = pass();
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.message, "acme/web: sync: sentry_rate_limited: the project's issues: Sentry said 429");
  fake_.control({{"verb", "fault"}, {"match", "GET /api/0/projects/"}, {"status", 200}, {"body", "{\"a\": [1,"},
                 {"count", 1}});
  run = pass();
  EXPECT_FALSE(run.ok);
  // Only the start is compared, because what follows is the JSON parser's own wording about the
  // cut-off body.
  EXPECT_EQ(run.message.rfind("acme/web: sync: sentry_error: the project's issues: ", 0), 0u) << run.message;
  // Another shape of answer: no issues, no error.
  fake_.control({{"verb", "fault"}, {"match", "GET /api/0/projects/"}, {"status", 200}, {"body", "{}"}, {"count", 1}});
  EXPECT_EQ(pass().message, "nothing new");
}

TEST_F(SentryJobTest, TheBudgetIsCheckedBeforeEachEntry) {
  fake_.control({{"verb", "sentry"},
                 {"project", "acme/web"},
                 {"issues", json::Value::array({issue("1", "2025-01-01T00:00:00Z"), issue("2", "2025-01-01T00:00:00Z")})}});
  // The first candidate's event comes just past the pass's share of a
  // three-second budget (80 %): past it whatever the machine's speed, and
  // over half a second of the budget left to the rest of the pass on a busy
  // machine.
  fake_.control({{"verb", "fault"}, {"match", "/events/oldest/"}, {"do", "slow"}, {"ms", 2450}, {"count", 1}});
  // In numbers: 80 % of 3000 ms is 2400, the slow answer comes at 2450, and 550 ms remain. The
  // entry under way is still finished and counted; the check before the second entry stops the
  // pass, which is reported as not ok.
  JobRun run = pass("3");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.message, "1 new candidate(s); budget reached: the rest at the next pass");
  EXPECT_EQ(pass().message, "1 new candidate(s)");
}

// A person links an item to the issue while the job fetches its event: the
// check made under the lock before the creation finds it, nothing is made.
TEST(SentryJobRun, ALinkMadeDuringTheFetchStopsTheCreation) {
  test::TempDir dir;
  orvane::testing::TestStore opened("dev", kLinkedAt);
  orvane::testing::put(*opened.store, "p1",
                       {{"kind", json::Value("item")}, {"type", json::Value("project")},
                        {"title", json::Value("Web")}, {"sentry_project", json::Value("acme/web")}});
  // Takes the store out of the test's holder; from here on the store is reached only through the
  // handle, as the job itself does.
  StoreHandle handle(std::move(opened.store));
  HttpSender sender = [&](const HttpRequest& r) -> TextResult<HttpResponse> {
    // Taking the lock here would block for ever if the job held it.
    handle.with([&](Store& s) {
      if (r.url.find("/events/oldest/") != std::string::npos)
        orvane::testing::put(s, "t1",
                             {{"kind", json::Value("item")}, {"type", json::Value("task")},
                              {"title", json::Value("Mine")},
                              {"source_url", json::Value("https://acme.sentry.io/issues/1/")}});
    });
    // The list answers with one issue and the event request falls through to 404. A missing event
    // does not prevent a candidate, as issue 2 of the first test shows, so here the item linked
    // meanwhile is the only thing that does.
    if (r.url.find("/issues/?") != std::string::npos)
      return HttpResponse::text(200, json::write(json::Value::array({issue("1", "2025-01-01T00:00:00Z")})));
    return HttpResponse::text(404, "{}");
  };
  // The sender above answers each request in this process, so the address is never contacted.
  SentryJob job("sentry:TD", "p1", dir.path(), sentry::SentryClient("http://localhost:1", "t", sender));
  JobStore js(handle, Caller{});
  const JobOutcome out = job.run(js, std::chrono::seconds(60));
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, "nothing new");
  handle.with([&](Store& s) {
    for (std::string_view e : s.log().entities_with_prefix("")) EXPECT_NE(entities::type_of(s, e), ItemType::Triage) << e;
  });
}

TEST(SentryMemoryFile, ReadsLeniently) {
  test::TempDir dir;
  const fsys::path p = dir.path() / "m.json";
  // Each text is paired with the number of entries that must survive. Nulls and unknown keys are
  // tolerated, and so is a positional array form. A key given twice, at either level, empties the
  // whole memory, as does nesting 10000 deep, which must not exhaust the stack.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"issues": {"1": {"came_back_at": null, "extra": true}}})", 1},
      {R"([{"1": [["a"], 5, null, null]}])", 1},
      {"not json", 0},
      {R"({"issues": {"1": {}}, "issues": {"2": {}}})", 0},
      {R"({"issues": {"1": {"resolved_at": 1, "resolved_at": 2}}})", 0},
      {std::string(10000, '[') + std::string(10000, ']'), 0},
  };
  for (const auto& [text, size] : cases) {
    test::write_file(p, text);
    // Shortened for the failure message because the nested case is 20000 characters long.
    EXPECT_EQ(sentry::read_memory(p).size(), size) << text.substr(0, 60);
  }
  test::write_file(p, R"([{"1": [["a"], 5, null, null]}])");
  const sentry::SentryMemory m = sentry::read_memory(p);
  // In the array form the first place is the set resolved_for and the second is resolved_at; the
  // nulls leave the other two unset.
  EXPECT_EQ(m.at("1").resolved_for, std::set<std::string>{"a"});
  EXPECT_EQ(m.at("1").resolved_at, 5);
  // Unset fields are left out altogether, so an entry with nothing to say is written as {} and
  // still keeps its key.
  EXPECT_EQ(sentry::memory_text({{"4", {{"l1"}, 7, std::nullopt, std::nullopt}}, {"5", {}}}),
            "{\n  \"issues\": {\n    \"4\": {\n      \"resolved_for\": [\n        \"l1\"\n      ],\n      "
            "\"resolved_at\": 7\n    },\n    \"5\": {}\n  }\n}");
  // A plain file where the folder goes: the note names the folder.
  test::write_file(dir.path() / "sentry", "x");
  // A returned text means failure. The plain file named "sentry" stands where the folder should
  // be, so the folder cannot be created.
  const auto in_the_way = sentry::write_memory(*sentry::memory_path(dir.path(), "p1"), m);
  ASSERT_TRUE(in_the_way);
  EXPECT_EQ(in_the_way->rfind((dir.path() / "sentry").string() + ": ", 0), 0u) << *in_the_way;
  // No path is given for an id that would climb out of the folder, nor for one with a capital
  // letter.
  EXPECT_FALSE(sentry::memory_path(dir.path(), "../x"));
  EXPECT_FALSE(sentry::memory_path(dir.path(), "P1"));
}

TEST(SentryTexts, MarkdownStaysMarkdown) {
  auto read = [](const char* text) { return *orvane::sentry::SentryIssue::from_json(json::parse(text).value()); };
  // Each field is awkward in its own way: a numeric id, a blank title, a link that isn't a web
  // address, a backtick in the culprit, a count in exponent form and a level in capitals.
  auto i = read(R"J({"id": 12345, "shortId": "WEB-9", "title": "  ", "permalink": "javascript:alert(1)",
                   "culprit": "a`b", "count": "1e3", "level": "FATAL"})J");
  EXPECT_EQ(i.id, "12345");
  // "1e3" is not read as 1000: a count that isn't plain digits becomes 0, and so does the negative
  // one below.
  EXPECT_EQ(i.count, 0u);
  const sentry::CandidateFields f = sentry::candidate_fields(i, std::nullopt);
  EXPECT_EQ(f.title, "WEB-9");
  EXPECT_EQ(f.priority, Priority::Urgent);
  // The blank title stays as the first line although the candidate's title falls back to the short
  // id. The culprit's own backtick calls for a double-backtick fence with inner spaces, and the
  // unusable permalink leaves the short id without a link.
  EXPECT_EQ(f.description, "  \nat `` a`b ``\n\nlevel FATAL\nSentry: WEB-9");
  EXPECT_EQ(read(R"({"id": "1", "permalink": "https://x", "count": -3})").count, 0u);
  // The line above reads an issue that has an id and a permalink but no title or short id; without
  // the permalink there is no issue at all.
  EXPECT_FALSE(orvane::sentry::SentryIssue::from_json(json::parse(R"({"id": "1"})").value()));
  EXPECT_EQ(sentry::sentry_base_url("http://localhost:9000/"), "http://localhost:9000");
  // The host must be localhost exactly. Here it is only the start of a longer name, and in the
  // next line it is the user part before the @, with another host after it; both fall back to the
  // public Sentry address.
  EXPECT_EQ(sentry::sentry_base_url("http://localhost.evil.example"), "https://sentry.io");
  EXPECT_EQ(sentry::sentry_base_url("http://localhost@evil.example"), "https://sentry.io");
}

}  // namespace
}  // namespace orvane::runner
