// The item listings: the per-item filter test step by step, the keys the
// listing applies afterwards, the sort keys, the what's-next mode, and the
// lists, groups and sidebar keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "log/fractional.h"
#include "model/filter.h"
#include "model/lists.h"
#include "store/caller_binding.h"
#include "store/listing.h"
#include "store/listing_rows.h"
#include "store/items/lists.h"
#include "base/parallel.h"
#include "store/store.h"
#include "store/time/time_resolve.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "time/civil.h"
#include "store/time/time_zone.h"
#include "store/cloud/archiving.h"

namespace orvane {

// Found by GoogleTest through argument-dependent lookup, so it stands in orvane and not in the
// anonymous namespace below. With it a failed comparison of rows prints readable text in place of
// raw bytes; a row without a priority shows "-" because json::word may only be given a set value.
void PrintTo(const ListedItem& r, std::ostream* os) {
  *os << r.id << " [" << r.status << "] " << r.title << " (" << (r.priority ? json::word(*r.priority) : "-") << ")";
}

namespace {

// 2024-05-15 12:00 UTC.
const std::int64_t kNow = civil::days_from_civil(2024, 5, 15) * civil::kMsPerDay + 12 * civil::kMsPerHour;
// Serves both as a length of time and as the factor that turns a day number from days_from_civil
// into epoch milliseconds.
const std::int64_t kDay = civil::kMsPerDay;
// Last millisecond of 2024-05-15 in UTC. The window cases put one item here and one a millisecond
// later, so they count on a fresh test store keeping its days in UTC; the test in the Paris zone
// works out its own midnight instead.
const std::int64_t kTodayEnd = civil::days_from_civil(2024, 5, 16) * civil::kMsPerDay - 1;

using testing::J;

// Builds the JSON text of a time value with known bounds, both in epoch milliseconds. The result
// goes through J() like every other attribute text, so it can stand directly as the value of "due"
// or "available".
std::string fixed(std::int64_t start, std::int64_t end) {
  return R"({"type":"fixed","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) + "}";
}
// An instant is a span whose start equals its end. The difference matters for "overdue": the case
// "span" began a day ago but ends exactly at kNow, and is not overdue.
std::string at(std::int64_t t) { return fixed(t, t); }

// One entity of a case: its id and its attributes as JSON texts.
struct Entity {
  // The id need not be new. A second Entity with the same id writes further facts onto the first,
  // which is how the worlds below archive an item after making it.
  std::string id;
  // Values are JSON texts, so a string carries its own quotes: R"("done")" is the word done, while
  // "true" and "3" are a boolean and a number. The order given is the order of the rows in the
  // write.
  std::vector<std::pair<std::string, std::string>> attrs;
};

// Makes an item with nothing but its kind unless attributes are given. Leaving "type" out is
// deliberate in many cases: such an item is expected to pass as a task, as in the case where types
// ["task"] lists "t".
Entity item(std::string id, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  attrs.insert(attrs.begin(), {"kind", R"("item")"});
  return {std::move(id), std::move(attrs)};
}
// The same for other kinds, such as lists, groups, participants, contexts and comments. The kind
// is wrapped in quotes without escaping, so it has to be a plain word.
Entity entity(std::string id, std::string kind, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  attrs.insert(attrs.begin(), {"kind", "\"" + kind + "\""});
  return {std::move(id), std::move(attrs)};
}

// Gives each test a store of its own with the clock at kNow, and the helpers to fill it from JSON
// texts and to read a listing back as ids. All listings go through store_->caller(), so a test
// changes the reader by holding a Store::Acting while it calls them.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // Also called inside loops, to keep one case's entities out of the next case's listing. A
  // Store::Acting belongs to the store it was taken from, so it has to be taken after this call
  // and be gone before the next one; the loops get that by declaring it in their body.
  void reopen() {
    testing::TestStore t("dev-a", kNow);
    clock_ = t.clock;
    store_ = std::move(t.store);
  }

