// Locks, runs and snoozes, and the what's-next feed: what is written, what
// is served to whom, and when failing work is escalated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/recurrence.h"
#include "model/when.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/serving/serving.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;
const std::string kAgentExec = R"({"type":"agent"})";

// A daily item due at `due`.
Rows daily_at(std::int64_t due) {
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  return {{"recurrence", daily.to_json()}, {"due", time::When::fixed(due, due).to_json()}};
}
Rows with(Rows a, Rows b) {
  for (auto& r : b) a.push_back(std::move(r));
  return a;
}

// The facts this store wrote after position `from`, as "entity attr".
std::vector<const Fact*> written_since(Store& s, std::size_t from) {
  std::vector<const Fact*> out;
  for (std::size_t i = from; i < s.log().size(); ++i) out.push_back(&s.log().at(i));
  return out;
}

std::vector<Comment> decisions(Store& s, std::string_view id) {
  auto item = s.get_item(id);
  EXPECT_OK(item);
  std::vector<Comment> out;
  if (!item.ok()) return out;
  for (const Comment& c : item.value().comments)
    if (c.kind == CommentKind::DecisionRequest) out.push_back(c);
  return out;
}

std::vector<std::string> ids(const std::vector<whats_next::Suggestion>& feed) {
  std::vector<std::string> out;
  for (const auto& s : feed) out.push_back(s.item.id);
  return out;
}

struct ServeTest : ::testing::Test {
  TestStore t;
  void SetUp() override {
    t.w("agent-1", "kind", R"("participant")");
    t.w("agent-1", "type", R"("agent")");
    t.w("ann", "kind", R"("participant")");
    t.w("ann", "type", R"("human")");
    t.w("svc", "kind", R"("participant")");
    t.w("svc", "type", R"("service")");
  }
  std::string agent_task(std::string id, Rows extra = {}) {
    extra.emplace_back("executor", J(kAgentExec));
    extra.emplace_back("title", json::Value(id));
    return t.item(id, "task", std::move(extra));
  }
  // A lock of another device, taken at `at` and ending at `until`.
  void remote_lock(std::string_view id, std::int64_t at, std::int64_t until) {
    t.remote(id, "lock_by", R"("lock:remote)" + std::to_string(at) + "\"", at);
    t.remote(id, "lock_until", std::to_string(until), at);
  }
};

