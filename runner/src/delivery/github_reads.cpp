/*
 * Adapts the GitHub App client to the bridge's RepoReads interface and gathers the runner's GitHub
 * settings and token calls into one value. Both read their origins and credentials through the
 * runner's own environment lookup, so callers pass no configuration.
 */
#include "delivery/github_reads.h"

#include <utility>

#include "common/http.h"
#include "delivery/release_status_job.h"
#include "github_app/client.h"
#include "integrations/github_app_tokens.h"

namespace orvane::runner::delivery {

namespace {

namespace qs = qor_stavel;

// Forwards each read to the shared client and keeps no state besides it. Errors are passed on as
// the client's GitHubError, so callers can still tell a missing file from other failures.
class ClientReads final : public RepoReads {
 public:
  explicit ClientReads(std::shared_ptr<qs::GitHubApi> api) : api_(std::move(api)) {}
  GhResult<std::string> default_branch(const qs::RepoRef& repo) override { return api_->default_branch(repo); }
  GhResult<std::string> read_file(const qs::RepoRef& repo, const std::string& path, const std::string& ref) override {
    return api_->read_file(repo, path, ref);
  }
  GhResult<std::string> read_file_at(const qs::RepoRef& repo, const qs::RepoRef& file_repo, const std::string& path,
                                     const std::string& ref) override {
    return api_->read_file_at(repo, file_repo, path, ref);
  }
  GhResult<std::vector<std::string>> list_directory(const qs::RepoRef& repo, const std::string& dir,
                                                    const std::string& ref) override {
    return api_->list_directory(repo, dir, ref);
  }
  GhResult<PullStatus> pull_status(const qs::RepoRef& repo, std::uint64_t number) override {
    auto pull = api_->get_pull(repo, number);
    if (!pull.ok()) return fail(std::move(pull).error());
    // Translates the client's state into the bridge's own enum, so that users of RepoReads need
    // not include the client's header.
    switch (pull->state) {
      case qs::PullState::Open: return PullStatus::Open;
      case qs::PullState::Closed: return PullStatus::Closed;
      case qs::PullState::Merged: return PullStatus::Merged;
    }
    // Reached only for a value outside the three named states, which then counts as open.
    return PullStatus::Open;
  }

 private:
  std::shared_ptr<qs::GitHubApi> api_;
};

}  // namespace

TextResult<GitHubHandle> make_github_client() {
  auto client = qs::GitHubClient::create(github_app_env_lookup);
  if (!client.ok()) return failure(client.error().text);
  // The client is held through its GitHubApi interface, and the handle shares ownership, so it
  // lives as long as the last copy of the handle.
  return GitHubHandle(std::make_shared<ClientReads>(std::shared_ptr<qs::GitHubApi>(std::move(client).value())));
}

TextResult<std::string> github_web_origin() {
  return qs::github_origin(github_app_env_lookup, "ORVANE_GITHUB_WEB_URL", "https://github.com");
}

GitHubAccess runner_github_access() {
  GitHubAccess a;
  auto base = qs::github_origin(github_app_env_lookup, "ORVANE_GITHUB_API_URL", "https://api.github.com");
  a.api_base = base.ok() ? *base : std::string("https://api.github.com");
  // Asks for the token at each call instead of keeping one here, and gives out only the access
  // part. A failure to get one is returned to the caller.
  a.token = [](const std::string& repo) -> TextResult<std::string> {
    ORV_ASSIGN(cloud::Tokens t, github_installation_token(repo));
    return std::move(t.access);
  };
  a.send = [](const HttpRequest& r) { return http_send(r); };
  a.forget_token = [](const std::string& repo) { cached_token_remove(repo); };
  return a;
}

}  // namespace orvane::runner::delivery
