// The sync engine through whole passes against an in-memory Dropbox: the
// answers handed back in order, in reverse and shuffled; rate limits and
// missing answers; token refresh; short batches and the notice task.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/archive_files.h"
#include "cloud/batches.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "store/items/create.h"
#include "store/listing.h"
#include "support/fake_dropbox.h"
#include "support/fake_drive.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "sync/cloud_sync.h"
#include "store/cloud/archiving.h"

namespace orvane::testing {
namespace {

using sync::CloudSync;

// Drives CloudSync by hand, with no network and no waiting: start() hands out tagged requests, a
// fake cloud answers them, and answer() or no_response() feeds each result back under its tag
// until in_flight() is zero or a call fails. A later pass normally gets a new engine, so what
// carries over is the store and the state text, taken with take_state() and given back through
// with_state(). The tests then check the log line, the failure record, the state text, the
// folder's files and the facts in the stores.
enum class Order { InTurn, Reverse, Shuffled };

std::unique_ptr<CloudSync> engine(const FakeDropbox& cloud, const std::optional<std::string>& state,
                                  std::int64_t now = kNow, std::int64_t expires = kNow + 3'600'000) {
  auto e = std::make_unique<CloudSync>(std::make_unique<cloud::Dropbox>(cloud::DropboxSettings{"app"}),
                                       cloud::Tokens{cloud.access, expires, "refresh-1", std::nullopt}, now);
  // The saved state goes in before the first start(). Without one the pass makes a full listing;
  // with the state of an earlier pass it asks for the changes since that cursor.
  e->with_state(state);
  return e;
}

// The host loop: every request handed out is answered by the fake, the
// answers of one round given back in the order asked.
template <class Cloud>
Result<void> run(CloudSync& e, Store& s, Cloud& cloud, std::optional<std::string>& state,
                 Order order = Order::InTurn, unsigned seed = 1) {
  // A fixed seed gives the same shuffles on each run, so a failure that depends on the order of
  // answers can be repeated.
  std::mt19937 rng(seed);
  // The bound turns a pass that never finishes into an error instead of a hanging test. The
  // delay_ms of a request is not waited for.
  for (int round = 0; round < 100000; ++round) {
    ORV_ASSIGN(std::vector<SyncRequest> out, e.start(s));
    // The previous round was answered in full before this start(), so nothing in flight here means
    // the engine has nothing more to ask and the pass is complete.
    if (e.in_flight() == 0) return {};
    std::vector<std::pair<std::uint64_t, HttpResponse>> answers;
    // The cloud handles the requests in the order asked, whatever `order` says. Only the delivery
    // of the answers is rearranged below, so differences between orders can come from the engine
    // alone.
    for (const SyncRequest& r : out) answers.emplace_back(r.tag, cloud.handle(r.request));
    if (order == Order::Reverse) std::reverse(answers.begin(), answers.end());
    if (order == Order::Shuffled) std::shuffle(answers.begin(), answers.end(), rng);
    for (auto& [tag, a] : answers) {
      auto r = e.answer(s, tag, std::move(a), s.now());
      // The state is taken before the result is checked, so progress saved by the answer that
      // fails the pass still reaches the caller.
      if (auto t = e.take_state()) state = *t;
      if (!r.ok()) return r.error();
    }
  }
  return Error::sync("sync interrupted: too many requests");
}

// Writes attributes n/0 to n/(n-1) on an entity named after the device, so two devices never write
// to the same entity. ASSERT_OK leaves only this helper when a write fails; the calling test goes
// on.
void write(TestStore& s, int n) {
  for (int i = 0; i < n; ++i) ASSERT_OK(s->w1("e-" + s->device_id(), "n/" + std::to_string(i), json::Value(i)));
}

// Joins the facts of one device in log order, one per line as write_fact gives them. That is also
// the content of a batch file, so the result can be compared with a file in the folder as well as
// with another store.
std::string lines(const Store& s, const std::string& dev) {
  std::string out;
  for (std::size_t i = 0; i < s.log().size(); ++i)
    if (s.log().at(i).dev == dev) out += write_fact(s.log().at(i)) + "\n";
  return out;
}

// For each order of answers, d1 pushes 5 facts, d2 pushes its 3 and takes in those 5, and d1 syncs
// again to fetch the 3. The cloud and the stores are new for each order, so the final states and
// logs can be compared as text.
TEST(SyncPass, TwoDevicesMeetThroughTheFolder) {
  std::vector<std::string> final_states, final_logs;
  for (Order order : {Order::InTurn, Order::Reverse, Order::Shuffled}) {
    SCOPED_TRACE(static_cast<int>(order));
    FakeDropbox cloud;
    cloud.page_size = 2;  // listings come in pages
    TestStore d1("d1"), d2("d2");
    write(d1, 5);
    write(d2, 3);
    std::optional<std::string> s1, s2;

    auto e1 = engine(cloud, s1);
    ASSERT_OK(run(*e1, *d1, cloud, s1, order));
    // The two requests are the listing of the still empty folder and one upload: the five facts
    // travel together in a single batch.
    EXPECT_EQ(e1->log_line(),
              "Dropbox sync: 2 requests (full listing), facts 5 pushed / 0 pulled, attachments 0 pushed / 0 pulled, "
              "0 files to retry");
    ASSERT_TRUE(s1);
    EXPECT_NE(s1->find(R"("version":2,"device":"d1","cloud":"Dropbox")"), std::string::npos) << *s1;
    EXPECT_NE(s1->find(R"("cursor":)"), std::string::npos) << *s1;
    // A vouched range is a pair of first and last seq: d1 wrote facts 1 to 5, hence the single
    // pair [1,5].
    EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
    // A batch is named after its device and its first and last seq, padded to twelve digits, and
    // holds exactly those facts.
    EXPECT_EQ(cloud.folder().at("facts/d1/000000000001-000000000005.jsonl"), lines(*d1, "d1"));

    auto e2 = engine(cloud, s2);
    ASSERT_OK(run(*e2, *d2, cloud, s2, order));
    // A new engine started from s1 stands for the next pass of d1, after d2 has uploaded.
    auto e3 = engine(cloud, s1);
    ASSERT_OK(run(*e3, *d1, cloud, s1, order));
    EXPECT_EQ(d1->log().size(), 8u);
    EXPECT_EQ(d2->log().size(), 8u);
    EXPECT_EQ(lines(*d1, "d2"), lines(*d2, "d2"));
    EXPECT_EQ(e3->log_line().find("(changes since the cursor)") != std::string::npos, true) << e3->log_line();
    EXPECT_EQ(e3->report().facts_pulled, 3u);

    // Nothing new: one listing request.
    auto e4 = engine(cloud, s1);
    ASSERT_OK(run(*e4, *d1, cloud, s1, order));
    // The first 26 characters end in the "c" of "(changes since the cursor)", which is enough to
    // tell it from "(full listing)" and to pin the count at one request.
    EXPECT_EQ(e4->log_line().substr(0, 26), "Dropbox sync: 1 request (c");
    final_states.push_back(*s1 + "\n" + *s2);
    final_logs.push_back(lines(*d1, "d1") + lines(*d1, "d2"));
  }
  // The order answers came back in changes nothing.
  EXPECT_EQ(final_states[1], final_states[0]);
  // Index 0 is the run with the answers in turn; the reversed and the shuffled run are both
  // measured against it.
  EXPECT_EQ(final_states[2], final_states[0]);
  EXPECT_EQ(final_logs[1], final_logs[0]);
  EXPECT_EQ(final_logs[2], final_logs[0]);
}

// One download gets no answer after the listing has succeeded. The engine takes that for a
// probable rate limit and asks again, where a missing answer to the very first request fails the
// pass, as MissingAnswers shows.
TEST(SyncPass, AMissingDownloadAfterSuccessesSlowsThePassDown) {
  FakeDropbox cloud;
  TestStore d1("d1");
  for (std::uint64_t n = 1; n <= 3; ++n)
    cloud.files[sync::batch_path("d2", n, n)] = {write_fact(fact("d2", n, 1000, "x", "a/" + std::to_string(n), 1)) + "\n",
                                                  n, n, false};
  // The files were placed by hand with numbers 1 to 3, so the folder's version is moved up to the
  // highest of them.
  cloud.version = 3;
  std::optional<std::string> st;
  auto e = engine(cloud, st);
  bool dropped = false;
  for (int round = 0; round < 100; ++round) {
    auto out = e->start(*d1);
    ASSERT_OK(out);
    if (e->in_flight() == 0) break;
    for (const SyncRequest& r : *out) {
      // The step is the engine's at this moment, so the first request reached while it is pulling
      // is the one dropped; `dropped` keeps it to one.
      if (!dropped && e->step() == sync::Step::Pull) {
        dropped = true;
        ASSERT_OK(e->no_response(r.tag, "reset by peer", d1->now()));
        continue;
      }
      ASSERT_OK(e->answer(*d1, r.tag, cloud.handle(r.request), d1->now()));
    }
  }
  // Without this check the test could pass with no request dropped, for instance if the pulling
  // step were never seen in the loop.
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(e->failure());
  // All three facts arrived, so the unanswered download was requested again within the same pass.
  EXPECT_EQ(d1->log().size(), 3u);
  EXPECT_NE(e->log_line().find(", slowed down by 1 rate limit (1 probable: downloads without a response)"),
            std::string::npos)
      << e->log_line();
}

// Each answer is a rate limit, and the engine hands the request out again with a longer delay
// until it gives up. The delays are only read from the requests, never slept through.
TEST(SyncPass, RateLimitsSlowDownThenFail) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::optional<std::string> st;
  auto e = engine(cloud, st);
  // Far more refusals than the loop can use up, so no request succeeds before the engine gives up.
  cloud.rate_limit_next = 1000;
  std::vector<std::uint64_t> delays;
  Result<void> r;
  for (int i = 0; i < 20; ++i) {
    auto out = e->start(*d1);
    ASSERT_OK(out);
    ASSERT_FALSE(out->empty());
    delays.push_back(out->front().delay_ms);
    r = e->answer(*d1, out->front().tag, cloud.handle(out->front().request), d1->now());
    if (!r.ok()) break;
  }
  ASSERT_FALSE(r.ok());
  // The first try goes out at once, the second after 500 ms, and each later delay doubles up to
  // 32000. The answer to that eighth try ends the pass.
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{0, 500, 1000, 2000, 4000, 8000, 16000, 32000}));
  ASSERT_TRUE(e->failure());
  EXPECT_EQ(failure_kind_word(e->failure()->kind), "rate_limited");
  EXPECT_EQ(failure_step_word(e->failure()->step), "listing");
  EXPECT_EQ(e->failure()->status, 429);
  EXPECT_EQ(e->failure()->error_tag, "too_many_requests");
  // A failed pass leaves nothing in flight, so the host has no answer left to deliver.
  EXPECT_EQ(e->in_flight(), 0u);
}

