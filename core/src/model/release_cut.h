// The cut and re-run dispatches of a release's workflows, and the commits
// of the default branch as the next release reads them. The core builds the
// requests; the host sends them and hands the answer to parse_cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/http.h"
#include "base/json_read.h"
#include "base/result.h"
#include "model/github.h"

namespace orvane {

// One commit of the default branch since the production release.
struct ReleaseCommit {
  std::string sha;
  std::string title;  // the message's first line
  std::string message;
  std::optional<std::string> author;  // the GitHub login
  std::int64_t date = 0;
  std::string url;
  std::optional<std::uint64_t> pr;

  static json::JResult<ReleaseCommit> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ReleaseCommit&) const = default;
};

namespace release {

// Dispatches "release-cut.yml" on `ref` with the action ("open",
// "candidate" or "patch") and, for open and patch, the notes and version
// given, for patch the pulls too.
HttpRequest cut_request(std::string_view token, std::string_view repository, std::string_view ref,
                        std::string_view action, const std::optional<std::string>& notes,
                        const std::optional<std::string>& version, const std::optional<std::string>& pulls,
                        std::string_view endpoint = github::kApiEndpoint);
// Re-runs the failed jobs of a run.
HttpRequest rerun_request(std::string_view token, std::string_view repository, std::uint64_t run_id,
                          std::string_view endpoint = github::kApiEndpoint);
// A 2xx answer is done (its body is not read); else the error api_json gives.
Result<void> parse_cut(const HttpResponse& answer);
inline Result<void> parse_rerun(const HttpResponse& answer) { return parse_cut(answer); }

// One element of a GitHub commit list; none without a message or sha.
std::optional<ReleaseCommit> parse_commit(const json::Value& commit);
// The pull request of a merge ("Merge pull request #12 …") or squash ("… (#12)") title.
std::optional<std::uint64_t> commit_pr(std::string_view title);

}  // namespace release

// A name ending in "-<number>" as (prefix, number), so -2 sorts before -10;
// a name without a number there sorts after every numbered one.
std::pair<std::string, std::uint64_t> name_number_key(std::string_view name);

}  // namespace orvane
