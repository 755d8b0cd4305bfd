/*
 * Turns the item and its parts into JSON and back. Each read_json fills a fresh struct through
 * json::read_struct, which ties keys to members as req, opt or def, and hands it out only when the
 * whole read succeeded. Each to_json names the same keys again by hand, so a new member has to be
 * added to both lists under one key. The way a key is written must also suit the way it is read:
 * optional values go out through put or put_if, and their readers use opt or def to match.
 */
#include "model/item.h"

#include "model/json_extra.h"

namespace orvane {

using json::def;
using json::opt;
using json::req;

// Both keys are required, so a context is never read without the place it came from.
json::JResult<InheritedContext> InheritedContext::read_json(json::In in) {
  InheritedContext c;
  ORV_TRY(json::read_struct(in, "InheritedContext", {req("value", c.value), req("from", c.from)}));
  return c;
}

json::Value InheritedContext::to_json() const { return json::ObjectWriter().put("value", value).put("from", from).done(); }

// Either date may be missing, so an object with neither is still a valid reading. The item itself
// asks for its "when" with req, so the object has to be there even then.
json::JResult<ItemWhen> ItemWhen::read_json(json::In in) {
  ItemWhen w;
  ORV_TRY(json::read_struct(in, "ItemWhen", {opt("due", w.due), opt("available", w.available)}));
  return w;
}

// An absent date is written as null and its key stays, so a consumer finds both keys each time.
json::Value ItemWhen::to_json() const { return json::ObjectWriter().put("due", due).put("available", available).done(); }

// The occurrence and the time it was done are read together; one without the other fails the read.
json::JResult<Completion> Completion::read_json(json::In in) {
  Completion c;
  ORV_TRY(json::read_struct(in, "Completion", {req("occurrence", c.occurrence), req("done_at", c.done_at)}));
  return c;
}

json::Value Completion::to_json() const {
  return json::ObjectWriter().put("occurrence", occurrence).put("done_at", done_at).done();
}

// The offset is counted in minutes, unlike the milliseconds of EventWait, and has no meaning
// without its anchor, so both are required.
json::JResult<Alert> Alert::read_json(json::In in) {
  Alert a;
  ORV_TRY(json::read_struct(in, "Alert", {req("anchor", a.anchor), req("offset_min", a.offset_min)}));
  return a;
}

json::Value Alert::to_json() const { return json::ObjectWriter().put("anchor", anchor).put("offset_min", offset_min).done(); }

// The single links parent, duplicate_of and merged_into may be missing; the other keys are
// required, so an item without relations still has to carry them. Several keys are two ends of one
// relation, such as blocked_by and blocks or parent and children. The reader does not compare the
// ends, so keeping them in step is up to whoever fills them.
json::JResult<Relations> Relations::read_json(json::In in) {
  Relations r;
  ORV_TRY(json::read_struct(
      in, "Relations",
      {req("blocked_by", r.blocked_by), req("blocked_by_implementation", r.blocked_by_implementation),
       req("blocks", r.blocks), req("blocks_implementation", r.blocks_implementation), opt("parent", r.parent),
       req("children", r.children), req("related_to", r.related_to), opt("duplicate_of", r.duplicate_of),
       req("duplicates", r.duplicates), opt("merged_into", r.merged_into), req("merged_from", r.merged_from)}));
  return r;
}

// All eleven keys go out through put, whatever they hold, because the reader fails on a missing
// req key.
json::Value Relations::to_json() const {
  return json::ObjectWriter()
      .put("blocked_by", blocked_by)
      .put("blocked_by_implementation", blocked_by_implementation)
      .put("blocks", blocks)
      .put("blocks_implementation", blocks_implementation)
      .put("parent", parent)
      .put("children", children)
      .put("related_to", related_to)
      .put("duplicate_of", duplicate_of)
      .put("duplicates", duplicates)
      .put("merged_into", merged_into)
      .put("merged_from", merged_from)
      .done();
}

// Only resolves may be missing. A withdrawn comment is still read and written with its text, so
// code that shows comments has to look at the flag itself.
json::JResult<Comment> Comment::read_json(json::In in) {
  Comment c;
  ORV_TRY(json::read_struct(in, "Comment",
                            {req("id", c.id), req("author", c.author), req("text", c.text),
                             req("timestamp", c.timestamp), req("kind", c.kind), opt("resolves", c.resolves),
                             req("withdrawn", c.withdrawn)}));
  return c;
}

json::Value Comment::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("author", author)
      .put("text", text)
      .put("timestamp", timestamp)
      .put("kind", kind)
      .put("resolves", resolves)
      .put("withdrawn", withdrawn)
      .done();
}