TEST(SyncPass, MissingAnswers) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::optional<std::string> st;
  auto e = engine(cloud, st);
  auto out = e->start(*d1);
  ASSERT_OK(out);
  // Nothing has succeeded yet in this pass, so one missing answer is enough to fail it as a
  // network error.
  auto r = e->no_response(out->front().tag, "connection refused", d1->now());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "sync: network: Dropbox did not answer: connection refused");
  EXPECT_EQ(failure_kind_word(e->failure()->kind), "network");
  // No HTTP answer came, so there is no status to record.
  EXPECT_FALSE(e->failure()->status);
}

TEST(SyncPass, AnExpiredTokenIsRefreshedFirstAndA401Once) {
  FakeDropbox cloud;
  TestStore d1("d1");
  write(d1, 2);
  std::optional<std::string> st;
  // The token is still valid for 119,999 ms, but that is inside the margin of 120,000 ms, so the
  // engine counts it as expired.
  auto e = engine(cloud, st, kNow, kNow + 119'999);
  EXPECT_EQ(e->step(), sync::Step::Refresh);
  auto out = e->start(*d1);
  ASSERT_OK(out);
  // The refresh goes out alone; other requests would need the token it brings.
  ASSERT_EQ(out->size(), 1u);
  EXPECT_TRUE(out->front().request.url.ends_with("/oauth2/token"));
  ASSERT_OK(e->answer(*d1, out->front().tag, cloud.handle(out->front().request), d1->now()));
  ASSERT_OK(run(*e, *d1, cloud, st));
  EXPECT_EQ(e->tokens().access, cloud.access);

  // A 401 in a pass refreshes once; a second fails it as unauthorized.
  cloud.access = "rotated";
  auto again = engine(cloud, st);
  // The engine above was built with "rotated", and the cloud now expects another token. Its expiry
  // is still an hour away, so only a refused request can tell the engine to refresh.
  cloud.access = "token-9";
  ASSERT_OK(run(*again, *d1, cloud, st));
  EXPECT_EQ(again->tokens().access, cloud.access);
  // The first 401 uses up the pass's one refresh and the second meets the renewed token, which is
  // why two are needed to fail the pass.
  cloud.unauthorized_next = 2;
  auto twice = engine(cloud, st);
  ASSERT_FALSE(run(*twice, *d1, cloud, st).ok());
  EXPECT_EQ(failure_kind_word(twice->failure()->kind), "unauthorized");
}

// The expiry is read from a token file: the lowest time is long expired
// and the highest never expires, without the margin wrapping around.
TEST(SyncPass, TheTokenExpiryAtEveryTimeDecidesTheFirstStep) {
  FakeDropbox cloud;
  // The two rows around kNow mark the edge: a token with 120,000 ms left is refreshed, one with a
  // millisecond more goes straight to the listing.
  const struct {
    std::int64_t expires;
    sync::Step first;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), sync::Step::Refresh},
      {std::numeric_limits<std::int64_t>::min() + 119'999, sync::Step::Refresh},
      {0, sync::Step::Refresh},
      {kNow + 120'000, sync::Step::Refresh},
      {kNow + 120'001, sync::Step::ChooseListing},
      {std::numeric_limits<std::int64_t>::max(), sync::Step::ChooseListing},
  };
  // The first step is already settled once the engine is built, so step() can be read without
  // calling start().
  for (const auto& c : cases) EXPECT_EQ(engine(cloud, std::nullopt, kNow, c.expires)->step(), c.first) << c.expires;
}

// A host whose pass interval is the longest there is: the next attempt of
// a failed pass is at the end of time, not before the failure.
TEST(SyncPass, TheNextAttemptAfterTheLongestWaitIsTheLastTime) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::optional<std::string> st;
  for (std::int64_t wait : {std::int64_t{0}, std::int64_t{120'000}, std::numeric_limits<std::int64_t>::max()}) {
    // Two 401 answers are the shortest way to a failed pass: the engine recovers from a single one
    // by refreshing.
    cloud.unauthorized_next = 2;
    auto e = engine(cloud, st);
    e->with_retry_base(wait);
    ASSERT_FALSE(run(*e, *d1, cloud, st).ok());
    ASSERT_TRUE(e->failure());
    // The sum is left out for the longest wait, since adding it to the time of the failure would
    // overflow here too. With a wait of 120,000 the next attempt is exactly that long after the
    // failure.
    EXPECT_EQ(e->failure()->next_attempt_at,
              wait == std::numeric_limits<std::int64_t>::max() ? wait : e->failure()->at + wait);
  }
}

// The folder hands out d2's batch without its last line on every pass. The pass itself succeeds,
// the file is recorded as an error, the whole rows are kept, and after three such passes in a row
// the user gets a notice.
TEST(SyncPass, AShortBatchFailsAndANoticeComesAtTheThirdPass) {
  FakeDropbox cloud;
  TestStore d1("d1"), d2("d2");
  write(d2, 4);
  std::optional<std::string> s1, s2;
  auto e2 = engine(cloud, s2);
  ASSERT_OK(run(*e2, *d2, cloud, s2));
  const std::string name = "facts/d2/000000000001-000000000004.jsonl";
  cloud.cut_last_line_of = name;
  // Counts the notice by its title among the listed items, so a second one would show up as 2.
  auto notices = [&] {
    std::size_t n = 0;
    for (const ListedItem& li : listing::list_rows(*d1, Caller{})) n += li.title == "A sync file is in error";
    return n;
  };
  for (int pass = 1; pass <= 4; ++pass) {
    // The engine is new each time, so the count of failures in a row has to come from what
    // outlives it: s1 and the store.
    auto e = engine(cloud, s1);
    ASSERT_OK(run(*e, *d1, cloud, s1));
    ASSERT_EQ(e->file_errors().size(), 1u) << pass;
    EXPECT_EQ(e->file_errors()[0].reason, "the answer is shorter than the file");
    // No notice on passes 1 and 2, one on pass 3, and still only one on pass 4: the notice is not
    // repeated while the error lasts.
    EXPECT_EQ(notices(), pass >= 3 ? 1u : 0u) << pass;
  }
  // The name promises facts 1 to 4 and the cut removed the fourth. Fact 4 must not count as
  // loaded, or it would not be fetched later.
  EXPECT_TRUE(range_map_contains(d1->log().loaded(), "d2", 3));
  EXPECT_FALSE(range_map_contains(d1->log().loaded(), "d2", 4));
}

// The file is named for facts 1 to 2 of d2 but also holds rows of d1 and d3. Their seq 2 lies in
// the range, yet the device differs, so only d2's fact 1 is taken in and the file is reported as
// an error.
TEST(SyncPass, ABatchBringsOnlyRowsItsNameCovers) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::string body;
  for (auto [dev, seq] : std::vector<std::pair<std::string, std::uint64_t>>{{"d2", 1}, {"d1", 2}, {"d3", 2}})
    body += write_fact(fact(dev, seq, 1000, "x", "a/" + dev, 1)) + "\n";
  cloud.files["facts/d2/000000000001-000000000002.jsonl"] = {body, 1, 1, false};
  cloud.version = 1;
  std::optional<std::string> st;
  auto e = engine(cloud, st);
  ASSERT_OK(run(*e, *d1, cloud, st));
  EXPECT_TRUE(range_map_contains(d1->log().loaded(), "d2", 1));
  EXPECT_FALSE(range_map_contains(d1->log().loaded(), "d1", 2));
  EXPECT_FALSE(range_map_contains(d1->log().loaded(), "d3", 2));
  EXPECT_EQ(e->file_errors().size(), 1u);
}

// The cloud's copy of d1's own batch lacks fact 3. The engine does not overwrite it on the first
// sight, but has done so by the end of the third pass, with `st` carrying what it saw from one
// pass to the next.
TEST(SyncPass, AnOwnBatchTheCloudHoldsShortIsWrittenAgainWhole) {
  FakeDropbox cloud;
  TestStore d1("d1");
  write(d1, 4);
  std::string short_text;
  // Seqs count from 1 and log positions from 0, so in a store holding only its own facts, fact n
  // sits at n - 1.
  for (std::uint64_t n : {1, 2, 4}) short_text += write_fact(d1->log().at(n - 1)) + "\n";
  const std::string name = "facts/d1/000000000001-000000000004.jsonl";
  cloud.files[name] = {short_text, 1, 1, false};
  cloud.version = 1;
  std::optional<std::string> st;
  for (int pass = 1; pass <= 3; ++pass) {
    auto e = engine(cloud, st);
    ASSERT_OK(run(*e, *d1, cloud, st));
    if (pass == 1) {
      EXPECT_EQ(cloud.folder().at(name), short_text);  // seen once: it may be a lagging copy
    }
  }
  EXPECT_EQ(cloud.folder().at(name), lines(*d1, "d1"));
  // The range is vouched for as one piece, 1 to 4, with no gap left at fact 3.
  EXPECT_NE(st->find(R"("vouched":[[1,4]])"), std::string::npos) << *st;
}

// A probe looks at the folder without changing it or the store, and reports what joining it would
// mean.
TEST(SyncPass, AProbeCountsWhatTheFolderHolds) {
  FakeDropbox cloud;
  TestStore d1("d1"), d2("d2"), fresh("d9");
  write(d1, 2);
  // Only d2 makes a real item. The facts of write() set no kind, so d1 adds a device to the report
  // but no item, hence the count of 1 below.
  ASSERT_OK(create::create_item_with(*d2, ItemType::Task, [] {
    BaseFields f;
    f.title = "from d2";
    return f;
  }()));
  std::optional<std::string> s1, s2, none;
  auto e1 = engine(cloud, s1);
  ASSERT_OK(run(*e1, *d1, cloud, s1));
  auto e2 = engine(cloud, s2);
  ASSERT_OK(run(*e2, *d2, cloud, s2));
  const std::size_t files = cloud.folder().size();

  auto probe = engine(cloud, none);
  // The engine has to be told that this is a probe before its first start(); otherwise the run
  // would be an ordinary pass.
  probe->probe();
  ASSERT_OK(run(*probe, *fresh, cloud, none));
  EXPECT_FALSE(probe->take_state());
  EXPECT_EQ(cloud.folder().size(), files);  // nothing uploaded
  EXPECT_EQ(fresh->log().size(), 0u);       // nothing taken in
  const sync::CloudProbe report = probe->probe_report(*fresh);
  EXPECT_FALSE(report.needs_confirmation);
  ASSERT_EQ(report.remote_devices.size(), 2u);
  // The ids are sorted first, so the check does not depend on the order of devices in the report.
  std::vector<std::string> ids{report.remote_devices[0].id, report.remote_devices[1].id};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(report.remote_items, 1u);
  EXPECT_EQ(report.local_items, 0u);
  // A device with data of its own is asked first.
  EXPECT_TRUE(probe->probe_report(*d1).remote_devices.size() == 1 && probe->probe_report(*d1).needs_confirmation);
}

TEST(SyncFailures, ErrorTagsAndTheRecord) {
  struct Case {
    std::string body;
    std::optional<std::string> tag;
  };
  // The cases pin which field wins. An error_summary gives its path without the trailing dots, so
  // "path/not_found/.." becomes "path/not_found"; "/./" leaves nothing, and the tag inside "error"
  // is used instead. A body that is not JSON has no tag.
  const std::vector<Case> cases = {
      {R"({"error_summary":"path/not_found/..","error":{".tag":"path"}})", "path/not_found"},
      {R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"code":403}})", "rateLimitExceeded"},
      {R"({"error":"invalid_grant"})", "invalid_grant"},
      {"<html>busy</html>", std::nullopt},
      {R"({"error_summary":"/./","error":{".tag":"reset"}})", "reset"},
      {R"({"error":{"reason":{".tag":"too_many_requests"}}})", "too_many_requests"},
      {R"({"error":{"status":"PERMISSION_DENIED"}})", "PERMISSION_DENIED"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::cloud_errors::error_tag(c.body), c.tag) << c.body;

  sync::SyncFailure f;
  f.cloud = "Dropbox";
  f.target = "token_refresh";
  f.step = sync::FailureStep::TokenRefresh;
  f.kind = sync::FailureKind::Unauthorized;
  f.at = 5;
  f.next_attempt_at = 120005;
  f.detail = "sync: x";
  // The unset status and error_tag are written as null rather than left out, and the keys come in
  // a fixed order, since the whole text is compared.
  EXPECT_EQ(f.to_json(),
            R"({"cloud":"Dropbox","step":"token_refresh","target":"token_refresh","kind":"unauthorized","status":null,)"
            R"("error_tag":null,"succeeded":0,"at":5,"next_attempt_at":120005,"detail":"sync: x"})");
  EXPECT_EQ((sync::FileError{"facts/a/1-2.jsonl", "why", 1}).text(),
            "facts/a/1-2.jsonl could not be read or applied (1 sync in a row), it will be retried: why");
}

// Every (device, seq) any file of the folder holds, read as facts.
std::set<std::pair<std::string, std::uint64_t>> rows_in(const FakeDropbox& cloud) {
  // A set, because a fact may be in several files at once, such as an old batch and the regrouped
  // file that replaces it; only its presence somewhere matters.
  std::set<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [path, bytes] : cloud.folder()) {
    // These folders do not hold facts, so their bytes must not be read as such.
    if (path.starts_with("presence/") || path.starts_with("blobs/")) continue;
    for (const Fact& f : archive::facts_of(bytes)) out.emplace(f.dev.str(), f.seq);
  }
  return out;
}

