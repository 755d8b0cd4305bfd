// Locks, runs and snoozes, and the what's-next feed: what is written, what
// is served to whom, and when failing work is escalated.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log/file_journal.h"
#include "log/log_checkpoint.h"
#include "log/short_id.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/people/contexts.h"
#include "store/reads.h"
#include "store/serving/feed_cache.h"
#include "store/serving/feed_update.h"
#include "store/serving/locks.h"
#include "store/serving/passes.h"
#include "store/serving/smart_scores.h"
#include "store/serving/serving.h"
#include "store/items/status.h"
#include "store/time/goals.h"
#include "store/time/time_zone.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::add_participant;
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
  for (const auto& row : written.value().rows)
    out += row.id + "\n" + std::string(row.written()) + "\n" + row.reason + "\n";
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

// The agent's rows as one text, written for `kept_as` (none: never kept);
// each row the writer writes counts in `writes`.
std::string kept_text(Store& s, std::string_view kept_as, std::atomic<int>& writes,
                      std::string_view who = "agent-1") {
  serving::WhatsNextOptions look;
  look.no_lock = true;
  std::string out;
  auto written = serving::whats_next_written(
      s, who, look,
      [&writes](const Item& item, std::string& text) {
        ++writes;
        text += json::write(item.to_json());
      },
      kept_as);
  EXPECT_OK(written);
  if (written.ok())
    for (const auto& row : written.value().rows)
      out += row.id + "\n" + std::string(row.written()) + "\n" + row.reason + "\n";
  return out;
}

