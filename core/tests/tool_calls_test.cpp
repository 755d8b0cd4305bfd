// Agent tool calls: the argument readers, the run usage, routing by name,
// item references, the answer forms and who a call is made for.
#include <gtest/gtest.h>

#include <string>

#include "store/caller.h"
#include "store/features.h"
#include "support/test_store.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/catalogue.h"
#include "tools/dispatch.h"

namespace orvane::testing {
namespace {

using tools::ToolError;

template <class T>
std::string edit_text(const FieldEdit<T>& e) {
  if (!e.given) return "absent";
  if (!e.value) return "cleared";
  return json::write(json::Value(*e.value));
}

template <class T>
std::string opt_text(const std::optional<T>& v) {
  return v ? json::write(json::Value(*v)) : "none";
}

// What a reader makes of the arguments: its value as text, or "! message".
std::string read_with(std::string_view reader, const json::Value& args) {
  auto show = [](const auto& r, auto text) -> std::string {
    return r.ok() ? text(*r) : "! " + r.error().message;
  };
  if (reader == "s") return show(tools::s(args, "k"), [](const std::string& v) { return "\"" + v + "\""; });
  if (reader == "opt_str") return show(tools::opt_str(args, "k"), edit_text<std::string>);
  if (reader == "opt_ms") return show(tools::opt_ms(args, "k"), opt_text<std::int64_t>);
  if (reader == "id_list")
    return show(tools::id_list(args, "k"), [](const FieldEdit<std::vector<std::string>>& e) { return edit_text(e); });
  if (reader == "executor")
    return show(tools::executor_arg(args), [](const std::optional<Executor>& e) {
      return e ? json::write(e->to_json()) : std::string("none");
    });
  if (reader == "close")
    return show(tools::close_choice(args), [](status::CloseChoice c) { return std::to_string(static_cast<int>(c)); });
  if (reader == "minutes") return show(tools::focus_minutes(args), opt_text<std::uint32_t>);
  if (reader == "run")
    return show(tools::read_run_usage(args),
                [](const std::optional<json::Value>& v) { return v ? json::write(*v) : std::string("none"); });
  return "unknown reader";
}

TEST(ToolArgs, Readers) {
  const std::string model200(200, 'm');
  const std::string accents120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* reader;
    std::string args;  // JSON text
    std::string want;
  } cases[] = {
      {"s", R"({"k":""})", R"("")"},
      {"s", R"({"k":" a "})", R"(" a ")"},
      {"s", R"({"k":5})", "! missing argument “k”"},
      {"s", R"({"k":null})", "! missing argument “k”"},
      {"s", R"({})", "! missing argument “k”"},
      {"s", R"(["k"])", "! missing argument “k”"},
      {"opt_str", R"({})", "absent"},
      {"opt_str", R"({"k":null})", "cleared"},
      {"opt_str", R"({"k":" \t "})", "cleared"},
      {"opt_str", R"({"k":"a "})", R"("a ")"},
      {"opt_str", R"({"k":1})", "! “k” is text or null"},
      {"opt_str", R"("k")", "absent"},
      {"opt_ms", R"({"k":-5})", "-5"},
      {"opt_ms", R"({"k":null})", "none"},
      {"opt_ms", R"({"k":1.5e12})", "! k is Unix milliseconds"},
      {"opt_ms", R"({"k":50.0})", "! k is Unix milliseconds"},
      {"opt_ms", R"({"k":"50"})", "! k is Unix milliseconds"},
      {"opt_ms", R"({"k":9223372036854775808})", "! k is Unix milliseconds"},
      {"id_list", R"({"k":null})", "[]"},
      {"id_list", R"({"k":["a","b"]})", R"(["a","b"])"},
      {"id_list", R"({})", "absent"},
      {"executor", R"({"executor":"agent"})", R"({"type":"agent"})"},
      {"executor", R"({"executor":null})", "none"},
      {"executor", R"({"executor":"robot"})", "! “executor” is human or agent"},
      {"executor", R"({"executor":{"type":"agent"}})", "! “executor” is human or agent"},
      {"close", R"({})", "0"},
      {"close", R"({"close":null})", "0"},
      {"close", R"({"close":1})", "0"},
      {"close", R"({"close":"anyway"})", "1"},
      {"close", R"({"close":"complete_all"})", "2"},
      {"close", R"({"close":"ANYWAY"})", "! “close” is \"anyway\" or \"complete_all\""},
      {"minutes", R"({"minutes":0})", "0"},
      {"minutes", R"({"minutes":4294967295})", "4294967295"},
      {"minutes", R"({"minutes":4294967296})", "! “minutes” is a whole number of minutes"},
      {"minutes", R"({"minutes":-1})", "! “minutes” is a whole number of minutes"},
      {"minutes", R"({"minutes":1.5})", "! “minutes” is a whole number of minutes"},
      {"minutes", R"({"minutes":50.0})", "! “minutes” is a whole number of minutes"},
      {"minutes", R"({"minutes":"50"})", "! “minutes” is a whole number of minutes"},
      {"run", R"({})", "none"},
      {"run", R"({"run":null})", "none"},
      {"run", R"({"run":5})", "! “run”: an object {model, tokens, cost_usd, duration_ms}"},
      {"run", R"({"run":{"tokens":-1}})", "! “run”: “tokens” is a whole number, 0 or more"},
      {"run", R"({"run":{"duration_ms":1.5e12}})", "! “run”: “duration_ms” is a whole number, 0 or more"},
      {"run", R"({"run":{"model":5}})", "! “run”: “model” is a name"},
      {"run", R"({"run":{"cost_usd":-0.5}})", "! “run”: “cost_usd” is a number of dollars, 0 or more"},
      {"run", R"({"run":{"cost_usd":"1"}})", "! “run”: “cost_usd” is a number of dollars, 0 or more"},
      {"run", R"({"run":{"model":"   ","cost_usd":-0.0,"other":1}})", R"({"cost_usd":-0.0})"},
      {"run", R"({"run":{"model":" m ","tokens":12,"cost_usd":2,"duration_ms":0}})",
       R"({"cost_usd":2.0,"duration_ms":0,"model":"m","tokens":12})"},
      {"run", R"({"run":{"model":")" + model200 + R"("}})", R"({"model":")" + model200.substr(0, 120) + R"("})"},
      {"run", R"({"run":{"model":")" + accents120 + R"(xyz"}})", R"({"model":")" + accents120 + R"("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_with(c.reader, J(c.args)), c.want) << c.reader << " " << c.args;
}

TEST(ToolArgs, IdListRefusesWhatIsNoListOfTexts) {
  for (const char* args : {R"({"k":"a"})", R"({"k":["a",1]})"}) {
    auto r = tools::id_list(J(args), "k");
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().code, "bad_args");
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(ToolArgs, ItemUpdate) {
  const std::string status_msg =
      "update_item never changes “status”: use set_status / mark_done, or accept the candidate in the app";
  struct Case {
    const char* args;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"status":null})", status_msg},
      {R"({"type":"bug","status":"done","title":5})", status_msg},
      {R"({"type":"bug"})",
       "update_item never changes “type”: use set_status / mark_done, or accept the candidate in the app"},
      {R"({"title":null})", "“title” is text"},
      {R"({"priority":3})", "“priority” is text or null"},
      {R"({"estimated_minutes":4294967296})", "“estimated_minutes” is whole minutes or null"},
      {R"({"estimated_minutes":50.0})", "“estimated_minutes” is whole minutes or null"},
      {R"({"description":[]})", "“description” is text or null"},
      {R"({"executor":"robot"})", "“executor” is human or agent"},
      {R"({"title":"","priority":" ","estimated_minutes":0,"tags":null,"assignee":"p ","executor":null})", ""},
  };
  for (const auto& c : cases) {
    auto r = tools::item_update(J(c.args));
    if (c.error.empty()) {
      ASSERT_OK(r);
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), ToolError("bad_args", c.error)) << c.args;
    }
  }
  auto u = tools::item_update(J(cases[9].args));
  ASSERT_OK(u);
  EXPECT_TRUE(u->title.is_set());
  EXPECT_EQ(*u->title.value, "");
  EXPECT_TRUE(u->priority.cleared());
  EXPECT_EQ(u->estimated_minutes.value, 0u);
  EXPECT_TRUE(u->tags.is_set() && u->tags.value->empty());
  EXPECT_EQ(*u->assignee.value, "p ");
  EXPECT_FALSE(u->executor.given);
  EXPECT_FALSE(u->description.given);
  // A priority word the parser refuses keeps the core error's code.
  auto bad = tools::item_update(J(R"({"priority":"vital"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "invalid_value");
}

struct Called {
  std::string code;  // empty: answered
  std::string message;
  json::Value answer;
};

Called call(Store& s, std::string_view name, std::string_view args, std::string_view as = "") {
  auto r = tools::execute(s, Caller(), as, name, J(args));
  if (r.ok()) return {"", "", *r};
  return {r.error().code, r.error().message, {}};
}

TEST(ToolDispatch, Routing) {
  TestStore t;
  struct Case {
    std::string name;
    std::string code;
    std::string message;
  } cases[] = {
      {"Get_item", "unknown_verb", "unknown tool: Get_item"},
      {"get_item ", "unknown_verb", "unknown tool: get_item "},
      {"", "unknown_verb", "unknown tool: "},
      {"release_state", "host_verb", "tool release_state needs the host and is not available here"},
      {"declare_identity", "host_verb", "tool declare_identity needs the host and is not available here"},
      // The document tools: nobody named, no access.
      {"get_document", "invalid_value", "invalid value for field “access”: no access to the documents"},
      {"list_items", "not_built", "tool list_items is not available in this build yet"},
      {"get_item", "item_not_found", "item not found: nope"},
      {"show_item", "item_not_found", "item not found: nope"},
  };
  for (const auto& c : cases) {
    Called r = call(*t, c.name, R"({"id":"nope"})");
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
  // Every catalogue name reaches a handler, a host verb or the document
  // tools; none passes for an unknown tool.
  const auto names = tools::tool_names();
  ASSERT_EQ(names.size(), 110u);
  int host = 0;
  for (const auto& name : names) {
    Called r = call(*t, name, "{}");
    EXPECT_NE(r.code, "unknown_verb") << name;
    host += tools::is_host_verb(name);
  }
  EXPECT_EQ(host, 7);
}

TEST(ToolDispatch, RunUsageIsCheckedFirstAndHeldOnlyDuringTheTool) {
  TestStore t;
  const std::size_t before = t->log().size();
  Called r = call(*t, "mark_done", R"({"id":"x","run":5})");
  EXPECT_EQ(r.message, "“run”: an object {model, tokens, cost_usd, duration_ms}");
  EXPECT_EQ(t->log().size(), before);
  // Tools that take no usage ignore a malformed one.
  EXPECT_EQ(call(*t, "get_item", R"({"id":"x","run":5})").code, "item_not_found");

  Caller host;
  auto bound = t->acting(host);
  auto done = tools::dispatch(*t, "mark_done", J(R"({"id":"x","run":{"tokens":3}})"));
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(host.pending_run_usage().has_value());
}

TEST(ToolDispatch, ResolveIdAndSeriesModel) {
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string b = make(*t, ItemType::Task, "b");
  t.w(a, "legacy_id/ENG-12", "true");
  t.w(b, "legacy_id/ENG-12", "true");
  auto amb = tools::resolve_id(*t, "ENG-12");
  ASSERT_FALSE(amb.ok());
  const bool a_first = amb.error().message.find(a) < amb.error().message.find(b);
  EXPECT_EQ(amb.error(), ToolError("bad_args", "ambiguous short id ENG-12: " + (a_first ? a + ", " + b : b + ", " + a)));
  EXPECT_EQ(*tools::resolve_id(*t, a), a);
  EXPECT_EQ(*tools::resolve_id(*t, "unknown"), "unknown");
  const std::string short_a = t->get_item(a)->short_id;
  EXPECT_EQ(*tools::resolve_id(*t, short_a), a);

  json::Value answer = J(R"({"rows":[{"x":{"template":1,"instance_of":2,"short_id":"s","type":"task","deep":[
      {"template":1,"instance_of":2,"short_id":"s","type":"task"}]}}],
      "kept":{"template":1,"instance_of":2,"short_id":"s"}})");
  tools::hide_series_model(answer);
  EXPECT_TRUE(json::equal(answer, J(R"({"rows":[{"x":{"short_id":"s","type":"task","deep":[
      {"short_id":"s","type":"task"}]}}], "kept":{"template":1,"instance_of":2,"short_id":"s"}})")));
}

