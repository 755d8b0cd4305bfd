/*
 * Recognises pull request and branch links, reads one pull request or issue, and prepares and
 * checks a merge. GithubFetch keeps the only state: next_request offers its GET until feed accepts
 * an answer, after which it offers none and result holds the reading. The merge is a pair of free
 * functions, merge_request for the call and parse_merge for its answer.
 */
#include "model/github_items.h"

#include "base/text.h"
#include "model/json_extra.h"
#include "model/names.h"

namespace orvane::github {

namespace {

using json::member;
using json::text_member;

// A missing time and one that rfc3339_ms does not read both come out as none.
std::optional<std::int64_t> time_member(const json::Value& v, std::string_view key) {
  auto t = text_member(v, key);
  return t ? rfc3339_ms(*t) : std::nullopt;
}

// The API writes "pulls" where a web link has "pull": owner "o", repo "r", number 7 gives
// "/repos/o/r/pulls/7". Owner and repo are escaped apart, so neither can add a path part.
std::string api_path(const GithubRef& ref) {
  return "/repos/" + url_encode(ref.owner) + "/" + url_encode(ref.repo) +
         (ref.kind == GithubKind::Pull ? "/pulls/" : "/issues/") + std::to_string(ref.number);
}

}  // namespace

bool is_pr_link(std::string_view url, std::string_view host) {
  auto ref = parse_link(url, host);
  return ref && ref->kind == GithubKind::Pull;
}

// For the path "o/r/tree/feat/x/", a is 1 and b is 3, "tree/" fills 4 to 8 and the branch starts
// at b + 6 = 9; without its last slash it is "feat/x".
std::optional<BranchRef> parse_branch_link(std::string_view url, std::string_view host) {
  auto path = web_path(url, host);
  if (!path) return std::nullopt;
  const std::string_view t = *path;
  const std::size_t a = t.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = t.find('/', a + 1);
  // A match of all five characters also proves that b + 6 lies within the text, so the next substr
  // cannot throw.
  if (b == std::string_view::npos || t.substr(b + 1, 5) != "tree/") return std::nullopt;
  std::string_view branch = t.substr(b + 6);
  while (branch.ends_with('/')) branch.remove_suffix(1);
  auto repo = normalize_repo(t.substr(0, b), host);
  if (!repo || branch.empty()) return std::nullopt;
  const std::size_t slash = repo->find('/');
  return BranchRef{repo->substr(0, slash), repo->substr(slash + 1), std::string(branch)};
}

bool is_branch_link(std::string_view url, std::string_view host) { return parse_branch_link(url, host).has_value(); }

json::Value GithubInfo::to_json() const {
  return json::ObjectWriter()
      .put("ref", ref.to_json())
      .put("title", title)
      .put("state", state)
      .put("url", url)
      .put("author", author)
      .put("draft", draft)
      .put("head", head)
      .put("merge_commit_sha", merge_commit_sha)
      .put("merged_at", merged_at)
      .put("updated_at", updated_at)
      .done();
}

GithubFetch::GithubFetch(GithubRef ref, std::string api_endpoint)
    : ref_(std::move(ref)), endpoint_(std::move(api_endpoint)) {}

// Asking again before an answer is accepted gives the same GET, and the token is taken anew each
// time, so a retry may carry a fresh one.
std::optional<HttpRequest> GithubFetch::next_request(std::string_view token) const {
  if (info_) return std::nullopt;
  return api_get(token, api_path(ref_), endpoint_);
}

// info_ is set last, after the checks that can fail, so a refused answer leaves next_request still
// offering the GET.
Result<void> GithubFetch::feed(const HttpResponse& answer) {
  ORV_ASSIGN(json::Value v, api_json(answer));
  if (!v.is_object()) return Error::sync("github: unreadable response (not an object)");
  GithubInfo info;
  info.ref = ref_;
  info.title = text_member(v, "title").value_or("");
  info.url = text_member(v, "html_url").value_or("");
  if (const json::Value* user = member(v, "user")) info.author = text_member(*user, "login");
  if (const json::Value* d = member(v, "draft"); d && d->is_boolean()) info.draft = d->get<bool>();
  if (const json::Value* head = member(v, "head")) info.head = text_member(*head, "ref");
  info.merge_commit_sha = text_member(v, "merge_commit_sha");
  info.merged_at = time_member(v, "merged_at");
  info.updated_at = time_member(v, "updated_at");
  const std::string state = text_member(v, "state").value_or("open");
  // The merge time outranks the state: "closed" with a merged_at reads as "merged". A missing or
  // unknown state reads as "open".
  info.state = info.merged_at ? "merged" : state == "closed" ? "closed" : "open";
  info_ = std::move(info);
  return {};
}

Result<HttpRequest> merge_request(std::string_view token, const GithubRef& pr, std::optional<std::string_view> method,
                                  std::string_view endpoint) {
  if (method && *method != "merge" && *method != "squash" && *method != "rebase")
    return Error::invalid_value("merge_method", "one of merge, squash, rebase");
  // The kind is forced on a copy, as a ref of kind Issue would lead to "/issues/<n>/merge".
  GithubRef p = pr;
  p.kind = GithubKind::Pull;
  // Starts as a GET to get the common headers, then becomes a PUT. With no method chosen the body
  // is an empty object, not an empty text.
  HttpRequest r = api_get(token, api_path(p) + "/merge", endpoint);
  r.method = "PUT";
  r.headers.emplace_back("Content-Type", "application/json");
  json::Value body = json::Value::object();
  if (method) body["merge_method"] = std::string(*method);
  r.body = json::write(body);
  return r;
}

// Only an explicit false counts as a refusal; an answer with no "merged", or with one that is not
// a boolean, passes.
Result<void> parse_merge(const HttpResponse& answer) {
  ORV_ASSIGN(json::Value v, api_json(answer));
  if (const json::Value* m = member(v, "merged"); m && m->is_boolean() && !m->get<bool>()) {
    return Error::sync("github: the pull request was not merged (" + text_member(v, "message").value_or("") + ")");
  }
  return {};
}

}  // namespace orvane::github
