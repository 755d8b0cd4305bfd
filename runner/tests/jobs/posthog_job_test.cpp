// The PostHog flag job as `orvane-runner jobs` runs it, against the fake
// cloud's PostHog routes over HTTP.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud_client.h"
#include "integrations/flag_service.h"
#include "common/job_runs.h"
#include "log/file_journal.h"
#include "model/flags.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/items/status.h"
#include "store/people/participants.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "test_support.h"
#include "store/reads.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using Row = std::pair<std::string, json::Value>;

// Handed to the program as its PostHog key, then searched for in the error output and kept
// messages, where it must not turn up.
constexpr const char* kKey = "phx_personal_secret";

// Tests prepare data through a store, run the program as a separate process, then check three
// sides: the kept run, the requests the fake received and what the store now holds. GoogleTest
// builds a new fixture for each test, so the folder, the fake's flags and its request list start
// afresh, while several passes inside one test share them.
class PostHogJobTest : public ::testing::Test {
 protected:
  // Gives each test project p1 with prefix TD, tied to PostHog project 77. The prefix makes the
  // job's name "posthog:TD", and 77 appears in the request paths.
  void SetUp() override {
    data_ = dir_.path() / "D";
    write("p1", {{"kind", "item"}, {"type", "project"}, {"deleted", false}, {"title", "Tracker"}, {"prefix", "TD"},
                 {"posthog_project", "77"}});
  }

  // Opens a store just for this write and lets it go on return. The store's clock is fixed at
  // `at`, so a test that writes to the same item again can pass a later time.
  void write(const std::string& id, std::vector<Row> rows, std::int64_t at = 1700000000000) {
    fsys::create_directories(data_ / "facts");
    auto s = Store::open("dev-test", std::make_unique<FileJournal>((data_ / "facts").string()),
                         std::make_unique<FixedClock>(at));
    ASSERT_OK(s);
    Rows r(rows.begin(), rows.end());
    auto w = (*s)->write(id, std::move(r));
    ASSERT_OK(w) << w.error().message();
  }

  // A ready feature of p1 whose flag key is "k". The extra rows go after the standard ones in the
  // same write.
  void feature(const std::string& id, std::vector<Row> extra = {}) {
    std::vector<Row> rows = {{"kind", "item"},  {"type", "feature"}, {"deleted", false},  {"title", "Kay login"},
                             {"status", "ready"}, {"flag", "k"},      {"project/p1", true}};
    rows.insert(rows.end(), extra.begin(), extra.end());
    write(id, rows);
  }

  std::unique_ptr<Store> open() {
    auto s = Store::open("dev-test", std::make_unique<FileJournal>((data_ / "facts").string()),
                         std::make_unique<FixedClock>(1700000100000));
    // EXPECT rather than a fatal assertion, because GoogleTest's fatal ones return without a value
    // and so can't stand in a function that returns something.
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }

  // One `jobs` pass; the posthog:TD run it kept.
  JobRun pass(std::optional<std::string> budget = std::nullopt) {
    // The Sentry and QOR-STAVEL variables are given as nullopt so that only the PostHog group is
    // configured. The service address points at the fake, which keeps the requests on this
    // machine.
    std::map<std::string, std::optional<std::string>> env = {{"ORVANE_DATA_DIR", data_.string()},
                                                             {"ORVANE_POSTHOG_KEY", kKey},
                                                             {"ORVANE_POSTHOG_URL", fake_.url("")},
                                                             {"ORVANE_SENTRY_TOKEN", std::nullopt},
                                                             {"QOR_STAVEL_APP_ID", std::nullopt},
                                                             {"ORVANE_JOB_BUDGET_SECONDS", budget}};
    auto r = test::run_process({test::runner_program(), "jobs"}, env);
    // Holds for failed jobs as well, so callers must look at the returned run's ok field, not at
    // the exit code.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    JobRunMap runs = read_job_runs(data_);
    EXPECT_EQ(runs.count("posthog:TD"), 1u) << r.err;
    // The newest run stands first: tests that call pass several times get the latest message here,
    // not the first one.
    return runs["posthog:TD"].front();
  }

  // The PostHog requests the fake got, in order.
  std::vector<json::Value> requests() {
    // `list` refers into `dump`, so the dump has to stay alive until the entries have been copied
    // into the result.
    const json::Value dump = fake_.dump();
    const json::Value& list = dump.at("service_requests");
    return std::vector<json::Value>(list.begin(), list.end());
  }
  std::vector<json::Value> requests_of(const std::string& method) {
    std::vector<json::Value> out;
    for (auto& r : requests())
      if (r.at("method") == method) out.push_back(r);
    return out;
  }

