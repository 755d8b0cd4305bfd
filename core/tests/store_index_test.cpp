// The read model (index snapshots, short codes, comments, relations,
// children, contexts), the item view and the lookups by short id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>

#include "base/text.h"
#include "log/file_journal.h"
#include "log/fractional.h"
#include "log/ids.h"
#include "log/short_id.h"
#include "store/items/manual_order.h"
#include "store/people/contexts.h"
#include "store/items/lookups.h"
#include "store/chunked.h"
#include "base/parallel.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "base/parallel.h"
#include "store/time/series_index.h"
#include "store/activity/search.h"
#include "store/time/goals.h"
#include "support/facts.h"
#include "support/test_store.h"
#include "store/entities.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

// A sharded map made of entries at once holds what setting them one after
// another leaves: every key, the last value of a key given twice, the
// same shards in the same order, on few shards and on many.
// Keys held as texts or as Syms.
template <std::size_t kShards, class Key = std::string>
void expect_same_as_sets(const std::vector<std::pair<std::string, int>>& entries) {
  ShardedMap<int, kShards, Key> by_set;
  for (const auto& [k, v] : entries) by_set.set(k, v);
  std::vector<std::pair<Key, int>> keyed;
  for (const auto& [k, v] : entries) keyed.emplace_back(Key(k), v);
  const auto at_once = ShardedMap<int, kShards, Key>::of_entries(std::move(keyed));
  std::vector<std::pair<std::string, int>> a, b;
  by_set.for_each([&](const Key& k, int v) { a.emplace_back(std::string(k), v); });
  at_once.for_each([&](const Key& k, int v) { b.emplace_back(std::string(k), v); });
  EXPECT_EQ(a, b);
  EXPECT_EQ(by_set.size(), at_once.size());
  for (const auto& [k, v] : entries) {
    ASSERT_NE(at_once.find(k), nullptr) << k;
    EXPECT_EQ(*at_once.find(k), *by_set.find(k)) << k;
  }
  EXPECT_EQ(at_once.find("absent"), nullptr);
}

TEST(ShardedMapTest, MadeAtOnceAsBySettingEachEntry) {
  std::vector<std::pair<std::string, int>> entries = {{"b", 1}, {"a", 2}, {"b", 3}, {"", 4}, {"a", 5}, {"c", 6}};
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) entries.emplace_back("item-" + std::to_string(rng() % 2000), i);
  expect_same_as_sets<1>(entries);
  expect_same_as_sets<8>(entries);
  expect_same_as_sets<4096>(entries);
  expect_same_as_sets<4096, Sym>(entries);
  expect_same_as_sets<8>({});
  // Given in key order (repeated keys in their order): shards come out
  // sorted and are taken as they are.
  auto in_order = entries;
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Made on several threads: the same map.
  for (std::size_t part : {1, 37}) {
    parallel::SmallParts small(part);
    expect_same_as_sets<1>(entries);
    expect_same_as_sets<4096>(entries);
    expect_same_as_sets<8>(in_order);
    expect_same_as_sets<4096, Sym>(in_order);
  }
  expect_same_as_sets<8>(in_order);
}

// The sort in parts leaves input already in order as it is; one entry out
// of place anywhere (inside a part, at either side of a part's edge, at
// the ends) is still sorted as std::sort sorts.
TEST(ParallelSort, InOrderOrOneEntryOutOfPlaceAsStdSort) {
  parallel::SmallParts small(10);
  std::vector<int> sorted(97);
  for (int i = 0; i < 97; ++i) sorted[static_cast<std::size_t>(i)] = i * 2;
  const std::size_t parts = parallel::parts_for(sorted.size());
  ASSERT_GT(parts, 2u);
  std::vector<std::pair<std::size_t, std::size_t>> swaps = {{0, 1}, {95, 96}, {0, 96}, {40, 41}};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t edge = parallel::part_begin(sorted.size(), parts, k);
    swaps.push_back({edge - 1, edge});
    swaps.push_back({edge, edge + 1});
    swaps.push_back({edge - 2, edge - 1});
  }
  auto less = [](int a, int b) { return a < b; };
  std::vector<int> v = sorted;
  parallel::sort(v, less);
  EXPECT_EQ(v, sorted);
  for (const auto& [a, b] : swaps) {
    v = sorted;
    std::swap(v[a], v[b]);
    parallel::sort(v, less);
    EXPECT_EQ(v, sorted) << a << " <-> " << b;
  }
  // A value between two others, placed past its edge.
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t edge = parallel::part_begin(sorted.size(), parts, k);
    v = sorted;
    v[edge] = v[edge - 1] - 1;
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    parallel::sort(v, less);
    EXPECT_EQ(v, want) << edge;
  }
}

TEST(SortedChunksTest, MadeAtOnceAsByInsertingEachEntry) {
  std::vector<std::string> sorted;
  for (int i = 0; i < 3000; ++i) sorted.push_back("e-" + std::to_string(100000 + i * 3));
  for (std::size_t count : {0u, 1u, 64u, 65u, 128u, 3000u}) {
    const std::vector<std::string> entries(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    SortedChunks<std::string> by_insert;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) by_insert.upsert(*it);
    for (std::size_t part : {1u, 7u, 100000u}) {
      parallel::SmallParts small(part);
      const auto at_once = SortedChunks<std::string>::from_sorted(entries);
      ASSERT_EQ(at_once.size(), count);
      EXPECT_EQ(std::vector<std::string>(at_once.begin(), at_once.end()), entries) << count << " / " << part;
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_NE(at_once.find(entries[i]), nullptr) << entries[i];
        EXPECT_EQ(*at_once.at(i), entries[i]);
        // Between two entries: the neighbours are found across blocks.
        const std::string between = entries[i] + "+";
        EXPECT_EQ(at_once.find(between), nullptr);
        EXPECT_EQ(*at_once.before(between), entries[i]);
        const std::string* next = at_once.after(between);
        const std::string* next_inserted = by_insert.after(between);
        ASSERT_EQ(next == nullptr, next_inserted == nullptr) << between;
        if (next) {
          EXPECT_EQ(*next, *next_inserted);
        }
      }
      EXPECT_EQ(at_once.at(count), at_once.end());
      // Later changes land alike: blocks made at once grow past their
      // room and split as inserted ones do.
      SortedChunks<std::string> changed = at_once, inserted = by_insert;
      std::vector<std::string> want = entries;
      for (std::size_t i = 0; i < count; i += 5) {
        for (int j = 0; j < 3; ++j) {
          const std::string extra = entries[i] + "+" + std::to_string(j);
          changed.upsert(extra);
          inserted.upsert(extra);
          want.push_back(extra);
        }
        if (i % 2 == 0) {
          changed.erase(entries[i]);
          inserted.erase(entries[i]);
          want.erase(std::find(want.begin(), want.end(), entries[i]));
        }
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(std::vector<std::string>(changed.begin(), changed.end()), want) << count << " / " << part;
      EXPECT_EQ(std::vector<std::string>(inserted.begin(), inserted.end()), want);
      EXPECT_EQ(changed.size(), want.size());
      // The copy taken before the changes still reads as it was made.
      EXPECT_EQ(std::vector<std::string>(at_once.begin(), at_once.end()), entries);
    }
  }
}

std::vector<std::string> live_ids(const Index& idx) {
  std::vector<std::string> out;
  for (const auto& e : idx.live()) out.push_back(e.id);
  return out;
}