// Describes the attachment by size, type and hash and does not carry its bytes. All five keys are
// required.
json::JResult<Attachment> Attachment::read_json(json::In in) {
  Attachment a;
  ORV_TRY(json::read_struct(in, "Attachment",
                            {req("id", a.id), req("name", a.name), req("size", a.size),
                             req("mime_type", a.mime_type), req("hash", a.hash)}));
  return a;
}

json::Value Attachment::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("size", size)
      .put("mime_type", mime_type)
      .put("hash", hash)
      .done();
}

// A link with just id and url reads well; the other four keys are taken with def, so their absence
// is no error.
json::JResult<WebLink> WebLink::read_json(json::In in) {
  WebLink l;
  ORV_TRY(json::read_struct(in, "WebLink",
                            {req("id", l.id), req("url", l.url), def("title", l.title), def("pr_status", l.pr_status),
                             def("pr_reviews", l.pr_reviews), def("branch_pr", l.branch_pr)}));
  return l;
}

json::Value WebLink::to_json() const {
  json::ObjectWriter w;
  w.put("id", id).put("url", url).put("title", title);
  // These go through put_if, apart from the title, so a plain link does not carry keys about pull
  // requests. That is why the reader may not ask for them with req.
  w.put_if("pr_status", pr_status).put_if("pr_reviews", pr_reviews).put_if("branch_pr", branch_pr);
  return w.done();
}

// {"function": "f"} is enough to read. The writer puts params out regardless, so reading and
// writing such a script adds the key.
json::JResult<Script> Script::read_json(json::In in) {
  Script s;
  ORV_TRY(json::read_struct(in, "Script", {req("function", s.function), def("params", s.params)}));
  return s;
}

json::Value Script::to_json() const { return json::ObjectWriter().put("function", function).put("params", params).done(); }

// names and valid_names are required like the code and message, so a problem that concerns no
// names must still be written with both keys.
json::JResult<NoteProblem> NoteProblem::read_json(json::In in) {
  NoteProblem p;
  ORV_TRY(json::read_struct(in, "NoteProblem",
                            {req("code", p.code), req("message", p.message), req("names", p.names),
                             req("valid_names", p.valid_names)}));
  return p;
}

json::Value NoteProblem::to_json() const {
  return json::ObjectWriter()
      .put("code", code)
      .put("message", message)
      .put("names", names)
      .put("valid_names", valid_names)
      .done();
}

// until may be missing while reached may not, so whether the event has come is read from its own
// flag and not from the presence of a time.
json::JResult<EventWait> EventWait::read_json(json::In in) {
  EventWait w;
  ORV_TRY(json::read_struct(in, "EventWait",
                            {req("event", w.event), req("offset_ms", w.offset_ms), opt("until", w.until),
                             req("reached", w.reached)}));
  return w;
}

// A missing until is written as null, which the reader's opt has to accept for the round trip to
// hold.
json::Value EventWait::to_json() const {
  return json::ObjectWriter()
      .put("event", event)
      .put("offset_ms", offset_ms)
      .put("until", until)
      .put("reached", reached)
      .done();
}

// Only the session may be missing. until is read as it stands and not compared with a clock, so a
// lock that has run out reads like a current one and the caller must judge it.
json::JResult<Lock> Lock::read_json(json::In in) {
  Lock l;
  ORV_TRY(json::read_struct(in, "Lock",
                            {req("holder", l.holder), req("code", l.code), req("device", l.device),
                             opt("session", l.session), req("by", l.by), req("until", l.until)}));
  return l;
}

