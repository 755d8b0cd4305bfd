// The per-row rules of a project's release state: the jobs of a workflow run
// as GitHub lists them, the job that names a failure, the runs and workflows
// kept, and the rows of the delivery-process doctor report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "model/stavel.h"
#include "model/names.h"
#include "model/release_workflows.h"

namespace orvane {

// One job of a workflow run. `stavel` marks a job of a called delivery
// workflow (GitHub names those "caller / job").
struct RunJob {
  std::string name;
  std::string state;
  std::optional<std::string> url;
  bool stavel = false;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> part;

  static json::JResult<RunJob> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const RunJob&) const = default;
};

// A GitHub Actions workflow run of the release process.
struct ReleaseRun {
  std::string head;  // "head_branch": the branch or tag it ran on
  std::vector<RunJob> jobs;  // when they were read
  std::uint64_t id = 0;
  std::string name;
  std::string path;  // the workflow file's
  std::string head_sha;
  std::string event;
  std::string state;
  std::string url;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::uint32_t attempt = 1;
  bool stavel = false;  // calls a delivery-process reusable workflow

  // The workflow file: the text after the last "/" of `path`.
  std::string_view file() const;

  static json::JResult<ReleaseRun> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ReleaseRun&) const = default;
};

// A workflow of the repository: its name and its file's path.
struct WorkflowEntry {
  std::string name;
  std::string path;
  bool operator==(const WorkflowEntry&) const = default;
};

namespace release {

// The state word of a job or a run from GitHub's "status" and "conclusion".
std::string run_state(const std::optional<std::string>& status, const std::optional<std::string>& conclusion);
// Milliseconds since the epoch of an RFC 3339 time; 0 when absent or unreadable.
std::int64_t ms(const std::optional<std::string>& text);
// The jobs of a GitHub job list, in order; no list gives none.
std::vector<RunJob> parse_jobs(const json::Value* list);
// One element of a GitHub runs list; none without a non-negative "id".
std::optional<ReleaseRun> parse_run(const json::Value& run);

}  // namespace release

namespace stavel {

// The set-up step a doctor check belongs to; any other name is the doctor's.
StepKey step_of(std::string_view check_name);

}  // namespace stavel

// The short name of the first failed job: after its last " / ".
std::optional<std::string> failing_job_label(const std::vector<RunJob>& jobs);

// Keeps the runs on the branch at `position` of `branches`; with runs,
// `position` is inside the list.
void runs_named(std::vector<ReleaseRun>& runs, const std::vector<std::string>& branches, std::size_t position);

// The workflows called `name` other than the three configured files, one
// per path, in order.
std::vector<WorkflowEntry> other_workflows(const std::vector<WorkflowEntry>& entries, std::string_view name,
                                           std::string_view cut_file, std::string_view release_file,
                                           std::string_view publish_file);

inline constexpr std::string_view kCodeHostBase = "https://github.com";

// The failed and missing checks; for the doctor step only its own. A check
// with a fix on a file links to the file on the code host.
std::vector<StavelCheckView> doctor_check_views(const std::vector<StavelCheck>& checks, StepKey filter,
                                                std::string_view repository, std::string_view branch,
                                                std::string_view host_base = kCodeHostBase);

}  // namespace orvane
