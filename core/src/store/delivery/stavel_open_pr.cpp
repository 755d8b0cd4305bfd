/*
 * Turns a checked proposal into a chain of GitHub API requests and takes in their answers, doing
 * no IO itself. start() validates the repository and the plan, next_request() builds the request
 * of the current step from what earlier answers left in the fields, and feed() stores what later
 * steps need and then moves the step on. The host alternates the two until next_request() gives
 * none. Since next_request() changes nothing and feed() moves on last, a failed answer leads to
 * the same request being built again.
 */
#include "store/delivery/stavel_open_pr.h"

#include "base/json_read.h"
#include "base/text.h"
#include "model/json_extra.h"

namespace orvane::stavel {

namespace {

using json::member;
using json::text_member;

// A path inside the repository: pieces between single slashes, none of
// them "." or "..", no back slash, no control character.
bool repository_path(std::string_view path) {
  // Catches an empty path, "/a" and "a/" before the loop looks at the pieces.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // Without a further slash the count is npos, so the piece is the rest: "a/b.yml" gives "a",
    // then "b.yml". An empty piece means a doubled slash.
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
  // control characters.
  for (const char c : path)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

Result<std::string> sha_of(const json::Value& v, std::string_view what) {
  // An empty sha counts as missing, since the next request would be built from it.
  if (auto sha = text_member(v, "sha"); sha && !sha->empty()) return *sha;
  return Error::sync("github: unreadable response (no " + std::string(what) + ")");
}

}  // namespace

OpenPr::OpenPr(std::string owner, std::string repo, StavelPr plan, std::string endpoint)
    : owner_(std::move(owner)), repo_(std::move(repo)), plan_(std::move(plan)), endpoint_(std::move(endpoint)) {}

Result<OpenPr> OpenPr::start(std::string_view repository, std::string_view plan, std::string api_endpoint) {
  const std::optional<std::string> repo = github::normalize_repo(trim_white_space(repository));
  if (!repo) return store::invalid("repository", "owner/name, got: " + std::string(repository));
  auto v = json::parse(plan);
  if (!v.ok()) return store::invalid("pr", "not JSON: " + v.error().message);
  auto read = json::read<StavelPr>(json::In(v.value()));
  if (!read.ok()) return store::invalid("pr", read.error().message);
  StavelPr pr = std::move(read).value();
  if (is_blank(pr.branch)) return store::invalid("pr", "the pull request names no branch");
  if (is_blank(pr.title)) return store::invalid("pr", "the pull request has no title");
  if (pr.files.empty()) return store::invalid("pr", "the pull request changes no file");
  for (const StavelFile& f : pr.files)
    if (!repository_path(f.path)) return store::invalid("pr", "not a path inside the repository: " + f.path);
  // Relies on the normalized form holding a slash: "acme/tool" gives the owner "acme" and the
  // repository "tool".
  const std::size_t slash = repo->find('/');
  return OpenPr(repo->substr(0, slash), repo->substr(slash + 1), std::move(pr), std::move(api_endpoint));
}

std::string OpenPr::repo_path() const { return "/repos/" + url_encode(owner_) + "/" + url_encode(repo_); }

std::optional<HttpRequest> OpenPr::next_request(std::string_view token) const {
  auto post = [&](const std::string& path, const json::Value& body) {
    // Starts from the GET request for its token, headers and endpoint, then turns it into a POST
    // with a JSON body.
    HttpRequest r = github::api_get(token, repo_path() + path, endpoint_);
    r.method = "POST";
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json::write(body);
    return r;
  };
  switch (step_) {
    case Step::Repository:
      return github::api_get(token, repo_path(), endpoint_);
    case Step::Head:
      // The branch name is encoded because it may itself contain a slash.
      return github::api_get(token, repo_path() + "/commits/" + github::encode_ref(base_), endpoint_);
    case Step::Tree: {
      json::Value entries = json::Value::array();
      // The content goes inline, so no blob has to be created first; 100644 is git's mode for a
      // regular, non-executable file. Files not listed stay as base_tree has them.
      for (const StavelFile& f : plan_.files)
        entries.push_back({{"path", f.path}, {"mode", "100644"}, {"type", "blob"}, {"content", f.content}});
      return post("/git/trees", {{"base_tree", base_tree_}, {"tree", entries}});
    }
    case Step::Commit:
      return post("/git/commits",
                  {{"message", plan_.title}, {"tree", tree_}, {"parents", json::Value::array({head_})}});
    case Step::Branch:
      // A ref can point only to an existing commit, so the branch comes after the commit.
      return post("/git/refs", {{"ref", "refs/heads/" + plan_.branch}, {"sha", commit_}});
    case Step::Pull:
      return post("/pulls", {{"title", plan_.title}, {"body", plan_.body}, {"head", plan_.branch}, {"base", base_}});
    case Step::Done:
      break;
  }
  return std::nullopt;
}

Result<void> OpenPr::feed(const HttpResponse& answer) {
  if (step_ == Step::Done) return {};
  ORV_ASSIGN(json::Value v, github::api_json(answer));
  switch (step_) {
    case Step::Repository: {
      auto base = text_member(v, "default_branch");
      if (!base || base->empty()) return Error::sync("github: unreadable response (no default branch)");
      base_ = *base;
      step_ = Step::Head;
      break;
    }
    case Step::Head: {
      // Held in a local until the tree is read too, so head_ is not set by an answer that lacks
      // the tree.
      ORV_ASSIGN(std::string head, sha_of(v, "head commit"));
      const json::Value* commit = member(v, "commit");
      const json::Value* tree = commit ? member(*commit, "tree") : nullptr;
      if (!tree) return Error::sync("github: unreadable response (no tree of the head commit)");
      ORV_ASSIGN(base_tree_, sha_of(*tree, "tree of the head commit"));
      head_ = std::move(head);
      step_ = Step::Tree;
      break;
    }
    case Step::Tree: {
      ORV_ASSIGN(tree_, sha_of(v, "tree"));
      step_ = Step::Commit;
      break;
    }
    case Step::Commit: {
      ORV_ASSIGN(commit_, sha_of(v, "commit"));
      step_ = Step::Branch;
      break;
    }
    // Nothing from this answer is needed later; that it was accepted is enough.
    case Step::Branch:
      step_ = Step::Pull;
      break;
    case Step::Pull: {
      auto url = text_member(v, "html_url");
      if (!url || url->empty()) return Error::sync("github: unreadable response (no pull request address)");
      url_ = *url;
      step_ = Step::Done;
      break;
    }
    case Step::Done:
      break;
  }
  return {};
}

}  // namespace orvane::stavel