  // Writes all attributes of one entity in a single write. The ASSERT leaves only this helper when
  // the write fails: the test is marked failed but its caller runs on, so later mismatches in the
  // same test may merely follow from the first message.
  void put(const Entity& e) {
    Rows rows;
    for (const auto& [a, v] : e.attrs) rows.emplace_back(a, J(v));
    auto r = store_->write(e.id, std::move(rows));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // Keeps the order of the vector, which matters where an id comes twice: the entry that marks an
  // item done and archived has to be written after the one that creates it.
  void put_all(const std::vector<Entity>& es) {
    for (const Entity& e : es) put(e);
  }

  // Parses the filter the way a JSON request would give it, so the cases also cover the spelling
  // of keys and words. It returns a value, which rules out ASSERT; text that does not parse fails
  // the test softly and yields an empty Filter.
  static Filter filter(std::string_view text) {
    auto f = json::read<Filter>(json::In(J(text)));
    EXPECT_TRUE(f.ok()) << text;
    return f.ok() ? std::move(f).value() : Filter{};
  }

  // Keeps the listing's own order, so sort tests compare the result as it stands and membership
  // tests wrap it in sorted(). It reads the whole items; the tests of lean rows set the same
  // listing against its shorter forms.
  std::vector<std::string> ids(const Filter& f, Sort sort = Sort::Order) {
    std::vector<std::string> out;
    for (const Item& i : listing::list_items_filtered(*store_, store_->caller(), f, sort)) out.push_back(i.id);
    return out;
  }
  std::vector<std::string> ids(std::string_view f, Sort sort = Sort::Order) { return ids(filter(f), sort); }
  // Takes a copy and sorts it, for the cases where only membership counts and the order of the
  // result is not part of the claim.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::unique_ptr<Store> store_;
  FixedClock* clock_ = nullptr;
};

// ------------------------------------------------------------- the filter test, step by step

struct StepCase {
  // Starts with the number of the step it belongs to and is put into the trace, so a failure names
  // the step.
  const char* name;
  // Written into an empty store, so the entities named here, together with the built-in ones, are
  // all the listing can see.
  std::vector<Entity> world;
  const char* filter;
  std::vector<std::string> expected;  // any order
  // Empty means no author at all, which is a case of its own: assignee_kind "me" must then match
  // nothing, not even the item whose assignee is the empty text.
  const char* author = "";
};

// One case per step of the test, in the steps' order; each world holds the
// items that tell the step's rule from its obvious misreadings.
std::vector<StepCase> step_cases() {
  // The executor value that marks work for agents. The cases on personal and assignee_kind use it
  // to keep two things apart: an item meant for agents (executor) and an item assigned to one
  // (assignee). "agents" lists only the second kind, while personal hides both from a person.
  const std::string agent = R"({"type":"agent"})";
  return {
      {"1 system list hidden by default",
       {item("a"), item("s", {{"list", R"("list-system")"}})}, "{}", {"a"}},
      {"1 system list named by list",
       {item("a"), item("s", {{"list", R"("list-system")"}})}, R"({"list":"list-system"})", {"s"}},
      {"1 system list named in lists",
       {item("a"), item("s", {{"list", R"("list-system")"}})}, R"({"lists":["list-system"]})", {"s"}},
      {"1 custom_script lets the system list through",
       {item("s", {{"list", R"("list-system")"}, {"custom_script", R"("water")"}}), item("a")},
       R"({"custom_script":true})", {"s"}},
      {"2 state open",
       {item("a"), item("d", {{"status", R"("done")"}})}, R"({"state":"open"})", {"a"}},
      {"2 state done",
       {item("a"), item("d", {{"status", R"("done")"}})}, R"({"state":"done"})", {"d"}},
      {"2 state in_progress skips the first active status",
       {item("ready"), item("going", {{"status", R"("in_progress")"}}),
        item("proj", {{"type", R"("project")"}, {"status", R"("in_progress")"}})},
       R"({"state":"in_progress"})", {"going"}},
      {"3 type",
       {item("t"), item("b", {{"type", R"("bug")"}})}, R"({"type":"bug"})", {"b"}},
      {"3 types task lists no triage item",
       {item("t"), item("tr", {{"type", R"("triage")"}})}, R"({"types":["task"]})", {"t"}},
      {"3 types task and triage lists both",
       {item("t"), item("tr", {{"type", R"("triage")"}})}, R"({"types":["task","triage"]})", {"t", "tr"}},
      {"3 type triage",
       {item("t"), item("tr", {{"type", R"("triage")"}})}, R"({"type":"triage"})", {"tr"}},
      {"3 no triage by default",
       {item("t"), item("tr", {{"type", R"("triage")"}})}, "{}", {"t"}},
      {"3 type releasestep without release_steps lists nothing",
       {item("t"), item("rs", {{"type", R"("release_step")"}})}, R"({"type":"releasestep"})", {}},
      {"3 release steps on request",
       {item("t"), item("rs", {{"type", R"("release_step")"}})}, R"({"release_steps":true})", {"t", "rs"}},
      {"4 project first level lists direct items",
       {item("P", {{"type", R"("project")"}}), item("Q", {{"type", R"("project")"}, {"project/P", "true"}}),
        item("inP", {{"project/P", "true"}}), item("inQ", {{"project/Q", "true"}}), item("out")},
       R"({"project":"P"})", {"Q", "inP"}},
      {"4 project tree adds sub-projects' items",
       {item("P", {{"type", R"("project")"}}), item("Q", {{"type", R"("project")"}, {"project/P", "true"}}),
        item("inP", {{"project/P", "true"}}), item("inQ", {{"project/Q", "true"}}), item("out")},
       R"({"project":"P","depth":"tree"})", {"Q", "inP", "inQ"}},
      {"4 project items drops projects",
       {item("P", {{"type", R"("project")"}}), item("Q", {{"type", R"("project")"}, {"project/P", "true"}}),
        item("inP", {{"project/P", "true"}}), item("inQ", {{"project/Q", "true"}}), item("out")},
       R"({"project":"P","depth":"items"})", {"inP", "inQ"}},
      {"4 a false project/ key is no membership",
       {item("P", {{"type", R"("project")"}}), item("was", {{"project/P", "false"}})}, R"({"project":"P"})", {}},
      {"5 projects any of them",
       {item("P", {{"type", R"("project")"}}), item("R", {{"type", R"("project")"}}),
        item("inP", {{"project/P", "true"}}), item("inR", {{"project/R", "true"}}), item("out")},
       R"({"projects":["nope","R"]})", {"inR"}},
      {"6 list first level",
       {entity("L", "list"), item("P", {{"type", R"("project")"}, {"list", R"("L")"}}),
        item("inL", {{"list", R"("L")"}}), item("underP", {{"project/P", "true"}}), item("out")},
       R"({"list":"L"})", {"P", "inL"}},
      {"6 list tree follows project ancestry",
       {entity("L", "list"), item("P", {{"type", R"("project")"}, {"list", R"("L")"}}),
        item("inL", {{"list", R"("L")"}}), item("underP", {{"project/P", "true"}}), item("out")},
       R"({"list":"L","depth":"tree"})", {"P", "inL", "underP"}},
      {"6 a deleted list holds nothing",
       {entity("L", "list", {{"deleted", "true"}}), item("inL", {{"list", R"("L")"}})}, R"({"list":"L"})", {}},
      {"7 inbox: no live list, no live project, no project or triage",
       {entity("L", "list"), item("P", {{"type", R"("project")"}}), item("loose"),
        item("inL", {{"list", R"("L")"}}), item("inP", {{"project/P", "true"}}),
        item("deadP", {{"project/gone", "true"}}), item("tr", {{"type", R"("triage")"}})},
       R"({"inbox":true})", {"loose", "deadP"}},
      {"8 lists with inbox and a list",
       {entity("L", "list"), entity("M", "list"), item("loose"), item("inL", {{"list", R"("L")"}}),
        item("inM", {{"list", R"("M")"}})},
       R"({"lists":["inbox","L"]})", {"loose", "inL"}},
      {"9 today: yesterday and tonight, not tomorrow nor undated",
       {item("yesterday", {{"due", at(kNow - kDay)}}), item("tonight", {{"due", at(kTodayEnd)}}),
        item("tomorrow", {{"due", at(kTodayEnd + 1)}}), item("undated"),
        item("week_ago", {{"due", at(kNow - 7 * kDay)}})},
       R"({"due_window":"today"})", {"yesterday", "tonight", "week_ago"}},
      {"9 overdue: due exactly now is not, 1 ms earlier is",
       {item("now", {{"due", at(kNow)}}), item("earlier", {{"due", at(kNow - 1)}}), item("undated"),
        item("span", {{"due", fixed(kNow - kDay, kNow)}})},
       R"({"due_window":"overdue"})", {"earlier"}},
      {"9 next7 reaches the end of the seventh day",
       {item("d7", {{"due", at(kTodayEnd + 7 * kDay)}}), item("d8", {{"due", at(kTodayEnd + 7 * kDay + 1)}})},
       R"({"due_window":"next7"})", {"d7"}},
      {"9 this_month ends with May",
       {item("may31", {{"due", at(civil::days_from_civil(2024, 6, 1) * kDay - 1)}}),
        item("june1", {{"due", at(civil::days_from_civil(2024, 6, 1) * kDay)}})},
       R"({"due_window":"this_month"})", {"may31"}},
      {"9 a due that cannot be resolved yet is in no window",
       {item("producer"),
        item("waits", {{"due", R"({"type":"reference","item":"producer","output":"result","offset_ms":0,)"
                                R"("window":{"earlier_ms":0,"later_ms":0}})"}})},
       R"({"due_window":"this_month"})", {}},
      {"10 not yet available, snoozed",
       {item("a"), item("later", {{"available", at(kNow + kDay)}}), item("began", {{"available", at(kNow - kDay)}}),
        item("asleep", {{"snooze", R"({"until":)" + std::to_string(kNow + kDay) + "}"}}),
        item("woke", {{"snooze", R"({"until":)" + std::to_string(kNow) + "}"}})},
       "{}", {"a", "began", "woke"}},
      {"10 include_unavailable",
       {item("a"), item("later", {{"available", at(kNow + kDay)}})}, R"({"include_unavailable":true})",
       {"a", "later"}},
      {"11 deleted items never appear",
       {item("a"), item("gone", {{"deleted", "true"}})}, R"({"include_archived":true,"include_unavailable":true})",
       {"a"}},
      {"12 personal hides agents' work from a person",
       {entity("human-1", "participant", {{"type", R"("human")"}}),
        entity("agent-1", "participant", {{"type", R"("agent")"}}), item("mine"),
        item("for_agents", {{"executor", agent}}), item("agents_own", {{"assignee", R"("agent-1")"}}),
        item("ghost", {{"assignee", R"("nobody-known")"}})},
       R"({"personal":true})", {"mine", "ghost"}, "human-1"},
      {"12 personal hides nothing from an agent",
       {entity("agent-1", "participant", {{"type", R"("agent")"}}), item("mine"),
        item("for_agents", {{"executor", agent}})},
       R"({"personal":true})", {"mine", "for_agents"}, "agent-1"},
      {"13 status",
       {item("a"), item("b", {{"status", R"("in_review")"}})}, R"({"status":"in_review"})", {"b"}},
      {"14 statuses",
       {item("a"), item("b", {{"status", R"("in_review")"}}), item("c", {{"status", R"("in_progress")"}})},
       R"({"statuses":["ready","in_progress"]})", {"a", "c"}},
      {"15 tag",
       {item("a", {{"tag/x", "true"}}), item("b", {{"tag/y", "true"}}), item("c", {{"tag/x", "false"}})},
       R"({"tag":"x"})", {"a"}},
      {"16 without_tags",
       {item("a", {{"tag/x", "true"}}), item("b", {{"tag/y", "true"}}), item("c")}, R"({"without_tags":["x"]})",
       {"b", "c"}},
      {"17 in_context hides values of other current values",
       {entity("ctx-work", "context", {{"current", R"("ctx-work-work")"}}),
        item("work", {{"context/ctx-work-work", "true"}}),
        item("home", {{"context/ctx-work-personal", "true"}}),
        item("both", {{"context/ctx-work-personal", "true"}, {"context/ctx-work-work", "true"}}),
        item("sunny", {{"context/ctx-weather-sunny", "true"}}), item("plain")},
       R"({"in_context":true})", {"work", "both", "sunny", "plain"}},
      {"17 in_context reads the values taken from projects, parents and lists",
       {entity("ctx-work", "context", {{"current", R"("ctx-work-work")"}}),
        item("proj", {{"type", R"("project")"}, {"context/ctx-work-personal", "true"}}),
        entity("home-list", "list", {{"context/ctx-work-personal", "true"}}),
        item("up", {{"context/ctx-work-work", "true"}}),
        item("in-proj", {{"project/proj", "true"}}), item("in-list", {{"list", R"("home-list")"}}),
        item("own-wins", {{"project/proj", "true"}, {"context/ctx-work-work", "true"}}),
        item("child", {{"parent", R"("up")"}, {"list", R"("home-list")"}})},
       R"({"in_context":true})", {"up", "own-wins", "child"}},
      {"17 in_context without current values hides nothing",
       {item("work", {{"context/ctx-work-work", "true"}}), item("home", {{"context/ctx-work-personal", "true"}})},
       R"({"in_context":true})", {"work", "home"}},
      {"18 parent",
       {item("p"), item("c", {{"parent", R"("p")"}}), item("o")}, R"({"parent":"p"})", {"c"}},
      {"19 assignee",
       {item("a", {{"assignee", R"("ann")"}}), item("b", {{"assignee", R"("bob")"}}), item("c")},
       R"({"assignee":"ann"})", {"a"}},
      {"20 depth items drops projects, milestones and releases",
       {item("t"), item("p", {{"type", R"("project")"}}), item("m", {{"type", R"("milestone")"}}),
        item("r", {{"type", R"("release")"}}), item("b", {{"type", R"("bug")"}})},
       R"({"depth":"items"})", {"t", "b"}},
      {"21 decision_needed",
       {item("a"), item("b"), entity("q", "comment", {{"item", R"("b")"}, {"comment_kind", R"("decision_request")"}})},
       R"({"decision_needed":true})", {"b"}},
      {"22 snoozed (with the unavailable, or a snoozed item is never a candidate)",
       {item("a"), item("asleep", {{"snooze", R"({"until":)" + std::to_string(kNow + kDay) + "}"}})},
       R"({"snoozed":true,"include_unavailable":true})", {"asleep"}},
      {"23 refined false never lists items whose refined is unset",
       {item("task"), item("bug", {{"type", R"("bug")"}})}, R"({"refined":false})", {}},
      {"23 refined true never lists items whose refined is unset",
       {item("task"), item("bug", {{"type", R"("bug")"}})}, R"({"refined":true})", {}},
      {"24 custom_script",
       {item("a"), item("s", {{"custom_script", R"("water")"}})}, R"({"custom_script":true})", {"s"}},
      {"25 priority",
       {item("h", {{"priority", R"("high")"}}), item("u", {{"priority", R"("urgent")"}}), item("none")},
       R"({"priority":"high"})", {"h"}},
      {"26 priority_at_least high keeps high and urgent, drops none",
       {item("l", {{"priority", R"("low")"}}), item("m", {{"priority", R"("medium")"}}),
        item("h", {{"priority", R"("high")"}}), item("u", {{"priority", R"("urgent")"}}), item("none")},
       R"({"priority_at_least":"high"})", {"h", "u"}},
      {"27 priorities",
       {item("l", {{"priority", R"("low")"}}), item("h", {{"priority", R"("high")"}}), item("none")},
       R"({"priorities":["low","medium"]})", {"l"}},
      {"28 assignee_kind me matches nothing without an author",
       {item("a", {{"assignee", R"("")"}}), item("b")}, R"({"assignee_kind":"me"})", {}},
      {"28 assignee_kind me",
       {item("a", {{"assignee", R"("ann")"}}), item("b", {{"assignee", R"("bob")"}}), item("c")},
       R"({"assignee_kind":"me"})", {"a"}, "ann"},
      {"28 assignee_kind agents",
       {entity("agent-1", "participant", {{"type", R"("agent")"}}), entity("ann", "participant"),
        item("a", {{"assignee", R"("agent-1")"}}), item("b", {{"assignee", R"("ann")"}}),
        item("c", {{"assignee", R"("unknown")"}}), item("d", {{"executor", agent}})},
       R"({"assignee_kind":"agents"})", {"a"}},
      {"28 assignee_kind nobody",
       {item("a", {{"assignee", R"("ann")"}}), item("b")}, R"({"assignee_kind":"nobody"})", {"b"}},
  };
}

// Runs each case in its own store. For example, in the next7 case "d7" is due on the last
// millisecond of May 22, seven days after kTodayEnd, and is listed; "d8" is due one millisecond
// later and is not. In the overdue case an item due at kNow stays out and one due at kNow - 1 is
// in.
TEST_F(ListingTest, EachStepOfTheFilterTestInOrder) {
  for (const StepCase& c : step_cases()) {
    SCOPED_TRACE(c.name);
    reopen();
    // Declared before the Acting and so destroyed after it, which keeps the caller alive for as
    // long as the store acts for it.
    Caller me;
    me.set_author(c.author);
    // Has to be held in a named variable: ids() asks the store for its caller, and a temporary
    // would have ended before the listing runs. The world below is therefore also written while
    // acting as this caller.
    const Store::Acting acting = store_->acting(me);
    put_all(c.world);
    EXPECT_EQ(sorted(ids(c.filter)), sorted(c.expected));
  }
}

// The steps on the built item, on items made by hand: the refinement state
// is computed by the item builder, so only hand-made items carry every
// state.
TEST_F(ListingTest, RefinedNeedsASetStateThatEqualsTheFlag) {
  // Three states, not two: unset is neither true nor false, and a flag in either direction drops
  // it. Only a filter without the key lets an unset item through.
  struct Case {
    std::optional<bool> item;
    const char* filter;
    bool passes;
  };
  // All combinations of the three states with a set flag, and one row without the key. That last
  // row also shows that the bare item passes the other item steps, so a refusal in the rows above
  // comes from the refinement state alone.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"refined":false})", false}, {std::nullopt, R"({"refined":true})", false},
      {false, R"({"refined":false})", true},        {false, R"({"refined":true})", false},
      {true, R"({"refined":true})", true},          {true, R"({"refined":false})", false},
      {std::nullopt, "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Item i;
    // This id is never written to the store. The steps under test look at the built Item, so a
    // hand-made one is enough, provided no key of the filter asks the store about it.
    i.id = "x";
    i.refined = c.item;
    const Filter f = filter(c.filter);
    // prepare() does the work that depends on the filter and the time but not on a single item;
    // its result has to come from the same filter that is then handed to item_steps_pass. The time
    // is passed in rather than read from a clock.
    const listing::Prepared p = listing::prepare(*store_, store_->caller(), *store_->index(), f, kNow);
    EXPECT_EQ(listing::item_steps_pass(*store_, f, p, i), c.passes);
  }
}

// A key that is set always narrows: two keys never merge into "either", and
// a later step never rescues what an earlier one dropped.
TEST_F(ListingTest, StepsAreNeitherMergedNorReordered) {
  // Filter and the ids it should leave, in any order.
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  };
  // Made so that each pair of keys below splits the world. "t" has everything on one side (list L,
  // project P, high, in progress, due yesterday) and "b" everything on the other (list M, project
  // Q, low). A listing that joined the keys with "or" would show both and the expected empty
  // result would fail.
  put_all({entity("L", "list"), entity("M", "list"), item("P", {{"type", R"("project")"}}),
           item("Q", {{"type", R"("project")"}}),
           item("t", {{"list", R"("L")"}, {"project/P", "true"}, {"status", R"("in_progress")"},
                      {"priority", R"("high")"}, {"due", at(kNow - kDay)}}),
           item("b", {{"type", R"("bug")"}, {"list", R"("M")"}, {"project/Q", "true"}, {"priority", R"("low")"}}),
           item("rs", {{"type", R"("release_step")"}, {"list", R"("L")"}}),
           item("tr", {{"type", R"("triage")"}, {"list", R"("L")"}})});
  // Take priority "low" with priority_at_least "high": "b" passes the first key and fails the
  // second, "t" the other way round, so nothing is left. List L alone gives only "t", though three
  // items lie in it: the release step needs release_steps and the triage item has to be asked for
  // by type. The filter writes "releasestep" where the stored type is "release_step".
  const std::vector<Case> cases = {
      {R"({"type":"task","types":["bug"]})", {}},
      {R"({"status":"in_progress","statuses":["backlog"]})", {}},
      {R"({"project":"P","projects":["Q"]})", {}},
      {R"({"list":"L","lists":["M"]})", {}},
      {R"({"priority":"high","priorities":["low"]})", {}},
      {R"({"priority":"low","priority_at_least":"high"})", {}},
      {R"({"due_window":"today","no_due":true})", {}},
      {R"({"types":["releasestep"]})", {}},
      {R"({"types":["releasestep"],"release_steps":true})", {"rs"}},
      {R"({"list":"L","types":["triage"]})", {"tr"}},
      {R"({"list":"L"})", {"t"}},
      {R"({"list":"L","release_steps":true})", {"rs", "t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(sorted(ids(c.filter)), sorted(c.expected));
  }
}

// Local days are the store's: in Paris (UTC+2 in May) today ends at 21:59:59.999 UTC.
TEST_F(ListingTest, DueWindowsFollowTheStoreZone) {
  // Set before the items are listed; the windows are worked out from the zone at listing time, not
  // stored with the due times.
  ASSERT_OK(time_zone::set_time_zone(*store_, "Europe/Paris"));
  // Midnight of May 16 in Paris is 22:00 UTC on May 15, hence the two hours taken off. Both items
  // below fall on May 15 in UTC, so a listing that counted days in UTC would show both, and only
  // the local day separates them.
  const std::int64_t paris_midnight = civil::days_from_civil(2024, 5, 16) * kDay - 2 * civil::kMsPerHour;
  put_all({item("late_tonight", {{"due", at(paris_midnight - 1)}}),
           item("after_midnight", {{"due", at(paris_midnight)}})});
  EXPECT_EQ(ids(R"({"due_window":"today"})"), (std::vector<std::string>{"late_tonight"}));
}

// The scope is a test on the id alone that comes with the call, beside the filter. Here the filter
// is empty and would let all three items through, so the absence of "b" can only come from the
// scope.
TEST_F(ListingTest, ScopeAdmitsBeforeEveryStep) {
  put_all({item("a"), item("b"), item("c")});
  // The predicate receives a string_view, so one that wanted to keep the id past the call would
  // have to copy it.
  const auto listed = listing::list_items_scoped(*store_, store_->caller(), Filter{}, Sort::Order,
                                                 [](std::string_view id) { return id != "b"; });
  std::vector<std::string> got;
  for (const Item& i : listed) got.push_back(i.id);
  EXPECT_EQ(sorted(got), (std::vector<std::string>{"a", "c"}));
}

TEST_F(ListingTest, ArchivedItemsOnlyWhenIncluded) {
  put_all({item("a"), item("old", {{"status", R"("done")"}})});
  // A second write on an existing item, after it was done. The same two facts, done and archived,
  // are what the larger worlds below use to make an archived item.
  put({"old", {{"archived", "true"}}});
  // Checks the ground the test stands on. If the item did not count as archived, the listings
  // below would tell nothing about include_archived.
  ASSERT_TRUE(archiving::is_archived(*store_, "old"));
  EXPECT_EQ(ids("{}"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(sorted(ids(R"({"include_archived":true})")), (std::vector<std::string>{"a", "old"}));
  // include_archived only widens the candidates; the other keys still narrow them, so the open
  // item "a" drops out and the archived one remains.
  EXPECT_EQ(ids(R"({"include_archived":true,"state":"done"})"), (std::vector<std::string>{"old"}));
}

// ------------------------------------------------------------- after the test: due keys, limit

TEST_F(ListingTest, NoDueAndDueRange) {
  // "d1" is an instant one day ahead, "d2" a span from now to three days ahead, so a range between
  // them tells overlap from containment. "waits" depends on an output that "producer" has not
  // given, so it has a due whose time is unknown; "producer" itself has none.
  put_all({item("undated"), item("d1", {{"due", at(kNow + kDay)}}), item("d2", {{"due", fixed(kNow, kNow + 3 * kDay)}}),
           item("producer"),
           item("waits", {{"due", R"({"type":"reference","item":"producer","output":"result","offset_ms":0,)"
                                  R"("window":{"earlier_ms":0,"later_ms":0}})"}})});
  // An unresolved due is not "no due".
  EXPECT_EQ(sorted(ids(R"({"no_due":true})")), (std::vector<std::string>{"producer", "undated"}));
  // Overlap with the closed range; an open bound is unbounded.
  const std::string from = std::to_string(kNow + 2 * kDay);
  // The range starts two days ahead. "d1" ended a day before that, while "d2" runs to the third
  // day and overlaps. "waits" has no known time and is in no range.
  EXPECT_EQ(ids(R"({"due_start":)" + from + "}"), (std::vector<std::string>{"d2"}));
  // The end of the range is exactly the instant of "d1", which is still listed: the bounds belong
  // to the range.
  EXPECT_EQ(sorted(ids(R"({"due_end":)" + std::to_string(kNow + kDay) + "}")),
            (std::vector<std::string>{"d1", "d2"}));
  // Starts one millisecond after "d1" and ends two days ahead. "d2" begins before the range and
  // ends after it, so neither of its ends lies inside, yet it covers the range and is listed.
  EXPECT_EQ(ids(R"({"due_start":)" + std::to_string(kNow + kDay + 1) + R"(,"due_end":)" + from + "}"),
            (std::vector<std::string>{"d2"}));
}

TEST_F(ListingTest, LimitCutsTheSortedList) {
  // Written in an order that fits neither sort, so a cut made on the unsorted candidates would
  // show: taking the first two written, c and a, and sorting them afterwards would give c, a
  // instead of c, b.
  put_all({item("c", {{"due", at(kNow + 3 * kDay)}}), item("a", {{"due", at(kNow + 1 * kDay)}}),
           item("b", {{"due", at(kNow + 2 * kDay)}})});
  // Zero is a limit like any other and gives an empty list. It must not be read as "no limit",
  // which is what leaving the key out means.
  EXPECT_TRUE(ids(R"({"limit":0})").empty());
  EXPECT_EQ(ids(R"({"limit":2})", Sort::DueDesc), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(ids(R"({"limit":1})", Sort::Due), (std::vector<std::string>{"a"}));
  // A limit above the number of rows changes nothing.
  EXPECT_EQ(ids(R"({"limit":10})", Sort::Due), (std::vector<std::string>{"a", "b", "c"}));
}

// ------------------------------------------------------------- sort keys

TEST_F(ListingTest, ManualOrderKeysFirstThenDueTitleAndId) {
  // The manual key is looked up for the list being shown: "order/L" counts here, while "other"
  // carries only "order/M" and so ranks among the items without a key, although its "0" would sort
  // before "a".
  put_all({entity("L", "list"), item("k2", {{"list", R"("L")"}, {"order/L", R"("b")"}}),
           item("none2", {{"list", R"("L")"}}), item("k1", {{"list", R"("L")"}, {"order/L", R"("a")"}}),
           item("none1", {{"list", R"("L")"}}), item("other", {{"list", R"("L")"}, {"order/M", R"("0")"}})});
  // The three items without a usable key have neither due nor title, so nothing but the id is left
  // to order them: none1, none2, other.
  EXPECT_EQ(ids(R"({"list":"L"})", Sort::Order), (std::vector<std::string>{"k1", "k2", "none1", "none2", "other"}));
}

// Rows equal on every key end in id order, archived ones among the live
// (which are walked first), whatever ranges the walk was cut into.
TEST_F(ListingTest, TiesEndInIdOrderAcrossLiveAndArchivedItems) {
  // Twelve items that share a manual key and twelve without one, with titles that are equal once
  // lowered. No sort key can separate the items within a group, so the expected order rests on the
  // ids.
  std::vector<Entity> world;
  std::vector<std::string> keyed, unkeyed;
  for (int i = 0; i < 12; ++i) {
    // Counting from 10 to 21 keeps the ids two digits wide, so their order as text is the order of
    // the loop.
    const std::string k = "k" + std::to_string(10 + i), u = "u" + std::to_string(10 + i);
    world.push_back(item(k, {{"title", R"("Same")"}, {"order/inbox", R"("m")"}}));
    world.push_back(item(u, {{"title", R"("same")"}}));
    // Leaves the items with i = 1, 4, 7 and 10 live and archives the other eight. Live and
    // archived ids then alternate, and a listing that merely put the archived rows after the live
    // ones would break the order.
    if (i % 3 != 1) {
      world.push_back({k, {{"status", R"("done")"}, {"archived", "true"}}});
      world.push_back({u, {{"status", R"("done")"}, {"archived", "true"}}});
    }
    keyed.push_back(k);
    unkeyed.push_back(u);
  }
  put_all(world);
  std::vector<std::string> all = keyed;
  all.insert(all.end(), unkeyed.begin(), unkeyed.end());
  // Number of candidates in one range of the walk: 1 gives each item its own range, 5 cuts the 24
  // items into uneven ones, and 500 leaves them in a single range. The result must be the same
  // each time.
  for (std::size_t part : {1, 5, 500}) {
    // Has to stay alive until the listings of this round are done, hence a named variable in the
    // loop body.
    parallel::SmallParts small(part);
    SCOPED_TRACE("part " + std::to_string(part));
    EXPECT_EQ(ids(R"({"include_archived":true})", Sort::Order), all);
    // By title all 24 items are tied, and the keyed ones still come first; their ids also sort
    // before the others.
    EXPECT_EQ(ids(R"({"include_archived":true})", Sort::Title), all);
    std::vector<std::string> rows;
    const Filter f = filter(R"({"include_archived":true})");
    // The listing of rows finds its order by its own path, so it is held against the same
    // expectation as the whole items.
    for (const ListedItem& r : listing::list_rows_filtered(*store_, store_->caller(), f, Sort::Order)) rows.push_back(r.id);
    EXPECT_EQ(rows, all);
  }
}

// Keys made one after another grow long runs of one digit; the listing
// orders them bytewise all the same, whatever the runs' lengths and the
// bytes after them (above and below the run's, past ASCII, none at all).
TEST_F(ListingTest, LongRunsInOrderKeysSortBytewise) {
  // Two runs that differ by one digit. z40 + "1" must come before z41, since at the first byte
  // after the shared run '1' is less than 'z'; comparing the lengths of the runs alone would not
  // settle that.
  const std::string z40(40, 'z'), z41(41, 'z');
  const std::vector<std::string> keys = {"z", "zz", "zz1", "zzz", "z1", "1", "11", "111", "1z", "zzA",
                                         "zz~", z40, z40 + "1", z41, z41 + "0", z40 + "\u00e9", "\u00e9",
                                         "\u00e9\u00e9", "zzzz", "0zzz", "zy", "zzy",
                                         // runs ending on and next to eight-byte boundaries
                                         std::string(7, 'z') + "1", std::string(8, 'z'), std::string(8, 'z') + "0",
                                         std::string(9, 'z') + "y", std::string(16, 'z') + "1", std::string(17, 'z'),
                                         std::string(24, 'z') + "\u00e9",
                                         // tails longer than the rows' pieces of text
                                         "1" + std::string(20000, '2'), "1" + std::string(20000, '2') + "3",
                                         // equal runs, tails alike in their first eight bytes or prefixes
                                         // of each other around the eighth
                                         "1abcdefg", "1abcdefgh", "1abcdefgh0", "1abcdefgi", "1abcdefh",
                                         "1abc\\u0000", "1abc"};
  // Ids spread over the keys (their count is no multiple of 7), each key
  // held twice, by ids in opposite orders: two keys compared as equal
  // when they differ fall back on ids that then disagree with them.
  ASSERT_NE(keys.size() % 7, 0u);
  // Pairs of decoded key and id, so sorting them gives the key first and the id for equal keys,
  // which is just the order the listing owes.
  std::vector<std::pair<std::string, std::string>> expected;  // (key as bytes, id)
  std::vector<Entity> world;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (const char* prefix : {"i", "j"}) {
      // With 38 keys, the first key gets i100 from position 0 and j131 from position 37 (37 * 7 =
      // 259, which leaves 31). The next gets i107 and j124. Along the keys the i ids and the j ids
      // thus run in opposite directions, so no wrong tie can agree with both.
      const std::size_t at = *prefix == 'i' ? i : keys.size() - 1 - i;
      // Multiplying by 7 modulo the count visits each position once as long as 7 does not divide
      // the count, which the ASSERT above guards; otherwise ids would repeat and two keys would
      // land on one item. The offset of 100 keeps all ids equally long.
      const std::string id = prefix + std::to_string(100 + (at * 7) % keys.size());
      world.push_back(item(id, {{"order/inbox", "\"" + keys[i] + "\""}}));
      expected.emplace_back(J("\"" + keys[i] + "\"").get<std::string>(), id);
    }
  put_all(world);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> want;
  for (const auto& [key, id] : expected) want.push_back(id);
  // Both sorts must agree here: no item has a priority or a due, so the manual key is what decides
  // in either of them.
  for (const Sort sort : {Sort::Order, Sort::Board}) {
    SCOPED_TRACE(static_cast<int>(sort));
    EXPECT_EQ(ids(R"({"inbox":true})", sort), want);
    std::vector<std::string> rows;
    for (const ListedItem& r : listing::list_rows_filtered(*store_, store_->caller(), filter(R"({"inbox":true})"), sort))
      rows.push_back(r.id);
    EXPECT_EQ(rows, want);
  }
}

// Every sort on one list, with the ties each breaks: the same manual key
// (k1, k2), titles equal once lowered (n1 "älpha", n2 "Älpha" — ASCII
// lowering would put n2 first), the same due (n1, n4), the same priority.
TEST_F(ListingTest, NineSortsAndTheirTieBreaks) {
  // One day ahead, five days ahead and one day ago. For the Next sort that is due soon, not yet
  // soon, and overdue.
  const std::string soon = at(kNow + kDay), later = at(kNow + 5 * kDay), past = at(kNow - kDay);
  // Adds membership of L, without which neither the list filter nor the "order/L" keys would take
  // effect.
  auto in_l = [](std::string id, std::vector<std::pair<std::string, std::string>> attrs) {
    attrs.insert(attrs.begin(), {"list", R"("L")"});
    return item(std::move(id), std::move(attrs));
  };
  put(entity("L", "list"));
  // The status and priority of each item are chosen to pull against its title, due or key. "k0"
  // has the first manual key and yet the lowest priority; "n3" is urgent but undated.
  put_all({in_l("k2", {{"title", R"("beta")"}, {"order/L", R"("b")"}, {"priority", R"("high")"}}),
           in_l("k1", {{"title", R"("Beta")"}, {"order/L", R"("b")"}, {"status", R"("in_progress")"}}),
           in_l("k0", {{"title", R"("zeta")"}, {"order/L", R"("a")"}, {"priority", R"("low")"},
                       {"status", R"("in_review")"}}),
           in_l("n1", {{"title", R"("älpha")"}, {"due", soon}}),
           in_l("n2", {{"title", R"("Älpha")"}, {"due", past}}),
           in_l("n3", {{"title", R"("alpha")"}, {"priority", R"("urgent")"}, {"status", R"("in_review")"}}),
           in_l("n4", {{"title", R"("Omega")"}, {"due", soon}, {"priority", R"("high")"},
                       {"smart_next", R"({"score":50,"reason":"r"})"}}),
           in_l("n5", {{"title", R"("delta")"}, {"due", later}, {"smart_next", R"({"score":80,"reason":"r"})"}}),
           in_l("b1", {{"type", R"("bug")"}, {"title", R"("bug")"}, {"status", R"("backlog")"}})});
  struct Case {
    // Trace of Order: "k0" has key a; "k1" and "k2" tie on b and on the lowered title and fall
    // back on the id. Then the dated ones follow: n2, then n4 and n1 with the same due, where
    // "omega" comes before "älpha" because ä lies past ASCII. After n5 come the undated n3 and b1
    // by title.
    Sort sort;
    // The full expected order, not just the first rows, so each tie-break is pinned down and a
    // change in any of them shows here.
    std::vector<std::string> want;
  };
  // FromRight goes from the statuses nearest the end back to the start: in review (n3, k0), in
  // progress (k1), ready (n2, n4, n1, k2, n5), backlog (b1), with the Next order inside each.
  // SmartNext puts the scores 80 and 50 first and the rest in Next order. Due and DueDesc reverse
  // the dated items but keep n4 before n1 and the same undated tail, led by "k1", the one in
  // progress.
  const std::vector<Case> cases = {
      {Sort::Order, {"k0", "k1", "k2", "n2", "n4", "n1", "n5", "n3", "b1"}},
      {Sort::Priority, {"n3", "k2", "n4", "k1", "n2", "n1", "n5", "b1", "k0"}},
      {Sort::Due, {"n2", "n4", "n1", "n5", "k1", "n3", "k2", "b1", "k0"}},
      {Sort::Title, {"n3", "k1", "k2", "b1", "n5", "n4", "k0", "n1", "n2"}},
      {Sort::Next, {"n3", "n2", "n4", "n1", "k2", "n5", "k1", "b1", "k0"}},
      {Sort::FromRight, {"n3", "k0", "k1", "n2", "n4", "n1", "k2", "n5", "b1"}},
      {Sort::SmartNext, {"n5", "n4", "n3", "n2", "n1", "k2", "k1", "b1", "k0"}},
      {Sort::DueDesc, {"n5", "n4", "n1", "n2", "k1", "n3", "k2", "b1", "k0"}},
      {Sort::Board, {"n3", "k2", "n4", "k1", "n1", "n2", "n5", "b1", "k0"}},
  };
  // Priority and Board share their outer order: urgent, high, unset, low. In Priority the unset
  // ones then follow as in Order (k1, n2, n1, n5, b1), while Board has n1 before n2, so the two
  // must not be folded into one.
  for (const Case& c : cases)
    EXPECT_EQ(ids(R"({"list":"L"})", c.sort), c.want) << json::word(c.sort);
}

// "Due soon" is the end of the local day two days after today, in the
// store's zone: 26 hours apart between these two zones.
TEST_F(ListingTest, NextCountsDueSoonInTheStoresZone) {
  // Placed between the two ends of "due soon" that the zones give. The item due then has low
  // priority, so it can only lead when it counts as due soon.
  const std::int64_t may18_11h = civil::days_from_civil(2024, 5, 18) * kDay + 11 * civil::kMsPerHour;
  put_all({item("x", {{"due", at(may18_11h)}, {"priority", R"("low")"}}), item("y", {{"priority", R"("high")"}})});
  // At UTC+14 it is already May 16, so due soon ends with May 18 local time, which is 10:00 UTC on
  // May 18. The item is due an hour later, does not count as soon, and the high priority of "y"
  // wins.
  ASSERT_OK(time_zone::set_time_zone(*store_, "Pacific/Kiritimati"));
  EXPECT_EQ(ids("{}", Sort::Next), (std::vector<std::string>{"y", "x"}));
  // The sign in this zone name is reversed: it is twelve hours behind UTC. There it is May 15, due
  // soon ends with May 17 local time, which is 12:00 UTC on May 18, and the item due at 11:00
  // moves to the front.
  ASSERT_OK(time_zone::set_time_zone(*store_, "Etc/GMT+12"));
  EXPECT_EQ(ids("{}", Sort::Next), (std::vector<std::string>{"x", "y"}));
}

// Each item leads on a different key, and "Alpha" and "alpha" tie once lowered.
TEST_F(ListingTest, SortKeysAreTotalOrders) {
  put_all({item("u", {{"priority", R"("urgent")"}, {"title", R"("beta")"}}),
           item("h", {{"priority", R"("high")"}, {"due", at(kNow + 10 * kDay)}, {"title", R"("Alpha")"}}),
           item("none", {{"title", R"("alpha")"}}),
           item("l", {{"priority", R"("low")"}, {"due", at(kNow + kDay)}, {"title", R"("gamma")"}}),
           item("late", {{"priority", R"("low")"}, {"due", at(kNow - kDay)}, {"title", R"("delta")"}})});
  // Priority: urgent, high, the unset one ranked as medium, then the two
  // low ones by due.
  EXPECT_EQ(ids("{}", Sort::Priority), (std::vector<std::string>{"u", "h", "none", "late", "l"}));
  // Undated items come last in both directions, by title.
  EXPECT_EQ(ids("{}", Sort::Due), (std::vector<std::string>{"late", "l", "h", "none", "u"}));
  // Only the dated items turn round against Sort::Due. "none" and "u" stay at the end in title
  // order, alpha before beta, so this is not the other list read backwards.
  EXPECT_EQ(ids("{}", Sort::DueDesc), (std::vector<std::string>{"h", "l", "late", "none", "u"}));
  // "h" and "none" have equal titles apart from case, and the remaining ties put "h" first;
  // bytewise order would also give that, but the mixed-case titles of the test with nine sorts
  // tell the two apart.
  EXPECT_EQ(ids("{}", Sort::Title), (std::vector<std::string>{"h", "none", "u", "late", "l"}));
  // The common order: urgent, then overdue, then due within three days,
  // then priority.
  EXPECT_EQ(ids("{}", Sort::Next), (std::vector<std::string>{"u", "late", "l", "h", "none"}));
}

TEST_F(ListingTest, NextPutsWorkOfAReleaseInFlightFirst) {
  // "deep" reaches an open release through its milestone, two steps up, and leads despite its low
  // priority. "shipped" has the same shape under a release that is done and gains nothing by it.
  // loop1 and loop2 are each other's parent, so the climb to a release has to notice a cycle or it
  // would never end.
  put_all({item("rel", {{"type", R"("release")"}}), item("ms", {{"type", R"("milestone")"}, {"parent", R"("rel")"}}),
           item("deep", {{"parent", R"("ms")"}, {"priority", R"("low")"}}),
           item("urgent", {{"priority", R"("urgent")"}}), item("overdue", {{"due", at(kNow - kDay)}}),
           item("done_rel", {{"type", R"("release")"}, {"status", R"("done")"}}),
           item("ms2", {{"type", R"("milestone")"}, {"parent", R"("done_rel")"}}),
           item("shipped", {{"parent", R"("ms2")"}, {"priority", R"("low")"}}),
           item("loop1", {{"parent", R"("loop2")"}}), item("loop2", {{"parent", R"("loop1")"}})});
  // The filter leaves the six tasks and drops the releases and milestones, which are needed only
  // as ancestors. Being left out of the listing must not keep them from being found on the way up.
  const auto listed = ids(R"({"depth":"items","types":["task"]})", Sort::Next);
  // Stops here when the count is off, since the indexing below would otherwise read past the end.
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0], "deep");
  EXPECT_EQ(listed[1], "urgent");
  EXPECT_EQ(listed[2], "overdue");
}

// ------------------------------------------------------------- what's next

TEST_F(ListingTest, WhatsNextModeServesWhatTheReaderWouldBeServed) {
  // Each item beyond the served ones is kept back for one reason: "for_people" has no agent as
  // executor, "anns" is another's, "locked" is held by a lock that runs for another 60 seconds,
  // and "backlog_bug" is still in backlog.
  put_all({entity("agent-1", "participant", {{"type", R"("agent")"}}),
           entity("ann", "participant", {{"type", R"("human")"}}),
           item("for_agents", {{"executor", R"({"type":"agent"})"}, {"priority", R"("low")"}}),
           item("for_people"),
           item("mine", {{"assignee", R"("agent-1")"}, {"priority", R"("urgent")"}}),
           item("anns", {{"assignee", R"("ann")"}}),
           item("locked", {{"executor", R"({"type":"agent"})"}, {"lock_by", R"("lock:x")"},
                           {"lock_until", std::to_string(kNow + 60'000)}}),
           item("backlog_bug", {{"type", R"("bug")"}, {"executor", R"({"type":"agent"})"}}),
           item("step", {{"type", R"("release_step")"}, {"executor", R"({"type":"agent"})"}})});
  Caller me;
  // Taken before the reader is set, and the change below must still take effect. The test thus
  // relies on the store looking at this very Caller, not at a copy; the later switch to "ann"
  // works in the same way.
  const Store::Acting acting = store_->acting(me);
  // The reader, not the author, decides what is served in this mode; no author is set in this
  // test.
  me.set_context_reader(std::string("agent-1"));
  // The feed's order for the ranked sorts: urgent first, the low one last.
  // Release steps reach a reader who is not a person; a locked item, one
  // in backlog and other people's work do not.
  EXPECT_EQ(ids(R"({"whats_next":true})", Sort::Next), (std::vector<std::string>{"mine", "step", "for_agents"}));
  // The rest of the filter still narrows.
  EXPECT_EQ(ids(R"({"whats_next":true,"priority":"low"})", Sort::Next), (std::vector<std::string>{"for_agents"}));
  // For a person the picture turns: her own item and the unassigned one are served, and the work
  // marked for agents, the release step among it, is not.
  me.set_context_reader(std::string("ann"));
  EXPECT_EQ(sorted(ids(R"({"whats_next":true})", Sort::Order)), (std::vector<std::string>{"anns", "for_people"}));
  // Listing never writes, not even in this mode.
  const auto facts = store_->log().size();
  (void)ids(R"({"whats_next":true})", Sort::Next);
  // The size of the log is compared across a listing, so a lock, a mark or any other fact written
  // on the way would be noticed.
  EXPECT_EQ(store_->log().size(), facts);
}

// ------------------------------------------------------------- the lean rows

// The rows of the item list, built from the fewest fields, against the same
// rows cut from the whole items: same items, same order, same fields.
class LeanRowsTest : public ListingTest {
 protected:
  // Takes from a whole item just the four fields a listed row has. If ListedItem gains a field, it
  // has to be filled here too, or the comparison would set a real value against a default one.
  static std::vector<ListedItem> cut(const std::vector<Item>& items) {
    std::vector<ListedItem> out;
    for (const Item& i : items) out.push_back({i.id, i.status, i.title, i.priority});
    return out;
  }
  // Builds the same listing twice, once as lean rows and once as whole items, and compares them
  // under each sort. The whole items are the reference, so the tests using this need no expected
  // values of their own and can run over large generated worlds.
  void expect_same_rows(const Filter& f, std::string_view what) {
    // Relies on the sorts being numbered from 0 without gaps and on Board being the last of them.
    // A sort added after Board would go untested until the bound is moved.
    for (int s = 0; s <= static_cast<int>(Sort::Board); ++s) {
      const Sort sort = static_cast<Sort>(s);
      SCOPED_TRACE(std::string(what) + " sort " + std::to_string(s));
      EXPECT_EQ(listing::list_rows_filtered(*store_, store_->caller(), f, sort),
                cut(listing::list_items_filtered(*store_, store_->caller(), f, sort)));
    }
  }
};

// A world of every kind of item the steps and sort keys tell apart: types,
// statuses, priorities, tied titles and ordering keys, lists, projects,
// tags, contexts, assignees and agents' work, parents, due and available
// times, snoozes, scripts, decision requests, archived and deleted items.
std::vector<Entity> generated_world(std::size_t n) {
  // A fixed seed, so a failure comes back on the next run. Draws are taken one after another from
  // this single engine, which means that adding or removing one changes all that follow it.
  std::mt19937 rng(14);
  // Picks evenly from the list, so a value written twice is twice as likely. The pools below use
  // that to weight the common values.
  auto pick = [&rng](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  // Draws a number from 0 to 99, so 100 would always hit and 0 never. It consumes a draw either
  // way.
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  // The fixed part that the filters name: participants for personal and assignee_kind, lists L and
  // M, project Q inside P inside L for ancestry, a current context value, and a release in
  // progress with a milestone, which gives the Next sort work of a release in flight.
  std::vector<Entity> world = {
      entity("human-1", "participant", {{"type", R"("human")"}}),
      entity("agent-1", "participant", {{"type", R"("agent")"}}),
      entity("L", "list"), entity("M", "list"),
      entity("ctx-work", "context", {{"current", R"("ctx-work-work")"}}),
      item("P", {{"type", R"("project")"}, {"list", R"("L")"}}),
      item("Q", {{"type", R"("project")"}, {"project/P", "true"}}),
      item("R", {{"type", R"("release")"}, {"status", R"("in_progress")"}}),
      item("ms", {{"type", R"("milestone")"}, {"parent", R"("R")"}}),
  };
  // Three of the seven entries are tasks, since a default listing drops the triage items and the
  // release steps, and too few rows would be left to compare.
  const std::vector<std::string> types = {R"("task")", R"("task")", R"("task")", R"("bug")", R"("triage")",
                                          R"("release_step")", R"("project")"};
  const std::vector<std::string> statuses = {R"("ready")", R"("ready")", R"("in_progress")", R"("in_review")",
                                             R"("backlog")", R"("done")"};
  // An empty C++ string means that the attribute is not written at all. That differs from R"("")"
  // among the titles and assignees, which stores an empty text.
  const std::vector<std::string> priorities = {"", R"("low")", R"("medium")", R"("high")", R"("urgent")"};
  const std::vector<std::string> titles = {R"("alpha")", R"("Alpha")", R"("beta")", R"("")", R"("gamma")"};
  const std::vector<std::string> lists = {"", "", R"("L")", R"("M")", R"("list-system")"};
  // "b" stands twice to make equal manual keys frequent, so that the later tie-breaks get used.
  const std::vector<std::string> keys = {R"("a")", R"("b")", R"("b")", R"("c0")"};
  const std::vector<std::string> assignees = {R"("ann")", R"("agent-1")", R"("human-1")", R"("")"};
  for (std::size_t i = 0; i < n; ++i) {
    // Four digits throughout for the sizes used here, so the order as text is the order of
    // creation.
    std::string id = "i" + std::to_string(1000 + i);
    Entity e = item(id, {{"type", pick(types)}, {"status", pick(statuses)}, {"title", pick(titles)}});
    auto& a = e.attrs;
    if (const std::string p = pick(priorities); !p.empty()) a.emplace_back("priority", p);
    if (const std::string l = pick(lists); !l.empty()) a.emplace_back("list", l);
    // About one in seven memberships is stored as false. The attribute is then present but must
    // not count, which a check for mere presence would get wrong.
    if (chance(20)) a.emplace_back("project/" + pick({"P", "Q"}), chance(85) ? "true" : "false");
    if (chance(25)) a.emplace_back("tag/" + pick({"x", "y"}), chance(85) ? "true" : "false");
    if (chance(20)) a.emplace_back("context/" + pick({"ctx-work-work", "ctx-work-personal"}), "true");
    if (chance(25)) a.emplace_back("assignee", pick(assignees));
    if (chance(15)) a.emplace_back("executor", R"({"type":"agent"})");
    // The parent is always an item made earlier, so these links alone form no cycle. The test of i
    // comes before the modulo, which would divide by zero for the first item.
    if (chance(15) && i > 0) a.emplace_back("parent", "\"i" + std::to_string(1000 + rng() % i) + "\"");
    if (chance(5)) a.emplace_back("parent", R"("ms")");
    // Half-day steps from ten days ago to nine and a half days ahead: a draw of 0 gives -20 half
    // days, 39 gives +19. The cast comes before the subtraction, because the engine's numbers are
    // unsigned and would wrap below zero. With only 40 possible values, equal due times are
    // common.
    if (chance(40)) a.emplace_back("due", at(kNow + (static_cast<std::int64_t>(rng() % 40) - 20) * kDay / 2));
    if (chance(5)) a.emplace_back("available", at(kNow + kDay));
    if (chance(5)) a.emplace_back("snooze", R"({"until":)" + std::to_string(kNow + kDay) + "}");
    if (chance(5)) a.emplace_back("custom_script", R"("water")");
    // The container is drawn apart from the item's list, so some items carry a key only for a list
    // they are not in, and the listing has to ignore it.
    if (chance(50)) a.emplace_back("order/" + pick({"inbox", "L", "M"}), pick(keys));
    // Keys on the board, and values that are no key (an empty text, a number).
    if (chance(10)) a.emplace_back("order/board", pick(keys));
    // A stored value that is no usable key has to be treated alike by both listings, whatever
    // place it gives the item.
    if (chance(10)) a.emplace_back("order/" + pick({"inbox", "L", "board"}), pick({R"("")", "7"}));
    if (chance(5)) a.emplace_back("deleted", "true");
    // Pushed before the comment and the archiving entry below, so that the item exists by the time
    // they are written.
    world.push_back(e);
    if (chance(8))
      world.push_back(entity("q" + id, "comment", {{"item", "\"" + id + "\""},
                                                   {"comment_kind", R"("decision_request")"}}));
    // Repeats the id of the item, so these two facts are added to it. Code that walks the world
    // sees this id twice.
    if (chance(5)) world.push_back({id, {{"status", R"("done")"}, {"archived", "true"}}});
  }
  return world;
}

// The small worlds of the step cases, used again for the lean rows. What each step should list is
// settled by the earlier test; here only agreement between the two listings counts, now under all
// sorts.
TEST_F(LeanRowsTest, EveryStepCaseGivesTheRowsOfTheWholeItems) {
  for (const StepCase& c : step_cases()) {
    reopen();
    Caller me;
    me.set_author(c.author);
    const Store::Acting acting = store_->acting(me);
    put_all(c.world);
    expect_same_rows(filter(c.filter), c.name);
  }
}

// Gathers the filters of the step cases together with a few that combine keys, so that steps also
// meet in one filter. They name the ids of the generated world where they can, and some of them
// list nothing there.
std::vector<std::string> generated_filters() {
  std::vector<std::string> filters;
  for (const StepCase& c : step_cases()) filters.push_back(c.filter);
  for (const char* f : {R"({"limit":7})", R"({"whats_next":true})", R"({"whats_next":true,"personal":true})",
                        R"({"include_archived":true,"include_unavailable":true})",
                        R"({"include_archived":true,"state":"done","limit":3})",
                        R"({"personal":true,"in_context":true,"tag":"x"})",
                        R"({"inbox":true,"assignee_kind":"agents","priority_at_least":"medium"})",
                        R"({"project":"P","depth":"tree","decision_needed":true})"})
    filters.push_back(f);
  // std::unique drops only neighbours that are equal, so the texts are sorted first. Several step
  // cases share a filter, "{}" among them, and each pass over the generated world is costly enough
  // to skip the repeats.
  std::sort(filters.begin(), filters.end());
  filters.erase(std::unique(filters.begin(), filters.end()), filters.end());
  return filters;
}

// One world serves all rounds, since listing does not change it. The three authors matter for
// personal and for assignee_kind "me", which depend on who asks: nobody, a person or an agent.
TEST_F(LeanRowsTest, AGeneratedWorldGivesTheRowsOfTheWholeItems) {
  put_all(generated_world(150));
  const std::vector<std::string> filters = generated_filters();
  for (const char* author : {"", "human-1", "agent-1"}) {
    Caller me;
    me.set_author(author);
    const Store::Acting acting = store_->acting(me);
    for (const std::string& f : filters) expect_same_rows(filter(f), std::string(author) + " " + f);
  }
}

// The rows built on several threads, each over its own range of the
// candidates (live, then archived), against the whole items built on one.
TEST_F(LeanRowsTest, RowsFoundInRangesAreTheRowsOfTheWholeItems) {
  put_all(generated_world(150));
  const std::vector<std::string> filters = generated_filters();
  Caller me;
  me.set_author("human-1");
  const Store::Acting acting = store_->acting(me);
  // One candidate to a range, ranges of six, and one range for the whole world. The last is the
  // reference shape; the first puts a border between any two neighbours.
  for (std::size_t part : {1, 6, 500}) {
    parallel::SmallParts small(part);
    for (const std::string& f : filters) expect_same_rows(filter(f), "part " + std::to_string(part) + " " + f);
  }
}

// The item list's rows read in place (the log's ids and titles, fixed
// status words) against the rows that own their texts: milestones whose
// status follows their work, items without a title fact, statuses no table
// knows, archived items left out; in ranges on several threads.
TEST_F(LeanRowsTest, RowsReadInPlaceAreTheOwnedRows) {
  // The added items each reach a status word by another way: a milestone whose only child is done,
  // one that is cancelled, one that merely stores "delivered", and an item with a status that is
  // in no table and so has to be shown as stored.
  std::vector<Entity> world = generated_world(150);
  world.push_back(item("m-done", {{"type", R"("milestone")"}}));
  world.push_back(item("m-child", {{"parent", R"("m-done")"}, {"status", R"("done")"}}));
  world.push_back(item("m-cancel", {{"type", R"("milestone")"}, {"status", R"("cancel")"}}));
  world.push_back(item("m-open", {{"type", R"("milestone")"}, {"status", R"("delivered")"}}));
  world.push_back(item("odd-status", {{"status", R"("no such status")"}, {"title", R"("odd")"}}));
  world.push_back(entity("no-title", "item"));
  put_all(world);
  const std::vector<ListedItem> owned = listing::list_rows(*store_, Caller{});
  // Keeps the comparison from passing on a nearly empty listing.
  ASSERT_GT(owned.size(), 50u);
  std::set<std::string> statuses;
  for (const ListedItem& r : owned) statuses.insert(r.status);
  // No item of this world stores "open", so finding it shows that the status of milestones is
  // worked out and not just read.
  for (const char* s : {"delivered", "cancel", "open", "ready"}) EXPECT_EQ(statuses.count(s), 1u) << s;
  for (std::size_t part : {1, 6, 500}) {
    parallel::SmallParts small(part);
    SCOPED_TRACE("part " + std::to_string(part));
    // The views own no text; they stay good only while the store they read from is there and is
    // left as it is, so they are copied before anything else happens.
    const std::vector<ListedView> views = listing::list_row_views(*store_, Caller{});
    // Copied into the owning type to use its comparison and its printing. A failure then shows
    // whole rows on both sides.
    std::vector<ListedItem> copied;
    for (const ListedView& v : views)
      copied.push_back({std::string(v.id), std::string(v.status), std::string(v.title), v.priority});
    EXPECT_EQ(copied, owned);
  }
}

// The item list held as one record a row (listing::ListedViews) against
// the rows read in place, over any range: keys with long leading runs and
// tails past their first eight bytes (equal there, differing later, one a
// prefix of another, NUL bytes, runs of NUL), tied keys, items without a key tied on
// due time and title, statuses no table knows; keys already in id order
// (the parts' places taken as they are, no merge) and not; candidates
// left out; the items put in an order of their own, as a folder merged
// from several devices holds them (the records are made in the order the
// entities came in, ranked by their place in id order).
TEST_F(LeanRowsTest, RecordsOfTheItemListAreItsRowsReadInPlace) {
  // Reads the records back in rounds of a given size, as a caller that streams the list would, and
  // joins them. Each call replaces what the round held before: its size is checked afresh each
  // time, so rows left over from the last round would be noticed.
  auto joined = [](const listing::ListedViews& rows, std::size_t per) {
    std::vector<ListedView> all, round;
    for (std::size_t from = 0; from < rows.size(); from += per) {
      // The upper bound may lie past the end, in which case the round is short. With 10 rows and
      // rounds of 7, the second call asks for 7 to 14 and gets three rows.
      rows.views(from, from + per, round);
      EXPECT_EQ(round.size(), std::min(per, rows.size() - from));
      all.insert(all.end(), round.begin(), round.end());
    }
    // A range that starts at the end is allowed and empties the round instead of leaving the last
    // rows in it.
    rows.views(rows.size(), rows.size() + 3, round);
    EXPECT_TRUE(round.empty());
    return all;
  };
  // Three worlds: keys out of id order, keys that rise with the ids, and the first again with its
  // entities shuffled.
  for (const auto& [in_order, shuffled] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    reopen();
    std::vector<Entity> world;
    // The generated items would bring keys at odds with their ids, so the world in order does
    // without them.
    if (!in_order) world = generated_world(150);
    // "123456780" and "123456781" agree in their first eight bytes and differ in the ninth;
    // "12345678a" is a prefix of "12345678ab". The two escapes are a NUL with and without a byte
    // after it.
    const std::vector<std::string> tails = {"",       "1",         "12345678",  "123456780", "123456781",
                                            "1234567", "12345678ab", "12345678a", "\\u00001", "\\u0000"};
    for (std::size_t i = 0; i < 120; ++i) {
      std::string id = "k" + std::to_string(1000 + i);
      std::vector<std::pair<std::string, std::string>> attrs = {
          {"title", i % 3 ? R"("same")" : R"("other")"},
          {"status", i % 7 == 0 ? R"("done")" : i % 11 == 0 ? R"("no such status")" : R"("ready")"}};
      // Three priorities in turn: odd items are high, every fourth has none, and the remaining
      // even ones are low.
      if (i % 4) attrs.emplace_back("priority", i % 2 ? R"("high")" : R"("low")");
      // Not available yet: left out, so the parts hold fewer rows than candidates.
      if (i % 9 == 4) attrs.emplace_back("available", at(kNow + kDay));
      std::string key;
      if (in_order) {
        // Gives "0" to "9", then "z0" to "z9", "zz0" and so on up to eleven z's and a 9. As '9'
        // sorts before 'z', each key is greater than the one before, just like the ids.
        key = std::string(i / 10, 'z') + std::to_string(i % 10);
      } else if (i % 5 != 0) {
        // Runs of 32 or 33 z's, or 2000 for every third item, with a tail that changes every
        // second item. Equal keys come about 60 items apart: k1001 and k1061 both get 32 z's and
        // the empty tail. Every fifth item gets no key.
        key = std::string(i % 3 == 0 ? 2000 : 31 + i % 3, 'z') + tails[(i / 2) % tails.size()];
      }
      // Only items without a key get a due, and only the odd ones, so those fall into two groups
      // that tie on due time and have little but title and id to settle them.
      if (!key.empty()) attrs.emplace_back("order/inbox", "\"" + key + "\"");
      else if (i % 2) attrs.emplace_back("due", at(kNow + kDay));
      world.push_back(item(id, attrs));
    }
    // Runs of NUL: one key ending with its run, others going on past it.
    if (!in_order)
      for (const char* key : {R"("\u0000\u0000")", R"("\u0000\u0000\u0000a")", R"("\u0000\u0000\u0000")", R"("\u0000a")"})
        world.push_back(item("n" + std::to_string(world.size()), {{"order/inbox", key}, {"title", R"("nul")"}}));
    // Changes only the order in which the entities are written. The expected rows are read from
    // the same store afterwards, so it does not matter which entry of a repeated id ends up first.
    if (shuffled) std::shuffle(world.begin(), world.end(), std::mt19937(7));
    put_all(world);
    for (std::size_t part : {1, 6, 500}) {
      parallel::SmallParts small(part);
      SCOPED_TRACE("in order " + std::to_string(in_order) + " shuffled " + std::to_string(shuffled) + " part " +
                   std::to_string(part));
      const std::vector<ListedView> views = listing::list_row_views(*store_, Caller{});
      // In the world with keys in order, 13 of the 120 items are not yet available, which leaves
      // at most 107; the bound is just below that and guards against comparing next to nothing.
      ASSERT_GT(views.size(), 90u);
      const listing::ListedViews rows = listing::list_view_rounds(*store_, Caller{});
      ASSERT_EQ(rows.size(), views.size());
      // One row a round, an uneven number, and more than the world holds, which returns everything
      // in one round.
      for (std::size_t per : {1u, 7u, 1000u}) EXPECT_EQ(joined(rows, per), views) << per << " a round";
    }
  }
  // A default-made list has to answer for its size without a store behind it.
  EXPECT_EQ(listing::ListedViews().size(), 0u);
}

// The due times handed back beside the rows, found in ranges on several
// threads: each one is its own row's, as resolved afresh, and a ranked
// sort hands one back for every row.
TEST_F(LeanRowsTest, DueTimesFoundInRangesAreTheirOwnRows) {
  put_all(generated_world(150));
  Caller me;
  me.set_author("human-1");
  const Store::Acting acting = store_->acting(me);
  // The due times are found along with the rows in each range and then have to follow them through
  // the sort and the merge. An error there would leave correct rows beside the due times of
  // others, which comparing rows alone would never show.
  for (std::size_t part : {1, 6, 500}) {
    parallel::SmallParts small(part);
    for (const char* f : {"{}", R"({"include_archived":true})", R"({"due_start":0})"})
      for (Sort sort : {Sort::Next, Sort::Due, Sort::Order, Sort::Title}) {
        SCOPED_TRACE("part " + std::to_string(part) + " " + f + " sort " + std::to_string(static_cast<int>(sort)));
        std::vector<std::optional<time::Resolution>> dues;
        const std::vector<ListedItem> rows =
            listing::list_rows_split(*store_, store_->caller(), filter(f), sort, nullptr, dues);
        // Both vectors are read with one index below, so a difference in length ends the test
        // here.
        ASSERT_EQ(dues.size(), rows.size());
        ASSERT_FALSE(rows.empty());
        std::size_t known = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          // Next and Due have to know the due of each row to place it, so they must hand one back
          // even for an item without a due; the value then says so in its state. For Order and
          // Title an entry may be empty, meaning "not looked up" and not "no due".
          const bool ranked = sort == Sort::Next || sort == Sort::Due;
          if (ranked) {
            EXPECT_TRUE(dues[i].has_value()) << rows[i].id;
          }
          if (!dues[i]) continue;
          // Resolved again for the id of this very row, so a due that slipped to a neighbour is
          // caught unless the two happen to be equal.
          EXPECT_EQ(*dues[i], time_resolve::resolve_time(*store_, rows[i].id, time::Output::Due)) << rows[i].id;
          known += dues[i]->state == time::Resolution::State::Known;
        }
        if (sort == Sort::Next || sort == Sort::Due) {
          // Without at least one known time the comparison could pass on nothing but empty
          // resolutions.
          EXPECT_GT(known, 0u);
        }
      }
  }
}

// The rows of a few named ids (in any order, repeated, archived, deleted,
// naming no item) against the whole listing's rows for those ids, with
// their due times, through every sort, filter and admission test.
TEST_F(LeanRowsTest, RowsOfNamedIdsAreTheWholeListingsRowsForThem) {
  const std::vector<Entity> world = generated_world(150);
  put_all(world);
  // Taken from the world as written, so it holds ids that are no items (participants, lists,
  // comments) and, for archived items, the same id twice.
  std::vector<std::string> all;
  for (const Entity& e : world) all.push_back(e.id);
  std::mt19937 rng(48);
  Caller me;
  me.set_author("agent-1");
  const Store::Acting acting = store_->acting(me);
  // Left empty on purpose: a std::function without a target stands for "no scope", so the listing
  // must test for it before calling.
  const std::function<bool(std::string_view)> every;
  // Goes by the character code of the last letter, which for a digit is odd exactly when the digit
  // is: '1' is 49. "P" is 80 and so falls outside this scope although it is always named.
  const std::function<bool(std::string_view)> odd = [](std::string_view id) { return id.back() % 2 == 1; };
  std::size_t listed = 0;
  for (const std::string& f : generated_filters()) {
    Filter fl = filter(f);
    // A limit cuts the whole listing before the named rows are picked out of it, but would cut the
    // short listing among the named rows only. The two are comparable only without it.
    fl.limit.reset();
    for (int s = 0; s <= static_cast<int>(Sort::Board); ++s)
      for (const auto* scope : {&every, &odd}) {
        const Sort sort = static_cast<Sort>(s);
        // One id that names nothing and one project that is sure to exist; the rest are drawn at
        // random, and one of the drawn ids is added again at the end. Neither may cause an extra
        // row.
        std::vector<std::string> named = {"no-such-item", "P"};
        for (int k = 0; k < 20; ++k) named.push_back(all[rng() % all.size()]);
        named.push_back(named[3]);
        SCOPED_TRACE(f + " sort " + std::to_string(s) + (scope == &odd ? " odd" : ""));
        std::vector<std::optional<time::Resolution>> whole_dues, dues;
        const std::vector<ListedItem> whole =
            listing::list_rows_scoped(*store_, store_->caller(), fl, sort, *scope, whole_dues);
        std::vector<ListedItem> want;
        std::vector<std::optional<time::Resolution>> want_dues;
        // Keeps the order of the whole listing, not that of the names, and takes each row once
        // however often it was named. The due times move along under the same index.
        for (std::size_t i = 0; i < whole.size(); ++i)
          if (std::find(named.begin(), named.end(), whole[i].id) != named.end()) {
            want.push_back(whole[i]);
            want_dues.push_back(whole_dues[i]);
          }
        // Hands back its due times through the last argument, which are then compared entry by
        // entry, including which of them are empty.
        EXPECT_EQ(listing::list_rows_named(*store_, store_->caller(), fl, sort, named, *scope, dues), want);
        EXPECT_EQ(dues, want_dues);
        listed += want.size();
      }
  }
  // Many rounds may rightly list nothing, so the rows are counted over all of them to show that
  // the comparison had something to work on.
  EXPECT_GT(listed, 500u);
}

// ------------------------------------------------------------- predicates

TEST_F(ListingTest, LiesInListThroughAncestryOnlyWhenAsked) {
  // "t" lies in L only by way of P, which lies in G, which is in L. A second group, c1 and c2,
  // contain each other and lie in no list.
  put_all({entity("L", "list"), item("G", {{"type", R"("project")"}, {"list", R"("L")"}}),
           item("P", {{"type", R"("project")"}, {"project/G", "true"}}), item("t", {{"project/P", "true"}}),
           item("c1", {{"type", R"("project")"}, {"project/c2", "true"}}),
           item("c2", {{"type", R"("project")"}, {"project/c1", "true"}}), item("u", {{"project/c1", "true"}})});
  EXPECT_TRUE(listing::lies_in_list(*store_, "t", "L", true));
  EXPECT_FALSE(listing::lies_in_list(*store_, "t", "L", false));
  // Its own list fact is enough, so the last argument, which allows the climb, makes no difference
  // here.
  EXPECT_TRUE(listing::lies_in_list(*store_, "G", "L", false));
  // A cycle of projects ends.
  EXPECT_FALSE(listing::lies_in_list(*store_, "u", "L", true));
  // Climbing from c1 leads to c2 and back to c1, so the start is among its own ancestors. The set
  // of projects already seen is what ends the walk.
  EXPECT_EQ(listing::project_ancestors(*store_, "c1"), (std::set<std::string>{"c1", "c2"}));
}

// The arguments are the values an item holds, the context each value belongs to, and the current
// value of each context. "p" belongs to work, where "w" is current, so {"p"} leads outside; {"p",
// "w"} does not, since one match in the context is enough. A value of a context without a current
// value, or of no known context, never does.
TEST(ListingPredicates, LeadsOutside) {
  const std::map<std::string, std::string> value_ctx = {{"w", "work"}, {"p", "work"}, {"s", "weather"}};
  const std::map<std::string, std::string> current = {{"work", "w"}};
  EXPECT_FALSE(listing::leads_outside({"w"}, value_ctx, current));
  EXPECT_TRUE(listing::leads_outside({"p"}, value_ctx, current));
  EXPECT_FALSE(listing::leads_outside({"p", "w"}, value_ctx, current));
  EXPECT_FALSE(listing::leads_outside({"s"}, value_ctx, current));
  EXPECT_FALSE(listing::leads_outside({"p"}, {}, current));
  EXPECT_FALSE(listing::leads_outside({}, value_ctx, current));
}

TEST_F(ListingTest, FirstMatchPredicates) {
  put_all({item("P", {{"type", R"("project")"}}), item("D", {{"type", R"("project")"}, {"deleted", "true"}}),
           item("t", {{"blocked_by/x", "true"}, {"blocked_by/y", "true"},
                      {"blocked_by_kind/y", R"("implementation")"}})});
  // Skips "t", which is no project, and "D", which is deleted, and takes the first that fits in
  // the order given.
  EXPECT_EQ(listing::first_live_project(*store_, {"t", "D", "P"}), std::optional<std::string>("P"));
  EXPECT_EQ(listing::first_live_project(*store_, {"t", "D"}), std::nullopt);
  // "x" blocks "t" as well but has no kind stored, and a blocker without a kind does not count as
  // an implementation blocker; so "x" alone gives nothing.
  EXPECT_EQ(listing::first_implementation_blocker(*store_, "t", {"x", "y"}), std::optional<std::string>("y"));
  EXPECT_EQ(listing::first_implementation_blocker(*store_, "t", {"x"}), std::nullopt);
}

// ------------------------------------------------------------- lists, groups and keys

TEST_F(ListingTest, EmptyStoreHasOnlyTheBuiltIns) {
  EXPECT_TRUE(lists::list_groups(*store_).empty());
  // The built-in entities have no facts in an empty log and are added when listing, so code that
  // walks entities meets them in a new store as well.
  EXPECT_EQ(lists::entities_with_builtins(*store_), (std::vector<std::string>{"list-system", "participant-orvane"}));
  const auto lists = lists::list_lists(*store_);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].id, "list-system");
  EXPECT_EQ(lists[0].name, "System");
  EXPECT_EQ(lists[0].color, "#6b7280");
  // Sorts the built-in list behind any ordinary key.
  EXPECT_EQ(lists[0].order, "zz");
  EXPECT_TRUE(listing::list_items(*store_, store_->caller()).empty());
}

TEST_F(ListingTest, BuiltInListIgnoresOrderAndGroupFacts) {
  // The second entry has no kind and puts facts on the built-in list, as a hand-made or foreign
  // write could. They are accepted by the store and must be ignored when read.
  put_all({entity("g", "group"), {"list-system", {{"order", R"("a")"}, {"group", R"("g")"}}}, entity("L", "list")});
  EXPECT_EQ(lists::order_of(*store_, "list-system"), std::optional<std::string>("zz"));
  EXPECT_EQ(lists::live_group_of(*store_, "list-system"), std::nullopt);
  // No key of its own as an entry of a container, so it takes no part when the place of a new
  // entry is worked out, although its order reads as "zz".
  EXPECT_EQ(lists::entry_key(*store_, "list-system"), std::nullopt);
  const auto lists = lists::list_lists(*store_);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].id, "L");
  EXPECT_EQ(lists[0].name, "");
  // The colour of a list that stores none. Its name, unlike that of the built-in list, simply
  // stays empty.
  EXPECT_EQ(lists[0].color, "#8e8e93");
  EXPECT_EQ(lists[1].id, "list-system");
  // A fact on list-system makes it an entity of the log: listed once.
  const auto all = lists::entities_with_builtins(*store_);
  // Counts over the whole result, since a repeat would otherwise have to be looked for by
  // position.
  EXPECT_EQ(std::count(all.begin(), all.end(), "list-system"), 1);
  EXPECT_EQ(all.back(), "participant-orvane");
}

TEST_F(ListingTest, MenuProjects) {
  // A project is in the menu when it is open and has no live place elsewhere. "in_gone" names a
  // deleted list and "orphan" a project that does not exist, so both belong in the menu; hiding
  // them would leave them reachable from nowhere in it.
  put_all({entity("L", "list"), entity("gone", "list", {{"deleted", "true"}}),
           item("top", {{"type", R"("project")"}}),
           item("in_gone", {{"type", R"("project")"}, {"list", R"("gone")"}}),
           item("closed", {{"type", R"("project")"}, {"status", R"("done")"}}),
           item("in_list", {{"type", R"("project")"}, {"list", R"("L")"}}),
           item("sub", {{"type", R"("project")"}, {"project/top", "true"}}),
           item("orphan", {{"type", R"("project")"}, {"project/nothing", "true"}}), item("task")});
  EXPECT_EQ(lists::live_list_of(*store_, "in_gone"), std::nullopt);
  for (const char* id : {"top", "in_gone", "orphan"}) EXPECT_TRUE(lists::is_menu_project(*store_, id)) << id;
  // Each fails for one reason: done, in a live list, inside a live project, not a project, and not
  // an item at all.
  for (const char* id : {"closed", "in_list", "sub", "task", "L"})
    EXPECT_FALSE(lists::is_menu_project(*store_, id)) << id;
}

TEST_F(ListingTest, NextKeyInAContainer) {
  // Nothing named "g" exists yet. The call still succeeds and gives the key that stands between
  // two open ends, the same as for an empty group.
  auto key = lists::next_key_in(*store_, std::string_view("g"));
  ASSERT_OK(key);
  EXPECT_EQ(*key, *fractional::key_between(std::nullopt, std::nullopt));

  // Keys are spread so that counting a wrong entry shows: the right answer for "g" follows "b",
  // while counting "t", "w", "x" or "y" by mistake would push it beyond them.
  put_all({entity("g", "group", {{"name", R"("Work")"}, {"order", R"("m")"}}), entity("h", "group"),
           entity("l1", "list", {{"group", R"("g")"}, {"order", R"("a")"}}),
           entity("v1", "view", {{"group", R"("g")"}, {"order", R"("b")"}}),
           entity("other", "list", {{"group", R"("h")"}, {"order", R"("y")"}}),
           entity("top", "list", {{"order", R"("x")"}}),
           item("menu", {{"type", R"("project")"}, {"order", R"("w")"}}),
           entity("dead", "list", {{"group", R"("g")"}, {"order", R"("t")"}, {"deleted", "true"}})});
  // Entries of the top level ("w", "x"), of another group ("y") and
  // deleted ones ("t") do not count.
  key = lists::next_key_in(*store_, std::string_view("g"));
  ASSERT_OK(key);
  // "b" belongs to a view, so views count as entries of a group just as lists do; looking at lists
  // alone would give a key after "a" that could fall before or on "b".
  EXPECT_GT(*key, "b");
  EXPECT_LT(*key, "t");
  // No group means the top level, where "x" is the last key. The menu project's "w" lies before
  // it.
  key = lists::next_key_in(*store_, std::nullopt);
  ASSERT_OK(key);
  EXPECT_EQ(*key, *fractional::key_between(std::string_view("x"), std::nullopt));
}

// A hand-edited or damaged key must not stop new entries of its container.
TEST_F(ListingTest, MalformedKeyDoesNotBlockNewEntries) {
  // Of the three keys only "a" is well formed: "b0" ends in a zero and "c-" holds a character that
  // is no digit.
  put_all({entity("g", "group"), entity("good", "list", {{"group", R"("g")"}, {"order", R"("a")"}}),
           entity("trailing_zero", "list", {{"group", R"("g")"}, {"order", R"("b0")"}}),
           entity("bad_char", "list", {{"group", R"("g")"}, {"order", R"("c-")"}})});
  // Shows why the largest key cannot simply be taken: building on "c-" fails, and with it each new
  // entry of this group would fail.
  ASSERT_FALSE(fractional::key_between(std::string_view("c-"), std::nullopt).ok());
  auto key = lists::next_key_in(*store_, std::string_view("g"));
  ASSERT_TRUE(key.ok()) << key.error().message();
  // The new key has to be well formed itself, or the next entry would meet the same trouble.
  EXPECT_OK(fractional::validate(*key));
  EXPECT_GT(*key, "a");
}

TEST_F(ListingTest, GroupsListing) {
  // "g0" comes first by its key "0b". g1 and g2 share the key "a", and g1, with the empty name and
  // the lower id, comes before g2, although it was written later.
  put_all({entity("g2", "group", {{"name", R"("B")"}, {"order", R"("a")"}}),
           entity("g1", "group", {{"order", R"("a")"}}),
           entity("g0", "group", {{"name", R"("Z")"}, {"order", R"("0b")"}}),
           entity("gone", "group", {{"deleted", "true"}}),
           entity("l", "list", {{"group", R"("gone")"}})});
  const auto groups = lists::list_groups(*store_);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (ListGroup{"g0", "Z", "0b"}));
  EXPECT_EQ(groups[1], (ListGroup{"g1", "", "a"}));
  EXPECT_EQ(groups[2], (ListGroup{"g2", "B", "a"}));
  // The list still names the deleted group, but reading it gives no group, in line with the
  // listing above that leaves the group out.
  EXPECT_EQ(lists::live_group_of(*store_, "l"), std::nullopt);
}

// ------------------------------------------------------------- row steps

TEST(ListingRows, CalendarsOnePerIdOwnFormWins) {
  // Two calendars share the id "apple:home". In "own" the provider and account, apple and home,
  // spell out that id, while "plain" has no account. The other pair shares the id "work" and
  // neither spells it out.
  const ExternalCalendar plain{"apple:home", "Home", "other", "#111", std::nullopt, std::nullopt};
  const ExternalCalendar own{"apple:home", "Home", "apple", "#222", std::string("home"), std::nullopt};
  const ExternalCalendar work{"work", "Work", "google", "#333", std::string("me"), std::nullopt};
  const ExternalCalendar work2{"work", "Work again", "google", "#444", std::nullopt, std::nullopt};
  // "own" replaces "plain" though it comes later, while for "work" the first one stays. The result
  // keeps the place of each id.
  EXPECT_EQ(listing::distinct_calendars({plain, own, work, work2}), (std::vector<ExternalCalendar>{own, work}));
  // With no rival for its id, the plain form is kept; it only loses to a better one.
  EXPECT_EQ(listing::distinct_calendars({plain, work2}), (std::vector<ExternalCalendar>{plain, work2}));
}

TEST_F(ListingTest, LinksCarryTheirPullRequestState) {
  // "bad" holds a number where a link object belongs and is passed over. The state of a link lies
  // in attributes keyed by its id, beside the link, and the second link also has a status inside
  // its own object.
  put(item("t", {{"web_link/k1", R"({"id":"k1","url":"https://example.org/pull/1"})"},
                 {"web_link/k2", R"({"id":"k2","url":"https://example.org/pull/2","pr_status":"stale"})"},
                 {"web_link/bad", "3"},
                 {"pr_status/k1", R"("open")"}, {"pr_reviews/k1", "2"}, {"branch_pr/k1", R"("")"},
                 {"pr_status/k2", R"("")"}, {"pr_reviews/k2", R"("approved")"}}));
  const auto links = listing::links_with_pr_state(*store_, "t");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].pr_status, std::optional<std::string>("open"));
  // Stored as the number 2, not as a text, so it reads as unset. The empty text of the branch
  // below is treated the same way.
  EXPECT_EQ(links[0].pr_reviews, std::nullopt);
  EXPECT_EQ(links[0].branch_pr, std::nullopt);
  // The link's stored value does not count: only the keyed attributes do.
  EXPECT_EQ(links[1].pr_status, std::nullopt);
  EXPECT_EQ(links[1].pr_reviews, std::optional<std::string>("approved"));
}

TEST_F(ListingTest, WriteAndRankSteps) {
  // A link is removed by writing null over its attribute. The writes come out ordered by id,
  // whatever order the ids were given in.
  const auto removals = listing::web_link_removals({"b", "a"});
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[0].first, "web_link/a");
  EXPECT_TRUE(removals[0].second.is_null());

  // Marks what is shown now and was not marked before: x, y, z without y leaves x and z, each with
  // the given text as its value.
  const auto marks = listing::shown_marks({"x", "y", "z"}, {"y"}, "focus-1");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].first, "shown/z");
  EXPECT_TRUE(json::equal(marks[1].second, J(R"("focus-1")")));

  put_all({item("a", {{"occurrence", "3"}}), item("b", {{"instance_of", R"("tpl")"}}), item("c"),
           item("d", {{"occurrence", "-1"}}), item("p", {{"posthog_project", R"("")"}}),
           item("q", {{"posthog_project", "12"}}), item("r", {{"posthog_project", R"("42")"}})});
  // An occurrence of 3 gives rank 3; none, or a negative one, gives 0. "b" is an instance of
  // something and is left out. The ids come out in the order of the groups, not by rank.
  EXPECT_EQ(listing::non_instance_ranks(*store_, {{"a", "b"}, {"c", "d"}}),
            (std::vector<std::pair<std::uint64_t, std::string>>{{3, "a"}, {0, "c"}, {0, "d"}}));
  // Only a stored text counts: the number 12 of "q" and the unset value of "a" are dropped, while
  // the empty text of "p" is kept as a project.
  EXPECT_EQ(listing::flag_projects(*store_, {"p", "q", "r", "a"}), (std::vector<std::string>{"", "42"}));

  // The limit applies to both lists joined, the first before the second, so with room for two the
  // "c" is cut off. The next call has more room than ids and returns all of them.
  EXPECT_EQ(listing::blob_paths({"a", "b"}, {"c"}, 2), (std::vector<std::string>{"blobs/a", "blobs/b"}));
  EXPECT_EQ(listing::blob_paths({"a"}, {"c"}, 9), (std::vector<std::string>{"blobs/a", "blobs/c"}));
  const std::map<std::string, int> seen = {{"m", 1}, {"k", 2}};
  const std::map<std::string, std::string> known = {{"k", ""}, {"b", ""}};
  // All names of both lists and the keys of "seen", without those that are keys of "known": a, b,
  // c, d, k, m lose b and k. The result is sorted, and the values of the maps play no part.
  EXPECT_EQ(listing::unknown_names({"b", "a"}, {"d", "c"}, seen, known),
            (std::vector<std::string>{"a", "c", "d", "m"}));
}

