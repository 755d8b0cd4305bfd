// Scans over runs of entity ids and the project lists built on them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/caller_binding.h"
#include "store/items/projects.h"
#include "store/queries.h"
#include "support/test_store.h"
#include "store/reads.h"

namespace orvane {
namespace {

using testing::J;
using testing::TestStore;

// A batch written as `author`, with the authorisation when one is given.
void settings(TestStore& t, std::string_view project, std::string author, std::optional<std::string> auth,
              Rows rows) {
  // The author is set before the rows are written, since who wrote a switch can decide whether it
  // counts. `acting` has a name so that it lasts through the batch, and being declared after `by`
  // it is destroyed before the caller it was made from.
  Caller by;
  by.set_author(author);
  const Store::Acting acting = t->acting(by);
  // The authorisation joins the same batch as the settings it covers instead of following in a
  // write of its own.
  if (auth) rows.emplace_back("stavel_authorization", *auth);
  ASSERT_OK(t->in_batch([&] { return t->write(project, std::move(rows)); }));
}

// The type, "human" or "agent", is what later separates a person's switch from an agent's; the id
// serves as the name too.
void participant(TestStore& t, std::string_view id, std::string_view type) {
  ASSERT_OK(t->write(id, {{"kind", "participant"}, {"name", std::string(id)}, {"type", std::string(type)}}));
}

TEST(ProjectScans, DeliveryRepositoriesByPrefixThenId) {
  TestStore t;
  participant(t, "olga", "human");
  participant(t, "ada", "agent");
  // Creates the project first and switches delivery on or off in a second write, made by olga, who
  // is a human, with no authorisation row.
  auto project = [&](std::string id, std::string prefix, std::string repo, bool enabled) {
    t.item(id, "project", {{"prefix", prefix}, {"github_repo", repo}});
    settings(t, id, "olga", std::nullopt, {{"stavel_enabled", enabled}});
  };
  // The creation order here differs from the expected one, so a list that merely followed the
  // store's writes would fail.
  project("p-zed", "ZED", "acme/zed", true);
  project("p-acme", "ACME", "acme/web", true);
  project("p-bb2", "BB", "acme/b2", true);
  project("p-bb1", "BB", "acme/b1", true);
  project("p-none", "", "acme/none", true);  // no prefix: sorts as "TD"
  // An empty repository keeps an enabled project out, just as having no `github_repo` at all does
  // for p-norepo2 below.
  project("p-norepo", "NR", "", true);
  project("p-off", "OFF", "acme/off", false);
  // Deleted only after it was a full delivery project, so the deletion alone takes it out.
  project("p-gone", "GONE", "acme/gone", true);
  t.w("p-gone", "deleted", "true");
  // Has a repository and is enabled, but is a task: the scan checks the type as well.
  t.item("task-1", "task", {{"github_repo", "acme/task"}});
  settings(t, "task-1", "olga", std::nullopt, {{"stavel_enabled", true}});
  t.item("p-norepo2", "project", {{"prefix", "N2"}});
  settings(t, "p-norepo2", "olga", std::nullopt, {{"stavel_enabled", true}});
  // Sealed off by a person; an agent's later switch does not count.
  t.item("p-sealed", "project", {{"prefix", "SE"}, {"github_repo", "acme/se"}});
  // olga's "off" carries the authorisation "person", and ada's "on" comes later without one.
  settings(t, "p-sealed", "olga", "person", {{"stavel_enabled", false}});
  settings(t, "p-sealed", "ada", std::nullopt, {{"stavel_enabled", true}});
  // A plain read gives the agent's later value, true. The project is nevertheless absent from the
  // list below, so the list cannot be built from the current value alone.
  ASSERT_TRUE(reads::value_of(*t, "p-sealed", "stavel_enabled")->get<bool>());

  // Sorted by ACME, BB, BB, TD, ZED; the two projects that share BB are put in order by their ids,
  // p-bb1 before p-bb2, though p-bb2 was created first.
  EXPECT_EQ(projects::stavel_projects(*t), (std::vector<std::string>{"p-acme", "p-bb1", "p-bb2", "p-none", "p-zed"}));

  // The scan itself resumes after each hit and ends at the run's end.
  const queries::IdRun run = {"task-1", "p-zed", "p-off", "p-acme", "nothing", "p-sealed"};
  // `pos` is both where the search starts and where it leaves off, so the same variable must be
  // passed to each call. p-zed is at index 1 and leaves 2; p-acme is at 3, after p-off is passed
  // over; the last call finds nothing in "nothing" and p-sealed and stops at 6, the size of the
  // run. Ids come back in the run's order, with no sorting here.
  std::size_t pos = 0;
  EXPECT_EQ(queries::delivery_repository(*t, run, pos), "p-zed");
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(queries::delivery_repository(*t, run, pos), "p-acme");
  EXPECT_EQ(queries::delivery_repository(*t, run, pos), std::nullopt);
  EXPECT_EQ(pos, run.size());

  // The list follows the store: switching a project off takes it out.
  settings(t, "p-zed", "olga", std::nullopt, {{"stavel_enabled", false}});
  EXPECT_EQ(projects::stavel_projects(*t), (std::vector<std::string>{"p-acme", "p-bb1", "p-bb2", "p-none"}));
}

TEST(ProjectScans, ShortIdPrefixFollowsTheFirstProjectJoined) {
  TestStore t;
  // The prefixes cover the cases apart: a usable one, an empty one on `bare` and none at all on
  // `pa`.
  t.item("acme", "project", {{"prefix", "ACME"}});
  t.item("bare", "project", {{"prefix", ""}});
  t.item("pa", "project");
  t.item("pb", "project", {{"prefix", "BB"}});
  t.item("pz", "project", {{"prefix", "ZZ"}});
  t.item("paa", "project", {{"prefix", "AA"}});
  // pa is joined first but has no prefix, so it is passed over and pb's BB is used until pa gets
  // one.
  t.item("task-1", "task", {{"project/pa", true}});
  t.w("task-1", "project/pb", "true");
  // Joined pz first, then paa: the join time decides, not the ids.
  t.item("task-2", "task", {{"project/pz", true}});
  t.w("task-2", "project/paa", "true");
  // Deleted before task-3 joins it, so its prefix DD must not be used and task-3 falls back to TD.
  t.item("dead", "project", {{"prefix", "DD"}});
  t.w("dead", "deleted", "true");
  t.item("task-3", "task", {{"project/dead", true}});
  // The membership fact exists, but its value false means not joined.
  t.item("task-4", "task", {{"project/acme", false}});
  t.item("task-5", "task", {{"project/task-1", true}});  // not a project

  // TD is the fallback for an empty prefix, a deleted project, a membership set to false, a parent
  // that is no project and an id the store does not know.
  const std::pair<const char*, const char*> cases[] = {
      {"acme", "ACME"}, {"bare", "TD"}, {"task-1", "BB"}, {"task-2", "ZZ"},
      {"task-3", "TD"}, {"task-4", "TD"}, {"task-5", "TD"}, {"unknown", "TD"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(projects::short_id_prefix(*t, id), want) << id;
  // The item's own short id takes the same prefix as the jobs named after it.
  for (const auto& [id, want] : cases) {
    // No item is stored under this id, so there is no short id to compare; the loop above has
    // already covered its prefix.
    if (std::string_view(id) == "unknown") continue;
    auto item = t->get_item(id);
    ASSERT_OK(item);
    // The prefix is what stands before the first hyphen, for example BB for task-1.
    EXPECT_EQ(item->short_id.substr(0, item->short_id.find('-')), want) << id;
  }
  // Once the first project gets a prefix, it wins.
  t.w("pa", "prefix", R"("AP")");
  // pa was joined before pb, so its new prefix replaces BB although pb's has not changed.
  EXPECT_EQ(projects::short_id_prefix(*t, "task-1"), "AP");
  // A project's own prefix goes first even when it belongs to another.
  t.w("pb", "project/acme", "true");
  EXPECT_EQ(projects::short_id_prefix(*t, "pb"), "BB");
}

TEST(ProjectScans, FlagProjectsByCreationThenId) {
  TestStore t;
  // Writes the facts as another device would, at chosen times. `posthog` is raw JSON, so "12" is a
  // number and an empty argument writes no fact at all. It is stamped one millisecond after the
  // creation, which makes a creation time taken from the wrong fact visible: p-late must report
  // 300, not 301.
  auto project = [&](std::string id, std::int64_t created, std::string type, std::string posthog) {
    t.remote(id, "kind", R"("item")", created);
    t.remote(id, "type", "\"" + type + "\"", created);
    if (!posthog.empty()) t.remote(id, "posthog_project", posthog, created + 1);
  };
  project("p-late", 300, "project", R"("ph-late")");
  // Both are created at 100, and p-b is written first; the id breaks the tie, so p-a leads the
  // list.
  project("p-b", 100, "project", R"("ph-b")");
  project("p-a", 100, "project", R"("ph-a")");
  project("p-empty", 200, "project", R"("")");  // an empty text names no project
  project("p-number", 50, "project", "12");       // not a text
  project("p-none", 50, "project", "");
  // Carries a usable name but is a feature, and at 50 it would come first in the list if the type
  // were not checked.
  project("f-1", 50, "feature", R"("ph-f")");
  project("p-gone", 50, "project", R"("ph-gone")");
  // The deletion at 60 follows the creation at 50, so the project existed and is then dropped.
  t.remote("p-gone", "deleted", "true", 60);

  EXPECT_EQ(projects::posthog_projects(*t),
            (std::vector<std::pair<std::string, std::string>>{
                {"p-a", "ph-a"}, {"p-b", "ph-b"}, {"p-late", "ph-late"}}));

  // In the scan the run's order counts, not the creation time: p-late (300) comes back before p-a
  // (100). Ordering is the list's work, not the scan's.
  const queries::IdRun run = {"f-1", "p-late", "p-number", "p-a"};
  std::size_t pos = 0;
  auto first = queries::flag_project(*t, run, pos);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->created_at, 300);
  EXPECT_EQ(first->project, "p-late");
  EXPECT_EQ(first->posthog_project, "ph-late");
  EXPECT_EQ(queries::flag_project(*t, run, pos)->project, "p-a");
  EXPECT_EQ(queries::flag_project(*t, run, pos), std::nullopt);
}

TEST(ProjectScans, ChangeSuggestionRows) {
  TestStore t;
  // Puts the kind in front of the given rows, so each suggestion differs from the others only in
  // what its call spells out.
  auto suggestion = [&](std::string id, Rows rows) {
    rows.insert(rows.begin(), Row("kind", "change_suggestion"));
    ASSERT_OK(t->write(id, std::move(rows)));
  };
  suggestion("s1", {{"item", "i1"},
                    {"field", "title"},
                    {"value", "New"},
                    {"reason", "clearer"},
                    {"author", "ada"},
                    {"replaces", "s0"},
                    {"outcome", J(R"({"state":"accepted"})")}});
  // A merge concerns two items: s2 belongs to i2 by its `item` and to i1 by `merged` in its value,
  // and is found under either.
  suggestion("s2", {{"item", "i2"}, {"field", "merge"}, {"value", J(R"({"merged":"i1"})")}});
  suggestion("s3", {{"item", "i3"}, {"field", "merge"}, {"value", J(R"({"merged":"i9"})")}});
  suggestion("s4", {{"field", "title"}});  // no item
  suggestion("s5", {{"item", 7}});         // an item that is no text
  suggestion("s6", {{"item", "i1"}, {"outcome", "accepted"}});
  // Has the same value as s2, but its field is title, so `merged` is plain content here and s7
  // must not be found under i1.
  suggestion("s7", {{"item", "i4"}, {"field", "title"}, {"value", J(R"({"merged":"i1"})")}});  // no merge
  // Names i1 as well, but as a comment; the scan has to look at the kind.
  ASSERT_OK(t->write("n1", {{"kind", "comment"}, {"item", "i1"}}));

  // The empty prefix matches every entity, so the scan has to pick the suggestions out by itself.
  // The ids are views and own no text.
  const std::vector<std::string_view> ids = t->log().entities_with_prefix("");
  // Starts from position 0 on each call and goes on until the scan returns nothing, so each filter
  // sees the whole run. Without an item the filter is off.
  auto all = [&](std::optional<std::string_view> item) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto row = queries::change_suggestion(t->log(), ids, pos, item)) out.push_back(row->id);
    return out;
  };
  // s4 has no item and s5 has the number 7 for one: neither is a suggestion, even with the filter
  // off.
  EXPECT_EQ(all(std::nullopt), (std::vector<std::string>{"s1", "s2", "s3", "s6", "s7"}));
  EXPECT_EQ(all("i1"), (std::vector<std::string>{"s1", "s2", "s6"}));
  EXPECT_EQ(all("i9"), (std::vector<std::string>{"s3"}));
  EXPECT_TRUE(all("nobody").empty());

