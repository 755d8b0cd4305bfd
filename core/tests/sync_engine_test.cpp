// The sync engine through whole passes against an in-memory Dropbox: the
// answers handed back in order, in reverse and shuffled; rate limits and
// missing answers; token refresh; short batches and the notice task.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "store/listing.h"
#include "support/fake_dropbox.h"
#include "support/fake_drive.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "sync/cloud_sync.h"

namespace orvane::testing {
namespace {

using sync::CloudSync;

enum class Order { InTurn, Reverse, Shuffled };

std::unique_ptr<CloudSync> engine(const FakeDropbox& cloud, const std::optional<std::string>& state,
                                  std::int64_t now = kNow, std::int64_t expires = kNow + 3'600'000) {
  auto e = std::make_unique<CloudSync>(std::make_unique<cloud::Dropbox>(cloud::DropboxSettings{"app"}),
                                       cloud::Tokens{cloud.access, expires, "refresh-1", std::nullopt}, now);
  e->with_state(state);
  return e;
}

// The host loop: every request handed out is answered by the fake, the
// answers of one round given back in the order asked.
template <class Cloud>
Result<void> run(CloudSync& e, Store& s, Cloud& cloud, std::optional<std::string>& state,
                 Order order = Order::InTurn, unsigned seed = 1) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 100000; ++round) {
    ORV_ASSIGN(std::vector<SyncRequest> out, e.start(s));
    if (e.in_flight() == 0) return {};
    std::vector<std::pair<std::uint64_t, HttpResponse>> answers;
    for (const SyncRequest& r : out) answers.emplace_back(r.tag, cloud.handle(r.request));
    if (order == Order::Reverse) std::reverse(answers.begin(), answers.end());
    if (order == Order::Shuffled) std::shuffle(answers.begin(), answers.end(), rng);
    for (auto& [tag, a] : answers) {
      auto r = e.answer(s, tag, std::move(a), s.now());
      if (auto t = e.take_state()) state = *t;
      if (!r.ok()) return r.error();
    }
  }
  return Error::sync("sync interrupted: too many requests");
}

void write(TestStore& s, int n) {
  for (int i = 0; i < n; ++i) ASSERT_OK(s->w1("e-" + s->device_id(), "n/" + std::to_string(i), json::Value(i)));
}

std::string lines(const Store& s, const std::string& dev) {
  std::string out;
  for (std::size_t i = 0; i < s.log().size(); ++i)
    if (s.log().at(i).dev == dev) out += write_fact(s.log().at(i)) + "\n";
  return out;
}

TEST(SyncPass, TwoDevicesMeetThroughTheFolder) {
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
    EXPECT_EQ(e1->log_line(),
              "Dropbox sync: 2 requests (full listing), facts 5 pushed / 0 pulled, attachments 0 pushed / 0 pulled, "
              "0 files to retry");
    ASSERT_TRUE(s1);
    EXPECT_NE(s1->find(R"("version":2,"device":"d1","cloud":"Dropbox")"), std::string::npos) << *s1;
    EXPECT_NE(s1->find(R"("cursor":)"), std::string::npos) << *s1;
    EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
    EXPECT_EQ(cloud.folder().at("facts/d1/000000000001-000000000005.jsonl"), lines(*d1, "d1"));

    auto e2 = engine(cloud, s2);
    ASSERT_OK(run(*e2, *d2, cloud, s2, order));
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
    EXPECT_EQ(e4->log_line().substr(0, 26), "Dropbox sync: 1 request (c");
  }
}

TEST(SyncPass, RateLimitsSlowDownThenFail) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::optional<std::string> st;
  auto e = engine(cloud, st);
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
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{0, 500, 1000, 2000, 4000, 8000, 16000, 32000}));
  ASSERT_TRUE(e->failure());
  EXPECT_EQ(failure_kind_word(e->failure()->kind), "rate_limited");
  EXPECT_EQ(failure_step_word(e->failure()->step), "listing");
  EXPECT_EQ(e->failure()->status, 429);
  EXPECT_EQ(e->failure()->error_tag, "too_many_requests");
  EXPECT_EQ(e->in_flight(), 0u);
}