// A lock without a session is written with a null session, so the key is there for both kinds.
json::Value Lock::to_json() const {
  return json::ObjectWriter()
      .put("holder", holder)
      .put("code", code)
      .put("device", device)
      .put("session", session)
      .put("by", by)
      .put("until", until)
      .done();
}

// The reason is optional, but who snoozed, when and until when are required. As with a lock, an
// until in the past is no error here.
json::JResult<Snooze> Snooze::read_json(json::In in) {
  Snooze s;
  ORV_TRY(json::read_struct(in, "Snooze",
                            {req("until", s.until), opt("reason", s.reason), req("by", s.by), req("at", s.at)}));
  return s;
}

json::Value Snooze::to_json() const {
  return json::ObjectWriter().put("until", until).put("reason", reason).put("by", by).put("at", at).done();
}

// angle is the one key that may be missing; it is read with def because the writer may leave it
// out.
json::JResult<StepSpec> StepSpec::read_json(json::In in) {
  StepSpec s;
  ORV_TRY(json::read_struct(in, "StepSpec",
                            {req("kind", s.kind), def("angle", s.angle), req("candidate", s.candidate)}));
  return s;
}

json::Value StepSpec::to_json() const {
  json::ObjectWriter w;
  // The order of the calls sets the order in which the keys are handed to the writer, so angle,
  // when present, stands between kind and candidate.
  w.put("kind", kind).put_if("angle", angle).put("candidate", candidate);
  return w.done();
}

// key_kind is read with def, as results may be written without it; the value, its author, the
// author's kind and the time must all be there.
json::JResult<StepResultWrite> StepResultWrite::read_json(json::In in) {
  StepResultWrite r;
  ORV_TRY(json::read_struct(in, "StepResultWrite",
                            {req("value", r.value), req("author", r.author), req("author_kind", r.author_kind),
                             def("key_kind", r.key_kind), req("at", r.at)}));
  return r;
}

json::Value StepResultWrite::to_json() const {
  json::ObjectWriter w;
  // Only key_kind is conditional. Changing it to put would give results without one an extra key,
  // and so change their written form.
  w.put("value", value).put("author", author).put("author_kind", author_kind).put_if("key_kind", key_kind);
  return w.put("at", at).done();
}

// The score is taken as written, with no check of its range, and it needs its reason, time and
// author beside it.
json::JResult<SmartScore> SmartScore::read_json(json::In in) {
  SmartScore s;
  ORV_TRY(json::read_struct(in, "SmartScore",
                            {req("score", s.score), req("reason", s.reason), req("at", s.at), req("by", s.by)}));
  return s;
}

json::Value SmartScore::to_json() const {
  return json::ObjectWriter().put("score", score).put("reason", reason).put("at", at).put("by", by).done();
}

// start and end are not compared, so code that takes the length of an interval must not rely on
// this reader for their order.
json::JResult<Interval> Interval::read_json(json::In in) {
  Interval i;
  ORV_TRY(json::read_struct(in, "Interval", {req("start", i.start), req("end", i.end)}));
  return i;
}

json::Value Interval::to_json() const { return json::ObjectWriter().put("start", start).put("end", end).done(); }

// closed and total are read as two independent numbers. A total of 0 is not refused, so code that
// works out a share has to handle it before dividing.
json::JResult<Progress> Progress::read_json(json::In in) {
  Progress p;
  ORV_TRY(json::read_struct(in, "Progress", {req("closed", p.closed), req("total", p.total)}));
  return p;
}

json::Value Progress::to_json() const { return json::ObjectWriter().put("closed", closed).put("total", total).done(); }

// position and climbing are read as stored and not worked out from created and open, so all four
// keys are required.
json::JResult<Hill> Hill::read_json(json::In in) {
  Hill h;
  ORV_TRY(json::read_struct(in, "Hill",
                            {req("created", h.created), req("open", h.open), req("position", h.position),
                             req("climbing", h.climbing)}));
  return h;
}