TEST_F(ListingTest, NodeRecordsNodeAfterNode) {
  // n2 writes k3 before k2, and its k2 was created before the k1 of n1. The expected order
  // therefore is neither the order of writing nor that of creation over all nodes.
  put({"node:n1", {{"agent_key/k1", R"({"name":"first","created_ms":5})"}, {"mcp_url", R"("https://n1")"}}});
  put({"node:n2", {{"agent_key/k3", R"({"name":"third","created_ms":9})"},
                   {"agent_key/k2", R"({"name":"second","created_ms":1})"}}});
  std::vector<std::string> got;
  // n3 has no facts and adds nothing, and the address stored on n1 is not taken for a key.
  for (const NodeKey& k : listing::node_records(*store_, {"n1", "n2", "n3"}, {})) got.push_back(k.id);
  EXPECT_EQ(got, (std::vector<std::string>{"k1", "k2", "k3"}));
}

TEST(ListingRows, ChangedSettingsKeepOnlyChanges) {
  // Holds one setting of each sort that comparing can get wrong: the named false, a text, an empty
  // list, and a false under another name.
  const json::Value stored = J(R"({"stavel_enabled":false,"repo":"o/r","labels":[],"strict":false})");
  struct Case {
    const char* attr;
    const char* value;
    bool kept;
  };
  // A written null, false, [] or {} counts as empty, and so does a setting that is not stored or
  // is stored as []. "labels" null over [] is thus no change. "strict" false is kept because the
  // written value counts as empty while the stored false does not, so the two differ.
  const std::vector<Case> cases = {
      {"stavel_enabled", "false", false},  // stored false counts as null there
      {"stavel_enabled", "true", true},
      {"repo", R"("o/r")", false},
      {"repo", R"("o/other")", true},
      {"missing", "[]", false},  // an empty list over a missing setting
      {"missing", "{}", false},
      {"missing", "false", false},
      {"labels", "null", false},
      {"strict", "false", true},  // a stored false elsewhere is a value
      {"missing", R"("x")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " = " + c.value);
    std::vector<listing::Write> w{{c.attr, J(c.value)}};
    EXPECT_EQ(listing::changed_settings(w, stored, true).size(), c.kept ? 1u : 0u);
    // With the last argument false nothing is compared and the write always stays, even when it
    // equals what is stored.
    EXPECT_EQ(listing::changed_settings(w, stored, false).size(), 1u);
  }
}

}  // namespace
}  // namespace orvane
