/*
 * Moves delivery settings between three shapes: the JSON input, the JSON output and the map of
 * folded attribute values. The input path is strict and can fail, while from_values has no failure
 * path: a value of the wrong type leaves its field empty, or the switch off. The helpers in the
 * unnamed namespace carry that leniency, one for each shape of field. A new field has to be added
 * to the reader, the writer, from_values and kSettingsAttributes together, since nothing here ties
 * those lists to each other.
 */
#include "model/stavel_settings.h"

#include <algorithm>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/stavel.h"

namespace orvane {

using json::def;
using json::req;

json::JResult<StavelSettings> StavelSettings::deserialize(json::In in) {
  StavelSettings s;
  // Refusing unknown keys turns a misspelt optional key into an error; otherwise the field would
  // silently keep its default and the caller would believe it was set.
  ORV_TRY(json::read_struct(in, "StavelSettings",
                            {req("enabled", s.enabled),
                             def("product", s.product),
                             def("test_command", s.test_command),
                             def("owner", s.owner),
                             def("co_owners", s.co_owners),
                             def("owner_github", s.owner_github),
                             def("coordinator", s.coordinator),
                             def("coordinators_github", s.coordinators_github),
                             def("coordinator_assignees", s.coordinator_assignees),
                             def("fix_assignee", s.fix_assignee),
                             def("automation_assignee", s.automation_assignee),
                             def("automation_workflow_assignee", s.automation_workflow_assignee),
                             def("escalation_assignee", s.escalation_assignee),
                             def("release_note_writer", s.release_note_writer),
                             def("release_note_reviewer", s.release_note_reviewer),
                             def("human_reviewer", s.human_reviewer),
                             def("review_angles", s.review_angles),
                             def("release_angles", s.release_angles),
                             def("release_angle_reviewers", s.release_angle_reviewers)},
                            {.refuse_unknown = true}));
  return s;
}

json::Value StavelSettings::to_json() const {
  // The keys are the same 19 that deserialize binds. As that reader refuses unknown keys, a key
  // added here alone would make this output unreadable there.
  return json::ObjectWriter()
      .put("enabled", enabled)
      .put("product", product)
      .put("test_command", test_command)
      .put("owner", owner)
      .put("co_owners", co_owners)
      .put("owner_github", owner_github)
      .put("coordinator", coordinator)
      .put("coordinators_github", coordinators_github)
      .put("coordinator_assignees", coordinator_assignees)
      .put("fix_assignee", fix_assignee)
      .put("automation_assignee", automation_assignee)
      .put("automation_workflow_assignee", automation_workflow_assignee)
      .put("escalation_assignee", escalation_assignee)
      .put("release_note_writer", release_note_writer)
      .put("release_note_reviewer", release_note_reviewer)
      .put("human_reviewer", human_reviewer)
      .put("review_angles", review_angles)
      .put("release_angles", release_angles)
      .put("release_angle_reviewers", release_angle_reviewers)
      .done();
}

std::vector<std::string> StavelSettings::owner_names() const { return stavel_owner_names(owner, co_owners); }

namespace {

// The pointer leads into `values`, so it holds only as long as that map's entry does; null means
// the attribute is absent. The name is copied into a string because this map's default ordering
// looks up by std::string only.
const json::Value* value_at(const std::map<std::string, json::Value>& values, std::string_view attr) {
  auto it = values.find(std::string(attr));
  return it == values.end() ? nullptr : &it->second;
}

std::optional<std::string> text_at(const std::map<std::string, json::Value>& values, std::string_view attr) {
  const json::Value* v = value_at(values, attr);
  // The type test has to come before get_ref, which fails on a value of another type. Blankness
  // only decides whether the text counts: " ab " is returned with its spaces.
  if (!v || !v->is_string() || is_blank(v->get_ref<const std::string&>())) return std::nullopt;
  return v->get<std::string>();
}

// Unlike text_at and map_at, blank strings stay: ["a", "", 3] gives "a" and "". Order and
// duplicates are kept as stored.
std::vector<std::string> list_at(const std::map<std::string, json::Value>& values, std::string_view attr) {
  std::vector<std::string> out;
  const json::Value* v = value_at(values, attr);
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Only the values are tested, not the keys: {"x": "bo", "y": " ", "z": 4} gives the single pair x
// to "bo".
std::map<std::string, std::string> map_at(const std::map<std::string, json::Value>& values, std::string_view attr) {
  std::map<std::string, std::string> out;
  const json::Value* v = value_at(values, attr);
  if (!v || !v->is_object()) return out;
  for (const auto& [k, x] : v->get_ref<const json::Object&>())
    if (x.is_string() && !is_blank(x.get_ref<const std::string&>())) out.emplace(k, x.get<std::string>());
  return out;
}

}  // namespace

StavelSettings StavelSettings::from_values(const std::map<std::string, json::Value>& values) {
  StavelSettings s;
  const json::Value* on = value_at(values, "stavel_enabled");
  // The tests run from left to right, so get<bool> is reached only on a present boolean. The
  // string "true" or the number 1 leaves the settings disabled.
  s.enabled = on && on->is_boolean() && on->get<bool>();
  s.product = text_at(values, "stavel_product");
  s.test_command = text_at(values, "stavel_test_command");
  s.owner = text_at(values, "stavel_owner");
  s.co_owners = list_at(values, "stavel_co_owners");
  s.owner_github = text_at(values, "stavel_owner_github");
  s.coordinator = text_at(values, "stavel_coordinator");
  s.coordinators_github = list_at(values, "stavel_coordinators_github");
  s.coordinator_assignees = map_at(values, "stavel_coordinator_assignees");
  s.fix_assignee = text_at(values, "stavel_fix_assignee");
  s.automation_assignee = text_at(values, "stavel_automation_assignee");
  s.automation_workflow_assignee = text_at(values, "stavel_automation_workflow_assignee");
  s.escalation_assignee = text_at(values, "stavel_escalation_assignee");
  s.release_note_writer = text_at(values, "stavel_release_note_writer");
  s.release_note_reviewer = text_at(values, "stavel_release_note_reviewer");
  s.human_reviewer = text_at(values, "stavel_human_reviewer");
  s.review_angles = list_at(values, "stavel_review_angles");
  s.release_angles = list_at(values, "stavel_release_angles");
  s.release_angle_reviewers = map_at(values, "stavel_release_angle_reviewers");
  return s;
}

bool stavel::is_settings_attribute(std::string_view attr) {
  // An exact, case-sensitive match over the field attributes. kAuthorization is not in that list,
  // so "stavel_authorization" gives false although it shares the prefix.
  return std::find(kSettingsAttributes.begin(), kSettingsAttributes.end(), attr) != kSettingsAttributes.end();
}

}  // namespace orvane