TEST_F(ServeTest, AgentFeedLeavesOutLockedUnrefinedAndJustCompletedAndLocksTheFirst) {
  agent_task("a-plain", with({{"priority", json::Value("high")}}, daily_at(kNow - kHour)));
  agent_task("b-second", {{"estimated_minutes", json::Value(15)}});
  agent_task("c-locked");
  remote_lock("c-locked", kNow - kMin, kNow + kHour);
  t.item("d-unrefined", "ticket", {{"executor", J(kAgentExec)}, {"refined", json::Value(false)}});
  agent_task("e-human-work");
  t.w("e-human-work", "executor", R"({"type":"human"})");
  agent_task("f-daily", with(daily_at(kNow - 24 * kHour),
                             {{"completion/" + std::to_string(kNow - 24 * kHour),
                               J("{\"done_at\":" + std::to_string(kNow - 2 * kMin) + "}")}}));

  const std::size_t before = t->log().size();
  auto feed = serving::whats_next(*t, "agent-1", {});
  ASSERT_TRUE(feed.ok()) << feed.error().message();
  const auto got = ids(feed.value());
  for (const char* left_out : {"c-locked", "d-unrefined", "e-human-work", "f-daily"})
    EXPECT_EQ(std::count(got.begin(), got.end(), left_out), 0) << left_out;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "a-plain");
  ASSERT_EQ(std::count(got.begin(), got.end(), "b-second"), 1);

  const auto& first = feed.value().front();
  ASSERT_TRUE(first.item.lock.has_value());
  const std::string suffix = " · locked for you (lock " + first.item.lock->code + ")";
  ASSERT_GE(first.reason.size(), suffix.size());
  EXPECT_EQ(first.reason.substr(first.reason.size() - suffix.size()), suffix);
  EXPECT_EQ(first.reason.rfind("overdue by 1 h · priority high · any agent · rank 1 · locked", 0), 0u) << first.reason;
  EXPECT_EQ(first.item.lock->code.size(), 4u);
  for (std::size_t i = 1; i < feed.value().size(); ++i)
    EXPECT_EQ(feed.value()[i].reason.find("locked for you"), std::string::npos);
  for (std::size_t i = 1; i < feed.value().size(); ++i) {
    if (feed.value()[i].item.id == "b-second") {
      EXPECT_EQ(feed.value()[i].reason,
                "empty (ranked as medium) · any agent · ≈ 15 min · rank " + std::to_string(i + 1));
    }
  }

  // The lock facts on the item and the served record on the session.
  std::string token;
  std::int64_t until = 0;
  bool served = false;
  for (const Fact* f : written_since(*t, before)) {
    if (f->e == "a-plain" && f->a == "lock_by") token = f->v.get<std::string>();
    if (f->e == "a-plain" && f->a == "lock_until") until = f->v.get<std::int64_t>();
    if (f->e == "session:dev-a" && f->a == "served:a-plain") {
      served = true;
      EXPECT_TRUE(json::equal(f->v, J("{\"start\":" + std::to_string(kNow - kHour) + "}")));
    }
  }
  EXPECT_EQ(token.rfind("lock:", 0), 0u);
  EXPECT_EQ(token.size(), 5u + t->new_id_at(kNow).size());
  EXPECT_EQ(until, kNow + 3600000);
  EXPECT_TRUE(served);
  EXPECT_EQ(first.item.lock->holder, token);

  // The agent is not served what it locked a moment ago.
  t.clock->advance(kMin);
  auto again = serving::whats_next(*t, "agent-1", {});
  ASSERT_OK(again);
  const auto got2 = ids(again.value());
  EXPECT_EQ(std::count(got2.begin(), got2.end(), "a-plain"), 0);
  // Ten minutes after its completion the recurring item is served again.
  t.clock->advance(10 * kMin);
  serving::WhatsNextOptions look;
  look.no_lock = true;
  auto later = serving::whats_next(*t, "agent-1", look);
  ASSERT_OK(later);
  const auto got3 = ids(later.value());
  EXPECT_EQ(std::count(got3.begin(), got3.end(), "f-daily"), 1);
}

// The answer as text, and as the items and reasons, of one store and of a
// store freshly loaded from its facts: a store that answered before must
// answer after a write, a sync or time passing as a fresh one does.
std::string feed_text(Store& s, const serving::WhatsNextOptions& o) {
  std::string out;
  auto written = serving::whats_next_written(s, "agent-1", o, [](const Item& item, std::string& text) {
    text += json::write(item.to_json());
  });
  EXPECT_OK(written);
  if (!written.ok()) return out;
  for (const auto& row : written.value().rows) out += row.id + "\n" + row.text + "\n" + row.reason + "\n";
  auto feed = serving::whats_next(s, "agent-1", o);
  EXPECT_OK(feed);
  if (!feed.ok()) return out;
  for (const auto& row : feed.value()) out += "=" + json::write(row.item.to_json()) + "\n" + row.reason + "\n";
  return out;
}

TEST_F(ServeTest, AnAnswerAfterWritesAndTimeEqualsAFreshStoresAnswer) {
  agent_task("a-due", daily_at(kNow + 2 * kHour));
  agent_task("b-locked");
  remote_lock("b-locked", kNow - kMin, kNow + kHour);
  agent_task("c-snoozed");
  ASSERT_OK(locks::snooze(*t, "c-snoozed", kNow + 90 * kMin, std::nullopt));
  agent_task("d-daily", with(daily_at(kNow - 24 * kHour),
                             {{"completion/" + std::to_string(kNow - 24 * kHour),
                               J("{\"done_at\":" + std::to_string(kNow - 2 * kMin) + "}")}}));
  agent_task("e-later", {{"available", time::When::fixed(kNow + 3 * kHour, kNow + 3 * kHour).to_json()}});
  agent_task("f-plain", {{"estimated_minutes", json::Value(20)}});
  serving::WhatsNextOptions look;
  look.no_lock = true;
  auto same_as_fresh = [&](const char* step) {
    const std::string mine = feed_text(*t, look);
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(mine, feed_text(*fresh, look)) << step;
    return mine;
  };
  const std::string first = same_as_fresh("at first");
  EXPECT_NE(first.find("f-plain"), std::string::npos);

  // A write of this store and a fact of another device.
  agent_task("g-new", {{"priority", json::Value("urgent")}});
  t.w("f-plain", "priority", R"("low")");
  t.remote("a-due", "title", R"("renamed")", kNow + 1);
  const std::string written = same_as_fresh("after writes");
  EXPECT_NE(written, first);
  EXPECT_NE(written.find("g-new"), std::string::npos);

  // Time alone: the lock and the snooze run out, the recurring item is
  // served again, the due time comes closer and passes.
  for (std::int64_t step : {kMin, 15 * kMin, kHour, 2 * kHour}) {
    const std::string before = feed_text(*t, look);
    t.clock->advance(step);
    EXPECT_NE(same_as_fresh("after time passed"), before) << step;
  }
  const std::string late = feed_text(*t, look);
  for (const char* id : {"b-locked", "c-snoozed", "d-daily", "e-later"}) EXPECT_NE(late.find(id), std::string::npos) << id;
  EXPECT_NE(late.find("overdue by"), std::string::npos);
}

