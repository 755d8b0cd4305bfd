// Agent tool calls: the argument readers, the run usage, routing by name,
// item references, the answer forms and who a call is made for.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "base/parallel.h"
#include "base/text.h"
#include "log/file_journal.h"
#include "model/recurrence.h"
#include "store/caller.h"
#include "store/caller_binding.h"
#include "store/items/checklist.h"
#include "store/listing.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/people/participants.h"
#include "store/serving/focus.h"
#include "store/time/series.h"
#include "store/time/time_resolve.h"
#include "store/serving/views.h"
#include "store/features.h"
#include "store/items/field_edits.h"
#include "support/ok.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/catalogue.h"
#include "tools/dispatch.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::testing {
namespace {

using tools::ToolError;

// Tells three states of an edit apart. The given flag is tested first, because an empty value
// alone could mean either an absent key or one sent to clear the field. With key "k", {} shows as
// absent, {"k":null} as cleared and {"k":"a "} as the JSON text "a ".
template <class T>
std::string edit_text(const FieldEdit<T>& e) {
  if (!e.given) return "absent";
  if (!e.value) return "cleared";
  // The value goes out as JSON, so a text keeps its quotes. A field whose text is the word cleared
  // shows as "cleared" in quotes and can't be mistaken for the bare state word above.
  return json::write(json::Value(*e.value));
}

// The same idea for readers that have two outcomes rather than three: absent and null both come
// back as an empty optional and show as none.
template <class T>
std::string opt_text(const std::optional<T>& v) {
  return v ? json::write(json::Value(*v)) : "none";
}

// What a reader makes of the arguments: its value as text, or "! message".
std::string read_with(std::string_view reader, const json::Value& args) {
  // Folds a reader's result into one string, so a single want column can hold values and errors
  // alike. An error gets the prefix "! "; a value goes through the formatter passed as text, which
  // is called only when the result is ok, since dereferencing a failed result has no value to
  // give.
  auto show = [](const auto& r, auto text) -> std::string {
    return r.ok() ? text(*r) : "! " + r.error().message;
  };
  // Quoted by hand without escaping, unlike the JSON writer used by the other readers. The quotes
  // make blanks visible: " a " must come back with both spaces, because this reader does not trim.
  if (reader == "s") return show(tools::s(args, "k"), [](const std::string& v) { return "\"" + v + "\""; });
  if (reader == "opt_str") return show(tools::opt_str(args, "k"), edit_text<std::string>);
  if (reader == "opt_ms") return show(tools::opt_ms(args, "k"), opt_text<std::int64_t>);
  if (reader == "id_list")
    return show(tools::id_list(args, "k"), [](const FieldEdit<std::vector<std::string>>& e) { return edit_text(e); });
  if (reader == "executor")
    return show(tools::executor_arg(args), [](const std::optional<Executor>& e) {
      return e ? json::write(e->to_json()) : std::string("none");
    });
  // The choice is shown as the number of its enumerator, so the rows tie the enum's order down: no
  // choice is 0, "anyway" is 1 and "complete_all" is 2. Reordering the enum makes these rows fail
  // even where the tools still behave the same.
  if (reader == "close")
    return show(tools::close_choice(args), [](status::CloseChoice c) { return std::to_string(static_cast<int>(c)); });
  if (reader == "minutes") return show(tools::focus_minutes(args), opt_text<std::uint32_t>);
  if (reader == "state")
    return show(tools::opt_suggestion_state(args, "k"), [](const std::optional<SuggestionState>& st) {
      return st ? std::string(json::word(*st)) : std::string("none");
    });
  if (reader == "run")
    return show(tools::read_run_usage(args),
                [](const std::optional<json::Value>& v) { return v ? json::write(*v) : std::string("none"); });
  // A reader name misspelled in a row ends here, and since no row wants this text, that row fails
  // instead of passing unnoticed.
  return "unknown reader";
}

TEST(ToolArgs, Readers) {
  // Longer than the 120 characters that the run usage keeps of a model name; the row that uses it
  // expects the first 120 and no error.
  const std::string model200(200, 'm');
  // 120 characters that take two bytes each in UTF-8, so 240 bytes. The row adds "xyz" after them
  // and expects all 120 accents back, which shows that the cut counts characters: a cut at 120
  // bytes would leave 60 of them.
  const std::string accents120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\u00e9";
    return s;
  }();
  // Each row is parsed, read and compared as one string. Several rows sit on a boundary:
  // 4294967295 is the largest 32-bit unsigned value and 4294967296 one too many, and
  // 9223372036854775808 is one past the largest signed 64-bit value. 50.0 is refused where a whole
  // number is asked for, because the reader goes by the JSON number's form and not by its value.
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
      {"state", R"({})", "none"},
      {"state", R"({"k":null})", "none"},
      {"state", R"({"k":3})", "none"},
      {"state", R"({"k":"replaced"})", "replaced"},
      {"state", R"({"k":"Pending"})",
       "! invalid value for field “state”: “Pending”: pending, accepted, refused, withdrawn or replaced"},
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
  // The reader and its arguments are printed with a failure, since one statement checks all the
  // rows and the line number alone would not tell which one broke.
  for (const auto& c : cases) EXPECT_EQ(read_with(c.reader, J(c.args)), c.want) << c.reader << " " << c.args;
}

