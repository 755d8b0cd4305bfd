// A project's delivery settings: how the delivery process runs its releases
// and who acts in it. Stored as one fact per field on the project, under the
// attributes below, and folded back by the store (store/delivery).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace orvane {

struct StavelSettings {
  bool enabled = false;
  std::optional<std::string> product;
  std::optional<std::string> test_command;
  std::optional<std::string> owner;
  std::vector<std::string> co_owners;
  std::optional<std::string> owner_github;
  std::optional<std::string> coordinator;
  std::vector<std::string> coordinators_github;
  std::map<std::string, std::string> coordinator_assignees;
  std::optional<std::string> fix_assignee;
  std::optional<std::string> automation_assignee;
  std::optional<std::string> automation_workflow_assignee;
  std::optional<std::string> escalation_assignee;
  std::optional<std::string> release_note_writer;
  std::optional<std::string> release_note_reviewer;
  std::optional<std::string> human_reviewer;
  std::vector<std::string> review_angles;
  std::vector<std::string> release_angles;
  std::map<std::string, std::string> release_angle_reviewers;

  // The `settings` input: every key once and known, `enabled` required;
  // nothing trimmed here (the change validates before it writes).
  static json::JResult<StavelSettings> deserialize(json::In in);
  static json::JResult<StavelSettings> read_json(json::In in) { return deserialize(in); }
  // All 19 keys; absent texts as null, empty lists and maps as [] and {}.
  json::Value to_json() const;
  // `owner` when set, then the co-owners.
  std::vector<std::string> owner_names() const;

  // Fills the record from the folded attribute values: only a non-blank
  // string is a text, only string elements join a list, only non-blank
  // string values join a map, only JSON true turns it on.
  static StavelSettings from_values(const std::map<std::string, json::Value>& values);

  bool operator==(const StavelSettings&) const = default;
};

namespace stavel {

// The 19 settings attributes in field order.
inline constexpr std::array<std::string_view, 19> kSettingsAttributes = {
    "stavel_enabled",
    "stavel_product",
    "stavel_test_command",
    "stavel_owner",
    "stavel_co_owners",
    "stavel_owner_github",
    "stavel_coordinator",
    "stavel_coordinators_github",
    "stavel_coordinator_assignees",
    "stavel_fix_assignee",
    "stavel_automation_assignee",
    "stavel_automation_workflow_assignee",
    "stavel_escalation_assignee",
    "stavel_release_note_writer",
    "stavel_release_note_reviewer",
    "stavel_human_reviewer",
    "stavel_review_angles",
    "stavel_release_angles",
    "stavel_release_angle_reviewers",
};
// How the writer of a settings batch was let in: "app", "person", "agent", "shared".
inline constexpr std::string_view kAuthorization = "stavel_authorization";

bool is_settings_attribute(std::string_view attr);

}  // namespace stavel

}  // namespace orvane