// Writes the four values as they are; whoever changes the counts has to bring position and
// climbing up to date before this is called.
json::Value Hill::to_json() const {
  return json::ObjectWriter()
      .put("created", created)
      .put("open", open)
      .put("position", position)
      .put("climbing", climbing)
      .done();
}

namespace {
// GoalProgress is computed, never read by the core; the item's reader still
// takes it back from the written form.
json::JResult<std::optional<frequency::GoalProgress>> read_goal(json::In in) {
  // Null is handled before read_struct, which is given an object's fields to read. It stands for
  // an item without a goal, which the item's writer puts out as null, so the written form reads
  // back.
  if (in.is_null()) return std::optional<frequency::GoalProgress>();
  frequency::GoalProgress g;
  // Once a goal is present it has to be whole: a missing count or period bound fails the goal, and
  // with it the item.
  ORV_TRY(json::read_struct(in, "GoalProgress",
                            {req("target", g.target), req("done", g.done), req("remaining", g.remaining),
                             req("period_start", g.period_start), req("period_end", g.period_end)}));
  return std::optional<frequency::GoalProgress>(g);
}
}  // namespace

// Reads a whole item or fails; there is no partial result. Values that depend on other data, such
// as blocked, blockers, available and progress, are taken from the JSON and not worked out again,
// so they are only as fresh as the form they come from. Nor are fields checked against each other
// here.
json::JResult<Item> Item::read_json(json::In in) {
  Item it;
  // The key is "template" but the member is template_, since the bare word is reserved in C++.
  // goal is given its reader by hand through field_with, the other members going through req, opt
  // or def. release_step and step_results use def because the writer may leave them out; a key
  // that older written forms may lack must not be added as req, or those items would stop reading.
  ORV_TRY(json::read_struct(
      in, "Item",
      {req("id", it.id),
       req("type", it.type),
       req("title", it.title),
       req("description", it.description),
       opt("list", it.list),
       req("projects", it.projects),
       req("tags", it.tags),
       req("contexts", it.contexts),
       req("inherited_contexts", it.inherited_contexts),
       req("outside_context", it.outside_context),
       opt("assignee", it.assignee),
       req("status", it.status),
       opt("priority", it.priority),
       req("when", it.when),
       opt("recurrence", it.recurrence),
       req("completions", it.completions),
       req("alerts", it.alerts),
       req("order", it.order),
       req("relations", it.relations),
       req("comments", it.comments),
       req("open_decisions", it.open_decisions),
       req("attachments", it.attachments),
       req("web_links", it.web_links),
       req("legacy_ids", it.legacy_ids),
       req("deleted", it.deleted),
       req("archived", it.archived),
       req("archive_loaded", it.archive_loaded),
       opt("estimated_minutes", it.estimated_minutes),
       req("executor", it.executor),
       opt("prompt", it.prompt),
       opt("script", it.script),
       opt("custom_script", it.custom_script),
       opt("instance_of", it.instance_of),
       opt("occurrence", it.occurrence),
       req("template", it.template_),
       opt("frequency", it.frequency),
       json::field_with("goal", json::Presence::Optional, it.goal, read_goal),
       opt("goal_of", it.goal_of),
       opt("result", it.result),
       opt("last_run", it.last_run),
       opt("last_run_at", it.last_run_at),
       opt("next_run_at", it.next_run_at),
       opt("refined", it.refined),
       opt("smart_next", it.smart_next),
       req("refinement_gaps", it.refinement_gaps),
       opt("refinement_note_problem", it.refinement_note_problem),
       req("waiting_for", it.waiting_for),
       req("failures_in_a_row", it.failures_in_a_row),
       opt("retry_at", it.retry_at),
       opt("lock", it.lock),
       opt("snooze", it.snooze),
       req("inbox", it.inbox),
       req("urgent_hidden", it.urgent_hidden),
       req("short_id", it.short_id),
       req("url", it.url),
       req("from_weather", it.from_weather),
       opt("color", it.color),
       opt("prefix", it.prefix),
       opt("github_repo", it.github_repo),
       opt("sentry_project", it.sentry_project),
       opt("flag", it.flag),
       opt("flag_removal", it.flag_removal),
       def("release_step", it.release_step),
       def("step_results", it.step_results),
       opt("posthog_project", it.posthog_project),
       opt("flag_state", it.flag_state),
       opt("flag_request", it.flag_request),
       req("blocked", it.blocked),
       req("blockers", it.blockers),
       req("available", it.available),
       opt("next_occurrence", it.next_occurrence),
       opt("progress", it.progress),
       opt("hill", it.hill),
       opt("source", it.source),
       opt("source_url", it.source_url),
       opt("triage_reason", it.triage_reason),
       opt("triage_reason_code", it.triage_reason_code),
       req("created_at", it.created_at),
       req("updated_at", it.updated_at)}));
  return it;
}