// Everything two snapshots say about the given ids.
void expect_same_index(const Index& a, const Index& b, const std::vector<std::string>& ids) {
  ASSERT_EQ(a.live().size(), b.live().size());
  ASSERT_EQ(a.archived().size(), b.archived().size());
  auto ia = a.live().begin();
  for (const auto& e : b.live()) {
    EXPECT_EQ(ia->id, e.id);
    EXPECT_EQ(ia->group, e.group) << e.id;
    ++ia;
  }
  for (const std::string& id : ids) {
    EXPECT_EQ(a.short_code(id), b.short_code(id)) << id;
    EXPECT_EQ(a.children_of(id), b.children_of(id)) << id;
    EXPECT_EQ(a.blocked_items(id), b.blocked_items(id)) << id;
    EXPECT_EQ(a.implementation_blocks(id), b.implementation_blocks(id)) << id;
    EXPECT_EQ(a.related_from(id), b.related_from(id)) << id;
    EXPECT_EQ(a.duplicates(id), b.duplicates(id)) << id;
    EXPECT_EQ(a.comments(id), b.comments(id)) << id;
    EXPECT_TRUE(a.context_for(id) == b.context_for(id)) << id;
  }
  EXPECT_EQ(a.current_contexts(), b.current_contexts());
}

// A second store over a copy of the first one's facts: its index is folded
// from scratch.
std::unique_ptr<Store> reopened(Store& s) { return TestStore::reopen(s, "dev-a").store; }

// ------------------------------------------------------------- short codes

TEST(IndexShortCodes, ALoneItemHasFourCharacters) {
  TestStore s;
  s.item("only");
  EXPECT_EQ(s->index()->short_code("only"), short_id::full_code("only").substr(0, 4));
  EXPECT_EQ(s->index()->short_code("nothing"), "");
}

// Every code is the shortest prefix (at least 4) of the item's full code
// that no other item's full code begins with; kept so while items come in
// one by one, and equal to what a fold from scratch gives.
TEST(IndexShortCodes, ShortestUniquePrefixesKeptAcrossWrites) {
  TestStore s;
  std::vector<std::string> ids;
  ids::DeviceBits bits = ids::device_bits("bench");
  for (std::uint16_t i = 0; i < 3000; ++i) ids.push_back(ids::new_id(kNow, i, bits));
  for (std::size_t i = 0; i < 2500; ++i) s.item(ids[i]);
  auto first = s->index();
  for (std::size_t i = 2500; i < ids.size(); ++i) {
    s.item(ids[i]);
    if (i % 50 == 0) (void)s->index();  // fold in steps, as readers come
  }
  s.w(ids[7], "deleted", "true");  // deleted items keep their code
  auto idx = s->index();

  std::vector<std::string> full;
  for (const auto& id : ids) full.push_back(short_id::full_code(id));
  std::size_t longer = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string code(idx->short_code(ids[i]));
    ASSERT_GE(code.size(), 4u);
    ASSERT_EQ(full[i].compare(0, code.size(), code), 0);
    bool shorter_taken = code.size() == 4;
    for (std::size_t j = 0; j < ids.size(); ++j) {
      if (j == i) continue;
      ASSERT_NE(full[j].compare(0, code.size(), code), 0) << ids[i] << " and " << ids[j];
      if (full[j].compare(0, code.size() - 1, code, 0, code.size() - 1) == 0) shorter_taken = true;
    }
    EXPECT_TRUE(shorter_taken) << "not the shortest: " << code;
    if (code.size() > 4) ++longer;
  }
  EXPECT_GT(longer, 0u);  // 3000 items over 31^4 codes do collide
  EXPECT_EQ(first->live().size(), 2500u);  // an older snapshot stays as it was
  // Its codes too, made when first read, after the later writes: those of
  // its own 2500 items, which later ones lengthened in the newer snapshots.
  TestStore early;
  for (std::size_t i = 0; i < 2500; ++i) early.item(ids[i]);
  auto early_index = early->index();
  std::size_t lengthened = 0;
  for (std::size_t i = 0; i < 2500; ++i) {
    ASSERT_EQ(first->short_code(ids[i]), early_index->short_code(ids[i])) << ids[i];
    lengthened += first->short_code(ids[i]).size() < idx->short_code(ids[i]).size();
  }
  EXPECT_GT(lengthened, 0u);
  EXPECT_TRUE(first->ids_with_code(std::string(idx->short_code(ids[2700]))).empty());
  expect_same_index(*idx, *reopened(*s)->index(), ids);
  EXPECT_EQ(idx->live().size(), 2999u);
}

// ------------------------------------------------------------- contents

TEST(Index, CommentsRelationsAndChildren) {
  TestStore s;
  s.item("a");
  s.item("b", "task", {{"blocked_by/a", true}, {"related_to/c", true}, {"duplicate_of", "a"}});
  s.item("c", "bug", {{"blocked_by/a", true}, {"blocked_by_kind/a", "implementation"}, {"parent", "a"}});
  s.item("gone", "task", {{"parent", "a"}});
  s.w("gone", "deleted", "true");
  const std::int64_t t = s->write_time();
  ASSERT_OK(s->write_at("k2", {{"kind", "comment"}, {"item", "a"}, {"text", "second"}}, t));
  ASSERT_OK(s->write_at("k1", {{"kind", "comment"}, {"item", "a"}, {"text", "first"}, {"author", "p"}}, t));
  ASSERT_TRUE(s->write("k3", {{"kind", "comment"}, {"item", "a"}, {"comment_kind", "decision_request"},
                              {"withdrawn", true}})
                  .ok());
  ASSERT_OK(s->write("k4", {{"kind", "comment"}, {"item", "a"}, {"deleted", true}}));

  auto idx = s->index();
  const auto& comments = idx->comments("a");
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].id, "k1");  // equal times: by id
  EXPECT_EQ(comments[0].author, "p");
  EXPECT_EQ(comments[1].id, "k2");
  EXPECT_EQ(comments[1].author, "");
  EXPECT_EQ(comments[2].kind, CommentKind::DecisionRequest);
  EXPECT_TRUE(comments[2].withdrawn);
  EXPECT_EQ(idx->blocked_items("a"), (IdList{"b", "c"}));
  EXPECT_EQ(idx->implementation_blocks("a"), IdList{"c"});
  EXPECT_EQ(idx->related_from("c"), IdList{"b"});
  EXPECT_EQ(idx->duplicates("a"), IdList{"b"});
  EXPECT_EQ(idx->children_of("a"), IdList{"c"});
  EXPECT_EQ(live_ids(*idx), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(idx->short_code("gone").empty());

  // Changes move the entries; the old snapshot keeps its own.
  s.w("b", "blocked_by/a", "false");
  s.w("c", "parent", R"("b")");
  s.w("k1", "deleted", "true");
  auto next = s->index();
  EXPECT_NE(next, idx);
  EXPECT_EQ(next->blocked_items("a"), IdList{"c"});
  EXPECT_EQ(next->children_of("a"), IdList{});
  EXPECT_EQ(next->children_of("b"), IdList{"c"});
  EXPECT_EQ(next->comments("a").size(), 2u);
  EXPECT_EQ(idx->children_of("a"), IdList{"c"});
  EXPECT_EQ(idx->comments("a").size(), 3u);
  EXPECT_EQ(s->index(), next);  // no fact since: the same snapshot
  expect_same_index(*next, *reopened(*s)->index(), {"a", "b", "c", "gone"});
}

