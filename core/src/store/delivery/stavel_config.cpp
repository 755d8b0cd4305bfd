/*
 * Computes two read-only views of a project's delivery settings, a small JSON object of answers
 * and a TOML text built line by line. Both load the settings afresh on each call and fail if that
 * load fails. The TOML names people by participant name, so stored ids are resolved first, and a
 * slot that resolves to nobody simply produces no line. Optional tables are opened only when one
 * of the values they test for is present.
 */
#include "store/delivery/stavel_config.h"

#include <algorithm>

#include "model/stavel.h"
#include "model/stavel_settings.h"
#include "store/items/projects.h"
#include "store/people/participants.h"
#include "store/delivery/delivery_settings.h"
#include "store/reads.h"

namespace orvane {

namespace {

using stavel::toml_str;

json::Value strings(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

}  // namespace

std::optional<std::string> stavel_config::participant_name(const Store& store, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto p = participants::get_participant(store, *id);
  if (!p) return std::nullopt;
  return p->name;
}

Result<json::Value> stavel_config::stavel_answers(const Store& store, std::string_view project) {
  ORV_ASSIGN(const StavelSettings s, delivery_settings::stavel_settings(store, project));
  const std::string repo = reads::str_attr(store, project, "github_repo").value_or("");
  // A product that was set wins; otherwise one is derived from the repository, which is an empty
  // text when the project has none.
  return json::Value{{"product", s.product ? *s.product : stavel::product_from_repo(repo)},
                     {"repository", repo},
                     {"test_command", s.test_command.value_or("")},
                     {"review_angles", strings(s.review_angles)},
                     {"release_angles", strings(s.release_angles)}};
}

Result<std::string> stavel_config::stavel_instance_config(const Store& store, std::string_view project,
                                                          bool program_current) {
  ORV_ASSIGN(const StavelSettings s, delivery_settings::stavel_settings(store, project));
  const std::string repo = reads::str_attr(store, project, "github_repo").value_or("");
  const std::string prefix = projects::short_id_prefix(store, project);
  auto name = [&](const std::optional<std::string>& id) { return participant_name(store, id); };
  const auto owner = name(s.owner);
  const auto coordinator = name(s.coordinator);
  const auto fix = name(s.fix_assignee);
  const auto writer = name(s.release_note_writer);
  const auto reviewer = name(s.release_note_reviewer);

  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  // An absent value writes no line at all, so callers can pass unresolved names straight in.
  auto key_line = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) line(std::string(key) + " = " + toml_str(*value));
  };

  // Order matters from here on: in TOML a key belongs to the nearest table header above it, so
  // this key must precede the first header and later ones must stay under their own.
  line("schema = 1");
  line("");
  line("[product]");
  line("repository = " + toml_str(repo));

  // The test uses the resolved name: an owner id that names nobody does not open the table, while
  // a GitHub login alone does.
  if (owner || s.owner_github) {
    line("");
    line("[owner]");
    key_line("tracker_user", owner);
    key_line("github_login", s.owner_github);
  }

  line("");
  line("[tracker]");
  line("team = " + toml_str(prefix));
  line("project = " + toml_str(project));
  line("service_identity = " + toml_str("qor-stavel"));
  line("team_keys = [" + toml_str(prefix) + "]");

  // A coordinator alone does not open this table, since its two coordinator lines are written only
  // when there are release angles.
  if (!s.release_angles.empty() || fix || writer || reviewer) {
    line("");
    line("[release]");
    if (!s.release_angles.empty()) {
      line("coordinators = " + stavel::toml_str_list(s.coordinators_github));
      key_line("coordinator_assignee", coordinator);
    }
    key_line("fix_assignee", fix);
    key_line("note_writer", writer);
    key_line("note_reviewer", reviewer);
  }

  // Collected first so that the heading appears only if at least one reviewer resolves. The lines
  // are TOML comments, which a parser skips.
  std::vector<std::string> angle_lines;
  for (const auto& [angle, who] : s.release_angle_reviewers)
    if (auto n = name(who)) angle_lines.push_back("# " + toml_str(angle) + " = " + toml_str(*n));
  if (!angle_lines.empty()) {
    line("");
    line("# Release angle reviewers (instance only):");
    for (const std::string& l : angle_lines) line(l);
  }

  if (!s.review_angles.empty()) {
    line("");
    line("[review]");
    line("coordinators = " + stavel::toml_str_list(s.coordinators_github));
    key_line("coordinator_assignee", coordinator);
    std::string entries;
    for (const auto& [login, who] : s.coordinator_assignees) {
      // The match is exact, letter case included; set_stavel stores these keys in the coordinator
      // list's own spelling.
      if (std::find(s.coordinators_github.begin(), s.coordinators_github.end(), login) == s.coordinators_github.end())
        continue;
      auto n = name(who);
      if (!n) continue;
      // The separator goes in front of later entries, after the skips above, so a left-out entry
      // leaves no stray comma.
      if (!entries.empty()) entries += ", ";
      entries += toml_str(login) + " = " + toml_str(*n);
    }
    if (!entries.empty()) line("coordinator_assignees = { " + entries + " }");
    // No human_reviewer: the process retired that key and refuses an
    // overlay that still carries it.
  }

  // For a program that is not current, both tables are left out even when their assignees are set.
  if (program_current) {
    if (auto escalation = name(s.escalation_assignee)) {
      line("");
      line("[escalation]");
      line("assignee = " + toml_str(*escalation));
    }
    const auto automation = name(s.automation_assignee);
    const auto workflow = name(s.automation_workflow_assignee);
    if (automation || workflow) {
      line("");
      line("[automation]");
      key_line("assignee", automation);
      key_line("workflow_assignee", workflow);
    }
  }
  return out;
}

}  // namespace orvane