TEST(ToolArgs, IdListRefusesWhatIsNoListOfTexts) {
  // A lone text is not taken as a list of one, and a single element that is no text spoils the
  // whole list instead of being dropped. Null is a different matter: the readers' table has it
  // read as an empty list.
  for (const char* args : {R"({"k":"a"})", R"({"k":["a",1]})"}) {
    auto r = tools::id_list(J(args), "k");
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().code, "bad_args");
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(ToolArgs, ItemUpdate) {
  // The second row breaks several rules at once, with a type, a status and a title that is a
  // number, and still expects this message. So a status is looked for before the type and before
  // the other fields are read, and its mere presence counts, even as null.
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
  // Rows with an error text must fail with exactly the code bad_args and that text; a row with an
  // empty error must be read. The values of the row that is read are checked after the loop.
  for (const auto& c : cases) {
    auto r = tools::item_update(J(c.args));
    if (c.error.empty()) {
      ASSERT_OK(r);
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), ToolError("bad_args", c.error)) << c.args;
    }
  }
  // Index 9 is the last row and the one that is read without error. A row added above it shifts
  // the index, so this number has to move along with the table.
  auto u = tools::item_update(J(cases[9].args));
  ASSERT_OK(u);
  // How blanks and nulls are taken depends on the field. An empty title is a value to set, while a
  // priority of one space clears the priority. A minute count of 0 is kept as 0 and not taken as
  // nothing.
  EXPECT_TRUE(u->title.is_set());
  EXPECT_EQ(*u->title.value, "");
  EXPECT_TRUE(u->priority.cleared());
  EXPECT_EQ(u->estimated_minutes.value, 0u);
  // Null tags mean a list that is set and empty, not a cleared field, so an update with null takes
  // the tags away by writing an empty list.
  EXPECT_TRUE(u->tags.is_set() && u->tags.value->empty());
  // The trailing space of "p " stays: the reader hands the assignee on as it was written.
  EXPECT_EQ(*u->assignee.value, "p ");
  // A null executor reads as if the key were not there, just like the description the arguments
  // leave out. An update therefore can't clear an executor by sending null.
  EXPECT_FALSE(u->executor.given);
  EXPECT_FALSE(u->description.given);
  // A priority word the parser refuses keeps the core error's code.
  auto bad = tools::item_update(J(R"({"priority":"vital"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "invalid_value");
}

// A tool's outcome laid flat, so that a check can read the code, the message or the answer without
// first unwrapping a result. On an error the answer stays a default value, so code has to be
// checked before answer is read for anything.
struct Called {
  std::string code;  // empty: answered
  std::string message;
  json::Value answer;
};

// Goes through the same entry point as a host, with a new Caller on each call, so that what one
// call leaves behind for the next can only be in the store. The last argument names the
// participant the call is made for; left empty, nobody is named.
Called call(Store& s, std::string_view name, std::string_view args, std::string_view as = "") {
  auto r = tools::execute(s, Caller(), as, name, J(args));
  if (r.ok()) return {"", "", *r};
  return {r.error().code, r.error().message, {}};
}

// A suggestion no acceptance could ever write is refused when it is made,
// with the error the tool that would apply it gives.
TEST(ToolSuggestions, AValueThatCannotBeAppliedIsRefusedWhenSuggested) {
  TestStore t;
  // An agent and a human are needed because the two halves of the check have different authors:
  // the human applies the value, the agent suggests it.
  add_participant(*t, "participant-robo", "Robo", "agent");
  add_participant(*t, "participant-ana", "Ana", "human");
  const std::string id = make(*t, ItemType::Task, "Call the bank");
  // The rows cover a word that is no priority, references to entities that do not exist, a type
  // that can't be set by hand and two malformed structures. For due and recurrence the tool is
  // null, which sends the loop to the store's own setter.
  struct Case {
    const char* field;
    const char* value;
    const char* tool;  // what accepting calls; none: the store's setter of the field
  } cases[] = {
      {"priority", R"("mega")", "update_item"},
      {"list", R"("list-nope")", "update_item"},
      {"assignee", R"("participant-nobody")", "update_item"},
      {"projects", R"(["item-nope"])", "update_item"},
      {"contexts", R"(["value-nope"])", "update_item"},
      {"type", R"("triage")", "set_type"},
      {"due", R"({"type":"sometime"})", nullptr},
      {"recurrence", R"({"interval":0,"unit":"day","base":"due"})", nullptr},
  };
  // No message is written in the table. Each value is first applied directly to get the error it
  // earns, then suggested, and the two errors must agree in code and message. A change of wording
  // in the setter is followed without touching the rows.
  for (const Case& c : cases) {
    Called setter;
    if (c.tool) {
      json::Value applied{{"id", id}};
      applied[c.tool == std::string_view("set_type") ? "type" : c.field] = J(c.value);
      setter = call(*t, c.tool, json::write(applied), "participant-ana");
    } else {
      // A core error gives its code and message through functions, while a tool error has them as
      // fields. They are copied into strings here so that both paths end in the same struct.
      auto r = field_edits::set_field_one(*t, id, c.field, J(c.value));
      ASSERT_FALSE(r.ok()) << c.field;
      setter = {std::string(r.error().code()), std::string(r.error().message()), {}};
    }
    // Without this stop, a value that both calls accept would compare as two empty codes and the
    // row would pass without having tested a refusal.
    ASSERT_FALSE(setter.code.empty()) << c.field;
    json::Value suggested{{"id", id}, {"field", c.field}, {"value", J(c.value)}, {"reason", "seen in the mail"}};
    const Called made = call(*t, "suggest_change", json::write(suggested), "participant-robo");
    EXPECT_EQ(made.code, setter.code) << c.field;
    EXPECT_EQ(made.message, setter.message) << c.field;
  }
  // The loop only shows that the two errors are equal. This pins the wording of one of them, so
  // that both can't turn into something unhelpful together.
  EXPECT_EQ(call(*t, "suggest_change",
                 R"({"id":")" + id + R"(","field":"priority","value":"mega","reason":"r"})", "participant-robo")
                .message,
            "invalid value for field \u201cpriority\u201d: \u201cmega\u201d is not a priority");
  // The refused suggestions above must leave nothing behind, not even a record that was refused
  // halfway.
  EXPECT_EQ(call(*t, "list_suggestions", "{}").answer, J(R"({"suggestions":[]})"));

  // What another field decides is left for the acceptance: a rule may be
  // suggested before the due date it needs.
  const Called rule = call(*t, "suggest_change",
                           R"({"id":")" + id + R"(","field":"recurrence","value":{"interval":1,"unit":"day","base":"due"},"reason":"r"})",
                           "participant-robo");
  EXPECT_EQ(rule.code, "") << rule.message;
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
      {"get_item", "item_not_found", "item not found: nope"},
      {"show_item", "item_not_found", "item not found: nope"},
  };
  // All rows send the same id, which names no item. The code that comes back shows how far the
  // name was routed: item_not_found can only come from a handler that looked for the item,
  // host_verb and unknown_verb from before that. Names must match exactly, so a capital letter or
  // a trailing space is already unknown.
  for (const auto& c : cases) {
    Called r = call(*t, c.name, R"({"id":"nope"})");
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
  // Every catalogue name reaches a handler, a host verb or the document
  // tools; none passes for an unknown tool.
  const auto names = tools::tool_names();
  // The size of the catalogue is fixed here on purpose: adding or removing a tool must also change
  // this number, and the count of host verbs below when the tool needs the host.
  ASSERT_EQ(names.size(), 110u);
  int host = 0;
  for (const auto& name : names) {
    // Empty arguments are enough, because an error about a missing argument or a missing item
    // still proves that the name found its way. The single outcome that fails here is
    // unknown_verb.
    Called r = call(*t, name, "{}");
    EXPECT_NE(r.code, "unknown_verb") << name;
    // The bool adds 1 for each name that needs the host.
    host += tools::is_host_verb(name);
  }
  EXPECT_EQ(host, 7);
}

TEST(ToolDispatch, RunUsageIsCheckedFirstAndHeldOnlyDuringTheTool) {
  TestStore t;
  const std::size_t before = t->log().size();
  // The item x does not exist either, yet the answer is about the run. Usage is therefore read
  // before the tool looks at its other arguments, and the log size below shows that nothing was
  // written on the way.
  Called r = call(*t, "mark_done", R"({"id":"x","run":5})");
  EXPECT_EQ(r.message, "“run”: an object {model, tokens, cost_usd, duration_ms}");
  EXPECT_EQ(t->log().size(), before);
  // Tools that take no usage ignore a malformed one.
  EXPECT_EQ(call(*t, "get_item", R"({"id":"x","run":5})").code, "item_not_found");

  Caller host;
  // The result is kept in a named variable so that it lives until the end of the test. A discarded
  // temporary would be destroyed at the end of this statement, before the dispatch.
  auto bound = t->acting(host);
  // This entry point takes no caller, so the call runs under the one bound above. The usage here
  // is well formed; the tool fails later because x is no item. The last check then shows that
  // pending usage is dropped after a failure too, and can't be charged to the next tool.
  auto done = tools::dispatch(*t, "mark_done", J(R"({"id":"x","run":{"tokens":3}})"));
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(host.pending_run_usage().has_value());
}

TEST(ToolDispatch, ResolveIdAndSeriesModel) {
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string b = make(*t, ItemType::Task, "b");
  // Both items get the same old short id, so the text ENG-12 alone can't pick one of them.
  t.w(a, "legacy_id/ENG-12", "true");
  t.w(b, "legacy_id/ENG-12", "true");
  auto amb = tools::resolve_id(*t, "ENG-12");
  ASSERT_FALSE(amb.ok());
  // The order in which the two ids are listed is not part of the rule under test. It is read from
  // the message itself, and the expected text is then built in that order, so the rest of the
  // message can still be compared exactly.
  const bool a_first = amb.error().message.find(a) < amb.error().message.find(b);
  EXPECT_EQ(amb.error(), ToolError("bad_args", "ambiguous short id ENG-12: " + (a_first ? a + ", " + b : b + ", " + a)));
  // Three inputs that resolve without doubt: a full id gives itself, a short id gives the full
  // one, and an unknown text is handed back unchanged. The last is no error here; the tool that
  // goes on to use the id answers that the item is not found.
  EXPECT_EQ(*tools::resolve_id(*t, a), a);
  EXPECT_EQ(*tools::resolve_id(*t, "unknown"), "unknown");
  const std::string short_a = t->get_item(a)->short_id;
  EXPECT_EQ(*tools::resolve_id(*t, short_a), a);

  // The two keys template and instance_of have to go at any depth, also inside a list nested in an
  // object that is itself stripped. The object under "kept" differs from the others in having no
  // type, and it keeps both keys: they are removed from what looks like an item, not from every
  // object.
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
  // The target is passed as a short id while the expected values hold full ids, so each row also
  // proves that the reference was resolved.
  const std::string short_b = t->get_item(b)->short_id;
  // The expected value reads as item, kind, target. Two of the words are the reverse of a stored
  // kind and swap the ends: "a blocks b" becomes "b is blocked by a", and "a has the child b"
  // becomes "b has the parent a". The words parent and duplicate_of keep the order given.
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
  // Neither x nor y exists, but the complaint is about the word. The relation is matched exactly,
  // capitals included, and a wrong one is reported rather than the unknown items.
  auto bad = tools::relation_args(*t, J(R"({"id":"x","target":"y","relation":"Parent"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "“relation” is blocked_by, blocks, parent, child, related_to or duplicate_of, not “Parent”");
  EXPECT_EQ(tools::relation_args(*t, J(R"({"id":"x","relation":"parent"})")).error().message,
            "missing argument “target”");

  add_participant(*t, "participant-p", "P", "agent");
  // An optional participant is either found or empty. An id that nobody has and a value that is no
  // text both count as not given, without an error, so a caller who needs the difference has to
  // check the argument itself.
  EXPECT_EQ(tools::opt_participant(*t, J(R"({"p":"participant-p"})"), "p")->name, "P");
  EXPECT_FALSE(tools::opt_participant(*t, J(R"({"p":"participant-q"})"), "p"));
  EXPECT_FALSE(tools::opt_participant(*t, J(R"({"p":5})"), "p"));
}

TEST(ToolDispatch, IdentityComesFromTheHost) {
  TestStore t;
  add_participant(*t, "participant-agent", "Agent", "agent");
  // The log size before the call marks where its facts begin; everything after the mark must carry
  // the expected author.
  const std::size_t before = t->log().size();
  // The arguments claim another author under two names. Neither may show up in a fact: the
  // signature comes from the participant passed beside the arguments.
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
  // An empty message in a row means that only the code is checked, as for the unknown type.
  for (const auto& c : refused) {
    Called r = call(*t, "create_item", c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message) << c.args;
    }
  }
  // One comparison covers all the refusals at once. It matters most for the last two rows, where
  // the item itself is valid and a later part is refused: those facts must be taken back together
  // with the rest.
  EXPECT_EQ(t->log().size(), before);

  // A type that is no text is taken as not given and falls back to a task, and a null flag counts
  // as no flag, so neither is refused.
  Called task = call(*t, "create_item", R"({"title":"t","type":5,"flag":null,"executor":"agent"})");
  ASSERT_EQ(task.code, "") << task.message;
  // The answer holds the id and nothing else; a warning would make it two keys.
  EXPECT_EQ(task.answer.size(), 1u);
  auto item = t->get_item(task.answer["id"].get<std::string>());
  ASSERT_OK(item);
  EXPECT_EQ(item->type, ItemType::Task);
  EXPECT_EQ(item->executor, Executor::agent());

  // No type is given. The default of a task is what allows the frequency, which the table above
  // has refused for a bug.
  Called goal = call(*t, "create_item", R"({"title":"g","frequency":{"count":3,"interval":1,"unit":"week"}})");
  ASSERT_EQ(goal.code, "") << goal.message;
  EXPECT_EQ(t->get_item(goal.answer["id"].get<std::string>())->frequency->count, 3u);

  // While software development is switched off, a bug is still created and the answer only adds a
  // warning. Once the feature is on, the same call has to answer without one.
  Called bug = call(*t, "create_item", R"({"title":"b","type":"bug"})");
  ASSERT_EQ(bug.code, "") << bug.message;
  EXPECT_EQ(bug.answer["warning"], std::string(tools::kFeatureWarning));
  ASSERT_OK(features::set_feature(*t, "software_development", true));
  EXPECT_FALSE(call(*t, "create_item", R"({"title":"b","type":"bug"})").answer.contains("warning"));

  Called feature = call(*t, "create_item", R"({"title":"f","type":"feature","flag":"new-login"})");
  ASSERT_EQ(feature.code, "") << feature.message;
  // Read back from the store and not from the answer, to show that the flag was written as a fact
  // of the item.
  EXPECT_EQ(text_of(*t, feature.answer["id"].get<std::string>(), "flag"), "new-login");
}

TEST(ToolItems, ReadItems) {
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string short_a = t->get_item(a)->short_id;

  Called by_id = call(*t, "get_item", R"({"id":")" + a + R"("})");
  // Both tool names, one given the full id and the other the short one, have to lead to the same
  // answer.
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
  // The second argument says that no lock was taken. With false, the first row is the item the
  // caller now holds and comes in full, description included; with true nobody holds anything, so
  // the first row is a summary of 40 keys like the rest.
  const json::Value locked = tools::suggestion_summaries(served, false);
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_TRUE(locked[0]["item"].contains("description"));
  EXPECT_EQ(locked[0]["reason"], "first");
  EXPECT_EQ(locked[1]["item"].size(), 40u);
  EXPECT_EQ(tools::suggestion_summaries(served, true)[0]["item"].size(), 40u);
}


// The 40 summary keys cut from the item's full form: how the summaries
// were first written, kept here to hold the lean ones to it.
json::Value summary_from_full_form(const Item& item) {
  // The list has to match the keys that the lean summary writes. A key added to the summary must
  // be added here as well, or each comparison made with this form fails.
  static const char* kKeys[] = {
      "archived",        "assignee",  "available", "blocked",  "blockers",   "color",     "created_at",
      "custom_script",   "estimated_minutes",      "executor", "failures_in_a_row",       "frequency",
      "goal",            "goal_of",   "id",        "list",     "lock",       "next_run_at", "open_decisions",
      "priority",        "progress",  "projects",  "recurrence", "refined",  "refinement_gaps",
      "relations",       "retry_at",  "short_id",  "smart_next", "snooze",   "source",    "source_url",
      "status",          "tags",      "title",     "type",     "updated_at", "url",       "web_links",
      "when"};
  const json::Value full = item.to_json();
  json::Value out = json::Value::object();
  // A key that the full form leaves out is written as null, so the result has the same 40 keys for
  // each item, whatever it has or lacks.
  for (const char* key : kKeys) out[key] = full.contains(key) ? full[key] : json::Value();
  return out;
}

// Makes a time ready to be spliced into JSON text, as the raw strings of this file need it.
std::string ms(std::int64_t at) { return std::to_string(at); }

// Work of every shape the summaries and the serving feed read: due and
// overdue, urgent, tagged, estimated, recurring, a goal, a project, a
// ticket with its source, a candidate, blocked and blocking, linked,
// snoozed, waiting on a decision, done, human work and a locked item.
// Answers the ids by title.
std::map<std::string, std::string> seed_varied_work(Store& s) {
  constexpr std::int64_t kHour = 3'600'000;
  // Builds the JSON of a fixed time from its two ends, already as text, because the create calls
  // below are put together from strings.
  auto fixed = [](std::int64_t start, std::int64_t end) {
    return R"({"type":"fixed","start":)" + ms(start) + R"(,"end":)" + ms(end) + "}";
  };
  const std::string soon = fixed(kNow + 5 * kHour, kNow + 6 * kHour);
  // The start counts for being overdue: 50 hours back is 2 days and 2 hours, the "overdue by 2 d 2
  // h" that the served reasons show later.
  const std::string past = fixed(kNow - 50 * kHour, kNow - 49 * kHour);
  // The titles must stay different from each other, since they become the keys of the returned
  // map: two equal ones would leave a single entry and break the count of 17 that a caller checks.
  const std::vector<std::string> creates = {
      R"({"title":"plain agent work","executor":"agent"})",
      R"({"title":"urgent","executor":"agent","priority":"urgent","tags":["b","a"],"estimated_minutes":20})",
      R"({"title":"due soon","executor":"agent","priority":"low","due":)" + soon + "}",
      R"({"title":"overdue","executor":"agent","due":)" + past + "}",
      R"({"title":"daily","executor":"agent","recurrence":{"interval":1,"unit":"day","base":"due"},"due":)" + past +
          "}",
      R"({"title":"weekly goal","executor":"agent","frequency":{"count":3,"interval":1,"unit":"week"}})",
      R"({"title":"a project","type":"project","executor":"agent"})",
      R"({"title":"a ticket","type":"ticket","executor":"agent","source":"mail",)"
      R"("source_url":"https://mail.example/1"})",
      R"({"title":"a candidate","type":"triage","executor":"agent","source":"chat"})",
      R"({"title":"blocker","executor":"agent","priority":"high"})",
      R"({"title":"blocked","executor":"agent"})",
      R"({"title":"linked","executor":"agent"})",
      R"({"title":"snoozed","executor":"agent"})",
      R"({"title":"asked","executor":"agent"})",
      R"({"title":"finished","executor":"agent"})",
      R"({"title":"human work","executor":"human","priority":"urgent"})",
      R"({"title":"locked elsewhere","executor":"agent","priority":"urgent"})",
  };
  std::map<std::string, std::string> ids;
  for (const std::string& args : creates) {
    auto r = tools::execute(s, Caller(), "", "create_item", J(args));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to return. A create that fails is reported and left out of the map.
    EXPECT_TRUE(r.ok()) << args << ": " << (r.ok() ? "" : r.error().message);
    if (r.ok()) ids[J(args)["title"].get<std::string>()] = (*r)["id"].get<std::string>();
  }
  // Runs a follow-up call and reports a refusal with its name and arguments. As the items are
  // looked up by title, a title misspelled below gives an empty id and shows up here as a failed
  // call.
  auto run = [&s](std::string_view name, const std::string& args, std::string_view as = "") {
    auto r = tools::execute(s, Caller(), as, name, J(args));
    EXPECT_TRUE(r.ok()) << name << " " << args << ": " << (r.ok() ? "" : r.error().message);
  };
  run("add_relation", R"({"id":")" + ids["blocker"] + R"(","relation":"blocks","target":")" + ids["blocked"] + R"("})");
  run("add_relation",
      R"({"id":")" + ids["linked"] + R"(","relation":"parent","target":")" + ids["a project"] + R"("})");
  run("add_web_link", R"({"id":")" + ids["linked"] + R"(","url":"https://example.com/a","title":"A"})");
  run("snooze", R"({"id":")" + ids["snoozed"] + R"(","until":)" + ms(kNow + 24 * kHour) + "}");
  run("request_decision", R"({"id":")" + ids["asked"] + R"(","question":"Which one?"})", "participant-someone");
  run("set_smart_score", R"({"id":")" + ids["urgent"] + R"(","score":70,"reason":"soon needed"})");
  run("mark_done", R"({"id":")" + ids["finished"] + R"("})");
  // The lock belongs to a participant that no test asks as, and it lasts an hour from the fixed
  // time. To each asking agent this urgent item is thus held by somebody else, and it must stay
  // out of their feeds.
  EXPECT_OK(s.as(s.caller().as_author("participant-other"),
                 [&] { return locks::set_lock(s, ids["locked elsewhere"], kNow + kHour); }));
  return ids;
}

// The contexts an item lies outside of, as the one reading sees them: its
// own values and those it inherits, against the reader's current values.
TEST(ToolItems, OutsideContextIsTheReadersView) {
  TestStore t;
  add_participant(*t, "participant-robo", "Robo", "agent");
  const std::string p = make(*t, ItemType::Project, "Garden");
  // The project carries the weather context and the task only its own work context. The link
  // written below makes the task inherit the first one, so the answers cover both sources.
  ASSERT_OK(t->w1(p, "context/ctx-weather-sunny", json::Value(true)));
  const std::string id = make(*t, ItemType::Task, "Weed the beds");
  ASSERT_OK(t->w1(id, "project/" + p, json::Value(true)));
  ASSERT_OK(t->w1(id, "context/ctx-work-chores", json::Value(true)));
  auto outside = [&](std::string_view reader) {
    const Called got = call(*t, "get_item", R"({"id":")" + id + R"("})", reader);
    EXPECT_EQ(got.code, "") << got.message;
    return json::write(got.answer.at("item").at("outside_context"));
  };
  // The rows build on each other: each sets one more value for the same reader and none is taken
  // back, so their order matters. Personal work puts the task outside ctx-work, rain then adds
  // ctx-weather, going back to chores leaves ctx-weather alone, and sunny empties the list again.
  struct Case {
    const char* attr;  // the reader's current value set before reading
    const char* value;
    const char* outside;
  } cases[] = {
      {nullptr, nullptr, "[]"},
      {"current_context/ctx-work", "ctx-work-personal", R"(["ctx-work"])"},
      {"current_context/ctx-weather", "ctx-weather-rain", R"(["ctx-work","ctx-weather"])"},
      {"current_context/ctx-work", "ctx-work-chores", R"(["ctx-weather"])"},
      {"current_context/ctx-weather", "ctx-weather-sunny", "[]"},
  };
  for (const Case& c : cases) {
    // The first row sets nothing: a reader with no current values has nothing to be outside of.
    if (c.attr) {
      ASSERT_OK(t->w1("participant-robo", c.attr, json::Value(c.value)));
    }
    EXPECT_EQ(outside("participant-robo"), c.outside) << (c.value ? c.value : "nothing current");
  }
  // Without a reader the people's current values count.
  EXPECT_EQ(outside(""), "[]");
  // This value is written on the context itself and not on a participant. It changes the answer
  // when no reader is named, while the agent, whose own current value is still chores, keeps an
  // empty list.
  ASSERT_OK(t->w1("ctx-work", "current", json::Value("ctx-work-personal")));
  EXPECT_EQ(outside(""), R"(["ctx-work"])");
  EXPECT_EQ(outside("participant-robo"), "[]");
}

TEST(ToolItems, LeanSummariesAreTheFullFormCutToItsKeys) {
  TestStore t;
  const std::map<std::string, std::string> ids = seed_varied_work(*t);
  ASSERT_EQ(ids.size(), 17u);

  // Every item's summary, byte for byte.
  json::Value all = json::Value::array();
  json::Value expected = json::Value::array();
  // The map is walked in the order of the titles, and the ids asked for and the summaries expected
  // are filled in the same pass. That keeps the two lists in step for the call below, which must
  // answer in the order of its ids.
  for (const auto& [title, id] : ids) {
    auto item = t->get_item(id);
    ASSERT_OK(item) << title;
    // Compared as written text and not as trees, so that the order of keys and the form of numbers
    // count too.
    EXPECT_EQ(json::write(tools::item_summary(*item)), json::write(summary_from_full_form(*item))) << title;
    all.push_back(id);
    expected.push_back(summary_from_full_form(*item));
  }

  // show_items in the order asked.
  Called shown = call(*t, "show_items", json::write(json::Value{{"ids", all}}));
  ASSERT_EQ(shown.code, "") << shown.message;
  EXPECT_EQ(json::write(shown.answer["items"]), json::write(expected));

  // whats_next without a lock: each row the summary of the item built
  // whole, and only the work an agent may take now.
  Called next = call(*t, "whats_next", R"({"no_lock":true})", "participant-agent");
  ASSERT_EQ(next.code, "") << next.message;
  // 8 of the 17 seeded items may come back. The project, the ticket, the candidate, the blocked,
  // the snoozed, the one waiting for a decision, the finished, the human's and the one locked
  // elsewhere must not. Title and reason are joined into one line, so the list below checks
  // choice, order, rank and wording together.
  std::vector<std::string> served;
  for (const json::Value& row : next.answer["suggestions"]) {
    const std::string id = row["item"]["id"].get<std::string>();
    served.push_back(row["item"]["title"].get<std::string>() + ": " + row["reason"].get<std::string>());
    EXPECT_EQ(json::write(row["item"]), json::write(summary_from_full_form(*t->get_item(id)))) << served.back();
  }
  // The unrefined ticket is no agent's work yet.
  EXPECT_EQ(served, (std::vector<std::string>{
                        "urgent: priority urgent · any agent · ≈ 20 min · rank 1",
                        "overdue: overdue by 2 d 2 h · empty (ranked as medium) · any agent · rank 2",
                        "daily: overdue by 2 d 2 h · empty (ranked as medium) · any agent · rank 3",
                        "due soon: due in 5 h · priority low · any agent · rank 4",
                        "blocker: priority high · any agent · rank 5",
                        "plain agent work: empty (ranked as medium) · any agent · rank 6",
                        "weekly goal: empty (ranked as medium) · any agent · rank 7",
                        "linked: empty (ranked as medium) · any agent · rank 8",
                    }));

  // A limit cuts the whole listing's answer, whichever the sort.
  for (const char* sort :
       {"order", "next", "due", "due_desc", "title", "priority", "board", "from_right", "smart_next"}) {
    Called whole = call(*t, "list_items", std::string(R"({"sort":")") + sort + R"("})");
    Called cut = call(*t, "list_items", std::string(R"({"limit":4,"sort":")") + sort + R"("})");
    ASSERT_EQ(whole.code, "") << sort << ": " << whole.message;
    ASSERT_EQ(cut.code, "") << sort << ": " << cut.message;
    // More than four rows are needed; otherwise the limit would cut nothing and the comparison
    // would hold even if the limit were ignored.
    ASSERT_GT(whole.answer["items"].size(), 4u) << sort;
    json::Value first = json::Value::array();
    // The limit has to take the first rows of the sorted whole. If it were applied before sorting,
    // other items could come first under some of the sorts.
    for (std::size_t i = 0; i < 4; ++i) first.push_back(whole.answer["items"][i]);
    EXPECT_EQ(json::write(cut.answer["items"]), json::write(first)) << sort;
    for (const json::Value& row : whole.answer["items"])
      EXPECT_EQ(json::write(row), json::write(summary_from_full_form(*t->get_item(row["id"].get<std::string>()))))
          << sort;
  }
}

// The feed as it was first worked out: each listed item built whole, one
// at a time, then tested; kept here to hold the faster feed to it.
bool first_in_release(const Store& s, std::string_view id) {
  // Climbs from the item over its parents until it meets a release. The copy is the step reached
  // so far, and it is needed on arrival, where its type decides the answer.
  std::string at(id);
  std::set<std::string> seen;
  // The insert fails when an id comes up a second time, which ends the climb where parents form a
  // loop. Such an item is in no release.
  while (seen.insert(at).second) {
    auto p = reads::str_attr(s, at, "parent");
    // A chain that stops at nothing, at something that is no item or at a deleted parent leads to
    // no release.
    if (!p || p->empty() || !entities::is_item(s, *p) || entities::is_deleted(s, *p)) return false;
    // What sits directly under the release must be a milestone, and the release must not be
    // closed. A task under a milestone of an open release counts; a task put straight under the
    // release does not, because the last step is then the task.
    if (entities::type_of(s, *p) == ItemType::Release)
      return entities::type_of(s, at) == ItemType::Milestone && status::status_group(s, *p) != StatusGroup::Closed;
    at = *p;
  }
  return false;
}

std::vector<serving::Suggestion> first_feed(const Store& store, const Caller& caller, const std::string& who,
                                            const serving::WhatsNextOptions& options, std::int64_t now) {
  const auto p = participants::get_participant(store, who);
  // A service is served nothing, whatever the options. Somebody the store does not know has no
  // type and is treated as an agent by the line below.
  if (p && p->type == ParticipantType::Service) return {};
  const bool agent = !p || p->type != ParticipantType::Human;
  const auto served = series::served_occurrences(store);
  Filter listing;
  listing.release_steps = options.release_steps;
  // Filled by the listing side by side with the items, so the same index is used for both.
  // Dropping or sorting items between the call and the loop would pair them with the wrong due
  // times.
  std::vector<std::optional<time::Resolution>> dues;
  std::vector<Item> listed = listing::list_items_scoped(store, caller, listing, Sort::Next, {}, dues);
  std::vector<serving::Suggestion> feed;
  for (std::size_t at = 0; at < listed.size(); ++at) {
    Item& item = listed[at];
    if (!serving::is_distributable_at(store, item, now) || !series::served_in_series(store, item.id, served)) continue;
    // Refinement is a yes, a no or nothing. Only a plain no keeps an item from agents; a task, for
    // which the value is empty, passes.
    if (agent && item.refined == false) continue;
    // An assigned item goes to its assignee and to nobody else, whatever its executor says. An
    // unassigned one is dropped when only assigned work is wanted, and otherwise when its executor
    // kind differs from the kind of who asks: agents' work for agents, the rest for humans.
    if (item.assignee ? *item.assignee != who
                      : options.assigned_only || (item.executor.kind == Executor::Kind::Agent) != agent)
      continue;
    // An agent is not offered locked work, even when the lock is its own. A human still sees items
    // under a lock that this caller owns.
    if (auto lock = locks::lock_of(store, item.id, now); lock && (agent || !locks::owns_lock(store, caller, *lock)))
      continue;
    // A recurring item stays away from agents for 10 minutes (600,000 ms) after any completion in
    // its series, so that finishing one occurrence does not put the next straight into the same
    // hands. Exactly 10 minutes later it is served again, as the comparison is strict.
    if (agent && item.recurrence) {
      bool just_done = false;
      for (const Completion& c : series::series_completions(store, item.id).first)
        just_done = just_done || now < c.done_at + 600'000;
      if (just_done) continue;
    }
    // An item without an estimate passes, since nothing says that it would take too long. An
    // estimate equal to the time available fits.
    if (options.available_minutes && item.estimated_minutes && *item.estimated_minutes > *options.available_minutes)
      continue;
    const bool release = first_in_release(store, item.id);
    // On a tight budget two kinds of work are left: items in a running release and urgent ones.
    if (options.budget_tight && !release && item.priority != Priority::Urgent) continue;
    std::vector<std::string> parts;
    if (release) parts.emplace_back("release in progress");
    // The due time found while listing is used again; it is worked out here only where the listing
    // has left the slot empty.
    const time::Resolution due = dues[at] ? *dues[at] : time_resolve::resolve_time(store, item.id, time::Output::Due);
    // Only a known time is mentioned. An item due exactly now is not yet overdue: it takes the
    // second branch, with a duration of 0.
    if (due.state == time::Resolution::State::Known)
      parts.push_back(due.start < now ? "overdue by " + whats_next::readable_duration(now - due.start)
                                      : "due in " + whats_next::readable_duration(due.start - now));
    parts.push_back(item.priority ? "priority " + std::string(json::word(*item.priority))
                                  : std::string("empty (ranked as medium)"));
    parts.emplace_back(item.assignee ? "assigned to you" : agent ? "any agent" : "any human");
    if (item.estimated_minutes) parts.push_back("≈ " + std::to_string(*item.estimated_minutes) + " min");
    // Ranks count the rows already served and not the position in the listing, so skipped items
    // leave no gaps.
    parts.push_back("rank " + std::to_string(feed.size() + 1));
    std::string reason;
    for (const std::string& part : parts) reason += (reason.empty() ? "" : " · ") + part;
    // The item is moved out of the listing at this point, so everything that reads it has to come
    // earlier in the loop, the reason included.
    feed.push_back({std::move(item), std::move(reason)});
  }
  return feed;
}

// The feed built in chunks over threads, each item only as far as the
// tests, reasons and summaries read, against the first one over a store
// big enough for several chunks: the same rows in the same order, each
// written byte for byte as the whole item's summary, the answer's text
// the tree written; the same for the rows written as they are built.
TEST(ToolItems, ServingFeedIsTheOneFromWholeItems) {
  TestStore t;
  std::map<std::string, std::string> ids = seed_varied_work(*t);
  add_participant(*t, "participant-agent", "Agent", "agent");
  add_participant(*t, "participant-human", "Person", "human");
  add_participant(*t, "participant-bot", "Bot", "service");
  static const char* kStatus[] = {"ready", "in_progress", "in_review", "done", "backlog"};
  static const char* kPriority[] = {"low", "medium", "high", "urgent"};
  // Seven entries against five states and four priorities: the cycles have no common length, so
  // the combinations keep shifting over the 4000 items.
  static const char* kType[] = {"task", "task", "ticket", "bug", "task", "task", "milestone"};
  std::vector<std::string> made;
  for (std::int64_t i = 0; i < 4000; ++i) {
    Rows rows;
    rows.emplace_back("kind", json::Value("item"));
    rows.emplace_back("type", json::Value(kType[i % 7]));
    rows.emplace_back("title", json::Value("work \"" + std::to_string(i) + "\" été"));
    rows.emplace_back("status", json::Value(kStatus[i % 5]));
    // One item in four has no executor at all, one in eight is for humans and the rest are for
    // agents, so a missing executor is compared as well.
    if (i % 4 != 1) rows.emplace_back("executor", json::Value{{"type", i % 8 == 3 ? "human" : "agent"}});
    if (i % 3 == 0) rows.emplace_back("priority", json::Value(kPriority[i % 4]));
    if (i % 4 == 1) {
      // i is odd here, so the due times run from 29 hours before the fixed time (i = 1) to 59
      // hours after it (i = 89), and both forms of the reason appear.
      const std::int64_t due = kNow + (i % 90 - 30) * 3'600'000;
      rows.emplace_back("due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}});
    }
    // Multiples of 11 have an assignee: the even ones the human, the odd ones the agent.
    if (i % 11 == 0) rows.emplace_back("assignee", json::Value(i % 22 ? "participant-agent" : "participant-human"));
    if (i % 13 == 0) rows.emplace_back("estimated_minutes", json::Value(i % 50));
    if (i % 7 == 2) rows.emplace_back("description", json::Value(i % 14 == 2 ? "## Goal\nx" : "short"));
    // Blockers and parents are taken from the ids written so far, and the new id is added only
    // afterwards. An item can therefore point neither to itself nor to one that does not exist
    // yet, and the parents form no loops.
    if (i % 17 == 0 && !made.empty()) rows.emplace_back("blocked_by/" + made[made.size() / 2], json::Value(true));
    if (i % 19 == 0 && !made.empty()) rows.emplace_back("parent", json::Value(made[made.size() / 3]));
    if (i % 23 == 0) rows.emplace_back("tag/t" + std::to_string(i % 3), json::Value(true));
    // The ids lie one second apart and all before the fixed time; the last one is a second old.
    // That gives the items a known age order.
    made.push_back(t->new_id_at(kNow - (4000 - i) * 1000));
    ASSERT_OK(t->write(made.back(), std::move(rows))) << i;
  }

  // Each row is one caller with one set of options. The smallest number of rows guards the
  // comparison itself: two feeds that are both nearly empty would agree and prove nothing. It is 0
  // for the service, which gets none.
  struct Case {
    const char* who;
    std::uint32_t minutes;  // 0: none given
    bool budget_tight, assigned_only, release_steps;
    std::size_t least;  // rows at least: several chunks' worth where it can
  } cases[] = {
      {"participant-agent", 0, false, false, false, 900},   {"participant-agent", 20, false, false, false, 100},
      {"participant-agent", 0, true, false, false, 60},     {"participant-agent", 0, false, true, false, 50},
      {"participant-human", 0, false, false, false, 100},   {"participant-unknown", 0, false, false, true, 800},
      {"participant-bot", 0, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const Caller reading = t->caller().reading_as(c.who);
    serving::WhatsNextOptions options;
    if (c.minutes) options.available_minutes = c.minutes;
    options.budget_tight = c.budget_tight;
    options.assigned_only = c.assigned_only;
    options.release_steps = c.release_steps;
    const auto fast = serving::serving_feed(*t, reading, c.who, options, kNow);
    const auto first = first_feed(*t, reading, c.who, options, kNow);
    // Fatal, because the loop below uses one index for both lists and would run past the shorter
    // one.
    ASSERT_EQ(fast.size(), first.size()) << c.who;
    EXPECT_GE(fast.size(), c.least) << c.who;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      // The id is checked with a fatal assertion: after one wrong item all later rows would be
      // shifted, and their differences would say nothing new.
      ASSERT_EQ(fast[i].item.id, first[i].item.id) << c.who << " row " << i;
      EXPECT_EQ(fast[i].reason, first[i].reason) << c.who << " row " << i;
      std::string lean, whole;
      // The two items need not be equal as structures, since one is built only in part. They have
      // to agree in what a summary reads, and writing both is what tests that. A field newly read
      // by the summary must also be filled by the feed, or this fails.
      tools::write_item_summary(lean, fast[i].item);
      tools::write_item_summary(whole, first[i].item);
      EXPECT_EQ(lean, whole) << c.who << " row " << i;
    }
    std::string text;
    tools::write_suggestion_summaries(text, fast, true);
    EXPECT_EQ(text, json::write(tools::suggestion_summaries(first, true))) << c.who;
    // Rows written as their items are built, never kept.
    const auto written = serving::serving_feed_written(
        *t, reading, c.who, options, kNow, [](const Item& item, std::string& out) { tools::write_item_summary(out, item); });
    // The third way to the same feed hands out text instead of items. The callback captures
    // nothing and writes just to the string it is given, so it shares no state between rows.
    ASSERT_EQ(written.size(), first.size()) << c.who;
    for (std::size_t i = 0; i < written.size(); ++i) {
      std::string whole;
      tools::write_item_summary(whole, first[i].item);
      ASSERT_EQ(written[i].id, first[i].item.id) << c.who << " row " << i;
      EXPECT_EQ(written[i].reason, first[i].reason) << c.who << " row " << i;
      EXPECT_EQ(written[i].text, whole) << c.who << " row " << i;
    }
  }
}

// The feed's listing tests its candidates in ranges on threads, and the
// open occurrence of each series is found range by range: over a store
// with long series whose open occurrences lie in many ranges, items locked
// by others, blocked items and several lists, the feed and the listings
// that read it are the same cut into many small parts as in one part, and
// the feed is the one built whole, one item at a time.
TEST(ToolItems, ServingFeedInRangesIsTheFeedInOnePart) {
  TestStore t;
  add_participant(*t, "participant-agent", "Agent", "agent");
  add_participant(*t, "participant-human", "Person", "human");
  add_participant(*t, "participant-other", "Other", "agent");
  for (int l = 0; l < 3; ++l) {
    Rows rows;
    rows.emplace_back("kind", json::Value("list"));
    rows.emplace_back("name", json::Value("List " + std::to_string(l)));
    ASSERT_OK(t->write("list-" + std::to_string(l), std::move(rows)));
  }
  // The stored form of a daily rule, as the tools write it.
  auto made = tools::execute(*t, Caller(), "", "create_item",
                             J(R"({"title":"rule","executor":"agent","recurrence":{"interval":1,"unit":"day","base":"due"},)"
                               R"("due":{"type":"fixed","start":)" + ms(kNow) + R"(,"end":)" + ms(kNow) + "}}"));
  ASSERT_TRUE(made.ok()) << made.error().message;
  const json::Value* rule = reads::value_of(*t, (*made)["id"].get<std::string>(), "recurrence");
  ASSERT_NE(rule, nullptr);
  // A copy, because the pointer leads into the store and thousands of writes follow.
  const json::Value daily = *rule;

  static const char* kStatus[] = {"ready", "in_progress", "backlog", "done", "ready"};
  static const char* kPriority[] = {"low", "medium", "high", "urgent"};
  std::vector<std::string> made_ids;
  constexpr std::int64_t kCount = 3011;  // part bounds fall on items of every kind
  for (std::int64_t i = 0; i < kCount; ++i) {
    Rows rows;
    rows.emplace_back("kind", json::Value("item"));
    rows.emplace_back("type", json::Value(i % 9 == 4 ? "bug" : "task"));
    rows.emplace_back("title", json::Value("work " + std::to_string(i)));
    rows.emplace_back("status", json::Value(kStatus[i % 5]));
    rows.emplace_back("executor", json::Value{{"type", i % 6 == 5 ? "human" : "agent"}});
    // The numbers leaving 2 get no list, so two of the three lists are filled and list-2 stays
    // empty. The listings asked for below thus include one with nothing in it.
    if (i % 3 != 2) rows.emplace_back("list", json::Value("list-" + std::to_string(i % 3)));
    // Here i is a multiple of 4, so i % 16 is 0, 4, 8 or 12 and the division turns it into 0 to 3.
    // A plain i % 4 would be 0 each time and give one priority only.
    if (i % 4 == 0) rows.emplace_back("priority", json::Value(kPriority[i % 16 / 4]));
    if (i % 5 == 1) {
      const std::int64_t due = kNow + (i % 70 - 20) * 3'600'000;
      rows.emplace_back("due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}});
    }
    // Seven series, each a chain across the whole store; ranks out of step
    // with the chain, so the served one is rarely the last.
    if (i % 7 == 3) {
      rows.emplace_back("recurrence", daily);
      // An example of ranks out of step: the chain that begins with item 3 has rank 111 % 101 = 10
      // there and rank 1924 % 101 = 5 at its next link, item 52. The later item has the lower
      // rank.
      rows.emplace_back("occurrence", json::Value((i * 37) % 101));
      // Going back 49 items keeps i % 7 at 3 and leads to the link before. The first 49 items hold
      // seven such starts, which have no predecessor.
      if (i >= 49) rows.emplace_back("previous", json::Value(made_ids[static_cast<std::size_t>(i - 49)]));
    }
    if (i % 13 == 0 && i > 0) rows.emplace_back("blocked_by/" + made_ids[static_cast<std::size_t>(i / 2)], json::Value(true));
    if (i % 17 == 0) rows.emplace_back("assignee", json::Value(i % 34 ? "participant-agent" : "participant-human"));
    made_ids.push_back(t->new_id_at(kNow - (kCount - i) * 1000));
    ASSERT_OK(t->write(made_ids.back(), std::move(rows))) << i;
  }
  // Locks of both agents (done work takes none).
  std::size_t locked = 0;
  // Every 29th item from the seventh on is tried, 104 in all, and the two agents take turns
  // because the step is odd. A refused lock adds 0 to the count; the check below wants more than
  // 60, so that the refusals for done work don't empty the test.
  for (std::size_t i = 7; i < made_ids.size(); i += 29)
    locked += t->as(t->caller().as_author(i % 2 ? "participant-other" : "participant-agent"),
                    [&] { return locks::set_lock(*t, made_ids[i], kNow + 3'600'000); })
                  .ok();
  ASSERT_GT(locked, 60u);

  // Every answer under test, written out, for one way of cutting the work.
  auto answers = [&](std::size_t min_part) {
    // The setting is held by a local object, so it covers everything computed in this lambda and
    // is gone when the lambda returns.
    parallel::SmallParts parts(min_part);
    std::vector<std::string> out;
    // The number of series goes first and on its own, as the check after the comparison reads it
    // back as a number.
    out.push_back(json::write(series::served_occurrences(*t).size()));
    for (const auto& [who, served] : series::served_occurrences(*t)) out.push_back(who + " " + served);
    for (const char* who : {"participant-agent", "participant-human", "participant-unknown"}) {
      for (const char* args : {R"({"no_lock":true})", R"({"no_lock":true,"assigned_only":true})"}) {
        auto text = tools::execute_text(*t, Caller(), who, "whats_next", J(args));
        // A refusal is kept as an answer too: whoever is asking, both ways of cutting have to
        // refuse with the same words.
        out.push_back(text.ok() ? *text : text.error().message);
      }
      for (const char* list : {"list-0", "list-1", "list-2"})
        out.push_back(json::write(
            call(*t, "list_items", std::string(R"({"whats_next":true,"list":")") + list + R"("})", who).answer));
      for (const char* queue : {"What's next", "Refinement"}) {
        Called q = call(*t, "queue_items", std::string(R"({"queue":")") + queue + R"("})", who);
        out.push_back(q.code + q.message + json::write(q.answer));
      }
    }
    return out;
  };
  // A smallest part far larger than the store leaves a single part. The second run, with parts of
  // 5, cuts the same work into hundreds.
  const std::vector<std::string> one = answers(std::size_t{1} << 40);
  const std::vector<std::string> many = answers(5);
  ASSERT_EQ(many.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(many[i], one[i]) << "answer " << i;
  // The series found, several served rows and the feed of whole items.
  ASSERT_GT(std::stoul(one[0]), 5u);
  // Small parts stay switched on for the rest of the test, so the feed compared here with the item
  // by item one is the one built from many parts.
  parallel::SmallParts parts(5);
  for (const char* who : {"participant-agent", "participant-human"}) {
    const Caller reading = t->caller().reading_as(who);
    const auto fast = serving::serving_feed(*t, reading, who, {}, kNow);
    const auto first = first_feed(*t, reading, who, {}, kNow);
    EXPECT_GT(fast.size(), 100u) << who;
    ASSERT_EQ(fast.size(), first.size()) << who;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].item.id, first[i].item.id) << who << " row " << i;
      EXPECT_EQ(fast[i].reason, first[i].reason) << who << " row " << i;
    }
  }
}

// The serving answers a host gets as text are the built answers written,
// byte for byte: each caller and option on its own copy of one varied
// store, since a lock changes what the next call serves.
TEST(ToolItems, ServingAnswersAsTextAreTheTreeWritten) {
  TestStore seeded;
  std::map<std::string, std::string> ids = seed_varied_work(*seeded);
  add_participant(*seeded, "participant-agent", "Agent", "agent");
  add_participant(*seeded, "participant-agent-2", "Second agent", "agent");
  add_participant(*seeded, "participant-human", "Person", "human");
  for (const auto& [title, who] : {std::pair{"blocker", "participant-agent-2"}, {"weekly goal", "participant-agent"},
                                   {"human work", "participant-human"}}) {
    auto r = tools::execute(*seeded, Caller(), "", "update_item",
                            J(R"({"id":")" + ids[title] + R"(","assignee":")" + who + R"("})"));
    ASSERT_TRUE(r.ok()) << title << ": " << r.error().message;
  }
  // A queue chosen as the second agent's heartbeat view.
  auto decide = views::create_queue_in(*seeded, "Decide", Filter{}, Sort::Order, std::nullopt, "Decide \"them\"\n");
  // The protocol text of this queue has quotes and a line break in it, so the answers that carry
  // it are compared with characters that need escaping.
  ASSERT_TRUE(decide.ok()) << decide.error().message();
  Rows chosen;
  chosen.emplace_back("heartbeat_view", json::Value(*decide));
  ASSERT_OK(seeded->write("participant-agent-2", std::move(chosen)));
  // The facts are read once and given to each store opened below. All cases start from the same
  // state, and no lock taken in one of them reaches the next.
  const std::vector<Fact> facts = *seeded.journal->load();
  const std::string project = R"({"queue":"Decide","project":")" + ids["a project"] + R"("})";

  // The last field says whether a successful answer must have rows. It has no say in the calls
  // that are refused, where only the two errors are compared.
  struct Case {
    const char* tool;
    const char* as;
    std::string args;
    bool rows;  // the answer lists something
  } cases[] = {
      {"whats_next", "participant-agent", R"({"no_lock":true})", true},
      {"whats_next", "participant-agent", "{}", true},
      {"whats_next", "participant-agent-2", "{}", true},
      {"whats_next", "participant-agent-2", R"({"no_lock":true,"assigned_only":true})", true},
      {"whats_next", "participant-human", "{}", true},
      {"whats_next", "participant-human", R"({"no_lock":true,"budget_tight":true})", true},
      {"whats_next", "participant-agent", R"({"available_minutes":10})", true},
      {"whats_next", "participant-unknown", "{}", true},
      {"whats_next", "", "{}", true},  // no participant: both refuse alike
      {"heartbeat", "participant-agent", "{}", true},
      {"heartbeat", "participant-agent", R"({"no_lock":true,"available_minutes":10})", true},
      {"heartbeat", "participant-agent-2", "{}", true},
      {"heartbeat", "participant-agent-2", R"({"no_lock":true})", true},
      {"heartbeat", "participant-human", "{}", true},
      {"heartbeat", "", "{}", true},
      {"queue_next", "participant-agent", R"({"queue":"Decide"})", true},
      {"queue_next", "participant-agent", R"({"queue":"Decide","no_lock":true,"available_minutes":10})", true},
      {"queue_next", "participant-human", R"({"queue":"Decide"})", true},
      {"queue_next", "participant-agent-2", R"({"queue":"Decide","no_lock":true})", true},
      {"queue_next", "participant-agent", project, false},
      {"queue_next", "participant-agent", "{}", true},
      {"queue_next", "participant-agent", R"({"queue":"no such queue"})", true},
      {"list_items", "", "{}", true},
      {"list_items", "participant-agent", R"({"whats_next":true})", true},
      {"list_items", "", R"({"sort":"title","include_done":true})", true},
      {"list_items", "", R"({"limit":3,"sort":"next"})", true},
      {"list_items", "", R"({"list":"no-such-list"})", false},
      {"list_items", "", R"({"sort":"sideways"})", true},
      {"list_items", "", R"({"limit":"3"})", true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.tool) + " " + c.as + " " + c.args;
    // Two stores for each case and not one: the first call may take a lock, and a second call on
    // the same store would then be served something else.
    TestStore tree("dev-a", kNow, facts);
    TestStore text("dev-a", kNow, facts);
    auto built = tools::execute(*tree, Caller(), c.as, c.tool, J(c.args));
    auto written = tools::execute_text(*text, Caller(), c.as, c.tool, J(c.args));
    // Both ways must agree on success before either result is opened. After a common refusal the
    // loop goes on to the next case, because there is no answer to compare.
    ASSERT_EQ(built.ok(), written.ok()) << what;
    if (!built.ok()) {
      EXPECT_EQ(written.error().code, built.error().code) << what;
      EXPECT_EQ(written.error().message, built.error().message) << what;
      continue;
    }
    // Listings answer under "items" and the serving tools under "suggestions"; the rows are taken
    // from whichever is there.
    const json::Value& rows = built->contains("items") ? (*built)["items"] : (*built)["suggestions"];
    if (c.rows) {
      EXPECT_GT(rows.size(), 0u) << what;
    }
    EXPECT_EQ(*written, json::write(*built)) << what;
    // The same facts written: the lock taken alike.
    EXPECT_EQ(text.journal->load()->size(), tree.journal->load()->size()) << what;
  }

  // A recurring occurrence as the locked first row: its series model hidden
  // in the text as in the tree.
  TestStore t("dev-a", kNow, facts);
  std::vector<serving::Suggestion> served;
  // The recurring item has to stand first, because the first row is the one given in full, and
  // only the full form shows its series model.
  for (const char* title : {"daily", "urgent", "linked"}) served.push_back({*t->get_item(ids[title]), title});
  // Makes sure that there is something to hide. If the item had no template, the comparison below
  // would hold without testing the removal.
  ASSERT_TRUE(served[0].item.to_json().contains("template"));
  for (bool no_lock : {false, true}) {
    json::Value rows = tools::suggestion_summaries(served, no_lock);
    tools::hide_series_model(rows);
    std::string out;
    tools::write_suggestion_summaries(out, served, no_lock);
    EXPECT_EQ(out, json::write(rows)) << no_lock;
  }

  // Tools without a text handler: the built answer written.
  for (const std::string& args : {R"({"id":")" + ids["daily"] + R"("})", std::string(R"({"id":"nothing"})")}) {
    auto built = tools::execute(*t, Caller(), "", "get_item", J(args));
    auto written = tools::execute_text(*t, Caller(), "", "get_item", J(args));
    ASSERT_EQ(built.ok(), written.ok()) << args;
    if (built.ok())
      EXPECT_EQ(*written, json::write(*built)) << args;
    else
      EXPECT_EQ(written.error().message, built.error().message) << args;
  }
}

// The triage record as text is its tree written: candidates accepted as
// each type, rejected with and without code or reason, titles that need
// escapes, one deleted, one never decided.
TEST(ToolItems, TriageDecisionsAsTextAreTheTreeWritten) {
  TestStore t;
  // Each pair holds the arguments that create a candidate and those that decide it. An empty
  // second text leaves the candidate undecided.
  const std::vector<std::pair<std::string, std::string>> candidates = {
      {R"({"title":"plain","type":"triage","source":"mail","source_url":"https://mail.example/1"})",
       R"({"outcome":"accepted","type":"task","reason":" mine "})"},
      {R"({"title":"quote \" and \\ tab\t","type":"triage","source":"chat"})",
       R"({"outcome":"rejected","reason_code":"not_mine","reason":"not ours"})"},
      {R"({"title":"été ✓","type":"triage","source":"mail"})", R"({"outcome":"rejected"})"},
      {R"({"title":"a bug","type":"triage","source":"sentry"})", R"({"outcome":"accepted","type":"bug"})"},
      {R"({"title":"a project","type":"triage","source":"mail"})", R"({"outcome":"accepted","type":"project"})"},
      {R"({"title":"waits","type":"triage","source":"mail"})", ""},
      {R"({"title":"gone","type":"triage","source":"mail"})", R"({"outcome":"rejected","reason_code":"already_done"})"},
  };
  add_participant(*t, "participant-human", "Person", "human");
  std::vector<std::string> ids;
  for (const auto& [create, decision] : candidates) {
    auto made = tools::execute(*t, Caller(), "", "create_item", J(create));
    ASSERT_TRUE(made.ok()) << create << ": " << made.error().message;
    ids.push_back((*made)["id"].get<std::string>());
    // Each candidate gets its own second, and the decision comes after the step: the first is
    // decided 1000 ms after the start, the second at 2000, the third at 3000. The later call with
    // a since of 2500 ms falls between the second and the third.
    t.clock->advance(1000);
    if (decision.empty()) continue;
    json::Value args = J(decision);
    args["id"] = ids.back();
    auto decided = tools::execute(*t, Caller(), "participant-human", "decide_triage", args);
    ASSERT_TRUE(decided.ok()) << decision << ": " << decided.error().message;
  }
  // The last candidate was decided before it is deleted, so the record has to deal with a decision
  // whose item is gone.
  ASSERT_OK(tools::execute(*t, Caller(), "", "delete_item", J(R"({"id":")" + ids.back() + R"("})")));

  // No bound, a bound in the middle, a null and a text that is no time. Whatever the tool makes of
  // the last two, the text and the tree must make the same of them.
  for (const std::string& args : {std::string("{}"), R"({"since":)" + ms(kNow + 2500) + "}",
                                  std::string(R"({"since":null})"), std::string(R"({"since":"soon"})")}) {
    auto built = tools::execute(*t, Caller(), "", "list_triage_decisions", J(args));
    auto written = tools::execute_text(*t, Caller(), "", "list_triage_decisions", J(args));
    ASSERT_EQ(built.ok(), written.ok()) << args;
    if (!built.ok()) {
      EXPECT_EQ(written.error().message, built.error().message) << args;
      continue;
    }
    EXPECT_GT((*built)["decisions"].size(), 0u) << args;
    EXPECT_EQ(*written, json::write(*built)) << args;
  }

  // Records enough to be written in several chunks, joined in order.
  std::vector<TriageDecision> many;
  // These records are built by hand and need no store. Titles with quotes need escaping, outcomes
  // alternate and only each fifth record has a reason, so the rows differ in length and a chunk
  // joined in the wrong place would show.
  for (int i = 0; i < 9000; ++i) {
    TriageDecision d;
    d.id = "cand-" + std::to_string(i);
    d.title = "t \"" + std::to_string(i) + "\"";
    d.outcome = i % 2 ? "accepted" : "rejected";
    d.decided_at = i;
    if (i % 5 == 0) d.reason = "why";
    many.push_back(std::move(d));
  }
  json::Value rows = json::Value::array();
  for (const TriageDecision& d : many) rows.push_back(d.to_json());
  std::string text;
  tools::write_triage_decisions(text, many);
  EXPECT_EQ(text, json::write(rows));
}

TEST(ToolItems, RefinementComesFromTheDescription) {
  using G = RefinementGap;
  // Holds all that a description needs: a goal with text under it, criteria with a checkbox,
  // business rules and a release note with an English and a French line. It serves as a row of the
  // table and as the description of a ticket in the store.
  const std::string refined =
      "## Goal\nWhy.\n\n## Acceptance criteria\n- [ ] it works\n\n## Business rules\nNone.\n\n"
      "## Release note\nEN: Faster.\nFR: Plus rapide.\n";
  // The gaps are expected in a fixed order. An empty or blank description gives the single gap
  // Description, without listing the sections that are missing as well; once there is some text,
  // each section is judged by itself.
  struct Case {
    std::string description;
    std::vector<G> gaps;
  } cases[] = {
      {"", {G::Description}},
      {"  \n", {G::Description}},
      {"Just words.", {G::Goal, G::AcceptanceCriteria, G::BusinessRules, G::ReleaseNote}},
      {refined, {}},
      {"## Objectif\nPourquoi.\n## Critères d'acceptation\n* [x] fait\n## Règles métier\nAucune.\n"
       "## Note de version\n- EN: Faster.\n- FR: Plus rapide.",
       {}},
      // Criteria without a checkbox, a note without its French line, an empty goal.
      {"## Goal\n\n## Acceptance criteria\nIt works.\n## Business rules\nNone.\n## Release note\nEN: x\nFR:\n",
       {G::Goal, G::AcceptanceCriteria, G::ReleaseNote}},
      // A heading inside a fenced block is no heading.
      {"```\n## Goal\n```\n## Acceptance criteria\n- [ ] x\n## Business rules\nNone.\n## Release note\nEN: a\nFR: b",
       {G::Goal}},
      // The bridge's marker typed by anyone else is only text.
      {"<!-- qor-stavel:step -->", {G::Goal, G::AcceptanceCriteria, G::BusinessRules, G::ReleaseNote}},
  };
  // The second argument says whether the bridge wrote the description. With false a marker counts
  // for nothing; with true it stands in for all the sections, but an empty description remains a
  // gap.
  for (const Case& c : cases) EXPECT_EQ(checklist::refinement_gaps(c.description, false), c.gaps) << c.description;
  EXPECT_EQ(checklist::refinement_gaps("<!-- qor-stavel:step -->", true), std::vector<G>{});
  EXPECT_EQ(checklist::refinement_gaps("", true), std::vector<G>{G::Description});

  TestStore t;
  const std::string draft = make(*t, ItemType::Ticket, "Draft", std::string("Some words."));
  const std::string ready = make(*t, ItemType::Ticket, "Ready", refined);
  const std::string task = make(*t, ItemType::Task, "Task");
  Called d = call(*t, "get_item", R"({"id":")" + draft + R"("})");
  ASSERT_EQ(d.code, "") << d.message;
  EXPECT_EQ(d.answer["item"]["refined"], false);
  EXPECT_EQ(json::write(d.answer["item"]["refinement_gaps"]),
            R"(["goal","acceptance_criteria","business_rules","release_note"])");
  // The ticket is unrefined and no queue selects it, so the help can't name a queue and tells the
  // reader how to find one. A refined ticket has no help at all, as checked below.
  EXPECT_EQ(d.answer["item"]["refinement_help"]["hint"],
            "No queue selects this ticket: list_queues lists the queues, queue_protocol reads one's protocol (it "
            "locks nothing).");
  Called r = call(*t, "get_item", R"({"id":")" + ready + R"("})");
  EXPECT_EQ(r.answer["item"]["refined"], true);
  EXPECT_FALSE(r.answer["item"].contains("refinement_help"));
  // Only some types are refined. For a task the value is null, which is not the same as false: the
  // feed keeps false away from agents and lets null pass.
  EXPECT_TRUE(call(*t, "get_item", R"({"id":")" + task + R"("})").answer["item"]["refined"].is_null());

  // A marked description counts as refined only when the bridge wrote it.
  const std::string marked = make(*t, ItemType::Ticket, "Marked", std::string("qor-stavel:angle scope=v1"));
  EXPECT_EQ(call(*t, "get_item", R"({"id":")" + marked + R"("})").answer["item"]["refined"], false);
  // An agent that calls itself the bridge is not it.
  add_participant(*t, "poser", "qor-stavel", "agent");
  // The fact comes from another device and is dated half a second ahead, so it takes the place of
  // the local description. The text is the same as before; what changes is its author, and that is
  // what the check is about.
  fold(*t, "dev-b", 1, t.clock->now_ms() + 500, marked, "description", json::Value("qor-stavel:angle scope=v1"),
       "poser");
  EXPECT_EQ(call(*t, "get_item", R"({"id":")" + marked + R"("})").answer["item"]["refined"], false);
  add_participant(*t, "bridge", "qor-stavel", "service");
  // The same text again, dated later than the poser's fact so that this one holds. The author has
  // the same name but the type service, and only now does the marker count.
  fold(*t, "dev-b", 2, t.clock->now_ms() + 1000, marked, "description", json::Value("qor-stavel:angle scope=v1"),
       "bridge");
  EXPECT_EQ(call(*t, "get_item", R"({"id":")" + marked + R"("})").answer["item"]["refined"], true);
}

TEST(ToolItems, FocusTools) {
  TestStore t;
  struct Case {
    const char* name;
    const char* args;
    const char* code;
    const char* message;
  } refused[] = {
      {"enter_focus", R"({"domain":"ctx-work-work","minutes":0})", "invalid_value",
       "invalid value for field “minutes”: a focus lasts at least one minute"},
      {"enter_focus", R"({"domain":"ctx-work-work","minutes":-1})", "bad_args",
       "“minutes” is a whole number of minutes"},
      {"enter_focus", R"({"domain":"ctx-work-work","minutes":1.5})", "bad_args",
       "“minutes” is a whole number of minutes"},
      {"enter_focus", R"({"domain":"ctx-weather-rain"})", "invalid_value",
       "invalid value for field “domain”: value ctx-weather-rain is not a domain"},
      {"enter_focus", R"({"minutes":5})", "bad_args", "missing argument “domain”"},
      {"extend_focus", R"({"minutes":5})", "invalid_value", "invalid value for field “focus”: no focus to extend"},
  };
  const std::size_t before = t->log().size();
  // None of these calls may write, and the log size after the loop checks them all. A duration of
  // 0 is readable and refused by the rule of one minute at least, with the code invalid_value; -1
  // and 1.5 already fail in the argument reader with bad_args.
  for (const Case& c : refused) {
    Called r = call(*t, c.name, c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.message, c.message) << c.args;
  }
  EXPECT_EQ(t->log().size(), before);
  EXPECT_EQ(json::write(call(*t, "focus_status", "{}").answer), R"({"focus":null,"items":[]})");

  // Six items of the domain, 20 minutes each, and one elsewhere.
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(make(*t, ItemType::Task, "work " + std::to_string(i)));
    t.w(ids.back(), "context/ctx-work-work", "true");
    t.w(ids.back(), "estimated_minutes", "20");
  }
  const std::string home = make(*t, ItemType::Task, "home");
  t.w(home, "context/ctx-work-personal", "true");
  // Writes each row as its title with marks in a fixed order: * for the active one, ~ for one that
  // does not fit and + for one that is done. The checks on the last character rely on that order.
  auto shown = [&](const json::Value& status) {
    std::vector<std::string> out;
    for (const json::Value& row : status["items"])
      out.push_back(row["item"]["title"].get<std::string>() + (row["active"].get<bool>() ? "*" : "") +
                    (row["fits"].get<bool>() ? "" : "~") + (row["done"].get<bool>() ? "+" : ""));
    return out;
  };
  Called on = call(*t, "enter_focus", R"({"domain":"ctx-work-work","minutes":40})");
  ASSERT_EQ(on.code, "") << on.message;
  // 40 minutes are 2,400,000 ms, and the end is the clock's present time plus that. The clock
  // stands still unless the test moves it, which is why the numbers can be written out.
  EXPECT_EQ(json::write(on.answer["focus"]),
            R"({"domain":"ctx-work-work","finished":false,"remaining_ms":2400000,"until":1700002400000})");
  // 40 minutes hold two items of 20.
  const std::vector<std::string> two = shown(on.answer);
  ASSERT_EQ(two.size(), 2u);
  // The star as last character also says that the row fits and is not done, as either would put
  // another mark after it.
  EXPECT_EQ(two[0].back(), '*');
  // A moment later they still fit: a started minute counts whole.
  t.clock->advance(1000);
  // 39 minutes and 59 seconds are left. Rounded down they would hold one item of 20 minutes;
  // counted as 40 they hold two.
  EXPECT_EQ(shown(call(*t, "focus_status", "{}").answer), two);
  // Closing a shown item keeps its row, done; the list fills up on refresh.
  const std::string first = on.answer["items"][0]["item"]["id"].get<std::string>();
  ASSERT_EQ(call(*t, "mark_done", R"({"id":")" + first + R"("})").code, "");
  // The list changes when it is refreshed and not by the closing itself, so this call is needed
  // before the status is read again.
  ASSERT_OK(focus::refresh_focus(*t));
  const std::vector<std::string> after_done = shown(call(*t, "focus_status", "{}").answer);
  // The done row stays at the top and two open ones follow: 20 minutes each still fit into the
  // time left, and the next open item has become the active one.
  ASSERT_EQ(after_done.size(), 3u);
  EXPECT_EQ(after_done[0].back(), '+');
  EXPECT_EQ(after_done[1].back(), '*');

  // With no duration the list shows five open items.
  Called longer = call(*t, "extend_focus", "{}");
  ASSERT_EQ(longer.code, "") << longer.message;
  // Extending without minutes takes the end away altogether; it does not keep the old one.
  EXPECT_TRUE(longer.answer["focus"]["until"].is_null());
  EXPECT_EQ(shown(longer.answer).size(), 6u);  // one done, five open
  // Time runs out: the focus is finished but still there.
  ASSERT_EQ(call(*t, "extend_focus", R"({"minutes":1})").code, "");
  t.clock->advance(61000);
  EXPECT_EQ(call(*t, "focus_status", "{}").answer["focus"]["finished"], true);
  Called off = call(*t, "exit_focus", "{}");
  EXPECT_EQ(json::write(off.answer), R"({"focus":null,"items":[]})");
  const std::size_t left = t->log().size();
  // Leaving when there is no focus is no error and writes nothing, so a host may repeat the call.
  EXPECT_EQ(call(*t, "exit_focus", "{}").code, "");
  EXPECT_EQ(t->log().size(), left);
  // One focus per store, whoever entered it.
  EXPECT_EQ(entities::kind_of(*t, "focus"), std::optional<std::string>("focus"));
}

TEST(ToolItems, GoalsAndTimes) {
  TestStore t;
  BaseFields f;
  f.title = "t";
  // Start and end are the same moment, which makes the due time a point and not a span.
  f.due = time::When::fixed(1700100000000, 1700100000000);
  auto made = create::create_item_with(*t, ItemType::Task, f);
  ASSERT_OK(made);
  const std::string task = *made;
  Called time = call(*t, "resolve_time", R"({"id":")" + task + R"("})");
  ASSERT_EQ(time.code, "") << time.message;
  EXPECT_EQ(time.answer["time"]["due"]["state"], "known");
  EXPECT_EQ(json::write(time.answer["time"]["available"]), R"({"state":"none"})");
  EXPECT_EQ(call(*t, "resolve_time", R"({"id":"nope"})").code, "item_not_found");
  // A missing due and a null one are both refused before the goal is looked at. The item asked for
  // is a plain task, but the complaint about that comes only with a valid due, further down.
  EXPECT_EQ(call(*t, "plan_goal", R"({"id":")" + task + R"("})").message, "“due” is required");
  EXPECT_EQ(call(*t, "plan_goal", R"({"id":")" + task + R"(","due":null})").code, "bad_args");

  // A weekly goal gets its next instance at the given due; a plain task is
  // no goal, and nothing is written for it.
  const std::string goal = make(*t, ItemType::Task, "swim");
  // The frequency is written straight into the store, which turns an ordinary task into a goal.
  put(*t, goal, {{"frequency", J(R"({"count": 2, "interval": 1, "unit": "week"})")}});
  const time::When due = time::When::fixed(1700200000000, 1700200000000);
  const std::string due_json = json::write(due.to_json());
  std::size_t before = t->log().size();
  EXPECT_EQ(call(*t, "plan_goal", R"({"id":")" + task + R"(","due":)" + due_json + "}").message,
            "invalid value for field “goal”: not a frequency goal");
  EXPECT_EQ(t->log().size(), before);
  Called planned = call(*t, "plan_goal", R"({"id":")" + goal + R"(","due":)" + due_json + "}");
  ASSERT_EQ(planned.code, "") << planned.message;
  const std::string instance = planned.answer["id"].get<std::string>();
  // Planning makes a new item and leaves the goal as it is. The instance takes over the title,
  // points to the goal as its parent and has the due time that was passed in.
  EXPECT_NE(instance, goal);
  EXPECT_EQ(planned.answer["goal"]["id"], goal);
  EXPECT_EQ(planned.answer["goal"]["title"], "swim");
  auto made_instance = t->get_item(instance);
  ASSERT_OK(made_instance);
  EXPECT_EQ(made_instance->title, "swim");
  EXPECT_EQ(reads::str_attr(*t, instance, "parent"), goal);
  EXPECT_EQ(time_resolve::when_raw(*t, instance, time::Output::Due), due);
}

TEST(ToolDispatch, ExecuteAsSignsAsAnAgentOnly) {
  TestStore t;
  add_participant(*t, "participant-bot", "Bot", "agent");
  add_participant(*t, "participant-ana", "Ana", "human");
  // A successful answer is cut to its first 7 characters, {"id":" in full, because the id after
  // them differs from run to run. An error is shown with its code and message and can't be
  // confused with that.
  auto as = [&](std::string_view who, std::string_view args, const Caller& host = Caller()) {
    auto r = tools::execute_as(*t, host, who, "create_item", J(args));
    return r.ok() ? json::write(*r).substr(0, 7) : r.error().code + ": " + r.error().message;
  };
  EXPECT_EQ(as("  ", R"({"title":"t"})"),
            "bad_args: `as` is required: the agent of the roster who writes (its id or exact name in "
            "list_participants), or \"self\"");
  // A human is refused whether called by name or by id, and the message gives the name both times,
  // so the participant is looked up first and its type checked afterwards.
  EXPECT_EQ(as("Ana", R"({"title":"t"})"), "bad_args: `as` is an agent of the roster: Ana is not one");
  EXPECT_EQ(as("participant-ana", R"({"title":"t"})"), "bad_args: `as` is an agent of the roster: Ana is not one");
  EXPECT_EQ(as("nobody", R"({"title":"t"})"), "bad_args: `as` names no participant of the roster: nobody");
  EXPECT_EQ(as("self", R"({"title":"t"})"),
            "bad_args: `as` is \"self\", but this host writes as no participant of the roster");
  EXPECT_EQ(as("Bot", "[1]"), "bad_args: `args` must be a JSON object");
  EXPECT_EQ(as("Bot", R"({"title":"t","participant":"participant-ana"})"),
            "bad_args: `participant` is set by `as`: leave it out");
  EXPECT_EQ(as("Bot", R"({"title":"t","author":"x"})"), "bad_args: `author` is set by `as`: leave it out");
  const std::size_t before = t->log().size();
  // Blanks around the name are dropped. Naming a participant in the arguments is allowed here
  // because it is the very one that signs; a different one was refused above.
  EXPECT_EQ(as(" Bot ", R"({"title":"t","participant":"participant-bot"})"), R"({"id":")");
  for (const Fact& f : since(*t, before)) EXPECT_EQ(f.by, "participant-bot") << f.a;
  Caller host;
  // "self" stands for the author the host already has. It was refused above for a host without one
  // and works as soon as that author is an agent of the roster.
  host.set_author("participant-bot");
  EXPECT_EQ(as("self", R"({"title":"t"})", host), R"({"id":")");
}

TEST(ToolItems, SeriesView) {
  TestStore t;
  BaseFields f;
  f.title = "Water the plants";
  f.due = time::When::fixed(kNow - 3600000, kNow - 3600000);
  f.recurrence = Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  auto made = create::create_item_with(*t, ItemType::Task, f);
  ASSERT_OK(made);
  const std::string first = *made;
  // Gives the series part of an item as text, or none where the item has no such key, which is
  // what an item outside a series must show.
  auto view = [&](const std::string& id) {
    Called r = call(*t, "get_item", R"({"id":")" + id + R"("})");
    EXPECT_EQ(r.code, "") << r.message;
    return r.answer["item"].contains("series") ? json::write(r.answer["item"]["series"]) : std::string("none");
  };
  EXPECT_EQ(view(first), R"({"state":"active"})");
  ASSERT_EQ(call(*t, "mark_done", R"({"id":")" + first + R"("})").code, "");
  // The id of the next occurrence can be worked out from the one just done, so the test needs no
  // search to find what marking it done has created.
  const std::string next = series::successor_id(*t, first);
  const std::string short_next = t->get_item(next)->short_id;
  // The finished occurrence is archived and points to the one that is open now, with both ids, so
  // that a reader who lands on an old occurrence can go on to the current one. The open one needs
  // no pointer.
  EXPECT_EQ(view(first), R"({"active_occurrence":{"id":")" + next + R"(","short_id":")" + short_next +
                             R"("},"state":"archived"})");
  EXPECT_EQ(view(next), R"({"state":"active"})");
  EXPECT_EQ(view(make(*t, ItemType::Task, "plain")), "none");
}

TEST(ToolArgs, NormalizedWords) {
  // Words are made comparable by lowering capitals, also accented, Greek and Cyrillic ones, by
  // joining runs of blanks into one and by dropping blanks at the ends and full stops at the
  // close. A stop inside a word stays, as in "v1.2", and a text of nothing but blanks, a no-break
  // space among them, becomes empty.
  const std::pair<const char*, const char*> cases[] = {
      {"  Prefer   SHORT tasks.. ", "prefer short tasks"},
      {"v1.2 Stays", "v1.2 stays"},
      {"\u00c9T\u00c9 \u0141\u00f3d\u017a \u0394\u0399\u0391 \u041c\u041e\u0421\u041a\u0412\u0410.",
       "\u00e9t\u00e9 \u0142\u00f3d\u017a \u03b4\u03b9\u03b1 \u043c\u043e\u0441\u043a\u0432\u0430"},
      {"\u00a0\t", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalized_words(in), want) << in;

  Participant ana;
  ana.id = "participant-ana";
  ana.name = "Ana";
  EXPECT_EQ(json::write(tools::id_name_row(ana)), R"({"id":"participant-ana","name":"Ana"})");
  // Nobody gives null and not an object with empty fields, so a reader can test the row itself.
  EXPECT_TRUE(tools::id_name_row(std::nullopt).is_null());
}

// A peer's facts in its own device file, taken in by a refresh, that make
// an entity a comment or no longer one: the long-lived store's search (which
// reads again only the texts of the items written) finds on each item what
// a store opened on the folder finds.
TEST(ToolSearch, APeersKindWrittenOnACommentIsFoundAsAnOpenFindsIt) {
  TempDir dir;
  // Opens a store on the shared folder. It throws when that fails, since a fatal assertion can't
  // be used in a lambda that returns a value. Each call opens another store, which reads the facts
  // from disk again.
  auto opened = [&] {
    auto s = Store::open("dev-a", std::make_unique<FileJournal>(dir.str()), std::make_unique<FixedClock>(kNow));
    if (!s.ok()) throw std::runtime_error("the test store did not open: " + describe(s.error()));
    return std::move(s).value();
  };
  auto serving = opened();
  ASSERT_OK(serving->write("i1", {{"kind", "item"}, {"type", "task"}, {"title", "first"}}));
  ASSERT_OK(serving->write("i2", {{"kind", "item"}, {"type", "task"}, {"title", "second"}}));
  ASSERT_OK(serving->write("c1", {{"kind", "comment"}, {"item", "i1"}, {"text", "zebra crossing"}}));
  // Written as a note from the start, with its item and text in place. When a peer later changes
  // just the kind, there is a text to be found, though no fact about the text itself arrives.
  ASSERT_OK(serving->write("c2", {{"kind", "note"}, {"item", "i2"}, {"text", "yak shaving"}}));
  // Joins the id and the place of each match, so that one string shows which items were found,
  // that the match came from a comment, and how many there were.
  auto found = [](Store& s, const char* query) {
    std::string out;
    const Called c = call(s, "search", std::string(R"({"query":")") + query + "\"}");
    EXPECT_EQ(c.code, "") << c.message;
    for (const json::Value& row : c.answer["results"])
      out += row["id"].get<std::string>() + "/" + row["matched"].get<std::string>() + ",";
    return out;
  };
  FileJournal peer(dir.str());
  struct Step {
    const char* entity;
    const char* kind;
    const char* zebra;  // what "zebra" finds after it, and "yak"
    const char* yak;
  };
  // The steps add up: each changes one entity and the other keeps the state it had, which is why
  // the expected result of the other word is repeated. Both directions are covered, a comment that
  // stops being one and a note that becomes one and stops again.
  const Step steps[] = {
      {nullptr, nullptr, "i1/comment,", ""},  // before any peer's fact
      {"c1", "note", "", ""},
      {"c2", "comment", "", "i2/comment,"},
      {"c1", "comment", "i1/comment,", "i2/comment,"},
      {"c2", "log", "i1/comment,", ""},
  };
  std::uint64_t seq = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.entity ? std::string(step.entity) + " made a " + step.kind : "first");
    if (step.entity) {
      ++seq;
      // The times lie a minute after the store's own writes and grow with the sequence number, so
      // each new kind is later than all earlier ones for the same entity and takes their place.
      ASSERT_OK(peer.append({fact("dev-b", seq, kNow + 60'000 + static_cast<std::int64_t>(seq), step.entity, "kind",
                                  json::Value(step.kind))}));
      ASSERT_OK(serving->refresh());
    }
    EXPECT_EQ(found(*serving, "zebra"), step.zebra);
    EXPECT_EQ(found(*serving, "yak"), step.yak);
    // A newly opened store has nothing left over from earlier steps and serves as the measure. The
    // titles are searched too, to show that reading the comments again leaves the other texts of
    // the items findable.
    auto fresh = opened();
    for (const char* q : {"zebra", "yak", "first", "second"}) EXPECT_EQ(found(*serving, q), found(*fresh, q)) << q;
  }
}

}  // namespace
}  // namespace orvane::testing
