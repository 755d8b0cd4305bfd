// The agent tool catalogue: its order, the bytes agents and peers read, the
// filter activity_feed takes from list_items, the isolation of every copy a
// caller gets, and the fixed tool sets and grant rules built on its names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "model/names.h"
#include "tools/catalogue.h"
#include "tools/entries.h"
#include "tools/grants.h"

namespace orvane::tools {
namespace {

// Each test builds its own catalogue with tool_definitions() and usually finds a tool in it
// through this lookup, which returns a reference into the array passed in, so that array must
// outlive the result. Positions are checked against tool_names(), which has to keep the same order
// as the definitions. Contents are mostly compared as compact JSON text, so a changed key, number
// or escape shows up as a difference. The grant tests at the end work on plain name lists and
// small JSON values and need no catalogue.
const json::Value& entry(const json::Value& catalogue, std::string_view name) {
  for (const auto& e : catalogue)
    if (e.at("name") == name) return e;
  // ADD_FAILURE records the failure and carries on; the fatal gtest macros return void and would
  // not compile in a function that returns a reference.
  ADD_FAILURE() << "no entry " << name;
  // Static, because the function returns a reference and a local value would be gone by the time
  // the caller read it.
  static const json::Value none;
  return none;
}

TEST(ToolCatalogue, OrderAndNames) {
  const auto names = tool_names();
  // Fatal on purpose: the cases below index up to 109.
  ASSERT_EQ(names.size(), 110u);
  // A set drops duplicates, so an equal size shows that every name is unique.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 110u);
  struct Case {
    std::size_t index;
    const char* name;
  };
  for (const Case& c : {Case{0, "whats_next"}, Case{18, "activity_feed"}, Case{48, "list_items"},
                        Case{64, "create_context_value"}, Case{102, "abandon_release"},
                        Case{103, "list_folders"}, Case{109, "set_folder_access"}})
    EXPECT_EQ(names[c.index], c.name) << "at " << c.index;

  const json::Value catalogue = tool_definitions();
  ASSERT_TRUE(catalogue.is_array());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ(catalogue[i].at("name"), names[i]);
    // The keys are name, inputSchema and the description that mutate() reads; an extra key on any
    // entry fails here.
    EXPECT_EQ(catalogue[i].size(), 3u) << names[i];
    EXPECT_EQ(catalogue[i].at("inputSchema").at("type"), "object") << names[i];
  }
}

// Pieces of the compact text, byte for byte.
TEST(ToolCatalogue, Bytes) {
  const json::Value catalogue = tool_definitions();
  struct Case {
    const char* tool;
    const char* pointer;
    const char* text;
  };
  // Each pointer is a path inside one entry: /inputSchema/properties/limit is the limit property
  // of that tool's schema. Object keys are expected in alphabetical order, whatever order the
  // definitions were written in. An empty required list and an absent one are different texts:
  // activity_feed carries [], while the schema of list_events has no such key.
  const Case cases[] = {
      {"list_events", "/inputSchema", R"({"properties":{},"type":"object"})"},
      {"activity_feed", "/inputSchema/required", "[]"},
      {"activity_feed", "/inputSchema/properties/limit",
       R"({"default":100,"maximum":500,"minimum":1,"type":"integer"})"},
      {"release", "/inputSchema/properties/run/properties/cost_usd", R"({"minimum":0,"type":"number"})"},
      {"snooze", "/inputSchema/properties/run/properties/cost_usd", R"({"minimum":0,"type":"number"})"},
      {"report_run", "/inputSchema/properties/run/properties/cost_usd", R"({"minimum":0,"type":"number"})"},
      {"mark_done", "/inputSchema/properties/run/properties/cost_usd", R"({"minimum":0,"type":"number"})"},
      {"update_item", "/inputSchema/properties/priority/enum", R"(["low","medium","high","urgent","",null])"},
      {"set_folder_access", "/inputSchema/required", R"(["folder","agent","level"])"},
      {"launch_patch", "/inputSchema/properties/pulls",
       R"({"items":{"minimum":1,"type":"integer"},"minItems":1,"type":"array"})"},
  };
  for (const Case& c : cases) {
    const json::Value& e = entry(catalogue, c.tool);
    EXPECT_EQ(json::write(e.at(json::Value::json_pointer(c.pointer))), c.text) << c.tool << c.pointer;
  }

  const json::Value& feed = entry(catalogue, "activity_feed").at("inputSchema").at("properties");
  std::vector<std::string> keys;
  for (const auto& [k, v] : feed.items()) keys.push_back(k);
  // Comparing the whole vector rejects an additional property as well as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"change_author", "cursor", "filter", "include_services", "limit",
                                            "participant", "since"}));

  const std::string text = json::write(catalogue);
  // The backslashes are part of the text searched for, since quotes inside a JSON string are
  // written escaped.
  EXPECT_NE(text.find(R"(or \"self\" for the person)"), std::string::npos);
  EXPECT_NE(text.find("/<workspace>/issue/KVT-1109/\xE2\x80\xA6)"), std::string::npos);
  EXPECT_EQ(text.find("..."), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_EQ(text.find(R"("description":"")"), std::string::npos);
}