TEST_F(ServeTest, WhoIsServedWhatAndHowLongTheLockLasts) {
  t.item("for-people", "task", {{"title", json::Value("p")}});
  agent_task("for-agents");
  agent_task("ann-s", {{"assignee", json::Value("ann")}});
  t.w("ann-s", "executor", R"({"type":"human"})");

  // A service gets nothing and no lock.
  const std::size_t before = t->log().size();
  auto svc = serving::whats_next(*t, "svc", {});
  ASSERT_OK(svc);
  EXPECT_TRUE(svc.value().empty());
  EXPECT_EQ(t->log().size(), before);

  // Looking without a lock twice: the same feed, nothing written.
  serving::WhatsNextOptions look;
  look.no_lock = true;
  auto one = serving::whats_next(*t, "ann", look);
  auto two = serving::whats_next(*t, "ann", look);
  ASSERT_OK(one);
  ASSERT_OK(two);
  EXPECT_EQ(ids(one.value()), ids(two.value()));
  ASSERT_EQ(ids(one.value()), (std::vector<std::string>{"for-people", "ann-s"}));
  EXPECT_EQ(t->log().size(), before);
  EXPECT_NE(one.value().back().reason.find("assigned to you"), std::string::npos);
  EXPECT_NE(one.value().front().reason.find("any human"), std::string::npos);

  // The feed alone gives the same, and nothing for a service.
  EXPECT_EQ(ids(serving::serving_feed(*t, t->caller(), "ann", look, t->now())), ids(one.value()));
  EXPECT_TRUE(serving::serving_feed(*t, t->caller(), "svc", look, t->now()).empty());
  EXPECT_EQ(t->log().size(), before);

  // An unknown id is served like an agent.
  auto stranger = serving::whats_next(*t, "nobody", look);
  ASSERT_OK(stranger);
  EXPECT_EQ(ids(stranger.value()), (std::vector<std::string>{"for-agents"}));

  // A person at 23:30 local time (+60) keeps the lock to local midnight.
  const std::int64_t day = 86'400'000;
  const std::int64_t local_midnight_utc = (kNow / day + 5) * day - kHour;  // some local midnight
  t.clock->set(local_midnight_utc - 30 * kMin);
  serving::WhatsNextOptions human;
  human.utc_offset_min = 60;
  auto locked = serving::whats_next(*t, "ann", human);
  ASSERT_TRUE(locked.ok()) << locked.error().message();
  ASSERT_FALSE(locked.value().empty());
  ASSERT_TRUE(locked.value().front().item.lock.has_value());
  EXPECT_EQ(locked.value().front().item.lock->until, local_midnight_utc);
  // A person is served again what this access point locked.
  auto mine = serving::whats_next(*t, "ann", look);
  ASSERT_OK(mine);
  EXPECT_EQ(ids(mine.value()), ids(one.value()));
}

