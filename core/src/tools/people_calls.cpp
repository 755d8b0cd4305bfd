// The tool calls of participants, decision requests and triage, and of the
// release settings, features, code library and item logs.
#include <cctype>

#include "base/json_read.h"
#include "base/parallel.h"
#include "base/text.h"
#include "model/changelog.h"
#include "model/lists.h"
#include "model/participant.h"
#include "store/items/code.h"
#include "store/items/comments.h"
#include "store/delivery/stavel_change.h"
#include "store/delivery/stavel_records.h"
#include "store/delivery/stavel_view.h"
#include "store/features.h"
#include "store/items/field_edits.h"
#include "store/activity/item_logs.h"
#include "store/people/participants.h"
#include "store/items/triage.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/handlers.h"
#include "store/releases/release_host.h"
#include "store/entities.h"

namespace orvane::tools::handlers {
namespace {

// create_participant compares this with the trimmed name, so a name that differs from it only by
// surrounding white space is refused too.
constexpr std::string_view kBridgeName = "qor-stavel";

// Reads the item again after a write, so the caller gets the stored state and not an echo of its
// arguments. If this read fails, the answer is an error although the write before it has already
// been made.
Answer item_read_back(const Store& store, std::string_view id) {
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  return item_answer(*item);
}

// ------------------------------------------------------------ participants

Answer create_participant(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string type_word, s(args, "type"));
  auto type = participant_type_from_str(type_word);
  if (!type.ok()) return ToolError::from(type.error());
  std::vector<std::string> capabilities;
  // A missing or null `capabilities` leaves the list empty and is no error. Anything else must
  // read as a list of strings, or the call stops here before a participant is created.
  if (const json::Value* c = arg(args, "capabilities"); c && !c->is_null()) {
    auto read = json::read<std::vector<std::string>>(json::In(*c));
    if (!read.ok()) return args_error(read.error());
    capabilities = std::move(read).value();
  }
  ORV_ASSIGN(std::string name, s(args, "name"));
  // The trimmed form serves the comparison only; create_participant in the store receives the name
  // as it was given.
  if (trim_white_space(name) == kBridgeName)
    return ToolError::from(store::invalid("name", std::string(kBridgeName) + " is reserved to QOR-STAVEL's bridge"));
  auto id = participants::create_participant(store, *type, name, capabilities);
  if (!id.ok()) return ToolError::from(id.error());
  return json::Value{{"id", *id}};
}

// Renaming or recolouring someone else takes a person's connection: a
// connection is known by its participant's name.
Result<void> may_change_participant(const Store& store, std::string_view id) {
  // Asked by rename_participant and recolor_participant before they write. The rule goes by the
  // author the store is acting for, not by any argument of the call.
  const std::string acting = store.current_author();
  // Changing oneself is allowed first, before the author or its key is looked at, so a participant
  // that is no person can still rename or recolour itself.
  if (acting == id) return {};
  const std::optional<KeyKind>& key = store.caller().key_kind();
  // Two conditions must hold: the author is a human participant, and the key, if there is one, is
  // of the Person kind. No key kind at all is accepted, while a human author acting through a key
  // of another kind is turned away.
  const bool person = participants::is_human(store, acting) && (!key || *key == KeyKind::Person);
  // An author whose name starts with this prefix passes whether or not it is a human participant.
  if (acting.starts_with("access_point:") || person) return {};
  return store::invalid("participant", "only a person changes another participant");
}

// Looks the participant up again after a change, so the answer shows what is now stored. An
// unknown id comes back as the error of require_participant.
Answer participant_answer(const Store& store, std::string_view id) {
  auto p = participants::require_participant(store, id);
  if (!p.ok()) return ToolError::from(p.error());
  return json::Value{{"participant", p->to_json()}};
}

Answer rename_participant(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string name, s(args, "name"));
  // The permission must be settled before the store call below, because nothing here undoes a
  // rename once it is made.
  if (auto allowed = may_change_participant(store, id); !allowed.ok()) return ToolError::from(allowed.error());
  auto done = participants::rename_participant(store, id, name);
  if (!done.ok()) return ToolError::from(done.error());
  return participant_answer(store, id);
}