TEST(SyncPass, MissingAnswers) {
  FakeDropbox cloud;
  TestStore d1("d1");
  std::optional<std::string> st;
  auto e = engine(cloud, st);
  auto out = e->start(*d1);
  ASSERT_OK(out);
  auto r = e->no_response(out->front().tag, "connection refused", d1->now());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "sync: network: Dropbox did not answer: connection refused");
  EXPECT_EQ(failure_kind_word(e->failure()->kind), "network");
  EXPECT_FALSE(e->failure()->status);
}

TEST(SyncPass, AnExpiredTokenIsRefreshedFirstAndA401Once) {
  FakeDropbox cloud;
  TestStore d1("d1");
  write(d1, 2);
  std::optional<std::string> st;
  auto e = engine(cloud, st, kNow, kNow + 119'999);
  EXPECT_EQ(e->step(), sync::Step::Refresh);
  auto out = e->start(*d1);
  ASSERT_OK(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_TRUE(out->front().request.url.ends_with("/oauth2/token"));
  ASSERT_OK(e->answer(*d1, out->front().tag, cloud.handle(out->front().request), d1->now()));
  ASSERT_OK(run(*e, *d1, cloud, st));
  EXPECT_EQ(e->tokens().access, cloud.access);

  // A 401 in a pass refreshes once; a second fails it as unauthorized.
  cloud.access = "rotated";
  auto again = engine(cloud, st);
  cloud.access = "token-9";
  ASSERT_OK(run(*again, *d1, cloud, st));
  EXPECT_EQ(again->tokens().access, cloud.access);
  cloud.unauthorized_next = 2;
  auto twice = engine(cloud, st);
  ASSERT_FALSE(run(*twice, *d1, cloud, st).ok());
  EXPECT_EQ(failure_kind_word(twice->failure()->kind), "unauthorized");
}

TEST(SyncPass, AShortBatchFailsAndANoticeComesAtTheThirdPass) {
  FakeDropbox cloud;
  TestStore d1("d1"), d2("d2");
  write(d2, 4);
  std::optional<std::string> s1, s2;
  auto e2 = engine(cloud, s2);
  ASSERT_OK(run(*e2, *d2, cloud, s2));
  const std::string name = "facts/d2/000000000001-000000000004.jsonl";
  cloud.cut_last_line_of = name;
  auto notices = [&] {
    std::size_t n = 0;
    for (const ListedItem& li : listing::list_rows(*d1, Caller{})) n += li.title == "A sync file is in error";
    return n;
  };
  for (int pass = 1; pass <= 4; ++pass) {
    auto e = engine(cloud, s1);
    ASSERT_OK(run(*e, *d1, cloud, s1));
    ASSERT_EQ(e->file_errors().size(), 1u) << pass;
    EXPECT_EQ(e->file_errors()[0].reason, "the answer is shorter than the file");
    EXPECT_EQ(notices(), pass >= 3 ? 1u : 0u) << pass;
  }
  EXPECT_TRUE(range_map_contains(d1->log().loaded(), "d2", 3));
  EXPECT_FALSE(range_map_contains(d1->log().loaded(), "d2", 4));
}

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

TEST(SyncPass, AnOwnBatchTheCloudHoldsShortIsWrittenAgainWhole) {
  FakeDropbox cloud;
  TestStore d1("d1");
  write(d1, 4);
  std::string short_text;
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
  EXPECT_NE(st->find(R"("vouched":[[1,4]])"), std::string::npos) << *st;
}

std::unique_ptr<CloudSync> drive_engine(const FakeDrive& cloud, const std::optional<std::string>& state) {
  auto e = std::make_unique<CloudSync>(std::make_unique<cloud::GoogleDrive>(cloud::GoogleSettings{"client", ""}),
                                       cloud::Tokens{cloud.access, kNow + 3'600'000, "refresh-1", std::nullopt},
                                       kNow);
  e->with_state(state);
  return e;
}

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
  EXPECT_EQ(st->find("duplicates"), std::string::npos) << *st;
}

}  // namespace
}  // namespace orvane::testing
