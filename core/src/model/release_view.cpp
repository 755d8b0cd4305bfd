/*
 * Writes the release views as JSON objects, one to_json for each record and without any reading
 * back. ReleaseView is the outermost: its steps, candidates and waiting reasons are records of
 * their own, and a candidate in turn holds its angles, decisions, facts, verdicts and steps. The
 * functions only copy fields and work nothing out, so the values must be settled before the call.
 * The order of the put calls does not matter to a reader, because the JSON object keeps its keys
 * in byte order.
 */
#include "model/release_view.h"

#include "model/json_extra.h"

namespace orvane {

// Both counts start at 0 and are written even when no verdict is set, so a 0 alone does not show
// that a report was read.
json::Value CandidateAngle::to_json() const {
  return json::ObjectWriter()
      .put("angle", angle)
      .put("item", item)
      .put("state", state)
      .put("verdict", verdict)
      .put("blocking", blocking)
      .put("non_blocking", non_blocking)
      .put("report_unread", report_unread)
      .put("pr_url", pr_url)
      .done();
}

json::Value FindingDecision::to_json() const {
  return json::ObjectWriter()
      .put("angle", angle)
      .put("id", id)
      .put("summary", summary)
      .put("decision", decision)
      .put("blocking", blocking)
      .put("reason", reason)
      .put("ticket", ticket)
      .done();
}

// The key differs from the field because class is a reserved word in C++.
json::Value CandidateFacts::to_json() const {
  return json::ObjectWriter()
      .put("class", change_class)
      .put("paths", paths)
      .put("angles_offered", angles_offered)
      .put("no_angle_reason", no_angle_reason)
      .done();
}

json::Value AgentVerdict::to_json() const {
  return json::ObjectWriter().put("comment", comment).put("author", author).put("verdict", verdict).put("at", at).done();
}

json::Value CandidateStep::to_json() const {
  return json::ObjectWriter()
      .put("item", item)
      .put("kind", kind)
      .put("angle", angle)
      .put("state", state)
      .put("verdict", verdict)
      .done();
}

json::Value CandidateView::to_json() const {
  return json::ObjectWriter()
      .put("tag", tag)
      .put("rc", rc)
      .put("gate", gate)
      .put("gate_url", gate_url)
      .put("qa_done", qa_done)
      .put("qa_total", qa_total)
      .put("fixes", fixes)
      .put("consolidation", consolidation)
      .put("verdict", verdict)
      .put("verdict_errors", verdict_errors)
      .put("superseded_by", superseded_by)
      .put("gate_started_at", gate_started_at)
      .put("gate_completed_at", gate_completed_at)
      .put("failing_suites", failing_suites)
      .put("angles", angles)
      .put("outcome", outcome)
      .put("decisions", decisions)
      .put("facts", facts)
      .put("agent_verdicts", agent_verdicts)
      .put("steps", steps)
      .put("decision_tasks", decision_tasks)
      .done();
}

// fields stays a nested object, so a name in it cannot collide with kind, candidate, comment or
// by.
json::Value WaitingReason::to_json() const {
  return json::ObjectWriter()
      .put("kind", kind)
      .put("candidate", candidate)
      .put("comment", comment)
      .put("by", by)
      .put("fields", fields)
      .done();
}

// The jobs are RunJob records, so their keys are set by RunJob::to_json in another source file.
json::Value ReleaseStep::to_json() const {
  return json::ObjectWriter()
      .put("key", key)
      .put("state", state)
      .put("run_url", run_url)
      .put("run_id", run_id)
      .put("failed_jobs", failed_jobs)
      .put("jobs", jobs)
      .put("started_at", started_at)
      .put("completed_at", completed_at)
      .done();
}

// The key "steps" holds ReleaseStep records here but CandidateStep records inside a candidate, and
// project_steps holds plain jobs. failed is a whole step, not a flag.
json::Value ReleaseView::to_json() const {
  return json::ObjectWriter()
      .put("repo", repo)
      .put("version", version)
      .put("release_tag", release_tag)
      .put("published_url", published_url)
      .put("release_branch", release_branch)
      .put("status", status)
      .put("steps", steps)
      .put("candidates", candidates)
      .put("project_steps", project_steps)
      .put("failed", failed)
      .put("held", held)
      .put("owner", owner)
      .put("emergency", emergency)
      .put("emergency_trace", emergency_trace)
      .put("force_requested", force_requested)
      .put("runs_gone", runs_gone)
      .put("logs_gone", logs_gone)
      .put("phase", phase)
      .put("waiting_reasons", waiting_reasons)
      .put("candidates_exhausted", candidates_exhausted)
      .put("unbound_children", unbound_children)
      .put("bridge_at", bridge_at)
      .put("read_at", read_at)
      .done();
}

}  // namespace orvane
