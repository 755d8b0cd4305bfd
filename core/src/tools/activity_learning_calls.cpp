// The learning tools: rules, feedback, consolidations, smart scores and the
// two procedures an agent follows in a pass.
#include "model/suggestions.h"
#include "store/activity/learning.h"
#include "store/people/participants.h"
#include "store/selections.h"
#include "store/serving/smart_scores.h"
#include "store/activity/suggestions.h"
#include "tools/activity_calls.h"
#include "tools/args.h"
#include "tools/procedures.h"

namespace orvane::tools::handlers {
namespace {

// Served both by the `plan_procedure` tool and by plan_procedure_text. It names tools such as
// `line_to_item` in plain text that no code ties to the routes, so a renamed tool must be changed
// here as well.
constexpr std::string_view kPlanProcedure = R"(# Plans: keeping the thread of a long plan in Orvane

A long plan lives in Orvane, not in your session: the next session, yours or another agent's, picks it up where it stands.

1. Write the plan as a checklist in an item's description, one line per step written as an unchecked box (`- [ ] Step`). Create the item first if there is none (`create_item`, then `update_item`).
2. A step done in this session stays a line: check it when it is done (the line becomes `- [x] Step`).
3. Turn a line into a child item (`line_to_item`) only when the step goes to another session or needs a release of its own. The line then links to the child and follows its state: never check it by hand. A ticket or a bug never contains another ticket or bug: a line under one becomes a task, and work that needs its own pull request is a sibling ticket linked with `add_relation` blocked_by.
4. End each session with a `comment` on the parent: where things stand and the next step.
5. Ask a human with `request_decision`, one self-contained request per question; never as a comment or a plan line.
)";

// The steps rely on the answer of learning_context below: `rules`, `refused`, `feedback`, `now`,
// `consolidation` and `last_pass` are keys set there, and `smart_next` is the domain it compares
// against. Changing a key or the domain means changing this text too.
constexpr std::string_view kSmartNextProcedure = R"(# Smart next: scoring the open items

You give each open item a score from 0 to 100 and a short reason. Orvane orders the items by score, highest first; it never runs you by itself.

## Each pass

0. Call `learning_context` with domain `smart_next`. Apply its `rules`, never its `refused` ones, weigh its `feedback`, and keep its `now`. When `consolidation.due` is true, follow `consolidation.prompt` first, then call `finish_consolidation`. Read your outside sources since `last_pass.covered_until`; a null `last_pass` means this is your first pass.
1. List the open items with `list_items`.
2. Read an item with `get_item` when you need its details. Score it from 0 (can wait) to 100 (do first), with one sentence of reason in the user's language.
3. Write it with `set_smart_score` (`id`, `score`, `reason`). An unchanged score changes nothing. A recurring item's score is for its current occurrence only.
4. Score every open item in one pass: items created after the pass come after the scored ones until the next pass.
5. End with `finish_pass`, domain `smart_next`, `covered_until` set to the `now` you kept. A pass that did not finish does not call it.

## What unblocks others comes first

An item that blocks open items (`relations.blocks` and `relations.blocks_implementation` both count) moves up, the more it blocks the higher, without overriding a close due date or an urgent priority; say so in the reason. An approved rule that says otherwise wins.

## Rules

- Never change anything else on the items.
- The reason is one sentence of at most 300 characters.
- Scores grow stale after a few days without a pass: warn the user.
)";

// An empty optional has two meanings, told apart by `failed`: false means no status was given
// (absent or empty), true means the word was not a known status and `error` holds the answer.
// Callers must test `failed` before they use the result, or a misspelt status would pass for none.
std::optional<learning::RuleStatus> nonempty_status(const json::Value& args, ToolError& error, bool& failed) {
  auto text = opt_text(args, "status");
  if (!text || text->empty()) return std::nullopt;
  auto parsed = learning::rule_status_parse(*text);
  if (!parsed.ok()) {
    error = ToolError::from(parsed.error());
    failed = true;
    return std::nullopt;
  }
  return *parsed;
}

// Starts from an explicit array, so no rules gives [] and not null.
json::Value rule_forms(const std::vector<learning::LearningRule>& rules) {
  json::Value out = json::Value::array();
  for (const auto& r : rules) out.push_back(r.to_json());
  return out;
}

// Takes the list by value so that the rows can be moved, not copied, into the array.
json::Value rows(std::vector<json::Value> list) {
  json::Value out = json::Value::array();
  for (json::Value& v : list) out.push_back(std::move(v));
  return out;
}

