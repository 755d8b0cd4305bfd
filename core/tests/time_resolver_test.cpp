// The date resolver: fixed and referenced times, producers' results,
// cycles and missing anchors, on a source of its own, on a focus end and
// on the store (where a recurring item's due follows its occurrence).
#include "time/time_resolver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/json.h"
#include "model/recurrence.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_resolve.h"
#include "support/test_store.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::wall;
using time::Output;
using time::Resolution;
using time::When;

// Milliseconds in 24 hours, the unit of the resolver's times and offsets.
constexpr std::int64_t kDay = 86'400'000;

using testing::J;

// Ids with a due, an available time and a result, as a map.
struct MapSource final : time::TimeSource {
  // The output is part of the key, so one id can have a due and an available time that are set and
  // followed independently.
  std::map<std::pair<std::string, Output>, When> whens;
  std::map<std::string, json::Value> results;
  // Kept apart from the times so that an id can exist without any date, which the resolver reports
  // differently from an id that isn't there.
  std::set<std::string> ids;

  // Registers the id as well, so a test needs `ids` directly only for ids without a due. Setting a
  // due again replaces the earlier one.
  void due(const std::string& id, When w) {
    ids.insert(id);
    whens.insert_or_assign({id, Output::Due}, std::move(w));
  }
  bool exists(std::string_view id) const override { return ids.count(std::string(id)) > 0; }
  // Nothing is returned both for an unknown id and for one without this time; `exists` is what
  // tells the two apart.
  std::optional<When> when(std::string_view id, Output output) const override {
    auto it = whens.find({std::string(id), output});
    if (it == whens.end()) return std::nullopt;
    return it->second;
  }
  // Results are independent of `ids` and `whens`: an id with no due can still have produced one.
  std::optional<json::Value> result(std::string_view id) const override {
    auto it = results.find(std::string(id));
    if (it == results.end()) return std::nullopt;
    return it->second;
  }
};

TEST(TimeResolver, FixedReferencedAndWidened) {
  const std::int64_t t = wall(2025, 6, 2, 9);
  struct Case {
    const char* name;
    When due;
    Resolution want;
  };
  // Offset and window add up: with b at t, the second row starts at t + one day - 1 hour and ends
  // at t + one day + 2 hours. The sign of a stored window width is ignored, so it can't narrow the
  // range. Ends given in reverse are swapped.
  const Case cases[] = {
      {"fixed, start after end", When::fixed(t + 5, t), Resolution::known(t, t + 5, 1.0)},
      {"shifted and widened", When::reference("b", Output::Due, kDay, time::TimeWindow{3'600'000, 7'200'000}),
       Resolution::known(t + kDay - 3'600'000, t + kDay + 7'200'000, 1.0)},
      {"a window stored negative widens alike",
       When::reference("b", Output::Due, kDay, time::TimeWindow{-3'600'000, -7'200'000}),
       Resolution::known(t + kDay - 3'600'000, t + kDay + 7'200'000, 1.0)},
      {"an anchor without a due", When::reference("empty", Output::Due), Resolution::unknown("anchor empty has no date")},
      {"an anchor that is not there", When::reference("ghost", Output::Due),
       Resolution::unknown("anchor ghost not found")},
      {"an available time nobody set", When::reference("b", Output::Available),
       Resolution::unknown("anchor b has no date")},
  };
  for (const Case& c : cases) {
    // A fresh source per row, in which `b` has a due, `empty` exists without one, `ghost` is
    // absent, and `a` holds the time under test.
    MapSource src;
    src.due("b", When::fixed(t, t));
    src.ids.insert("empty");
    src.due("a", c.due);
    EXPECT_EQ(time::resolve(src, "a", Output::Due), c.want) << c.name;
  }
  MapSource src;
  EXPECT_EQ(time::resolve(src, "ghost", Output::Due), Resolution::unknown("anchor ghost not found"));
  src.ids.insert("bare");
  // Asked about directly, an id without a due has no time, which is a plain answer. The same lack
  // in an anchor makes the time that depends on it unknown.
  EXPECT_EQ(time::resolve(src, "bare", Output::Due), Resolution::none());
}

