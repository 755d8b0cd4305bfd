// Reads one release's state from GitHub as a step machine its caller
// drives: next_request gives the GET to perform, feed takes its answer,
// until next_request gives nothing and result gives the ReleaseState. It
// performs nothing itself, so the runner and the web view drive the same
// code with their own HTTP access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "model/github.h"
#include "model/release_records.h"

namespace orvane {

namespace release {

// The candidate number of a tag "<release tag>-rc.<n>" of `version`.
std::optional<std::uint32_t> candidate_number(std::string_view tag, std::string_view version);
// Whether the tag is the release tag of `version` ("v1.4.0", "app-v1.4.0").
bool is_release_tag(std::string_view tag, std::string_view version);

// A "/"-separated name from outside, fit to stand in a contents path: no
// empty, "." or ".." piece.
bool plain_path(std::string_view path);
// Names compared with their runs of digits as numbers, so release/1.10
// comes after release/1.9.
bool natural_less(std::string_view a, std::string_view b);
// The names of refs "<prefix>..." of a matching-refs answer, with their shas.
std::vector<std::pair<std::string, std::string>> ref_names(const json::Value& list, std::string_view prefix);

}  // namespace release

class ReleaseStateFetch {
 public:
  enum class Step {
    ReadTags,
    ReadReleaseBranches,
    ReadReleases,
    ReadConfig,
    ReadConsolidations,
    ReadAngleReports,
    ReadRefRuns,
    ReadPublishRuns,
    ReadPublishFile,
    ReadCalledFiles,
    ReadJobs,
    Done,
  };

  ReleaseStateFetch(std::string repo, std::string version, std::int64_t now_ms,
                    std::string api_endpoint = std::string(github::kApiEndpoint));

  // The request of the current step; none once done. Does not advance.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // Reads the answer to next_request's request and moves on. A failure (a
  // list answered outside 2xx or unreadable) leaves the reader where it was.
  Result<void> feed(const HttpResponse& answer);
  // The state read, once done.
  std::optional<ReleaseState> result() const;

  Step step() const { return step_; }
  std::size_t index() const { return index_; }

 private:
  std::optional<std::string> path() const;
  std::string qa_path(std::string path) const;
  void go(Step s) {
    step_ = s;
    index_ = 0;
  }
  void after_refs();
  void runs_read();
  void jobs_step();

  Step step_ = Step::ReadTags;
  std::size_t index_ = 0;
  std::string endpoint_;
  ReleaseState s_;
  std::vector<std::string> run_refs_;
  std::vector<std::pair<std::size_t, std::size_t>> report_pairs_;
  std::vector<std::uint64_t> job_run_ids_;
  std::vector<std::pair<std::string, std::string>> called_files_;
};

}  // namespace orvane