// An answer kept for a named writer is served again only while it is the
// answer a fresh store gives, and after a write that touched only items
// whose facts reach their own rows, only those rows are built again: every
// step compares the answer, as text, with a reopened store's and with the
// same store's answer written afresh.
TEST_F(ServeTest, AKeptAnswerIsServedAgainOnlyWhileItHolds) {
  // Due around the ends of "due soon" before and after the next UTC
  // midnight (the end of the day after tomorrow): past it the middle two
  // are due soon, their rows ranked higher, none built again; the last one
  // only two midnights later. A peer's, written an hour before, so their
  // writes' pauses are over.
  const std::int64_t midnight = (kNow / (24 * kHour) + 1) * 24 * kHour;
  for (const std::int64_t due : {midnight + 48 * kHour - 1, midnight + 48 * kHour, midnight + 72 * kHour - 1,
                                 midnight + 72 * kHour, midnight + 100 * kHour}) {
    const std::string id = "k-due-" + std::to_string(due - midnight);
    for (const auto& [a, v] : std::vector<std::pair<const char*, std::string>>{
             {"kind", R"("item")"},
             {"type", R"("task")"},
             {"title", json::write(json::Value(id))},
             {"executor", kAgentExec},
             {"due", json::write(time::When::fixed(due, due).to_json())},
             // Ranked last until due soon, first among the rest then.
             {"priority", due == midnight + 100 * kHour ? R"("low")" : R"("medium")"}})
      t.remote(id, a, v, kNow - kHour);
  }
  // A peer's daily row, locked later in this session.
  for (auto& [a, v] : with({{"kind", json::Value("item")},
                            {"type", json::Value("task")},
                            {"title", json::Value("k2-daily")},
                            {"executor", J(kAgentExec)}},
                           daily_at(kNow + 6 * kHour)))
    t.remote("k2-daily", a, json::write(v), kNow - kHour);
  agent_task("a-due", {{"due", time::When::fixed(kNow + 2 * kHour, kNow + 2 * kHour).to_json()}});
  agent_task("b-locked");
  remote_lock("b-locked", kNow - kMin, kNow + kHour);
  agent_task("c-snoozed");
  ASSERT_OK(locks::snooze(*t, "c-snoozed", kNow + 90 * kMin, std::nullopt));
  agent_task("e-later", {{"available", time::When::fixed(kNow + 3 * kHour, kNow + 3 * kHour).to_json()}});
  agent_task("f-plain", {{"estimated_minutes", json::Value(20)}});
  t.item("i-blocker", "task", {{"title", json::Value("blocker")}});
  agent_task("h-blocked", {{"blocked_by/i-blocker", json::Value(true)}});
  // A lock that runs out without a result is a failure, retried half an
  // hour later.
  agent_task("j-failing");
  remote_lock("j-failing", kNow - 10 * kMin, kNow + 20 * kMin);
  t.clock->set(kNow + kMin);

  std::atomic<int> writes{0};
  auto text_of = [&](Store& s, std::string_view kept_as, std::string_view who = "agent-1") {
    return kept_text(s, kept_as, writes, who);
  };
  // The kept answer, then how many rows the writer wrote for it.
  std::string kept;
  auto ask = [&] {
    writes = 0;
    kept = text_of(*t, "rows");
    return writes.load();
  };
  auto holds = [&](const char* step) {
    EXPECT_EQ(kept, text_of(*t, "")) << step;
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(kept, text_of(*fresh, "rows")) << step;
  };

  // The rows written: none when nothing the answer read has changed (or
  // only items no row is built for), a count when only touched items'
  // rows are built again, every row when the answer is built whole.
  constexpr int kWhole = -1;
  struct Step {
    const char* name;
    std::function<void()> change;
    int written;
    std::vector<const char*> served, not_served;
  };
  // A call that locks its first row, as an agent's whats_next does.
  auto lock_first = [&] {
    serving::WhatsNextOptions locking;
    auto locked = serving::whats_next_written(
        *t, "agent-1", locking, [](const Item& item, std::string& text) { text += json::write(item.to_json()); },
        "rows");
    EXPECT_OK(locked);
    return locked.ok() && locked->locked ? locked->locked->id : std::string();
  };
  // A peer's later occurrence of the daily row, written `at`.
  auto later_occurrence = [&](const char* id, int rank, std::int64_t due, std::int64_t at) {
    for (auto& [a, v] : with({{"kind", json::Value("item")},
                              {"type", json::Value("task")},
                              {"title", json::Value(id)},
                              {"executor", J(kAgentExec)},
                              {"previous", json::Value("k2-daily")},
                              {"occurrence", json::Value(rank)}},
                             daily_at(due)))
      t.remote(id, a, json::write(v), at);
  };
  const std::vector<Step> steps = {
      {"asked again", [] {}, 0, {"a-due", "f-plain"}, {"b-locked", "c-snoozed", "e-later", "h-blocked"}},
      {"a minute on, the due time nearer", [&] { t.clock->advance(kMin); }, 0, {"a-due"}, {}},
      // Past the first instant a row read might change, the rows whose
      // instant came are built again, up to the next local midnight.
      {"the failing lock runs out", [&] { t.clock->set(kNow + 25 * kMin); }, 2, {}, {"j-failing"}},
      {"a title of this store", [&] { t.w("f-plain", "title", R"("renamed")"); }, 1, {"f-plain"}, {}},
      {"a fact of another device", [&] { t.remote("a-due", "priority", R"("urgent")", kNow + 25 * kMin); }, 1,
       {"a-due"}, {}},
      // The rows that wait on it are built again.
      {"the blocker, another entity, is done", [&] { t.w("i-blocker", "status", R"("done")"); }, 1,
       {"h-blocked"}, {}},
      {"the participant renamed", [&] { t.w("agent-1", "name", R"("Robot")"); }, 0, {}, {}},
      // Another participant's type reaches what it wrote, none of it here;
      // the served one's, every row.
      {"another participant joins", [&] { t.w("agent-2", "kind", R"("participant")"); }, 0, {}, {}},
      // A ticket is refined when the bridge, a service by its name, wrote
      // its marked description.
      {"the bridge joins", [&] { add_participant(*t, "svc-bridge", "qor-stavel", "service"); }, 0, {}, {}},
      {"a ticket the bridge described",
       [&] {
         t.item("t-bridged", "ticket",
                {{"executor", J(kAgentExec)}, {"title", json::Value("bridged")}, {"status", json::Value("ready")}});
         ASSERT_OK(t->as(t->caller().as_author("svc-bridge"),
                         [&] { return t->w1("t-bridged", "description", json::Value("qor-stavel:angle")); }));
       },
       1, {"t-bridged"}, {}},
      {"the bridge retyped, the ticket not refined", [&] { t.w("svc-bridge", "type", R"("agent")"); }, 0, {},
       {"t-bridged"}},
      {"the bridge a service again", [&] { t.w("svc-bridge", "type", R"("service")"); }, 1, {"t-bridged"}, {}},
      // A type written as it stood changes nothing a row reads, whoever
      // wrote facts before; so does a deletion, as rows read ids.
      {"the bridge's and the served agent's types written as they stood",
       [&] {
         t.w("svc-bridge", "type", R"("service")");
         t.w("agent-1", "type", R"("agent")");
       },
       0, {"t-bridged"}, {}},
      {"the bridge, a person and the served agent deleted",
       [&] {
         t.w("svc-bridge", "deleted", "true");
         t.w("ann", "deleted", "true");
         t.w("agent-1", "deleted", "true");
       },
       0, {"t-bridged"}, {}},
      {"and brought back",
       [&] {
         for (const char* who : {"svc-bridge", "ann", "agent-1"}) t.w(who, "deleted", "false");
       },
       0, {"t-bridged"}, {}},
      {"the bridge renamed, the ticket not refined", [&] { t.w("svc-bridge", "name", R"("Mail")"); }, 0, {},
       {"t-bridged"}},
      {"a write undone",
       [&] {
         (void)t->atomically([&]() -> Result<void> {
           t.w("f-plain", "estimated_minutes", "5");
           EXPECT_NE(text_of(*t, "rows").find("\"estimated_minutes\":5"), std::string::npos);
           return Error::invalid_value("step", "undone");
         });
       },
       kWhole, {"f-plain"}, {}},
      // Undone before any answer read it: the answer stands as it was.
      {"a write undone, asked only after",
       [&] {
         (void)t->atomically([&]() -> Result<void> {
           t.w("f-plain", "estimated_minutes", "7");
           return Error::invalid_value("step", "undone");
         });
       },
       0, {"f-plain"}, {}},
      {"a write undone, then a title", [&] {
         (void)t->atomically([&]() -> Result<void> {
           t.w("a-due", "priority", R"("urgent")");
           return Error::invalid_value("step", "undone");
         });
         t.w("f-plain", "title", R"("renamed again")");
       }, 1, {"f-plain"}, {}},
      // The other lock ran out too, so its item waits for its retry.
      {"the lock runs out", [&] { t.clock->set(kNow + 61 * kMin); }, 4, {"j-failing"}, {"b-locked"}},
      {"the snooze and the retry run out", [&] { t.clock->set(kNow + 91 * kMin); }, 2, {"c-snoozed", "b-locked"},
       {}},
      // Past midnight "due soon" reaches a day further: the rows due in
      // that day move up, built as they were.
      {"the due time passes, past midnight", [&] { t.clock->set(kNow + 2 * kHour + 5 * kMin); }, 2,
       {"k-due-172799999", "k-due-172800000", "k-due-259199999", "k-due-259200000"}, {}},
      {"available", [&] { t.clock->set(kNow + 3 * kHour + kMin); }, 2, {"e-later"}, {}},
      {"a row snoozed for the hour",
       [&] {
         agent_task("g-snoozed");
         ASSERT_OK(locks::snooze(*t, "g-snoozed", kNow + 4 * kHour, std::nullopt));
       },
       0, {}, {"g-snoozed"}},
      // To the very instant its row might change next, each in turn (a
      // write's pause and a failure's retry after its facts), each answer a
      // fresh store's, up to its snooze's end.
      {"each instant its row might change, up to its snooze's end",
       [&] {
         for (int n = 0; n < 8; ++n) {
           const std::int64_t next = serving::entity_horizon(*t, "g-snoozed", t->now());
           if (next >= kNow + 4 * kHour) break;
           t.clock->set(next);
           ask();
           holds("an instant before the snooze's end");
           EXPECT_EQ(kept.find("g-snoozed\n{"), std::string::npos);
         }
         EXPECT_EQ(serving::entity_horizon(*t, "g-snoozed", t->now()), kNow + 4 * kHour);
         t.clock->set(kNow + 4 * kHour);
       },
       1, {"g-snoozed"}, {}},
      {"archived", [&] { t.w("f-plain", "archived", "true"); }, 0, {}, {"f-plain"}},
      {"brought back from the archive", [&] { t.w("f-plain", "archived", "false"); }, 1, {"f-plain"}, {}},
      {"asked again later", [] {}, 0, {}, {}},
      {"a new row", [&] { agent_task("m-new"); }, 1, {"m-new"}, {}},
      {"an item for people, no row of the agent's", [&] { t.item("n-people", "task", {}); }, 0, {},
       {"n-people"}},
      {"a row made urgent, ranked first", [&] { t.w("m-new", "priority", R"("urgent")"); }, 1, {"m-new"}, {}},
      {"the first row locked by a call that locks", [&] { EXPECT_EQ(lock_first(), "a-due"); }, 0, {"m-new"},
       {"a-due"}},
      {"the next one locked too", [&] { EXPECT_EQ(lock_first(), "m-new"); }, 0, {}, {"m-new"}},
      {"a row done", [&] { t.w("e-later", "status", R"("done")"); }, 0, {}, {"e-later"}},
      // The parent's row shows its children.
      {"a child under a row", [&] { agent_task("p-child", {{"parent", json::Value("j-failing")}}); }, 2,
       {"p-child", "j-failing"}, {}},
      {"asked again after it", [] {}, 0, {}, {}},
      // Each touched row goes where the listing's order puts it.
      {"a row with a key in its list", [&] { agent_task("q-keyed", {{"order/inbox", json::Value("m")}}); }, 1,
       {"q-keyed"}, {}},
      {"another with a key before it", [&] { agent_task("q-keyed-2", {{"order/inbox", json::Value("c")}}); }, 1,
       {"q-keyed-2"}, {}},
      {"the first key moved before the other", [&] { t.w("q-keyed", "order/inbox", R"("a")"); }, 1, {"q-keyed"},
       {}},
      {"a row due soon", [&] {
         agent_task("r-soon", {{"due", time::When::fixed(kNow + 5 * kHour, kNow + 5 * kHour).to_json()}});
       }, 1, {"r-soon"}, {}},
      // The two full codes share their first four characters: the second
      // lengthens the first one's short code, which its row shows, so both
      // rows are built again.
      {"a row whose code is near another's", [&] { agent_task("u-476"); }, 1, {"u-476"}, {}},
      {"the other made, the first one's code longer", [&] { agent_task("u-809"); }, 2, {"u-476", "u-809"}, {}},
      {"a row of high priority", [&] { agent_task("s-high", {{"priority", json::Value("high")}}); }, 1,
       {"s-high"}, {}},
      // A run reported reaches its own row: a failure waits for its retry,
      // a success lets the caller's lock go.
      {"a run failed on a row", [&] { ASSERT_OK(passes::report_run(*t, "q-keyed-2", false, "no luck")); }, 0, {},
       {"q-keyed-2"}},
      {"a run done on the locked row", [&] { ASSERT_OK(passes::report_run(*t, "a-due", true, std::nullopt)); }, 1,
       {"a-due"}, {}},
      {"a row scored", [&] { ASSERT_OK(smart_scores::set_smart_score(*t, "a-due", 80, "Worth it.")); }, 1,
       {"a-due"}, {}},
      // A project shows its items, but no project is served.
      {"a project made", [&] { t.item("w-project", "project", {}); }, 0, {}, {"w-project"}},
      {"a row in the project", [&] { agent_task("w-in", {{"parent", json::Value("w-project")}}); }, 1, {"w-in"}, {}},
      {"a row a member of the project", [&] { agent_task("w-member", {{"project/w-project", json::Value(true)}}); },
       1, {"w-member"}, {}},
      {"the row in the project done", [&] { t.w("w-in", "status", R"("done")"); }, 0, {}, {"w-in"}},
      // A milestone's status comes from its children.
      {"a milestone made", [&] { t.item("x-milestone", "milestone", {}); }, 0, {}, {}},
      {"a row in the milestone", [&] { agent_task("x-in", {{"parent", json::Value("x-milestone")}}); }, 1,
       {"x-in"}, {}},
      {"a row waiting on the milestone",
       [&] { agent_task("x-waits", {{"blocked_by/x-milestone", json::Value(true)}}); }, 0, {}, {"x-waits"}},
      {"the milestone's only row done, the row waiting on it served", [&] { t.w("x-in", "status", R"("done")"); },
       1, {"x-waits"}, {"x-in"}},
      {"the milestone's done row archived", [&] { t.w("x-in", "archived", "true"); }, 1, {"x-waits"}, {"x-in"}},
      {"the milestone renamed", [&] { t.w("x-milestone", "title", R"("M1")"); }, 0, {}, {}},
      {"the project renamed", [&] { t.w("w-project", "title", R"("P1")"); }, 0, {}, {}},
      // Rows written before their project (a peer's): its prefix shows in
      // their codes, and a made project builds them again.
      {"rows naming a project not made yet",
       [&] {
         agent_task("v-member", {{"project/v-project", json::Value(true)}});
         agent_task("v-child", {{"parent", json::Value("v-project")}});
       },
       2, {"v-member", "v-child"}, {}},
      {"the project made after them", [&] { t.item("v-project", "project", {{"prefix", json::Value("VP")}}); }, 2,
       {"v-member", "v-child"}, {"v-project"}},
      // A project's code shares its first four characters with a row's:
      // that row's short code grows, and its row is built again.
      {"a project whose code is near a row's",
       [&] {
         std::map<std::string, std::string> rows_by_code;
         for (const IndexedItem& e : t->index()->live())
           if (kept.find(e.id.str() + "\n{") != std::string::npos)
             rows_by_code.emplace(short_id::full_code(e.id.view()).substr(0, 4), e.id.str());
         for (int n = 0;; ++n) {
           const std::string id = "v-near-" + std::to_string(n);
           if (rows_by_code.count(short_id::full_code(id).substr(0, 4)) == 0) continue;
           t.item(id, "project", {});
           break;
         }
       },
       1, {}, {}},
      // Its members' codes show its prefix.
      {"the project's prefix changed", [&] { t.w("v-project", "prefix", R"("VX")"); }, 1, {"v-member"}, {}},
      {"a member with a child of its own", [&] {
         agent_task("v2-member", {{"project/v2-project", json::Value(true)}});
         agent_task("v2-grandchild", {{"parent", json::Value("v2-member")}});
       }, 2, {"v2-member", "v2-grandchild"}, {}},
      {"its project made", [&] { t.item("v2-project", "project", {{"prefix", json::Value("VQ")}}); },
       2, {"v2-member"}, {}},

      {"a row out of the project", [&] { t.w("w-member", "project/w-project", "null"); }, 1, {"w-member"}, {}},
      // A comment reaches its item's row alone.
      {"a comment on a row", [&] { ASSERT_OK(comments::comment(*t, "f-plain", "ann", "looked at it")); }, 1,
       {"f-plain"}, {}},
      {"a decision asked on a row",
       [&] { ASSERT_OK(comments::request_decision(*t, "f-plain", "ann", "this or that?")); }, 0, {},
       {"f-plain"}},
      {"the decision given",
       [&] {
         for (const Comment& c : decisions(*t, "f-plain"))
           ASSERT_OK(comments::resolve_decision(*t, c.id, "ann", "this"));
       },
       1, {"f-plain"}, {}},
      // A list's name and colour show in no row; its end may.
      {"a list made",
       [&] {
         t.w("l-list", "kind", R"("list")");
         t.w("l-list", "name", R"("Errands")");
       },
       0, {}, {}},
      {"a row in a list not made yet", [&] { agent_task("l2-row", {{"list", json::Value("l2-list")}}); }, 1,
       {"l2-row"}, {}},
      {"the list made after it", [&] {
         t.w("l2-list", "kind", R"("list")");
         t.w("l2-list", "name", R"("Later")");
       }, 0, {"l2-row"}, {}},
      // No row reads a context: the feed is listed without the reader's
      // contexts and its rows show none, so a row outside the asker's
      // current value is served still.
      {"a list made with a context value after its row",
       [&] {
         agent_task("l3-row", {{"list", json::Value("l3-list")}});
         ask();
         t.w("l3-list", "kind", R"("list")");
         t.w("l3-list", "context/ctx-work-personal", "true");
       },
       0, {"l3-row"}, {}},
      {"a value of its own on the row", [&] { t.w("l3-row", "context/ctx-work-chores", "true"); }, 1, {"l3-row"},
       {}},
      {"the agent's current value another one",
       [&] { ASSERT_OK(contexts::set_participant_context(*t, "agent-1", "ctx-work", "ctx-work-work")); }, 0,
       {"l3-row"}, {}},
      {"the people's current value the list's",
       [&] { ASSERT_OK(contexts::set_participant_context(*t, "ann", "ctx-work", "ctx-work-personal")); }, 0,
       {"l3-row"}, {}},
      {"the list's value deleted, the context renamed",
       [&] {
         ASSERT_OK(contexts::delete_context_value(*t, "ctx-work-personal"));
         ASSERT_OK(contexts::rename_context(*t, "ctx-work", "Area"));
       },
       0, {"l3-row"}, {}},
      {"the agent's heartbeat view, colour and capabilities, archived",
       [&] {
         t.w("agent-1", "heartbeat_view", R"("view-none")");
         t.w("agent-1", "color", R"("#336699")");
         t.w("agent-1", "capability/code", "true");
         t.w("agent-1", "archived", "true");
       },
       0, {"l3-row"}, {}},
      {"a row moved to the list", [&] { t.w("r-soon", "list", R"("l-list")"); }, 1, {"r-soon"}, {}},
      {"the list renamed", [&] { t.w("l-list", "name", R"("Chores")"); }, 0, {}, {}},
      {"the list deleted", [&] { t.w("l-list", "deleted", "true"); }, 0, {"r-soon"}, {}},
      // The system list's items are never served, while it stands.
      {"a row in the system list", [&] { agent_task("sys-row", {{"list", json::Value("list-system")}}); }, 0, {},
       {"sys-row"}},
      {"the system list written as a list", [&] { t.w("list-system", "kind", R"("list")"); }, 0, {},
       {"sys-row"}},
      {"the system list renamed", [&] { t.w("list-system", "name", R"("Machine")"); }, 0, {}, {"sys-row"}},
      {"the system list deleted", [&] { t.w("list-system", "deleted", "true"); }, 1, {"sys-row"}, {}},
      // Another session's first calls: no row reads its label, surface or key.
      {"another session labelled",
       [&] {
         t.w("session:s-other", "kind", R"("session")");
         t.w("session:s-other", "label", R"("fixing the build")");
       },
       0, {}, {}},
      {"its surface and key", [&] {
         t.w("session:s-other", "surface", R"("Codex")");
         t.w("session:s-other", "key", R"("key-1")");
       }, 0, {}, {}},
      // Nor the occurrences served in it: which one a series serves is read
      // from its items.
      {"an occurrence served in it", [&] { t.w("session:s-other", "served:r-soon", R"({"start":1})"); }, 0,
       {}, {}},
      // A lock on an item of a series notes its occurrence in this
      // session, the session's kind written again each time.
      {"the daily row locked here, its occurrence served",
       [&] { ASSERT_OK(locks::set_lock(*t, "k2-daily", t->now() + kHour)); }, 0, {}, {"k2-daily"}},
      {"let go and locked again",
       [&] {
         ASSERT_OK(locks::clear_lock(*t, "k2-daily"));
         ASSERT_OK(locks::set_lock(*t, "k2-daily", t->now() + kHour));
       },
       0, {}, {"k2-daily"}},
      {"its lock let go", [&] { ASSERT_OK(locks::clear_lock(*t, "k2-daily")); }, 1, {"k2-daily"}, {}},
      // Other writes to an item of a series move which of its items is
      // served: a peer's later occurrence is served in the first one's
      // place (not due yet, so neither is); done, the first one again.
      {"a later occurrence of the daily row",
       [&] { later_occurrence("k2-next", 2, kNow + 30 * kHour, kNow - kHour); },
       0, {}, {"k2-daily", "k2-next"}},
      {"the later one done, the first served again", [&] { t.w("k2-next", "status", R"("done")"); }, 1,
       {"k2-daily"}, {"k2-next"}},
      // A blocker's row shows what it blocks; what it blocks waits on it.
      {"a row blocked by another row", [&] { t.w("q-keyed", "blocked_by/s-high", "true"); }, 1, {"s-high"},
       {"q-keyed"}},
      {"the blocking row done, the other served again", [&] { t.w("s-high", "status", R"("done")"); }, 1,
       {"q-keyed"}, {"s-high"}},
      {"two rows related", [&] { t.w("u-476", "related_to/u-809", "true"); }, 2, {"u-476", "u-809"}, {}},
      // A row's rank reads its parents' place in the tree.
      {"a release in progress", [&] { t.item("y-release", "release", {}); }, 0, {}, {}},
      // Rows written before the milestone or release above them: a release
      // in progress ranks the work of its milestones first.
      {"a milestone and a row in it, before their release",
       [&] {
         t.item("y2-milestone", "milestone", {{"parent", json::Value("y2-release")}});
         agent_task("y2-row", {{"parent", json::Value("y2-milestone")}});
       },
       1, {"y2-row"}, {}},
      {"their release made", [&] { t.item("y2-release", "release", {}); }, 1, {"y2-row"}, {}},
      {"a row with a child, before their milestone",
       [&] {
         agent_task("y4-row", {{"parent", json::Value("y4-milestone")}});
         agent_task("y4-child", {{"parent", json::Value("y4-row")}});
       },
       2, {"y4-row", "y4-child"}, {}},
      {"the milestone made in the release",
       [&] { t.item("y4-milestone", "milestone", {{"parent", json::Value("y-release")}}); }, 2,
       {"y4-row", "y4-child"}, {}},
      {"a milestone made in the milestone the waiting row waits on",
       [&] { t.item("x3-milestone", "milestone", {{"parent", json::Value("x-milestone")}}); }, 0, {}, {}},
      {"a milestone in it", [&] { t.item("y-milestone", "milestone", {{"parent", json::Value("y-release")}}); },
       0, {}, {}},
      {"a row with a child", [&] {
         agent_task("z-parent");
         agent_task("z-child", {{"parent", json::Value("z-parent")}});
       }, 2, {"z-parent", "z-child"}, {}},
      {"the parent moved into the milestone, its child's rank with it",
       [&] { t.w("z-parent", "parent", R"("y-milestone")"); }, 2, {"z-parent", "z-child"}, {}},
      {"the milestone moved out of the release, the rows under it with it",
       [&] { t.w("y-milestone", "parent", R"("")"); }, 2, {"z-parent", "z-child"}, {}},
      {"and back", [&] { t.w("y-milestone", "parent", R"("y-release")"); }, 2, {"z-parent", "z-child"}, {}},
      {"the parent deleted, its child no longer in the release",
       [&] { t.w("z-parent", "deleted", "true"); }, 1, {"z-child"}, {"z-parent"}},
      // An item's type decides whether it is served, a ticket's
      // refinement, and for the rows under it a release in progress.
      {"a row retyped to a bug, in a bug's backlog", [&] { t.w("r-soon", "type", R"("bug")"); }, 0, {},
       {"r-soon"}},
      {"the bug ready", [&] { t.w("r-soon", "status", R"("ready")"); }, 1, {"r-soon"}, {}},
      {"a row retyped to a project, no longer served", [&] { t.w("q-keyed", "type", R"("project")"); }, 0, {},
       {"q-keyed"}},
      {"and a task again", [&] { t.w("q-keyed", "type", R"("task")"); }, 1, {"q-keyed"}, {}},
      {"a related row retyped to a ready ticket, not refined",
       [&] {
         t.w("u-476", "type", R"("ticket")");
         t.w("u-476", "status", R"("ready")");
       },
       1, {"u-809"}, {"u-476"}},
      {"and a task again, both rows built", [&] { t.w("u-476", "type", R"("task")"); }, 2, {"u-476", "u-809"}, {}},
      {"a milestone in the release with a row under it",
       [&] {
         t.item("y6-milestone", "milestone", {{"parent", json::Value("y-release")}});
         agent_task("y6-row", {{"parent", json::Value("y6-milestone")}});
       },
       1, {"y6-row"}, {}},
      {"the milestone turned into a task, the row under it out of the release",
       [&] { t.w("y6-milestone", "type", R"("task")"); }, 1, {"y6-row"}, {"y6-milestone"}},
      {"and a milestone again", [&] { t.w("y6-milestone", "type", R"("milestone")"); }, 1, {"y6-row"}, {}},
      {"an hour on, the writes' pauses over", [&] { t.clock->advance(kHour); }, 23, {}, {}},
      // Two midnights at once, a row written before them: "due soon" ends
      // two days further, the rows due up to then move up as they were.
      {"two midnights at once, a row retitled before them",
       [&] {
         t.w("f-plain", "title", R"("renamed at night")");
         t.clock->set(midnight + 48 * kHour + 30 * kMin);
       },
       // Its own row, those due or locked until in the two days between
       // (the daily row's next occurrence among them).
       7, {"f-plain", "k-due-172800000", "k-due-259200000", "k-due-360000000", "k2-daily"}, {}},
      // Any other write to an item of a series builds again the open
      // items of its series with a rule (the one served is chosen among
      // them) and what the write reaches otherwise.
      {"the daily row retitled", [&] { t.w("k2-daily", "title", R"("k2 renamed")"); }, 1, {"k2-daily"},
       {"k2-next"}},
      {"commented", [&] { ASSERT_OK(comments::comment(*t, "k2-daily", "ann", "on it")); }, 1, {"k2-daily"}, {}},
      {"its due moved",
       [&] { t.w("k2-daily", "due", json::write(time::When::fixed(t->now() + kHour, t->now() + kHour).to_json())); },
       1, {"k2-daily"}, {}},
      {"a later occurrence of it made, due in a day: neither served",
       [&] { later_occurrence("k2-third", 3, t->now() + 30 * kHour, t->now() - kHour); },
       0, {}, {"k2-daily", "k2-third"}},
      {"its due moved to a minute ago, served in the first one's place",
       [&] {
         t.remote("k2-third", "due", json::write(time::When::fixed(t->now() - kMin, t->now() - kMin).to_json()),
                  t->now() - kHour + 1);
       },
       1, {"k2-third"}, {"k2-daily"}},
      {"its rule taken off, the first served again",
       [&] { t.remote("k2-third", "recurrence", "null", t->now() - kHour + 2); }, 1, {"k2-daily"}, {"k2-third"}},
      {"its rule given back",
       [&] { t.remote("k2-third", "recurrence", json::write(daily_at(0).front().second), t->now() - kHour + 3); }, 1,
       {"k2-third"}, {"k2-daily"}},
      {"the first one's rule rewritten, weekly",
       [&] {
         t.w("k2-daily", "recurrence",
             json::write(Recurrence{1, RecurrenceUnit::Week, RecurrenceBase::Due, {}}.to_json()));
       },
       1, {"k2-third"}, {"k2-daily"}},
      {"the served one done, the first one's history taken on",
       [&] { ASSERT_OK(status::set_status(*t, "k2-third", "done")); }, 0, {}, {"k2-third", "k2-daily"}},
      // Linked to another item, the items after it may move to another
      // series: built whole.
      {"the first one linked after another row", [&] { t.w("k2-daily", "previous", R"("f-plain")"); }, kWhole, {},
       {"k2-third"}},
      {"a row with a due time in another's", [&] {
         agent_task("o-refers", {{"due", time::When::reference("a-due", time::Output::Due).to_json()}});
       }, 1, {"o-refers"}, {}},
      {"asked again, its time read from another row", [] {}, 0, {}, {}},
      {"the other row's due time moved, built whole",
       [&] {
         ASSERT_OK(t->w1("a-due", "due", time::When::fixed(kNow + 3 * kHour, kNow + 3 * kHour).to_json()));
       },
       kWhole, {"o-refers"}, {}},
      // A recurring row holds until its occurrence's times: kept when
      // asked again (built whole here for the row whose time refers).
      {"a recurring row", [&] { agent_task("k-daily", daily_at(kNow + 5 * kHour)); }, kWhole, {"k-daily"}, {}},
      {"asked again with it", [] {}, 0, {"k-daily"}, {}},
  };
  ask();
  holds("at first");
  for (const Step& step : steps) {
    const std::string before = kept;
    step.change();
    const int wrote = ask();
    if (step.written == kWhole)
      EXPECT_GT(wrote, 1) << step.name;
    else
      EXPECT_EQ(wrote, step.written) << step.name;
    holds(step.name);
    for (const char* id : step.served) EXPECT_NE(kept.find(std::string(id) + "\n{"), std::string::npos) << step.name << " " << id;
    for (const char* id : step.not_served) EXPECT_EQ(kept.find(std::string(id) + "\n{"), std::string::npos) << step.name << " " << id;
  }
  EXPECT_NE(kept.find("overdue by"), std::string::npos);

  // Another participant, another time zone: another question.
  t.w("k-daily", "deleted", "true");
  t.item("l-for-people", "task", {{"title", json::Value("for people")}});
  ask();
  writes = 0;
  const std::string anns = text_of(*t, "rows", "ann");
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(anns, text_of(*t, "", "ann"));
  EXPECT_NE(anns.find("l-for-people"), std::string::npos);
  EXPECT_EQ(anns.find("a-due"), std::string::npos);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(kept.find("l-for-people"), std::string::npos);
  ASSERT_OK(time_zone::set_time_zone(*t, "Pacific/Kiritimati"));
  EXPECT_GT(ask(), 0);
  EXPECT_EQ(kept, text_of(*t, ""));
}

// The participant served written to: made one after it was served (an id
// that is none is served as an agent), its type written as it stood, then
// a person's and an agent's again. Whom the answer serves is in its key,
// so only the rows its type reaches otherwise (what it wrote) are built
// again while it stays an agent; each answer a reopened store's.
TEST_F(ServeTest, AKeptAnswerFollowsItsParticipantWhileItServesTheSameKind) {
  agent_task("a-plain");
  agent_task("b-written");
  t.item("c-for-people", "task", {{"title", json::Value("for people")}});
  t.clock->set(kNow + kHour);
  std::atomic<int> writes{0};
  std::string kept;
  auto ask = [&] {
    writes = 0;
    kept = kept_text(*t, "rows", writes, "bot-2");
    return writes.load();
  };
  constexpr int kWhole = -1;
  struct Step {
    const char* name;
    std::function<void()> change;
    int written;
    const char* served;
  };
  const std::vector<Step> steps = {
      {"a row it retitled before it was a participant",
       [&] {
         ASSERT_OK(t->as(t->caller().as_author("bot-2"),
                         [&] { return t->w1("b-written", "title", json::Value("retitled")); }));
       },
       1, "a-plain"},
      {"made a participant, an agent: the row it wrote to",
       [&] {
         t.w("bot-2", "kind", R"("participant")");
         t.w("bot-2", "type", R"("agent")");
       },
       1, "a-plain"},
      {"its type and kind written as they stood",
       [&] {
         t.w("bot-2", "type", R"("agent")");
         t.w("bot-2", "kind", R"("participant")");
       },
       0, "a-plain"},
      {"a person now, served a person's rows", [&] { t.w("bot-2", "type", R"("human")"); }, kWhole,
       "c-for-people"},
      {"an agent again", [&] { t.w("bot-2", "type", R"("agent")"); }, kWhole, "a-plain"},
  };
  EXPECT_GT(ask(), 1);
  for (const Step& step : steps) {
    step.change();
    t.clock->advance(kMin);
    const int wrote = ask();
    if (step.written == kWhole)
      EXPECT_GT(wrote, 0) << step.name;
    else
      EXPECT_EQ(wrote, step.written) << step.name;
    std::atomic<int> unused{0};
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(kept, kept_text(*fresh, "rows", unused, "bot-2")) << step.name;
    EXPECT_NE(kept.find(std::string(step.served) + "\n{"), std::string::npos) << step.name;
  }
}

// Rows whose time comes at once, and one write to rows, are followed up
// to a share of the answer's rows, those rows alone built again; one more,
// and the answer is built whole. Each answer a reopened store's.
TEST_F(ServeTest, AKeptAnswerFollowsAShareOfItsRowsAndIsBuiltWholePastIt) {
  // Just past a UTC midnight, so that none comes before the next day.
  const std::int64_t start = (kNow / (24 * kHour) + 1) * 24 * kHour + kMin;
  const std::size_t rows = 2400, most = serving::most_followed(rows);
  ASSERT_GT(most, 256u) << "the share is to reach past the fewest followed";
  // A peer's rows, written two hours before: `most` of them due in an
  // hour, one more than that in three hours.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string id = "r-" + std::to_string(10'000 + i);
    std::vector<std::pair<const char*, std::string>> facts = {
        {"kind", R"("item")"}, {"type", R"("task")"}, {"title", json::write(json::Value(id))}, {"executor", kAgentExec}};
    const std::int64_t due = i < most ? start + kHour : i < 2 * most + 1 ? start + 3 * kHour : 0;
    if (due) facts.emplace_back("due", json::write(time::When::fixed(due, due).to_json()));
    for (const auto& [a, v] : facts) t.remote(id, a, v, start - 2 * kHour);
    ids.push_back(id);
  }
  t.clock->set(start);
  std::atomic<int> writes{0};
  std::string kept;
  auto ask = [&] {
    writes = 0;
    kept = kept_text(*t, "rows", writes);
    return static_cast<std::size_t>(writes.load());
  };
  // The rows without a due time, from the last one back.
  auto retitled = [&](std::size_t n, const std::string& title) {
    ASSERT_OK(t->in_batch([&]() -> Result<void> {
      for (std::size_t i = 0; i < n; ++i) ORV_TRY(t->w1(ids[rows - 1 - i], "title", json::Value(title)));
      return {};
    }));
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t written;
  };
  const std::vector<Step> steps = {
      {"the due time of a share of the rows", [&] { t.clock->set(start + kHour + 1); }, most},
      {"the due time of one row more", [&] { t.clock->set(start + 3 * kHour + 1); }, rows},
      {"a share of the rows retitled", [&] { retitled(most, "retitled"); }, most},
      {"one row more retitled", [&] { retitled(most + 1, "retitled again"); }, rows},
  };
  EXPECT_EQ(ask(), rows);
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(ask(), step.written) << step.name;
    std::atomic<int> unused{0};
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(kept, kept_text(*fresh, "rows", unused)) << step.name;
  }
}