// Checks the move of a closed ticket into its archive file over several passes, and above all that
// no fact is missing from the folder after any round of it.
TEST(SyncPass, AClosedTicketEndsInAnArchiveFileAndItsBatchesAreRegrouped) {
  FakeDropbox cloud;
  TestStore d1("d1"), d2("d2");
  BaseFields f;
  f.title = "done long ago";
  auto ticket = create::create_item_with(*d1, ItemType::Ticket, f);
  ASSERT_OK(ticket);
  ASSERT_OK(d1->w1(*ticket, "status", json::Value("done")));
  write(d1, 3);
  write(d2, 2);
  std::optional<std::string> s1, s2;
  std::set<std::pair<std::string, std::uint64_t>> written;
  // Gathers the facts of both logs and never removes one, so a fact that later left a store would
  // still be looked for in the folder.
  auto note_written = [&] {
    for (TestStore* s : {&d1, &d2})
      for (std::size_t i = 0; i < (*s)->log().size(); ++i)
        written.emplace((*s)->log().at(i).dev.str(), (*s)->log().at(i).seq);
  };
  // One pass of d1, then one of d2. The token expiry follows the store's clock: after the jump of
  // 30 days the default expiry would lie in the past and each pass would begin with a refresh.
  auto both = [&] {
    auto e1 = engine(cloud, s1, d1->now(), d1->now() + 3'600'000);
    ASSERT_OK(run(*e1, *d1, cloud, s1));
    auto e2 = engine(cloud, s2, d2->now(), d2->now() + 3'600'000);
    ASSERT_OK(run(*e2, *d2, cloud, s2));
    note_written();
    // No row ever written is missing from the folder.
    const auto held = rows_in(cloud);
    for (const auto& r : written) EXPECT_TRUE(held.count(r)) << r.first << " " << r.second;
  };
  // This round puts the ticket's facts into ordinary batches while it is still too recently closed
  // to be archived.
  both();
  constexpr std::int64_t k30Days = 2'592'000'000;
  // 30 days are 30 * 86,400,000 = 2,592,000,000 ms; an hour and a millisecond more carry the clock
  // clearly past that age. Both devices move alike, so they agree on the ticket's age.
  d1.clock->advance(k30Days + 3'600'001);
  d2.clock->advance(k30Days + 3'600'001);
  // Archiving, regrouping and deleting the replaced batch are spread over passes, since a new file
  // is read back before the old one goes.
  for (int round = 0; round < 4; ++round) both();

  std::vector<std::string> archives, regrouped;
  for (const auto& [path, bytes] : cloud.folder()) {
    if (path.starts_with("archive/" + *ticket + "/")) {
      archives.push_back(path);
      EXPECT_TRUE(archive::named_after_its_content(path, bytes)) << path;
    }
    if (path.starts_with("regrouped/")) regrouped.push_back(path);
  }
  ASSERT_EQ(archives.size(), 1u);
  // Both devices must regard the ticket as archived, also the one that did not create it.
  for (TestStore* s : {&d1, &d2}) EXPECT_TRUE(archiving::archived_ticket(*(*s), *ticket)) << (*s)->device_id();
  EXPECT_EQ(regrouped.size(), 1u);  // one, not one a pass
  std::string names;
  for (const auto& [path, bytes] : cloud.folder()) names += path + "\n";
  // The first batch of d1 held the ticket's rows: replaced, it was deleted
  // once the regrouped file read back equal.
  EXPECT_EQ(names.find("facts/d1/000000000001-"), std::string::npos) << names;
}