  // Returns only what the named service wrote, in the item's order. If no such participant exists
  // yet, the result is empty instead of an error, so a test expecting no comment would also pass
  // with a misspelt name.
  std::vector<std::string> comments(const std::string& item, const std::string& author_name) {
    auto s = open();
    auto author = participants::participant_named(*s, author_name, ParticipantType::Service);
    std::vector<std::string> out;
    auto it = s->get_item(item);
    EXPECT_TRUE(it.ok());
    for (const Comment& c : it->comments)
      if (author && c.author == *author) out.push_back(c.text);
    return out;
  }

  test::TempDir dir_;
  fsys::path data_;
  test::FakeCloudProgram fake_;
};

TEST_F(PostHogJobTest, CreatesTheFlagOnceThenLinksIt) {
  feature("f1");
  JobRun run = pass();
  EXPECT_TRUE(run.ok) << run.message;
  // Creating the flag also stores its state for the first time, hence one creation and one state
  // change from a single feature.
  EXPECT_EQ(run.message, "0 linked, 1 created, 1 state(s) changed");

  auto posts = requests_of("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].at("target"), "/api/projects/77/feature_flags/");
  EXPECT_EQ(posts[0].at("headers").at("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(posts[0].at("headers").at("Content-Type"), "application/json");
  // Both sides are parsed before comparing, so key order and spacing in the body don't matter. The
  // new flag is off and at 0 percent, so creating it turns nothing on for users.
  EXPECT_EQ(json::parse(posts[0].at("body").get<std::string>()).value(),
            json::parse(R"({"key":"k","name":"Kay login","active":false,
                            "filters":{"groups":[{"properties":[],"rollout_percentage":0}]}})")
                .value());
  auto gets = requests_of("GET");
  ASSERT_EQ(gets.size(), 1u);
  // The flag is looked for before it is created; the empty answer to this search is what leads to
  // the POST.
  EXPECT_EQ(gets[0].at("target"), "/api/projects/77/feature_flags/?search=k&limit=200");

  {
    auto s = open();
    auto st = json::read_as<FlagState>(reads::value_of(*s, "f1", "flag_state"));
    ASSERT_TRUE(st);
    // The service's numeric id is kept as text. flag_created holds the same id and marks the flag
    // as one this system made, which later decides whether it may be deleted.
    EXPECT_EQ(st->id, "100");
    EXPECT_FALSE(st->active);
    EXPECT_EQ(*st->url, fake_.url("/project/77/feature_flags/100"));
    ASSERT_EQ(st->audience.size(), 1u);
    // The 0 percent rollout without conditions is read back as "everyone, at 0".
    EXPECT_EQ(st->audience[0], (FlagAudience{FlagAudience::Everyone{0}}));
    EXPECT_EQ(json::write(*reads::value_of(*s, "f1", "flag_created")), "\"100\"");
  }
  EXPECT_EQ(comments("f1", "PostHog"),
            std::vector<std::string>{"Created the flag « k » in PostHog (" + fake_.url("/project/77/feature_flags/100") +
                                     "): off, and on for nobody until its audience is chosen."});

  run = pass();
  EXPECT_TRUE(run.ok);
  // This time the search finds the flag, so it is linked, and its state equals the stored one, so
  // nothing changes. The fake's request list spans both passes, so a count still at 1 means no
  // second POST.
  EXPECT_EQ(run.message, "1 linked, 0 created, 0 state(s) changed");
  EXPECT_EQ(requests_of("POST").size(), 1u);
}

// PostHog's search also returns keys that merely contain the text, so "k" brings back "k-long" as
// well. That one is listed first and has id 5; ending up with id 6 proves that the whole key is
// compared and not just the first hit taken.
TEST_F(PostHogJobTest, OnlyTheExactKeyOfTheSearchIsTheFlag) {
  feature("f1");
  fake_.control({{"verb", "posthog"},
                 {"project", "77"},
                 {"flags", json::Value::array({{{"id", 5}, {"key", "k-long"}, {"active", true}},
                                               {{"id", 6}, {"key", "k"}, {"active", true}}})}});
  JobRun run = pass();
  EXPECT_EQ(run.message, "1 linked, 0 created, 1 state(s) changed");
  EXPECT_TRUE(requests_of("POST").empty());
  auto s = open();
  auto st = json::read_as<FlagState>(reads::value_of(*s, "f1", "flag_state"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->id, "6");
  EXPECT_TRUE(st->active);
}

// Asks for the group " Beta ", which must match without regard to case or outer blanks. Cohorts 9
// ("beta") and 12 ("BETA ") both fit, and the PATCH carries 12. A second ask then names a group
// that doesn't exist.
TEST_F(PostHogJobTest, AGroupIsSentAsItsCohortAndAnUnknownOneIsRefusedOnce) {
  const std::string targets = R"([{"project":"p1","posthog":"77"}])";
  feature("f1", {{"flag_request", json::parse(R"({"active":true,"audience":{"kind":"group","name":" Beta "},"key":"k",
                                                 "targets":)" + targets + "}")
                                      .value()}});
  fake_.control({{"verb", "posthog"},
                 {"project", "77"},
                 {"flags", json::Value::array({{{"id", 5}, {"key", "k"}, {"active", false}}})},
                 {"cohorts", json::Value::array({{{"id", 9}, {"name", "beta"}},
                                                 {{"id", 3}, {"name", "alpha"}, {"deleted", true}},
                                                 {{"id", 12}, {"name", "BETA "}}})},
                 {"cohort_page", 1}});
  JobRun run = pass();
  EXPECT_TRUE(run.ok) << run.message;
  EXPECT_EQ(run.message, "1 linked, 0 created, 1 state(s) changed");
  auto patches = requests_of("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].at("target"), "/api/projects/77/feature_flags/5/");
  EXPECT_EQ(json::parse(patches[0].at("body").get<std::string>()).value(),
            json::parse(R"({"active":true,"filters":{"groups":[{"properties":[{"key":"id","type":"cohort","value":12,
                            "operator":"in"}],"rollout_percentage":100}]}})")
                .value());
  // The cohorts came in pages of one, through "next", once in the pass.
  std::size_t listings = 0;
  // The comparison adds 0 or 1 for each request. Three cohorts in pages of one make three GETs; a
  // second listing in the same pass would make it six.
  for (auto& r : requests_of("GET")) listings += r.at("target").get<std::string>().find("/cohorts/") != std::string::npos;
  EXPECT_EQ(listings, 3u);
  // The comment quotes the name as the person typed it, blanks included, whereas the stored state
  // below takes the cohort's own name from PostHog.
  EXPECT_EQ(comments("f1", "PostHog"),
            std::vector<std::string>{"The flag « k » is turned on and open to the group «  Beta  » in PostHog, as asked."});
  {
    auto s = open();
    auto st = json::read_as<FlagState>(reads::value_of(*s, "f1", "flag_state"));
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->active);
    EXPECT_EQ(st->audience, (std::vector<FlagAudience>{{FlagAudience::Group{"12", "BETA ", 100}}}));
    EXPECT_EQ(json::write(*reads::value_of(*s, "f1", "flag_request")), "null");  // its only target is done
  }

  // Leaves on or off open with a null `active` and asks only for an audience, the unknown group
  // "X".
  write("f1", {{"flag_request", json::parse(R"({"active":null,"audience":{"kind":"group","name":"X"},"key":"k",
                                               "targets":)" + targets + "}")
                                    .value()}},
        1700000050000);
  run = pass();
  // A group that can't be found isn't a failure of the job: the run stays OK, no PATCH goes out,
  // and the person is told by a comment on the feature.
  EXPECT_TRUE(run.ok) << run.message;
  EXPECT_EQ(run.message, "1 linked, 0 created, 0 state(s) changed");
  EXPECT_EQ(requests_of("PATCH").size(), 1u);
  auto said = comments("f1", "PostHog");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "The flag « k » was left as it is: PostHog has no group (cohort) named « X ».");
  // The refused ask must be settled by now; if it were still pending, this pass would add the same
  // comment again.
  pass();
  EXPECT_EQ(requests_of("PATCH").size(), 1u);
  EXPECT_EQ(comments("f1", "PostHog").size(), 2u);
}