TEST(ToolArgs, RelationsAndParticipants) {
  using relations::RelationKind;
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string b = make(*t, ItemType::Task, "b");
  const std::string short_b = t->get_item(b)->short_id;
  struct Case {
    std::string relation;
    tools::RelationArgs want;
  } cases[] = {
      {"child", {b, RelationKind::Parent, a}},
      {"blocks", {b, RelationKind::BlockedBy, a}},
      {"parent", {a, RelationKind::Parent, b}},
      {"duplicate_of", {a, RelationKind::DuplicateOf, b}},
  };
  for (const auto& c : cases) {
    auto r = tools::relation_args(*t, J(R"({"id":")" + a + R"(","target":")" + short_b + R"(","relation":")" +
                                        c.relation + R"("})"));
    ASSERT_OK(r);
    EXPECT_EQ(*r, c.want) << c.relation;
  }
  auto bad = tools::relation_args(*t, J(R"({"id":"x","target":"y","relation":"Parent"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "“relation” is blocked_by, blocks, parent, child, related_to or duplicate_of, not “Parent”");
  EXPECT_EQ(tools::relation_args(*t, J(R"({"id":"x","relation":"parent"})")).error().message,
            "missing argument “target”");

  add_participant(*t, "participant-p", "P", "agent");
  EXPECT_EQ(tools::opt_participant(*t, J(R"({"p":"participant-p"})"), "p")->name, "P");
  EXPECT_FALSE(tools::opt_participant(*t, J(R"({"p":"participant-q"})"), "p"));
  EXPECT_FALSE(tools::opt_participant(*t, J(R"({"p":5})"), "p"));
}

TEST(ToolDispatch, IdentityComesFromTheHost) {
  TestStore t;
  add_participant(*t, "participant-agent", "Agent", "agent");
  const std::size_t before = t->log().size();
  Called made = call(*t, "create_item", R"({"title":"t","participant":"participant-evil","author":"participant-evil"})",
                     "participant-agent");
  ASSERT_EQ(made.code, "") << made.message;
  for (const Fact& f : since(*t, before)) EXPECT_EQ(f.by, "participant-agent") << f.a;
  // Without a host's word the store's own access point writes, whatever the
  // arguments say.
  const std::size_t second = t->log().size();
  ASSERT_EQ(call(*t, "create_item", R"({"title":"u","participant":"participant-evil"})").code, "");
  for (const Fact& f : since(*t, second)) EXPECT_EQ(f.by, "access_point:dev-a") << f.a;
  // Nothing of the call stays bound.
  EXPECT_EQ(t->caller().author(), "");
}

TEST(ToolItems, CreateItem) {
  TestStore t;
  const std::size_t before = t->log().size();
  struct Case {
    const char* args;
    std::string code;
    std::string message;
  } refused[] = {
      {R"({"title":"t","flag":"x"})", "bad_args", "“flag” is for a feature"},
      {R"({"title":"t","type":"Task"})", "unknown_type", ""},
      {R"({"title":"t","executor":"robot"})", "bad_args", "“executor” is human or agent"},
      {R"({"type":"task"})", "bad_args", "missing argument “title”"},
      {R"(5)", "bad_args", "missing argument “title”"},
      // Refused by the store after the item's own facts: none of them stays.
      {R"({"title":"t","type":"bug","frequency":{"count":3,"interval":1,"unit":"week"}})", "invalid_value",
       "invalid value for field “frequency”: only a task can be a frequency goal"},
      {R"({"title":"f","type":"feature","flag":"new login"})", "invalid_value",
       "invalid value for field “flag”: a flag name, without spaces (200 characters at most)"},
  };
  for (const auto& c : refused) {
    Called r = call(*t, "create_item", c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message) << c.args;
    }
  }
  EXPECT_EQ(t->log().size(), before);

  Called task = call(*t, "create_item", R"({"title":"t","type":5,"flag":null,"executor":"agent"})");
  ASSERT_EQ(task.code, "") << task.message;
  EXPECT_EQ(task.answer.size(), 1u);
  auto item = t->get_item(task.answer["id"].get<std::string>());
  ASSERT_OK(item);
  EXPECT_EQ(item->type, ItemType::Task);
  EXPECT_EQ(item->executor, Executor::agent());

  Called goal = call(*t, "create_item", R"({"title":"g","frequency":{"count":3,"interval":1,"unit":"week"}})");
  ASSERT_EQ(goal.code, "") << goal.message;
  EXPECT_EQ(t->get_item(goal.answer["id"].get<std::string>())->frequency->count, 3u);

  Called bug = call(*t, "create_item", R"({"title":"b","type":"bug"})");
  ASSERT_EQ(bug.code, "") << bug.message;
  EXPECT_EQ(bug.answer["warning"], std::string(tools::kFeatureWarning));
  ASSERT_OK(features::set_feature(*t, "software_development", true));
  EXPECT_FALSE(call(*t, "create_item", R"({"title":"b","type":"bug"})").answer.contains("warning"));

  Called feature = call(*t, "create_item", R"({"title":"f","type":"feature","flag":"new-login"})");
  ASSERT_EQ(feature.code, "") << feature.message;
  EXPECT_EQ(text_of(*t, feature.answer["id"].get<std::string>(), "flag"), "new-login");
}