Answer recolor_participant(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string color, s(args, "color"));
  // The same gate as for a rename, and it too has to come before the write.
  if (auto allowed = may_change_participant(store, id); !allowed.ok()) return ToolError::from(allowed.error());
  auto done = participants::recolor_participant(store, id, color);
  if (!done.ok()) return ToolError::from(done.error());
  return participant_answer(store, id);
}

Answer list_participants(Store& store, const json::Value&) {
  // Made an array from the start, so that with no participants the answer holds an empty list and
  // not null.
  json::Value rows = json::Value::array();
  for (const Participant& p : participants::list_participants(store)) rows.push_back(p.to_json());
  return json::Value{{"participants", std::move(rows)}};
}

// -------------------------------------------------------- decision requests

Answer request_decision(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  ORV_ASSIGN(std::string question, s(args, "question"));
  auto request = comments::request_decision(store, id, participant, question);
  if (!request.ok()) return ToolError::from(request.error());
  return json::Value{{"request", *request}};
}

Answer withdraw_decision(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string request, s(args, "request"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto done = comments::withdraw_decision(store, request, participant);
  if (!done.ok()) return ToolError::from(done.error());
  return json::Value{{"withdrawn", true}};
}

Answer resolve_decision(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string request, s(args, "request"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  ORV_ASSIGN(std::string answer, s(args, "answer"));
  // The `answer` sent back is the value the store returns for the recorded answer, not the text
  // passed in under the same name.
  auto id = comments::resolve_decision(store, request, participant, answer);
  if (!id.ok()) return ToolError::from(id.error());
  return json::Value{{"answer", *id}};
}

// ------------------------------------------------------------------- triage

// A decision on a candidate is a person's: the candidates come from the
// user's own sources. The store's operations stay open to the bridges.
ToolResult<void> person_decides(const Store& store) {
  const std::string acting = store.current_author();
  // Only an author that is a participant and not a person is refused. An author that is no
  // participant at all passes this check.
  if (entities::is_participant(store, acting) && !participants::is_person(store, acting))
    return ToolError::from(store::invalid("participant", "only a person decides a triage candidate"));
  return {};
}

// Works in a fixed order: the arguments are checked, then person_decides is asked, then the store
// is changed, then the item is read back. A wrong argument is therefore reported before the
// question of who is acting, and no refusal leaves a half-made decision.
Answer decide_triage(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const std::optional<std::string> reason = opt_text(args, "reason");
  ORV_ASSIGN(std::string outcome, s(args, "outcome"));
  // This is a view into `reason`, which therefore has to stay alive and unchanged until the accept
  // or reject call has returned.
  const std::optional<std::string_view> why = reason ? std::optional<std::string_view>(*reason) : std::nullopt;
  const json::Value* code = arg(args, "reason_code");
  // A null `reason_code` counts as not given, so a client may send the key with null even when it
  // accepts.
  const bool has_code = code && !code->is_null();
  // With any other word refused here, the else branch below can take the outcome to be a rejection
  // without testing it again.
  if (outcome != "accepted" && outcome != "rejected")
    return bad_args("unknown outcome \u201c" + outcome + "\u201d: accepted or rejected");
  if (outcome == "accepted") {
    if (has_code) return bad_args(in_quotes("reason_code") + " is for a rejection");
    // The type is read only for an acceptance, where it is required. One sent along with a
    // rejection is ignored and not checked.
    const std::optional<std::string> type_word = opt_text(args, "type");
    if (!type_word) return bad_args("accepted needs " + in_quotes("type") + ": task, ticket, bug or project");
    auto type = item_type_from_str(*type_word);
    if (!type.ok()) return ToolError::from(type.error());
    ORV_TRY(person_decides(store));
    auto done = triage::accept_triage(store, id, *type, why);
    if (!done.ok()) return ToolError::from(done.error());
  } else {
    // Stays empty when no code was given: a rejection may go without one, but a code that is given
    // must be text and a known word.
    std::optional<RejectReason> reason_code;
    if (has_code) {
      if (!code->is_string()) return bad_args(in_quotes("reason_code") + " is text");
      const std::string& word = code->get_ref<const std::string&>();
      auto read = reject_reason_from_str(word);
      if (!read.ok()) return ToolError::from(read.error());
      reason_code = *read;
    }
    ORV_TRY(person_decides(store));
    auto done = triage::reject_triage(store, id, reason_code, why);
    if (!done.ok()) return ToolError::from(done.error());
  }
  return item_read_back(store, id);
}

// Shared by both forms of the decision list, so they accept and refuse the same input. Missing or
// null gives an empty optional as a success. A value that as_i64 cannot read is an error and is
// not quietly treated as no limit.
ToolResult<std::optional<std::int64_t>> triage_since(const json::Value& args) {
  std::optional<std::int64_t> since;
  if (const json::Value* v = arg(args, "since"); v && !v->is_null()) {
    since = json::as_i64(*v);
    if (!since) return bad_args(in_quotes("since") + " is Unix ms");
  }
  return since;
}

Answer list_triage_decisions(Store& store, const json::Value& args) {
  ORV_ASSIGN(const std::optional<std::int64_t> since, triage_since(args));
  const std::vector<TriageDecision> decisions = triage::triage_decisions(store, since);
  // Each record's tree made in its own slot, in parts on threads.
  json::Value rows = json::Value::array();
  // A reference into `rows` itself, so filling `out` fills the answer; `rows` must not be moved or
  // reassigned before the work is done.
  json::Array& out = rows.get_ref<json::Array&>();
  // The array gets its full size before the parallel part. No thread then grows it, which could
  // move the slots while another thread is writing to them.
  out.resize(decisions.size());
  // The lambda holds references to `out` and `decisions`, and `rows` is moved away right after, so
  // this relies on for_parts returning only when its parts are finished.
  parallel::for_parts(decisions.size(), parallel::parts_for(decisions.size(), 2048),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        // Each part covers begin up to but not including end. If five decisions
                        // were split at 3, one part would fill slots 0 to 2 and the other 3 and 4,
                        // so no slot is written twice and the order of the decisions is kept.
                        for (std::size_t i = begin; i < end; ++i) out[i] = decisions[i].to_json();
                      });
  return json::Value{{"decisions", std::move(rows)}};
}

// Writes the answer straight into a string without building a JSON tree. It is registered under
// the same tool name as list_triage_decisions, so a change to the shape of one must be made in the
// other.
ToolResult<std::string> list_triage_decisions_text(Store& store, const json::Value& args) {
  ORV_ASSIGN(const std::optional<std::int64_t> since, triage_since(args));
  // This opens the outer object by hand; the brace pushed after the list closes it.
  std::string out = "{\"decisions\":";
  write_triage_decisions(out, triage::triage_decisions(store, since));
  out.push_back('}');
  return out;
}

// A raw string that ends only at a closing parenthesis, tilde and quote, so plain quotes and
// parentheses need no escape. The tool, argument and outcome names in it are ordinary text that
// the compiler cannot check: whoever renames one in the code has to change it here as well.
constexpr std::string_view kTriageProcedure = R"~(# Triage pass

You read the user's sources (emails, chats, meeting notes) to keep their task list current. The tracker never runs this pass by itself: the user starts it, usually as a routine two or three times a day. The user's rules come with the request and from the rules the tracker learned (`learning_context`). You never change an existing item yourself: you suggest, the human decides.

## What to do with what you find

- Something new that no item covers: first look for it (`search`, `list_items`); when nothing covers it, create a triage candidate with `create_item` (type triage, with its `source` and `source_url`).
- An existing item that is no longer right: one `suggest_change` per field, with the evidence and its source.
- Two items that describe the same thing: one `suggest_merge` per pair (keep, merged, reason). You never merge items yourself. A refused merge is not suggested again without a new reason.
- A new fact with nothing to change: a plain `comment` on the item.
- A question only the human can answer: `request_decision`. It takes the item out of everyone's What's next, so keep it for real blockers.
- The Smart next score is written directly with `set_smart_score`.

## Each pass

0. Read `learning_context` with domain suggestions. Apply the approved and inferred rules, never the refused ones. Read the decisions since the last consolidation. Keep the "now" it gives you. When a consolidation is due, follow its prompt, then call `finish_consolidation`.
1. Read the sources since the last pass's covered-until instant (`last_pass.covered_until`). A first pass uses the window agreed at setup.
2. Re-check your pending suggestions (`list_suggestions`) and withdraw those that no longer hold (`withdraw_suggestion`, saying why).
3. Before suggesting on an item, read the earlier suggestions on it.
4. A new suggestion on a field replaces the pending one only with newer or better evidence.
5. Suggestions go away by themselves when their field changes or the item closes: do not withdraw them for that.
6. Read `list_activity` for an item's history when you need it.
7. End with `finish_pass` (domain suggestions, covered_until = the "now" you kept). Do not call it when a source could not be read: the next pass reads from the same instant again.

## Calibration

`list_suggestions` gives every outcome: accepted; refused with a motive (not_done_yet, partial, wrong_task or already_applied); withdrawn; replaced. `suggestion_stats` gives the acceptance rate per field: a field that is often refused is noise, so suggest on it only with strong evidence.
)~";