// Features in production whose flag-removal ticket a person delivered, each
// with the flag state of id `id`; `created`: the system made that flag.
std::string delivered_feature(Store& s, Caller& me, const std::string& flag, const std::string& id, bool created) {
  // Order matters here: the flag key is put on the feature first, and the removal ticket's id is
  // read only after the move to production, because nothing in this helper writes flag_removal
  // itself. Moving that ticket to done is what sets up the deletion.
  const Store::Acting acting = s.acting(me);
  const std::string f = orvane::testing::make(s, ItemType::Feature, "Feature " + flag);
  orvane::testing::put(s, f, {{"flag", json::Value(flag)}, {"project/p1", json::Value(true)}});
  for (const char* step : {"ready", "alpha", "beta", "production"}) EXPECT_OK(status::set_status(s, f, step));
  EXPECT_OK(status::set_status(s, *reads::str_attr(s, f, "flag_removal"), "done"));
  // The id has to match the one given to the fake, because the deletion is sent to that id's
  // address.
  FlagState st{"posthog", flag, id, true, {}, std::nullopt};
  orvane::testing::put(s, f, {{"flag_state", st.to_json()}});
  // This attribute is the only difference between a flag the job may delete and one it must leave
  // at PostHog.
  if (created) orvane::testing::put(s, f, {{"flag_created", json::Value(id)}});
  return f;
}

