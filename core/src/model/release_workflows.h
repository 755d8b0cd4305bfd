// What the core knows of a repository's release workflows without a YAML or
// TOML library: the three file names and QA angles of its delivery-process
// configuration, and the jobs its publish workflow (and the files that one
// calls) is expected to run, each read by a line scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_read.h"

namespace orvane {

// File names within ".github/workflows/".
struct ReleaseWorkflows {
  std::string cut = "release-cut.yml";
  std::string gate = "release-gate.yml";
  std::string publish = "release-publish.yml";

  static ReleaseWorkflows defaults() { return {}; }
  // The "[release]" section's *_workflow strings over the defaults.
  static ReleaseWorkflows from_config(std::string_view config);

  static json::JResult<ReleaseWorkflows> read_json(json::In in);  // all three required
  json::Value to_json() const;
  bool operator==(const ReleaseWorkflows&) const = default;
};

// One job of a workflow file as the scan sees it.
struct WorkflowJob {
  std::string key;
  std::string condition;  // its "if"; empty without one
  std::optional<std::string> name;
  std::optional<std::string> uses;
  bool operator==(const WorkflowJob&) const = default;
};

// A job the publish workflow should run, with the part its condition tests.
struct ExpectedJob {
  std::string name;
  std::optional<std::string> caller;  // the calling job, for a called file's job without a part
  std::string file;                   // empty for the publish file's own jobs
  std::optional<std::string> part;
  bool bookkeeping = false;           // runs after the others whatever they gave

  static json::JResult<ExpectedJob> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ExpectedJob&) const = default;
};

namespace release {

// A quoted TOML value (either quote, no backslash inside); what follows the
// closing quote is ignored. None for anything else.
std::optional<std::string> toml_string(std::string_view value);
// The "changelog_dir" string of the "[release]" table; none without one.
std::optional<std::string> changelog_dir(std::string_view config);
// The "key" strings of the "[[release.angles]]" tables, in file order.
std::vector<std::string> release_angles(std::string_view config);

}  // namespace release

namespace release_parts {

std::vector<WorkflowJob> workflow_jobs(std::string_view file);
std::string unquote(std::string_view text);
ExpectedJob expect(const WorkflowJob& job, const std::optional<std::string>& caller, std::string_view file);

// (job name, path without "./") of a job calling a workflow of the same repository.
using CalledFile = std::pair<std::string, std::string>;
struct PublishParts {
  std::vector<ExpectedJob> expected;
  std::vector<CalledFile> called;
};
PublishParts read_publish(std::string_view file);
// The called file's own jobs (one level deep: its calls are not followed).
std::vector<ExpectedJob> read_called(std::string_view file, std::string_view caller, std::string_view path);

std::string_view last_segment(std::string_view job_name);
// Whether a run's job is the expected one; "${{ … }}" in the expected name
// stands for any text.
bool named(std::string_view run_job, std::string_view expected);

}  // namespace release_parts
}  // namespace orvane
