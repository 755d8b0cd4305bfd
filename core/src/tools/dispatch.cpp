/*
 * Runs one tool call from its name and JSON arguments to its answer, as a JSON value or as text.
 * The execute functions meet in as_acting, which copies the host's caller, writes the acting
 * participant over the arguments, binds the copy to the store and resolves a short "id". Inside
 * that binding dispatch finds the handler, holding run usage on the bound caller for the tools
 * that take it, and the series fields are stripped from a successful JSON answer. The session
 * variants first switch session mode on in a copy of the caller, and execute_as first turns a
 * roster name into an agent's id. The two route tables are built on first use and shared by all
 * later calls.
 */
#include "tools/dispatch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "base/parallel.h"
#include "base/text.h"
#include "store/caller_binding.h"
#include "store/items/lookups.h"
#include "store/people/participants.h"
#include "tools/args.h"
#include "tools/handlers.h"
#include "store/entities.h"

namespace orvane::tools {
namespace {

// dispatch_verb looks here last, so a name that also gets a route is answered by that route and no
// longer with "host_verb", although is_host_verb still says true.
constexpr std::array<std::string_view, 7> kHostVerbs = {
    "declare_identity", "run_code_task", "release_state",  "cut_release",
    "launch_patch",     "approve_release_step", "abandon_release"};

// These names must match kDocumentCalls in document_calls.cpp, which holds the handlers. A name
// added only here gets as far as dispatch_documents and comes back as "unknown_verb".
constexpr std::array<std::string_view, 7> kDocumentTools = {
    "list_folders",     "list_documents", "get_document",     "search_documents",
    "create_document",  "write_document", "set_folder_access"};

// The core's own tools; a null handler is a tool this build does not carry
// yet, which must still never pass for an unknown name.
const handlers::Routes& routes() {
  // A function-local static is initialised once, even when threads race for the first call; after
  // that the const table is read without a lock.
  static const handlers::Routes table = [] {
    handlers::Routes t;
    for (std::string_view name : {
             "create_item", "update_item", "set_type", "line_to_item", "comment",
             "set_status", "mark_done", "snooze", "wake", "delete_item", "archive_items", "restore_item",
             "get_item", "show_item", "show_items", "read_attachment",
             "whats_next", "heartbeat", "queue_next", "release", "give_step_result", "report_run",
             "name_session", "finish_pass",
             "list_items", "list_features", "list_lists", "list_views", "list_queues", "queue_protocol",
             "queue_items", "list_statuses", "create_list", "reorder",
             "add_web_link", "remove_web_link", "find_by_web_link", "find_by_short_id", "add_relation",
             "remove_relation",
             "list_contexts", "set_context", "rename_context_value", "delete_context_value",
             "create_context_value",
             "create_participant", "rename_participant", "recolor_participant", "list_participants",
             "request_decision", "withdraw_decision", "resolve_decision", "decide_triage", "triage_procedure",
             "list_triage_decisions",
             "enter_focus", "extend_focus", "exit_focus", "focus_status", "plan_goal", "resolve_time",
             "wait_for_event", "follow_calendar_event", "stop_waiting_for_event", "list_events",
             "list_calendar_events", "replace_assistant_calendar",
             "suggest_change", "suggest_merge", "withdraw_suggestion", "accept_suggestion",
             "accept_all_suggestions", "refuse_suggestion", "list_suggestions", "pending_suggestions",
             "suggestion_stats",
             "learning_context", "add_learning_rule", "update_learning_rule", "delete_learning_rule",
             "list_learning_rules", "list_learning_feedback", "finish_consolidation", "plan_procedure",
             "smart_next_procedure", "set_smart_score",
             "search", "list_activity", "activity_feed",
             "list_release_notes", "set_github_repository", "set_stavel", "request_stavel_check",
             "set_feature", "code_library", "log"})
      t.emplace(name, nullptr);
    // These run after the null entries are in place, so a handler for a name listed above has to
    // be assigned, as add_document_routes does. An emplace would find the name taken and leave it
    // null, and the tool would go on answering "not_built".
    handlers::add_item_routes(t);
    handlers::add_work_routes(t);
    handlers::add_activity_routes(t);
    handlers::add_document_routes(t);
    return t;
  }();
  return table;
}

// No null entries are needed here: a name without a text route is no error, execute_text just
// builds the JSON answer and writes it out.
const handlers::TextRoutes& text_routes() {
  static const handlers::TextRoutes table = [] {
    handlers::TextRoutes t;
    handlers::add_work_text_routes(t);
    return t;
  }();
  return table;
}

ToolError run_refusal(std::string_view reason) { return bad_args(in_quotes("run") + ": " + std::string(reason)); }

}  // namespace

// Fields are checked one by one; null ones are left out, unknown ones are dropped, and one wrong
// type refuses the whole object. {"model": " m1 ", "tokens": 1200, "cost_usd": null} gives
// {"model": "m1", "tokens": 1200}. An empty "run" object gives an empty usage object, which is not
// the same as none.
ToolResult<std::optional<json::Value>> read_run_usage(const json::Value& args) {
  const json::Value* run = arg(args, "run");
  if (!run || run->is_null()) return std::optional<json::Value>{};
  if (!run->is_object()) return run_refusal("an object {model, tokens, cost_usd, duration_ms}");
  json::Value usage = json::Value::object();
  if (const json::Value* m = arg(*run, "model"); m && !m->is_null()) {
    if (!m->is_string()) return run_refusal(in_quotes("model") + " is a name");
    std::string_view text = trim_white_space(m->get_ref<const std::string&>());
    if (!text.empty()) {
      // The first 120 characters, not bytes.
      std::size_t at = 0;
      // next_scalar moves `at` past one whole character, so the cut never falls inside one. With
      // 200 characters of two bytes each the loop stops at n = 120 with `at` = 240.
      for (int n = 0; n < 120 && at < text.size(); ++n) next_scalar(text, at);
      usage["model"] = std::string(text.substr(0, at));
    }
  }
  for (std::string_view key : {"tokens", "duration_ms"}) {
    const json::Value* v = arg(*run, key);
    if (!v || v->is_null()) continue;
    auto n = json::as_u64(*v);
    if (!n) return run_refusal(in_quotes(key) + " is a whole number, 0 or more");
    usage[std::string(key)] = *n;
  }
  if (const json::Value* c = arg(*run, "cost_usd"); c && !c->is_null()) {
    // Written as !(x >= 0) and not as x < 0 so that NaN, for which every such comparison is false,
    // is refused too.
    if (!c->is_number() || !(c->get<double>() >= 0.0))
      return run_refusal(in_quotes("cost_usd") + " is a number of dollars, 0 or more");
    usage["cost_usd"] = json::number(c->get<double>());
  }
  return std::optional<json::Value>(std::move(usage));
}

namespace {

// For these names "run" is read by dispatch and nowhere else, so the text shortcuts test this as
// well and leave them to dispatch; a text handler called directly would lose the usage.
bool takes_run_usage(std::string_view name) {
  return name == "release" || name == "snooze" || name == "report_run" || name == "mark_done";
}

void hide_in(json::Value& v) {
  if (v.is_array()) {
    // A long list of rows is walked in parts on threads: each element is
    // its own tree.
    json::Array& a = v.get_ref<json::Array&>();
    // Each part touches only the elements from `begin` up to `end`, so no two threads write the
    // same tree. An array nested in an element comes back through this call, so for_parts can be
    // entered from inside a part.
    parallel::for_parts(a.size(), parallel::parts_for(a.size(), 2048),
                        [&a](std::size_t, std::size_t begin, std::size_t end) {
                          for (std::size_t i = begin; i < end; ++i) hide_in(a[i]);
                        });
  } else if (v.is_object()) {
    // An item is known by having all four keys. An object with "template" but no "short_id" is
    // taken for something else and keeps it. The erasing is done before the loop below, because
    // removing members while walking them would break the iteration.
    if (v.contains("template") && v.contains("instance_of") && v.contains("short_id") && v.contains("type")) {
      v.erase("template");
      v.erase("instance_of");
    }
    for (auto& [key, member] : v.items()) hide_in(member);
  }
}

}  // namespace

bool is_host_verb(std::string_view name) {
  return std::find(kHostVerbs.begin(), kHostVerbs.end(), name) != kHostVerbs.end();
}

bool is_document_tool(std::string_view name) {
  return std::find(kDocumentTools.begin(), kDocumentTools.end(), name) != kDocumentTools.end();
}

bool has_handler(std::string_view name) {
  auto it = routes().find(name);
  return it != routes().end() && it->second;
}

// This must stay the same test as the one in execute_text, or a host would be told the wrong thing
// about how the answer is made.
bool has_text_handler(std::string_view name) {
  return text_routes().count(name) > 0 && !takes_run_usage(name);
}

Answer dispatch_verb(Store& store, std::string_view name, const json::Value& args) {
  if (auto it = routes().find(name); it != routes().end()) {
    // The null test comes before the call because a placeholder entry has nothing to call. It also
    // keeps a known name apart from a misspelt one, which falls through to "unknown_verb".
    if (!it->second) return ToolError("not_built", "tool " + std::string(name) + " is not available in this build yet");
    return it->second(store, args);
  }
  if (is_document_tool(name)) return dispatch_documents(store, name, args);
  if (is_host_verb(name))
    return ToolError("host_verb", "tool " + std::string(name) + " needs the host and is not available here");
  return ToolError("unknown_verb", "unknown tool: " + std::string(name));
}

Answer dispatch(Store& store, std::string_view name, const json::Value& args) {
  if (!takes_run_usage(name)) return dispatch_verb(store, name, args);
  // A malformed "run" returns here, before the caller is touched and before the tool has changed
  // anything.
  ORV_ASSIGN(auto usage, read_run_usage(args));
  Caller& caller = store.caller_mut();
  // Set even when there is no usage, so the handler never finds a value left on the caller
  // earlier.
  caller.set_pending_run_usage(std::move(usage));
  // The usage belongs to this tool alone, whatever way it ends.
  struct Drop {
    Caller& c;
    // The destructor runs once dispatch_verb has produced its answer, and also when an exception
    // passes through, so the handler sees the usage and the next tool on this caller does not.
    ~Drop() { c.set_pending_run_usage(std::nullopt); }
  } drop{caller};
  return dispatch_verb(store, name, args);
}

ToolResult<std::string> resolve_id(const Store& store, std::string_view reference) {
  // A live item's own id needs no build to be known.
  if (entities::is_live_item(store, reference) || store.get_item(reference).ok()) return std::string(reference);
  // Reached only when the reference is nobody's full id, so a full id wins over an equal short id
  // of another item.
  ShortIdLookup found = lookups::find_by_short_id(store, reference);
  if (const auto* one = std::get_if<ShortIdLookup::Found>(&found.v)) return one->id;
  if (const auto* many = std::get_if<ShortIdLookup::Ambiguous>(&found.v)) {
    std::string ids;
    for (const auto& id : many->ids) ids += (ids.empty() ? "" : ", ") + id;
    return bad_args("ambiguous short id " + std::string(reference) + ": " + ids);
  }
  return std::string(reference);
}

// Only the top-level "id" is resolved; references under other keys, such as "folder", reach the
// handler as given. An "id" that is not text is also passed on, for the handler to judge. Document
// tools come through here too, and their ids stay unchanged when no item matches.
Answer prepare(const Store& store, const json::Value& args) {
  json::Value copy = args;
  if (const json::Value* id = arg(args, "id"); id && id->is_string()) {
    ORV_ASSIGN(copy["id"], resolve_id(store, id->get_ref<const std::string&>()));
  }
  return copy;
}

void hide_series_model(json::Value& answer) { hide_in(answer); }

namespace {

// Runs `body` on the prepared arguments as the host's acting participant.
template <class R, class Body>
R as_acting(Store& store, const Caller& host, std::string_view acting, std::string_view name, const json::Value& args,
            Body&& body) {
  json::Value given = args;
  // Arguments that are not an object are left as they are, since there is no member to erase or
  // set.
  if (given.is_object()) {
    if (acting.empty()) {
      given.erase("participant");
      given.erase("author");
    } else {
      // Assignment both adds the member and replaces one the arguments brought: acting for "a1",
      // {"participant": "b2"} becomes {"participant": "a1"}.
      given["participant"] = std::string(acting);
      if (name == "comment") given["author"] = std::string(acting);
    }
  }
  // The author and reader are set on this copy, so the host's caller keeps its own. With an empty
  // `acting` the copy goes in with the author the host gave it.
  Caller call = host;
  if (!acting.empty()) {
    call.set_author(acting);
    call.set_context_reader(std::string(acting));
  }
  // prepare runs inside the binding, so the id lookup is made under the same caller as the tool.
  // The lambda names its return type because the macro's early error return and the body's answer
  // must both become R.
  return store.as(call, [&]() -> R {
    ORV_ASSIGN(json::Value prepared, prepare(store, given));
    return body(prepared);
  });
}

}  // namespace

Answer execute(Store& store, const Caller& host, std::string_view acting, std::string_view name,
               const json::Value& args) {
  return as_acting<Answer>(store, host, acting, name, args, [&](const json::Value& prepared) -> Answer {
    // An error returns from this line, so only successful answers are walked for series fields.
    ORV_ASSIGN(json::Value answer, dispatch(store, name, prepared));
    hide_series_model(answer);
    return answer;
  });
}

ToolResult<std::string> execute_text(Store& store, const Caller& host, std::string_view acting, std::string_view name,
                                     const json::Value& args) {
  using Text = ToolResult<std::string>;
  return as_acting<Text>(store, host, acting, name, args, [&](const json::Value& prepared) -> Text {
    // No JSON tree exists on this path and hide_series_model is not run, so a text handler has to
    // leave out "template" and "instance_of" itself for its text to match the other path byte for
    // byte.
    if (auto it = text_routes().find(name); it != text_routes().end() && !takes_run_usage(name))
      return it->second(store, prepared);
    ORV_ASSIGN(json::Value answer, dispatch(store, name, prepared));
    hide_series_model(answer);
    return json::write(answer);
  });
}

Answer execute_in_session(Store& store, const Caller& host, std::string_view acting, std::string_view name,
                          const json::Value& args) {
  Caller session = host;
  // Session mode is set before execute is called because as_acting copies the caller it is given;
  // set later, it would not reach the tool.
  session.set_session_mode(true);
  return execute(store, session, acting, name, args);
}

ToolResult<std::string> execute_text_in_session(Store& store, const Caller& host, std::string_view acting,
                                                std::string_view name, const json::Value& args) {
  Caller session = host;
  session.set_session_mode(true);
  return execute_text(store, session, acting, name, args);
}

ToolResult<std::string> execute_text_in_session(Store& store, const Caller& host, std::string_view acting,
                                                std::string_view name, const json::Value& args,
                                                pretty_text::Known& known, PiecedText* pieces) {
  // For any other tool `known` and `pieces` stay untouched and the whole answer is in the returned
  // text, so a caller that passed `pieces` must still look at the text.
  if (name != "whats_next" || takes_run_usage(name)) return execute_text_in_session(store, host, acting, name, args);
  Caller session = host;
  session.set_session_mode(true);
  using Text = ToolResult<std::string>;
  return as_acting<Text>(store, session, acting, name, args, [&](const json::Value& prepared) -> Text {
    // This goes straight to the handler, past the route tables and dispatch, so a change to how
    // whats_next is routed does not reach this overload.
    return handlers::whats_next_text_with_pretty(store, prepared, known, pieces);
  });
}

namespace {

// The roster's agent that `as` names.
ToolResult<std::string> resolve_agent(const Store& store, const Caller& host, std::string_view as) {
  std::optional<Participant> found;
  // "self" is tested before any lookup, so it can't be used to reach a participant who has that id
  // or name.
  if (as == "self") {
    if (!host.author().empty()) found = participants::get_participant(store, host.author());
    if (!found) return bad_args("`as` is \"self\", but this host writes as no participant of the roster");
  } else {
    found = participants::get_participant(store, as);
    // An id is tried first. A deleted participant found by id is dropped, and the same text then
    // gets a second chance as a name. Names are compared exactly, and when two participants share
    // one the first in the list is taken.
    if (!found || entities::is_deleted(store, as)) {
      found.reset();
      for (Participant& p : participants::list_participants(store))
        if (p.name == as) {
          found = std::move(p);
          break;
        }
    }
    if (!found) return bad_args("`as` names no participant of the roster: " + std::string(as));
  }
  if (found->type != ParticipantType::Agent)
    return bad_args("`as` is an agent of the roster: " + found->name + " is not one");
  // The id is returned even if a name was given, so the later steps work with ids alone.
  return found->id;
}

}  // namespace

Answer execute_as(Store& store, const Caller& host, std::string_view as, std::string_view name,
                  const json::Value& args) {
  const std::string_view who = trim_white_space(as);
  if (who.empty())
    return bad_args(
        "`as` is required: the agent of the roster who writes (its id or exact name in list_participants), or "
        "\"self\"");
  ORV_ASSIGN(std::string agent, resolve_agent(store, host, who));
  if (!args.is_object()) return bad_args("`args` must be a JSON object");
  // as_acting would overwrite "participant" anyway; refusing here tells the caller about the
  // conflict instead of hiding it. The comparison is with the resolved id: if "Scout" has the id
  // "p7", then "p7" is accepted and "Scout" is refused.
  for (std::string_view key : {"participant", "author"}) {
    const json::Value* v = arg(args, key);
    if (v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>() == agent))
      return bad_args("`" + std::string(key) + "` is set by `as`: leave it out");
  }
  return execute_in_session(store, host, agent, name, args);
}

}  // namespace orvane::tools
