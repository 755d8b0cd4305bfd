// Catalogue positions 23 to 48: relations, comments, step results and logs,
// decision requests, suggestions, learning rules and passes.
#include "tools/entries.h"
#include "tools/schema.h"

namespace orvane::tools {

using namespace schema;

namespace {

// The relation names of add_relation and remove_relation.
Schema relation_name() {
  // The words are given from the caller's side, while RelationArgs keeps a relation running from
  // the dependent item. So `blocks` and `child` turn the pair around: id A, relation blocks,
  // target B is kept as B blocked_by A. Both relation tools build their schema from this helper,
  // so a word that can be added can also be removed.
  return string().one_of({"blocked_by", "blocks", "parent", "child", "related_to", "duplicate_of"});
}

// The two domains of the agents' learning: scoring and triage.
Schema learning_domain() { return string().one_of({"smart_next", "suggestions"}); }

}  // namespace

// Appends 26 entries to the end of `out` and leaves what is already there alone, so a second call
// on the same array would duplicate them. The order matters: tool_definitions() runs the appenders
// one after another and tool_names() reports names in the resulting order. Adding or removing an
// entry here shifts every later position, and the counts and positions written in the comments
// must follow. Keep names unique across the catalogue, because find_entry stops at the first
// match.
void append_collaboration_tools(json::Array& out) {
  // `block_kind` stays out of the required list because it has a meaning for two of the six
  // relation words; the schema does not tie it to `relation`, so its description carries that
  // condition. Example: A blocked_by B without a kind waits for B's release, and sending the same
  // pair again with implementation changes the kind instead of adding a second relation.
  out.push_back(tool("add_relation",
      "Relates two existing items, with the apps' rules: `id` blocked_by / blocks / parent / "
      "child / related_to / duplicate_of `target` (blocks and child are written on the "
      "target's side). Refused: an item and itself, a cycle in blocked_by or parent, a ticket "
      "or a bug as the parent or child of a ticket or a bug (code items wait on each other "
      "through blocked_by; only tasks go inside a ticket or a bug). An item has one parent and "
      "one duplicate_of: adding another replaces it. A blocked_by (or blocks) waits for the "
      "blocker's release unless `block_kind` is implementation (free once it is merged, To "
      "Deploy or later); adding it again with the other kind changes the kind. Returns the "
      "item `id` with its relations.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("relation", relation_name())
          .member("target", string("The other item: ID or short id."))
          .member("block_kind", string()
              .describe("blocked_by / blocks only; release by default.")
              .one_of({"release", "implementation"}))
          .member("participant", string("Who relates them (recorded as the author)."))
          .required({"id", "relation", "target"})));

  // There is no `block_kind` here: a caller names the pair and the relation, whatever kind it was
  // added with. Repeating a removal is harmless, since a relation that is not there changes
  // nothing. The item returned is the one under `id`, even when the relation is written on the
  // target's side.
  out.push_back(tool("remove_relation",
      "Removes a relation between two items (same `relation` names as add_relation; related_to "
      "goes on both sides). Removing a relation that is not there leaves the items as they "
      "are. Returns the item `id` with its relations.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("relation", relation_name())
          .member("target", string("The other item: ID or short id."))
          .member("participant", string("Who removes it (recorded as the author)."))
          .required({"id", "relation", "target"})));

  // The writer's key is `author` here, where the neighbouring tools use `participant`; it is part
  // of what agents send, so renaming it changes the call. The description turns questions away
  // because a plain comment opens no decision request: the item would stay in whats_next and not
  // wait among the decisions.
  out.push_back(tool("comment",
      "Adds a comment to a task (the execution memory lives in the task). A question for a "
      "human is never a comment: use request_decision.",
      object()
          .member("id", string())
          .member("author", string())
          .member("text", string())
          .required({"id", "author", "text"})));

  // `result` is a bare object because its shape depends on the kind of the step behind `id`, which
  // a fixed schema cannot express; the match with the report, verdict or note is checked when the
  // result is given. Example: a release note with an empty `fr` is refused and nothing is written.
  // A second accepted result is added to `step_results` and does not overwrite the first, and the
  // step still has to be closed separately.
  out.push_back(tool("give_step_result",
      "Gives the result of a release step (an item of type `release_step`, child of its "
      "release, ORV-P4WD): an angle's or a review's report (QOR-STAVEL's "
      "`qor-stavel/qa-report` schema, current version, for the step's candidate and angle), "
      "the consolidation's verdict (`qor-stavel/qa-verdict/1`, for the step's candidate) or "
      "the release note (`{\"en\": \"…\", \"fr\": \"…\"}`, both non-empty). `result` is the "
      "JSON object itself, not a string. Only the step's assignee gives it; when nobody is "
      "assigned, the participant holding its lock (take it with whats_next); a consolidation's "
      "verdict also a person who owns the release or owns or coordinates its project, never "
      "through a shared key (rule R7WQ). It is checked against the schema of the step's kind "
      "and refused with every violation when it does not match; nothing is written then. Every "
      "write is kept: get_item gives the step's `step_results` (newest first, each with its "
      "author, the author's kind and the key's kind as they were at the write, and its time) "
      "and list_activity shows each one. Writing it does not close the step. Returns the step.",
      object()
          .member("id", string("The step's ID or short id (TD-7K3F)."))
          .member("result", object())
          .member("participant", string("Who gives it (recorded as the author)."))
          .required({"id", "result"})));

  // The description sorts three ways of writing on an item by their reader: log for the activity
  // trail, comment for the conversation, request_decision for a question to a human. All three
  // arguments are required, so an entry without a named author does not fit the schema.
  out.push_back(tool("log",
      "Writes a log entry on an item: what a tool (a bridge, a script, a monitor) records "
      "about it, such as a change of state. It shows in the item's activity (list_activity, "
      "activity_feed), never among its comments: the comments stay the conversation between "
      "people and agents. A log is never an answer nor a question: to speak to someone, use "
      "comment; to ask a human, request_decision. Returns the entry's id.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("text", string())
          .member("participant", string("Who writes it (the author of the entry)."))
          .required({"id", "text", "participant"})));

  // The id returned is what resolve_decision and withdraw_decision take as `request`, so the
  // caller has to keep it or read it back from the item's `open_decisions`. Opening a request has
  // a side effect on scheduling: the item leaves whats_next for everyone, not just for the
  // participant that asked.
  out.push_back(tool("request_decision",
      "« Decision needed »: the way to ask a human anything (a decision, an answer, an "
      "approval, an action) on an item, never a plain comment or a checklist; asks a human for "
      "a decision on an item, with the question as a comment (say what must be decided, the "
      "options and your recommendation, so it reads on its own). While a request is open the "
      "item is in no one's whats_next; it waits in the decisions (list_items with "
      "decision_needed). One question per request: several questions = several requests, each "
      "answered on its own. Returns the request id.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("question", string())
          .member("participant", string("Who asks (the author of the request)."))
          .required({"id", "question", "participant"})));

  // Takes the request's id and not the item's, because one item can have several open requests.
  // With two open, answering the first leaves the item out of whats_next, and answering the second
  // brings it back. The schema sees `participant` as plain text, so the rule that it must be a
  // human is told in the description.
  out.push_back(tool("resolve_decision",
      "Answers an open decision request with the decision (a comment that resolves it). Only a "
      "human resolves a request: `participant` must be a human participant. Once every request "
      "of the item is resolved, the item is back in whats_next. get_item shows the question "
      "and its answer in `comments` (`kind`, `resolves`).",
      object()
          .member("request", string("ID of the decision request (`open_decisions` of the item)."))
          .member("answer", string())
          .member("participant", string("The human who decides."))
          .required({"request", "answer", "participant"})));

  // The counterpart of resolve_decision for the asking side: the participant that raised a request
  // can take it back, which leaves it without an answer, while answering stays with a human.
  out.push_back(tool("withdraw_decision",
      "Withdraws a decision request that is no longer needed, unanswered: only the participant "
      "that raised it.",
      object()
          .member("request", string())
          .member("participant", string("The participant that raised it."))
          .required({"request", "participant"})));

  // `value` accepts any JSON type because its shape follows `field`, for instance text for a
  // title. It is still required: emptying a field means sending null, not leaving the key out.
  // Replacement goes by item and field, so a new title suggestion takes the place of the pending
  // title one and leaves a pending due date alone.
  out.push_back(tool("suggest_change",
      "Suggests changing ONE field of an existing item (ORV-P4BA): the human accepts or "
      "refuses it from Triage, the item stays in whats_next meanwhile. Any field: status (done "
      "included: a status id or name), type, title, description, due, available, priority, "
      "estimated_minutes, list, projects, tags, contexts, assignee, executor, recurrence, "
      "prompt, custom_script, source, source_url, legacy_ids, prefix; `value` has the shape "
      "update_item takes for that field. `reason` is mandatory: the evidence and its source, "
      "so it reads on its own. One pending suggestion per field: a new one on the same field "
      "replaces it. Only an agent suggests. Follow triage_procedure. Returns the suggestion.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("field", string("The field to change."))
          .member("value", any()
              .describe("The new value, as update_item takes it for that field (null empties "
                       "it). For due, available and estimated_minutes, JSON text is also "
                       "accepted."))
          .member("reason", string(
              "Why: the evidence and its source (« Tavia's email of October 27: the contract "
              "is signed »)."))
          .member("participant", string("Your agent participant id (the author)."))
          .required({"id", "field", "value", "reason", "participant"})));

  // The call merges nothing; it records a proposal. `keep` and `merged` are separate required keys
  // because their roles differ: they propose which item survives, and the human may still swap
  // them. The result carries the field `merge`, which tells it apart from a suggestion about an
  // item's own field.
  out.push_back(tool("suggest_merge",
      "Suggests merging two items that describe the same thing (ORV-CG5D): the human accepts "
      "or refuses it from Triage, and may swap which item survives. `keep` survives, `merged` "
      "is absorbed (its content and active relations move into `keep`, it is closed and stays "
      "as history). Any two items, any projects; items in progress may be suggested (Triage "
      "warns). One suggestion per pair; a new one on the same pair replaces it. `reason` is "
      "mandatory: the evidence, so it reads on its own. Only an agent suggests: you never "
      "merge by yourself. Follow triage_procedure. Returns the suggestion (field `merge`).",
      object()
          .member("keep", string("The item that survives (ID or short id)."))
          .member("merged", string("The item absorbed (ID or short id)."))
          .member("reason", string("Why they are the same thing: the evidence."))
          .member("participant", string("Your agent participant id (the author)."))
          .required({"keep", "merged", "reason", "participant"})));

  // Withdrawing and refusing end a suggestion differently. A refusal counts in the acceptance rate
  // of suggestion_stats, a withdrawal does not, so an agent that takes back a stale suggestion
  // leaves its rate unmoved. The reason is required here, while refuse_suggestion leaves it
  // optional.
  out.push_back(tool("withdraw_suggestion",
      "Withdraws a pending change suggestion that no longer holds, yours or another agent's, "
      "with a mandatory reason (recorded in the item's activity). Only an agent withdraws; a "
      "human refuses. A suggestion also disappears by itself when its field is changed or the "
      "item is closed or deleted.",
      object()
          .member("suggestion", string("ID of the suggestion."))
          .member("reason", string())
          .member("participant", string("Your agent participant id."))
          .required({"suggestion", "reason", "participant"})));

  // `close` has no word for "ask", because leaving it out means that: close_choice asks unless it
  // reads one of the two words. Accepting « done » on an item with a free open child therefore
  // takes two calls: the first is refused with `open_work` and the list of what is open, the
  // second repeats it with `complete_all` or `anyway`. Neither word helps when the open work is a
  // ticket or a bug.
  out.push_back(tool("accept_suggestion",
      "Accepts a pending change suggestion on a human's behalf: the change is applied exactly "
      "as if they made it (update_item, set_status, set_type), then the suggestion is marked "
      "accepted. Accepting « done » follows the closing rule: a task keeps unchecked boxes and "
      "closes; open children or a non-task's unchecked boxes are refused with what is open "
      "(code `open_work`) until `close` says what to do; open work that follows its own "
      "process (a ticket, a bug) is always refused. `participant` must be the human.",
      object()
          .member("suggestion", string("ID of the suggestion."))
          .member("participant", string("The human who accepts."))
          .member("close", string()
              .describe("Only for « done » with open work: \"complete_all\" checks a non-task's "
                       "boxes and completes free children, \"anyway\" closes and leaves them. "
                       "A task's boxes are always left unchanged.")
              .one_of({"anyway", "complete_all"}))
          .required({"suggestion", "participant"})));

  // The status goes last because closing an item makes its other pending suggestions disappear
  // before they could be applied. The gesture is not all or nothing: with a type, a title and a «
  // done » pending, an `open_work` refusal leaves the type and title accepted and the « done »
  // pending, and a second call with `close` can then finish it.
  out.push_back(tool("accept_all_suggestions",
      "Accepts every pending change suggestion of one item in one gesture, on a human's "
      "behalf: the type first, the status last. Stops at the first refusal (e.g. `open_work` "
      "for « done »): the ones before stay accepted. Returns the ids accepted.",
      object()
          .member("id", string("Item ID or short id."))
          .member("participant", string("The human who accepts."))
          .member("close", string()
              .describe("As for accept_suggestion.")
              .one_of({"anyway", "complete_all"}))
          .required({"id", "participant"})));

  // `motive` is a closed list so that suggestion_stats can count refusals per motive; wording that
  // fits none of the four goes in `reason`. Both are optional, so the suggestion and the human are
  // enough. list_suggestions gives them back as `motive` and `decision_reason`.
  out.push_back(tool("refuse_suggestion",
      "Refuses a pending change suggestion on a human's behalf, in one gesture. The motive is "
      "optional, from a short list that calibrates the agent: not_done_yet, partial, "
      "wrong_task, already_applied; `reason` is an optional free text. `participant` must be "
      "the human.",
      object()
          .member("suggestion", string("ID of the suggestion."))
          .member("participant", string("The human who refuses."))
          .member("motive", string()
              .one_of({"not_done_yet", "partial", "wrong_task", "already_applied"}))
          .member("reason", string())
          .required({"suggestion", "participant"})));

  // No argument is required, so an empty call lists without a filter. `since` looks at both the
  // making and the outcome: with since 3000, a suggestion made at 1000 and refused at 5000 is
  // listed, while one made at 1000 and still pending is not. The five state words have to stay in
  // step with the parser behind opt_suggestion_state, which refuses unknown ones.
  out.push_back(tool("list_suggestions",
      "Change suggestions and their outcomes, oldest first, for calibration: state pending, "
      "accepted, refused (optional `motive` and `decision_reason`), withdrawn "
      "(`decision_reason`; `auto` when its field changed or the item was closed or deleted) or "
      "replaced (`replaced_by`). Each has the item, the field, the value, the reason, the "
      "author, when it was made and who acted on it when. A pending one carries the field's "
      "`current` value. Read an item's earlier suggestions before suggesting again: never "
      "repeat a refused change without a new reason.",
      object()
          .member("id", string("Only this item (ID or short id)."))
          .member("field", string())
          .member("state", string().one_of({"pending", "accepted", "refused", "withdrawn", "replaced"}))
          .member("author", string("Only the suggestions of this participant."))
          .member("since", integer("Unix ms: only the suggestions made or acted on at or after it."))));

  // An object schema without members declares a call that takes no arguments. Items are ordered by
  // their oldest pending suggestion: an item with suggestions made at 10 and 90 comes before one
  // with a single suggestion made at 20.
  out.push_back(tool("pending_suggestions",
      "The pending change suggestions grouped per item, as the Triage view shows them (one "
      "card per item: its short id, title, type, status, and one suggestion per field with its "
      "current value). The item with the oldest pending suggestion first.",
      object()));

  // Pending, withdrawn and replaced suggestions stay out of the rate. With 6 accepted, 2 refused
  // and 5 withdrawn it is 6 / (6 + 2) = 0.75. Null stands for "no decision yet", which keeps it
  // distinct from 0, where every decision was a refusal.
  out.push_back(tool("suggestion_stats",
      "The acceptance rate per field (« per type of suggestion »): for each field suggested, "
      "the counts per state, the refusals per motive, and acceptance_rate = accepted / "
      "(accepted + refused), null before the first decision. Pass `author` for one agent's.",
      object()
          .member("author", string())));

  // The first call of a pass: its `now` goes back through finish_pass, and its `consolidation`
  // says whether finish_consolidation is due in the same pass. `participant` is optional because a
  // connection without a profile may still read; `me` is then null. It is not a pure read, since
  // with a profile it can create the consolidation task. The domain words come from
  // learning_domain(), shared by the learning tools that take a domain, so they accept the same
  // two.
  out.push_back(tool("learning_context",
      "Orvane AI's learning (ORV-GC49), read at the start of each pass of a domain "
      "(`smart_next`: scoring; `suggestions`: triage): the rules to apply (`rules`: approved, "
      "written or approved by the user, and inferred, written by a consolidation; both apply), "
      "the refused ones (`refused`: never apply them, never write them again), the history "
      "since the last consolidation so you do not propose again what was just refused "
      "(`smart_next`: `feedback`; `suggestions`: `suggestions` decided and "
      "`triage_decisions`), the domain's consolidation (`consolidation`: its System task, "
      "`last_at`, `due_at`, `due`, `prompt`), the time (`now`), who you are (`me`: your "
      "profile `{id, name}`, null when this connection has none and so cannot write), and how "
      "far your last finished pass of this domain read (`last_pass`: `{at, covered_until}`, "
      "null before the first one; each participant and domain has its own). Keep `now` for "
      "finish_pass, and read your sources since `last_pass.covered_until`. When "
      "`consolidation.due` is true, follow its `prompt` in this pass, then call "
      "finish_consolidation. With a `me`, creates the domain's consolidation task the first "
      "time.",
      object()
          .member("domain", learning_domain())
          .member("participant", string("Your participant id."))
          .required({"domain"})));

  // The status filter has three words where update_learning_rule takes two, because `inferred`
  // comes from an agent writing the rule and is not a choice a human makes. Refused rules remain
  // listed: they still count, as add_learning_rule compares an agent's new rule with them.
  out.push_back(tool("list_learning_rules",
      "The learning rules (ORV-GC49) of a domain (or all): approved first, then inferred, then "
      "refused, each with its text, status, author and dates. Learning rules are not items: "
      "they never show in list_items, search or whats_next.",
      object()
          .member("domain", learning_domain())
          .member("status", string().one_of({"approved", "inferred", "refused"}))));

  // There is no `status` argument: the status follows from who writes, so an agent cannot declare
  // its own rule approved. The limit of 500 characters is told in the description, while the
  // schema itself declares `text` as plain text.
  out.push_back(tool("add_learning_rule",
      "Writes a learning rule in a domain: one principle in a sentence or two (at most 500 "
      "characters), in the user's language. An agent's rule is `inferred` (it applies at once, "
      "the user may approve or refuse it); a human's is `approved`. Refused when it says the "
      "same as a refused rule (an agent) or as a live one. Returns the rule.",
      object()
          .member("domain", learning_domain())
          .member("text", string())
          .member("participant", string("Who writes it (an agent: inferred; a human: approved)."))
          .required({"domain", "text"})));

  // Only `rule` is required because the two changes belong to different callers: agents adjust the
  // text of inferred rules, humans decide the status. `inferred` is absent from the status words,
  // so this tool offers no way back to it once a human has approved or refused a rule.
  out.push_back(tool("update_learning_rule",
      "Changes a learning rule: its `text` (an agent only adjusts an inferred rule, never an "
      "approved nor a refused one), or its `status` (a human only: approved or refused). "
      "Returns the rule.",
      object()
          .member("rule", string("The rule's id."))
          .member("text", string())
          .member("status", string().one_of({"approved", "refused"}))
          .member("participant", string())
          .required({"rule"})));

  // Deleting is not refusing. A refused rule is kept and stops an agent from writing the same
  // thing again; a deleted one leaves nothing to compare with, so the same principle can be added
  // anew.
  out.push_back(tool("delete_learning_rule",
      "Deletes a learning rule the history no longer supports. An agent only deletes an "
      "inferred rule.",
      object()
          .member("rule", string())
          .member("participant", string())
          .required({"rule"})));

  // Two kinds of entry share the list: a judgement on one item's score, and a wizard answer that
  // compares `item` with `other`. A reader has to tell them apart before using them, as the
  // comparison carries no judged score.
  out.push_back(tool("list_learning_feedback",
      "The user's feedback kept for the consolidation (ORV-GC49), oldest first: on a Smart "
      "next score (`approved`, `too_high`, `too_low`, `disagree`, with the score judged, its "
      "reason and the user's optional reason) and the answers of the starting wizard "
      "(`preferred`: `item` is more of a priority than `other`). `since` (Unix ms) keeps the "
      "newer ones.",
      object()
          .member("domain", learning_domain())
          .member("since", integer("Unix ms"))));

  // Comes after learning_context has reported the consolidation as due and its prompt has been
  // run. A repeated call is refused, because the first one moves the due date a month ahead.
  out.push_back(tool("finish_consolidation",
      "Completes a domain's consolidation once you ran it (its prompt, from learning_context): "
      "the next one is due a month later. Refused while it is not due.",
      object()
          .member("domain", learning_domain())
          .member("participant", string())
          .required({"domain"})));

  // Example: learning_context gives `now` 1000, a message arrives at 1500 and the pass ends at
  // 2000. Sending 1000 lets the next pass read that message; sending 2000 would skip it. The
  // participant is required because the reading point is kept per participant and domain, and
  // without one there is no point to move.
  out.push_back(tool("finish_pass",
      "Records that your pass of a domain finished. `covered_until` is the `now` "
      "learning_context gave at the start of the pass, so what arrived during the pass is read "
      "by the next one. A date in the future is refused. A pass that could not finish does not "
      "call this: the next one reads from the same point. Returns `last_pass`.",
      object()
          .member("domain", learning_domain())
          .member("covered_until", integer("Unix ms: the `now` read at the start of the pass."))
          .member("participant", string("Your participant id."))
          .required({"domain", "covered_until", "participant"})));

  // Takes no arguments. suggest_change and suggest_merge send agents here by name in their
  // descriptions, so a rename has to reach those texts too. As the last entry, it is followed in
  // the catalogue by what append_item_tools adds.
  out.push_back(tool("triage_procedure",
      "Triage: how an agent keeps the user's list current from their sources: when to create a "
      "Triage candidate, when to suggest a change to an existing item, when to add a plain "
      "comment, when to request a decision; re-reading and withdrawing its pending suggestions "
      "each pass, and the refusals to respect. Read it before triaging.",
      object()));
}

}  // namespace orvane::tools
