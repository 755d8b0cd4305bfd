// Opening the pull request the delivery process proposes for a project's
// repository: its files in one commit on a new branch from the default
// branch's head, then the pull request. Sans-IO: the host performs each
// request and feeds the answer back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"
#include "model/github.h"
#include "model/stavel.h"

namespace orvane::stavel {

class OpenPr {
 public:
  // The repository as "owner/name" and the proposal as the JSON of a
  // `StavelPr`; a repository that does not read, a plan that does not
  // read, one without a branch, title or files, or a file path that is
  // empty, absolute or climbs ("..") is refused.
  static Result<OpenPr> start(std::string_view repository, std::string_view plan,
                              std::string api_endpoint = std::string(github::kApiEndpoint));

  // The repository, the default branch's head commit, the tree of the
  // files on top of its tree, the commit, the new branch, the pull request:
  // six requests, then none.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // An answer outside 2xx is GitHub's error and leaves the step where it was.
  Result<void> feed(const HttpResponse& answer);
  // The opened pull request's address.
  const std::optional<std::string>& result() const { return url_; }

 private:
  enum class Step : std::uint8_t { Repository, Head, Tree, Commit, Branch, Pull, Done };
  OpenPr(std::string owner, std::string repo, StavelPr plan, std::string endpoint);
  std::string repo_path() const;

  std::string owner_;
  std::string repo_;
  StavelPr plan_;
  std::string endpoint_;
  Step step_ = Step::Repository;
  std::string base_;       // the default branch
  std::string head_;       // its head commit
  std::string base_tree_;  // that commit's tree
  std::string tree_;
  std::string commit_;
  std::optional<std::string> url_;
};

}  // namespace orvane::stavel
