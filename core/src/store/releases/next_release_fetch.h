// Reads what the next release of a repository would hold, as a step
// machine its host drives (next_request, feed, result) like the release
// state's reader: the repository's default branch, its releases, the open
// release branch, whether it keeps release-note files, and the commits
// since the production release (store/releases/next_release_fetch.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"
#include "model/github.h"
#include "store/releases/next_release.h"

namespace orvane::release {

class NextReleaseFetch {
 public:
  enum class Step { ReadRepository, ReadReleases, ReadReleaseBranches, ReadConfig, ReadChangelogDir, ReadCommits, Done };

  NextReleaseFetch(std::string repo, std::int64_t now_ms, std::string api_endpoint = std::string(github::kApiEndpoint));

  // The request of the current step; none once done. Does not advance.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // A list or the repository answered outside 2xx fails and stays; a
  // missing file or folder is none.
  Result<void> feed(const HttpResponse& answer);
  std::optional<ReleaseSource> result() const;

  Step step() const { return step_; }

 private:
  std::string path() const;

  Step step_ = Step::ReadRepository;
  std::string endpoint_;
  std::optional<std::string> changelog_dir_;
  ReleaseSource s_;
};

// One element of GitHub's commit lists; none without a sha.
std::optional<ReleaseCommit> commit_from_github(const json::Value& element);

}  // namespace orvane::release
