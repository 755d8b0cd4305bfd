#include "store/releases/next_release_fetch.h"

#include <algorithm>
#include <charconv>

#include "model/json_extra.h"
#include "model/names.h"
#include "model/release_fetch.h"
#include "model/release_records.h"
#include "model/release_workflows.h"

namespace orvane::release {

namespace {

// The commits of a compare answer at most; GitHub's own page size.
constexpr std::size_t kCompareLimit = 250;
constexpr std::size_t kListLimit = 100;

// "#123" at the end of a squash title, or "Merge pull request #123 from".
std::optional<std::uint64_t> pr_of(std::string_view title) {
  std::string_view digits;
  if (title.starts_with("Merge pull request #")) {
    digits = title.substr(20);
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  } else if (title.ends_with(")")) {
    const std::size_t open = title.rfind("(#");
    if (open == std::string_view::npos) return std::nullopt;
    digits = title.substr(open + 2, title.size() - open - 3);
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<ReleaseCommit> commit_from_github(const json::Value& e) {
  auto sha = json::text_member(e, "sha");
  if (!sha || sha->empty()) return std::nullopt;
  ReleaseCommit c;
  c.sha = std::move(*sha);
  c.url = json::text_member(e, "html_url").value_or("");
  if (const json::Value* author = json::member(e, "author")) c.author = json::text_member(*author, "login");
  if (const json::Value* commit = json::member(e, "commit")) {
    c.message = json::text_member(*commit, "message").value_or("");
    if (const json::Value* a = json::member(*commit, "author"))
      if (auto d = json::text_member(*a, "date")) c.date = rfc3339_ms(*d).value_or(0);
  }
  c.title = c.message.substr(0, c.message.find('\n'));
  c.pr = pr_of(c.title);
  return c;
}

NextReleaseFetch::NextReleaseFetch(std::string repo, std::int64_t now_ms, std::string api_endpoint)
    : endpoint_(std::move(api_endpoint)) {
  s_.repo = std::move(repo);
  s_.fetched_at = now_ms;
}

std::string NextReleaseFetch::path() const {
  const std::string repo = "/repos/" + s_.repo;
  const std::string on_default = "?ref=" + url_encode(s_.default_branch);
  switch (step_) {
    case Step::ReadRepository:
      return repo;
    case Step::ReadReleases:
      return repo + "/releases?per_page=100";
    case Step::ReadReleaseBranches:
      return repo + "/git/matching-refs/heads/release/";
    case Step::ReadConfig:
      return repo + "/contents/.qor-stavel/config.toml" + on_default;
    case Step::ReadChangelogDir:
      return repo + "/contents/" + github::encode_ref(*changelog_dir_) + on_default;
    case Step::ReadCommits:
      if (s_.base)
        return repo + "/compare/" + github::encode_ref(*s_.base) + "..." + github::encode_ref(s_.default_branch);
      return repo + "/commits?sha=" + url_encode(s_.default_branch) + "&per_page=100";
    case Step::Done:
      break;
  }
  return {};
}

std::optional<HttpRequest> NextReleaseFetch::next_request(std::string_view token) const {
  if (step_ == Step::Done) return std::nullopt;
  return github::api_get(token, path(), endpoint_);
}

Result<void> NextReleaseFetch::feed(const HttpResponse& answer) {
  switch (step_) {
    case Step::ReadRepository: {
      ORV_ASSIGN(json::Value v, github::api_json(answer));
      auto branch = json::text_member(v, "default_branch");
      if (!branch || !plain_path(*branch)) return Error::sync("github: the repository names no default branch");
      s_.default_branch = std::move(*branch);
      step_ = Step::ReadReleases;
      return {};
    }
    case Step::ReadReleases: {
      ORV_ASSIGN(json::Value list, github::api_json(answer));
      s_.releases = parse_releases(list);
      std::stable_sort(s_.releases.begin(), s_.releases.end(),
                       [](const GhRelease& a, const GhRelease& b) { return a.published_at > b.published_at; });
      s_.base.reset();
      for (const GhRelease& r : s_.releases)
        if (!r.prerelease && plain_path(r.tag)) {
          s_.base = r.tag;
          break;
        }
      step_ = Step::ReadReleaseBranches;
      return {};
    }
    case Step::ReadReleaseBranches: {
      json::Value list = json::Value::array();
      if (answer.status != 404) {
        ORV_ASSIGN(list, github::api_json(answer));
      }
      std::vector<std::string> branches;
      for (auto& [name, sha] : ref_names(list, "refs/heads/"))
        if (plain_path(name)) branches.push_back(std::move(name));
      std::sort(branches.begin(), branches.end(),
                [](const std::string& a, const std::string& b) { return natural_less(a, b); });
      s_.release_branch.reset();
      if (!branches.empty()) s_.release_branch = branches.back();
      step_ = Step::ReadConfig;
      return {};
    }
    case Step::ReadConfig: {
      changelog_dir_.reset();
      if (answer.status == 200)
        if (auto text = file_text(answer.body)) changelog_dir_ = changelog_dir(*text);
      while (changelog_dir_ && changelog_dir_->ends_with('/')) changelog_dir_->pop_back();
      if (changelog_dir_ && !plain_path(*changelog_dir_)) changelog_dir_.reset();
      s_.changelog_folder = false;
      step_ = changelog_dir_ ? Step::ReadChangelogDir : Step::ReadCommits;
      return {};
    }
    case Step::ReadChangelogDir: {
      if (answer.status != 404) {
        ORV_ASSIGN(json::Value v, github::api_json(answer));
        s_.changelog_folder = v.is_array();
      }
      step_ = Step::ReadCommits;
      return {};
    }
    case Step::ReadCommits: {
      ORV_ASSIGN(json::Value v, github::api_json(answer));
      const json::Value* list = s_.base ? json::member(v, "commits") : &v;
      s_.commits.clear();
      if (list && list->is_array())
        for (const json::Value& e : *list)
          if (auto c = commit_from_github(e)) s_.commits.push_back(std::move(*c));
      if (s_.base) {
        const json::Value* total = json::member(v, "total_commits");
        s_.truncated = (total && total->is_number_unsigned() && total->get<std::uint64_t>() > s_.commits.size()) ||
                       s_.commits.size() >= kCompareLimit;
      } else {
        s_.truncated = s_.commits.size() >= kListLimit;
      }
      step_ = Step::Done;
      return {};
    }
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