// Three devices write while they sync through a folder that rate-limits,
// drops answers and hands back short files; with the faults off they all
// end with every row, once, under its (dev, seq), and the same winners.
TEST(SyncPass, DevicesWritingThroughFaultsConverge) {
  FakeDropbox cloud;
  cloud.page_size = 7;
  TestStore a("d1"), b("d2"), c("d3");
  std::vector<TestStore*> stores{&a, &b, &c};
  std::vector<std::optional<std::string>> states(3);
  // One seeded generator chooses the writes and the faults, so the whole sequence can be repeated.
  std::mt19937 rng(7);
  int failed_passes = 0, short_files = 0;
  // Works like run(), but a failed pass is counted and left behind instead of ending the test; the
  // device tries again in its next pass with the state saved so far.
  auto pass = [&](std::size_t i, bool faults) {
    TestStore& s = *stores[i];
    auto e = engine(cloud, states[i], s->now(), s->now() + 3'600'000);
    if (faults) {
      cloud.rate_limit_next = static_cast<int>(rng() % 3);
      auto files = cloud.folder();
      // About every second pass with faults picks a file to hand out short. Otherwise an earlier
      // choice stays in force, until another replaces it or a pass without faults clears it.
      if (!files.empty() && rng() % 2) cloud.cut_last_line_of = std::next(files.begin(), rng() % files.size())->first;
    } else {
      cloud.rate_limit_next = 0;
      cloud.cut_last_line_of.reset();
    }
    // The shuffles and lost answers use a generator of their own, so the number of requests in a
    // pass does not alter how much is drawn from `rng`.
    std::mt19937 order(static_cast<unsigned>(rng()));
    for (int round = 0; round < 10000; ++round) {
      auto out = e->start(*s);
      if (!out.ok() || e->in_flight() == 0) break;
      std::vector<std::pair<std::uint64_t, std::optional<HttpResponse>>> answers;
      for (const SyncRequest& r : *out) {
        // A request whose answer is lost: sometimes after it took effect.
        if (faults && order() % 17 == 0) {
          // Half of the lost answers belong to requests the cloud did carry out, such as an upload
          // that is stored although the device never learns of it and may send it again.
          if (order() % 2) cloud.handle(r.request);
          answers.emplace_back(r.tag, std::nullopt);
        } else {
          answers.emplace_back(r.tag, cloud.handle(r.request));
        }
      }
      std::shuffle(answers.begin(), answers.end(), order);
      bool failed = false;
      for (auto& [tag, ans] : answers) {
        auto res = ans ? e->answer(*s, tag, std::move(*ans), s->now()) : e->no_response(tag, "reset", s->now());
        // Saved even when the answer failed the pass, so the next engine resumes from the latest
        // state handed out.
        if (auto t = e->take_state()) states[i] = *t;
        failed = failed || !res.ok();
        // The remaining answers of the round are dropped along with the engine, as when a host
        // stops in the middle of a pass.
        if (failed) break;
      }
      if (failed) {
        ++failed_passes;
        break;
      }
    }
    short_files += static_cast<int>(e->file_errors().size());
  };
  for (int round = 0; round < 12; ++round)
    for (std::size_t i = 0; i < 3; ++i) {
      // Between 1 and 4 facts, never 0, so attribute n/0 exists on the entity of each device when
      // the winners are compared at the end.
      write(*stores[i], 1 + static_cast<int>(rng() % 4));
      stores[i]->clock->advance(1000);
      pass(i, true);
    }
  // Shows that the faults really struck; otherwise the convergence below would prove little.
  EXPECT_GT(failed_passes, 0);
  EXPECT_GT(short_files, 0);
  // Several clean rounds, because what a later device uploads can reach an earlier one only in the
  // next round.
  for (int round = 0; round < 4; ++round)
    for (std::size_t i = 0; i < 3; ++i) pass(i, false);

  std::map<std::pair<std::string, std::uint64_t>, std::string> all;
  for (TestStore* s : stores)
    for (std::size_t i = 0; i < (*s)->log().size(); ++i) {
      const Fact& f = (*s)->log().at(i);
      // The first store to hold a (dev, seq) sets the expected content, and emplace leaves it
      // unchanged when another store brings the same key, so the next line compares the two.
      auto [it, fresh] = all.emplace(std::make_pair(f.dev.str(), f.seq), write_fact(f));
      EXPECT_EQ(it->second, write_fact(f)) << "two contents under " << f.dev.str() << " " << f.seq;
    }
  for (TestStore* s : stores) {
    // `all` is the union of the three logs, so an equal size means this store lacks nothing and
    // holds nothing twice.
    EXPECT_EQ((*s)->log().size(), all.size()) << (*s)->device_id();
    auto journal = s->journal->load();
    ASSERT_OK(journal);
    std::set<std::pair<std::string, std::uint64_t>> seen;
    // The journal is checked apart from the log, since a fact received twice could be appended
    // twice there and not show in the log.
    for (const Fact& f : *journal) EXPECT_TRUE(seen.emplace(f.dev.str(), f.seq).second) << "a line twice";
    for (const char* e : {"e-d1", "e-d2", "e-d3"})
      EXPECT_EQ(write_fact(*(*s)->log().winner(e, "n/0")), write_fact(*a->log().winner(e, "n/0")));
  }
}