Answer triage_procedure(Store&, const json::Value&) {
  return json::Value{{"procedure", std::string(kTriageProcedure)}};
}

// -------------------------------------------------------- release settings

Answer list_release_notes(Store& store, const json::Value& args) {
  std::optional<changelog::Version> since;
  if (const json::Value* v = arg(args, "since"); v && !v->is_null()) {
    // A value that is not text and a text that does not parse both leave `since` empty, so the
    // single test below refuses the two alike.
    if (v->is_string()) since = changelog::parse_version(v->get_ref<const std::string&>());
    if (!since) return bad_args(in_quotes("since") + " is a version X.Y.Z");
  }
  // The pair holds the notes' text first and the version second. That version limits the releases
  // read below and is also reported in the answer.
  const auto& notes = release_host::release_notes_text(store);
  if (!notes) return ToolError("host_verb", "release notes are not available on this host");
  auto releases = changelog::releases_up_to(notes->first, notes->second);
  if (!releases.ok()) return ToolError::from(releases.error());
  json::Value rows = json::Value::array();
  for (const changelog::Release& r : *releases) {
    const auto version = changelog::parse_version(r.version);
    // The limit is exclusive: with since 1.4.0, release 1.4.0 is left out and 1.4.1 is kept. A
    // release whose version does not parse cannot be compared, so it is dropped when a limit is
    // given and listed when there is none.
    if (since && (!version || !(*version > *since))) continue;
    rows.push_back(r.to_json());
  }
  return json::Value{{"version", notes->second}, {"releases", std::move(rows)}};
}

