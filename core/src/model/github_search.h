// The pull requests and branches that name an item on GitHub: a search of
// pull requests by the item's short id, and a repository's branches read
// page by page. Sans-IO: the host performs each request and feeds the
// answer back; neither reader loops by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/result.h"
#include "model/github.h"

namespace orvane::github {

// A pull request that names the item. `state` is "open", "closed" or,
// for a merged one, "merged".
struct FoundPr {
  std::string repository;  // "owner/name"
  std::uint64_t number = 0;
  std::string title;
  std::string state;
  std::string url;
  bool draft = false;
  bool merged = false;

  static json::JResult<FoundPr> read_json(json::In in);
  json::Value to_json() const;  // repository, number, title, state, url, draft, merged
  bool operator==(const FoundPr&) const = default;
};

// A branch of the repository whose name carries the item's short id.
struct FoundBranch {
  std::string repository;  // "owner/name"
  std::string name;
  std::string url;  // the branch's page: https://<web host>/owner/name/tree/<name>
  std::optional<std::string> sha;

  static json::JResult<FoundBranch> read_json(json::In in);
  json::Value to_json() const;  // repository, name, url, sha
  bool operator==(const FoundBranch&) const = default;
};

// The short id as a whole token of the text, in any ASCII case: the
// characters around it are no letters or digits.
bool names_short_id(std::string_view text, std::string_view short_id);

// GET /search/issues for pull requests naming the short id, 100 a page, up
// to kPrSearchPages pages; kept are those whose title or description names
// it as a whole token (the search also matches parts of words).
inline constexpr int kPrSearchPages = 4;
class LinkedPrSearch {
 public:
  explicit LinkedPrSearch(std::string short_id, std::string api_endpoint = std::string(kApiEndpoint),
                          std::string web_host = std::string(kWebHost));

  std::optional<HttpRequest> next_request(std::string_view token) const;
  // An answer outside 2xx, or one without "items", leaves the search where
  // it was.
  Result<void> feed(const HttpResponse& answer);
  const std::optional<std::vector<FoundPr>>& result() const { return found_; }

 private:
  std::string short_id_;
  std::string endpoint_;
  std::string web_host_;
  int page_ = 1;
  std::vector<FoundPr> seen_;
  std::optional<std::vector<FoundPr>> found_;
};

// GET /repos/{owner}/{name}/branches, 100 a page, up to kBranchPages pages;
// kept are the branches whose name carries the short id as a whole token.
inline constexpr int kBranchPages = 24;
class LinkedBranchSearch {
 public:
  // A repository that does not read as "owner/name" finds nothing.
  LinkedBranchSearch(std::string short_id, std::string_view repository,
                     std::string api_endpoint = std::string(kApiEndpoint),
                     std::string web_host = std::string(kWebHost));

  std::optional<HttpRequest> next_request(std::string_view token) const;
  // An answer outside 2xx, or one that is not a list, leaves the search
  // where it was.
  Result<void> feed(const HttpResponse& answer);
  const std::optional<std::vector<FoundBranch>>& result() const { return found_; }

 private:
  std::string short_id_;
  std::string repository_;
  std::string endpoint_;
  std::string web_host_;
  int page_ = 1;
  std::vector<FoundBranch> seen_;
  std::optional<std::vector<FoundBranch>> found_;
};

}  // namespace orvane::github
