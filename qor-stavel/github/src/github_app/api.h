// GitHubApi: what the delivery process reads and changes on GitHub. Its one
// implementation is GitHubClient; callers hold it through a shared handle,
// from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "github/commits.h"
#include "github/merge_method.h"
#include "github/repo_ref.h"

namespace qor_stavel {

// A user as the REST answers give it. An answer without a login gives no GitHubUser at all, which
// is why holders keep it optional.
struct GitHubUser {
  std::string login;
  bool is_bot = false;
};

// REST and GraphQL calls draw on separate quotas, so one can run out while the other still has
// room.
struct RateQuota {
  std::string name;  // "core" or "graphql"
  std::uint64_t limit = 0;
  std::uint64_t remaining = 0;
  // When `remaining` goes back to `limit`, in whole seconds since the Unix epoch.
  std::chrono::sys_seconds reset{};
};

struct AppIdentity {
  std::string slug;
  // The id from GitHub's answer, or the configured one when the answer carries none.
  std::string app_id;
};

enum class ObjectKind : std::uint8_t { Commit, Tag, Other };

// For an annotated tag `kind` is Tag and `sha` names the tag object, not the commit;
// get_tag_object leads on to the target. A lightweight tag has kind Commit.
struct RefEntry {
  // Without "refs/heads/" or "refs/tags/", but still with the prefix that was asked for: asking
  // for "v1" can give "v1.2".
  std::string name;
  std::string sha;
  ObjectKind kind = ObjectKind::Other;
};

struct IssueComment {
  std::uint64_t id = 0;
  // Empty when the answer names no user with a login.
  std::optional<GitHubUser> author;
  std::string body;
  std::optional<std::chrono::system_clock::time_point> created_at;
  std::string html_url;
};

struct GitHubRelease {
  // Optional, so a release answer without an id is still read; delete_release needs one.
  std::optional<std::uint64_t> id;
  std::string tag_name;
  std::string html_url;
  std::string body;
  bool draft = false;
  bool prerelease = false;
  std::optional<std::chrono::system_clock::time_point> published_at;
  std::optional<GitHubUser> author;
};

struct ActionsVariable {
  std::string name;
  std::string value;
  std::optional<std::string> updated_at;  // as written
};

struct ActionsRun {
  std::uint64_t id = 0;
  std::string head_sha;
  std::string head_branch;
  std::string event;
  std::string status;
  std::optional<std::string> conclusion;
  // Starts at 1, which also stands for an answer without the number. A re-run keeps the run's id
  // and raises this.
  std::uint64_t run_attempt = 1;
  std::string html_url;
  std::optional<std::chrono::system_clock::time_point> created_at;
  std::optional<std::chrono::system_clock::time_point> updated_at;
};

struct ActionsJob {
  std::string name;
  std::optional<std::string> conclusion;
};

struct ActionsArtifact {
  std::uint64_t id = 0;
  std::string name;
  // An expired artifact can still be listed although its content is gone, so look here before
  // calling download_artifact.
  bool expired = false;
};

// The filters that are set narrow the list together; an unset one is not sent.
struct RunFilters {
  std::optional<std::string> branch;
  std::optional<std::string> head_sha;
  std::optional<std::string> event;
};

// An annotated tag's own object. `target_sha` is what it points at, and `target_kind` tells
// whether that is a commit or yet another tag.
struct TagObject {
  std::string tag;
  std::string message;
  std::string target_sha;
  std::optional<std::chrono::system_clock::time_point> tagged_at;
  ObjectKind target_kind = ObjectKind::Other;
};

struct CommitDetail {
  std::string sha;
  std::string message;
  // Empty for a root commit, more than one for a merge.
  std::vector<std::string> parents;
  std::optional<std::chrono::system_clock::time_point> committed_at;
};

// Where head stands relative to base: Ahead means head has commits that base lacks and lacks none
// of base's, Diverged means each has commits of its own.
enum class ComparisonStatus : std::uint8_t { Ahead, Behind, Identical, Diverged };

struct Comparison {
  std::vector<CommitSummary> commits;
  std::vector<std::string> files;  // first page only
  std::optional<std::chrono::system_clock::time_point> base_committed_at;
  // Commits that head has and base lacks; `behind_by` counts the other way. Either reads as 0 when
  // the answer leaves it out.
  std::uint64_t ahead_by = 0;
  std::uint64_t behind_by = 0;
  bool files_truncated = false;  // 300 files or more
  ComparisonStatus status = ComparisonStatus::Identical;
};

// Commits and paths come from two requests for the same ref, so ask with a sha rather than a
// branch name when the two must match exactly.
struct CommitHistory {
  std::vector<CommitSummary> commits;  // oldest first
  std::vector<std::string> paths;      // files and submodules of the tree
};

struct PullUpdate {
  std::uint64_t number = 0;
  std::optional<std::chrono::system_clock::time_point> updated_at;
};

// The REST form of a pull request: it has no checks, reviews, labels or head sha, for which
// get_pull is needed.
struct CommitPull {
  std::uint64_t number = 0;
  std::string url;
  std::string title;
  std::string body;
  std::optional<std::chrono::system_clock::time_point> merged_at;
  // On an open pull request GitHub may name a test merge here, so `merged_at` tells whether it was
  // really merged.
  std::optional<std::string> merge_commit;
  std::string base_ref;
  std::string head_ref;
};

// Merged is a state of its own, as in GraphQL, so Closed means closed without a merge.
enum class PullState : std::uint8_t { Open, Closed, Merged };
// Unknown covers GitHub still working it out as well as records from sync_pull, which does not
// ask.
enum class Mergeability : std::uint8_t { Mergeable, Conflicting, Unknown };

struct PullAuthor {
  std::string login;  // a bot's ends with "[bot]"
  bool bot = false;
};

struct PullReview {
  std::optional<std::uint64_t> id;
  std::optional<PullAuthor> author;
  std::string state;
  std::string body;
  // The commit that was reviewed; it differs from the pull request's head_sha once more has been
  // pushed.
  std::optional<std::string> commit;
  std::optional<std::chrono::system_clock::time_point> submitted_at;
};

struct ReviewThread {
  std::optional<std::string> path;
  bool resolved = false;
  bool outdated = false;
};

enum class CheckContextKind : std::uint8_t { CheckRun, StatusContext };

// One shape for two kinds. A StatusContext has its state in `conclusion` and leaves `workflow` and
// `status` empty.
struct CheckContext {
  CheckContextKind kind = CheckContextKind::CheckRun;
  std::string name;
  std::optional<std::string> workflow;
  std::optional<std::string> status;
  // GraphQL's spelling, in capitals such as "SUCCESS"; the REST CheckRun below has "success".
  std::optional<std::string> conclusion;
  std::optional<std::string> url;
  std::optional<std::chrono::system_clock::time_point> started_at;
};

// One pull request as the GraphQL reads give it.
struct PullRecord {
  std::uint64_t number = 0;
  std::string url;
  std::string title;
  std::string body;
  PullState state = PullState::Open;
  bool draft = false;
  std::optional<PullAuthor> author;
  std::string base_ref;
  // For a fork this names a branch of the fork, so look at `cross_repository` before treating it
  // as a branch of this repository.
  std::string head_ref;
  std::string head_sha;
  // Also true when the answer does not say, so the head counts as the repository's own branch on a
  // clear false only.
  bool cross_repository = true;
  std::vector<std::string> labels;
  Mergeability mergeable = Mergeability::Unknown;
  std::string merge_state;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::optional<std::chrono::system_clock::time_point> created_at;
  std::optional<std::chrono::system_clock::time_point> updated_at;
  std::optional<std::chrono::system_clock::time_point> merged_at;
  std::optional<PullAuthor> merged_by;
  std::optional<std::string> merge_commit;
  std::vector<PullReview> reviews;
  std::vector<ReviewThread> review_threads;
  std::vector<CheckContext> checks;
  // An empty list means "none" only if its name is not in here. "checks" is also entered when the
  // checks read belong to a commit other than head_sha.
  std::vector<std::string> cut_parts;  // "labels", "reviews", "reviewThreads", "checks" not read whole
};

// Branch protection and rulesets merged into one demand: strict if either is, and the contexts of
// both without duplicates.
struct RequiredChecks {
  bool strict = false;  // the branch must be up to date before merging
  std::set<std::string> contexts;
};

struct BypassActor {
  std::string actor_type;
  std::optional<std::uint64_t> actor_id;
  std::string bypass_mode;
};

// `target` and `enforcement` are kept as GitHub writes them, and rulesets that are not in force
// are listed too, so check `enforcement`.
struct BranchRuleset {
  std::uint64_t id = 0;
  std::string name;
  std::string target;
  std::string enforcement;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::optional<std::string> current_user_can_bypass;
  std::vector<BypassActor> bypass_actors;
  std::set<std::string> rule_types;
  // Gathered from the required_status_checks rules; empty when the ruleset has none.
  std::set<std::string> required_contexts;
};

struct CheckRun {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> app_slug;
  std::optional<std::string> conclusion;
  // Text set by whoever created the run, which lets a run written through create_check_run be
  // recognised later.
  std::optional<std::string> external_id;
};

// A check run as this client writes it: always completed.
struct CheckRunReport {
  std::string name;
  std::string head_sha;  // on creation only
  std::string conclusion;
  std::string external_id;
  std::string title;
  std::string summary;
  std::optional<std::string> details_url;
};

// One file of a commit_with_blobs commit: written as a plain file (mode
// 100644).
struct FileContent {
  std::string path;  // "/"-separated, as the tree takes it
  std::string content;
};

// Failures come back in the Result as a GitHubError, whose not-found case can be told apart from
// the others.
class GitHubApi {
 public:
  virtual ~GitHubApi() = default;
  // The 55 operations in their fixed order.
  virtual orvane::Result<AppIdentity, GitHubError> token_identity() = 0;
  virtual orvane::Result<std::string, GitHubError> default_branch(const RepoRef& repo) = 0;
  virtual orvane::Result<ActionsVariable, GitHubError> actions_variable(const RepoRef& repo,
                                                                        const std::string& name) = 0;
  // `repo` picks the installation whose token is counted; the quota belongs to that token, not to
  // the repository.
  virtual orvane::Result<std::vector<RateQuota>, GitHubError> rate_limit(const RepoRef& repo) = 0;
  // The prefix is matched from the start of the name, and an empty one lists all branches.
  virtual orvane::Result<std::vector<RefEntry>, GitHubError> list_branches(const RepoRef& repo,
                                                                           const std::string& prefix) = 0;
  virtual orvane::Result<std::vector<RefEntry>, GitHubError> list_tags(const RepoRef& repo,
                                                                       const std::string& prefix) = 0;
  // Takes the sha of a tag object, as a RefEntry of kind Tag has it, not a tag name or commit sha.
  virtual orvane::Result<TagObject, GitHubError> get_tag_object(const RepoRef& repo, const std::string& sha) = 0;
  virtual orvane::Result<CommitDetail, GitHubError> get_commit(const RepoRef& repo, const std::string& ref) = 0;
  // The commits are those reachable from head but not from base.
  virtual orvane::Result<Comparison, GitHubError> compare_commits(const RepoRef& repo, const std::string& base,
                                                                  const std::string& head) = 0;
  // The status alone, for callers that need neither commits nor files.
  virtual orvane::Result<ComparisonStatus, GitHubError> compare_counts(const RepoRef& repo, const std::string& base,
                                                                       const std::string& head) = 0;
  virtual orvane::Result<CommitHistory, GitHubError> commit_history_tree(const RepoRef& repo,
                                                                         const std::string& ref) = 0;
  virtual orvane::Result<std::string, GitHubError> read_file(const RepoRef& repo, const std::string& path,
                                                             const std::string& ref) = 0;
  // Reads a file of `file_repo` with the token of the installation on `repo`.
  virtual orvane::Result<std::string, GitHubError> read_file_at(const RepoRef& repo, const RepoRef& file_repo,
                                                                const std::string& path, const std::string& ref) = 0;
  // Names of the files directly in `dir`, sorted; subdirectories are left out.
  virtual orvane::Result<std::vector<std::string>, GitHubError> list_directory(const RepoRef& repo,
                                                                               const std::string& dir,
                                                                               const std::string& ref) = 0;
  virtual orvane::Result<std::vector<PullRecord>, GitHubError> list_open_pulls(
      const RepoRef& repo, const std::optional<std::string>& base) = 0;
  virtual orvane::Result<PullRecord, GitHubError> get_pull(const RepoRef& repo, std::uint64_t number) = 0;
  // `checkpoint` and `taken` together mark where an earlier read stopped: `taken` holds the
  // numbers already handled at exactly the checkpoint's time. At most `limit` entries, oldest
  // first.
  virtual orvane::Result<std::vector<PullUpdate>, GitHubError> pulls_updated_since(
      const RepoRef& repo, std::optional<std::chrono::system_clock::time_point> checkpoint,
      const std::vector<std::uint64_t>& taken, std::uint64_t limit) = 0;
  // Records in the order of `numbers`. Those GitHub does not find are left out, so match by
  // number, not by position.
  virtual orvane::Result<std::vector<PullRecord>, GitHubError> sync_pull(const RepoRef& repo,
                                                                         const std::vector<std::uint64_t>& numbers) = 0;
  // Passing `limit` is a failure here, while pulls_updated_since cuts its list to the limit.
  virtual orvane::Result<std::vector<PullRecord>, GitHubError> pulls_merged_into(
      const RepoRef& repo, const std::optional<std::string>& base,
      std::optional<std::chrono::system_clock::time_point> since, std::uint64_t limit) = 0;
  virtual orvane::Result<std::vector<PullRecord>, GitHubError> pulls_closed_unmerged(
      const RepoRef& repo, std::chrono::system_clock::time_point since, std::uint64_t limit) = 0;
  // A renamed file gives two paths, the old one first.
  virtual orvane::Result<std::vector<std::string>, GitHubError> pull_files(const RepoRef& repo,
                                                                           std::uint64_t number) = 0;
  virtual orvane::Result<std::vector<CommitPull>, GitHubError> pulls_of_commit(const RepoRef& repo,
                                                                               const std::string& sha) = 0;
  virtual orvane::Result<RequiredChecks, GitHubError> required_checks(const RepoRef& repo,
                                                                      const std::string& branch) = 0;
  virtual orvane::Result<std::vector<BranchRuleset>, GitHubError> rulesets(const RepoRef& repo) = 0;
  virtual orvane::Result<std::vector<IssueComment>, GitHubError> issue_comments(const RepoRef& repo,
                                                                                 std::uint64_t number) = 0;
  virtual orvane::Result<std::vector<CheckRun>, GitHubError> check_runs(const RepoRef& repo, const std::string& ref,
                                                                        const std::string& name) = 0;
  virtual orvane::Result<GitHubRelease, GitHubError> release_by_tag(const RepoRef& repo, const std::string& tag) = 0;
  // One page, so at most 100 runs; narrow with the filters.
  virtual orvane::Result<std::vector<ActionsRun>, GitHubError> workflow_runs(const RepoRef& repo,
                                                                             const std::string& workflow,
                                                                             const RunFilters& filters) = 0;
  virtual orvane::Result<std::vector<ActionsJob>, GitHubError> run_jobs(const RepoRef& repo, std::uint64_t run) = 0;
  virtual orvane::Result<std::vector<ActionsArtifact>, GitHubError> run_artifacts(const RepoRef& repo,
                                                                                  std::uint64_t run) = 0;
  // The text of one file inside the artifact's zip. Not found means the archive was read and has
  // no such file.
  virtual orvane::Result<std::string, GitHubError> download_artifact(const RepoRef& repo, std::uint64_t artifact,
                                                                     const std::string& file) = 0;
  // Goes through only while the pull request's head is still `head_sha`; gives the sha of the
  // resulting commit.
  virtual orvane::Result<std::string, GitHubError> merge_pull(const RepoRef& repo, std::uint64_t number,
                                                              const std::string& head_sha, MergeMethod method) = 0;
  virtual orvane::Result<void, GitHubError> convert_to_draft(const RepoRef& repo, std::uint64_t number) = 0;
  virtual orvane::Result<void, GitHubError> mark_ready_for_review(const RepoRef& repo, std::uint64_t number) = 0;
  // The paths a merge of the pull request into its base would conflict on,
  // sorted; empty when it merges cleanly.
  virtual orvane::Result<std::vector<std::string>, GitHubError> merge_preview(const RepoRef& repo,
                                                                              const PullRecord& pull) = 0;
  // Returns once GitHub has accepted the request, so the branch may move a little later.
  virtual orvane::Result<void, GitHubError> update_pull_branch(const RepoRef& repo, std::uint64_t number,
                                                               const std::string& head_sha) = 0;
  // Forced: commits that only the old branch tip reached drop out of the branch.
  virtual orvane::Result<void, GitHubError> reset_branch(const RepoRef& repo, const std::string& branch,
                                                         const std::string& sha) = 0;
  virtual orvane::Result<void, GitHubError> delete_branch(const RepoRef& repo, const std::string& branch) = 0;
  virtual orvane::Result<void, GitHubError> create_branch(const RepoRef& repo, const std::string& branch,
                                                          const std::string& sha) = 0;
  virtual orvane::Result<void, GitHubError> create_tag(const RepoRef& repo, const std::string& tag,
                                                       const std::string& target_sha, const std::string& message) = 0;
  virtual orvane::Result<GitHubRelease, GitHubError> create_release(const RepoRef& repo, const std::string& tag,
                                                                    const std::string& name,
                                                                    const std::string& body) = 0;
  virtual orvane::Result<void, GitHubError> delete_release(const RepoRef& repo, std::uint64_t id) = 0;
  virtual orvane::Result<void, GitHubError> delete_tag(const RepoRef& repo, const std::string& tag) = 0;
  virtual orvane::Result<void, GitHubError> add_labels(const RepoRef& repo, std::uint64_t number,
                                                       const std::vector<std::string>& labels) = 0;
  virtual orvane::Result<void, GitHubError> remove_label(const RepoRef& repo, std::uint64_t number,
                                                         const std::string& label) = 0;
  virtual orvane::Result<IssueComment, GitHubError> create_comment(const RepoRef& repo, std::uint64_t number,
                                                                   const std::string& body) = 0;
  virtual orvane::Result<std::uint64_t, GitHubError> create_check_run(const RepoRef& repo,
                                                                      const CheckRunReport& report) = 0;
  // The report's `head_sha` is not sent, as a check run stays on the commit it was created for.
  virtual orvane::Result<void, GitHubError> update_check_run(const RepoRef& repo, std::uint64_t id,
                                                             const CheckRunReport& report) = 0;
  virtual orvane::Result<void, GitHubError> update_comment(const RepoRef& repo, std::uint64_t id,
                                                           const std::string& body) = 0;
  // One file through the contents API; the new commit's sha.
  virtual orvane::Result<std::string, GitHubError> commit_files(const RepoRef& repo, const std::string& branch,
                                                                const std::string& path, const std::string& content,
                                                                const std::string& message) = 0;
  // Several text files in one commit on `parent`; the branch moves without
  // force. The new commit's sha.
  virtual orvane::Result<std::string, GitHubError> commit_with_blobs(const RepoRef& repo, const std::string& branch,
                                                                     const std::string& parent,
                                                                     const std::vector<FileContent>& files,
                                                                     const std::string& message) = 0;
  virtual orvane::Result<std::uint64_t, GitHubError> create_pull(const RepoRef& repo, const std::string& head,
                                                                 const std::string& base, const std::string& title,
                                                                 const std::string& body) = 0;
  // Gives no run id; the started run has to be looked up through workflow_runs.
  virtual orvane::Result<void, GitHubError> dispatch_workflow(
      const RepoRef& repo, const std::string& workflow, const std::string& ref,
      const std::vector<std::pair<std::string, std::string>>& inputs) = 0;
  virtual orvane::Result<void, GitHubError> request_review(const RepoRef& repo, std::uint64_t number,
                                                           const std::vector<std::string>& reviewers) = 0;
  virtual orvane::Result<void, GitHubError> dismiss_review(const RepoRef& repo, std::uint64_t number,
                                                           std::uint64_t review, const std::string& message) = 0;
};

}  // namespace qor_stavel
