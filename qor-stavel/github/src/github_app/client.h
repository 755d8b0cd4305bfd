// The delivery process's GitHub client, acting as a GitHub App: every
// request for a repository carries that repository's installation token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "common/failure.h"
#include "github/repo_ref.h"
#include "github_app/api.h"

namespace qor_stavel {

// Declares the result types, the transport interface and the client class through which GitHub
// calls pass. Two failure channels run through it: lower layers that deal with tokens and
// transport fail with a plain text, while calls that take a context fail with a GitHubError. The
// helpers are layered, from an explicit token, through a repository whose token is looked up, up
// to JSON, paged lists and GraphQL, and the overrides give callers typed records. Tokens,
// credentials, origins and the transport live in the one client object, which comes into being
// through create and can be neither copied nor moved, as it holds a mutex.
template <class T>
using GhResult = orvane::Result<T, GitHubError>;
// A failure text of the frame (transport, token, origin guard).
template <class T>
using TextOr = orvane::runner::TextResult<T>;

using Headers = std::vector<std::pair<std::string, std::string>>;
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// An absent body and an empty one are different requests, which is why body is optional. Headers
// are a list of pairs, not a map, so order and repeated names survive.
struct TransportRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

// A status of 0 is no HTTP status, so a default-built response cannot be mistaken for a successful
// answer.
struct TransportResponse {
  std::uint16_t status = 0;
  Headers headers;  // lower-case names, the answer's order
  std::string body;
};

// The client owns its transport through a pointer to this base class, so the virtual destructor is
// required for a derived transport to be destroyed properly.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // An answer with an error status still has a place in TransportResponse; the failure text is for
  // having no answer to return. With the curl transport a 302 also arrives as an ordinary
  // response, since it follows no redirects.
  virtual TextOr<TransportResponse> send(const TransportRequest& request) = 0;
};

// The transport over the runner's libcurl client: 60 s per request,
// bodies up to 64 MiB, no redirects followed.
std::unique_ptr<HttpTransport> make_curl_transport();

inline constexpr std::string_view kUserAgent = "qor-stavel/2.3.0";
inline constexpr std::string_view kRawAccept = "application/vnd.github.raw+json";

// app_id becomes the JWT's iss claim and the key signs that JWT, so the two must belong to the
// same App.
struct AppCredentials {
  std::string app_id;
  std::string private_key_pem;
};

TextOr<AppCredentials> github_app_credentials_from_env(const EnvLookup& lookup);
// The App JWT at `now`: RS256 over {"typ":"JWT","alg":"RS256"} and
// {"iat":now-60,"exp":now+540,"iss":app_id}.
TextOr<std::string> make_app_jwt(const AppCredentials& credentials, std::chrono::system_clock::time_point now);

// The origins, from ORVANE_GITHUB_API_URL / ORVANE_GITHUB_WEB_URL: https,
// or http to a loopback address; trailing "/" removed.
TextOr<std::string> github_origin(const EnvLookup& lookup, const std::string& variable, const std::string& fallback);

std::string encode_path_segment(std::string_view text, bool keep_slash);
std::string github_error_detail(const TransportResponse& response);
// The next target of a "link" header value, if one is marked rel="next".
std::optional<std::string> next_link(const Headers& headers);

// Member readers: a member of a value that is not an object is absent.
std::string text_field_or_empty(const orvane::json::Value& v, std::string_view key);
// Absence stays visible in the optional here, whereas text_field_or_empty folds it into an empty
// string; pick this one where the two cases must be told apart.
std::optional<std::string> nonempty_text_field(const orvane::json::Value& v, std::string_view key);
std::optional<GitHubUser> read_user_login(const orvane::json::Value& v);
std::optional<RefEntry> read_ref_entry(const orvane::json::Value& v, std::string_view prefix);
ObjectKind object_kind_of(const orvane::json::Value& type);

class GitHubClient final : public GitHubApi {
 public:
  // The constructor is private and cannot report an error, so construction goes through this
  // factory, which can return a failure text. A transport passed in belongs to the client from
  // then on; a caller who still needs it reaches it through transport().
  static TextOr<std::unique_ptr<GitHubClient>> create(const EnvLookup& lookup,
                                                      std::unique_ptr<HttpTransport> transport = nullptr);

