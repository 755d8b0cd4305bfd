// A kept what's-next answer followed after a write is the answer built
// whole: writes whose reach goes past the written entity's own row (what a
// child inherits from its parent, a blocker's state, a list's place, the
// clock), and random writes of every kind the kept answer follows, each
// compared with the same store's answer built whole and a reopened store's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/when.h"
#include "store/items/comments.h"
#include "store/serving/locks.h"
#include "store/serving/passes.h"
#include "store/serving/serving.h"
#include "store/serving/smart_scores.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;

// The agent's rows as one text, kept under `kept_as` (none: built whole,
// never kept); the rows the writer wrote count in `writes`.
std::string answer(Store& s, std::string_view kept_as, int* writes = nullptr) {
  serving::WhatsNextOptions look;
  look.no_lock = true;
  std::atomic<int> wrote{0};
  std::string out;
  auto written = serving::whats_next_written(
      s, "agent-1", look,
      [&wrote](const Item& item, std::string& text) {
        ++wrote;
        text += json::write(item.to_json());
      },
      kept_as);
  EXPECT_OK(written);
  if (written.ok())
    for (const auto& row : written.value().rows)
      out += row.id + "\n" + std::string(row.written()) + "\n" + row.reason + "\n";
  if (writes) *writes = wrote.load();
  return out;
}

std::size_t rows_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) / 3;
}

struct KeptReview : ::testing::Test {
  TestStore t;
  void SetUp() override {
    t.w("agent-1", "kind", R"("participant")");
    t.w("agent-1", "type", R"("agent")");
    t.w("agent-1", "name", R"("Robot")");
    t.w("ann", "kind", R"("participant")");
    t.w("ann", "type", R"("human")");
    t.w("ann", "name", R"("Ann")");
  }
  std::string agent_task(std::string id, Rows extra = {}) {
    extra.emplace_back("executor", J(R"({"type":"agent"})"));
    extra.emplace_back("title", json::Value(id));
    return t.item(id, "task", std::move(extra));
  }
  // The kept answer after the write equals the answer built whole and a
  // reopened store's; the count of rows built again for it.
  int follows(const std::string& step) {
    int wrote = 0;
    const std::string kept = answer(*t, "rows", &wrote);
    EXPECT_EQ(kept, answer(*t, "")) << step;
    TestStore fresh = TestStore::reopen(*t);
    EXPECT_EQ(kept, answer(*fresh, "rows")) << step;
    return wrote;
  }
  // Random writes of the kinds a kept answer follows row by row, and some
  // it does not, to a few items, lists, a project, a milestone, comments
  // and a session, with the clock moving on now and then: `steps` of them
  // from `seed`, each followed by `between`'s writes (when given; it tells
  // what they were) before the answer is compared. The steps whose answer
  // was followed row by row, not built whole, count in `followed`.
  void random_writes(std::uint32_t seed, int steps, int& followed,
                     const std::function<std::string(std::vector<std::string>& items, int step)>& between = {});
};