TEST(ToolItems, ReadItems) {
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string short_a = t->get_item(a)->short_id;

  Called by_id = call(*t, "get_item", R"({"id":")" + a + R"("})");
  Called by_short = call(*t, "show_item", R"({"id":")" + short_a + R"("})");
  ASSERT_EQ(by_id.code, "") << by_id.message;
  EXPECT_TRUE(json::equal(by_id.answer, by_short.answer));
  EXPECT_TRUE(by_id.answer["stavel"].is_null());
  EXPECT_EQ(by_id.answer["item"]["id"], a);

  // The summary: its 40 keys, null where the item has nothing, never the
  // description.
  const json::Value summary = tools::item_summary(*t->get_item(a));
  EXPECT_EQ(summary.size(), 40u);
  EXPECT_FALSE(summary.contains("description"));
  EXPECT_TRUE(summary["assignee"].is_null());
  EXPECT_TRUE(summary["snooze"].is_null());
  EXPECT_EQ(summary["id"], a);
  EXPECT_TRUE(summary.contains("refinement_gaps"));

  // Suggestion rows: the locked first row in full, the others as summaries.
  const std::string b = make(*t, ItemType::Task, "b");
  const std::vector<serving::Suggestion> served{{*t->get_item(a), "first"}, {*t->get_item(b), "second"}};
  const json::Value locked = tools::suggestion_summaries(served, false);
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_TRUE(locked[0]["item"].contains("description"));
  EXPECT_EQ(locked[0]["reason"], "first");
  EXPECT_EQ(locked[1]["item"].size(), 40u);
  EXPECT_EQ(tools::suggestion_summaries(served, true)[0]["item"].size(), 40u);
}

}  // namespace
}  // namespace orvane::testing