// Walks every value under v.
template <class F>
void walk(const json::Value& v, F&& f) {
  // The parent is visited before its children, and iterating an object yields its values, not its
  // keys. Passing f on as an lvalue keeps one callable for the whole recursion, so a count it
  // holds by reference adds up.
  f(v);
  if (v.is_structured())
    for (const auto& x : v) walk(x, f);
}

TEST(ToolCatalogue, Shapes) {
  const json::Value catalogue = tool_definitions();
  int empty = 0, without_required = 0;
  // Stops before index 103, where list_folders stands, so the two totals leave out the last seven
  // entries. A tool added or moved across that boundary changes what is counted.
  for (std::size_t i = 0; i < 103; ++i) {
    const auto& schema = catalogue[i].at("inputSchema");
    if (schema.at("properties").empty()) ++empty;
    // Counts an absent key only; the empty list of activity_feed does not add to it.
    if (!schema.contains("required")) ++without_required;
  }
  EXPECT_EQ(empty, 13);
  EXPECT_EQ(without_required, 25);
  EXPECT_FALSE(entry(catalogue, "list_folders").at("inputSchema").contains("required"));
  EXPECT_FALSE(entry(catalogue, "list_documents").at("inputSchema").contains("required"));

  int floats = 0;
  // A bound written as 1.0 instead of 1 would be held as a float and be counted here.
  walk(catalogue, [&](const json::Value& v) { floats += v.is_number_float(); });
  EXPECT_EQ(floats, 0);
}

TEST(ToolCatalogue, ActivityFilterFollowsListItems) {
  const json::Value catalogue = tool_definitions();
  const json::Value& items = entry(catalogue, "list_items").at("inputSchema");
  const json::Value& filter = entry(catalogue, "activity_feed").at("inputSchema").at("properties").at("filter");

  // A copy, so the two erasures leave the catalogue's own list_items entry as it was.
  json::Value expected = items.at("properties");
  expected.erase("limit");
  expected.erase("sort");
  EXPECT_EQ(expected.size(), 28u);
  EXPECT_TRUE(json::equal(filter.at("properties"), expected));
  EXPECT_EQ(filter.at("description"), "Same item filters as list_items / saved views.");
  EXPECT_EQ(filter.at("type"), "object");
  EXPECT_FALSE(filter.contains("required"));
  EXPECT_EQ(filter.size(), 3u);
  // Erasing a key that is absent does nothing, so these two checks prove that limit and sort were
  // really there to remove. They also show that deriving the filter leaves list_items itself
  // whole: 30 properties, of which 28 are shared.
  EXPECT_TRUE(items.at("properties").contains("limit"));
  EXPECT_TRUE(items.at("properties").contains("sort"));
}