// Writes to one entity that other rows read: each kept answer is asked
// first, then the write made, then the answer compared.
TEST_F(KeptReview, WritesReachingOtherRowsThanTheirOwn) {
  agent_task("p-parent");
  agent_task("c-child", {{"parent", json::Value("p-parent")}});
  agent_task("b-deep-blocker");
  agent_task("b-blocker", {{"blocked_by/b-deep-blocker", json::Value(true)}});
  agent_task("b-blocked", {{"blocked_by/b-blocker", json::Value(true)}});
  agent_task("a-assigned", {{"assignee", json::Value("agent-1")}});
  t.w("g-one", "kind", R"("group")");
  t.w("g-one", "name", R"("One")");
  t.w("g-two", "kind", R"("group")");
  t.w("g-two", "name", R"("Two")");
  t.w("l-list", "kind", R"("list")");
  t.w("l-list", "name", R"("Errands")");
  t.w("l-list", "group", R"("g-one")");
  agent_task("l-in", {{"list", json::Value("l-list")}});
  t.item("pr-project", "project", {{"title", json::Value("P")}});
  agent_task("pr-in", {{"project/pr-project", json::Value(true)}});
  agent_task("d-today", {{"due", time::When::fixed(kNow + 20 * kHour, kNow + 20 * kHour).to_json()}});
  agent_task("s-snoozed");
  ASSERT_OK(locks::snooze(*t, "s-snoozed", kNow + 2 * kHour, std::nullopt));
  // Two ids whose full codes share their first four characters.
  agent_task("u-476");
  agent_task("u-809");
  t.item("px-project", "project", {{"title", json::Value("X")}, {"prefix", json::Value("PX")}});
  agent_task("px-in", {{"project/px-project", json::Value(true)}});
  // A row with a project among its children, as a child retyped leaves it,
  // the project waiting on another row.
  agent_task("w-row");
  t.item("w-under", "project",
         {{"title", json::Value("Under")}, {"parent", json::Value("w-row")}, {"blocked_by/pr-in", json::Value(true)}});
  follows("at first");

  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a context on a parent, its child inherits it", [&] { t.w("p-parent", "context/z1", "true"); }},
      {"the parent's context taken off", [&] { t.w("p-parent", "context/z1", "false"); }},
      {"a blocker's own blocker done", [&] { t.w("b-deep-blocker", "status", R"("done")"); }},
      {"the blocker done", [&] { t.w("b-blocker", "status", R"("done")"); }},
      {"the blocker open again", [&] { t.w("b-blocker", "status", R"("todo")"); }},
      {"the assignee renamed", [&] { t.w("agent-1", "name", R"("Robot two")"); }},
      {"a participant's name", [&] { t.w("ann", "name", R"("Annie")"); }},
      {"a list moved between groups", [&] { t.w("l-list", "group", R"("g-two")"); }},
      {"a list's context", [&] { t.w("l-list", "context/z2", "true"); }},
      {"a group renamed", [&] { t.w("g-two", "name", R"("Second")"); }},
      {"a project's context", [&] { t.w("pr-project", "context/z3", "true"); }},
      {"a project done", [&] { t.w("pr-project", "status", R"("done")"); }},
      {"an item whose code lengthened another's deleted", [&] { t.w("u-809", "deleted", "true"); }},
      {"it comes back", [&] { t.w("u-809", "deleted", "false"); }},
      {"an item archived", [&] { t.w("u-809", "archived", "true"); }},
      {"a second project joined, with a prefix of its own",
       [&] {
         t.item("py-project", "project", {{"title", json::Value("Y")}, {"prefix", json::Value("PY")}});
       }},
      {"the item joins it", [&] { t.w("px-in", "project/py-project", "true"); }},
      {"the project's prefix", [&] { t.w("px-project", "prefix", R"("PZ")"); }},
      {"the first project done", [&] { t.w("px-project", "status", R"("done")"); }},
      {"a project under a row deleted, one child less in the row and one waiting less in the other",
       [&] { t.w("w-under", "deleted", "true"); }},
      {"the project back", [&] { t.w("w-under", "deleted", "false"); }},
      {"the project moved under another row", [&] { t.w("w-under", "parent", R"("p-parent")"); }},
      {"a project made under a row",
       [&] {
         t.item("w-made", "project",
                {{"title", json::Value("Made")}, {"parent", json::Value("w-row")}, {"related_to/l-in", json::Value(true)}});
       }},
      {"a comment by ann", [&] { ASSERT_OK(comments::comment(*t, "l-in", "ann", "on it")); }},
      {"the snooze ends", [&] { t.clock->set(kNow + 2 * kHour + kMin); }},
      {"the due time crosses today", [&] { t.clock->set(kNow + 21 * kHour); }},
      {"a day on", [&] { t.clock->set(kNow + 30 * kHour); }},
  };
  for (const auto& [name, change] : steps) {
    answer(*t, "rows");
    change();
    follows(name);
  }
}