  // Test seam: the UTC clock the JWT and the token cache read.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // This accessor and credentials() return references into the client, so they must not outlive
  // it.
  const std::string& api_base() const { return api_base_; }
  const AppCredentials& credentials() const { return credentials_; }
  HttpTransport& transport() { return *transport_; }

  // The JWT proves the App itself, not its access to a repository; GitHub exchanges it for an
  // installation token. Its claims span 600 seconds, GitHub's upper limit: at now = 1000, iat is
  // 940 and exp is 1540.
  TextOr<std::string> app_jwt() const;
  // The token is returned as a copy, so a caller can go on using it while the cache entry is
  // replaced or dropped by another thread.
  TextOr<std::string> installation_token(const RepoRef& repo);
  void forget_token(const RepoRef& repo);

  // Despite the name, the result is a response, so the request is also sent. The token comes in
  // explicitly and the body is already serialised text; send_with_token takes a repository and a
  // JSON value in their place.
  TextOr<TransportResponse> build_github_request(const std::string& method, const std::string& target,
                                                 const std::string& token, const std::optional<std::string>& body,
                                                 std::optional<std::string_view> accept);
  TextOr<TransportResponse> send_with_token(const RepoRef& repo, const std::string& method, const std::string& target,
                                            const std::optional<orvane::json::Value>& body,
                                            std::optional<std::string_view> accept = std::nullopt);
  // accepted lists the statuses that count as success, because GitHub's differ by endpoint: 200
  // for a read, 201 for a creation, 204 for an answer without content. context names the operation
  // in a GitHubError.
  GhResult<orvane::json::Value> request_json(const RepoRef& repo, const std::string& context,
                                             const std::string& method, const std::string& path,
                                             const std::optional<orvane::json::Value>& body,
                                             std::vector<std::uint16_t> accepted);
  // The response is handed back beside the parsed value because paging needs its "link" header,
  // which request_json does not return.
  GhResult<std::pair<orvane::json::Value, TransportResponse>> get_json(const RepoRef& repo, const std::string& context,
                                                                        const std::string& path);
  // GitHub sends some lists as a bare array and wraps others in an object, such as
  // {"total_count":2,"workflow_runs":[...]}. list_key is for the second form, here
  // "workflow_runs", and nullopt for the first. max_entries bounds a list whose length the server
  // decides.
  GhResult<orvane::json::Array> get_all_pages(const RepoRef& repo, const std::string& context,
                                              const std::string& first_path, std::optional<std::string> list_key,
                                              std::size_t max_entries);
  // GraphQL reports errors inside the body, often under status 200 and next to partial data, so
  // the status alone does not tell success. The flag is for queries where one missing object must
  // not cost the caller the rest of the data.
  GhResult<orvane::json::Value> graphql_query(const RepoRef& repo, const std::string& context,
                                              const std::string& query, const orvane::json::Value& variables,
                                              bool keep_data_despite_not_found);