// A goal among the rows keeps the answer until its next period: its
// instances' writes build its row again (and theirs), not the answer
// whole; met, it leaves the answer, and comes back as its next period
// starts, by that row alone.
TEST_F(ServeTest, AKeptAnswerWithAGoalHoldsUntilItsNextPeriod) {
  agent_task("a-plain");
  const std::int64_t next_period = kNow + 50 * kMin;
  agent_task("g-goal", {{"frequency", json::Value{{"count", 2}, {"interval", 1}, {"unit", "hour"},
                                                  {"carry_over", false}, {"anchor", kNow - 10 * kMin}}}});
  agent_task("h-goal", {{"frequency", json::Value{{"count", 1}, {"interval", 1}, {"unit", "day"},
                                                  {"carry_over", false}, {"anchor", kNow - 24 * kHour}}}});
  std::atomic<int> writes{0};
  std::string kept;
  auto ask = [&] {
    writes = 0;
    kept = kept_text(*t, "rows", writes);
    return writes.load();
  };
  std::string planned;
  auto plan = [&](std::int64_t due) {
    auto made = goals::new_goal_instance(*t, "g-goal", time::When::fixed(due, due), false);
    ASSERT_OK(made);
    planned = *made;
  };
  // The rows written for each answer: none when it is kept as it was.
  struct Step {
    const char* name;
    std::function<void()> change;
    int written;
    bool goal_served;
  };
  const std::vector<Step> steps = {
      {"asked again", [] {}, 0, true},
      {"a minute on", [&] { t.clock->advance(kMin); }, 0, true},
      {"an instance planned in the next period", [&] { plan(next_period + 5 * kMin); }, 2, true},
      {"the goal marked done, counted now", [&] { ASSERT_OK(status::mark_done(*t, "g-goal")); }, 1, true},
      {"marked done again, met", [&] { ASSERT_OK(status::mark_done(*t, "g-goal")); }, 0, false},
      {"asked again, met", [] {}, 0, false},
      // The rows written to since the first answer, as their writes'
      // pauses end (the goal's among them, not served).
      {"half an hour on", [&] { t.clock->set(kNow + 33 * kMin); }, 3, false},
      {"a moment before its next period", [&] { t.clock->set(next_period - 1); }, 0, false},
      {"its next period", [&] { t.clock->set(next_period); }, 1, true},
      {"asked again in it", [] {}, 0, true},
      {"the planned instance moved into this period, counted", [&] {
         ASSERT_OK(t->w1(planned, "due", time::When::fixed(next_period + kMin, next_period + kMin).to_json()));
       }, 2, true},
      // The other goal met by it.
      {"the planned instance given to the other goal", [&] { t.w(planned, "goal_of", R"("h-goal")"); }, 2, true},
      {"a counted instance cancelled", [&] {
         auto ids = goals::goal_instances(*t, "g-goal");
         ASSERT_FALSE(ids.empty());
         ASSERT_OK(status::set_status(*t, ids.front(), "cancel"));
       }, 1, true},
      {"the goal made no goal", [&] { t.w("g-goal", "frequency", "null"); }, 1, true},
  };
  t.clock->set(kNow + kMin);
  ask();
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(ask(), step.written) << step.name;
    EXPECT_EQ(kept, kept_text(*t, "", writes)) << step.name;
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(kept, kept_text(*fresh, "rows", writes)) << step.name;
    EXPECT_EQ(kept.find("g-goal\n{") != std::string::npos, step.goal_served) << step.name;
  }
}

