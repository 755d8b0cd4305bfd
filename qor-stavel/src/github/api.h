// The GitHub client as the configuration loading sees it: the two reads it
// makes. The client proper implements this interface; tests give a double.
#pragma once

#include <string>

#include "base/result.h"

namespace qor_stavel {

struct RepoRef {
  std::string owner, name;
  std::string text() const { return owner + "/" + name; }
  bool operator==(const RepoRef&) const = default;
};

// A client operation's failure: nothing found under the request's label, or
// failed with a detail.
struct GitHubError {
  enum class Kind { NotFound, Failed };
  Kind kind = Kind::Failed;
  std::string label;   // "repository acme/shop", "{path} at {ref} in acme/shop"
  std::string detail;  // when failed
  bool not_found() const { return kind == Kind::NotFound; }
};

// "{label}: not found", or "{label} could not be read: {detail}".
inline std::string display_file_read_error(const GitHubError& e) {
  return e.not_found() ? e.label + ": not found" : e.label + " could not be read: " + e.detail;
}

class GitHubApi {
 public:
  virtual ~GitHubApi() = default;
  // GET /repos/{owner}/{name}: its "default_branch".
  virtual orvane::Result<std::string, GitHubError> default_branch(const RepoRef& repo) = 0;
  // GET /repos/{owner}/{name}/contents/{path}?ref={ref}: the file's text.
  virtual orvane::Result<std::string, GitHubError> read_file(const RepoRef& repo, const std::string& path,
                                                             const std::string& ref) = 0;
};

}  // namespace qor_stavel