  // Walks the i1 matches by hand with one position: s1, then s2, then s6, passing over s3 to s5 in
  // between.
  std::size_t pos = 0;
  auto s1 = queries::change_suggestion(t->log(), ids, pos, "i1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->item, "i1");
  EXPECT_EQ(s1->field, "title");
  EXPECT_EQ(json::write(s1->value), R"("New")");
  EXPECT_EQ(s1->reason, "clearer");
  EXPECT_EQ(s1->author, "ada");
  EXPECT_EQ(s1->replaces, "s0");
  ASSERT_TRUE(s1->kind);
  EXPECT_EQ(s1->kind->a, "kind");
  EXPECT_EQ(s1->kind->e, "s1");
  ASSERT_TRUE(s1->outcome);
  EXPECT_EQ(json::write(*s1->outcome), R"({"state":"accepted"})");
  EXPECT_EQ(queries::change_suggestion(t->log(), ids, pos, "i1")->id, "s2");
  auto s6 = queries::change_suggestion(t->log(), ids, pos, "i1");
  ASSERT_TRUE(s6);
  EXPECT_EQ(s6->outcome, std::nullopt);  // a text is no outcome
  // An absent field stays absent, while an absent value reads as JSON null.
  EXPECT_EQ(s6->field, std::nullopt);
  EXPECT_TRUE(s6->value.is_null());
}

TEST(ProjectScans, NodeIdsInIdOrder) {
  TestStore t;
  // Written out of order on purpose. "nodes" starts like a node id but lacks the colon, and
  // "node:" has nothing after it.
  for (const char* id : {"node:beta", "item-1", "node:alpha", "nodes", "node:", "zeta"}) t.w(id, "x", "1");
  const std::vector<std::string_view> ids = t->log().entities_with_prefix("");
  std::vector<std::string> seen;
  std::size_t pos = 0;
  while (auto n = queries::node_id(ids, pos)) seen.push_back(*n);
  // "node:" counts and yields the empty name, which sorts first. A loop over the result must
  // therefore test whether there is a value, not whether the text is empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "alpha", "beta"}));
  EXPECT_EQ(pos, ids.size());
}

TEST(ProjectScans, FirstFactStillToCarry) {
  TestStore t;  // device "dev-a"
  t.w("e1", "title", R"("a")");   // dev-a 1
  t.w("e1", "status", R"("b")");  // dev-a 2
  t.remote("e2", "title", R"("c")", 5);  // dev-z 1
  // Put into the log directly with a sequence number of its own choosing, 2^52 + 3, far beyond the
  // numbers 1 and 2 that dev-a's two writes received.
  Fact again;
  again.dev = "dev-a";
  again.seq = (std::uint64_t{1} << 52) + 3;
  again.ts = 6;
  again.e = "e2";
  again.a = "status";
  again.v = J(R"("d")");
  t->log_mut().apply(again);

  using Row = std::pair<std::string, std::uint64_t>;
  // Each case says which facts are covered, by device and number, and which of the own numbers are
  // held; `want` is the first fact left over, or nothing. In "held counts for own rows only" the
  // held number is 1 and dev-z's fact also has number 1, yet that fact is returned, because held
  // numbers speak for dev-a alone.
  struct Case {
    const char* what;
    std::set<Row> covered;
    std::set<std::uint64_t> held;  // own numbers the held ranges hold
    std::optional<Row> want;
  } cases[] = {
      {"nothing covered", {}, {}, Row{"dev-a", 1}},
      {"the first covered", {{"dev-a", 1}}, {}, Row{"dev-a", 2}},
      {"own rows held", {}, {1, 2}, Row{"dev-z", 1}},
      {"held counts for own rows only", {{"dev-a", 1}, {"dev-a", 2}}, {1}, Row{"dev-z", 1}},
      {"a number from 2^52 on is carried though held", {{"dev-a", 1}, {"dev-a", 2}, {"dev-z", 1}},
       {again.seq}, Row{"dev-a", again.seq}},
      {"all covered", {{"dev-a", 1}, {"dev-a", 2}, {"dev-z", 1}, {"dev-a", again.seq}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // "missing" names no entity in the log and is simply passed over. The two callbacks are asked
    // per fact, so the search itself needs no knowledge of how coverage is kept.
    const Fact* f = queries::facts_of_find_unsealed(
        t->log(), {"e1", "e2", "missing"}, "dev-a",
        [&](const Fact& x) { return c.covered.count({x.dev, x.seq}) > 0; },
        [&](const Fact& x) { return c.held.count(x.seq) > 0; });
    // A null result means that nothing is left to carry, so it must be checked before the fact is
    // read.
    if (!c.want) {
      EXPECT_EQ(f, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(Row(f->dev, f->seq), *c.want) << c.what;
  }
  // The entities' order is the search's: e2 first finds dev-z's fact.
  const Fact* f = queries::facts_of_find_unsealed(
      t->log(), {"e2", "e1"}, "dev-a", [](const Fact&) { return false; }, [](const Fact&) { return false; });
  // With nothing covered, e1 first would give dev-a's number 1; the changed order of entities
  // alone changes the answer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->dev, "dev-z");
}

}  // namespace
}  // namespace orvane