TEST(Index, StatusGroupsFollowTheTreeAndArchivesMoveItems) {
  TestStore s;
  s.item("m", "milestone");
  s.item("p", "milestone", {{"parent", "m"}});
  s.item("t", "task", {{"parent", "p"}});
  EXPECT_EQ(s->index()->live_group("m"), StatusGroup::Active);
  s.w("t", "status", R"("done")");
  auto idx = s->index();
  // The task closes its milestone, which closes the one above.
  EXPECT_EQ(idx->live_group("p"), StatusGroup::Closed);
  EXPECT_EQ(idx->live_group("m"), StatusGroup::Closed);
  s.w("t", "archived", "true");
  idx = s->index();
  EXPECT_FALSE(idx->is_live("t"));
  EXPECT_EQ(idx->archived_group("t"), StatusGroup::Closed);
  s.w("t", "title", R"("touched")");
  EXPECT_TRUE(s->index()->is_live("t"));
  expect_same_index(*s->index(), *reopened(*s)->index(), {"m", "p", "t"});
}

TEST(Index, ContextsOfTheStoreAndOfParticipants) {
  TestStore s;
  s.w("ctx-weather", "current", R"("ctx-weather-rain")");
  s.w("ctx-work", "current", R"("ctx-weather-sunny")");  // a value of another context
  s.w("h", "kind", R"("participant")");
  s.w("h", "type", R"("human")");
  ASSERT_TRUE(s->write("ag", {{"kind", "participant"}, {"type", "agent"},
                              {"current_context/ctx-weather", "ctx-weather-sunny"},
                              {"current_context/ctx-work", "ctx-weather-rain"}})
                  .ok());
  auto idx = s->index();
  const std::map<std::string, std::string> store_ctx{{"ctx-weather", "ctx-weather-rain"}};
  EXPECT_EQ(idx->current_contexts(), store_ctx);
  ASSERT_NE(idx->participant_contexts("h"), nullptr);
  EXPECT_EQ(*idx->participant_contexts("h"), store_ctx);
  EXPECT_EQ(*idx->participant_contexts("ag"),
            (std::map<std::string, std::string>{{"ctx-weather", "ctx-weather-sunny"}}));
  EXPECT_EQ(idx->participant_contexts("nobody"), nullptr);
  EXPECT_EQ(idx->context_ids(), (std::vector<std::string>{"ctx-place", "ctx-weather", "ctx-work"}));

  // A stored context and its value; deleting the value drops it as current.
  ASSERT_OK(s->write("ctx-z", {{"kind", "context"}, {"name", "Zone"}}));
  ASSERT_OK(s->write("v1", {{"kind", "context_value"}, {"context", "ctx-z"}}));
  s.w("ctx-z", "current", R"("v1")");
  idx = s->index();
  EXPECT_EQ(idx->context_ids().back(), "ctx-z");
  EXPECT_EQ(idx->current_contexts().at("ctx-z"), "v1");
  EXPECT_EQ(idx->participant_contexts("h")->at("ctx-z"), "v1");
  s.w("v1", "deleted", "true");
  EXPECT_EQ(s->index()->current_contexts().count("ctx-z"), 0u);
  EXPECT_EQ(contexts::context_of_value(*s, "ctx-work-chores"), std::optional<std::string>("ctx-work"));
  EXPECT_EQ(contexts::context_of_value(*s, "v1"), std::nullopt);
}

std::string contexts_text(const ItemContexts& c) {
  std::string out;
  for (const std::string& v : c.own) out += (out.empty() ? "" : ",") + v;
  out += " |";
  for (const InheritedContext& ic : c.inherited) out += " " + ic.value + "<" + ic.from;
  return out;
}

// Each item's entry follows its own facts and those of the projects, parent
// and list it draws on, and the contexts of the values, whichever arrives
// first; after every step it equals what a fold from scratch gives, and the
// item view shows it. A source gives the values of the contexts that
// neither the item nor a nearer source has values of.
TEST(Index, ItemContextsFollowTheirSourcesAcrossWrites) {
  TestStore s;
  const auto empty = s->index();  // later snapshots are folded from this one
  ASSERT_OK(s->write("ctx-z", {{"kind", "context"}, {"name", "Zone"}}));
  ASSERT_OK(s->write("ctx-y", {{"kind", "context"}, {"name", "Yard"}}));
  for (const char* v : {"z1", "z2"}) ASSERT_OK(s->write(v, {{"kind", "context_value"}, {"context", "ctx-z"}}));
  ASSERT_OK(s->write("y1", {{"kind", "context_value"}, {"context", "ctx-y"}}));
  s.item("P", "project", {{"context/ctx-work-work", true}});
  s.item("Q", "project", {{"context/ctx-work-work", true}, {"context/ctx-weather-rain", true}});
  s.item("par", "task", {{"context/z1", true}});
  ASSERT_OK(s->write("L", {{"kind", "list"}, {"context/y1", true}}));
  s.item("i", "task",
         {{"project/P", true}, {"project/Q", true}, {"parent", "par"}, {"list", "L"}, {"context/ctx-weather-sunny", true}});
  s.item("j", "task", {{"list", "L2"}});
  s.item("bare");
  const std::vector<std::string> ids{"P", "Q", "par", "L", "i", "j", "bare", "later", "L2", "nothing"};

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* i;  // the entry of "i" after the change
    const char* j;
  };
  const std::vector<Step> steps{
      {"first fold: the weather is its own, the second project's work is the first one's",
       [] {}, "ctx-weather-sunny | ctx-work-work<P z1<par y1<L", " |"},
      {"a deleted project gives nothing; the next one that has the kind does",
       [&] { s.w("P", "deleted", "true"); }, "ctx-weather-sunny | ctx-work-work<Q z1<par y1<L", " |"},
      {"a deleted list gives nothing", [&] { s.w("L", "deleted", "true"); },
       "ctx-weather-sunny | ctx-work-work<Q z1<par", " |"},
      {"a value the parent drops", [&] { s.w("par", "context/z1", "false"); }, "ctx-weather-sunny | ctx-work-work<Q",
       " |"},
      {"leaving a project", [&] { s.w("i", "project/Q", "false"); }, "ctx-weather-sunny |", " |"},
      {"a project restored", [&] { s.w("P", "deleted", "false"); }, "ctx-weather-sunny | ctx-work-work<P", " |"},
      {"a parent named before it exists", [&] { s.w("i", "parent", R"("later")"); },
       "ctx-weather-sunny | ctx-work-work<P", " |"},
      {"the parent arrives", [&] { s.item("later", "task", {{"context/z2", true}}); },
       "ctx-weather-sunny | ctx-work-work<P z2<later", " |"},
      {"an older fact of another device loses", [&] { s.remote("later", "context/z2", "false", kNow - 1000); },
       "ctx-weather-sunny | ctx-work-work<P z2<later", " |"},
      {"a newer one wins", [&] { s.remote("later", "context/z2", "false", kNow + 100000); },
       "ctx-weather-sunny | ctx-work-work<P", " |"},
      {"the parent's value of a kind the project gives stays the parent's",
       [&] { s.w("later", "context/ctx-work-chores", "true"); }, "ctx-weather-sunny | ctx-work-work<P", " |"},
      {"values of a list that is not a list yet", [&] { s.w("L2", "context/ctx-work-chores", "true"); },
       "ctx-weather-sunny | ctx-work-work<P", " |"},
      {"it becomes one", [&] { s.w("L2", "kind", R"("list")"); }, "ctx-weather-sunny | ctx-work-work<P",
       " | ctx-work-chores<L2"},
      {"an own value of another kind", [&] { s.w("j", "context/y1", "true"); }, "ctx-weather-sunny | ctx-work-work<P",
       "y1 | ctx-work-chores<L2"},
      {"the value moves into the kind the list gives", [&] { s.w("y1", "context", R"("ctx-work")"); },
       "ctx-weather-sunny | ctx-work-work<P", "y1 |"},
      {"its context is deleted: it is of no kind", [&] { s.w("y1", "context", R"("ctx-y")"); s.w("ctx-y", "deleted", "true"); },
       "ctx-weather-sunny | ctx-work-work<P", "y1 | ctx-work-chores<L2"},
      {"an own value hides its whole kind", [&] { s.w("i", "context/ctx-work-work", "true"); },
       "ctx-weather-sunny,ctx-work-work |", "y1 | ctx-work-chores<L2"},
      {"a deleted item has none", [&] { s.w("i", "deleted", "true"); }, " |", "y1 | ctx-work-chores<L2"},
  };
  std::shared_ptr<const Index> first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto idx = s->index();
    if (!first) first = idx;
    EXPECT_EQ(contexts_text(idx->context_for("i")), step.i);
    EXPECT_EQ(contexts_text(idx->context_for("j")), step.j);
    EXPECT_TRUE(idx->context_for("bare").empty());
    expect_same_index(*idx, *reopened(*s)->index(), ids);
    if (auto j = s->get_item("j"); j.ok()) {
      EXPECT_EQ(j->contexts, idx->context_for("j").own);
      EXPECT_EQ(j->inherited_contexts, idx->context_for("j").inherited);
    }
  }
  auto i = s->get_item("j");
  ASSERT_OK(i);
  ASSERT_EQ(i->inherited_contexts.size(), 1u);
  EXPECT_EQ(i->inherited_contexts[0], (InheritedContext{"ctx-work-chores", "L2"}));
  // Older snapshots keep what they had.
  EXPECT_TRUE(empty->context_for("i").empty());
  EXPECT_EQ(contexts_text(first->context_for("i")), "ctx-weather-sunny | ctx-work-work<P z1<par y1<L");
  EXPECT_EQ(contexts_text(first->context_for("P")), "ctx-work-work |");
}

