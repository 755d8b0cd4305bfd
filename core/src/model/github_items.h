// What an item learns from GitHub about a linked pull request or issue, the
// links it recognises, and the merge of a pull request. Sans-IO like the
// rest: the host performs each request and feeds the answer back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "model/github.h"

namespace orvane::github {

bool is_pr_link(std::string_view url, std::string_view host = kWebHost);

// "http(s)://<host>/owner/repo/tree/<branch>", the branch being the rest of
// the path (it may hold "/"); none for any other text.
struct BranchRef {
  std::string owner;
  std::string repo;
  std::string branch;
};
std::optional<BranchRef> parse_branch_link(std::string_view url, std::string_view host = kWebHost);
bool is_branch_link(std::string_view url, std::string_view host = kWebHost);

// A pull request or issue as its page shows it. `state` is "open",
// "closed" or, for a merged pull request, "merged".
struct GithubInfo {
  GithubRef ref;
  std::string title;
  std::string state;
  std::string url;
  std::optional<std::string> author;
  bool draft = false;
  std::optional<std::string> head;  // a pull request's branch
  std::optional<std::string> merge_commit_sha;
  std::optional<std::int64_t> merged_at;
  std::optional<std::int64_t> updated_at;

  // ref, title, state, url, author, draft, head, merge_commit_sha,
  // merged_at, updated_at; absent ones as null.
  json::Value to_json() const;
};

// One GET of the pull request or issue, then the reading.
class GithubFetch {
 public:
  explicit GithubFetch(GithubRef ref, std::string api_endpoint = std::string(kApiEndpoint));

  std::optional<HttpRequest> next_request(std::string_view token) const;
  // An answer outside 2xx, or one that is not an object, leaves the
  // reader where it was.
  Result<void> feed(const HttpResponse& answer);
  const std::optional<GithubInfo>& result() const { return info_; }

 private:
  GithubRef ref_;
  std::string endpoint_;
  std::optional<GithubInfo> info_;
};

// PUT .../pulls/<n>/merge; the method is "merge", "squash" or "rebase", or
// none for the repository's default.
Result<HttpRequest> merge_request(std::string_view token, const GithubRef& pr, std::optional<std::string_view> method,
                                  std::string_view endpoint = kApiEndpoint);
// 2xx with "merged" not false; else the answer's error.
Result<void> parse_merge(const HttpResponse& answer);

}  // namespace orvane::github