TEST_F(PostHogJobTest, ADeliveredRemovalTicketDeletesOnlyTheFlagItMade) {
  std::string ours, theirs, gone;
  {
    auto s = open();
    orvane::testing::add_participant(*s, "ana", "Ana", "human");
    Caller me;
    me.set_author("ana");
    ours = delivered_feature(*s, me, "k", "5", true);
    theirs = delivered_feature(*s, me, "old", "6", false);
    gone = delivered_feature(*s, me, "lost", "7", true);
  }
  // All three flags exist at the fake under the ids stored in the features, so what happens to
  // each depends on the feature's attributes and, for 7, on the fault set next.
  fake_.control({{"verb", "posthog"},
                 {"project", "77"},
                 {"flags", json::Value::array({{{"id", 5}, {"key", "k"}, {"active", true}},
                                               {{"id", 6}, {"key", "old"}, {"active", true}},
                                               {{"id", 7}, {"key", "lost"}, {"active", true}}})}});
  // PostHog lost flag 7 between the search and the PATCH: gone all the same.
  fake_.control({{"verb", "fault"}, {"match", "PATCH /api/projects/77/feature_flags/7/"}, {"status", 404}, {"count", 1}});
  JobRun run = pass();
  EXPECT_TRUE(run.ok) << run.message;
  // The tally counts features finished, not flags removed: flag 5 is deleted, 6 is left in place
  // and 7 answers 404, yet all three count. None counts as linked, since their tickets are already
  // delivered.
  EXPECT_EQ(run.message, "0 linked, 0 created, 0 state(s) changed, 3 deleted");
  std::vector<std::string> patched;
  for (auto& r : requests_of("PATCH")) {
    patched.push_back(r.at("target").get<std::string>());
    // Deletion is a PATCH that sets `deleted`, not an HTTP DELETE.
    EXPECT_EQ(json::parse(r.at("body").get<std::string>()).value(), json::parse(R"({"deleted":true})").value());
  }
  // The 404 to flag 7's PATCH is the fault's, which the fake does not list.
  EXPECT_EQ(patched, (std::vector<std::string>{"/api/projects/77/feature_flags/5/"}));
  // Shows that the PATCH for flag 7 really was sent, which the request list can't tell.
  EXPECT_EQ(fake_.dump().at("faults_hit"), 1);
  const json::Value flags = fake_.dump().at("posthog").at("flags").at("77");
  EXPECT_TRUE(flags[0].at("deleted").get<bool>());
  EXPECT_FALSE(flags[1].value("deleted", false));  // not the system's: left at PostHog

  EXPECT_EQ(comments(ours, "PostHog"),
            std::vector<std::string>{"Deleted the flag « k » in PostHog: its flag-removal ticket is delivered, so the "
                                     "flag left the code; the feature is Done."});
  EXPECT_EQ(comments(theirs, "PostHog"),
            std::vector<std::string>{"The flag « old » existed in PostHog before Orvane linked it, so it was left there: "
                                     "its flag-removal ticket is delivered, so the flag left the code; the feature is Done."});
  auto s = open();
  // All three end alike, the 404 included: the feature is done and its flag state cleared. Were
  // the state kept, the next pass would try the removal again.
  for (const std::string& f : {ours, theirs, gone}) {
    EXPECT_EQ(status::status_of(*s, f), "done") << f;
    EXPECT_EQ(json::write(*reads::value_of(*s, f, "flag_state")), "null") << f;
  }
  EXPECT_EQ(*reads::str_attr(*s, ours, "flag_deleted"), "k");

  run = pass();
  // Finished features no longer count as having a flag, so a repeated pass sends no further PATCH.
  EXPECT_EQ(run.message, "no feature with a flag");
  EXPECT_EQ(requests_of("PATCH").size(), 1u);
}