  // GitHubApi
  GhResult<AppIdentity> token_identity() override;
  GhResult<std::string> default_branch(const RepoRef& repo) override;
  GhResult<std::vector<RateQuota>> rate_limit(const RepoRef& repo) override;
  GhResult<std::vector<RefEntry>> list_branches(const RepoRef& repo, const std::string& prefix) override;
  GhResult<std::vector<RefEntry>> list_tags(const RepoRef& repo, const std::string& prefix) override;
  GhResult<std::string> read_file(const RepoRef& repo, const std::string& path, const std::string& ref) override;
  // repo and file_repo have the same type, so the compiler does not notice when they are swapped.
  GhResult<std::string> read_file_at(const RepoRef& repo, const RepoRef& file_repo, const std::string& path,
                                     const std::string& ref) override;
  GhResult<std::vector<std::string>> list_directory(const RepoRef& repo, const std::string& dir,
                                                    const std::string& ref) override;
  // GitHub answers an artifact download with a redirect to a storage host. The curl transport does
  // not follow it, so fetching the archive takes a second, explicit request.
  GhResult<std::string> download_artifact(const RepoRef& repo, std::uint64_t artifact,
                                          const std::string& file) override;
  // In GitHub a pull request is also an issue with the same number, so the comment and label calls
  // work with a pull's number too.
  GhResult<std::vector<IssueComment>> issue_comments(const RepoRef& repo, std::uint64_t number) override;
  GhResult<GitHubRelease> release_by_tag(const RepoRef& repo, const std::string& tag) override;
  GhResult<GitHubRelease> create_release(const RepoRef& repo, const std::string& tag, const std::string& name,
                                         const std::string& body) override;
  GhResult<void> delete_release(const RepoRef& repo, std::uint64_t id) override;
  GhResult<void> add_labels(const RepoRef& repo, std::uint64_t number, const std::vector<std::string>& labels) override;
  GhResult<void> remove_label(const RepoRef& repo, std::uint64_t number, const std::string& label) override;
  GhResult<IssueComment> create_comment(const RepoRef& repo, std::uint64_t number, const std::string& body) override;
  // id is the comment's own id, not the number of the issue it stands on; both are plain 64-bit
  // integers and easy to mix up.
  GhResult<void> update_comment(const RepoRef& repo, std::uint64_t id, const std::string& body) override;
  GhResult<ActionsVariable> actions_variable(const RepoRef& repo, const std::string& name) override;
  GhResult<std::vector<ActionsRun>> workflow_runs(const RepoRef& repo, const std::string& workflow,
                                                  const RunFilters& filters) override;
  GhResult<std::vector<ActionsJob>> run_jobs(const RepoRef& repo, std::uint64_t run) override;
  GhResult<std::vector<ActionsArtifact>> run_artifacts(const RepoRef& repo, std::uint64_t run) override;
  GhResult<void> dispatch_workflow(const RepoRef& repo, const std::string& workflow, const std::string& ref,
                                   const std::vector<std::pair<std::string, std::string>>& inputs) override;
  GhResult<std::vector<PullRecord>> list_open_pulls(const RepoRef& repo,
                                                    const std::optional<std::string>& base) override;
  GhResult<PullRecord> get_pull(const RepoRef& repo, std::uint64_t number) override;
  GhResult<std::vector<PullRecord>> sync_pull(const RepoRef& repo, const std::vector<std::uint64_t>& numbers) override;
  GhResult<std::vector<PullRecord>> pulls_merged_into(const RepoRef& repo, const std::optional<std::string>& base,
                                                      std::optional<std::chrono::system_clock::time_point> since,
                                                      std::uint64_t limit) override;
  GhResult<std::vector<PullRecord>> pulls_closed_unmerged(const RepoRef& repo,
                                                          std::chrono::system_clock::time_point since,
                                                          std::uint64_t limit) override;
  GhResult<RequiredChecks> required_checks(const RepoRef& repo, const std::string& branch) override;
  GhResult<std::vector<BranchRuleset>> rulesets(const RepoRef& repo) override;
  GhResult<std::vector<CheckRun>> check_runs(const RepoRef& repo, const std::string& ref,
                                             const std::string& name) override;
  GhResult<std::uint64_t> create_check_run(const RepoRef& repo, const CheckRunReport& report) override;
  GhResult<void> update_check_run(const RepoRef& repo, std::uint64_t id, const CheckRunReport& report) override;
  // GitHub's merge endpoint can be given the expected head and refuses when the branch has moved
  // on, so head_sha should be the commit the caller has checked.
  GhResult<std::string> merge_pull(const RepoRef& repo, std::uint64_t number, const std::string& head_sha,
                                   MergeMethod method) override;
  GhResult<void> convert_to_draft(const RepoRef& repo, std::uint64_t number) override;
  GhResult<void> mark_ready_for_review(const RepoRef& repo, std::uint64_t number) override;
  GhResult<void> update_pull_branch(const RepoRef& repo, std::uint64_t number, const std::string& head_sha) override;
  GhResult<std::uint64_t> create_pull(const RepoRef& repo, const std::string& head, const std::string& base,
                                      const std::string& title, const std::string& body) override;
  GhResult<void> request_review(const RepoRef& repo, std::uint64_t number,
                                const std::vector<std::string>& reviewers) override;
  GhResult<void> dismiss_review(const RepoRef& repo, std::uint64_t number, std::uint64_t review,
                                const std::string& message) override;
  GhResult<TagObject> get_tag_object(const RepoRef& repo, const std::string& sha) override;
  GhResult<CommitDetail> get_commit(const RepoRef& repo, const std::string& ref) override;
  GhResult<Comparison> compare_commits(const RepoRef& repo, const std::string& base, const std::string& head) override;
  GhResult<ComparisonStatus> compare_counts(const RepoRef& repo, const std::string& base,
                                            const std::string& head) override;
  GhResult<CommitHistory> commit_history_tree(const RepoRef& repo, const std::string& ref) override;
  // A tag with a message is an annotated tag, which in Git is two things: a tag object, and a ref
  // that points to it.
  GhResult<void> create_tag(const RepoRef& repo, const std::string& tag, const std::string& target_sha,
                            const std::string& message) override;
  // Two pulls can carry the same update time, so a checkpoint alone does not mark an exact place
  // to resume from; taken carries pull numbers alongside it.
  GhResult<std::vector<PullUpdate>> pulls_updated_since(const RepoRef& repo,
                                                        std::optional<std::chrono::system_clock::time_point> checkpoint,
                                                        const std::vector<std::uint64_t>& taken,
                                                        std::uint64_t limit) override;
  GhResult<std::vector<std::string>> pull_files(const RepoRef& repo, std::uint64_t number) override;
  GhResult<std::vector<CommitPull>> pulls_of_commit(const RepoRef& repo, const std::string& sha) override;
  GhResult<void> reset_branch(const RepoRef& repo, const std::string& branch, const std::string& sha) override;
  GhResult<void> delete_branch(const RepoRef& repo, const std::string& branch) override;
  GhResult<void> create_branch(const RepoRef& repo, const std::string& branch, const std::string& sha) override;
  GhResult<void> delete_tag(const RepoRef& repo, const std::string& tag) override;
  GhResult<std::string> commit_files(const RepoRef& repo, const std::string& branch, const std::string& path,
                                     const std::string& content, const std::string& message) override;
  GhResult<std::string> commit_with_blobs(const RepoRef& repo, const std::string& branch, const std::string& parent,
                                          const std::vector<FileContent>& files, const std::string& message) override;
  // An empty list means the merge is clean, a filled one holds the conflicting paths in sorted
  // order without repeats. A preview that could not be computed is an error, never an empty list.
  GhResult<std::vector<std::string>> merge_preview(const RepoRef& repo, const PullRecord& pull) override;
  // The code host's web origin (git remotes), from ORVANE_GITHUB_WEB_URL.
  const std::string& web_base() const { return web_base_; }

