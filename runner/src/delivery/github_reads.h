// What the delivery bridge reads on GitHub, behind its own small interface:
// the App client's header and the configuration's cannot share a unit (both
// name a merge method), and the bridge needs both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/failure.h"
#include "github/repo_ref.h"

namespace orvane::runner::delivery {

template <class T>
using GhResult = Result<T, qor_stavel::GitHubError>;

enum class PullStatus : std::uint8_t { Open, Closed, Merged };

class RepoReads {
 public:
  virtual ~RepoReads() = default;
  virtual GhResult<std::string> default_branch(const qor_stavel::RepoRef& repo) = 0;
  virtual GhResult<std::string> read_file(const qor_stavel::RepoRef& repo, const std::string& path,
                                          const std::string& ref) = 0;
  virtual GhResult<std::string> read_file_at(const qor_stavel::RepoRef& repo, const qor_stavel::RepoRef& file_repo,
                                             const std::string& path, const std::string& ref) = 0;
  virtual GhResult<std::vector<std::string>> list_directory(const qor_stavel::RepoRef& repo, const std::string& dir,
                                                            const std::string& ref) = 0;
  virtual GhResult<PullStatus> pull_status(const qor_stavel::RepoRef& repo, std::uint64_t number) = 0;
};

using GitHubHandle = std::shared_ptr<RepoReads>;
// A fresh client each call, or why none could be made.
using ClientFactory = std::function<TextResult<GitHubHandle>()>;

// The App client of the runner's environment (credentials, origins), one
// installation token per repository.
TextResult<GitHubHandle> make_github_client();

// The code host's web origin (ORVANE_GITHUB_WEB_URL, else GitHub's).
TextResult<std::string> github_web_origin();

}  // namespace orvane::runner::delivery
