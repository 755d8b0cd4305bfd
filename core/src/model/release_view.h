// The release model's views of a release candidate and of why a release
// cycle waits, as the release tools answer them. Each record is written as
// a JSON object with every key present, an absent value as null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/release_state.h"

namespace orvane {

// One QA angle of a candidate.
struct CandidateAngle {
  std::string angle;
  std::optional<std::string> item;  // the angle's step item
  std::string state;
  std::optional<std::string> verdict;
  std::uint32_t blocking = 0;
  std::uint32_t non_blocking = 0;
  bool report_unread = false;
  std::optional<std::string> pr_url;

  json::Value to_json() const;
  bool operator==(const CandidateAngle&) const = default;
};

struct FindingDecision {
  std::string angle;
  std::string id;  // the finding's
  std::string summary;
  std::string decision;
  bool blocking = false;
  std::optional<std::string> reason;
  std::optional<std::string> ticket;

  json::Value to_json() const;
  bool operator==(const FindingDecision&) const = default;
};

// What the newest comment about a candidate said of it.
struct CandidateFacts {
  std::optional<std::string> change_class;  // key "class"
  std::vector<std::string> paths;
  std::vector<std::string> angles_offered;
  std::optional<std::string> no_angle_reason;

  json::Value to_json() const;
  bool operator==(const CandidateFacts&) const = default;
};

struct AgentVerdict {
  std::string comment;  // the comment's id
  std::string author;
  std::string verdict;
  std::int64_t at = 0;

  json::Value to_json() const;
  bool operator==(const AgentVerdict&) const = default;
};

struct CandidateStep {
  std::string item;
  std::string kind;  // angle, review, consolidation or release_note
  std::optional<std::string> angle;
  std::string state;
  std::optional<std::string> verdict;

  json::Value to_json() const;
  bool operator==(const CandidateStep&) const = default;
};

struct CandidateView {
  std::string tag;
  std::uint32_t rc = 0;
  std::optional<std::string> gate;
  std::optional<std::string> gate_url;
  std::uint32_t qa_done = 0;
  std::uint32_t qa_total = 0;
  std::vector<std::string> fixes;
  std::optional<std::string> consolidation;
  std::optional<std::string> verdict;
  std::vector<std::string> verdict_errors;
  std::optional<std::uint32_t> superseded_by;
  std::optional<std::int64_t> gate_started_at;
  std::optional<std::int64_t> gate_completed_at;
  std::vector<std::string> failing_suites;
  std::vector<CandidateAngle> angles;
  std::optional<std::string> outcome;
  std::vector<FindingDecision> decisions;
  std::optional<CandidateFacts> facts;
  std::vector<AgentVerdict> agent_verdicts;
  std::vector<CandidateStep> steps;
  std::vector<std::string> decision_tasks;

  json::Value to_json() const;
  bool operator==(const CandidateView&) const = default;
};

struct WaitingReason {
  std::string kind;
  std::optional<std::string> candidate;
  std::optional<std::string> comment;
  std::optional<std::string> by;
  std::map<std::string, std::string> fields;

  json::Value to_json() const;
  bool operator==(const WaitingReason&) const = default;
};

// One release-level step: publication, cut, release_ci, qa, go, closure.
struct ReleaseStep {
  std::string key;
  std::string state;  // "waiting", "running", "done", "failed" or "skipped"
  std::optional<std::string> run_url;
  std::optional<std::uint64_t> run_id;
  std::vector<std::string> failed_jobs;
  std::vector<RunJob> jobs;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;

  json::Value to_json() const;
  bool operator==(const ReleaseStep&) const = default;
};

struct ReleaseView {
  std::string repo;
  std::string version;
  std::optional<std::string> release_tag;
  std::optional<std::string> published_url;
  std::optional<std::string> release_branch;
  std::string status;
  std::vector<ReleaseStep> steps;
  std::vector<CandidateView> candidates;
  std::vector<RunJob> project_steps;
  std::optional<ReleaseStep> failed;
  bool held = false;
  std::optional<std::string> owner;
  bool emergency = false;
  std::optional<std::string> emergency_trace;
  std::optional<std::string> force_requested;
  bool runs_gone = false;
  bool logs_gone = false;
  std::string phase;
  std::vector<WaitingReason> waiting_reasons;
  bool candidates_exhausted = false;
  std::vector<std::string> unbound_children;
  std::optional<std::int64_t> bridge_at;
  std::int64_t read_at = 0;

  json::Value to_json() const;
};

}  // namespace orvane