// EXPECT_DEATH runs the call in a child process and matches its error output. gtest runs suites
// whose names end in DeathTest first, so this comes before the test below that starts threads.
TEST(ToolCatalogueDeathTest, DerivationNeedsBothEntries) {
  json::Array no_list_items;
  // The search has to step over entries of the wrong shape and still end with its own message
  // about the missing name.
  no_list_items.push_back(json::Value::array({"list_items"}));       // not an object
  no_list_items.push_back(json::Value{{"name", 49}});                 // not a text name
  no_list_items.push_back(json::Value{{"name", "activity_feed"}, {"inputSchema", json::Value::object()}});
  EXPECT_DEATH(derive_activity_filter(no_list_items), "no entry list_items");

  json::Array no_feed;
  no_feed.push_back(json::Value{{"name", "list_items"}, {"inputSchema", json::Value::object()}});
  EXPECT_DEATH(derive_activity_filter(no_feed), "no entry activity_feed");
}

// What a caller does with its copy: the MCP layer strips `participant` and
// a host may append to every description.
void mutate(json::Value& catalogue) {
  for (auto& e : catalogue) {
    // Erasing by key is harmless for tools that have no participant property, so one loop serves
    // every entry.
    e["inputSchema"]["properties"].erase("participant");
    e["description"] = e["description"].get<std::string>() + " (changed)";
  }
  catalogue.erase(catalogue.begin());
}

TEST(ToolCatalogue, CopiesAreIsolated) {
  const std::string pristine = json::write(tool_definitions());
  json::Value mine = tool_definitions();
  mutate(mine);
  // Guards the next check: had mutate() changed nothing, an unchanged catalogue would prove
  // nothing.
  ASSERT_NE(json::write(mine), pristine);
  EXPECT_EQ(json::write(tool_definitions()), pristine);
  EXPECT_EQ(tool_names().size(), 110u);

  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only to its own slot and no lock is
  // needed.
  std::vector<std::string> seen(kThreads), changed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        json::Value c = tool_definitions();
        seen[t] = json::write(c);
        mutate(c);
        changed[t] = json::write(c);
        // Leaving at the first mismatch keeps the wrong text in seen[t] for the comparison after
        // the join; another round would overwrite it.
        if (seen[t] != pristine) return;
      }
    });
  }
  for (auto& th : threads) th.join();
  // mine was changed once, as is each thread's fresh copy, so the texts must be equal. A change
  // leaking between copies would show as a repeated suffix or a second lost entry.
  const std::string expected_change = json::write(mine);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], pristine) << "thread " << t;
    EXPECT_EQ(changed[t], expected_change) << "thread " << t;
  }
}

// Every fixed list of tool names elsewhere names catalogue tools.
TEST(ToolCatalogue, FixedListsAreCatalogueNames) {
  const auto names = tool_names();
  // The set holds views into names, which therefore has to stay alive as long as it does.
  const std::set<std::string_view> known(names.begin(), names.end());
  // The tool-call layer's read calls.
  const std::vector<std::string> read_calls = {
      "search", "get_item", "show_item", "show_items", "list_items", "list_lists", "list_views",
      "list_events", "list_queues", "queue_items", "queue_protocol", "focus_status", "resolve_time",
      "code_library", "list_activity", "activity_feed", "list_features", "list_contexts", "list_statuses",
      "plan_procedure", "read_attachment", "find_by_web_link", "find_by_short_id", "list_suggestions",
      "pending_suggestions", "suggestion_stats", "learning_context", "list_learning_rules",
      "list_learning_feedback", "triage_procedure", "smart_next_procedure", "list_participants",
      "list_release_notes", "list_triage_decisions", "list_calendar_events", "list_folders",
      "list_documents", "get_document", "search_documents"};
  ASSERT_EQ(read_calls.size(), 39u);
  const auto read_only = read_only_tools();
  const auto& legacy = access::legacy_tool_names();
  struct List {
    const char* what;
    std::vector<std::string_view> names;
  };
  // These lists are views too, which is why read_calls and read_only are kept as locals instead of
  // being built in place.
  const List lists[] = {
      {"read-only set", {read_only.begin(), read_only.end()}},
      {"release tools", {release_tools().begin(), release_tools().end()}},
      {"read calls", {read_calls.begin(), read_calls.end()}},
      {"legacy names", {legacy.begin(), legacy.end()}},
  };
  for (const List& l : lists)
    for (auto n : l.names) EXPECT_TRUE(known.count(n)) << l.what << ": " << n;
}

