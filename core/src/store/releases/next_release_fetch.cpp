/*
 * Reads GitHub in five fixed steps, one request and one answer at a time, and gathers the answers
 * in a single ReleaseSource. next_request builds the current step's request from what earlier
 * answers left there; feed parses the answer, stores it and moves the step on. The order matters:
 * the commit request needs both the default branch and the base tag. The host alternates the two
 * calls until next_request gives nothing, and then result hands out a copy.
 */
#include "store/releases/next_release_fetch.h"

#include <algorithm>

#include "model/release_cut.h"
#include "model/release_records.h"

namespace orvane::release {

namespace {

// Lists of 100 commits or more were cut by GitHub's page.
constexpr std::size_t kCommitPage = 100;

}  // namespace

Result<std::vector<std::string>> release_heads(const HttpResponse& answer) {
  std::vector<std::string> out;
  if (answer.status == 404) return out;
  ORV_ASSIGN(const json::Value list, github::api_json(answer));
  constexpr std::string_view kHeads = "refs/heads/";
  constexpr std::string_view kReleaseHeads = "refs/heads/release/";
  if (!list.is_array()) return out;
  for (const json::Value& e : list) {
    // Entries of another shape are skipped, so one odd entry does not fail the whole answer.
    if (!e.is_object()) continue;
    auto ref = e.find("ref");
    if (ref == e.end() || !ref->is_string()) continue;
    // The longer prefix selects and the shorter one is cut off: "refs/heads/release/1.4.0" becomes
    // "release/1.4.0".
    const std::string& name = ref->get_ref<const std::string&>();
    // A branch named "release/" alone is no version's.
    if (name.starts_with(kReleaseHeads) && name.size() > kReleaseHeads.size()) out.push_back(name.substr(kHeads.size()));
  }
  return out;
}

NextReleaseFetch::NextReleaseFetch(std::string repo, std::int64_t now_ms, std::string api_endpoint)
    : endpoint_(std::move(api_endpoint)) {
  s_.repo = std::move(repo);
  s_.fetched_at = now_ms;
}

std::optional<HttpRequest> NextReleaseFetch::next_request(std::string_view token) const {
  const std::string repo = "/repos/" + s_.repo;
  std::string path;
  switch (step_) {
    case Step::ReadRepo:
      path = repo;
      break;
    case Step::ReadReleases:
      path = repo + "/releases?per_page=100";
      break;
    case Step::ReadReleaseBranches:
      path = repo + "/git/matching-refs/heads/release/";
      break;
    case Step::ReadCommits:
      // With a base, the comparison lists only what the default branch has beyond that tag;
      // without one, the branch's own newest commits are read.
      if (!s_.base)
        path = repo + "/commits?sha=" + url_encode(s_.default_branch) + "&per_page=100";
      else
        path = repo + "/compare/" + github::encode_ref(*s_.base) + "..." + github::encode_ref(s_.default_branch) +
               "?per_page=250";
      break;
    case Step::ReadChangelog:
      path = repo + "/contents/changelog?ref=" + url_encode(s_.default_branch);
      break;
    case Step::Done:
      return std::nullopt;
  }
  return github::api_get(token, path, endpoint_);
}

Result<void> NextReleaseFetch::feed(const HttpResponse& answer) {
  switch (step_) {
    case Step::ReadRepo: {
      ORV_ASSIGN(const json::Value repo, github::api_json(answer));
      // The fallback for an answer that names no branch, so that the later paths have one to put
      // in.
      s_.default_branch = "main";
      if (repo.is_object())
        if (auto it = repo.find("default_branch"); it != repo.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
          s_.default_branch = it->get<std::string>();
      step_ = Step::ReadReleases;
      return {};
    }
    case Step::ReadReleases: {
      ORV_ASSIGN(const json::Value list, github::api_json(answer));
      s_.releases = release::parse_releases(list);
      s_.base.reset();
      // The first full release in list order becomes the base. When there are only prereleases the
      // base stays empty, which changes both the commit request and how its answer is read.
      for (const GhRelease& r : s_.releases)
        if (!r.prerelease) {
          s_.base = r.tag;
          break;
        }
      step_ = Step::ReadReleaseBranches;
      return {};
    }
    case Step::ReadReleaseBranches: {
      ORV_ASSIGN(const std::vector<std::string> heads, release_heads(answer));
      s_.release_branch.reset();
      for (const std::string& branch : heads)
        if (!s_.release_branch || branch > *s_.release_branch) s_.release_branch = branch;
      step_ = Step::ReadCommits;
      return {};
    }
    case Step::ReadCommits: {
      ORV_ASSIGN(const json::Value body, github::api_json(answer));
      s_.commits.clear();
      const json::Value* list = &body;
      if (s_.base) {
        // A comparison is an object with its commits under "commits", while the plain list is the
        // array itself. A null list stands for neither and leaves the commits empty.
        auto it = body.is_object() ? body.find("commits") : body.end();
        list = (body.is_object() && it != body.end()) ? &*it : nullptr;
      }
      if (list != nullptr && list->is_array())
        for (const json::Value& e : *list)
          if (auto c = release::parse_commit(e)) s_.commits.push_back(std::move(*c));
      if (!s_.base) {
        // The list comes newest first; the release reads it oldest first.
        std::reverse(s_.commits.begin(), s_.commits.end());
        // A full page counts as cut: 99 entries are complete, 100 are not, even if the history
        // ends there.
        s_.truncated = list != nullptr && list->is_array() && list->size() >= kCommitPage;
      } else {
        const auto total = body.is_object() ? json::as_u64(body.value("total_commits", json::Value())) : std::nullopt;
        // Counts the entries received, not the commits parsed, so an entry parse_commit refuses
        // does not look like a cut. With a total of 300 and 250 received the list is truncated;
        // without a total it is not.
        const std::size_t came = list != nullptr && list->is_array() ? list->size() : 0;
        s_.truncated = total && came < *total;
      }
      step_ = Step::ReadChangelog;
      return {};
    }
    case Step::ReadChangelog:
      // Only the status is looked at: 200 means the folder is there, and the body is not parsed.
      s_.changelog_folder = answer.status == 200;
      step_ = Step::Done;
      return {};
    case Step::Done:
      break;
  }
  return {};
}

std::optional<ReleaseSource> NextReleaseFetch::result() const {
  if (step_ != Step::Done) return std::nullopt;
  return s_;
}

}  // namespace orvane::release