TEST_F(ServeTest, ServingOptionsNarrowTheFeed) {
  agent_task("long", {{"estimated_minutes", json::Value(90)}, {"priority", json::Value("urgent")}});
  agent_task("high", {{"priority", json::Value("high")}});
  agent_task("short", {{"estimated_minutes", json::Value(20)}});
  agent_task("assigned", {{"assignee", json::Value("agent-1")}});
  struct Case {
    const char* name;
    serving::WhatsNextOptions options;
    std::vector<std::string> expected;
  };
  serving::WhatsNextOptions minutes, tight, assigned;
  minutes.available_minutes = 30;
  tight.budget_tight = true;
  assigned.assigned_only = true;
  for (Case c : {Case{"available_minutes", minutes, {}}, Case{"budget_tight", tight, {"long"}},
                 Case{"assigned_only", assigned, {"assigned"}}}) {
    SCOPED_TRACE(c.name);
    c.options.no_lock = true;
    auto feed = serving::whats_next(*t, "agent-1", c.options);
    ASSERT_OK(feed);
    auto got = ids(feed.value());
    if (std::string(c.name) == "available_minutes") {
      EXPECT_EQ(std::count(got.begin(), got.end(), "long"), 0);
      EXPECT_EQ(std::count(got.begin(), got.end(), "short"), 1);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(ServeTest, ThreeFailedRunsOpenOneDecisionRequestInTheSystemsName) {
  agent_task("flaky");
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("agent-1");
  for (int i = 0; i < 3; ++i) {
    t.clock->advance(kMin);
    t.w("flaky", "last_run", R"({"ok":false,"message":"tests fail"})");
  }
  EXPECT_EQ(locks::run_state(*t, "flaky", t->now()).failures, 3u);
  ASSERT_OK(serving::whats_next(*t, "agent-1", {}));
  auto asked = decisions(*t, "flaky");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].author, "participant-orvane");
  EXPECT_EQ(asked[0].text, "Failed 3 times in a row: tests fail. Retry, change the task, or stop it?");
  const Fact* by = t->log().winner(asked[0].id, "kind");
  ASSERT_NE(by, nullptr);
  EXPECT_EQ(by->by, "participant-orvane");
  EXPECT_EQ(t->caller().author(), "agent-1");

  // No second request for the same streak, nor on a fourth failure.
  t.clock->advance(kMin);
  ASSERT_OK(serving::whats_next(*t, "agent-1", {}));
  t.w("flaky", "last_run", R"({"ok":false})");
  auto again = serving::escalate_failures(*t, "flaky");
  ASSERT_OK(again);
  EXPECT_FALSE(again.value());
  EXPECT_EQ(decisions(*t, "flaky").size(), 1u);
  // The item waits for the decision: it is not served.
  auto feed = serving::whats_next(*t, "agent-1", {});
  ASSERT_OK(feed);
  EXPECT_TRUE(feed.value().empty());
}

TEST_F(ServeTest, LocksThatRanOutEscalateUnlessAClosingCameBetween) {
  agent_task("stale");
  agent_task("reopened");
  for (int i = 1; i <= 3; ++i) {
    const std::int64_t at = kNow - 10 * kHour + i * 2 * kHour;
    remote_lock("stale", at, at + kHour);
    remote_lock("reopened", at, at + kHour);
    if (i == 2) {
      t.remote("reopened", "status", R"("done")", at + kHour + 1);
      t.remote("reopened", "status", R"("ready")", at + kHour + 2);
    }
  }
  ASSERT_OK(serving::whats_next(*t, "agent-1", {}));
  auto asked = decisions(*t, "stale");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text,
            "Failed 3 times in a row: the lock expired without a result. Retry, change the task, or stop it?");
  EXPECT_TRUE(decisions(*t, "reopened").empty());
  EXPECT_EQ(locks::run_state(*t, "reopened", t->now()).failures, 1u);
}