TEST(ToolGrants, ReleaseToolsAndReadOnlySet) {
  const auto names = tool_names();
  const auto kept = without_release_tools(names);
  // Five of the 110 names are release tools.
  ASSERT_EQ(kept.size(), 105u);
  std::vector<std::string> expected;
  std::copy_if(names.begin(), names.end(), std::back_inserter(expected), [](const std::string& n) {
    return std::find(release_tools().begin(), release_tools().end(), n) == release_tools().end();
  });
  EXPECT_EQ(kept, expected);

  struct Case {
    std::vector<std::string_view> in;
    std::vector<std::string_view> out;
  };
  // Repeats of a release tool all go, and matching is exact: a capital letter or a trailing space
  // makes a different name, which is kept.
  const Case cases[] = {
      {{}, {}},
      {{"cut_release", "get_item", "cut_release"}, {"get_item"}},
      {{"Cut_release", "release_state ", "abandon_release"}, {"Cut_release", "release_state "}},
  };
  for (const Case& c : cases) EXPECT_EQ(without_release_tools(c.in), c.out);

  const auto read_only = read_only_tools();
  // Fatal, because the last two positions are read directly below.
  ASSERT_EQ(read_only.size(), 44u);
  EXPECT_EQ(read_only.front(), "whats_next");
  EXPECT_EQ(read_only[42], "get_document");
  EXPECT_EQ(read_only[43], "search_documents");
  for (const auto& n : read_only) EXPECT_FALSE(is_release_tool(n)) << n;
}

TEST(ToolGrants, Rules) {
  using Names = std::vector<std::string>;
  struct Implied {
    Names granted;
    const char* tool;
    bool implied;
  };
  // Implied does not mean listed: comment and get_item come out true with only read_attachment
  // granted, and whats_next with no grants. read_attachment is the exception here: it is false
  // with no grants or when it is the sole grant, and true once get_item is granted beside it.
  const Implied implied[] = {
      {{"read_attachment"}, "read_attachment", false},
      {{"read_attachment"}, "comment", true},
      {{"read_attachment"}, "get_item", true},
      {{"read_attachment", "get_item"}, "read_attachment", true},
      {{}, "read_attachment", false},
      {{}, "whats_next", true},
  };
  for (const Implied& c : implied) EXPECT_EQ(tool_implied_by_grants(c.granted, c.tool), c.implied) << c.tool;

  struct Pair {
    Names granted;
    bool pair;
  };
  // Both names must be granted; their order and other names between them do not matter.
  const Pair pairs[] = {
      {{"suggest_change"}, false},
      {{"withdraw_suggestion"}, false},
      {{"withdraw_suggestion", "get_item", "suggest_change"}, true},
  };
  for (const Pair& c : pairs) EXPECT_EQ(grants_suggestion_pair(c.granted), c.pair);

  const json::Value result = {{"calendars", json::Value::array()}, {"events", json::Value::array()},
                              {"occurrences", json::Value::array({1})}};
  json::Value without = result;
  without.erase("occurrences");
  struct Hide {
    std::optional<Names> granted;
    const char* tool;
    json::Value in;
    json::Value out;
  };
  // occurrences is removed only when a grant list exists, it lacks get_item and the tool is
  // list_calendar_events. No list at all leaves the result whole, and a result that is not an
  // object passes through unchanged.
  const Hide hides[] = {
      {std::nullopt, "list_calendar_events", result, result},
      {Names{"list_calendar_events"}, "list_calendar_events", result, without},
      {Names{"list_calendar_events", "get_item"}, "list_calendar_events", result, result},
      {Names{"list_calendar_events"}, "list_events", result, result},
      {Names{"list_calendar_events"}, "list_calendar_events", json::Value::array({1}), json::Value::array({1})},
  };
  for (const Hide& c : hides) {
    // The function edits its argument in place and the case is const, so it works on a copy.
    json::Value v = c.in;
    hide_occurrences_without_get_item(c.granted, c.tool, v);
    EXPECT_TRUE(json::equal(v, c.out)) << c.tool << " " << json::write(v);
  }
}

}  // namespace
}  // namespace orvane::tools