// A folder opened from its checkpoint keeps its values packed until read:
// what the kept answer reads to know how long it holds leaves them so, and
// reads the times in them all the same.
TEST_F(ServeTest, AKeptAnswerOfAFolderOpenedFromItsCheckpointLeavesItsValuesPacked) {
  agent_task("a-due", {{"due", time::When::fixed(kNow + 2 * kHour, kNow + 2 * kHour).to_json()}});
  agent_task("c-snoozed");
  ASSERT_OK(locks::snooze(*t, "c-snoozed", kNow + 90 * kMin, std::nullopt));
  agent_task("j-failing");
  remote_lock("j-failing", kNow - 10 * kMin, kNow + 20 * kMin);

  TempDir dir;
  const std::string facts = dir.file("facts");
  std::filesystem::create_directories(facts);
  std::filesystem::create_directories(dir.file("cache"));
  {
    std::vector<Fact> all;
    for (std::size_t i = 0; i < t->log().size(); ++i) all.push_back(t->log().at(i));
    FileJournal j(facts);
    ASSERT_OK(j.append(all));
  }
  const std::string file = checkpoint::file_for(dir.file("cache"), facts).value();
  ASSERT_OK(checkpoint::write(facts, file));
  auto journal = std::make_unique<FileJournal>(facts);
  FileJournal& files = *journal;
  auto clock = std::make_unique<FixedClock>(kNow + kMin);
  FixedClock& time = *clock;
  auto opened = Store::open("dev-a", std::move(journal), std::move(clock),
                            [&](Journal&, FactLog& log) -> Result<void> {
                              ORV_TRY(checkpoint::load(files, file, log));
                              return {};
                            });
  ASSERT_OK(opened);
  Store& s = *opened.value();
  auto packed = [&s](std::string_view e, std::string_view a) {
    for (const Fact& f : s.log().facts_of(e))
      if (f.a == a && !f.v.packed()) return false;
    return true;
  };
  ASSERT_TRUE(packed("c-snoozed", "snooze"));
  ASSERT_TRUE(packed("c-snoozed", "title"));
  // The times read from the packed texts, past those the facts' own times
  // give: the snooze's end; the lock's end and its retry half an hour on.
  EXPECT_EQ(serving::entity_horizon(s, "c-snoozed", kNow + 31 * kMin), kNow + 90 * kMin);
  EXPECT_EQ(serving::entity_horizon(s, "j-failing", kNow + 15 * kMin), kNow + 20 * kMin);
  EXPECT_EQ(serving::entity_horizon(s, "j-failing", kNow + 31 * kMin), kNow + 50 * kMin);
  EXPECT_TRUE(packed("c-snoozed", "snooze"));

  std::atomic<int> writes{0};
  auto same_as_memory = [&](const char* step) {
    t.clock->set(time.now_ms());
    TestStore fresh = TestStore::reopen(*t);
    const std::string kept = kept_text(s, "rows", writes);
    EXPECT_EQ(kept, kept_text(*fresh, "rows", writes)) << step;
    return kept;
  };
  const std::string first = same_as_memory("at first");
  EXPECT_EQ(first.find("c-snoozed"), std::string::npos);
  // Read by nothing but the hold, the title of a row that is not served.
  EXPECT_TRUE(packed("c-snoozed", "title"));
  // Held while no time in the packed values is reached, then not.
  writes = 0;
  EXPECT_EQ(kept_text(s, "rows", writes), first);
  EXPECT_EQ(writes.load(), 0);
  time.set(kNow + 25 * kMin);
  EXPECT_EQ(same_as_memory("the lock ran out").find("j-failing"), std::string::npos);
  time.set(kNow + 91 * kMin);
  const std::string woken = same_as_memory("the snooze ran out");
  EXPECT_NE(woken.find("c-snoozed"), std::string::npos);
  EXPECT_NE(woken.find("j-failing"), std::string::npos);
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
