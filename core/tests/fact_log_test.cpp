#include "log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "base/leading_run.h"
#include "base/parallel.h"
#include "support/facts.h"

namespace orvane {
namespace {

using testing::fact;
std::vector<std::string> attr_names(const FactLog& log, std::string_view e, std::string_view prefix = "") {
  std::vector<std::string> out;
  for (auto af : log.attrs_with_prefix(e, prefix)) out.emplace_back(af.attr);
  return out;
}

std::vector<std::uint64_t> history_seqs(const FactLog& log, std::string_view e) {
  std::vector<std::uint64_t> out;
  for (const Fact& f : log.facts_of(e)) out.push_back(f.seq);
  return out;
}

std::vector<std::string> dependents(const FactLog& log, std::string_view e) {
  const auto& d = log.dependents_of(e);
  return std::vector<std::string>(d.begin(), d.end());
}

// 1,000 facts in any order give the winners of a plain model: per pair the
// greatest (ts, dev, seq).
TEST(FactLog, WinnersDoNotDependOnArrivalOrder) {
  std::mt19937_64 rng(2024);
  std::vector<Fact> facts;
  std::map<std::string, std::uint64_t> next_seq;
  const char* devs[] = {"a", "ab", "b", "abc"};
  for (int i = 0; i < 1000; ++i) {
    std::string dev = devs[rng() % 4];
    facts.push_back(fact(dev, ++next_seq[dev], static_cast<std::int64_t>(rng() % 50) - 10,
                         "e" + std::to_string(rng() % 30), "a" + std::to_string(rng() % 6), static_cast<int>(i)));
  }
  std::map<std::pair<std::string, std::string>, const Fact*> model;
  std::map<std::string, std::size_t> per_entity;
  for (const Fact& f : facts) {
    auto& w = model[{f.e, f.a}];
    if (!w || f.beats(*w)) w = &f;
    ++per_entity[f.e];
  }
  for (int round = 0; round < 8; ++round) {
    std::vector<Fact> order = facts;
    std::shuffle(order.begin(), order.end(), rng);
    FactLog log;
    if (round % 2) {
      log.apply_all(order);
    } else {
      for (const Fact& f : order) ASSERT_TRUE(log.apply(f));
    }
    ASSERT_EQ(log.size(), facts.size());
    EXPECT_EQ(log.version(), facts.size());
    for (const auto& [key, w] : model) {
      const Fact* got = log.winner(key.first, key.second);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(*got, *w) << key.first << " " << key.second;
    }
    // Histories hold every fact of the entity, in arrival order.
    std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>> arrived;
    for (const Fact& f : order) arrived[f.e].emplace_back(f.dev, f.seq);
    for (const auto& [e, n] : per_entity) {
      auto names = attr_names(log, e);
      ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
      std::vector<std::pair<std::string, std::uint64_t>> got;
      for (const Fact& f : log.facts_of(e)) got.emplace_back(f.dev, f.seq);
      ASSERT_EQ(got.size(), n);
      ASSERT_EQ(got, arrived[e]);
    }
    // Applying everything again takes nothing.
    for (const Fact& f : facts) ASSERT_FALSE(log.apply(f));
    EXPECT_EQ(log.seq_conflicts().count, 0u);
  }
}

TEST(FactLog, ConflictRuleAndHistory) {
  FactLog log;
  log.apply(fact("d", 1, 5, "E", "title", "five"));
  log.apply(fact("d", 2, 3, "E", "title", "three"));
  EXPECT_EQ(log.winner("E", "title")->v, "five");
  EXPECT_EQ(history_seqs(log, "E"), (std::vector<std::uint64_t>{1, 2}));

  // Equal ts: the greater device; same device too: the greater seq.
  log.apply(fact("ab", 1, 7, "F", "x", 1));
  log.apply(fact("b", 1, 7, "F", "x", 2));
  log.apply(fact("abc", 1, 7, "F", "x", 3));
  EXPECT_EQ(log.winner("F", "x")->dev, "b");
  log.apply(fact("z", 3, 9, "G", "x", 3));
  log.apply(fact("z", 2, 9, "G", "x", 2));
  EXPECT_EQ(log.winner("G", "x")->seq, 3u);

  // fold takes the same fact twice: the first stays the winner.
  Fact dup = fact("q", 1, 1, "H", "x", "first");
  log.fold(dup);
  Fact again = dup;
  again.v = "second";
  log.fold(again);
  EXPECT_EQ(log.winner("H", "x")->v, "first");
  EXPECT_EQ(history_seqs(log, "H").size(), 2u);
  // Through apply the second is refused.
  Fact once = fact("q", 2, 1, "J", "x", "only");
  EXPECT_TRUE(log.apply(once));
  EXPECT_FALSE(log.apply(once));
  EXPECT_EQ(history_seqs(log, "J").size(), 1u);

  EXPECT_EQ(log.winner("nobody", "x"), nullptr);
  EXPECT_EQ(log.winner("E", "missing"), nullptr);
  EXPECT_TRUE(log.facts_of("nobody").empty());
  EXPECT_TRUE(log.dependents_of("nobody").empty());
  EXPECT_TRUE(log.attrs("nobody").empty());
}

TEST(FactLog, KeyedAttributesAndEntityPrefixes) {
  FactLog log;
  std::uint64_t s = 0;
  for (const char* a : {"tags", "tag/b", "tag", "tag/a", "title"}) log.apply(fact("d", ++s, 1, "I", a));
  EXPECT_EQ(attr_names(log, "I", "tag/"), (std::vector<std::string>{"tag/a", "tag/b"}));
  EXPECT_EQ(attr_names(log, "I"), (std::vector<std::string>{"tag", "tag/a", "tag/b", "tags", "title"}));
  EXPECT_TRUE(attr_names(log, "I", "zz").empty());

  for (const char* e : {"shared-calendar:b", "shared-calendar:a", "shared", "x"}) log.apply(fact("d", ++s, 1, e, "k"));
  EXPECT_EQ(log.entities_with_prefix("shared-calendar:"),
            (std::vector<std::string_view>{"shared-calendar:a", "shared-calendar:b"}));
  log.apply(fact("d", ++s, 1, "shared-calendar:0", "k"));  // after the first query
  EXPECT_EQ(log.entities_with_prefix("shared-calendar:").front(), "shared-calendar:0");
  // A long id lives outside the entity record; it is found all the same.
  std::string long_id = "shared-calendar:" + std::string(100, 'q');
  log.apply(fact("d", ++s, 1, long_id, "k", "v"));
  EXPECT_EQ(log.entities_with_prefix("shared-calendar:").back(), long_id);
  EXPECT_EQ(log.winner(long_id, "k")->v, "v");
  // Many new entities after a query: still every one, in order.
  for (int i = 999; i >= 0; --i) log.apply(fact("d", ++s, 1, "shared-calendar:n" + std::to_string(i), "k"));
  auto all = log.entities_with_prefix("shared-calendar:");
  EXPECT_EQ(all.size(), 1004u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST(FactLog, DependentsThroughItemFacts) {
  FactLog log;
  log.apply(fact("d", 1, 1, "c1", "item", "X"));
  log.apply(fact("d", 2, 2, "c1", "item", "X"));
  log.apply(fact("d", 3, 3, "c2", "item", "X"));
  log.apply(fact("d", 4, 4, "c3", "item", 7));  // not a text: nobody
  log.apply(fact("d", 5, 5, "c1", "item", "Y"));  // moved: still listed under X
  EXPECT_EQ(dependents(log, "X"), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(dependents(log, "Y"), (std::vector<std::string>{"c1"}));
  EXPECT_TRUE(log.dependents_of("7").empty());
}

TEST(FactLog, ApplyAdoptSkipAndEvict) {
  FactLog log;
  Fact a = fact("d", 1, 1, "E", "x", "a");
  Fact b = fact("d", 2, 2, "E", "x", "b");
  Fact c = fact("d", 3, 3, "E", "y", "c");
  EXPECT_TRUE(log.skip(a));
  EXPECT_FALSE(log.skip(a));
  EXPECT_FALSE(log.in_memory("d", 1));
  EXPECT_FALSE(log.apply(a));  // skipped pairs are known
  EXPECT_TRUE(log.adopt(a));
  EXPECT_TRUE(log.in_memory("d", 1));
  EXPECT_FALSE(log.adopt(a));
  EXPECT_FALSE(log.evicted().at("d").contains(1));

  EXPECT_TRUE(log.apply(b));
  EXPECT_TRUE(log.apply(c));
  std::uint64_t v = log.version();
  RangeMap rows;
  rows["d"].insert(2);
  log.evict_rows(rows);
  EXPECT_EQ(log.version(), v + 1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.at(0).seq, 1u);  // old relative order, new positions
  EXPECT_EQ(log.at(1).seq, 3u);
  EXPECT_EQ(log.winner("E", "x")->v, "a");
  EXPECT_EQ(log.winner("E", "y")->v, "c");
  EXPECT_FALSE(log.in_memory("d", 2));
  EXPECT_FALSE(log.apply(b));  // evicted pairs come back only through adopt
  EXPECT_TRUE(log.adopt(b));
  EXPECT_EQ(log.winner("E", "x")->v, "b");

  RangeSet want;
  want.insert_range(1, 3);
  EXPECT_TRUE(log.holds_all("d", want));
  log.skip(fact("d", 4, 4, "E", "z"));
  want.insert(4);
  EXPECT_FALSE(log.holds_all("d", want));
  EXPECT_FALSE(log.holds_all("nobody", want));
}

TEST(FactLog, TopsStopBelowTwoToThe52) {
  FactLog log;
  const std::uint64_t big = std::uint64_t{1} << 52;
  log.apply(fact("n", big, 900, "E", "x"));
  EXPECT_EQ(log.tops().at("n"), 0u);  // the entry exists
  EXPECT_EQ(log.max_ts(), 900);
  EXPECT_EQ(log.last_ts().at("n"), 900);
  log.apply(fact("n", big - 1, 5, "E", "y"));
  EXPECT_EQ(log.tops().at("n"), big - 1);
  EXPECT_EQ(log.last_ts().at("n"), 900);
  log.apply(fact("n", 7, -3, "E", "z"));
  EXPECT_EQ(log.tops().at("n"), big - 1);

  auto seen = log.devices_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].dev, "n");
  EXPECT_EQ(seen[0].latest, 900);
  EXPECT_EQ(seen[0].rows, 3u);
}

TEST(FactLog, RollbackOfANewEntityLeavesNoTrace) {
  FactLog log;
  log.apply(fact("d", 1, 10, "old", "title", "t"));
  LogCheckpoint cp = log.checkpoint();
  std::uint64_t v = log.version();
  log.apply(fact("p", 1, 99, "new", "title", "preview"));
  log.apply(fact("p", 2, 99, "new", "item", "old"));
  EXPECT_EQ(dependents(log, "old"), (std::vector<std::string>{"new"}));
  (void)log.entities_with_prefix("");  // keep the sorted list in use
  log.rollback(cp);
  EXPECT_GT(log.version(), v);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(log.winner("new", "title"), nullptr);
  EXPECT_TRUE(log.facts_of("new").empty());
  EXPECT_TRUE(log.dependents_of("old").empty());
  EXPECT_EQ(log.entities_with_prefix(""), (std::vector<std::string_view>{"old"}));
  EXPECT_EQ(log.max_ts(), 10);
  EXPECT_EQ(log.tops().count("p"), 0u);
  EXPECT_EQ(log.loaded().count("p"), 0u) << "a device first seen since leaves no entry";
  EXPECT_FALSE(log.in_memory("p", 1));
  EXPECT_TRUE(log.apply(fact("p", 1, 99, "new", "title", "real")));  // the pair is free again
  EXPECT_EQ(log.winner("new", "title")->v, "real");
}

// A reader that took the log in up to a mark folds only what came after
// it while the facts up to the mark stand: facts taken in, one by one or
// as a run, and rollbacks of facts taken in after the mark. A rollback
// below it, an eviction, a forgetting or more rollbacks than the log
// remembers since make it fold again.
TEST(FactLog, AppendedSinceHoldsOnlyWhileTheFactsUpToTheMarkStand) {
  struct Case {
    const char* name;
    int before;  // rollbacks above their own marks before the mark
    std::function<void(FactLog&, std::uint64_t&)> after;
    bool holds;
  };
  auto add = [](FactLog& log, std::uint64_t& seq, int n) {
    for (int i = 0; i < n; ++i, ++seq) log.apply(fact("d", seq, static_cast<std::int64_t>(seq), "E" + std::to_string(seq % 3), "x"));
  };
  // Facts taken in, then taken back to where they began, `keep` of them
  // kept.
  auto undone = [&add](FactLog& log, std::uint64_t& seq, int n, std::size_t keep) {
    const LogCheckpoint cp = log.checkpoint();
    add(log, seq, n);
    LogCheckpoint at = log.checkpoint();
    at.facts = cp.facts + keep;
    log.rollback(keep == 0 ? cp : at);
  };
  const std::vector<Case> cases = {
      {"nothing since", 0, [](FactLog&, std::uint64_t&) {}, true},
      {"facts appended", 0, [&](FactLog& log, std::uint64_t& seq) { add(log, seq, 3); }, true},
      {"facts appended as a run", 0,
       [](FactLog& log, std::uint64_t& seq) {
         std::vector<Fact> run;
         for (int i = 0; i < 4; ++i, ++seq) run.push_back(fact("d", seq, static_cast<std::int64_t>(seq), "R", "y"));
         log.apply_all(std::move(run));
       },
       true},
      {"appended, taken back to the mark", 0, [&](FactLog& log, std::uint64_t& seq) { undone(log, seq, 2, 0); },
       true},
      {"taken back to the mark, then appended", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         undone(log, seq, 2, 0);
         add(log, seq, 2);
       },
       true},
      {"appended, part of it taken back", 0, [&](FactLog& log, std::uint64_t& seq) { undone(log, seq, 3, 1); },
       true},
      {"rollbacks before the mark only", 3, [&](FactLog& log, std::uint64_t& seq) { add(log, seq, 1); }, true},
      {"a write undone inside one that stands", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         add(log, seq, 2);
         undone(log, seq, 3, 1);
         add(log, seq, 1);
       },
       true},
      {"sixteen taken back after it push out those before it", 3,
       [&](FactLog& log, std::uint64_t& seq) {
         for (int i = 0; i < 16; ++i) undone(log, seq, 1, 0);
       },
       true},
      {"taken back one below the mark, as many others appended", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         LogCheckpoint cp = log.checkpoint();
         cp.facts -= 1;
         log.rollback(cp);
         add(log, seq, 1);
       },
       false},
      {"an eviction of nothing, then facts appended and taken back", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         log.evict([](const Fact&) { return false; });
         undone(log, seq, 2, 0);
       },
       false},
      {"sixteen taken back after it", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         for (int i = 0; i < 16; ++i) undone(log, seq, 1, 0);
       },
       true},
      {"more taken back after it than the log remembers", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         for (int i = 0; i < 17; ++i) undone(log, seq, 1, 0);
       },
       false},
      {"taken back below the mark", 0,
       [](FactLog& log, std::uint64_t&) {
         LogCheckpoint cp = log.checkpoint();
         cp.facts -= 1;
         log.rollback(cp);
       },
       false},
      {"taken back above it, then below it", 0,
       [&](FactLog& log, std::uint64_t& seq) {
         undone(log, seq, 2, 0);
         LogCheckpoint cp = log.checkpoint();
         cp.facts -= 1;
         log.rollback(cp);
         add(log, seq, 1);
       },
       false},
      {"an eviction", 0, [](FactLog& log, std::uint64_t&) { log.evict([](const Fact& f) { return f.seq == 2; }); },
       false},
      {"an eviction of nothing", 0, [](FactLog& log, std::uint64_t&) { log.evict([](const Fact&) { return false; }); },
       false},
      {"facts forgotten", 0,
       [](FactLog& log, std::uint64_t&) { (void)log.forget([](const Fact& f) { return f.seq == 1; }); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactLog log;
    std::uint64_t seq = 1;
    add(log, seq, 5);
    for (int i = 0; i < c.before; ++i) undone(log, seq, 2, 0);
    const std::uint64_t version = log.version();
    const std::size_t facts = log.size();
    c.after(log, seq);
    EXPECT_EQ(log.appended_since(version, facts), c.holds);
    // Taken in afresh from the mark on, any reader holds again.
    EXPECT_TRUE(log.appended_since(log.version(), log.size()));
  }
}

