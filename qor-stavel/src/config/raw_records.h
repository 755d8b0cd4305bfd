// The delivery-process configuration as read: ".qor-stavel/config.toml" and
// the host's instance overlay, section by section, typed and nothing judged.
// An absent key is an empty optional; an empty text, list or table is a
// value. Which keys are required and what the values mean is the
// validation's business.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor_stavel {

// A table of texts, in ascending byte order of its keys.
using TextMap = std::map<std::string, std::string>;
using Text = std::optional<std::string>;
using Texts = std::optional<std::vector<std::string>>;
using Integer = std::optional<std::int64_t>;

struct RawProduct {
  Text name, repository;
  bool operator==(const RawProduct&) const = default;
};

struct RawOwner {
  Text tracker_user, github_login;
  bool operator==(const RawOwner&) const = default;
};

struct RawTracker {
  Text kind, team, service_identity;
  Texts team_keys;
  Text project, link_fallback, no_deploy_label, socket;
  bool operator==(const RawTracker&) const = default;
};

struct RawVersionFile {
  Text path, pattern;
  bool operator==(const RawVersionFile&) const = default;
};

struct RawChangelogSection {
  Text type, section;
  bool operator==(const RawChangelogSection&) const = default;
};

struct RawReleaseAngle {
  Text key, title, assignee, notes;
  bool operator==(const RawReleaseAngle&) const = default;
};

struct RawRelease {
  Text candidate_tag, release_tag, branch_prefix;
  Integer max_rc_passes;
  Text later_passes, go_policy, record;
  Texts components;
  Text version_component, gate_record;
  Texts bookkeeping_paths;
  Integer stagnation_hours;
  Texts coordinators;
  Text coordinator_assignee, fix_assignee, note_writer, note_reviewer, escalation_label, hold_label;
  std::optional<bool> auto_candidate;
  Text cut_workflow, gate_workflow, gate_rerun_workflow, publish_workflow;
  Texts build_jobs;
  Integer gate_rerun_wait_minutes;
  std::optional<std::vector<RawVersionFile>> version_files;
  std::optional<std::vector<RawChangelogSection>> changelog_sections;
  Text changelog_dir;
  std::optional<std::vector<RawReleaseAngle>> angles;
  bool operator==(const RawRelease&) const = default;
};

struct RawReviewAngle {
  Text key, assignee, notes;
  Texts paths;
  bool operator==(const RawReviewAngle&) const = default;
};

struct RawReview {
  Text merge_method;
  std::optional<bool> require_up_to_date;
  Integer diff_size_extra_angle;
  Text diff_size_angle, human_approval;
  Texts coordinators;
  Text coordinator_assignee;
  std::optional<TextMap> coordinator_assignees;
  Text human_reviewer;
  Texts ticketless_authors;
  std::optional<std::vector<RawReviewAngle>> angles;
  bool operator==(const RawReview&) const = default;
};

struct RawAutomation {
  Text assignee, workflow_assignee;
  bool operator==(const RawAutomation&) const = default;
};

struct RawBridge {
  Text queue_url, queue_token;
  Integer poll_minutes;
  Text github_identity;
  Integer sweep_hours;
  bool operator==(const RawBridge&) const = default;
};

struct RawEscalation {
  Text assignee;
  Integer after_hours;
  bool operator==(const RawEscalation&) const = default;
};

struct RawNotify {
  Text kind, target, token;
  Texts events;
  bool operator==(const RawNotify&) const = default;
};

// The whole file. `notify` is the one field with a default: an absent key
// reads as an empty list.
struct RawConfig {
  Integer schema;
  std::optional<RawProduct> product;
  std::optional<RawOwner> owner;
  std::optional<RawTracker> tracker;
  std::optional<RawRelease> release;
  std::optional<RawReview> review;
  std::optional<RawBridge> bridge;
  std::optional<RawEscalation> escalation;
  std::optional<RawAutomation> automation;
  std::vector<RawNotify> notify;
  bool operator==(const RawConfig&) const = default;
};

// --- the host's instance overlay --------------------------------------

struct RawOverlayProduct {
  Text repository;
  bool operator==(const RawOverlayProduct&) const = default;
};

struct RawOverlayTracker {
  Text team, service_identity;
  Texts team_keys;
  Text project, socket;
  bool operator==(const RawOverlayTracker&) const = default;
};

struct RawOverlayAngle {
  Text key, assignee;
  bool operator==(const RawOverlayAngle&) const = default;
};

// `angles` absent reads as an empty list, and the array form may leave it
// out at its end.
struct RawOverlayRelease {
  Texts coordinators;
  Text coordinator_assignee, fix_assignee, note_writer, note_reviewer;
  std::vector<RawOverlayAngle> angles;
  bool operator==(const RawOverlayRelease&) const = default;
};

struct RawOverlayReview {
  Texts coordinators;
  Text coordinator_assignee;
  std::optional<TextMap> coordinator_assignees;
  Text human_reviewer;
  std::vector<RawOverlayAngle> angles;
  bool operator==(const RawOverlayReview&) const = default;
};

struct RawOverlayEscalation {
  Text assignee;
  bool operator==(const RawOverlayEscalation&) const = default;
};

// The overlay has no `bridge`: the bridge's settings are never instance keys.
struct RawOverlay {
  Integer schema;
  std::optional<RawOverlayProduct> product;
  std::optional<RawOwner> owner;
  std::optional<RawOverlayTracker> tracker;
  std::optional<RawOverlayRelease> release;
  std::optional<RawOverlayReview> review;
  std::optional<RawOverlayEscalation> escalation;
  std::optional<RawAutomation> automation;
  std::vector<RawNotify> notify;
  bool operator==(const RawOverlay&) const = default;
};

}  // namespace qor_stavel