// Reads the rule back from the store after a write, so the caller sees what was stored rather than
// what it sent. If the rule cannot be read, that error is the answer.
Answer rule_answer(const Store& store, std::string_view id) {
  auto r = learning::get_learning_rule(store, id);
  if (!r.ok()) return ToolError::from(r.error());
  return json::Value{{"rule", r->to_json()}};
}

// Gathers what an agent reads at the start of a pass. The `now` given here is what the agent later
// hands to `finish_pass` as `covered_until`, so changes made while the pass runs fall after it and
// are left for the next one.
Answer learning_context(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string domain, s(args, "domain"));
  const std::optional<Participant> me = opt_participant(store, args, "participant");
  // With no participant, the state comes from `consolidation` instead of `ensure_consolidation`,
  // and `me` and `last_pass` are null below.
  auto state = me ? learning::ensure_consolidation(store, domain) : learning::consolidation(store, domain);
  if (!state.ok()) return ToolError::from(state.error());
  std::vector<learning::LearningRule> in_force, refused;
  // Splits on refused alone: a rule with any other status goes under `rules`, so a status added
  // later would be handed to agents there too.
  for (auto& r : learning::list_learning_rules(store, domain))
    (r.status == learning::RuleStatus::Refused ? refused : in_force).push_back(std::move(r));
  json::Value out = json::Value::object();
  out["domain"] = domain;
  out["rules"] = rule_forms(in_force);
  out["refused"] = rule_forms(refused);
  out["consolidation"] = state->state;
  out["since"] = state->since ? json::Value(*state->since) : json::Value();
  out["now"] = store.now();
  out["me"] = me ? json::Value{{"id", me->id}, {"name", me->name}} : json::Value();
  out["last_pass"] = me ? learning::last_pass(store, me->id, domain) : json::Value();
  // The material differs by domain: `smart_next` gets feedback, any other domain gets suggestions
  // and triage decisions. Both branches pass on the consolidation's `since`, so what is listed
  // belongs to the same period as the state above.
  if (domain == "smart_next") {
    out["feedback"] = rows(learning::list_learning_feedback(store, domain, state->since));
  } else {
    suggestions::Query q;
    q.since = state->since;
    json::Value list = json::Value::array();
    // Suggestions that are not current are dropped here; the query itself carries only `since`.
    for (const ChangeSuggestion& sug : suggestions::list_suggestions(store, q))
      if (sug.current) list.push_back(sug.to_json());
    out["suggestions"] = std::move(list);
    std::vector<std::string> ids;
    const auto index = store.index();
    // Every item is asked about, open or not; the call takes its own list of plain strings, which
    // is then moved into it.
    for (const Sym& id : index->of_kind("item")) ids.push_back(id);
    json::Value decisions = json::Value::array();
    for (const TriageDecision& d : selections::triage_decisions(store, std::move(ids), state->since))
      decisions.push_back(d.to_json());
    out["triage_decisions"] = std::move(decisions);
  }
  return out;
}

// Lists rules by domain through the store call and by status here afterwards. An empty status
// means no filter, while an empty domain gets no such treatment in this function.
Answer list_learning_rules(Store& store, const json::Value& args) {
  ToolError error;
  bool failed = false;
  const std::optional<learning::RuleStatus> status = nonempty_status(args, error, failed);
  if (failed) return error;
  const std::optional<std::string> domain = opt_text(args, "domain");
  std::optional<std::string_view> d;
  // `d` is only a view into `domain`, which must stay alive until the listing is done.
  if (domain) d = *domain;
  std::vector<learning::LearningRule> kept;
  for (auto& r : learning::list_learning_rules(store, d))
    if (!status || r.status == *status) kept.push_back(std::move(r));
  return json::Value{{"rules", rule_forms(kept)}};
}

// The store call gives back only the new rule's id; the answer is then read through rule_answer.
Answer add_learning_rule(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string domain, s(args, "domain"));
  ORV_ASSIGN(std::string text, s(args, "text"));
  auto id = learning::add_learning_rule(store, domain, text, store.current_author());
  if (!id.ok()) return ToolError::from(id.error());
  return rule_answer(store, *id);
}