void KeptReview::random_writes(std::uint32_t seed, int steps, int& followed,
                               const std::function<std::string(std::vector<std::string>& items, int step)>& between) {
  const std::vector<std::string> statuses = {"todo", "todo", "todo", "in_progress", "done", "cancel", "waiting"};
  t = TestStore();
  SetUp();
  std::vector<std::string> items = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9", "i10", "i11"};
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto any_item = [&] { return items[pick(items.size())]; };
  auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  for (const std::string& id : items) agent_task(id);
  t.item("pr", "project", {{"title", json::Value("P")}});
  t.item("ms", "milestone", {{"title", json::Value("M")}});
  t.item("rel", "release", {{"title", json::Value("R")}});
  t.w("la", "kind", R"("list")");
  t.w("la", "name", R"("A")");
  t.w("lb", "kind", R"("list")");
  t.w("lb", "name", R"("B")");
  t.w("ga", "kind", R"("group")");
  t.w("ga", "name", R"("G")");
  t.w("session:s1", "kind", R"("session")");
  for (int step = 0; step < steps; ++step) {
    const std::string id = any_item();
    std::string what;
    switch (pick(36)) {
      case 0:
        what = "title";
        t.w(id, "title", quoted("t" + std::to_string(step)));
        break;
      case 1:
        what = "priority";
        t.w(id, "priority", quoted(std::vector<std::string>{"low", "medium", "high", "urgent"}[pick(4)]));
        break;
      case 2:
      case 3:
        what = "status";
        t.w(id, "status", quoted(statuses[pick(statuses.size())]));
        break;
      case 4: {
        what = "due";
        const std::int64_t at = t->now() + (static_cast<std::int64_t>(pick(60)) - 20) * kHour;
        if (pick(4) == 0)
          t.w(id, "due", "null");
        else
          ASSERT_OK(t->w1(id, "due", time::When::fixed(at, at).to_json()));
        break;
      }
      case 5:
        what = "snooze";
        ASSERT_OK(locks::snooze(*t, id, t->now() + static_cast<std::int64_t>(1 + pick(5)) * kHour, std::nullopt));
        break;
      case 6: {
        what = "remote lock";
        const std::int64_t at = t->now() - kMin;
        t.remote(id, "lock_by", R"("lock:remote)" + std::to_string(at) + "\"", at);
        t.remote(id, "lock_until", std::to_string(at + static_cast<std::int64_t>(1 + pick(90)) * kMin), at);
        break;
      }
      case 7: {
        what = "parent";
        const std::size_t k = pick(items.size() + 3);
        const std::string to = k < items.size()        ? items[k]
                               : k == items.size()     ? "pr"
                               : k == items.size() + 1 ? "ms"
                                                       : "";
        if (to == id) break;
        t.w(id, "parent", to.empty() ? "null" : quoted(to));
        break;
      }
      case 8:
      case 9: {
        what = "blocked_by";
        const std::string other = pick(5) == 0 ? std::string("ms") : any_item();
        if (other == id) break;
        t.w(id, "blocked_by/" + other, pick(2) == 0 ? "null" : "true");
        break;
      }
      case 10: {
        what = "related_to";
        const std::string other = any_item();
        if (other == id) break;
        t.w(id, "related_to/" + other, pick(3) == 0 ? "null" : "true");
        break;
      }
      case 11:
        what = "project";
        t.w(id, "project/pr", pick(2) ? "true" : "null");
        break;
      case 12:
        what = "list";
        t.w(id, "list", std::vector<std::string>{R"("la")", R"("lb")", "null"}[pick(3)]);
        break;
      case 13:
        what = "order";
        t.w(id, "order/" + std::string(pick(2) ? "la" : "inbox"),
            quoted(std::string(1 + pick(40), 'z') + std::to_string(pick(10))));
        break;
      case 14:
        what = "comment";
        ASSERT_OK(comments::comment(*t, id, "ann", "c" + std::to_string(step)));
        break;
      case 15:
        what = "decision";
        ASSERT_OK(comments::request_decision(*t, id, "ann", "which?"));
        break;
      case 16:
        what = "list renamed";
        t.w(pick(2) ? "la" : "lb", "name", quoted("L" + std::to_string(step)));
        break;
      case 17:
        what = "list grouped";
        t.w(pick(2) ? "la" : "lb", "group", pick(2) ? R"("ga")" : "null");
        break;
      case 18:
        what = "container title";
        t.w(std::vector<std::string>{"pr", "ms", "rel"}[pick(3)], "title", quoted("C" + std::to_string(step)));
        break;
      case 19:
        what = "session label";
        t.w("session:s1", "label", quoted("doing " + std::to_string(step)));
        break;
      case 20:
        what = "assignee";
        t.w(id, "assignee", std::vector<std::string>{R"("agent-1")", R"("ann")", "null"}[pick(3)]);
        break;
      case 21:
        what = "executor";
        t.w(id, "executor", pick(3) ? R"({"type":"agent"})" : R"({"type":"human"})");
        break;
      case 22:
        what = "estimate";
        t.w(id, "estimated_minutes", std::to_string(5 * pick(20)));
        break;
      case 23:
        what = "time";
        t.clock->advance(static_cast<std::int64_t>(1 + pick(120)) * kMin);
        break;
      case 24:
        what = "deleted";
        t.w(id, "deleted", pick(3) ? "false" : "true");
        break;
      case 26:
        what = "time";
        t.clock->advance(static_cast<std::int64_t>(1 + pick(30)) * kMin);
        break;
      case 27: {
        what = "new item";
        const std::string fresh = "n" + std::to_string(step);
        agent_task(fresh, {{"parent", json::Value(pick(2) ? id : std::string("ms"))}});
        items.push_back(fresh);
        break;
      }
      case 28: {
        what = "decisions given";
        auto item = t->get_item(id);
        if (!item.ok()) break;  // deleted
        for (const std::string& open : item.value().open_decisions)
          ASSERT_OK(comments::resolve_decision(*t, open, "ann", "this"));
        break;
      }
      case 29: {
        // Another device's fact, older than what this one wrote.
        what = "older remote title";
        t.remote(id, "title", quoted("old" + std::to_string(step)), t->now() - 5 * kHour);
        break;
      }
      case 30: {
        what = "available later";
        const std::int64_t at = t->now() + static_cast<std::int64_t>(1 + pick(4)) * kHour;
        ASSERT_OK(t->w1(id, "available", time::When::fixed(at, at).to_json()));
        break;
      }
      case 31:
        what = "tag or context";
        t.w(id, pick(2) ? "tag/x" : "context/z1", pick(3) ? "true" : "false");
        break;
      case 32:
        what = "smart score";
        ASSERT_OK(smart_scores::set_smart_score(*t, id, static_cast<std::uint32_t>(pick(100)), "why"));
        break;
      case 33: {
        // A run reported on an item locked first, as an agent reports it.
        what = "run reported";
        if (!locks::lock_of(*t, id, t->now())) {
          auto served = serving::whats_next(*t, "agent-1", {});
          ASSERT_OK(served);
          if (served->empty()) break;
          ASSERT_OK(passes::report_run(*t, served->front().item.id, pick(2) == 0, std::nullopt));
        }
        break;
      }
      case 34: {
        what = "a call that locks, then its lock let go";
        auto served = serving::whats_next(*t, "agent-1", {});
        ASSERT_OK(served);
        if (!served->empty() && pick(2)) {
          ASSERT_OK(locks::release_lock(*t, served->front().item.id, std::nullopt));
        }
        break;
      }
      case 35:
        what = "colour";
        t.w(id, "color", pick(2) ? R"("red")" : "null");
        break;
      case 25:
        what = "milestone in release";
        t.w("ms", "parent", pick(2) ? R"("rel")" : "null");
        break;
    }
    if (between) what += " then " + between(items, step);
    if (HasFailure()) return;
    const std::size_t served = rows_in(answer(*t, ""));
    const int wrote =
        follows("seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what + " " + id);
    if (served > 1 && wrote < static_cast<int>(served)) ++followed;
    if (HasFailure()) return;
  }
}