// Five seconds at 80 percent is 4000 ms, and the 4050 ms answer passes that. f1 is still
// completed, because time is checked between features and not within one; f2 waits for the next
// pass.
TEST_F(PostHogJobTest, TheBudgetIsCheckedBeforeEachFeature) {
  feature("f1");
  write("f2", {{"kind", "item"}, {"type", "feature"}, {"deleted", false}, {"title", "Two"}, {"status", "ready"},
               {"flag", "k2"}, {"project/p1", true}},
        1700000000500);
  // The first search answers just past the pass's share of a five-second
  // budget (80 %): past it whatever the machine's speed, and almost a second
  // of the budget left to the rest of the pass on a busy machine.
  fake_.control({{"verb", "fault"}, {"match", "search=k&"}, {"do", "slow"}, {"ms", 4050}, {"count", 1}});
  JobRun run = pass("5");
  // A pass cut short counts as failed even though what it did is kept. The next one links f1 and
  // creates f2.
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.message, "0 linked, 1 created, 1 state(s) changed; budget reached: the rest at the next pass");
  EXPECT_EQ(pass().message, "1 linked, 1 created, 1 state(s) changed");
}

// Each fault is used up by one request, so every pass meets exactly the failure set just before
// it. The feature stays in place between them and is tried afresh each time.
TEST_F(PostHogJobTest, ServiceFailuresBecomeNotes) {
  JobRun run = pass();
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.message, "no feature with a flag");

  feature("f1");
  fake_.control({{"verb", "fault"}, {"match", "GET /api/projects/77/feature_flags/"}, {"status", 401},
                 {"body", R"({"detail":"bad key"})"}, {"count", 1}});
  run = pass();
  EXPECT_FALSE(run.ok);
  auto s = open();
  // The short id is given out by the store, so it is read back instead of being written into the
  // expected messages.
  const std::string short_id = s->get_item("f1")->short_id;
  // The error names the step, the status and, in brackets, the `detail` text from the JSON body.
  // The 500 further down is set without a body and ends after the number.
  EXPECT_EQ(run.message, "0 linked, 0 created, 0 state(s) changed; " + short_id +
                             " « k »: sync: posthog_unauthorized: the project's flags: PostHog said 401 (bad key)");
  // Non-JSON and a failed creation.
  fake_.control({{"verb", "fault"}, {"match", "GET /api/projects/77/feature_flags/"}, {"status", 200},
                 {"body", "<html>"}, {"count", 1}});
  run = pass();
  // rfind with position 0 tests for a prefix. What follows is the parser's own wording, which the
  // test leaves open.
  EXPECT_EQ(run.message.rfind("0 linked, 0 created, 0 state(s) changed; " + short_id +
                                  " « k »: sync: posthog_error: the project's flags: ", 0),
            0u)
      << run.message;
  fake_.control({{"verb", "fault"}, {"match", "POST /api/projects/77/feature_flags/"}, {"status", 500}, {"count", 1}});
  run = pass();
  // The search succeeded but the POST failed, so nothing counts as created and no state is stored;
  // the next pass starts again with the search.
  EXPECT_EQ(run.message, "0 linked, 0 created, 0 state(s) changed; " + short_id +
                             " « k »: sync: posthog_error: creating the flag: PostHog said 500");
  // A refused change names the change; the flag is created all the same.
  write("f1", {{"flag_request", json::parse(R"({"active":true,"audience":null,"key":"k","targets":[]})").value()}},
        1700000050000);
  fake_.control({{"verb", "fault"}, {"match", "PATCH /api/projects/77/feature_flags/"}, {"status", 500}, {"count", 1}});
  // Creation and the asked change are separate steps: the POST goes through and is counted, then
  // the PATCH fails and adds its own note, worded differently from the notes about creating or
  // searching.
  run = pass();
  EXPECT_EQ(run.message, "0 linked, 1 created, 1 state(s) changed; " + short_id +
                             " applying the ask on « k »: sync: posthog_error: changing the flag: PostHog said 500");
  // Goes through the runs kept in the folder, not just the latest one, since the failure messages
  // are stored on disk.
  for (const auto& [name, runs] : read_job_runs(data_))
    for (const auto& r : runs) EXPECT_EQ(r.message.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace orvane::runner

namespace orvane::runner {
namespace {

TEST(PostHogUrl, PlainHttpOnlyToThisMachine) {
  // The default address is taken from the function itself, so the cases below don't have to spell
  // it out; only its https scheme is fixed here.
  const std::string fallback = posthog_url(std::nullopt);
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" https://eu.example.com/// ", "https://eu.example.com"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://localhost", "http://localhost"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"http://localhost:", fallback},
      {"http://localhost:80a", fallback},
      {"http://localhost.evil.example", fallback},
      {"http://localhost@evil.example", fallback},
      {"http://example.com", fallback},
      {"ftp://localhost", fallback},
      {"", fallback},
  };
  for (const auto& [given, used] : cases) EXPECT_EQ(posthog_url(given), used) << given;
}

}  // namespace
}  // namespace orvane::runner
