// Reads what the next release of a project would start from on GitHub, as
// a step machine its host drives like ReleaseStateFetch: the repository,
// its releases, its release branches, the commits since production and
// whether it keeps a "changelog" folder. It performs nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "model/github.h"
#include "store/releases/next_release.h"

namespace orvane::release {

// The release branches of a "matching-refs/heads/release/" answer, as
// branch names ("release/1.4.0"); a 404 is a repository without any.
Result<std::vector<std::string>> release_heads(const HttpResponse& answer);

class NextReleaseFetch {
 public:
  enum class Step { ReadRepo, ReadReleases, ReadReleaseBranches, ReadCommits, ReadChangelog, Done };

  NextReleaseFetch(std::string repo, std::int64_t now_ms,
                   std::string api_endpoint = std::string(github::kApiEndpoint));

  // The request of the current step; none once done. Does not advance.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // Reads the answer and moves on; a failure leaves the reader where it was.
  Result<void> feed(const HttpResponse& answer);
  // The reading, once done.
  std::optional<ReleaseSource> result() const;

  Step step() const { return step_; }

 private:
  Step step_ = Step::ReadRepo;
  std::string endpoint_;
  ReleaseSource s_;
};

}  // namespace orvane::release