// Changes the text, the status or both. An empty text counts as given and goes on to the store
// call, but an empty status counts as absent: `status: ""` alone is a bad argument, and next to a
// text it changes nothing.
Answer update_learning_rule(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string rule, s(args, "rule"));
  const std::optional<std::string> text = opt_text(args, "text");
  const std::optional<std::string> status_text = opt_text(args, "status");
  if (!text && (!status_text || status_text->empty())) return bad_args("pass " + in_quotes("text") + " or " + in_quotes("status"));
  // The status is read before anything is written: a refused word leaves
  // the text as it was.
  ToolError error;
  bool failed = false;
  const std::optional<learning::RuleStatus> status = nonempty_status(args, error, failed);
  if (failed) return error;
  // Both writes share one atomic step because the second can fail after the first has succeeded.
  // The text goes first, and an error from it returns before the status is decided.
  auto done = store.atomically([&]() -> Result<void> {
    if (text) ORV_TRY(learning::update_learning_rule(store, rule, *text, store.current_author()));
    if (status) ORV_TRY(learning::decide_learning_rule(store, rule, *status, store.current_author()));
    return {};
  });
  if (!done.ok()) return ToolError::from(done.error());
  return rule_answer(store, rule);
}

Answer delete_learning_rule(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string rule, s(args, "rule"));
  if (auto r = learning::delete_learning_rule(store, rule, store.current_author()); !r.ok())
    return ToolError::from(r.error());
  // The rule can no longer be read back, so the answer repeats the id it was given.
  return json::Value{{"deleted", rule}};
}

Answer list_learning_feedback(Store& store, const json::Value& args) {
  // A malformed `since` ends the call here, before the store is read.
  ORV_ASSIGN(std::optional<std::int64_t> since, since_ms(args));
  const std::optional<std::string> domain = opt_text(args, "domain");
  std::optional<std::string_view> d;
  if (domain) d = *domain;
  return json::Value{{"feedback", rows(learning::list_learning_feedback(store, d, since))}};
}

// Answers with the state after finishing, in the same form that learning_context gives under
// `consolidation`.
Answer finish_consolidation(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string domain, s(args, "domain"));
  auto state = learning::finish_consolidation(store, domain);
  if (!state.ok()) return ToolError::from(state.error());
  return json::Value{{"consolidation", state->state}};
}

Answer plan_procedure(Store&, const json::Value&) { return json::Value{{"procedure", std::string(kPlanProcedure)}}; }

Answer smart_next_procedure(Store&, const json::Value&) {
  return json::Value{{"procedure", std::string(kSmartNextProcedure)}};
}

// Arguments are checked in the order id, score, reason, so a call with several mistakes reports
// the first of these.
Answer set_smart_score(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const json::Value* score = arg(args, "score");
  // Takes whole numbers from 0 up: -1, 50.5 and "50" are refused. The upper limit is not tested
  // here; a larger number goes on to the store call.
  const bool whole = score && (score->is_number_unsigned() || (score->is_number_integer() && score->get<std::int64_t>() >= 0));
  if (!whole) return bad_args(in_quotes("score") + " is an integer from 0 to 100");
  const std::uint64_t n = score->get<std::uint64_t>();
  // A plain cast would wrap: 4294967297 would become 1 and pass for a real score. Capping keeps a
  // number that is too large far above 100.
  const std::uint32_t capped = n > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(n);
  ORV_ASSIGN(std::string reason, s(args, "reason"));
  if (auto r = smart_scores::set_smart_score(store, id, capped, reason); !r.ok()) return ToolError::from(r.error());
  // Read back after the write; `smart_next` is null when the item has no score to show.
  const auto current = smart_scores::smart_score(store, id);
  return json::Value{{"id", id}, {"smart_next", current ? current->to_json() : json::Value()}};
}

}  // namespace

// The keys are the names agents call, and kSmartNextProcedure mentions several of them, such as
// `learning_context` and `set_smart_score`.
void add_learning_routes(Routes& routes) {
  routes["learning_context"] = learning_context;
  routes["list_learning_rules"] = list_learning_rules;
  routes["add_learning_rule"] = add_learning_rule;
  routes["update_learning_rule"] = update_learning_rule;
  routes["delete_learning_rule"] = delete_learning_rule;
  routes["list_learning_feedback"] = list_learning_feedback;
  routes["finish_consolidation"] = finish_consolidation;
  routes["plan_procedure"] = plan_procedure;
  routes["smart_next_procedure"] = smart_next_procedure;
  routes["set_smart_score"] = set_smart_score;
}

}  // namespace orvane::tools::handlers

namespace orvane::tools {
// The constants sit in an unnamed namespace, so other source files reach them through these two
// functions. The views point at string literals and stay valid for the whole run.
std::string_view plan_procedure_text() { return handlers::kPlanProcedure; }
std::string_view smart_next_procedure_text() { return handlers::kSmartNextProcedure; }
}  // namespace orvane::tools