 private:
  // A client built this way has a null transport_ and empty origins, and transport() dereferences
  // without a check, so it must be filled in before anyone receives it.
  GitHubClient() = default;
  std::chrono::system_clock::time_point now() const;
  GhResult<std::vector<RefEntry>> list_refs(const RepoRef& repo, const std::string& kind, const std::string& prefix,
                                            std::size_t cap, const std::string& context);
  // Answers of a pull-request visitor: go on, stop, or a failure text.
  using PullVisit = std::variant<bool, std::string>;  // true: go on, false: stop
  // visit receives each record by value and may keep it. A default-built PullVisit holds its first
  // alternative, false, and therefore means stop.
  GhResult<std::optional<std::uint64_t>> list_pulls_graphql(
      const RepoRef& repo, const std::string& context, const std::string& states,
      const std::optional<std::string>& base, std::size_t page_size,
      const std::function<PullVisit(PullRecord)>& visit);
  GhResult<void> set_pull_draft(const RepoRef& repo, std::uint64_t number, bool draft);
  // For calls whose answer body is of no interest: a single accepted status and no value returned.
  GhResult<void> write(const RepoRef& repo, const std::string& context, const std::string& method,
                       const std::string& path, const std::optional<orvane::json::Value>& body,
                       std::uint16_t accepted);

  // Token and expiry are kept together so that a cached token can be judged by the clock before it
  // is used again.
  struct CachedToken {
    std::string token;
    std::chrono::system_clock::time_point expiry;
  };
  std::string api_base_;
  std::string web_base_;
  AppCredentials credentials_;
  std::unique_ptr<HttpTransport> transport_;
  // Empty until set_clock is called, and calling an empty std::function throws, so it has to be
  // tested before use.
  Clock clock_;
  // Guards cache_, the state that changes while requests run. The other members have no lock of
  // their own, so set_clock belongs before any concurrent use.
  std::mutex cache_lock_;
  // Keyed by repository, so RepoRef needs a consistent ordering: two refs that compare as
  // equivalent share one token.
  std::map<RepoRef, CachedToken> cache_;
};

}  // namespace qor_stavel