// Random writes of the kinds a kept answer follows row by row, and some it
// does not, to a few items, lists, a project, a milestone, comments and a
// session, with the clock moving on now and then.
TEST_F(KeptReview, RandomWritesFollowedAreTheAnswerBuiltWhole) {
  int followed = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    random_writes(seed, 120, followed);
    if (HasFailure()) return;
  }
  EXPECT_GT(followed, 100);
}

// The same writes with another device's between them, as a sync brings
// them: facts appended to that device's own file in the journal (a file
// grown, later a second device's new one) and taken in through a refresh,
// dated before and after this device's last write; to the items this
// device wrote and the containers above them, items made there, relations
// to items, retypes, deletes and restores.
TEST_F(KeptReview, AnotherDevicesFactsTakenInAreTheAnswerBuiltWhole) {
  int followed = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed + 40);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::map<std::string, std::uint64_t> seqs;
    random_writes(seed, 100, followed, [&](std::vector<std::string>& items, int step) -> std::string {
      if (pick(3) == 0) return "nothing there";
      const std::string dev = step < 50 || pick(2) ? "dev-b" : "dev-c";
      const std::vector<std::string> containers = {"pr", "ms", "rel"};
      std::vector<Fact> facts;
      std::string what = dev;
      for (std::size_t n = 1 + pick(4); n > 0; --n) {
        const std::string id = items[pick(items.size())];
        const std::string other = pick(4) ? items[pick(items.size())] : containers[pick(3)];
        const std::int64_t at = t->now() + (static_cast<std::int64_t>(pick(240)) - 180) * kMin;
        auto add = [&](const std::string& e, const std::string& a, json::Value v) {
          facts.push_back(testing::fact(dev, ++seqs[dev], at, e, a, std::move(v), "ann"));
          what += " " + e + " " + a;
        };
        switch (pick(15)) {
          case 0:
            add(id, "title", json::Value("there " + std::to_string(step)));
            break;
          case 1:
            add(id, "status", json::Value(pick(3) ? "in_progress" : "done"));
            break;
          case 2:
            add(id, "priority", json::Value(pick(2) ? "urgent" : "low"));
            break;
          case 3:
            if (other != id) add(id, "parent", pick(4) ? json::Value(other) : json::Value());
            break;
          case 4:
          case 5: {
            // A row or a container waiting on another, or related to it.
            const std::string& from = pick(2) ? id : containers[pick(3)];
            const std::string relation = pick(2) ? "blocked_by/" : "related_to/";
            if (other != from) add(from, relation + other, pick(3) ? json::Value(true) : json::Value());
            break;
          }
          case 6:
            if (other != id) add(id, "duplicate_of", pick(3) ? json::Value(other) : json::Value());
            break;
          case 7:
            add(pick(4) ? id : other, "type",
                json::Value(std::vector<std::string>{"task", "bug", "project", "milestone", "task"}[pick(5)]));
            break;
          case 8:
            add(pick(2) ? id : containers[pick(3)], "deleted", json::Value(pick(2) == 0));
            break;
          case 9:
            add(id, "project/pr", pick(2) ? json::Value(true) : json::Value());
            break;
          case 10:
            // The containers above the items: moved, under an item too.
            if (pick(2))
              add("ms", "parent", pick(2) ? json::Value("rel") : json::Value());
            else
              add("pr", "parent", pick(2) ? json::Value(id) : json::Value());
            break;
          case 11: {
            const std::string made = dev + "-n" + std::to_string(step) + "-" + std::to_string(n);
            for (auto& [a, v] : Rows{{"kind", json::Value("item")},
                                     {"type", json::Value("task")},
                                     {"deleted", json::Value(false)},
                                     {"title", json::Value(made)},
                                     {"executor", J(R"({"type":"agent"})")},
                                     {"parent", pick(2) ? json::Value(id) : json::Value("ms")}})
              add(made, a, std::move(v));
            items.push_back(made);
            break;
          }
          case 12:
            add(id, "due", pick(4) ? time::When::fixed(at + 6 * kHour, at + 6 * kHour).to_json() : json::Value());
            break;
          case 13:
            add(id, "lock_by", json::Value("lock:" + dev + std::to_string(step)));
            add(id, "lock_until", json::Value(at + static_cast<std::int64_t>(1 + pick(240)) * kMin));
            break;
          default:
            add(id, "assignee", std::vector<json::Value>{json::Value("agent-1"), json::Value("ann"), json::Value()}[pick(3)]);
            break;
        }
      }
      EXPECT_OK(t.journal->append(facts));
      EXPECT_OK(t->refresh());
      return what;
    });
    if (HasFailure()) return;
  }
  EXPECT_GT(followed, 100);
}

}  // namespace
}  // namespace orvane