// Both set_stavel and request_stavel_check end here, so each answers with the project's view as it
// stands after the change.
Answer stavel_answer(const Store& store, std::string_view project) {
  auto view = stavel_view::stavel(store, project);
  if (!view.ok()) return ToolError::from(view.error());
  return json::Value{{"stavel", view->serialize()}};
}

Answer set_stavel(Store& store, const json::Value& args) {
  const json::Value* given = arg(args, "settings");
  // Only an absent argument is refused here. A null goes on to deserialize, which decides whether
  // it is acceptable.
  if (!given) return bad_args("missing argument " + in_quotes("settings"));
  auto settings = StavelSettings::deserialize(json::In(*given));
  if (!settings.ok()) return args_error(settings.error());
  ORV_ASSIGN(std::string id, s(args, "id"));
  if (auto done = delivery_settings::set_stavel(store, id, *settings); !done.ok()) return ToolError::from(done.error());
  return stavel_answer(store, id);
}

Answer request_stavel_check(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  if (auto done = stavel_records::request_stavel_check(store, id); !done.ok()) return ToolError::from(done.error());
  return stavel_answer(store, id);
}

// owner/name in the characters a repository's owner and name may hold.
bool is_repository(std::string_view text) {
  const std::size_t slash = text.find('/');
  // The npos test must come first, since npos + 1 wraps round to 0. For "ana/site.js" the slash is
  // at 3 and the size is 11, so it passes; "/site.js" fails with the slash at 0, and "ana/" fails
  // because 3 + 1 reaches its size of 4.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= text.size()) return false;
  // A second slash would otherwise end up in the name part. Two dots in a row need a test of their
  // own because the name may hold single dots.
  if (text.find('/', slash + 1) != std::string_view::npos || text.find("..") != std::string_view::npos) return false;
  auto allowed = [](std::string_view part, bool name) {
    for (char c : part) {
      // std::isalnum is undefined for negative values, which a plain char can have for bytes
      // outside ASCII, hence the cast. Underscore and dot are accepted in the name only, so
      // "my_org/x" is refused and "org/my_x" is not.
      const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || (name && (c == '_' || c == '.'));
      if (!ok) return false;
    }
    return true;
  };
  return allowed(text.substr(0, slash), false) && allowed(text.substr(slash + 1), true);
}

