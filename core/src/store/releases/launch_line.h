// A launch in progress: what GitHub shows after the cut workflow was asked
// for a version (the release branches, the cut's run), read as a step
// machine its host drives, and the line a project shows until the
// release item comes: launching, the branch made, arrived or failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/result.h"
#include "model/github.h"
#include "model/release_state.h"
#include "store/store.h"

namespace orvane::release {

// Without a branch this long after the request, the launch failed.
inline constexpr std::int64_t kLaunchBranchWaitMs = 3 * 60 * 1000;

struct LaunchReading {
  std::string repo;
  std::int64_t requested_at = 0;
  std::vector<std::string> release_branches;  // "release/…" heads
  // The newest run of the cut workflow made at or after the request.
  std::optional<ReleaseRun> run;
  std::int64_t fetched_at = 0;

  static json::JResult<LaunchReading> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const LaunchReading&) const = default;
};

class LaunchFetch {
 public:
  enum class Step { ReadBranches, ReadRuns, Done };

  LaunchFetch(std::string repo, std::int64_t requested_at, std::int64_t now_ms,
              std::string api_endpoint = std::string(github::kApiEndpoint));

  // The request of the current step; none once done. Does not advance.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // Reads the answer and moves on; a failure leaves the reader where it was.
  Result<void> feed(const HttpResponse& answer);
  std::optional<LaunchReading> result() const;

 private:
  Step step_ = Step::ReadBranches;
  std::string endpoint_;
  LaunchReading r_;
};

// What the page keeps of a launch it asked for.
struct Launch {
  std::string project;
  std::string version;  // "1.4.0"
  std::int64_t requested_at = 0;

  static json::JResult<Launch> read_json(json::In in);
  bool operator==(const Launch&) const = default;
};

struct LaunchLine {
  std::string state;  // "launching", "branch", "arrived" or "failed"
  std::string version;
  std::optional<std::string> branch;
  std::optional<std::string> run_url;
  std::optional<std::string> failure;  // "no_branch" or "cut"

  json::Value to_json() const;
  bool operator==(const LaunchLine&) const = default;
};

}  // namespace orvane::release

namespace orvane::launch_lines {

// The release item of the project for that version has come: arrived. A
// cut run that ended other than in success: failed. The version's release
// branch is there: branch. No branch three minutes after the request:
// failed. Else launching.
release::LaunchLine launch_line(const Store& store, const release::Launch& launch,
                                const std::optional<release::LaunchReading>& reading, std::int64_t now);

}  // namespace orvane::launch_lines