std::unique_ptr<CloudSync> drive_engine(const FakeDrive& cloud, const std::optional<std::string>& state) {
  auto e = std::make_unique<CloudSync>(std::make_unique<cloud::GoogleDrive>(cloud::GoogleSettings{"client", ""}),
                                       cloud::Tokens{cloud.access, kNow + 3'600'000, "refresh-1", std::nullopt},
                                       kNow);
  e->with_state(state);
  return e;
}

// The same exchange as over Dropbox, with the files of Google Drive, which are reached by id
// rather than by path.
TEST(SyncPass, OverGoogleDriveTheNextPassReadsTheChangesFeed) {
  FakeDrive cloud;
  cloud.page_size = 2;
  TestStore d1("d1"), d2("d2");
  write(d1, 5);
  write(d2, 3);
  std::optional<std::string> s1, s2;
  auto e1 = drive_engine(cloud, s1);
  ASSERT_OK(run(*e1, *d1, cloud, s1, Order::Shuffled));
  EXPECT_NE(e1->log_line().find("(full listing), facts 5 pushed"), std::string::npos) << e1->log_line();
  auto files = cloud.by_name();
  // The name carries the whole path with its slashes written as %2F. by_name() leads from that
  // name to the id under which `files` keeps the content.
  ASSERT_EQ(files.count("facts%2Fd1%2F000000000001-000000000005.jsonl"), 1u);
  EXPECT_EQ(cloud.files.at(files.find("facts%2Fd1%2F000000000001-000000000005.jsonl")->second).bytes,
            lines(*d1, "d1"));
  auto e2 = drive_engine(cloud, s2);
  ASSERT_OK(run(*e2, *d2, cloud, s2, Order::Reverse));
  auto e3 = drive_engine(cloud, s1);
  ASSERT_OK(run(*e3, *d1, cloud, s1));
  EXPECT_NE(e3->log_line().find("(changes since the cursor), facts 0 pushed / 3 pulled"), std::string::npos)
      << e3->log_line();
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
}