// Keys are handed over in the same order as in the reader's list, which makes the two easy to
// compare when one changes. An item without a priority gets "priority": null, while one without a
// release_step has no such key at all.
json::Value Item::to_json() const {
  json::ObjectWriter w;
  // One chain works for the whole item because put and put_if both hand the writer back. The two
  // put_if calls stand in the middle of it, so the keys around them keep their order whether or
  // not they write anything.
  w.put("id", id)
      .put("type", type)
      .put("title", title)
      .put("description", description)
      .put("list", list)
      .put("projects", projects)
      .put("tags", tags)
      .put("contexts", contexts)
      .put("inherited_contexts", inherited_contexts)
      .put("outside_context", outside_context)
      .put("assignee", assignee)
      .put("status", status)
      .put("priority", priority)
      .put("when", when)
      .put("recurrence", recurrence)
      .put("completions", completions)
      .put("alerts", alerts)
      .put("order", order)
      .put("relations", relations)
      .put("comments", comments)
      .put("open_decisions", open_decisions)
      .put("attachments", attachments)
      .put("web_links", web_links)
      .put("legacy_ids", legacy_ids)
      .put("deleted", deleted)
      .put("archived", archived)
      .put("archive_loaded", archive_loaded)
      .put("estimated_minutes", estimated_minutes)
      .put("executor", executor)
      .put("prompt", prompt)
      .put("script", script)
      .put("custom_script", custom_script)
      .put("instance_of", instance_of)
      .put("occurrence", occurrence)
      .put("template", template_)
      .put("frequency", frequency)
      .put("goal", goal)
      .put("goal_of", goal_of)
      .put("result", result)
      .put("last_run", last_run)
      .put("last_run_at", last_run_at)
      .put("next_run_at", next_run_at)
      .put("refined", refined)
      .put("smart_next", smart_next)
      .put("refinement_gaps", refinement_gaps)
      .put("refinement_note_problem", refinement_note_problem)
      .put("waiting_for", waiting_for)
      .put("failures_in_a_row", failures_in_a_row)
      .put("retry_at", retry_at)
      .put("lock", lock)
      .put("snooze", snooze)
      .put("inbox", inbox)
      .put("urgent_hidden", urgent_hidden)
      .put("short_id", short_id)
      .put("url", url)
      .put("from_weather", from_weather)
      .put("color", color)
      .put("prefix", prefix)
      .put("github_repo", github_repo)
      .put("sentry_project", sentry_project)
      .put("flag", flag)
      .put("flag_removal", flag_removal)
      .put_if("release_step", release_step)
      .put_if("step_results", step_results)
      .put("posthog_project", posthog_project)
      .put("flag_state", flag_state)
      .put("flag_request", flag_request)
      .put("blocked", blocked)
      .put("blockers", blockers)
      .put("available", available)
      .put("next_occurrence", next_occurrence)
      .put("progress", progress)
      .put("hill", hill)
      .put("source", source)
      .put("source_url", source_url)
      .put("triage_reason", triage_reason)
      .put("triage_reason_code", triage_reason_code)
      .put("created_at", created_at)
      .put("updated_at", updated_at);
  // done gives the finished object, so a new key has to be put before this point.
  return w.done();
}

}  // namespace orvane
