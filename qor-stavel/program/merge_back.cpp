/*
 * Takes a release branch's commits back to the default branch in a fixed sequence of GitHub calls:
 * find the default branch, compare, look up the branch's head, open a pull request, merge it. The
 * first step that fails or finds nothing to do ends the run with a code and a sentence for the
 * caller to show. Only opening and merging can give code 1; a 4xx from an earlier step gives 2.
 */
#include "merge_back.h"

#include <cstdlib>
#include <optional>

#include "github_app/client.h"

namespace qor_stavel {

namespace {

// GitHub's refusal (a 4xx, or a merge it did not confirm) is an answer; a
// failure without one, or a 5xx, is tried again later.
bool refused_by_github(const GitHubError& e) { return e.status && *e.status < 500; }

}  // namespace

MergeBack merge_back(const RepoRef& repo, const std::string& branch_prefix, const std::string& version) {
  EnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  auto made = GitHubClient::create(lookup);
  if (!made.ok()) return {2, made.error().text};
  GitHubClient& gh = **made;
  auto base = gh.default_branch(repo);
  if (!base.ok()) return {2, base.error().display()};
  const std::string branch = branch_prefix + version;

  // A branch with nothing ahead of the default branch has nothing to give
  // back.
  auto compared = gh.compare_counts(repo, *base, branch);
  // Has to come before the general failure check: a branch that does not exist counts as done, so
  // the caller can go on.
  if (!compared.ok() && compared.error().is_not_found())
    return {0, "the release branch " + branch + " is not on " + repo.display() + ", nothing to merge back"};
  if (!compared.ok()) return {2, compared.error().display()};
  if (*compared == ComparisonStatus::Identical || *compared == ComparisonStatus::Behind)
    return {0, "the release branch " + branch + " had nothing to merge back into " + *base};

  auto heads = gh.list_branches(repo, branch);
  if (!heads.ok()) return {2, heads.error().display()};
  // Only an entry with exactly this name gives the head, so "release/1.2.1" cannot stand in for
  // "release/1.2".
  std::optional<std::string> head;
  for (const RefEntry& e : *heads)
    if (e.name == branch) head = e.sha;
  if (!head) return {2, "the release branch " + branch + " is not among the branches of " + repo.display()};
  auto pull = gh.create_pull(repo, branch, *base, "Merge back the fixes of v" + version,
                             "The release v" + version + " is abandoned: the fixes made on " + branch +
                                 " during its cycle go back to " + *base + ".");
  // A 422 here ends with 1, while a 503 or a failure without a status falls through to 2.
  if (!pull.ok() && refused_by_github(pull.error()))
    return {1, "the merge-back of " + branch + " into " + *base + " could not be opened: " + pull.error().display() +
                   "; the release stays open"};
  if (!pull.ok()) return {2, pull.error().display()};
  const std::string pr = "PR #" + std::to_string(*pull);
  // Passes the head read before the pull request was opened, tying the merge to that commit.
  auto merge = gh.merge_pull(repo, *pull, *head, MergeMethod::Merge);
  if (!merge.ok() && refused_by_github(merge.error()))
    return {1, "the release branch " + branch + " does not merge back into " + *base + " (" + pr +
                   "): " + merge.error().display() +
                   "; resolve the merge-back by hand, then ask again; the release stays open"};
  if (!merge.ok()) return {2, merge.error().display()};
  return {0, "the release branch " + branch + " merged back into " + *base + " (" + pr + ")"};
}

}  // namespace qor_stavel
