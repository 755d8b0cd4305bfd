// The delivery status job of a project: each release in flight read on
// GitHub (at most 40 requests a release and pass), its view computed, and
// the release item moved to the view's status as the "qor-stavel" service.
#pragma once

#include <functional>
#include <string>

#include "base/http.h"
#include "common/failure.h"
#include "common/job_runs.h"

namespace orvane::runner::delivery {

inline constexpr std::size_t kMaxReadsPerRelease = 40;

// The App client's three operations the job needs.
struct GitHubAccess {
  std::string api_base;                                            // where the reader's requests go
  std::function<TextResult<std::string>(const std::string&)> token;  // "owner/name" -> installation token
  std::function<TextResult<HttpResponse>(const HttpRequest&)> send;
  std::function<void(const std::string&)> forget_token;
};

// Over the runner's token cache and HTTP client.
GitHubAccess runner_github_access();

class ReleaseStatusJob final : public BridgeJob {
 public:
  ReleaseStatusJob(std::string prefix, std::string project, GitHubAccess access)
      : name_("qor-stavel-releases:" + prefix), project_(std::move(project)), access_(std::move(access)) {}
  std::string name() const override { return name_; }
  JobOutcome run(JobStore& store, std::chrono::milliseconds budget) override;

 private:
  std::string name_;
  std::string project_;
  GitHubAccess access_;
};

}  // namespace orvane::runner::delivery
