// The delivery-process configuration once validated: every key with its
// value or its default, texts trimmed, lists freed of blank and repeated
// entries. A `ProcessConfig` is only ever handed on beside an empty list of
// problems.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/names.h"
#include "config/raw_records.h"
#include "github/merge_method.h"

namespace qor_stavel {

// One defect: the key path of the setting (empty when the whole text is at
// fault), what is wrong, and the file it comes from once that is known.
struct ConfigProblem {
  std::string key;
  std::string message;
  std::optional<std::string> file;
  bool operator==(const ConfigProblem&) const = default;
};
using ConfigProblems = std::vector<ConfigProblem>;

// "{file}: {key}: {message}", leaving out the parts that are absent.
std::string problem_text(const ConfigProblem& p);
// The problems' text forms joined by "; ".
std::string problems_text(const ConfigProblems& problems);

struct ProductConfig {
  std::string name, repository;
};

struct OwnerConfig {
  std::string tracker_user;
  std::optional<std::string> github_login;
};

enum class LinkFallback { None, BodyUrl };

struct TrackerConfig {
  TrackerKind kind = TrackerKind::Linear;
  std::string team, service_identity;
  std::vector<std::string> team_keys;
  std::optional<std::string> project;
  LinkFallback link_fallback = LinkFallback::None;
  std::string no_deploy_label;
  std::optional<std::string> socket;
};

struct AngleConfig {
  std::string key, title;
  std::optional<std::string> assignee, notes;
  std::vector<std::string> paths;
};

struct VersionFileConfig {
  std::string path, pattern;
};

struct ChangelogSectionConfig {
  std::string type, section;
};

enum class LaterPasses { Full, GateAndCoordinator };
enum class GoPolicy { Computed, Human };

struct ReleaseConfig {
  std::string candidate_tag, release_tag, branch_prefix;
  std::uint32_t max_rc_passes = 2;
  LaterPasses later_passes = LaterPasses::Full;
  GoPolicy go_policy = GoPolicy::Computed;
  std::string record;
  std::vector<std::string> bookkeeping_paths;
  std::uint32_t stagnation_hours = 2;
  std::vector<std::string> coordinators;
  std::optional<std::string> coordinator_assignee, fix_assignee, note_writer, note_reviewer;
  std::string escalation_label, hold_label;
  bool auto_candidate = false;
  std::string cut_workflow, gate_workflow, gate_rerun_workflow, publish_workflow;
  std::vector<std::string> build_jobs;
  std::uint32_t gate_rerun_wait_minutes = 30;
  std::vector<VersionFileConfig> version_files;
  std::vector<ChangelogSectionConfig> changelog_sections;
  std::optional<std::string> changelog_dir;
  std::vector<AngleConfig> angles;
};

struct ReviewConfig {
  MergeMethod merge_method = MergeMethod::Squash;
  bool require_up_to_date = false;
  std::uint32_t diff_size_extra_angle = 0;
  std::optional<std::string> diff_size_angle;
  std::vector<std::string> coordinators;
  std::optional<std::string> coordinator_assignee;
  // By canonical login.
  std::map<std::string, std::string> coordinator_assignees;
  std::vector<std::string> ticketless_authors;
  std::vector<AngleConfig> angles;
  std::vector<std::string> retired_keys;
};

enum class GitHubIdentity { App, Token };

struct BridgeConfig {
  std::optional<std::string> queue_url;
  // Secret references keep the variable's name, never a value.
  std::optional<std::string> queue_token;
  std::uint32_t poll_minutes = 5;
  std::uint32_t sweep_hours = 24;
  GitHubIdentity github_identity = GitHubIdentity::App;
};

struct EscalationConfig {
  std::optional<std::string> assignee;
  std::uint32_t after_hours = 2;
};

struct AutomationConfig {
  std::optional<std::string> assignee, workflow_assignee;
};

struct NotifyConfig {
  NotifyChannel kind = NotifyChannel::Telegram;
  std::string target;
  std::optional<std::string> token;
  std::vector<std::string> events;
};

struct ProcessConfig {
  ProductConfig product;
  OwnerConfig owner;
  TrackerConfig tracker;
  ReleaseConfig release;
  ReviewConfig review;
  BridgeConfig bridge;
  EscalationConfig escalation;
  AutomationConfig automation;
  std::vector<NotifyConfig> notify;
};

// Appends every problem found to `problems` (files left empty) and returns
// the configuration only when it found none.
std::optional<ProcessConfig> validate_stavel_config(RawConfig raw, ConfigProblems& problems);

}  // namespace qor_stavel
