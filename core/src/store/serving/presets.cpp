// The protocols that ship with the product, with the earlier wordings of
// each that still make a view follow it.
#include "store/people/agent_keys.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"

namespace orvane::queues {

// Gives the shipped protocols as one shared table. It is built on the first call, which C++
// guarantees to happen once even when several threads arrive together, and not at program start,
// so code that runs during static initialization can use it too. The texts are instructions that
// agents carry out, and they name tools, parameters, statuses and fields such as
// `refinement_gaps`: renaming one of those elsewhere means changing the wording here as well.
const std::vector<Preset>& queue_presets() {
  // Each entry holds a key, the current text and the earlier wordings, of which there are 1, 3, 8
  // and 1, in table order. When a current text changes, the one it replaces belongs in that list,
  // or views still holding it stop following the preset. Inside R"~( and )~" every space and line
  // break is part of the text, so reindenting changes the wording. The closing step of
  // `whats_next` matches locks::run_state: a result, a snooze or a closing ends the run, while a
  // lock left to run out counts as a failure.
  static const std::vector<Preset> presets = {
      {"whats_next",
       R"~(What's next (prochaine tâche, quoi faire maintenant): the work served to whoever calls — the items assigned to you, then the unassigned ones of your kind (any agent, any human), active, available and not blocked, in the common order (release in progress, urgent, overdue, due soon, priority, due date, manual order). Work them one at a time.

0. Call name_session once with the name of your session, unless it already has one.
1. Take the next item with queue_next on this view (or whats_next: the same items, the same order). It LOCKS the first one for you (60 min for an agent, the end of the local day for a human) and returns it in full; the others are summaries. If nothing comes back, there is nothing for you now: stop.
2. Read the item with get_item before acting: its description is the contract, its comments the history. Follow the agent file of the project it belongs to when it names one.
3. Do the work the item asks. Record progress and results with comment, on the item itself. A question for a human (a decision, an answer, an approval, an action) is never a comment nor a checklist in one: ask it with request_decision, one per question, self-contained (context, options, recommendation).
4. Close the run: mark_done when the work is complete; report_run with ok false and a one-line message when it failed (it comes back later by itself); snooze with a reason when it must wait for a moment; request_decision when a human must decide. Never leave a locked item without one of these, and release it if you stop without working it.
5. Take the next one only when the session's instructions say to keep going; otherwise one item per run.)~",
       {
           R"~(What's next: the work served to whoever calls, your own items first, then the unassigned ones of your kind, active, available and not blocked. Work them one at a time.

1. Take the next item with whats_next. It locks the first one for you and returns it in full.
2. Read the item with get_item before acting.
3. Do the work the item asks and record progress with comment.
4. Close the run: mark_done, report_run, snooze or request_decision. Never leave a locked item without one of these.)~",
       }},
      {"decisions",
       R"~(Decisions: executive committee, scrum, daily (comité de direction, scrum, daily) — the items waiting for a human's decision (open decision requests). Work them with the human, one item after the other.

0. At the start of the session, call name_session once, with the surface (voice, text, or agent) and the queue in the name, for example « Claude audio, queue Décisions ». If this session already has such a name, keep it; do not rename it for each item.
1. Read the items with queue_items (oldest decision first is fine; the order given is the queue's). The list contains lightweight summaries, without descriptions or comments. For each item, call get_item before discussing it: its open requests are in `open_decisions`; their questions are the comments with `kind` = decision_request. Several requests on one item are several questions: each one gets its own answer.
2. Present the item: its title and short id, who asked (the request's author), its priority, then the question as written. Say what the asker recommends when the question says it.
3. Before writing anything, state back in one sentence the answer you are about to record and wait for the human's explicit approval. Never write an answer the human did not approve.
4. Record it with resolve_decision(request, answer, participant = the human's participant id). Only a human resolves a request: never answer one on your own judgment, never withdraw a request you did not raise.
5. An item leaves the queue once all its requests are answered (it goes back to its assignee's « what's next »). A question the human wants to leave for later stays open: say so and move on.
6. Keep going, item after item, until the queue is empty or the human says to stop. Do not ask whether to continue between items.)~",
       {
           R"~(Decisions: the items waiting for a human's decision (open decision requests). Work them with the human, one item after the other.

1. Read the items with queue_items.
2. Present each item and its question.
3. Record the answer the human gives with resolve_decision.
4. Keep going until the queue is empty.)~",
           R"~(Decisions (comité de direction, scrum, daily): the items waiting for a human's decision. Work them with the human, one item after the other.

1. Read the items with queue_items, then get_item for each one before discussing it.
2. Present the item: its title, who asked, its priority, then the question as written.
3. Record the human's answer with resolve_decision. Only a human resolves a request.
4. Keep going until the queue is empty or the human says to stop.)~",
           R"~(Decisions: executive committee, scrum, daily (comité de direction, scrum, daily) — the items waiting for a human's decision (open decision requests). Work them with the human, one item after the other.

1. Read the items with queue_items, then get_item for each one: its open requests are in `open_decisions`.
2. Present the item: its title and short id, who asked, its priority, then the question as written.
3. State back the answer you are about to record and wait for the human's approval.
4. Record it with resolve_decision(request, answer, participant = the human's participant id).
5. Keep going, item after item, until the queue is empty or the human says to stop.)~",
       }},
      {"refinement",
       R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text. The session can stop at any time and resume later: the state lives in the items, never in the session.

0. At the start of the session, call name_session once, with the surface (voice, text, or agent) and the queue in the name, for example « Claude audio, queue Raffinement ». If this session already has such a name, keep it; do not rename it for each item. One project per session. If the human did not name one, ask, listing the projects (list_items with type project); never pick one yourself. Then work with queue_next(queue, participant, project) and queue_items(queue, project).
1. Take the next ticket with queue_next (it locks it for you and returns that ticket in full; the other suggestions are lightweight summaries). When browsing with queue_items or no_lock, call get_item for a ticket before reading its description or comments. The queue's order pulls from the right: what is closest to done first (to unblock work in progress before opening anything new), then the backlog, then the triage candidates; inside each column, the « what's next » order (release in progress, urgent, overdue, due within 3 days, priority, due date), the manual order last.
2. Before any question: two sentences on what the ticket is about and why it exists, then its status and priority. Say the title, never spell an id unless asked. Read the whole comment thread (get_item) before asking for a decision.
3. A ticket is refined when its description has four sections (headings in English or French): `## Goal` (the problem and why it is worth solving), `## Acceptance criteria` with at least one checkbox `- [ ]` (verifiable, not an intention), `## Business rules` (the product constraints this ticket introduces that outlive it, one bullet each, a new one goes to the repository's register in the same PR; « None. » when it brings no new rule), and `## Release note` with an `EN:` line and an `FR:` line, written for a user. Orvane computes it: get_item shows `refined` and `refinement_gaps` (what is missing). Also suggest Non-goals (what this ticket does not include), never as a blocker. A Non-goal dies with the ticket; a business rule stays true after it is closed: when the human puts a lasting rule under Non-goals, say so and propose to move it.
   A `## Post deploy` checkbox is the exception: use one only for what cannot be checked before the merge (an outside account or console, a migration of real data, a behaviour the simulator cannot reproduce, or an action to do after deployment). Do not add one for a look check, a small fix, or a repeat per surface (Mac, iPhone, Windows). The implementer checks the UI before the PR; a defect found later becomes a new ticket.
4. Every question comes with a default proposal, so the human can answer « yes ». When something said now contradicts a decision written in the ticket, name the difference before writing.
5. Before writing, state back what you understood and wait for the human's confirmation; then write with update_item (description, priority, projects) and comment. Never go to the next ticket without saving the current one.
6. When get_item shows `refined: true` and the human validates: if the ticket is still in backlog, ask the human whether it stays in Backlog or goes to Ready (Ready puts it in front of the agents); never presume the answer, then apply it (set_status ready, or leave it in Backlog). No tag to add: « refined » is computed from the description. Never move a ticket backwards; say the status it ends in.
7. A decision the human cannot take now: request_decision on the ticket (it waits in the Decisions queue) and move on.
8. Other ways out of a ticket: cancel it (the human confirms, the reason as a comment, then set_status cancel); a duplicate (say it in a comment; its contract must agree with its master's); a new ticket when a distinct piece of work appears (create_item, its own contract, and say which ticket it came from).
9. Keep going, ticket after ticket, until the queue is empty or the human says to stop.)~",
       {
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time.

1. Take the next ticket with queue_next.
2. Ask what is missing and write it with update_item.
3. Keep going until the queue is empty.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text.

1. Take the next ticket with queue_next; it locks it for you.
2. Say what the ticket is about, then its status and priority.
3. A ticket is refined when its description has a goal and acceptance criteria.
4. Before writing, state back what you understood and wait for the human's confirmation.
5. Keep going until the queue is empty or the human says to stop.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text.

1. Take the next ticket with queue_next; it locks it for you and returns it in full.
2. Before any question: two sentences on what the ticket is about, then its status and priority.
3. A ticket is refined when its description has `## Goal` and `## Acceptance criteria` with at least one checkbox.
4. Every question comes with a default proposal.
5. Before writing, state back what you understood and wait for the human's confirmation; then write with update_item.
6. Keep going until the queue is empty or the human says to stop.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text. The session can stop at any time and resume later.

1. Take the next ticket with queue_next; it locks it for you and returns it in full.
2. Before any question: two sentences on what the ticket is about and why it exists, then its status and priority.
3. A ticket is refined when its description has `## Goal`, `## Acceptance criteria` with at least one checkbox and `## Release note` with an `EN:` line and an `FR:` line.
4. Every question comes with a default proposal, so the human can answer « yes ».
5. Before writing, state back what you understood and wait for the human's confirmation; then write with update_item and comment.
6. A decision the human cannot take now: request_decision on the ticket.
7. Keep going, ticket after ticket, until the queue is empty or the human says to stop.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text. The session can stop at any time and resume later: the state lives in the items, never in the session.

0. Call name_session once with the surface and the queue in the name.
1. Take the next ticket with queue_next (it locks it for you and returns that ticket in full).
2. Before any question: two sentences on what the ticket is about and why it exists, then its status and priority.
3. A ticket is refined when its description has four sections: `## Goal`, `## Acceptance criteria` with at least one checkbox `- [ ]`, `## Business rules` and `## Release note` with an `EN:` line and an `FR:` line.
4. Every question comes with a default proposal, so the human can answer « yes ».
5. Before writing, state back what you understood and wait for the human's confirmation; then write with update_item and comment.
6. When get_item shows `refined: true`, ask the human whether the ticket goes to Ready.
7. A decision the human cannot take now: request_decision on the ticket and move on.
8. Keep going, ticket after ticket, until the queue is empty or the human says to stop.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text. The session can stop at any time and resume later: the state lives in the items, never in the session.

0. At the start of the session, call name_session once, with the surface and the queue in the name. One project per session: if the human did not name one, ask.
1. Take the next ticket with queue_next (it locks it for you and returns that ticket in full; the other suggestions are lightweight summaries).
2. Before any question: two sentences on what the ticket is about and why it exists, then its status and priority. Say the title, never spell an id unless asked.
3. A ticket is refined when its description has four sections: `## Goal`, `## Acceptance criteria` with at least one checkbox `- [ ]`, `## Business rules` (« None. » when it brings no new rule) and `## Release note` with an `EN:` line and an `FR:` line. get_item shows `refined` and `refinement_gaps`.
4. Every question comes with a default proposal, so the human can answer « yes ».
5. Before writing, state back what you understood and wait for the human's confirmation; then write with update_item (description, priority, projects) and comment.
6. When get_item shows `refined: true` and the human validates, ask whether the ticket stays in Backlog or goes to Ready; never presume the answer.
7. A decision the human cannot take now: request_decision on the ticket (it waits in the Decisions queue) and move on.
8. Other ways out of a ticket: cancel it, mark it a duplicate, or create a new ticket for a distinct piece of work.
9. Keep going, ticket after ticket, until the queue is empty or the human says to stop.)~",
           R"~(Refinement (raffinement): turn draft tickets into executable ones with the human, one ticket at a time.

1. Take the next ticket with queue_next.
2. Read the whole comment thread with get_item before asking anything.
3. Fill in the goal, the acceptance criteria, the business rules and the release note with the human.
4. Write with update_item once the human confirms.
5. Keep going until the queue is empty or the human says to stop.)~",
           R"~(Refinement: turn draft tickets into executable ones with the human, one ticket at a time, by voice or text.

1. Take the next ticket with queue_next, or browse with queue_items and call get_item for a ticket before reading it.
2. Before any question: what the ticket is about and why it exists.
3. A ticket is refined when get_item shows `refined: true`; `refinement_gaps` says what is missing.
4. Every question comes with a default proposal.
5. Before writing, state back what you understood and wait for the human's confirmation.
6. Never move a ticket backwards; say the status it ends in.
7. Keep going, ticket after ticket, until the queue is empty or the human says to stop.)~",
       }},
      {"take_stock",
       R"~(Take stock (status, project update; faire le point, faire un statut, faire une mise à jour ou faire un update d’un projet): when the human asks to take stock of a project (faire le point), give a concise product-manager portrait, from the right of the board to the left.

0. One project at a time. Use the project the human named; if none was named, ask which one, listing projects with list_items(type=project). Reuse this single queue across projects. Call name_session once with the surface and queue, unless already named.
1. Read list_views to get this queue's saved filter and sort. Apply them with list_items, narrowed to the named project (depth=tree, include_unavailable=true). Use these lightweight summaries for the complete portrait: queue_items applies availability, context and participant work-eligibility rules and can hide human-owned validation or blocked work. Do not take or lock any item. Also read list_items(project=project, decision_needed=true, state=open, include_unavailable=true) for open decision requests, including those outside the queue's statuses. Do not impose a limit that silently drops items. Call get_item only when you need to explain an item, a hot spot or the actual decision question; do not read every item in full.
2. Give these four parts, in this order: (1) Next release: what is ready to ship (to_deploy), grouped by its theme; distinguish confirmed release scope from a proposed grouping. (2) Production validation: what awaits the person's validation (post_deploy). (3) Work in progress: in_review then in_progress, with hot spots such as blocked work, waiting for a tool or access, and PRs returned to draft. (4) Decisions awaiting the person: the open requests fetched separately. Say when a part is empty. Never infer production deployment from a merge, or a release date or blocker without evidence.
3. Speak plainly in the human's language. Do not read identifiers or links aloud unless asked. Group related items; explain what matters rather than reciting the board. Keep the initial answer to one short voice-conversation reply (about 150–220 words), then offer detail on request.
4. This is a read-only portrait: do not launch a release, take work, change statuses or resolve decisions. A follow-up action needs the human's request.)~",
       {
           R"~(Take stock (faire le point): when the human asks to take stock of a project, give a concise portrait, from the right of the board to the left.

0. One project at a time; if none was named, ask which one.
1. Read the queue's filter with list_views and apply it with list_items, narrowed to the project. Do not lock any item.
2. Give, in this order: the next release, production validation, work in progress, decisions awaiting the person.
3. Keep it short and in the human's language.
4. This is a read-only portrait: change nothing.)~",
       }},
  };
  // The reference stays valid until the program ends and points to const data, so callers can keep
  // it or pointers into it without copying these long texts. A view's own changes have to live
  // elsewhere, as this table is the same for every store in the process.
  return presets;
}

}  // namespace orvane::queues
