// Catalogue positions 49 to 96: item lists, calendars, features, plans,
// contexts, focus, lists and order, views and queues, statuses and
// participants, item reading, delivery settings, creation, update and triage.
#include "tools/entries.h"
#include "tools/schema.h"

namespace orvane::tools {

using namespace schema;

namespace {

// The item types an agent may list or ask the statuses of (not the release step).
Schema item_type() {
  // list_items (`type` and `types`) and list_statuses share this set, so a type added here opens
  // all three arguments at once. The tools that write a type spell out narrower sets of their own:
  // create_item has no release, set_type has neither release nor triage, and decide_triage takes
  // only task, ticket, bug and project. A new type has to be weighed in each of those.
  return string().one_of({"task", "bug", "ticket", "project", "triage", "milestone", "release", "feature"});
}

// The levels run from lowest to highest, with no value for an empty priority. update_item must
// also be able to clear the field, so it does not use this helper and lists the same four words
// plus null and an empty string. A level added here has to be added there too.
Schema priority_level() { return string().one_of({"low", "medium", "high", "urgent"}); }
// Builds on the plain form, so both offer the same levels. The plain one serves as the element of
// `priorities`, where the array carries the description.
Schema priority_level(std::string_view description) { return priority_level().describe(description); }

}  // namespace

// Appends 48 entries (96 - 49 + 1) at the end of `out` and leaves what is already there alone. The
// order of the push_back calls is the catalogue order, so inserting or moving one shifts the
// positions after it. Each entry joins a tool name, the text an agent reads and the schema of its
// arguments. The names are also route keys, as with plan_goal and resolve_time in
// item_time_calls.cpp, so a rename has to be made on both sides.
void append_item_tools(json::Array& out) {
  // No argument is required, so `{}` is a valid call and the defaults decide: triage candidates,
  // unavailable items and archived tickets stay out until an argument asks for them. Filters
  // narrow one another, so some need a partner: `snoozed` true needs `include_unavailable` true,
  // because snoozed items are not available. `priority_at_least` low is not the same as no filter,
  // as it still drops the items with an empty priority.
  out.push_back(tool("list_items",
      "Lists lightweight summaries of the visible items (excludes deleted ones and those "
      "outside their availability window, unless asked). Summaries include identity, status, "
      "assignment, priority, tags, projects, blockers, open decision request ids and linked PR "
      "states; no description, prompt, comments or activity. Use get_item(id) for the full "
      "detail of an item you need to work on.",
      object()
          .member("type", item_type()
              .describe("triage = the candidates waiting in the Triage view; they are listed "
                       "ONLY when type or types asks for them."))
          .member("types", array_of(item_type())
              .describe("Several types at once (empty = any type but triage)."))
          .member("status", string())
          .member("statuses", strings(
              "Any of these status ids (see list_statuses), e.g. [\"in_review\", "
              "\"to_deploy\"]."))
          .member("state", string()
              .describe("open = status not in the closed group; in_progress = active group past "
                       "its first status (never a project); done = closed group.")
              .one_of({"open", "in_progress", "done"}))
          .member("project", string())
          .member("tag", string())
          .member("parent", string("Only the children of this item."))
          .member("assignee", string())
          .member("assignee_kind", string()
              .describe("me = the participant named in the call (`participant`); agents = "
                       "assigned to any agent; nobody = unassigned.")
              .one_of({"me", "agents", "nobody"}))
          .member("list", string("List ID."))
          .member("inbox", boolean("Only the Inbox view: items in no list and no project."))
          .member("depth", string()
              .describe("How deep `list` or `project` goes: first_level (default) = the items "
                       "placed directly in it, its projects as items; items = the tasks, "
                       "tickets and bugs of it and of every project in it, through "
                       "sub-projects, without the projects, milestones and releases; tree = "
                       "the same with those containers.")
              .one_of({"first_level", "items", "tree"}))
          .member("priority", priority_level("empty by default (ranked as medium)"))
          .member("priority_at_least", priority_level("This priority or higher; an empty priority never matches."))
          .member("priorities", array_of(priority_level())
              .describe("Any of these priorities; an empty priority never matches."))
          .member("due_window", string()
              .describe("Sliding preset on the resolved due date, in the local day: overdue; "
                       "today (+ overdue); next7 = today + 7 days (+ overdue); this_month = "
                       "until the end of the month (+ overdue).")
              .one_of({"overdue", "today", "next7", "this_month"}))
          .member("no_due", boolean("Only items without a due date."))
          .member("due_start", integer("Unix ms"))
          .member("due_end", integer("Unix ms"))
          .member("include_unavailable", boolean())
          .member("include_archived", boolean(
              "Archived tickets too (see archive_items); they are left out by default."))
          .member("without_tags", strings("None of these tags."))
          .member("custom_script", boolean(
              "Only the items with a custom script (a script an outside host runs, KVT-1073)."))
          .member("refined", boolean(
              "Only the refined tickets (true) or the tickets not refined yet (false). « "
              "Refined » is computed from a ticket's description: a `## Goal`, `## Acceptance "
              "criteria` with a checkbox, `## Business rules` with text (« None. » when the "
              "ticket brings no new rule), and a `## Release note` with EN: and FR: lines; a "
              "ticket the QOR-STAVEL bridge made (its description carries the "
              "`qor-stavel:<kind>` marker) is refined as it is created; get_item shows "
              "`refined` and `refinement_gaps`. Other types never match."))
          .member("decision_needed", boolean(
              "Only the items with an open decision request (« Decision needed »): the "
              "decisions waiting for a human."))
          .member("snoozed", boolean(
              "Only the snoozed items (see snooze); they are not available, so pass "
              "include_unavailable too."))
          .member("limit", integer()
              .describe("At most this many items: the first ones of the sort (e.g. sort next + "
                       "limit 5 = the top 5 of what's next).")
              .minimum(1))
          .member("in_context", boolean(
              "Apply your contexts (default false; see list_contexts): hides the items tied to "
              "values of a context whose current value is not among them; items tied to no "
              "value of a context are never hidden by it. An item's values include the ones it "
              "inherits from its projects and parent items, then from its list "
              "(`inherited_contexts`). whats_next always applies them."))
          .member("sort", string()
              .describe("order: the manual order (see reorder). next: the common order (release "
                       "in progress, urgent, overdue, due within 3 local days, priority with "
                       "empty = medium, due date; the manual order breaks the ties); "
                       "from_right: the board's statuses right to left, the common order "
                       "inside each; smart_next: the agent's score, then the common order; "
                       "board: the apps' board order, priority bands (empty = medium), the "
                       "manual order inside each.")
              .one_of({"order", "priority", "due", "due_desc", "title", "next", "from_right",
                       "smart_next", "board"}))));

  // The 1209600000 in `end` is 14 days × 86400 seconds × 1000 ms, a fixed length that a daylight
  // saving change does not stretch. `events` is required even when there are none, because an
  // empty array is a real reading that clears the snapshot. As the whole snapshot is replaced, an
  // event left out of a partial reading would vanish from it. An attendee needs only a name; an
  // unknown answer is null.
  out.push_back(tool("replace_assistant_calendar",
      "Replaces the entire read-only assistant calendar snapshot, including when events is "
      "empty. Never creates items. Read every calendar and expand recurring occurrences for "
      "the next 14 days before calling; never submit an incomplete or failed reading. "
      "start/end and event dates are Unix milliseconds; end = start + 14 days, start within "
      "the past day. Include each event's organizer and guests with their answer (attendees), "
      "never rooms or resources; omit private descriptions and links. Available in the local "
      "folder write queue.",
      object()
          .member("start", integer("Start of the 14-day reading, Unix milliseconds."))
          .member("end", integer("start + 1209600000."))
          .member("events", array_of(object()
                  .member("id", string())
                  .member("title", string())
                  .member("start", integer())
                  .member("end", integer())
                  .member("location", typed_or_null("string"))
                  .member("all_day", boolean())
                  .member("attendees", array_of(object()
                          .member("name", string())
                          .member("email", typed_or_null("string"))
                          .member("response", typed_or_null("string")
                              .one_of_or_null({"accepted", "declined", "tentative", "needs_action"}))
                          .member("organizer", boolean())
                          .required({"name"}))
                      .max_items(500))
                  .required({"id", "title", "start", "end"}))
              .describe("The complete reading, at most 5000 events. Each is an object: id "
                       "(string, unique and stable per calendar and occurrence), title "
                       "(string), start and end (integers, Unix milliseconds; an all-day event "
                       "ends at the last millisecond of its last day), location (string or "
                       "null, optional), all_day (boolean, optional), attendees (array, "
                       "optional: the organizer and the guests, never rooms or resources; each "
                       "an object with name (string, the display name, else the address), "
                       "email (string or null), response (accepted, declined, tentative, "
                       "needs_action, or null when unknown) and organizer (boolean, true for "
                       "whoever organized it)).")
              .max_items(5000))
          .required({"start", "end", "events"})));

  // The four ids named in the text are the ones set_feature accepts, so a feature added to one
  // entry has to reach the other. The last sentence matters to agents: with `software_development`
  // off, create_item still takes a ticket, which the app then does not show.
  out.push_back(tool("list_features",
      "Orvane's optional features (Settings › Features): `software_development` (the ticket "
      "and bug types and their workflow: refinement, QA, release), `smart_next` (the sort by "
      "an agent's score), `triage` (the Triage view of the candidates and suggestions, and the "
      "preset prompt for the user's agent) and `claude_sessions` (the mirror of the computer's "
      "Claude Code sessions, in the Mac and desktop apps). Each with `enabled` and who last "
      "changed it. A feature only shapes the app's interface: the tools accept every type "
      "whatever the features.",
      object()));

  // `enabled` states the wanted end state and is not a toggle, so repeating a call asks for the
  // same thing. Hiding is not deleting: the tickets are still there when `software_development` is
  // turned on again, and the count in the answer lets the caller tell the user how much goes out
  // of sight.
  out.push_back(tool("set_feature",
      "Turns a feature on or off for every device (it shows in the settings' history under "
      "your name). Turning `software_development` off hides the tickets and bugs from the app "
      "(nothing is deleted): the answer gives how many open ones get hidden.",
      object()
          .member("feature", string()
              .one_of({"software_development", "smart_next", "triage", "claude_sessions"}))
          .member("enabled", boolean())
          .member("participant", string("Who changes it (recorded as the author)."))
          .required({"feature", "enabled"})));

  // The answer is instructions, not data, as with smart_next_procedure, which is why it takes no
  // arguments. line_to_item is the call that carries out one of its steps, turning a checklist
  // line into a child item.
  out.push_back(tool("plan_procedure",
      "Plans: how to keep a long plan (several sessions, several days) in Orvane as a "
      "checklist in an item's description, when to turn a line into a child item, and the « "
      "where I am, next step » comment at the end of each session. Read it before writing a "
      "plan.",
      object()));

  // The match is on the text alone: for `- [ ] Call the bank` the caller passes `Call the bank`.
  // `type` is required here, where create_item falls back to task, and its set has no triage,
  // release or feature. By the parent rule stated in create_item, a ticket or a bug never goes
  // inside a ticket or a bug, so a line of a ticket becomes a task.
  out.push_back(tool("line_to_item",
      "Turns a checklist line of an item's description into a child item: the line's text "
      "becomes its title, it goes in the parent's list or project, the parent relation is set, "
      "and the line becomes a link to it whose box follows it (closing the child checks the "
      "line). The line is found by its text. Returns the child.",
      object()
          .member("id", string("The parent item: id or short id (TD-7K3F)."))
          .member("line", string("The line's text, without the box (`- [ ] `)."))
          .member("type", string().one_of({"task", "ticket", "bug", "project", "milestone"}))
          .member("participant", string("Who does it (recorded as the author)."))
          .required({"id", "line", "type"})));

  // The 0 to 100 range in this text is the one set_smart_score bounds with minimum and maximum, so
  // the two change together. The scores reach further than one sort: list_items uses them for
  // `smart_next`, and enter_focus builds its short list in that order.
  out.push_back(tool("smart_next_procedure",
      "Smart next: how to score the open items (0 to 100, with a short reason) so the « Smart "
      "next » sort can order them. Read it before scoring; the priority rules are the user's, "
      "not Orvane's.",
      object()));

  // Both ends of the range are valid. An equal score is ignored as a whole: with 70 and « due soon
  // » stored, sending 70 and « blocks the release » keeps the old reason, so a new reason needs a
  // different score. The length limit of `reason` is given in its text, while the score's range is
  // in the schema as well.
  out.push_back(tool("set_smart_score",
      "Writes an item's Smart next score (0 to 100, higher first) and the one sentence that "
      "says why. Orvane records when and who; a different score replaces it, and the score the "
      "item already has changes nothing, its reason included. On a recurring item it scores "
      "the current occurrence only: once that occurrence is completed, the next one has no "
      "score until it is scored again. Follow smart_next_procedure.",
      object()
          .member("id", string("Item id or short id (TD-7K3F)."))
          .member("score", integer()
              .minimum(0)
              .maximum(100))
          .member("reason", string(
              "One short sentence (at most 300 characters), in the user's language."))
          .member("participant", string("Who scores (recorded as the author)."))
          .required({"id", "score", "reason"})));

  // With `ctx-weather` set to `ctx-weather-rain`, a task tied only to `ctx-weather-sunny` is
  // hidden, a task tied to both values shows, and so does a task with no weather value. The ids
  // listed here are what set_context, enter_focus and the tools that create, rename or delete a
  // value take, so this read comes before those calls. rename_context_value can change a value's
  // name, so callers keep the id.
  out.push_back(tool("list_contexts",
      "The contexts (global filter facets: Place, Weather, Domain, plus the user's own) with "
      "their values and their current value. A task tied to values of a context is hidden "
      "while that context has a current value that is not among them; a task tied to no value "
      "of a context is never hidden by it. The current value is the caller's own: an agent's "
      "setting (none: it hides nothing, whatever the human chose in the apps), a human's the "
      "one the apps show; a connection with no profile has none. Built-in contexts and values "
      "have fixed ids (`ctx-place`, `ctx-weather`, `ctx-work`, `ctx-weather-sunny`, "
      "`ctx-weather-rain`, `ctx-work-work`, `ctx-work-personal`, `ctx-work-chores`) and "
      "English default names. `ctx-work` is the Domain context. Focus mode is not a context: "
      "see focus_status.",
      object()));

  // An agent that sets `ctx-place` changes what its own whats_next hides and nothing on the
  // human's screen. Clearing is written as an explicit null, hence the type string or null. A
  // context has one current value, so a second call replaces the first and does not widen the
  // filter.
  out.push_back(tool("set_context",
      "Sets your own current value of a context (the filter in force for your calls; a human's "
      "is the one the apps show), or clears it with null (the context then hides nothing for "
      "you). It changes no one else's: the current value of another participant is set in the "
      "app, on their view. The value must belong to that context. whats_next never suggests a "
      "task hidden by your current contexts.",
      object()
          .member("context", string("Context id (see list_contexts)."))
          .member("value", typed_or_null("string")
              .describe("Value id of that context, or null for none."))
          .member("participant", string())
          .required({"context"})));

  // Losing the tie makes an item more visible, not less: a task tied only to the removed value is
  // then tied to no value of that context, so the context no longer hides it. When the removed
  // value was the current one, the context is left without a current value and hides nothing.
  out.push_back(tool("delete_context_value",
      "Removes a context value, including the built-in values of Domain. Items lose this tie "
      "and a removed current value leaves no current selection. Built-in Weather values cannot "
      "be removed.",
      object()
          .member("value", string("Value id (see list_contexts)."))
          .member("participant", string())
          .required({"value"})));

  // Ties are held by id: once « Chores » becomes « Errands », the tasks tied to `ctx-work-chores`
  // still are, and calls that pass this id need no change. `value` picks the row and `name` is its
  // new label, so both are required.
  out.push_back(tool("rename_context_value",
      "Renames a context value (e.g. the Domain value « Chores »). Its id and the tasks tied "
      "to it stay.",
      object()
          .member("value", string("Value id (see list_contexts)."))
          .member("name", string())
          .member("participant", string())
          .required({"value", "name"})));

  // enter_focus and extend_focus answer in this same shape, so a field changed here concerns them
  // too. A caller has three cases to tell apart: `focus` null (no focus), `finished` true (the
  // time is over but the focus is still there, waiting for an answer) and a running one. Null in
  // `until` and `remaining_ms` means a focus with no duration, not one that has ended. Closed rows
  // stay in `items`, so `active` need not be the first row.
  out.push_back(tool("focus_status",
      "The Focus mode now: `focus` is null when there is none, else its `domain` (a value of "
      "`ctx-work`), `until`, `remaining_ms` (the time it has left, both null with no duration) "
      "and `finished` (its end has passed and the end screen waits for an answer). `items` is "
      "the short list the apps show, in order: each row has the `item`, `fits` (false = it no "
      "longer fits in the time left, grayed), `active` (the first open row) `done` (closed "
      "since it was shown, or an occurrence completed in this focus) and "
      "`completed_occurrence` (that occurrence, for a recurring item). Reads only.",
      object()));

  // With `minutes` 90 and items that have no estimate, three fill the time (3 × 30 = 90). With no
  // `minutes` there is no time to fill, so the list stops at 5 items. The minimum of 1 means zero
  // cannot stand for « no duration »: the argument is left out instead. The focus applies to every
  // device, while the caller's `ctx-work` value is not touched, so exit_focus has nothing to put
  // back there.
  out.push_back(tool("enter_focus",
      "Enters Focus mode on a domain, on every app and device: they then show only the short "
      "list, the item's page and the timer. The list takes the open items of the domain a "
      "person can do now, in the Smart next order, and fills the time; an item with no "
      "estimated duration counts for 30 minutes; with no `minutes` it shows 5 items. Leaves "
      "the current value of `ctx-work` as it is. Returns the same as focus_status.",
      object()
          .member("domain", string("A value id of `ctx-work` (see list_contexts)."))
          .member("minutes", integer()
              .describe("How long the focus lasts; absent = no duration.")
              .minimum(1))
          .member("participant", string())
          .required({"domain"})));

  // The new end counts from the moment of the call, not from the old end: with 20 minutes left,
  // `minutes` 30 leaves 30 and not 50, and `minutes` 10 shortens the focus. Nothing is required,
  // but an empty call is not neutral: it takes the end away.
  out.push_back(tool("extend_focus",
      "Gives the running focus a new end, `minutes` from now, or no duration when absent; what "
      "it already showed stays. Returns the same as focus_status.",
      object()
          .member("minutes", integer().minimum(1))
          .member("participant", string())));

  // It can be repeated, as it does nothing once the focus is gone, so a caller need not read
  // focus_status first. It takes neither a domain nor an id because the focus is one for all the
  // apps and devices.
  out.push_back(tool("exit_focus",
      "Leaves Focus mode: the apps go back to their normal interface and nothing else changes. "
      "Nothing happens with no focus.",
      object()
          .member("participant", string())));

  // Adding a value neither makes it current nor ties a task to it, so it hides nothing by itself;
  // the returned id has to go into a second call. In update_item `contexts` is the whole set: to
  // add « Chalet » to a task already tied to another place, send both ids.
  out.push_back(tool("create_context_value",
      "Adds a value to a context (e.g. a place « Chalet » in `ctx-place`). Returns its id, to "
      "tie tasks to it (`contexts` of create_item / update_item) or to make it current "
      "(set_context).",
      object()
          .member("context", string())
          .member("name", string())
          .member("participant", string())
          .required({"context", "name"})));

  // Inheritance stops kind by kind: an item that takes a place from its project takes none from
  // its list, but may still take a Domain value there. Group ids and list ids are not
  // interchangeable: create_list takes a group in `group`, while list_items, update_item and
  // reorder take lists. The Inbox has no row here, so list_items asks for it with `inbox` and
  // reorder with the word « inbox ».
  out.push_back(tool("list_lists",
      "The lists and the list groups (Inbox is a view, not a list: see list_items with inbox). "
      "A list's `contexts` are the context values its items inherit after their projects' (a "
      "group carries none).",
      object()));

  // Only the name is required. The text promises no reuse by name, as create_participant does for
  // agents, so a caller looks in list_lists before creating. Work meant for an agent goes through
  // `assignee` with a participant id, not into a list that bears its name.
  out.push_back(tool("create_list",
      "Creates a list (a place where items live, shown in the apps' left menu), at the end of "
      "the lists. Optional color (#rrggbb; default #356885) and group (a list group id, see "
      "list_lists). Returns its id, for the `list` of create_item / update_item. An agent is "
      "not a list: it is a participant (create_participant).",
      object()
          .member("name", string())
          .member("color", string("#rrggbb"))
          .member("group", string("List group id (see list_lists)."))
          .required({"name"})));

  // From A, B, C, D the ids [C, A] give C, A, B, D: the items named come first, the others keep
  // their old order. Under the next sort the change may not show at all, since an urgent item
  // still comes before a medium one placed above it by hand. `container` takes three kinds of
  // value in one string, so the word « inbox » stands in for the id the Inbox view does not have.
  out.push_back(tool("reorder",
      "Sets the manual order of items in a list, a project or the Inbox view (the order the "
      "apps show in Manual sort, and list_items with sort = order). In the next, smart_next "
      "and from_right sorts it only breaks ties: there items are ordered first by the common "
      "order (release in progress, urgent, overdue, due within 3 days, priority, due date) and "
      "the manual order decides only among items equal on all of these. The items named go, in "
      "this order, to the top of the container; the others keep their order after them: pass "
      "every item for a complete order. Each item must be in the container (see update_item "
      "`list` to move an item into a list first). Returns lightweight summaries of the "
      "container's items in their new order; use get_item(id) for full detail.",
      object()
          .member("container", string(
              "List ID (see list_lists), project ID or short id, or \"inbox\" for the Inbox "
              "view."))
          .member("ids", strings(
              "Item IDs or short ids (TD-7K3F), in the wanted order; at least one, no repeats."))
          .member("participant", string("Who reorders (recorded as the author)."))
          .required({"container", "ids"})));

  // A view's `filter` may hold `layout` and `whats_next`, which list_items has no arguments for,
  // so it cannot always be passed on as it is. queue_items runs the view itself for the
  // participant named. Views and queues are the same rows, and a protocol is the only difference
  // between them, so a view's id works where `queue` is asked for.
  out.push_back(tool("list_views",
      "The saved views of the apps (a name + an items filter + an order mode, in the order of "
      "the left menu). Read-only: views are made in the apps. `filter` has the shape of "
      "list_items' arguments, plus `layout` (list, the default, or board: how the apps show "
      "it, never what matches); `sort` is one of order (the manual order) / priority / due / "
      "due_desc (latest due date first) / title / next (the « what's next » ranking, the same "
      "common order) / from_right (the board right to left, closest to done first, the common "
      "order inside each status). A view may carry a `protocol`, how to work its items: a view "
      "with a protocol is what was called a queue before (list_queues lists them, "
      "queue_protocol reads one, queue_items / queue_next work any view, with or without a "
      "protocol). In `filter`, assignee_kind me means whoever reads the view (you, through the "
      "MCP), and whats_next true selects what whats_next would serve you, so one view serves "
      "each participant their own items.",
      object()));

  // The calls follow an order: this one to find the queue, queue_protocol to learn how to work it,
  // then queue_items to look or queue_next to take. The count and the first line of the protocol
  // serve to choose a queue, not to work it. A view without a protocol is not listed here, yet
  // queue_items and queue_next take it; its id comes from list_views.
  out.push_back(tool("list_queues",
      "The views with a protocol (what was called « queues » before; the tools keep the word): "
      "saved views that come with the instructions for working their items, one at a time "
      "(e.g. « What's next », the work served to you; « Decisions », the items waiting for a "
      "human's decision; « Refinement », the tickets to refine). They are added and edited in "
      "the apps' left menu, like any view (list_views lists them all). Each has its id, name, "
      "the number of items in it and the first line of its protocol. When a human asks to work "
      "a queue (« let's do the decisions »), read its protocol with queue_protocol first, then "
      "follow it.",
      object()));

  // Null means different things in different fields: a null protocol says that the view has none,
  // while a null `protocol_preset` beside a text says that the text is the queue's own. Because
  // nothing is locked, get_item can send the reader here through `refinement_help` for a ticket
  // already in hand, without a queue item being taken.
  out.push_back(tool("queue_protocol",
      "The protocol of any view with a protocol, a « queue » (What's next, Decisions, "
      "Refinement, or one a user wrote; null for a view without one): how to work it with a "
      "human, step by step. Follow it when you work the queue. A plain read: it locks nothing "
      "and takes no item, so you may read it without working the queue (e.g. to complete a "
      "ticket get_item says is not refined). Written by a human in the apps (read-only here); "
      "`protocol_at` / `protocol_by` say when and by whom it was last written; "
      "`protocol_preset` names the preset (whats_next, decisions, refinement, take_stock) "
      "whose current text it follows, until a person writes another text: then null, and the "
      "protocol is the queue's own.",
      object()
          .member("queue", string("Queue id or name (see list_queues)."))
          .required({"queue"})));

  // The view's filter is only the first step: availability, the participant's current contexts and
  // the rules for agents then remove more rows. Two participants may therefore get different items
  // from one queue, which is why `participant` is required even for a read. A row listed here is
  // not held for the caller; queue_next is the call that locks one.
  out.push_back(tool("queue_items",
      "Lightweight item summaries of a queue (no description, prompt, comments or activity; "
      "use get_item(id) for full detail), in its order (its view's filter and order mode), for "
      "this participant. An item not available yet (« date from » in the future) or hidden by "
      "your current context is never in it. Agents see open decisions in a queue filtered to "
      "Decision needed. Other queues hide from agents the items assigned to a human or "
      "awaiting a decision, and the tickets that are not refined, except a queue that selects "
      "those tickets to refine them.",
      object()
          .member("queue", string("Queue id or name (see list_queues)."))
          .member("participant", string("ID of the participant reading the queue."))
          .member("project", string(
              "Only this project's items (a session that works one project, e.g. refinement)."))
          .required({"queue", "participant"})));

  // With A, B and C free, in that order, A is locked and returned in full, while B and C come as
  // summaries and stay free for another session. With `no_lock` true nothing is locked, so nothing
  // comes in full either. `utc_offset_min` serves a human's lock, which ends with the local day:
  // taken at 22:00 it lasts 2 hours, where an agent has 60 minutes at any time of day.
  out.push_back(tool("queue_next",
      "The items of a queue you may take now (not locked by another session), in the queue's "
      "order, and LOCKS the first one for this session (60 min for an agent, the end of the "
      "local day for a human): a write, not a plain read. Only the first item locked by this "
      "call is returned in full; the rest, and all items with no_lock true, are lightweight "
      "summaries. Use get_item(id) for full detail. Unlike whats_next it follows the queue "
      "protocol. Agents see open decisions in a queue filtered to Decision needed. Other "
      "queues never give an agent an item assigned to a human or awaiting a decision, nor a "
      "ticket that is not refined, except a queue that selects those tickets to refine them. "
      "Your current context applies, as in queue_items.",
      object()
          .member("queue", string("Queue id or name (see list_queues)."))
          .member("participant", string("ID of the participant (human or agent) working the queue."))
          .member("project", string(
              "Only this project's items (a session that works one project, e.g. refinement)."))
          .member("no_lock", boolean("True to look without locking."))
          .member("utc_offset_min", integer(
              "Local time zone in minutes (a human's lock ends at the end of their day)."))
          .required({"queue", "participant"})));

  // The order is part of the answer: the first row is where an item of this type starts, and where
  // set_type sends an item whose status the new type does not have. The groups are what `state` in
  // list_items is built on: open covers preparation and active, done is closed. The ids go into
  // `status` or `statuses` there.
  out.push_back(tool("list_statuses",
      "Statuses of an item type, in order: id, label, color and group (preparation / active / "
      "closed). The first is the initial status.",
      object()
          .member("type", item_type())
          .required({"type"})));

  // Reuse by name is promised for agents only, so an agent may call this at each start and get the
  // same identity back, while a caller checks list_participants before adding a human or a
  // service. An archived agent is not a match: its name makes a new participant. update_item
  // refuses a service as assignee, so the type decides whether work can be given to it.
  out.push_back(tool("create_participant",
      "Creates a participant: a human, an agent, or a service (a technical identity such as a "
      "bridge: it signs its writes but is never assigned nor served a task). An agent with the "
      "name of a non-archived agent returns that agent instead of creating a second one.",
      object()
          .member("type", string().one_of({"human", "agent", "service"}))
          .member("name", string())
          .member("capabilities", strings())
          .required({"type", "name"})));

  // Items name their assignee by id, so a new name needs no change to them. An agent that finds
  // itself through create_participant has to use the new name from then on, since the old one no
  // longer matches and would create a second agent. A name made of spaces is empty once trimmed
  // and is refused.
  out.push_back(tool("rename_participant",
      "Renames a participant (human or agent): the title of its view in the left pane. The "
      "name is trimmed and must not be empty.",
      object()
          .member("id", string("ID of the participant (see list_participants)."))
          .member("name", string())
          .required({"id", "name"})));

  // The color has the same form as in create_list, two hex digits each for red, green and blue:
  // #356885 is 53, 104, 133. The default belongs to the apps and applies while no color is set.
  // The color changes how the participant's view looks, not its name or what is assigned to it.
  out.push_back(tool("recolor_participant",
      "Sets the color of a participant (human or agent): the color of its view in the left "
      "pane. Until one is set the apps use their default (purple for an agent).",
      object()
          .member("id", string("ID of the participant (see list_participants)."))
          .member("color", string("#rrggbb"))
          .required({"id", "color"})));

  // Say B is blocked by A. By default B waits until A is closed; with A's id also in
  // `relations.blocked_by_implementation`, B is free once A reaches To Deploy. `blocked` and
  // `blockers` already have this worked out, so callers read them and do not rebuild it from the
  // relations. When `series.state` is `archived`, a change to the series goes to the item in
  // `active_occurrence`. show_item gives the same result, so its text leans on this entry.
  out.push_back(tool("get_item",
      "A full item (comments, relations, raw time, short id). A project also has `github_repo` "
      "and `stavel`: its QOR-STAVEL settings, last doctor result (checks, states, details and "
      "run time), setup state and steps. A feature has `flag_state` once the box's runner read "
      "its flag in the project's flag service (PostHog): `active`, `audience` (one entry per "
      "condition: everyone, a group of the service such as Alpha or Beta, users, or another "
      "rule, each with its `rollout` %) and the flag's `url`; Orvane never sets it. Accepts an "
      "id or a short id (TD-7K3F). A « blocked by » relation waits for the blocker's release "
      "(closed) unless its id is also in `relations.blocked_by_implementation`: then it waits "
      "only for its implementation (To Deploy or later); `relations.blocks_implementation` is "
      "the inverse. `blocked` / `blockers` already apply the kind. `urgent_hidden`: the apps "
      "do not display this item's « Urgent » (a release, or an item working for a release in "
      "progress); its `priority` still ranks it. `contexts` are the item's own context values; "
      "`inherited_contexts` (`{value, from}`) the ones it takes from its projects and parent "
      "items, then from its list (`from` is then the list), kind by kind (a kind it has values "
      "of, or a nearer source has, is not inherited); `outside_context` reads both. A ticket "
      "not refined yet lists what it misses in `refinement_gaps` and has `refinement_help`: "
      "the queues whose protocol says how to complete it (`{id, name}`: the queues that hold "
      "it, those for unrefined tickets first; if none, the queues that select unrefined "
      "tickets) and the call that reads it, `queue_protocol`. A recurring series has no "
      "separate model: its rule is `recurrence` on its active occurrence, and an occurrence of "
      "a series has `series`: `state` `active` (this item holds the series: change its rule, "
      "pause it or delete it here), `archived` (a past occurrence, closed with its own "
      "history; `active_occurrence` `{id, short_id}` names the one to act on, null once the "
      "series is over) or `deleted`. Use this tool to read an item; to show items to a person, "
      "use show_item or show_items.",
      object()
          .member("id", string())
          .required({"id"})));

  // With two files named `notes.pdf` on one item the name no longer picks one, and the id is
  // needed. The refusals call for different reactions: `blob_missing` may pass after a sync,
  // `too_large` will not change on a retry. 20 MiB is 20971520 bytes, and base64 writes 4
  // characters for each 3 bytes, so the largest `content` is about 28 million characters.
  out.push_back(tool("read_attachment",
      "The content of a file attached to an item (get_item lists them in `attachments`: id, "
      "name, type, size, sha256 hash), in base64 (`content`), checked against its hash before "
      "it is returned. `attachment` is the attachment's id, or its name when no other "
      "attachment of the item has it. Granted with get_item only: a key that cannot read the "
      "item cannot read its files. An image also comes as an image the client can show. "
      "Refused when the file is not on this device yet (`blob_missing`: it arrives with the "
      "next sync), when its bytes do not match its hash (`blob_mismatch`), or past 20 MiB "
      "(`too_large`).",
      object()
          .member("id", string("Item id or short id (TD-7K3F)."))
          .member("attachment", string(
              "The attachment's id (get_item `attachments[].id`), or its name."))
          .required({"id", "attachment"})));

  // One id that cannot be archived stops the whole call: two tickets and a task together archive
  // nothing. A last comment has to be written before archiving, because a comment written
  // afterwards makes the ticket active again. A reader checks `archive_loaded` before taking an
  // absent description for an empty one.
  out.push_back(tool("archive_items",
      "Archives tickets, one or several, all of them or none: they leave the lists, whats_next "
      "and the shared sync files, and stay reachable by get_item, search and list_items with "
      "include_archived. Any later row on a ticket (an edit, a comment) brings it back as "
      "active; restore_item does so on purpose. A ticket closed for a month is archived "
      "without asking. Only tickets are archived. get_item on an archived ticket whose files "
      "this device has not read yet answers `archive_loaded: false` with what is kept of it "
      "(no description, no comments): its files are read at the next sync, ask again after it.",
      object()
          .member("ids", strings()
              .describe("Ticket ids or short ids (TD-7K3F).")
              .min_items(1))
          .required({"ids"})));

  // It takes one id where archive_items takes several, so bringing back a group means one call for
  // each ticket. An edit or a comment would also bring a ticket back, but would leave a change on
  // it; this call restores it without one.
  out.push_back(tool("restore_item",
      "Brings an archived ticket back as active. Its files stay on the cloud; every device "
      "reads them once at its next sync.",
      object()
          .member("id", string("Ticket id or short id (TD-7K3F)."))
          .required({"id"})));

  // The result is get_item's, so a host that does not draw items still hands the agent the full
  // item. What differs is the purpose: the tool's name tells a host that the item is meant for a
  // person's eyes. A change to get_item's answer shows here as well.
  out.push_back(tool("show_item",
      "Shows one item to a person: a host that supports it draws the item in the conversation. "
      "The same result as get_item, which is the tool to read an item. Accepts an id or a "
      "short id (TD-7K3F). To show several items, use show_items.",
      object()
          .member("id", string())
          .required({"id"})));

  // Unlike archive_items it goes on when some ids fail: [A, X, A] with X unknown gives one summary
  // of A and puts X in `unresolved`. Rows cannot be matched to ids by position, since repeats and
  // unknown ids have no row of their own. These are summaries, where show_item carries the full
  // item.
  out.push_back(tool("show_items",
      "Shows several items to a person: a host that supports it draws one block, each item on "
      "two lines. Returns lightweight `items` summaries (no description, comments or "
      "activity), in the order asked and once each, and `unresolved`, the ids that name no "
      "item (the others are still shown). Accepts ids or short ids (TD-7K3F). To read an item, "
      "use get_item.",
      object()
          .member("ids", strings()
              .describe("Item ids or short ids.")
              .min_items(1))
          .required({"ids"})));

  // `repository` is required and may be null, so clearing is something the caller states, not the
  // effect of an argument left out. A blank string clears as well. The value is normalized before
  // it is kept, so `github_repo` in get_item may not read exactly as it was sent.
  out.push_back(tool("set_github_repository",
      "Sets or clears a project's GitHub repository. `repository` is `owner/name` (normalized "
      "and validated as in the apps), or null / blank to clear it. This does not open a pull "
      "request.",
      object()
          .member("id", string("Project id or short id."))
          .member("repository", typed_or_null("string")
              .describe("GitHub repository owner/name, or null to clear it."))
          .member("participant", string("Who makes the change (the author of the facts)."))
          .required({"id", "repository"})));

  // The settings are replaced as a whole, so a caller reads `stavel` with get_item, changes what
  // it needs and sends everything back. Eleven members are required, seven of them nullable, so an
  // empty one is stated as null. The other eight may be absent, which means none and not
  // unchanged: leaving out `co_owners` drops the co-owners. The two maps have free keys, an angle
  // or a login, with participant ids as values; a login not in `coordinators_github` loses its
  // entry.
  out.push_back(tool("set_stavel",
      "Only a human project owner through a person’s key or app may change these settings; "
      "agents and shared keys are refused. A human initializes an unconfigured project. Turns "
      "QOR-STAVEL on or off and replaces every one of its project settings atomically. "
      "`settings` is the complete StavelSettings object: enabled, product, test_command, "
      "owner, owner_github, coordinator, coordinators_github, fix_assignee, "
      "automation_assignee, automation_workflow_assignee, escalation_assignee, "
      "release_note_writer, release_note_reviewer, human_reviewer, review_angles, "
      "release_angles, release_angle_reviewers and coordinator_assignees; release_note_writer "
      "and release_note_reviewer are participant ids or null, and an absent one is null; "
      "release_angle_reviewers maps a release angle key to the participant id who reviews it "
      "(an angle with none goes to the coordinator; absent = none), written only into the "
      "instance overlay, never into the repository; coordinator_assignees maps a login of "
      "coordinators_github to the participant id who receives the consolidation of the PRs "
      "that coordinator approves (review.coordinator_assignees, which qor-stavel 1.20 requires "
      "for each agent `<slug>[bot]` once there are several; an entry for a login not in "
      "coordinators_github is dropped; absent = none), instance overlay only. "
      "automation_assignee, automation_workflow_assignee and escalation_assignee are saved at "
      "once and reach the instance overlay only from qor-stavel 2.3.0 on (an older one refuses "
      "those tables). Every participant field takes a person or an agent, never a service. "
      "Invalid input names its field; nothing is written on an error. This does not open a "
      "setup or upgrade pull request.",
      object()
          .member("id", string("Project id or short id."))
          .member("settings", object()
              .closed()
              .member("enabled", boolean())
              .member("product", typed_or_null("string"))
              .member("test_command", typed_or_null("string"))
              .member("owner", typed_or_null("string").describe("The first release owner."))
              .member("co_owners", strings(
                  "The other release owners (participant ids), after owner; absent = none. Any "
                  "owner, or the coordinator, may abandon a release."))
              .member("owner_github", typed_or_null("string"))
              .member("coordinator", typed_or_null("string"))
              .member("coordinators_github", strings())
              .member("fix_assignee", typed_or_null("string")
                  .describe("Participant id who receives the blocking release fixes "
                           "(release.fix_assignee)."))
              .member("automation_assignee", typed_or_null("string")
                  .describe("Participant id who receives the ticket of a PR an App or a bot "
                           "opens (automation.assignee); absent = none."))
              .member("automation_workflow_assignee", typed_or_null("string")
                  .describe("Participant id who receives instead those PRs that change the "
                           "workflows (automation.workflow_assignee); absent = none."))
              .member("escalation_assignee", typed_or_null("string")
                  .describe("Participant id who receives a ticket the bridge cannot move on "
                           "(escalation.assignee); absent = none."))
              .member("release_note_writer", typed_or_null("string")
                  .describe("Participant id who writes each release's unified release note "
                           "(release.note_writer)."))
              .member("release_note_reviewer", typed_or_null("string")
                  .describe("Participant id who reviews it (release.note_reviewer)."))
              .member("human_reviewer", typed_or_null("string"))
              .member("review_angles", strings())
              .member("release_angles", strings())
              .member("release_angle_reviewers", object()
                  .describe("Release angle key → participant id of its reviewer (the angle's "
                           "assignee in the instance overlay); an angle with none goes to the "
                           "coordinator.")
                  .values(string()))
              .member("coordinator_assignees", object()
                  .describe("Coordinator GitHub login (one of coordinators_github, an App as "
                           "<slug>[bot]) → participant id who receives the consolidation of "
                           "the PRs it approves (review.coordinator_assignees in the instance "
                           "overlay).")
                  .values(string()))
              .required({"enabled", "product", "test_command", "owner", "owner_github", "coordinator",
                         "coordinators_github", "fix_assignee", "human_reviewer", "review_angles",
                         "release_angles"}))
          .member("participant", string("Who makes the change (the author of the facts)."))
          .required({"id", "settings"})));

  // The call records a request and does not wait for the check, so its return says nothing of the
  // outcome. A get_item made before the runner's next pass still shows the earlier result; the run
  // time in it tells the two apart.
  out.push_back(tool("request_stavel_check",
      "Requests a QOR-STAVEL doctor check for a project. The runner performs it on its next "
      "pass; read get_item afterwards for the recorded result. This does not open a setup or "
      "upgrade pull request.",
      object()
          .member("id", string("Project id or short id."))
          .member("participant", string("Who requests the check (the author of the fact)."))
          .required({"id"})));

  // The handler is in item_time_calls.cpp: it checks the item, then answers both outputs under
  // `time`. Callers read that and not the dates they wrote, because a date may be relative: an
  // availability of -86400000 ms from the item's own due date opens it one day before. Unknown is
  // a possible answer, so a caller cannot count on an interval.
  out.push_back(tool("resolve_time",
      "Resolved due date and availability (interval + confidence, or unknown). The only way to "
      "read time.",
      object()
          .member("id", string())
          .required({"id"})));

  // The ids listed here are what `assignee` and `participant` take in the other entries. `type` is
  // worth reading before assigning, because services are listed among the humans and agents and
  // update_item refuses one as assignee.
  out.push_back(tool("list_participants",
      "Known humans, agents and services, each with its `type`. A service (such as the "
      "`qor-stavel` bridge) signs its writes but is never assigned nor served a task.",
      object()));

  // Only `title` is required by the schema; the rules that depend on the type are in the texts:
  // triage needs `source`, a recurrence needs `due`, `flag` is for features and `prefix` for
  // projects. For a weekly rule due on Monday and done on Wednesday, base due gives the next
  // Monday and base completion the next Wednesday. With `carry_over`, a goal of 3 a week done once
  // starts the next week at 3 + 2 = 5.
  out.push_back(tool("create_item",
      "Creates an item (type task by default). An agent's plan becomes a parent + children. A "
      "candidate for a human to accept or reject is type triage, with its source (required for "
      "that type): it waits in the app's Triage view, never in the Inbox, and is never served "
      "by whats_next. Fill every field you can for a candidate (priority, due, list, tags, "
      "assignee, estimated_minutes, description): the human reviews and approves a pre-filled "
      "item; put the type you suggest in the description.",
      object()
          .member("title", string())
          .member("type", string()
              .one_of({"task", "bug", "ticket", "project", "triage", "milestone", "feature"}))
          .member("list", string(
              "Optional: without list nor project, the item is in the Inbox view."))
          .member("description", string())
          .member("priority", priority_level("empty by default (ranked as medium)"))
          .member("projects", strings())
          .member("tags", strings())
          .member("legacy_ids", strings(
              "Old identifiers the item had elsewhere, set by an import: [\"KVT-1109\"] for a "
              "Linear ticket. Each is 1 to 64 letters, digits, - _ or . (stored in upper "
              "case). Every tool that takes an id, find_by_short_id and find_by_web_link (the "
              "Linear URL) then resolve it to this item; its own short id stays the one shown."))
          .member("contexts", strings(
              "Context value ids (see list_contexts) the task is tied to: it is hidden while a "
              "context it is tied to has a current value that is not among them."))
          .member("assignee", string())
          .member("parent", string(
              "The item it goes inside. A ticket or a bug never goes inside a ticket or a bug "
              "(refused: link them with add_relation blocked_by); a task may."))
          .member("prefix", string(
              "A project only: the prefix of its items' short ids, 1 to 8 letters or digits, "
              "stored in upper case. Blank leaves it unset."))
          .member("due", object(
              "{\"type\": \"fixed\", \"start\": ms, \"end\": ms}. A period (due for a whole "
              "week, month or season, overdue only once it has ended): add \"period\": "
              "\"week\" | \"month\" | \"pre_spring\" (Mar–Apr) | \"spring\" (May–Jun) | "
              "\"summer\" (Jul–Aug) | \"fall\" (Sep–Oct) | \"pre_winter\" (Nov–Dec) | "
              "\"winter\" (Jan–Feb); the bounds are computed on the local calendar around "
              "start (a season: that season of the year of start; a week starts on Monday), "
              "end is ignored."))
          .member("executor", string()
              .describe("Who takes it while nobody is assigned: human = « any human » (the "
                       "Inbox), agent = « any agent ». The default is human, except a ticket "
                       "or a bug in a project with QOR-STAVEL on: agent. whats_next serves an "
                       "agent its own tasks + the unassigned agent ones, a human theirs + the "
                       "unassigned human ones. With an assignee it follows the assignee's kind "
                       "(a different value is refused).")
              .one_of({"human", "agent"}))
          .member("prompt", string(
              "Instructions for whoever takes the task (an agent's prompt), shown on the item "
              "page; get_item returns it as `prompt`."))
          .member("custom_script", string(
              "The name of a script your host runs (its own whitelist, e.g. Vettrix's packaged "
              "scripts), shown in the item page's Script section as « Custom ». Orvane never "
              "runs it: find the due ones with list_items custom_script true, run the script, "
              "then report_run and mark_done."))
          .member("available", object(
              "Availability, « date from »: {\"type\": \"fixed\", \"start\": ms, \"end\": ms} "
              "(start = when the item becomes available). Until then it is left out of "
              "whats_next and of list_items (unless include_unavailable). Unlike due, it is "
              "not a deadline: use it to put a task aside until a moment (retry later, from "
              "Monday on)."))
          .member("flag", string(
              "A feature only (ORV-454G): the name of its feature flag (no spaces), optional; "
              "see update_item. Its flag-removal ticket (flag_removal) is created by Orvane "
              "when the feature reaches Production."))
          .member("frequency", object(
              "A frequency goal (ORV-SWC8, a task only, never with a recurrence): {\"count\": "
              "n, \"interval\": n, \"unit\": \"minute\" | \"hour\" | \"day\" | \"week\" | "
              "\"month\" | \"year\", \"carry_over\": bool}, n times per period. Each time is "
              "an instance: plan_goal places one, mark_done on the goal checks one. The item "
              "shows its counter in `goal` and leaves the lists at 0 until its next period; "
              "carry-over adds the times missed in the previous period."))
          .member("recurrence", object(
              "Repeats the item: {\"interval\": n, \"unit\": \"minute\" | \"hour\" | \"day\" | "
              "\"week\" | \"month\" | \"year\", \"base\": \"due\" (follows the calendar of the "
              "first due date) | \"completion\" (next = last completion + n units), \"end\": "
              "{\"type\": \"never\"} | {\"type\": \"after_n\", \"n\": k} | {\"type\": "
              "\"until\", \"date\": ms}}. Minutes and hours are a fixed length of time "
              "(daylight saving never moves them). Needs a due date (the first occurrence). "
              "mark_done then archives the current occurrence and creates the next one, a new "
              "item that carries the rule (the series' active occurrence; a code task or a « "
              "System » routine stays the same item)."))
          .member("source", string(
              "Where the item comes from, e.g. « Email from Dorin », « Telegram », « Siri »: "
              "any type may carry one, a triage candidate must. Shown on the item page; kept "
              "when a candidate is accepted."))
          .member("source_url", string(
              "Optional link to that source (the email, the chat thread), with a source label; "
              "the app shows the source clickable."))
          .member("estimated_minutes", integer()
              .describe("Estimated duration in minutes (3 h = 180), indicative; not on a "
                       "project. whats_next uses it with available_minutes.")
              .minimum(0))
          .required({"title"})));

  // Absent and null differ: leaving `due` out keeps it, null removes it, hence the many
  // typed_or_null members. Sets are replaced and not merged: to add c to the tags a and b, send
  // [a, b, c], since [c] alone drops the other two. `type` and the status are not members, because
  // set_type, decide_triage, set_status and mark_done apply rules of their own. For a start one
  // day before the due date, `offset_ms` is -86400000.
  out.push_back(tool("update_item",
      "Changes fields of an existing item after its creation: only the fields passed are "
      "changed, an absent field is left as is; pass null (or \"\", or [] for a set) to empty a "
      "field. Never the status (set_status, mark_done) nor the type. Each changed field is its "
      "own entry in list_activity; the entries of one call share a batch id.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("title", string("Cannot be emptied."))
          .member("description", typed_or_null("string"))
          .member("due", typed_or_null("object")
              .describe("{\"type\": \"fixed\", \"start\": ms, \"end\": ms}, or null to remove "
                       "the due date. For a period (a week, a month or a season) add "
                       "\"period\": \"week\" | \"month\" | \"pre_spring\" | \"spring\" | "
                       "\"summer\" | \"fall\" | \"pre_winter\" | \"winter\" (see create_item); "
                       "a recurrence by period (every year in the fall) uses the unit year, "
                       "month or week."))
          .member("executor", string()
              .describe("Who takes it while nobody is assigned: human = « any human » (the "
                       "Inbox), agent = « any agent » (see create_item for the default). "
                       "whats_next serves an agent its own tasks + the unassigned agent ones, "
                       "a human theirs + the unassigned human ones. With an assignee it "
                       "follows the assignee's kind (a different value is refused).")
              .one_of({"human", "agent"}))
          .member("prompt", typed_or_null("string")
              .describe("Instructions for whoever takes the task (an agent's prompt), shown on "
                       "the item page; get_item returns it as `prompt`. Null or blank removes "
                       "it."))
          .member("custom_script", typed_or_null("string")
              .describe("The name of a script your host runs (see create_item). Null or blank "
                       "removes it; setting one removes an Orvane library script."))
          .member("flag", typed_or_null("string")
              .describe("A feature only: the name of its feature flag (no spaces), optional. "
                       "With a flag, the feature moves one step at a time and is Done only "
                       "once its flag-removal ticket is Done. Null or blank removes it."))
          .member("flag_removal", typed_or_null("string")
              .describe("A feature only: its flag-removal ticket (id or short id). Only the "
                       "ticket Orvane created for this feature at Production (or at Canceled "
                       "once code was written) is accepted: set it only to link that ticket "
                       "again. Null or blank removes it."))
          .member("available", typed_or_null("object")
              .describe("Availability, « date from »: {\"type\": \"fixed\", \"start\": ms, "
                       "\"end\": ms} (start = when the item becomes available). Until then it "
                       "is left out of whats_next and of list_items (unless "
                       "include_unavailable). Unlike due, it is not a deadline: use it to put "
                       "a task aside until a moment (retry later, from Monday on). A span "
                       "before the item's own due date: {\"type\": \"reference\", \"item\": "
                       "<this id>, \"output\": \"due\", \"offset_ms\": -span} (a repeating "
                       "item then becomes available that long before each occurrence). Null "
                       "makes it available now."))
          .member("frequency", typed_or_null("object")
              .describe("A frequency goal (ORV-SWC8, a task only, never with a recurrence): "
                       "{\"count\": n, \"interval\": n, \"unit\": \"minute\" | \"hour\" | "
                       "\"day\" | \"week\" | \"month\" | \"year\", \"carry_over\": bool}, n "
                       "times per period. Each time is an instance: plan_goal places one, "
                       "mark_done on the goal checks one. The item shows its counter in `goal` "
                       "and leaves the lists at 0 until its next period; carry-over adds the "
                       "times missed in the previous period. Null makes it a plain task again."))
          .member("recurrence", typed_or_null("object")
              .describe("Repeats the item: {\"interval\": n, \"unit\": \"minute\" | \"hour\" | "
                       "\"day\" | \"week\" | \"month\" | \"year\", \"base\": \"due\" (follows "
                       "the calendar of the first due date) | \"completion\" (next = last "
                       "completion + n units), \"end\": {\"type\": \"never\"} | {\"type\": "
                       "\"after_n\", \"n\": k} | {\"type\": \"until\", \"date\": ms}}. Minutes "
                       "and hours are a fixed length of time (daylight saving never moves "
                       "them). Needs a due date (the first occurrence). mark_done then "
                       "archives the current occurrence and creates the next one, a new item "
                       "that carries the rule (the series' active occurrence; a code task or a "
                       "« System » routine stays the same item). On the active occurrence it "
                       "changes the rule of the whole series; null stops the series after this "
                       "occurrence (it is the last one)."))
          .member("priority", typed_or_null("string")
              .one_of_or_null({"low", "medium", "high", "urgent", ""}))
          .member("list", typed_or_null("string")
              .describe("List ID; null takes the item out of its list (Inbox view if no "
                       "project)."))
          .member("projects", strings("The whole set of projects (replaces the current one)."))
          .member("tags", strings("The whole set of tags (replaces the current one)."))
          .member("legacy_ids", typed_or_null("array")
              .describe("The whole set of old identifiers (replaces the current one; see "
                       "create_item).")
              .items(string()))
          .member("contexts", strings(
              "The whole set of context value ids (replaces the current one; see "
              "list_contexts)."))
          .member("assignee", typed_or_null("string")
              .describe("Participant ID (a human or an agent; a service is refused), or null to "
                       "unassign."))
          .member("estimated_minutes", typed_or_null("integer")
              .describe("Estimated duration in minutes (3 h = 180), or null to remove it; not "
                       "on a project.")
              .minimum(0))
          .member("source", typed_or_null("string")
              .describe("Where the item comes from (see create_item). Null or blank removes it "
                       "with its link; a triage candidate keeps its source."))
          .member("source_url", typed_or_null("string")
              .describe("Link to the source (needs a source label); null or blank removes it."))
          .member("prefix", typed_or_null("string")
              .describe("A project only: the prefix of its items' short ids (QOR → QOR-7K3F), 1 "
                       "to 8 letters or digits, stored in upper case. Null or blank removes it "
                       "(TD again)."))
          .member("participant", string("Who makes the change (the author of the facts)."))
          .required({"id"})));

  // The handler in item_time_calls.cpp checks for `due` itself, so the argument is needed even
  // when a client skips the schema. Besides the instance's `id` it answers `goal`, the goal read
  // after the write. With 3 times left, one call leaves 2, and deleting that instance brings the
  // counter back to 3.
  out.push_back(tool("plan_goal",
      "Plans one time of a frequency goal (« run 3 times a week », ORV-SWC8): creates an "
      "instance, a child task of the goal placed at `due`, and lowers the goal's counter; the "
      "goal stays. To count a time without placing it, mark_done the goal: it creates a "
      "checked instance. Deleting or cancelling an instance gives the time back. Returns the "
      "instance's id.",
      object()
          .member("id", string("The goal: item ID or short id (TD-7K3F)."))
          .member("due", object("When: {\"type\": \"fixed\", \"start\": ms, \"end\": ms}."))
          .member("participant", string("Who plans it (recorded as the author)."))
          .required({"id", "due"})));

  // On a series the id decides the effect, so `series.state` in get_item is worth reading first:
  // `active` means that the whole series goes. To end a series and still have the current
  // occurrence to do, update_item with `recurrence` null is the call. Deleting an instance made by
  // plan_goal gives its time back to the goal.
  out.push_back(tool("delete_item",
      "Deletes an item (soft delete: it leaves every list, view and search; the facts stay in "
      "the log). For a task that is done, prefer mark_done: it keeps the record. On the active "
      "occurrence of a recurring series it deletes the series: that occurrence goes and no "
      "next one comes, while its archived occurrences stay as they are.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("participant", string("Who deletes it (recorded as the author)."))
          .required({"id"})));

  // Only `id` and `outcome` are required by the schema, since the need for `type` depends on the
  // outcome: an accepted candidate needs one, a rejected one does not. `reason_code` goes with a
  // rejection, and its six values are repeated in the text of list_triage_decisions, so they
  // change together. Field changes go through update_item beforehand, so that the item takes its
  // new type with its fields already filled.
  out.push_back(tool("decide_triage",
      "Decides a triage candidate on a human's behalf (when they triage through their own "
      "agent): accepted turns the SAME item into another type (`type`, required then: task, "
      "ticket, bug or project; history, source and every filled field kept), rejected sets it "
      "to rejected, with an optional preset `reason_code`. The optional free-text `reason` is "
      "kept on the item; both are returned by list_triage_decisions. To change fields at the "
      "same time (list, due, priority…), call update_item first. Pass `participant` = that "
      "human's participant id so the decision is theirs.",
      object()
          .member("id", string("Item ID or short id (TD-7K3F) of a candidate (type triage)."))
          .member("outcome", string().one_of({"accepted", "rejected"}))
          .member("type", string()
              .describe("Required when accepted: what the candidate becomes.")
              .one_of({"task", "ticket", "bug", "project"}))
          .member("reason_code", string()
              .describe("Rejected only, optional: the preset reason (not_mine = someone else's "
                       "action; already_covered; not_a_task = information only; ignore = a "
                       "real task not kept; will_resurface = expected to come back by itself; "
                       "already_done).")
              .one_of({"not_mine", "already_covered", "not_a_task", "ignore", "will_resurface",
                       "already_done"}))
          .member("reason", string("Optional free-text reason (calibration)."))
          .member("participant", string("Who decides (the author of the facts)."))
          .required({"id", "outcome"})));

  // An item keeps its status when the new type has it too; otherwise it starts again at the first
  // row of list_statuses for that type. The set leaves out triage and release, as the text says: a
  // candidate comes in through create_item and leaves through decide_triage. Milestones are the
  // exception on status, since theirs then follows from the children.
  out.push_back(tool("set_type",
      "Changes the type of an item (task, ticket, bug, project, milestone, feature), with the "
      "apps' rules: the SAME item, its history, comments and children kept; when the current "
      "status does not exist in the new type, the item goes to the new type's initial status "
      "(a milestone's status is then derived from its children; a feature starts at backlog). "
      "An idea becomes a feature this way. A triage candidate is not changed this way "
      "(decide_triage), nothing becomes triage, and no item becomes a release (QOR-STAVEL "
      "opens those at the cut).",
      object()
          .member("id", string("Item ID or short id (TD-7K3F)."))
          .member("type", string()
              .one_of({"task", "ticket", "bug", "project", "milestone", "feature"}))
          .member("participant", string("Who makes the change (the author of the facts)."))
          .required({"id", "type"})));

  // `since` is exclusive: 0.1.10 does not return 0.1.10 itself, so a caller passes the last
  // version it read unchanged. The newest release comes first, so the version to remember for the
  // next call is that of the first row. Without `since` the answer goes back through the earlier
  // releases as well.
  out.push_back(tool("list_release_notes",
      "What's new in Orvane: the release notes of this server's version and the earlier ones, "
      "newest first. Each release has its version, date and notes; each note has the shells it "
      "touches (web, ios, macos, windows, engine = the core and this MCP server) and its text "
      "in English (`en`) and French (`fr`). Pass `since` (the last version you read, e.g. "
      "0.1.10) to get only the newer releases. Read it when you start working with Orvane, to "
      "learn the new tools and behaviors.",
      object()
          .member("since", string("X.Y.Z: only the releases strictly above it."))));

  // `since` is inclusive here, unlike in list_release_notes: passing the last `decided_at` returns
  // that decision again, and the caller skips it. Adding 1 instead could miss another decision
  // written in the same millisecond. The oldest comes first, so the value to remember is that of
  // the last row. What counts is the type at creation, because an accepted candidate is by now a
  // task, a ticket, a bug or a project.
  out.push_back(tool("list_triage_decisions",
      "Calibration of a triage routine: every candidate (an item created as type triage, "
      "whatever its type now; other items that carry a source are not candidates) that a human "
      "decided, oldest decision first. outcome = accepted (it became another type: `type`) or "
      "rejected; `reason_code` is the preset reason of a rejection (not_mine, already_covered, "
      "not_a_task, ignore, will_resurface, already_done) and `reason` the optional free text "
      "they gave. Pass `since` (Unix ms, e.g. decided_at of the last one you read) to read "
      "only the newer decisions. Candidates still waiting are listed by list_items with type "
      "triage.",
      object()
          .member("since", integer("Unix ms: only the decisions written at or after it."))));
}

}  // namespace orvane::tools
