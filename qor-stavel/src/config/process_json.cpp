/*
 * Builds a JSON value from a validated configuration, and from a load's result by wrapping that
 * same value with where it came from. Lists and maps that need a loop are built first, then
 * everything is put together in one nested initializer. Keys follow the configuration's sections
 * and are written whether or not a value is set, so a reader finds the same shape each time.
 */
#include "config/process_json.h"

namespace qor_stavel {

namespace {

using orvane::json::Value;

// An absent text becomes null instead of dropping its key, which keeps "not set" distinct from an
// empty text.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// Shared by the release and review sections, so both write the same five keys for an angle.
// Starting from an explicit array makes an empty list come out as an empty array.
Value angles(const std::vector<AngleConfig>& list) {
  Value out = Value::array();
  for (const auto& a : list)
    out.push_back({{"key", a.key}, {"title", a.title}, {"assignee", opt(a.assignee)}, {"notes", opt(a.notes)},
                   {"paths", a.paths}});
  return out;
}

}  // namespace

Value to_json(const ProcessConfig& c) {
  const auto& r = c.release;
  Value version_files = Value::array(), sections = Value::array(), notify = Value::array();
  for (const auto& v : r.version_files) version_files.push_back({{"path", v.path}, {"pattern", v.pattern}});
  for (const auto& s : r.changelog_sections) sections.push_back({{"type", s.type}, {"section", s.section}});
  for (const auto& n : c.notify)
    notify.push_back({{"kind", notify_channel_name(n.kind)},
                      {"target", n.target},
                      {"token", opt(n.token)},
                      {"events", n.events}});
  // Starts as an object, so a configuration without assignees still gives an object here. The map
  // is walked in ascending order of login.
  Value assignees = Value::object();
  for (const auto& [login, who] : c.review.coordinator_assignees) assignees[login] = who;
  // The tracker kind and the notification channels take their names from the shared tables, but
  // the other enums are spelled out in place. Each conditional names one value and gives the
  // second text to whatever else the enum holds: a `go_policy` of `Computed` is written
  // "computed", anything else "human". An enumerator added to such an enum would take that second
  // text without a compile error, so its line here has to change with it.
  return {
      {"product", {{"name", c.product.name}, {"repository", c.product.repository}}},
      {"owner", {{"tracker_user", c.owner.tracker_user}, {"github_login", opt(c.owner.github_login)}}},
      {"tracker",
       {{"kind", tracker_kind_name(c.tracker.kind)},
        {"team", c.tracker.team},
        {"service_identity", c.tracker.service_identity},
        {"team_keys", c.tracker.team_keys},
        {"project", opt(c.tracker.project)},
        {"link_fallback", c.tracker.link_fallback == LinkFallback::None ? "none" : "body-url"},
        {"no_deploy_label", c.tracker.no_deploy_label},
        {"socket", opt(c.tracker.socket)}}},
      {"release",
       {{"candidate_tag", r.candidate_tag},
        {"release_tag", r.release_tag},
        {"branch_prefix", r.branch_prefix},
        {"max_rc_passes", r.max_rc_passes},
        {"later_passes", r.later_passes == LaterPasses::Full ? "full" : "gate-and-coordinator"},
        {"go_policy", r.go_policy == GoPolicy::Computed ? "computed" : "human"},
        {"record", r.record},
        {"bookkeeping_paths", r.bookkeeping_paths},
        {"stagnation_hours", r.stagnation_hours},
        {"coordinators", r.coordinators},
        {"coordinator_assignee", opt(r.coordinator_assignee)},
        {"fix_assignee", opt(r.fix_assignee)},
        {"note_writer", opt(r.note_writer)},
        {"note_reviewer", opt(r.note_reviewer)},
        {"escalation_label", r.escalation_label},
        {"hold_label", r.hold_label},
        {"auto_candidate", r.auto_candidate},
        {"cut_workflow", r.cut_workflow},
        {"gate_workflow", r.gate_workflow},
        {"gate_rerun_workflow", r.gate_rerun_workflow},
        {"publish_workflow", r.publish_workflow},
        {"build_jobs", r.build_jobs},
        {"gate_rerun_wait_minutes", r.gate_rerun_wait_minutes},
        {"version_files", version_files},
        {"changelog_sections", sections},
        {"changelog_dir", opt(r.changelog_dir)},
        {"angles", angles(r.angles)}}},
      {"review",
       {{"merge_method", c.review.merge_method == MergeMethod::Squash ? "squash" : "merge"},
        {"require_up_to_date", c.review.require_up_to_date},
        {"diff_size_extra_angle", c.review.diff_size_extra_angle},
        {"diff_size_angle", opt(c.review.diff_size_angle)},
        {"coordinators", c.review.coordinators},
        {"coordinator_assignee", opt(c.review.coordinator_assignee)},
        {"coordinator_assignees", assignees},
        {"ticketless_authors", c.review.ticketless_authors},
        {"angles", angles(c.review.angles)},
        {"retired_keys", c.review.retired_keys}}},
      {"bridge",
       {{"queue_url", opt(c.bridge.queue_url)},
        {"queue_token", opt(c.bridge.queue_token)},
        {"poll_minutes", c.bridge.poll_minutes},
        {"sweep_hours", c.bridge.sweep_hours},
        {"github_identity", c.bridge.github_identity == GitHubIdentity::App ? "app" : "token"}}},
      {"escalation", {{"assignee", opt(c.escalation.assignee)}, {"after_hours", c.escalation.after_hours}}},
      {"automation",
       {{"assignee", opt(c.automation.assignee)}, {"workflow_assignee", opt(c.automation.workflow_assignee)}}},
      {"notify", notify},
  };
}

// The nested call picks the overload for `ProcessConfig`, so the configuration has one JSON form
// wherever it appears. Of the overlay only the name is written; its text is left out.
Value to_json(const LoadedConfig& l) {
  return {{"config", to_json(l.config)},
          {"repository", l.repository.display()},
          {"branch", l.branch},
          {"source", l.source},
          {"overlay", l.overlay.name}};
}

}  // namespace qor_stavel