// Drive allows two files of one name. When their content is equal, the pass keeps the one created
// first, deletes the other and still takes in the facts.
TEST(SyncPass, TwoEqualFilesOfOneNameLeaveTheYoungerDeleted) {
  FakeDrive cloud;
  TestStore d1("d1");
  std::string body;
  for (std::uint64_t n = 1; n <= 2; ++n) body += write_fact(fact("d2", n, 1000, "x", "a/" + std::to_string(n), 1)) + "\n";
  const std::string name = "facts%2Fd2%2F000000000001-000000000002.jsonl";
  const std::string older = cloud.add(name, body, "2026-01-01T00:00:00.000Z");
  cloud.add(name, body, "2026-01-01T00:00:09.000Z");  // an upload whose answer was lost, sent again
  std::optional<std::string> st;
  auto e = drive_engine(cloud, st);
  ASSERT_OK(run(*e, *d1, cloud, st));
  auto files = cloud.by_name();
  ASSERT_EQ(files.count(name), 1u);
  EXPECT_EQ(files.find(name)->second, older);
  EXPECT_TRUE(range_map_contains(d1->log().loaded(), "d2", 2));
  // With the younger file gone, the saved state has no duplicates left to carry into the next
  // pass.
  EXPECT_EQ(st->find("duplicates"), std::string::npos) << *st;
}

}  // namespace
}  // namespace orvane::testing