TEST(TimeResolver, ProducersResults) {
  // The first row spells this instant out as 1760918400000, midnight UTC on that day, so the two
  // have to change together.
  const std::int64_t t = wall(2025, 10, 20);
  struct Case {
    const char* result;  // nullptr: none written
    Resolution want;
  };
  // A result counts if it has an integer `date`, or both `start` and `end`, which may come in
  // either order. Confidence is clamped to 0 to 1, so 2 becomes 1.0 and -1 becomes 0.0, and it is
  // 1.0 when missing. A fraction, a number beyond 64 signed bits, half a range or a bare string is
  // treated like no result at all.
  const Case cases[] = {
      {R"({"date": 1760918400000, "confidence": 2})", Resolution::known(t, t, 1.0)},
      {R"({"start": 5, "end": 3})", Resolution::known(3, 5, 1.0)},
      {R"({"start": 5, "end": 3, "confidence": -1})", Resolution::known(3, 5, 0.0)},
      {R"({"date": 7, "confidence": 0.25})", Resolution::known(7, 7, 0.25)},
      {R"({"date": 1.5})", Resolution::unknown("producer frost has not produced a date yet")},
      {R"({"date": 18446744073709551615})", Resolution::unknown("producer frost has not produced a date yet")},
      {R"({"start": 5})", Resolution::unknown("producer frost has not produced a date yet")},
      {R"("2025-10-20")", Resolution::unknown("producer frost has not produced a date yet")},
      {nullptr, Resolution::unknown("producer frost has not produced a date yet")},
  };
  for (const Case& c : cases) {
    MapSource src;
    src.ids.insert("frost");
    // Without a result the map gets no entry, so the source answers with nothing instead of a JSON
    // null.
    if (c.result) src.results["frost"] = J(c.result);
    src.due("plant", When::reference("frost", Output::Result));
    EXPECT_EQ(time::resolve(src, "plant", Output::Due), c.want) << (c.result ? c.result : "none");
  }
}

TEST(TimeResolver, CyclesNameTheFirstIdMetTwice) {
  MapSource src;
  src.due("a", When::reference("b", Output::Due));
  src.due("b", When::reference("a", Output::Due));
  // The name depends on where the walk starts: from a it goes a, b, a, and from b it goes b, a, b.
  EXPECT_EQ(time::resolve(src, "a", Output::Due), Resolution::unknown("time cycle through a"));
  EXPECT_EQ(time::resolve(src, "b", Output::Due), Resolution::unknown("time cycle through b"));
  // A pair already on the caller's path counts, and the path is given back
  // as it was.
  src.due("c", When::reference("d", Output::Due));
  // The chain from c ends here in a fixed time, so a cycle can be reported only because of what
  // the caller's stack holds.
  src.due("d", When::fixed(1, 2));
  time::ResolutionStack stack{{"d", Output::Due}};
  EXPECT_EQ(time::resolve_rec(src, "c", Output::Due, stack, true), Resolution::unknown("time cycle through d"));
  EXPECT_EQ(stack, (time::ResolutionStack{{"d", Output::Due}}));
  // A pair that the walk doesn't meet has no effect on the answer, and it too is still there
  // afterwards.
  stack = {{"x", Output::Due}};
  EXPECT_EQ(time::resolve_rec(src, "c", Output::Due, stack, true), Resolution::known(1, 2, 1.0));
  EXPECT_EQ(stack, (time::ResolutionStack{{"x", Output::Due}}));
  // Long chains: the pairs are looked up another way past a few dozen
  // links, with the same answers. n0 → n1 → … → n39, which comes back to
  // n25 or ends in a fixed time; one step's offset added per link.
  for (bool cycle : {true, false}) {
    MapSource chain;
    // There are 39 links, n0 to n38, each adding 1, so the fixed 100 to 200 at n39 arrives at n0
    // as 139 to 239.
    for (int i = 0; i < 39; ++i)
      chain.due("n" + std::to_string(i), When::reference("n" + std::to_string(i + 1), Output::Due, 1));
    chain.due("n39", cycle ? When::reference("n25", Output::Due) : When::fixed(100, 200));
    const Resolution want = cycle ? Resolution::unknown("time cycle through n25") : Resolution::known(139, 239, 1.0);
    EXPECT_EQ(time::resolve(chain, "n0", Output::Due), want) << cycle;
    time::ResolutionStack deep;
    // The caller's stack starts with 20 unrelated pairs and then n30, so with n0 to n29 the path
    // grows past 50 pairs. The walk meets n30 before it gets to n39, which is why the answer is
    // the same for both kinds of chain.
    for (int i = 0; i < 20; ++i) deep.emplace_back("m" + std::to_string(i), Output::Due);
    deep.emplace_back("n30", Output::Due);
    const auto before = deep;
    EXPECT_EQ(time::resolve_rec(chain, "n0", Output::Due, deep, true), Resolution::unknown("time cycle through n30"));
    EXPECT_EQ(deep, before);
  }
}