TEST_F(ServeTest, RunStateCountsExpiredLocksAndResetsOnSuccessAndClosing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> facts;  // attr, value at kNow + i min
    std::uint32_t failures;
    std::optional<std::string> message;
  };
  const std::string ended = std::to_string(kNow + 2 * kMin);
  const std::string open = std::to_string(kNow + 100 * kMin);
  const std::vector<Case> cases = {
      {"an expired lock is a failure", {{"lock", ended}}, 1, "the lock expired without a result"},
      {"a live lock is not", {{"lock", open}}, 0, std::nullopt},
      {"two expired locks, then a failed run",
       {{"lock", ended}, {"lock", std::to_string(kNow + 4 * kMin)}, {"last_run", R"({"ok":false,"message":"x"})"}},
       2, "x"},
      {"a renewal before the end is not a failure", {{"lock", open}, {"lock", ended}}, 1,
       "the lock expired without a result"},
      {"a release ends the lock", {{"lock", ended}, {"lock_by", "null"}}, 0, std::nullopt},
      {"a success resets", {{"last_run", R"({"ok":false})"}, {"last_run", R"({"ok":true})"}}, 0, std::nullopt},
      {"closing resets",
       {{"last_run", R"({"ok":false})"}, {"status", R"("done")"}, {"last_run", R"({"ok":false,"message":"y"})"}}, 1,
       "y"},
      {"completing an occurrence resets",
       {{"last_run", R"({"ok":false})"}, {"completion/1", "1"}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    s.item("x");
    std::int64_t at = kNow;
    for (const auto& f : c.facts) {
      at += kMin;
      if (f.first == "lock") {
        s.remote("x", "lock_by", "\"lock:r" + std::to_string(at) + "\"", at);
        s.remote("x", "lock_until", f.second, at);
      } else {
        s.remote("x", f.first, f.second, at);
      }
    }
    const auto st = locks::run_state(*s, "x", kNow + 50 * kMin);
    EXPECT_EQ(st.failures, c.failures);
    EXPECT_EQ(st.last_message, c.message);
    EXPECT_EQ(st.last_failure_at.has_value(), c.failures > 0);
  }
}

TEST_F(ServeTest, LocksReleasesSnoozesAndWakes) {
  agent_task("x", with(daily_at(kNow), {{"script", J(R"({"function":"ping","params":null})")}}));
  // Someone else's lock is refused unless its holder is named.
  remote_lock("x", kNow - kMin, kNow + kHour);
  auto refused = locks::release_lock(*t, "x", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), Error::invalid_value("lock", "locked by another access point").message());
  ASSERT_OK(locks::release_lock(*t, "x", std::string_view("lock:remote" + std::to_string(kNow - kMin))));
  EXPECT_FALSE(locks::lock_of(*t, "x", t->now()).has_value());
  EXPECT_FALSE(locks::release_lock(*t, "missing", std::nullopt).ok());

  // Our own lock, with the pending run usage handed over on release.
  Caller me;
  const Store::Acting acting = t->acting(me);
  auto token = locks::set_lock(*t, "x", kNow + kHour);
  ASSERT_OK(token);
  EXPECT_EQ(me.own_lock_tokens().count(token.value()), 1u);
  me.set_pending_run_usage(J(R"({"tokens":12})"));
  ASSERT_OK(locks::release_lock(*t, "x", std::nullopt));
  EXPECT_FALSE(locks::lock_of(*t, "x", t->now()).has_value());
  EXPECT_EQ(me.own_lock_tokens().count(token.value()), 0u);
  EXPECT_FALSE(me.pending_run_usage().has_value());
  ASSERT_NE(reads::value_of(*t, "x", "run_usage"), nullptr);
  EXPECT_TRUE(json::equal(*reads::value_of(*t, "x", "run_usage"), J(R"({"tokens":12})")));
  // Released by hand: not a failed run.
  EXPECT_EQ(locks::run_state(*t, "x", kNow + 2 * kHour).failures, 0u);

  // Snoozing: only into the future; it clears our lock; wake ends it.
  ASSERT_OK(locks::set_lock(*t, "x", kNow + kHour));
  auto past = locks::snooze(*t, "x", kNow, std::nullopt);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(), Error::invalid_value("until", "a snooze ends in the future").message());
  // With a script the item does not chain: the snooze covers only
  // this occurrence.
  ASSERT_OK(locks::snooze(*t, "x", kNow + kHour, std::string_view("  later  ")));
  EXPECT_TRUE(json::equal(*reads::value_of(*t, "x", "snooze"), J("{\"until\":" + std::to_string(kNow + kHour) +
                                                          ",\"reason\":\"later\",\"occurrence\":" +
                                                          std::to_string(kNow) + "}")));
  EXPECT_FALSE(locks::lock_of(*t, "x", t->now()).has_value());
  ASSERT_TRUE(locks::snooze_of(*t, "x", t->now()).has_value());
  ASSERT_OK(locks::wake(*t, "x"));
  EXPECT_FALSE(locks::snooze_of(*t, "x", t->now()).has_value());
  const std::size_t before = t->log().size();
  ASSERT_OK(locks::wake(*t, "x"));
  EXPECT_EQ(t->log().size(), before);
  EXPECT_FALSE(locks::snooze(*t, "missing", kNow + kHour, std::nullopt).ok());
  EXPECT_FALSE(locks::set_lock(*t, "missing", kNow + kHour).ok());
}

}  // namespace
}  // namespace orvane