// The snapshot kept across seeded random writes against one folded from
// scratch over the same facts: entities that become items, comments, lists
// and nothing again (their per-entity entries taken out and put back),
// deletions and their undoing, parents, relations, lists, projects and
// comments moving between items. Kept either from the first write or from
// a first snapshot folded over 40 writes at once (whose tables keep the
// places of entities that are not items, and entries are taken out after).
TEST(Index, KeptAcrossRandomWritesAsFoldedFromScratch) {
  for (int first_at : {0, 40})
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", first snapshot at " + std::to_string(first_at));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto some = [&] { return "e" + std::to_string(pick(14)); };
    auto text = [](const std::string& t) { return "\"" + t + "\""; };
    TestStore s;
    std::vector<std::string> ids;
    for (int i = 0; i < 14; ++i) ids.push_back("e" + std::to_string(i));
    for (int step = 0; step < 80; ++step) {
      const std::string e = some();
      switch (pick(12)) {
        case 0: s.item(e, pick(4) ? "task" : "milestone", {{"status", pick(2) ? "done" : "ready"}}); break;
        case 1: s.w(e, "kind", text(pick(3) ? "item" : pick(2) ? "comment" : "list")); break;
        case 2: s.w(e, "kind", "null"); break;
        case 3: s.w(e, "deleted", pick(2) ? "true" : "false"); break;
        case 4: s.w(e, "parent", text(some())); break;
        case 5: s.w(e, "blocked_by/" + some(), pick(3) ? "true" : "false"); break;
        case 6: s.w(e, "related_to/" + some(), "true"); break;
        case 7: s.w(e, "duplicate_of", text(some())); break;
        case 8: s.w(e, "list", text(some())); break;
        case 9: s.w(e, "project/" + some(), pick(2) ? "true" : "false"); break;
        case 10: s.w(e, "item", text(some())); break;
        default: s.w(e, "status", text(pick(2) ? "done" : "in_progress")); break;
      }
      if (step < first_at) continue;
      auto kept = s->index();
      auto fresh = reopened(*s);
      auto folded = fresh->index();
      expect_same_index(*kept, *folded, ids);
      for (const char* kind : {"item", "comment", "list"}) {
        std::vector<std::string> a(kept->of_kind(kind).begin(), kept->of_kind(kind).end());
        std::vector<std::string> b(folded->of_kind(kind).begin(), folded->of_kind(kind).end());
        EXPECT_EQ(a, b) << kind;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The first snapshot, read on several threads in ranges of entities,
// against the snapshot kept from every write as it came: a seeded world
// of items (tasks, milestones, archived), comments, lists, contexts and
// participants, with parents, relations, projects, lists and context
// values between them, some deleted and some retyped.
TEST(Index, FoldedInRangesAsKeptFromEachWrite) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<std::string> ids;
    for (int i = 0; i < 90; ++i) ids.push_back("e" + std::to_string(i));
    auto some = [&] { return ids[pick(ids.size())]; };
    auto text = [](const std::string& t) { return "\"" + t + "\""; };
    TestStore s;
    (void)s->index();
    for (int step = 0; step < 900; ++step) {
      const std::string e = some();
      switch (pick(19)) {
        case 0: case 1: s.item(e, pick(5) ? "task" : "milestone", {{"status", pick(2) ? "done" : "ready"}}); break;
        case 2: s.w(e, "kind", text(pick(3) ? "comment" : pick(2) ? "list" : "participant")); break;
        case 3: s.w(e, "item", text(some())); s.w(e, "text", text("t" + e)); break;
        case 4: s.w(e, "deleted", pick(3) ? "false" : "true"); break;
        case 5: s.w(e, "parent", text(some())); break;
        case 6: {
          const std::string b = some();
          s.w(e, "blocked_by/" + b, pick(4) ? "true" : "false");
          if (pick(2)) s.w(e, "blocked_by_kind/" + b, text("implementation"));
          break;
        }
        case 7: s.w(e, "related_to/" + some(), "true"); break;
        case 8: s.w(e, "duplicate_of", text(some())); break;
        case 9: s.w(e, "list", text(some())); break;
        case 10: s.w(e, "project/" + some(), pick(3) ? "true" : "false"); break;
        case 11: s.w(e, "context/" + std::string(pick(2) ? "ctx-work-work" : "ctx-work-personal"), "true"); break;
        case 12: s.w(e, "legacy_id/" + std::to_string(pick(5)), "true"); break;
        case 13: s.w(e, "archived", "true"); break;
        case 14: s.w(e, "comment_kind", text("decision_request")); break;
        case 15: s.w(e, "author", text(some())); break;
        case 16: s.w(e, "resolves", text(some())); break;
        case 17: s.w(e, "withdrawn", pick(2) ? "true" : "false"); break;
        default: s.w(e, "status", text(pick(2) ? "done" : "in_progress")); break;
      }
      if (step % 25 == 0) (void)s->index();
    }
    s.w("ctx-work", "kind", text("context"));
    s.w("ctx-work", "current", text("ctx-work-work"));
    auto kept = s->index();
    for (std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{0}}) {
      SCOPED_TRACE("part " + std::to_string(part));
      std::optional<parallel::SmallParts> small;
      if (part) small.emplace(part);
      auto fresh = reopened(*s);
      auto folded = fresh->index();
      expect_same_index(*kept, *folded, ids);
      std::vector<std::string> a, b;
      for (const auto& x : kept->archived()) a.push_back(x.id + " " + std::to_string(static_cast<int>(x.group)));
      for (const auto& x : folded->archived()) b.push_back(x.id + " " + std::to_string(static_cast<int>(x.group)));
      EXPECT_EQ(a, b);
      for (const char* kind : {"item", "comment", "list", "participant", "context"}) {
        std::vector<std::string> ka(kept->of_kind(kind).begin(), kept->of_kind(kind).end());
        std::vector<std::string> kb(folded->of_kind(kind).begin(), folded->of_kind(kind).end());
        EXPECT_EQ(ka, kb) << kind;
      }
      for (const std::string& id : ids) {
        EXPECT_EQ(kept->legacy(id.substr(1)), folded->legacy(id.substr(1))) << id;
        const std::string code(kept->short_code(id));
        if (!code.empty()) {
          EXPECT_EQ(kept->ids_with_code(code.substr(0, 1)), folded->ids_with_code(code.substr(0, 1)));
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The first snapshot whatever order the entities came in (ids in order,
// one before all the rest as in a data folder, runs interleaved, a few out
// of place, short runs, backwards, 64 and 65 runs on either side of the
// merge's limit, shuffled), read in parts, against the snapshot kept from
// every write and against a plain sort of the ids: the items in id order,
// their codes in code order and their short codes, each kind's entities,
// children.
TEST(Index, FoldedAsKeptWhateverOrderTheIdsCameIn) {
  constexpr std::size_t n = 300;
  struct Case {
    const char* name;
    std::function<std::size_t(std::size_t)> nth;  // the k-th entity to come in, of the ids in order
  };
  // Every `runs`-th id from the first, then from the second...: that many
  // ascending runs.
  auto strided = [](std::size_t runs) {
    std::vector<std::size_t> at;
    for (std::size_t c = 0; c < runs; ++c)
      for (std::size_t i = c; i < n; i += runs) at.push_back(i);
    return [at](std::size_t k) { return at[k]; };
  };
  std::vector<std::size_t> shuffled(n);
  std::iota(shuffled.begin(), shuffled.end(), std::size_t{0});
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const Case cases[] = {
      {"in order", [](std::size_t k) { return k; }},
      {"the last first", [](std::size_t k) { return k == 0 ? n - 1 : k - 1; }},
      {"three runs interleaved", [](std::size_t k) { return (k % (n / 3)) * 3 + k / (n / 3); }},
      {"a few out of place", [](std::size_t k) { return k % 37 == 5 ? k + 1 : k % 37 == 6 ? k - 1 : k; }},
      {"in short runs", [](std::size_t k) { return (n / 4 - 1 - k / 4) * 4 + k % 4; }},
      {"backwards", [](std::size_t k) { return n - 1 - k; }},
      {"in 64 runs", strided(64)},
      {"in 65 runs", strided(65)},
      {"shuffled", [&shuffled](std::size_t k) { return shuffled[k]; }},
  };
  auto text = [](const std::string& t) { return "\"" + t + "\""; };
  static constexpr const char* kLetters[] = {"e", "\u00e9", "\u00ff"};  // 65; c3 a9; c3 bf
  // Short ids, ids alike in their first 8 bytes that differ in the next
  // few, ids alike in their first 16 bytes of which some are the first
  // part of others, which the sort must tell apart whole; ids shorter than
  // 12 bytes that begin others; ids that differ only in a byte, above 0x7f
  // in some, before their 12th byte or after it.
  const std::vector<std::string (*)(std::size_t)> forms = {
      [](std::size_t i) { return "id-" + std::to_string(1000 + i); },
      [](std::size_t i) { return "0190aaaa" + std::to_string(100000 + (i * 7) % n) + "-7ccc"; },
      [](std::size_t i) { return "0190aaaa-bbbb-7ccc-" + std::to_string(i); },
      [](std::size_t i) { return "x" + std::to_string(i); },
      [](std::size_t i) { return "ab" + std::string(kLetters[i % 3]) + std::to_string(i / 3); },
      [](std::size_t i) { return "0190aaaa-bbb" + std::string(kLetters[i % 3]) + std::to_string(i / 3); },
  };
  for (const auto& form : forms)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + form(1)));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(form(i));
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    TestStore s;
    (void)s->index();
    std::vector<std::string> items;  // in id order
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = c.nth(k);
      if (i % 7 == 3) {
        s.w(ids[i], "kind", text("list"));
      } else {
        s.item(ids[i]);
        if (i % 5 == 1) s.w(ids[i], "parent", text(ids[c.nth(0)]));
      }
      if (k % 10 == 0) (void)s->index();
    }
    for (std::size_t i = 0; i < n; ++i)
      if (i % 7 != 3) items.push_back(ids[i]);
    auto kept = s->index();
    // Parts of at least 1, 7 or 100 entities (a few parts, fewer keys drawn
    // than there are), the default, and one worker for many parts.
    for (auto [part, workers] : {std::pair<std::size_t, std::size_t>{1, 0}, {7, 0}, {100, 0}, {0, 0}, {1, 1}}) {
      SCOPED_TRACE("part " + std::to_string(part) + " workers " + std::to_string(workers));
      std::optional<parallel::SmallParts> small;
      if (part) small.emplace(part);
      std::optional<parallel::FewWorkers> few;
      if (workers) few.emplace(workers);
      auto folded = reopened(*s)->index();
      std::vector<std::string> live;
      for (const auto& e : folded->live()) live.push_back(e.id);
      EXPECT_EQ(live, items);
      expect_same_index(*kept, *folded, ids);
      for (const char* kind : {"item", "list"}) {
        std::vector<std::string> ka(kept->of_kind(kind).begin(), kept->of_kind(kind).end());
        std::vector<std::string> kb(folded->of_kind(kind).begin(), folded->of_kind(kind).end());
        EXPECT_EQ(ka, kb) << kind;
      }
      for (const char* prefix : {"2", "9", "A", "M", "Z"})
        EXPECT_EQ(kept->ids_with_code(prefix), folded->ids_with_code(prefix)) << prefix;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// ------------------------------------------------------------- the item view

// The greatest ordering key of a list and the children map, as the store
// keeps them between calls, against a walk over every item of a store
// opened on the same facts: creates, key changes (invalid keys too),
// deletions and their undoing, kinds changed away and back, parents moved.
TEST(Index, LastOrderKeyAndChildrenFollowEveryWrite) {
  const char* keys[] = {"a0", "a5", "b", "Zz", "z1", "zz", "zzz1", "a", "!bad", "a00"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore s;
    std::vector<std::string> ids;
    for (int step = 0; step < 60; ++step) {
      const std::string e = "item-" + std::to_string(pick(10));
      const std::string key = keys[pick(std::size(keys))];
      switch (pick(7)) {
        case 0: s.item(e, "task", {{"order/inbox", key}, {"order/later", key}}); break;
        case 1: s.w(e, "order/inbox", "\"" + key + "\""); break;
        case 2: s.w(e, "deleted", pick(2) ? "true" : "false"); break;
        case 3: s.w(e, "kind", pick(3) ? "\"item\"" : "\"comment\""); break;
        case 4: s.w(e, "parent", "\"item-" + std::to_string(pick(10)) + "\""); break;
        case 5: s.w(e, "order/inbox", "7"); break;  // not a text: no key
        default: s.w(e, "order/later", "\"" + key + "\""); break;
      }
      if (std::find(ids.begin(), ids.end(), e) == ids.end()) ids.push_back(e);
      for (const char* list : {"inbox", "later", "none"}) {
        SCOPED_TRACE(list);
        // The walk the store did before keeping the key.
        std::optional<std::string> want;
        const std::string attr = std::string("order/") + list;
        for (const Sym& id : s->index()->of_kind("item")) {
          auto k = reads::str_view(*s, id, attr);
          if (!k || (want && *k <= *want) || entities::is_deleted(*s, id) || !fractional::validate(*k).ok()) continue;
          want = std::string(*k);
        }
        EXPECT_EQ(manual_order::last_order_in(*reopened(*s), list), want);
        EXPECT_EQ(manual_order::last_order_in(*s, list), want);
      }
      // Read before any index is built, and through the index after.
      auto fresh = reopened(*s);
      auto first = fresh->children_index();
      auto idx = s->index();
      for (const std::string& id : ids) {
        EXPECT_EQ(first->of(id), idx->children_of(id)) << id;
        EXPECT_EQ(s->children_index()->of(id), idx->children_of(id)) << id;
      }
      EXPECT_EQ(first->parents(), idx->children().parents());
    }
  }
}

// Over entities enough for the open's walks to run in many parts: the
// greatest ordering key and the first children map as one walk over every
// item in id order finds them. The entities arrive out of id order; the
// greatest key is tied, unreadable, deleted, not an item's, no longer its
// holder's key (moved down, or replaced by a value that is not a text) or
// held by an item taken off the list and brought back.
TEST(Index, LastOrderKeyAndChildrenOverManyEntities) {
  struct Case {
    const char* name;
    // (key, how its holder is: item, deleted, comment, moved, not a text, undeleted)
    std::vector<std::pair<const char*, const char*>> top;
  };
  const Case cases[] = {
      {"tied", {{"zzz5", "item"}, {"zzz5", "item"}, {"zzz5", "item"}}},
      {"unreadable", {{"zzzz0", "item"}, {"zzz!", "item"}, {"zzz4", "item"}}},
      {"deleted", {{"zzzz", "deleted"}, {"zzz7", "item"}}},
      {"not an item", {{"zzzz", "comment"}, {"zzz2", "item"}, {"zzz2", "deleted"}}},
      {"moved down", {{"zzzz", "moved"}, {"zzz3", "item"}, {"zzzy", "moved"}}},
      {"not a text", {{"zzzz", "not a text"}, {"zzz6", "item"}}},
      {"taken back", {{"zzzz", "undeleted"}, {"zzz8", "item"}}},
      {"moved, then unreadable", {{"zzzz", "moved"}, {"zzz!", "item"}, {"zzz4", "item"}}},
  };
  const parallel::SmallParts small(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::vector<int> order(9000);
    for (int i = 0; i < 9000; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Fact> facts;
    std::uint64_t seq = 0;
    auto add = [&](const std::string& e, const char* a, json::Value v) {
      ++seq;
      facts.push_back(testing::fact("dev-b", seq, 1000 + static_cast<std::int64_t>(seq), e, a, std::move(v)));
    };
    for (std::size_t n = 0; n < order.size(); ++n) {
      const std::string e = "i-" + std::to_string(10000 + order[n]);
      const bool special = n % 1000 == 500 && n / 1000 < c.top.size();
      const std::string how = special ? c.top[n / 1000].second : (rng() % 9 == 0 ? "deleted" : "item");
      add(e, "kind", how == "comment" ? "comment" : "item");
      if (how == "deleted" || how == "undeleted") add(e, "deleted", true);
      if (how == "undeleted") add(e, "deleted", false);
      const std::string key = special ? c.top[n / 1000].first : "z" + std::to_string(1 + rng() % 9);
      add(e, "order/inbox", key);
      if (how == "moved") add(e, "order/inbox", "a" + std::to_string(rng() % 9));
      if (how == "not a text") add(e, "order/inbox", 7);
      if (rng() % 5 == 0) add(e, "parent", "i-" + std::to_string(10000 + rng() % 9000));
      // A parent replaced, emptied or made no text: only the winner counts.
      if (const unsigned r = rng() % 24; r < 3)
        add(e, "parent", r == 0 ? json::Value("i-" + std::to_string(10000 + rng() % 9000))
                                : r == 1 ? json::Value("") : json::Value(5));
    }
    TestStore s("dev-a", kNow, facts);
    std::optional<std::string> want;
    for (const Sym& id : s->index()->of_kind("item")) {
      auto k = reads::str_view(*s, id, "order/inbox");
      if (!k || (want && *k <= *want) || entities::is_deleted(*s, id) || !fractional::validate(*k).ok()) continue;
      want = std::string(*k);
    }
    ASSERT_TRUE(want);
    EXPECT_EQ(manual_order::last_order_in(*reopened(*s), "inbox"), want);
    EXPECT_EQ(manual_order::last_order_in(*reopened(*s), "none"), std::nullopt);
    auto fresh = reopened(*s);
    auto first = fresh->children_index();
    EXPECT_EQ(first->parents(), s->index()->children().parents());
    for (int i = 0; i < 9000; ++i) {
      const std::string id = "i-" + std::to_string(10000 + i);
      ASSERT_EQ(first->of(id), s->index()->children_of(id)) << id;
    }
  }
}

// The series index of a long log, its walk run in parts, against the same
// index taking the facts in one at a time: instances naming templates (the
// same entity again, in another part), previous and recurrence facts.
TEST(Index, SeriesIndexOfALongLogAsFactByFact) {
  const parallel::SmallParts small(256);
  FactLog log;
  SeriesIndex one_by_one;
  const char* attrs[] = {"instance_of", "previous", "recurrence", "title", "instance_of"};
  for (std::uint64_t i = 0; i < 30000; ++i) {
    const char* a = i % 101 == 0 ? attrs[(i / 101) % 5] : "title";
    json::Value v = std::string(a) == "instance_of" && i % 3 != 0 ? json::Value("t-" + std::to_string(i % 4))
                                                                  : json::Value(7);
    log.apply(testing::fact("dev", i + 1, 100, "e-" + std::to_string(i * 7 % 5003), a, std::move(v)));
    one_by_one.add(log);
  }
  SeriesIndex whole;
  whole.add(log);
  EXPECT_EQ(whole.processed, log.size());
  EXPECT_EQ(whole.former, one_by_one.former);
  EXPECT_EQ(whole.previous, one_by_one.previous);
  EXPECT_EQ(whole.recurring, one_by_one.recurring);
  EXPECT_FALSE(whole.former.empty());
}

// The reads that keep what they took in of the log (the search's texts,
// the goals' instances, the series index, a list's greatest ordering key)
// across operations that fail: writes taken back before any read, after a
// read inside the operation, and more writes after them, each read as a
// store opened on the same facts reads it.
TEST(Index, ReadsKeptAcrossFailedOperationsAsReadFromScratch) {
  const char* words[] = {"alpha", "beta", "gamma"};
  const char* keys[] = {"a0", "a5", "b", "z1", "a"};
  // Two item ids whose codes share their first four characters: the second
  // made lengthens the first one's code.
  std::string near_a, near_b;
  {
    std::map<std::string, std::string> by_code;
    for (int i = 0; near_b.empty(); ++i) {
      const std::string id = "near-" + std::to_string(i);
      auto [at, fresh] = by_code.emplace(short_id::full_code(id).substr(0, 4), id);
      if (!fresh) near_a = at->second, near_b = id;
    }
  }
  std::vector<std::string> queries(std::begin(words), std::end(words));
  for (const char* q : {"#red", "#red alpha", "@ann", "@bob beta", "abc", "xyz", "td"}) queries.emplace_back(q);
  for (const std::string& id : {near_a, near_b}) queries.push_back(ascii_lower(short_id::full_code(id).substr(0, 5)));
  auto reads = [&](const Store& st) {
    std::string out;
    for (const std::string& q : queries) {
      out += q + ":";
      for (const auto& hit : search::search(st, q).items) out += hit.id + "/" + hit.matched + "/" + std::to_string(hit.score) + ",";
    }
    out += " goal:";
    for (const std::string& id : goals::goal_instances(st, "goal")) out += id + ",";
    const auto series = series_index(st);
    for (const auto& [t, list] : series->former) {
      out += " " + t + ":";
      for (const std::string& id : list) out += id + ",";
    }
    for (const std::string& id : series->previous) out += " prev " + id;
    for (const std::string& id : series->recurring) out += " rec " + id;
    out += " last:" + manual_order::last_order_in(st, "inbox").value_or("-");
    return out;
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto word = [&] { return std::string(words[pick(3)]); };
    TestStore s;
    s.item("goal", "task", {{"title", "Goal"}});
    for (int i = 0; i < 6; ++i) s.item("item-" + std::to_string(i), "task", {{"title", "task " + std::to_string(i)}});
    s.item("proj", "project", {{"title", "Proj"}, {"prefix", "ABC"}});
    s.item(near_a, "task", {{"title", "near"}});
    testing::add_participant(*s, "p-ann", "Ann", "human");
    testing::add_participant(*s, "p-bob", "Bob", "agent");
    ASSERT_OK(s->write("list-1", {{"kind", "list"}, {"name", "Inbox two"}}));
    auto write = [&] {
      const std::string e = "item-" + std::to_string(pick(6));
      const std::size_t how = pick(14), choice = pick(4), other = pick(3);
      const std::string w = word();
      switch (how) {
        case 0: s.w(e, "title", "\"" + w + " " + e + "\""); break;
        case 1: s.w(e, "goal_of", other ? R"("goal")" : "null"); break;
        case 2: s.w(e, "order/inbox", "\"" + std::string(keys[pick(std::size(keys))]) + "\""); break;
        // On entities that are no items, which the open's series repair
        // leaves alone.
        case 3: s.w("x-" + e, "instance_of", "\"x-item-" + std::to_string(choice % 2) + "\""); break;
        case 4: s.w("x-" + e, choice % 2 ? "previous" : "recurrence", R"("x")"); break;
        case 5: s.w(e, "deleted", other ? "false" : "true"); break;
        case 6: s.w(e, choice % 2 ? "tag/red" : "tag/blue", other ? "true" : "false"); break;
        case 7: s.w(e, "assignee", other ? (choice % 2 ? R"("p-ann")" : R"("p-bob")") : "null"); break;
        // A comment made, moved to another item, reworded, deleted or
        // given another kind, as a peer may write it.
        case 8:
          ASSERT_OK(s->write("comment-" + std::to_string(other), {{"kind", choice == 3 && other == 0 ? "note" : "comment"},
                                                                  {"item", e},
                                                                  {"text", w},
                                                                  {"deleted", choice == 0}}));
          break;
        case 9: s.w(e, "project/proj", other ? "true" : "false"); break;
        // The project retitled, given another prefix, deleted or brought
        // back, retyped.
        case 10:
          switch (choice) {
            case 0: s.w("proj", "title", "\"" + w + "\""); break;
            case 1: s.w("proj", "prefix", other ? R"("ABC")" : R"("XYZ")"); break;
            case 2: s.w("proj", "deleted", other ? "false" : "true"); break;
            default: s.w("proj", "type", other ? R"("project")" : R"("task")"); break;
          }
          break;
        case 11:
          if (choice % 2) s.w("list-1", "name", "\"" + w + " list\"");
          else s.w(e, "list", other ? R"("list-1")" : "null");
          break;
        // The item whose code lengthens the other's, made or turned into a
        // comment.
        case 12:
          if (other) s.item(near_b, "task", {{"title", w}});
          else ASSERT_OK(s->write(near_b, {{"kind", "comment"}, {"item", e}, {"text", w}}));
          break;
        default: s.w(choice % 2 ? "p-ann" : "p-bob", "name", other ? R"("Ann")" : R"("Bob Ann")"); break;
      }
    };
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::size_t how = pick(4);
      if (how == 0) {
        write();
      } else {
        // Taken back: the reads before it, and those made inside it.
        auto r = s->atomically([&]() -> Result<void> {
          for (std::size_t n = 1 + pick(3); n > 0; --n) write();
          if (how == 2) (void)reads(*s);
          return Error::invalid_value("title", "refused");
        });
        ASSERT_FALSE(r.ok());
        if (how == 3) write();
      }
      if (pick(2)) {
        ASSERT_EQ(reads(*s), reads(*reopened(*s)));
      }
    }
    ASSERT_EQ(reads(*s), reads(*reopened(*s)));
    // The search's walk cut into parts finds what one walk finds.
    const std::string whole = reads(*s);
    const parallel::SmallParts small(1);
    EXPECT_EQ(reads(*s), whole);
  }
}

TEST(ItemView, BuildsTheItemFromFactsAndSnapshot) {
  TestStore s;
  s.item("proj", "project", {{"title", "Proj"}, {"prefix", "ORV"}, {"context/ctx-work-work", true}});
  s.item("blk", "ticket", {{"status", "to_deploy"}});
  s.item("rel", "bug", {{"status", "to_deploy"}});
  s.item("i", "ticket",
         {{"title", "Fix it"},
          {"description", "body"},
          {"project/proj", true},
          {"tag/home", true},
          {"tag/x", false},
          {"priority", "high"},
          {"assignee", "ag"},
          {"order/inbox", "a0"},
          {"legacy_id/AB-1", true},
          {"blocked_by/blk", true},
          {"blocked_by_kind/blk", "implementation"},
          {"blocked_by/rel", true},
          {"estimated_minutes", 30},
          {"executor", J(R"({"type":"agent"})")},
          {"web_link/w1", J(R"({"id":"w1","url":"https://example.com"})")},
          {"web_link/w2", J(R"({"url":"no id"})")},
          {"due", J(R"({"type":"fixed","start":1,"end":2})")}});
  ASSERT_OK(s->write("q", {{"kind", "comment"}, {"item", "i"}, {"comment_kind", "decision_request"}}));
  ASSERT_OK(s->write("ans", {{"kind", "comment"}, {"item", "i"}, {"resolves", "q2"}}));

  auto item = s->get_item("i");
  ASSERT_OK(item);
  const Item& it = *item;
  EXPECT_EQ(it.type, ItemType::Ticket);
  EXPECT_EQ(it.title, "Fix it");
  EXPECT_EQ(it.status, "backlog");
  EXPECT_EQ(it.projects, std::vector<std::string>{"proj"});
  EXPECT_EQ(it.tags, std::vector<std::string>{"home"});
  ASSERT_EQ(it.inherited_contexts.size(), 1u);
  EXPECT_EQ(it.inherited_contexts[0].value, "ctx-work-work");
  EXPECT_EQ(it.inherited_contexts[0].from, "proj");
  EXPECT_EQ(it.priority, Priority::High);
  EXPECT_EQ(it.order.at("inbox"), "a0");
  EXPECT_EQ(it.legacy_ids, std::vector<std::string>{"AB-1"});
  EXPECT_EQ(it.relations.blocked_by, (std::vector<std::string>{"blk", "rel"}));
  EXPECT_EQ(it.relations.blocked_by_implementation, std::vector<std::string>{"blk"});
  // An implementation blocker at to_deploy no longer blocks; a release one does.
  EXPECT_EQ(it.blockers, std::vector<std::string>{"rel"});
  EXPECT_TRUE(it.blocked);
  EXPECT_EQ(it.estimated_minutes, 30u);
  EXPECT_EQ(it.executor, Executor::agent());
  ASSERT_EQ(it.web_links.size(), 1u);
  EXPECT_EQ(it.web_links[0].id, "w1");
  EXPECT_EQ(it.open_decisions, std::vector<std::string>{"q"});
  EXPECT_EQ(it.comments.size(), 2u);
  EXPECT_FALSE(it.inbox);  // in a live project
  EXPECT_EQ(it.short_id, "ORV-" + std::string(s->index()->short_code("i")));
  EXPECT_EQ(it.url.rfind("https://app.orvane.app/ticket/i", 0), 0u);
  EXPECT_TRUE(it.when.due.has_value());
  EXPECT_EQ(it.created_at, kNow + 3);
  EXPECT_EQ(it.updated_at, kNow + 3);
  EXPECT_FALSE(it.archived);
  EXPECT_TRUE(it.archive_loaded);
  EXPECT_TRUE(it.available);
  const json::Value v = it.to_json();
  EXPECT_EQ(v.size(), 77u);  // no step spec, no step results

  auto blocker = s->get_item("blk");
  ASSERT_OK(blocker);
  EXPECT_EQ(blocker->relations.blocks, std::vector<std::string>{"i"});
  EXPECT_EQ(blocker->relations.blocks_implementation, std::vector<std::string>{"i"});
  EXPECT_EQ(blocker->short_id.substr(0, 3), "TD-");
  EXPECT_TRUE(blocker->inbox);

  auto missing = s->get_item("TD-NONE");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "item not found: TD-NONE");
  s.w("blk", "deleted", "true");
  EXPECT_FALSE(s->get_item("blk").ok());
}

TEST(ItemView, AMilestoneWithTwoClosedChildrenIsDelivered) {
  TestStore s;
  s.item("m", "milestone");
  s.item("a", "ticket", {{"parent", "m"}, {"status", "done"}});
  s.item("b", "task", {{"parent", "m"}, {"status", "cancel"}});
  auto m = s->get_item("m");
  ASSERT_OK(m);
  EXPECT_EQ(m->status, "delivered");
  EXPECT_EQ(m->relations.children, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->index()->live_group("m"), StatusGroup::Closed);
}

TEST(ItemView, EachSeriesServesItsHighestOpenOccurrence) {
  TestStore s;
  const char* rule = R"({"interval":1,"unit":"day","base":"due","end":{"type":"never"}})";
  const char* due = R"({"type":"fixed","start":1700000000000,"end":1700003600000})";
  s.item("a", "task", {{"recurrence", J(rule)}, {"due", J(due)}, {"occurrence", 1}});
  s.item("b", "task", {{"recurrence", J(rule)}, {"due", J(due)}, {"occurrence", 2}, {"previous", "a"}});
  s.item("c", "task", {{"recurrence", J(rule)}, {"due", J(due)}, {"occurrence", 3}, {"previous", "b"}, {"status", "done"}});
  s.item("plain");
  auto served = series::served_occurrences(*s);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served.begin()->second, "b");  // c is closed
  EXPECT_FALSE(series::served_in_series(*s, "a", served));
  EXPECT_TRUE(series::served_in_series(*s, "b", served));
  EXPECT_TRUE(series::served_in_series(*s, "plain", served));
  EXPECT_FALSE(series::served_in_series(*s, "b", {}));
  s.w("b", "archived", "true");
  EXPECT_FALSE(series::served_in_series(*s, "b", served));
  // The occurrence to complete comes from the rule and the due.
  auto next = series::occurrence_to_complete(*s, "a");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->start, 1700000000000);
}

// ------------------------------------------------------------- lookups

TEST(Lookup, CodesAreFoundBySearchingTheSortedCodes) {
  TestStore s;
  ids::DeviceBits bits = ids::device_bits("lookup");
  std::vector<std::string> ids;
  for (std::uint16_t i = 0; i < 400; ++i) ids.push_back(s.item(ids::new_id(kNow, i, bits)));
  auto idx = s->index();
  const std::string& id = ids[17];
  const std::string code(idx->short_code(id));
  EXPECT_EQ(lookups::items_with_code(*s, code), std::vector<std::string>{id});
  EXPECT_EQ(lookups::items_with_code(*s, short_id::full_code(id)), std::vector<std::string>{id});
  // A shorter code names every item whose full code begins with it.
  const std::string one = code.substr(0, 1);
  std::vector<std::string> expected;
  for (const auto& x : ids)
    if (short_id::full_code(x).compare(0, 1, one) == 0) expected.push_back(x);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lookups::items_with_code(*s, one), expected);
  EXPECT_GT(expected.size(), 1u);
  EXPECT_TRUE(lookups::items_with_code(*s, "").empty());

  // Old identifiers: only true values of live items.
  s.w(ids[3], "legacy_id/AB-1", "true");
  s.w(ids[4], "legacy_id/AB-1", "true");
  s.w(ids[5], "legacy_id/AB-1", "false");
  std::vector<std::string> two{ids[3], ids[4]};
  std::sort(two.begin(), two.end());
  EXPECT_EQ(s->index()->legacy("AB-1"), two);
  s.w(ids[3], "deleted", "true");
  s.w(id, "deleted", "true");
  EXPECT_EQ(s->index()->legacy("AB-1"), IdList{ids[4]});
  EXPECT_TRUE(lookups::items_with_code(*s, code).empty());

  // The shell verb of the probe resolves short ids through the store's lookup.
  auto r = lookups::find_by_short_id(*s, "td-" + ascii_lower(std::string(s->index()->short_code(ids[9]))));
  ASSERT_TRUE(std::holds_alternative<ShortIdLookup::Found>(r.v));
  EXPECT_EQ(std::get<ShortIdLookup::Found>(r.v).id, ids[9]);
}

// ------------------------------------------------------------- reopening

TEST(StoreFiles, ReopeningWritesNothingAndGivesTheSameItems) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-store-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "facts");
  std::vector<std::string> before;
  {
    auto s = Store::open("dev-a", std::make_unique<FileJournal>((dir / "facts").string()),
                         std::make_unique<FixedClock>(kNow));
    ASSERT_OK(s);
    ASSERT_OK((*s)->write("m", {{"kind", "item"}, {"type", "milestone"}, {"title", "M"}}));
    ASSERT_OK((*s)->write("a", {{"kind", "item"}, {"type", "task"}, {"parent", "m"}, {"status", "done"}}));
    ASSERT_OK((*s)->write("k", {{"kind", "comment"}, {"item", "a"}, {"text", "ok"}}));
    auto idx = (*s)->index();
    for (const auto& e : idx->live()) before.push_back(json::write((*s)->build_item(e.id, *idx)->to_json()));
  }
  const auto file = dir / "facts" / "dev-a.jsonl";
  const auto size = std::filesystem::file_size(file);
  auto s = Store::open("dev-a", std::make_unique<FileJournal>((dir / "facts").string()),
                       std::make_unique<FixedClock>(kNow));
  ASSERT_OK(s);
  auto idx = (*s)->index();
  std::vector<std::string> after;
  for (const auto& e : idx->live()) after.push_back(json::write((*s)->build_item(e.id, *idx)->to_json()));
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::filesystem::file_size(file), size);
  EXPECT_EQ((*s)->last_seq(), 10u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane
