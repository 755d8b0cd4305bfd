// One release's state as read from GitHub: its candidates with their QA
// reports, its tag, GitHub release and branch, the workflow runs on those
// refs, and the queries that pick the runs belonging to the release. The
// web view keeps and exchanges it as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/names.h"
#include "model/release_state.h"
#include "model/release_workflows.h"

namespace orvane {

// One QA angle's report on one candidate.
struct AngleReport {
  std::string angle;
  std::optional<std::string> verdict;  // "hold" or "go"; none when absent or unreadable
  std::uint32_t blocking = 0;
  std::uint32_t non_blocking = 0;

  static json::JResult<AngleReport> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const AngleReport&) const = default;
};

// A release-candidate tag.
struct Candidate {
  std::string tag;
  std::uint32_t rc = 0;
  std::string sha;  // empty when the answer gave none
  std::optional<std::string> merged_verdict;
  std::vector<AngleReport> angle_reports;

  static json::JResult<Candidate> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Candidate&) const = default;
};

struct ReleaseState {
  std::string repo;
  std::string version;
  std::vector<Candidate> candidates;  // ascending by rc
  std::optional<std::string> release_tag;
  std::optional<GhRelease> published;
  std::optional<std::string> release_branch;
  std::vector<ReleaseRun> runs;  // newest created_at first
  ReleaseWorkflows workflows;
  std::vector<std::string> release_angles;
  std::vector<ExpectedJob> expected;
  std::int64_t fetched_at = 0;

  // The newest run of `workflow` (a file name) on `tag`.
  const ReleaseRun* run_of(std::string_view workflow, std::string_view tag) const;
  // The publish workflow's runs that shipped this release, oldest first.
  std::vector<const ReleaseRun*> publication_runs() const;
  // The newest run of each other workflow on the release tag.
  std::vector<const ReleaseRun*> dispatched_runs() const;

  static json::JResult<ReleaseState> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ReleaseState&) const = default;
};

namespace release {

// The file of a GitHub "contents" answer: its base64 "content" (white space
// dropped, canonical padding) decoded, when that is UTF-8.
std::optional<std::string> file_text(std::string_view body);
// The releases of a GitHub list, drafts left out, newest published first.
std::vector<GhRelease> parse_releases(const json::Value& list);

}  // namespace release

// Every job of the runs, in order, but the skipped ones.
std::vector<RunJob> unskipped_jobs(const std::vector<const ReleaseRun*>& runs);

}  // namespace orvane