// The archive catalog only grows as facts come in: a rollback of an
// archive entry builds it anew.
TEST(FactLog, RollbackOfAnArchiveEntryTakesItOutOfTheCatalog) {
  FactLog log;
  log.apply(fact("d", 1, 10, "archive:kept", "summary"));
  ASSERT_EQ(log.catalog().tickets.count("kept"), 1u);
  LogCheckpoint cp = log.checkpoint();
  log.apply(fact("d", 2, 20, "archive:gone", "summary"));
  ASSERT_EQ(log.catalog().tickets.count("gone"), 1u);
  log.rollback(cp);
  EXPECT_EQ(log.catalog().tickets.count("gone"), 0u);
  EXPECT_EQ(log.catalog().tickets.count("kept"), 1u);
}

// Lookups remember the last entity and attributes found; what they remember
// must never outlive a rollback, leak between logs or mix up attributes.
TEST(FactLog, RepeatedLookupsStayRight) {
  FactLog a, b;
  a.apply(fact("d", 1, 10, "x", "title", "in a"));
  a.apply(fact("d", 2, 10, "x", "tag/ab", "ab"));
  a.apply(fact("d", 3, 10, "x", "tag/cb", "cb"));  // same length and ends as tag/ab
  b.apply(fact("d", 1, 10, "y", "title", "y in b"));
  b.apply(fact("d", 2, 10, "x", "title", "in b"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(a.winner("x", "title")->v, "in a");
    EXPECT_EQ(b.winner("x", "title")->v, "in b");
    EXPECT_EQ(a.winner("y", "title"), nullptr);
    EXPECT_EQ(a.winner("x", "tag/ab")->v, "ab");
    EXPECT_EQ(a.winner("x", "tag/cb")->v, "cb");
    EXPECT_EQ(b.winner("x", "tag/ab"), nullptr);
  }

  LogCheckpoint cp = a.checkpoint();
  a.apply(fact("p", 1, 20, "new", "title", "preview"));
  EXPECT_EQ(a.winner("new", "title")->v, "preview");
  a.rollback(cp);
  EXPECT_EQ(a.winner("new", "title"), nullptr);
  a.apply(fact("d", 4, 30, "other", "title", "takes its place"));
  EXPECT_EQ(a.winner("new", "title"), nullptr);
  EXPECT_EQ(a.winner("other", "title")->v, "takes its place");
  EXPECT_EQ(a.winner("x", "title")->v, "in a");
}

// A found entity reads what the look-ups by text read, over random facts
// of two logs that share ids, and the edges: an id the log never took in,
// one taken in only after it was asked for, an attribute with no winner or
// one interned after the look-up, a deleted entity, a rolled-back one.
TEST(FactLog, FoundEntitiesReadAsTheLookUpsByText) {
  std::mt19937_64 rng(48);
  FactLog a, b;
  for (int i = 0; i < 600; ++i) {
    FactLog& log = i % 3 ? a : b;
    log.apply(fact("d" + std::to_string(i % 3), static_cast<std::uint64_t>(i + 1), static_cast<std::int64_t>(rng() % 40),
                   "ent" + std::to_string(rng() % 25), (rng() % 2 ? "tag/" : "a") + std::to_string(rng() % 7), i));
  }
  for (const FactLog* log : {&a, &b}) {
    for (int e = 0; e < 27; ++e) {  // ent25 and ent26 are in neither
      const std::string id = "ent" + std::to_string(e);
      const FactLog::EntityRef by_sym = log->find(Sym(id));
      const FactLog::EntityRef by_text = log->find_by_text(id);
      ASSERT_EQ(static_cast<bool>(by_sym), !log->facts_of(id).empty()) << id;
      ASSERT_EQ(static_cast<bool>(by_text), static_cast<bool>(by_sym)) << id;
      for (int k = 0; k < 8; ++k)
        for (const std::string& attr : {"a" + std::to_string(k), "tag/" + std::to_string(k)}) {
          EXPECT_EQ(log->winner(by_sym, std::string_view(attr)), log->winner(id, attr)) << id << " " << attr;
          EXPECT_EQ(log->winner(by_text, Sym(attr)), log->winner(id, attr)) << id << " " << attr;
        }
      std::vector<std::string> all, tags;
      for (auto af : log->attrs(by_sym)) all.emplace_back(af.attr);
      for (auto af : log->attrs_with_prefix(by_text, "tag/")) tags.emplace_back(af.attr);
      EXPECT_EQ(all, attr_names(*log, id)) << id;
      EXPECT_EQ(tags, attr_names(*log, id, "tag/")) << id;
    }
  }

  FactLog log;
  const Sym later("entity taken in later");
  const Sym fresh_attr("an attribute no log has yet");
  EXPECT_FALSE(log.find(later));
  EXPECT_FALSE(log.find_by_text("entity taken in later"));
  EXPECT_EQ(log.winner(log.find(later), "title"), nullptr);
  EXPECT_TRUE(log.attrs(log.find(later)).empty());
  log.apply(fact("d", 1, 10, later.str(), "title", "now here"));
  log.apply(fact("d", 2, 10, later.str(), "deleted", true));
  const FactLog::EntityRef ref = log.find(later);
  ASSERT_TRUE(ref);
  EXPECT_EQ(log.winner(ref, "title")->v, "now here");
  EXPECT_EQ(log.winner(ref, Sym("deleted"))->v, true);  // deleted is read like any attribute
  EXPECT_EQ(log.winner(ref, "missing"), nullptr);
  EXPECT_EQ(log.winner(ref, fresh_attr), nullptr);
  // Facts taken in after the look-up are read through it.
  log.apply(fact("d", 3, 11, later.str(), fresh_attr.str(), "interned after"));
  log.apply(fact("d", 4, 12, later.str(), "title", "newer"));
  EXPECT_EQ(log.winner(ref, fresh_attr)->v, "interned after");
  EXPECT_EQ(log.winner(ref, "title")->v, "newer");
  EXPECT_EQ(log.attrs(ref).size(), 3u);

  LogCheckpoint cp = log.checkpoint();
  const Sym previewed("a previewed entity");
  log.apply(fact("p", 1, 20, previewed.str(), "title", "preview"));
  EXPECT_TRUE(log.find(previewed));
  log.rollback(cp);
  EXPECT_FALSE(log.find(previewed));
  EXPECT_EQ(log.winner(log.find(later), "title")->v, "newer");
}

// A preview that touches an entity that existed must give it back as it was:
// winners, history and dependents.
TEST(FactLog, RollbackRestoresAnExistingEntity) {
  FactLog log;
  log.apply(fact("d", 1, 10, "item", "title", "kept"));
  log.apply(fact("d", 2, 11, "item", "status", "ready"));
  log.apply(fact("d", 3, 12, "comment", "item", "item"));
  log.apply(fact("d", 4, 13, "item", "item", "parent"));
  LogCheckpoint cp = log.checkpoint();
  log.apply(fact("p", 1, 50, "item", "title", "previewed"));
  log.apply(fact("p", 2, 50, "item", "tag/x", true));
  log.apply(fact("p", 3, 50, "comment", "item", "other"));
  log.apply(fact("p", 4, 50, "item", "item", "parent"));  // already pointing there
  log.apply(fact("p", 5, 50, "fresh", "item", "item"));
  log.rollback(cp);

  EXPECT_EQ(log.winner("item", "title")->v, "kept");
  EXPECT_EQ(log.winner("item", "status")->v, "ready");
  EXPECT_EQ(log.winner("item", "tag/x"), nullptr);
  EXPECT_EQ(attr_names(log, "item"), (std::vector<std::string>{"item", "status", "title"}));
  EXPECT_EQ(history_seqs(log, "item"), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(dependents(log, "item"), (std::vector<std::string>{"comment"}));
  EXPECT_TRUE(log.dependents_of("other").empty());
  EXPECT_EQ(dependents(log, "parent"), (std::vector<std::string>{"item"}));
  EXPECT_EQ(log.winner("fresh", "item"), nullptr);

  // The log goes on as if the preview never happened.
  log.apply(fact("d", 5, 60, "item", "title", "next"));
  EXPECT_EQ(log.winner("item", "title")->v, "next");
  EXPECT_EQ(history_seqs(log, "item"), (std::vector<std::uint64_t>{1, 2, 4, 5}));
}

TEST(FactLog, ADifferentFactUnderAKnownPairIsCounted) {
  FactLog log;
  Fact f = fact("shared", 1, 1, "E", "x", 1);
  log.apply(f);
  EXPECT_FALSE(log.apply(f));  // the same fact again: no conflict
  EXPECT_EQ(log.seq_conflicts().count, 0u);
  Fact other = f;
  other.v = 2;
  EXPECT_FALSE(log.apply(other));
  Fact elsewhere = fact("shared", 1, 1, "F", "x", 1);
  EXPECT_FALSE(log.apply(elsewhere));
  EXPECT_EQ(log.seq_conflicts().count, 2u);
  ASSERT_EQ(log.seq_conflicts().first.size(), 2u);
  EXPECT_EQ(log.seq_conflicts().first[0], (std::pair<std::string, std::uint64_t>{"shared", 1}));
  EXPECT_EQ(log.winner("E", "x")->v, 1);  // the first one stays
  // A known but evicted pair cannot be compared: not counted.
  log.skip(fact("shared", 2, 1, "E", "y"));
  log.apply(fact("shared", 2, 1, "E", "y", "whatever"));
  EXPECT_EQ(log.seq_conflicts().count, 2u);
}

TEST(FactLog, MovedLogKeepsItsViews) {
  FactLog log;
  log.apply(fact("d", 1, 1, "E", "item", "T"));
  FactLog moved = std::move(log);
  EXPECT_EQ(moved.winner("E", "item")->v, "T");
  EXPECT_EQ(dependents(moved, "T"), (std::vector<std::string>{"E"}));
  moved.apply(fact("d", 2, 2, "E", "x"));
  EXPECT_EQ(moved.size(), 2u);
}

// A big batch folded in parts keeps a string led by a run of 32 bytes or
// more as its run, as a checkpoint's load does; shorter runs, other values
// and the facts folded one by one stay whole. Every reader sees the text,
// and a copy of the fact outlives the log.
TEST(FactLog, LongRunsStayPackedWhenFoldedInParts) {
  const std::vector<json::Value> values = {
      std::string(31, 'z') + "5",   std::string(32, 'z') + "5", std::string(33, 'z'),
      std::string(2757, 'z') + "6", std::string(40, '0') + "\xc3\xa9", std::string(64, '"') + "\\\n",
      std::string(40, 'z') + std::string(8, 'y') + std::string(40, 'z'),
      json::Value::array({std::string(40, 'z')}), 7, nullptr, "short", ""};
  std::vector<Fact> batch;
  for (std::size_t i = 0; i < 400; ++i)
    batch.push_back(fact("d", i + 1, static_cast<std::int64_t>(i), "E" + std::to_string(i % 50), "order/inbox",
                         values[i % values.size()]));
  FactLog parts, one;
  {
    parallel::SmallParts small(1);
    parts.apply_all(batch);
  }
  for (const Fact& f : batch) one.apply(f);
  std::optional<Fact> kept;
  {
    FactLog gone;
    parallel::SmallParts small(1);
    gone.apply_all(batch);
    kept = gone.at(3);
  }
  EXPECT_EQ(kept->v, values[3]);
  ASSERT_EQ(parts.size(), batch.size());
  for (std::size_t p = 0; p < batch.size(); ++p) {
    const Fact& f = parts.at(p);
    const json::Value& want = batch[p].v;
    const bool run = want.is_string() && want.get_ref<const std::string&>().size() >= 32 &&
                     leading::run_of(want.get_ref<const std::string&>()).length >= 32;
    ASSERT_EQ(f.v.packed() != nullptr, run) << p;
    if (run) {
      EXPECT_EQ(f.v.packed()[4], static_cast<char>(FactValue::kRun)) << p;
    }
    EXPECT_EQ(f.v.is_string(), want.is_string()) << p;
    if (want.is_string()) {
      const std::string& text = want.get_ref<const std::string&>();
      EXPECT_TRUE(f.v.is_text(text)) << p;
      EXPECT_FALSE(f.v.is_text(text + "z")) << p;
      const auto parts_text = f.v.text();
      const FactValue::Text whole = FactValue::text_of(text);
      ASSERT_TRUE(parts_text.has_value());
      EXPECT_EQ(leading::compare(parts_text->run, parts_text->rest, whole.run, whole.rest), 0) << p;
    }
    EXPECT_EQ(write_fact(f), write_fact(one.at(p))) << p;
    EXPECT_EQ(f, batch[p]) << p;
  }
  for (std::size_t i = 0; i < 50; ++i) {
    const std::string e = "E" + std::to_string(i);
    EXPECT_EQ(parts.winner(e, "order/inbox")->seq, one.winner(e, "order/inbox")->seq);
  }
}

// The ticket and blob candidates stand in for a walk over every entity:
// after each kind of change, every entity whose winners hold the ticket
// type, an attachment or an avatar is listed, once, and only live entities
// are listed.
TEST(FactLog, TicketAndBlobCandidatesMatchAWalkOverEveryEntity) {
  auto walk = [](const FactLog& log, bool tickets) {
    std::set<std::string> out;
    for (std::string_view id : log.entity_ids()) {
      if (tickets) {
        const Fact* t = log.winner(id, "type");
        if (t && t->v == "ticket") out.emplace(id);
      } else if (log.winner(id, "avatar") || !attr_names(log, id, "attachment/").empty()) {
        out.emplace(id);
      }
    }
    return out;
  };
  auto check = [&](const FactLog& log, const std::string& step) {
    for (bool tickets : {true, false}) {
      const auto listed = tickets ? log.ticket_candidates() : log.blob_candidates();
      const std::set<std::string> ids(listed.begin(), listed.end());
      EXPECT_EQ(ids.size(), listed.size()) << step << ": listed twice";
      const auto all = log.entity_ids();
      for (const std::string& id : ids)
        EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << step << ": " << id << " is gone";
      for (const std::string& id : walk(log, tickets))
        EXPECT_EQ(ids.count(id), 1u) << step << ": " << id << " missing from the " << (tickets ? "tickets" : "blobs");
    }
  };
  FactLog log;
  log.apply(fact("d", 1, 1, "t1", "type", "ticket"));
  log.apply(fact("d", 2, 1, "task", "type", "task"));
  log.apply(fact("d", 3, 1, "p1", "avatar", "abc"));
  check(log, "apply");
  log.apply_all({fact("d", 4, 2, "t2", "type", "ticket"), fact("d", 5, 2, "t2", "type", "ticket"),
                 fact("d", 6, 2, "a1", "attachment/x", "h"), fact("d", 7, 2, "a1", "attachment/y", "h"),
                 fact("d", 8, 2, "task", "attachmentless", 1)});
  check(log, "apply_all");
  log.apply(fact("d", 9, 3, "task", "type", "ticket"));  // a task turned into a ticket
  log.apply(fact("d", 10, 4, "t1", "type", "task"));      // and back: listed still, no harm
  check(log, "retyped");

  LogCheckpoint cp = log.checkpoint();
  log.apply(fact("p", 1, 5, "t3", "type", "ticket"));
  log.apply(fact("p", 2, 5, "a2", "attachment/z", "h"));
  log.apply(fact("p", 3, 5, "t2", "avatar", "h"));  // an existing entity
  log.rollback(cp);
  check(log, "rollback");
  log.apply(fact("p", 1, 5, "plain", "title", "x"));  // takes a dropped entity's place
  log.apply(fact("p", 2, 5, "t4", "type", "ticket"));
  check(log, "after rollback");

  RangeMap rows;
  rows["d"].insert_range(4, 7);
  log.evict_rows(rows);
  check(log, "evicted");
  log.adopt(fact("d", 5, 2, "t2", "type", "ticket"));
  log.adopt(fact("d", 7, 2, "a1", "attachment/y", "h"));
  check(log, "adopted");

  FactLog moved = std::move(log);
  check(moved, "moved");
  moved.apply(fact("d", 11, 6, "a3", "attachment/w", "h"));
  check(moved, "after move");
}

// The triage candidates are exactly the entities holding a triage-type
// fact, superseded or not, after every kind of change: the triage record
// reads them instead of every fact.
TEST(FactLog, TriageCandidatesAreTheEntitiesEverTypedTriage) {
  auto walk = [](const FactLog& log) {
    std::set<std::string> out;
    for (std::string_view id : log.entity_ids())
      for (const Fact& f : log.facts_of(id))
        if (f.a == "type" && f.v == "triage") out.emplace(id);
    return out;
  };
  auto check = [&](const FactLog& log, const std::string& step) {
    const auto listed = log.triage_candidates();
    const std::set<std::string> ids(listed.begin(), listed.end());
    EXPECT_EQ(ids.size(), listed.size()) << step << ": listed twice";
    EXPECT_EQ(ids, walk(log)) << step;
  };
  FactLog log;
  log.apply(fact("d", 1, 1, "c1", "type", "triage"));
  log.apply(fact("d", 2, 1, "t1", "type", "ticket"));
  log.apply(fact("d", 3, 1, "task", "type", "task"));
  log.apply(fact("d", 4, 1, "odd", "type", 5));
  check(log, "apply");
  log.apply_all({fact("d", 5, 2, "c2", "type", "triage"), fact("d", 6, 2, "c2", "type", "triage"),
                 fact("d", 7, 2, "c3", "triage", "type")});
  check(log, "apply_all");
  log.apply(fact("d", 8, 3, "c1", "type", "task"));    // accepted: listed still
  log.apply(fact("d", 9, 3, "t1", "type", "triage"));  // a ticket sent back to triage
  check(log, "retyped");

  LogCheckpoint cp = log.checkpoint();
  log.apply(fact("p", 1, 4, "task", "type", "triage"));  // an existing entity
  log.apply(fact("p", 2, 4, "c2", "type", "triage"));    // listed before as well
  log.apply(fact("p", 3, 4, "c4", "type", "triage"));    // a new one
  check(log, "before rollback");
  log.rollback(cp);
  check(log, "rollback");
  log.apply(fact("p", 1, 4, "plain", "type", "triage"));  // takes a dropped entity's place
  log.apply(fact("p", 2, 4, "task", "title", "x"));
  check(log, "after rollback");

  RangeMap rows;
  rows["d"].insert_range(5, 6);
  log.evict_rows(rows);
  check(log, "evicted");
  log.adopt(fact("d", 6, 2, "c2", "type", "triage"));
  check(log, "adopted");

  FactLog moved = std::move(log);
  check(moved, "moved");
  moved.apply(fact("d", 10, 5, "c5", "type", "triage"));
  check(moved, "after move");
}

// Whether a write would change the winner, by JSON equality of the
// winning value: later facts decide, losers never do.
TEST(FactLog, ChangesWinner) {
  FactLog log;
  auto parse = [](std::string_view t) { return json::parse(t).value(); };
  log.apply(fact("d1", 1, 10, "e", "n", parse("1")));
  log.apply(fact("d1", 2, 10, "e", "null", json::Value()));
  log.apply(fact("d1", 3, 10, "e", "text", "a"));
  log.apply(fact("d1", 4, 10, "e", "obj", parse(R"({"x": [1, {"y": true}]})")));
  // The older fact holds "old"; the newer one, written before it arrived, wins.
  log.apply(fact("d2", 1, 30, "e", "moved", "new"));
  log.apply(fact("d1", 5, 20, "e", "moved", "old"));
  struct Case {
    const char* name;
    const char* entity;
    const char* attr;
    json::Value value;
    bool want;
  };
  const Case cases[] = {
      {"unknown entity", "other", "n", parse("1"), true},
      {"unknown attribute", "e", "nothing", parse("1"), true},
      {"no winner, null given", "e", "nothing", json::Value(), true},
      {"same integer", "e", "n", parse("1"), false},
      {"1.0 is not 1", "e", "n", json::number(1.0), true},
      {"another integer", "e", "n", parse("2"), true},
      {"the text 1 is not 1", "e", "n", "1", true},
      {"stored null, null given", "e", "null", json::Value(), false},
      {"stored null, false given", "e", "null", json::Value(false), true},
      {"same text", "e", "text", "a", false},
      {"text of another case", "e", "text", "A", true},
      {"equal object", "e", "obj", parse(R"({"x": [1, {"y": true}]})"), false},
      {"object differing deep down", "e", "obj", parse(R"({"x": [1, {"y": false}]})"), true},
      {"the winner's value", "e", "moved", "new", false},
      {"a loser's value", "e", "moved", "old", true},
  };
  for (const Case& c : cases) EXPECT_EQ(changes_winner(log, c.entity, c.attr, c.value), c.want) << c.name;
}

}  // namespace
}  // namespace orvane