Answer set_github_repository(Store& store, const json::Value& args) {
  const json::Value* repo = arg(args, "repository");
  const std::string refusal = in_quotes("repository") + " is owner/name or null";
  // Null has to be sent explicitly: a call without the argument is refused, so forgetting it
  // cannot change the field.
  if (!repo || !(repo->is_null() || repo->is_string())) return bad_args(refusal);
  // Keeps its default for null and for text that is blank after trimming, so both hand the same
  // value to the field edit.
  json::Value value;
  if (repo->is_string()) {
    const std::string& text = repo->get_ref<const std::string&>();
    const std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty()) {
      if (!is_repository(trimmed)) return bad_args(refusal);
      value = text;
    }
  }
  ORV_ASSIGN(std::string id, s(args, "id"));
  auto done = field_edits::set_field_one(store, id, "github_repo", value);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, id);
}

// ------------------------------------------------ features, code and logs

Answer set_feature(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string feature, s(args, "feature"));
  const json::Value* enabled = arg(args, "enabled");
  // Only a JSON boolean will do; the text "true" or the number 1 is refused.
  if (!enabled || !enabled->is_boolean()) return bad_args(in_quotes("enabled") + " is true or false");
  const bool on = enabled->get<bool>();
  auto done = features::set_feature(store, feature, on);
  if (!done.ok()) return ToolError::from(done.error());
  json::Value answer{{"feature", feature}, {"enabled", on}};
  // This extra key is present only when that one feature is switched off, so clients must not
  // expect it in other answers. It is read after the switch has been stored.
  if (feature == "software_development" && !on)
    answer["open_tickets_and_bugs_hidden"] = features::open_tickets_and_bugs(store);
  return answer;
}

Answer code_library(Store&, const json::Value&) {
  json::Value rows = json::Value::array();
  for (const FunctionDescription& f : code::catalog()) {
    // Made anew for each function, which is why it can be moved into the row below. A function
    // without parameters gets an empty list.
    json::Value params = json::Value::array();
    for (const ParamSpec& p : f.params)
      params.push_back(json::Value{{"name", p.name},
                                   {"kind", std::string(json::word(p.kind))},
                                   {"required", p.required},
                                   {"choices", p.choices}});
    rows.push_back(json::Value{{"function", f.function}, {"description", f.description}, {"params", std::move(params)}});
  }
  return json::Value{{"functions", std::move(rows)}};
}

Answer log(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  ORV_ASSIGN(std::string text, s(args, "text"));
  auto entry = item_logs::write_log(store, id, participant, text);
  if (!entry.ok()) return ToolError::from(entry.error());
  return json::Value{{"log", *entry}};
}

}  // namespace

// The handlers sit in an unnamed namespace, so other source files reach them through these two
// registration functions. The keys are the names callers use, and they are independent of the C++
// names.
void add_people_routes(Routes& routes) {
  routes["create_participant"] = create_participant;
  routes["rename_participant"] = rename_participant;
  routes["recolor_participant"] = recolor_participant;
  routes["list_participants"] = list_participants;
  routes["request_decision"] = request_decision;
  routes["withdraw_decision"] = withdraw_decision;
  routes["resolve_decision"] = resolve_decision;
  routes["decide_triage"] = decide_triage;
  routes["list_triage_decisions"] = list_triage_decisions;
  routes["triage_procedure"] = triage_procedure;
  routes["list_release_notes"] = list_release_notes;
  routes["set_stavel"] = set_stavel;
  routes["request_stavel_check"] = request_stavel_check;
  routes["set_github_repository"] = set_github_repository;
  routes["set_feature"] = set_feature;
  routes["code_library"] = code_library;
  // Inside this namespace the plain name finds the handler above before the C library's log
  // function.
  routes["log"] = log;
}

// The same tool name is also registered in add_people_routes, so this tool has both a tree form
// and a text form.
void add_people_text_routes(TextRoutes& routes) { routes["list_triage_decisions"] = list_triage_decisions_text; }

}  // namespace orvane::tools::handlers