TEST(TimeResolver, FocusEnd) {
  // This source holds one due and gives it for whatever id is asked. It has no available time and
  // no result, so the first resolves to none and the second to a producer that hasn't delivered.
  time::FocusEnd fixed(When::fixed(10, 20));
  EXPECT_EQ(time::resolve(fixed, "focus", Output::Due), Resolution::known(10, 20, 1.0));
  EXPECT_EQ(time::resolve(fixed, "focus", Output::Available), Resolution::none());
  EXPECT_EQ(time::resolve(fixed, "focus", Output::Result),
            Resolution::unknown("producer focus has not produced a date yet"));
  // Every id answers the same due, so a reference comes back to itself.
  time::FocusEnd ref(When::reference("task", Output::Due, 5));
  // Focus leads to task, whose due is the same reference to task. The second meeting is with task,
  // so it is named and not focus.
  EXPECT_EQ(time::resolve(ref, "focus", Output::Due), Resolution::unknown("time cycle through task"));
  // The available time is another output, with nothing set, so the walk ends there instead of
  // circling.
  time::FocusEnd later(When::reference("task", Output::Available));
  EXPECT_EQ(time::resolve(later, "focus", Output::Due), Resolution::unknown("anchor task has no date"));
}

TEST(TimeResolver, WouldCycle) {
  MapSource src;
  src.due("a", When::fixed(1, 2));
  src.due("b", When::reference("c", Output::Due));
  src.due("c", When::reference("a", Output::Due));
  struct Case {
    const char* name;
    When proposed;
    bool cycles;
  };
  // The proposed time is tested as if it were already the due of `a`: through b the path is b, c
  // and back to a. What counts is the pair of id and output, so the available time of `a` is no
  // cycle, and neither is a result or an anchor without a due.
  const Case cases[] = {
      {"fixed", When::fixed(1, 2), false},
      {"its own due", When::reference("a", Output::Due), true},
      {"its own available", When::reference("a", Output::Available), false},
      {"back through others", When::reference("b", Output::Due), true},
      {"a result", When::reference("a", Output::Result), false},
      {"an id without a due", When::reference("ghost", Output::Due), false},
  };
  for (const Case& c : cases) EXPECT_EQ(time::would_cycle(src, "a", Output::Due, c.proposed), c.cycles) << c.name;
  // A chain too long to follow counts as a cycle; one just short enough
  // does not.
  MapSource chain;
  // The links run from l0 to l10000, which has no due. `x` appears nowhere among them, so the
  // first answer below can be true only through the length: starting at l1 saves one step, and
  // that is enough.
  for (int i = 0; i < 10'000; ++i)
    chain.due("l" + std::to_string(i), When::reference("l" + std::to_string(i + 1), Output::Due));
  EXPECT_TRUE(time::would_cycle(chain, "x", Output::Due, When::reference("l0", Output::Due)));
  EXPECT_FALSE(time::would_cycle(chain, "x", Output::Due, When::reference("l1", Output::Due)));
}

// ------------------------------------------------------------- on the store

struct Env : testing::TestStore {
  using TestStore::TestStore;

  // Writes a task with its id as the title, followed by the rows given. It returns void because
  // ASSERT needs that; a failed write leaves this helper but not the test that called it.
  void item(std::string_view id, Rows rows = {}) {
    Rows all{{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value(std::string(id))}};
    for (Row& r : rows) all.push_back(std::move(r));
    auto w = store->write(id, std::move(all));
    ASSERT_TRUE(w.ok()) << w.error().message();
  }
};

Env open_env(std::int64_t now) { return Env("dev-a", now); }

TEST(TimeResolverOnTheStore, RecurringDueFollowsItsOccurrenceTheOriginDoesNot) {
  Env env = open_env(wall(2025, 6, 20));
  // Base `Due` counts the next occurrence from the due, not from the moment it was done.
  const Recurrence weekly{1, RecurrenceUnit::Week, RecurrenceBase::Due, {}};
  const When first = When::fixed(wall(2025, 6, 2, 9), wall(2025, 6, 2, 10));
  env.item("habit", {{"due", first.to_json()}, {"recurrence", weekly.to_json()}});
  json::Value done = json::Value::object();
  done["done_at"] = wall(2025, 6, 2, 9, 30);
  // The key names the occurrence by its start in milliseconds, 2 June at 9:00; the time of
  // completion, 9:30, is only in the value.
  auto w = env.store->write("habit", {{"completion/" + std::to_string(wall(2025, 6, 2, 9)), done}});
  ASSERT_OK(w);
  // One week after 2 June, with the hour's length kept. The store's clock stands at 20 June, so it
  // is the completion that moved the due, not the passing of time.
  EXPECT_EQ(time_resolve::resolve_time(*env, "habit", Output::Due),
            Resolution::known(wall(2025, 6, 9, 9), wall(2025, 6, 9, 10), 1.0));
  EXPECT_EQ(store::time_detail::resolve_origin(*env.store, "habit"),
            Resolution::known(wall(2025, 6, 2, 9), wall(2025, 6, 2, 10), 1.0));
  // Its anchor's step applies to whatever follows it.
  env.item("after", {{"due", When::reference("habit", Output::Due, kDay).to_json()}});
  EXPECT_EQ(time_resolve::resolve_time(*env, "after", Output::Due),
            Resolution::known(wall(2025, 6, 10, 9), wall(2025, 6, 10, 10), 1.0));
  // Asking for an origin holds back only the asked item's own recurrence. The anchor still answers
  // with its current occurrence, 9 June, and one day later is 10 June.
  EXPECT_EQ(store::time_detail::resolve_origin(*env.store, "after"),
            Resolution::known(wall(2025, 6, 10, 9), wall(2025, 6, 10, 10), 1.0));
}

TEST(TimeResolverOnTheStore, SourceOfTheStore) {
  Env env = open_env(wall(2025, 6, 1));
  env.item("task", {{"due", When::fixed(5, 6).to_json()}, {"result", J(R"({"date": 9})")}});
  // Items written after this point are still seen through the source: the last check relies on
  // `next`, which is added later.
  const store::time_detail::StoreTimeSource src(*env.store);
  EXPECT_TRUE(src.exists("task"));
  EXPECT_FALSE(src.exists("ghost"));
  EXPECT_EQ(src.when("task", Output::Due), When::fixed(5, 6));
  // A result is not a `When`, so it is available only through `result`, even for an item that has
  // one.
  EXPECT_EQ(src.when("task", Output::Result), std::nullopt);
  EXPECT_EQ(src.result("task"), J(R"({"date": 9})"));
  env.item("late", {{"due", When::reference("task", Output::Result, 1).to_json()}});
  // The result's single date 9 plus the offset of 1 gives 10 for both start and end.
  EXPECT_EQ(time_resolve::resolve_time(*env, "late", Output::Due), Resolution::known(10, 10, 1.0));
  // Through a result the chain stops: the result comes after the time.
  EXPECT_FALSE(time::would_cycle(src, "task", Output::Due, When::reference("late", Output::Due)));
  EXPECT_FALSE(time::would_cycle(src, "task", Output::Due, When::reference("task", Output::Result)));
  env.item("next", {{"due", When::reference("task", Output::Due).to_json()}});
  // Here the path goes through a due, not a result: task would follow next, which follows the due
  // of task.
  EXPECT_TRUE(time::would_cycle(src, "task", Output::Due, When::reference("next", Output::Due)));
}

}  // namespace
}  // namespace orvane
