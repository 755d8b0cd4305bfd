/*
 * Works out a release's state from a fixed chain of GitHub reads, doing no network access itself.
 * path turns the current step and index_ into one request path; feed reads the answer into s_,
 * then advances index_ within the step's list or goes to the next step. Earlier answers build the
 * lists later steps walk: refs give run_refs_, candidates and angles give report_pairs_, the
 * publish workflow gives called_files_, and runs give job_run_ids_. Requests and answers must
 * alternate, since feed takes each answer to belong to the current step. A release with no
 * candidate, release tag or release branch ends after three answers.
 */
#include "model/release_fetch.h"

#include <algorithm>
#include <cstdio>

#include <date/date.h>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/names.h"
#include "model/stavel.h"

namespace orvane {

namespace release {

// A "/"-separated name from outside, fit to stand in a contents path: no
// empty, "." or ".." piece.
bool plain_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // A leading, trailing or doubled slash shows up as an empty piece: "a//b" splits into "a", ""
    // and "b" and is refused. The check comes before the end test below, so the last piece is
    // covered too.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Names compared with their runs of digits as numbers, so release/1.10
// comes after release/1.9.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    // Two digit runs that meet are compared whole; anything else goes byte by byte. With
    // "release/1.10" and "release/1.9" the walk reaches "10" against "9", where the longer run is
    // the larger number.
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // With leading zeros gone, length decides first and text order settles equal lengths. No run
      // is converted to an integer, so a very long one cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name is used up here. The one with less left comes first, so "release/1" precedes
  // "release/1.1". If both are used up they differ at most in leading zeros, and plain text order
  // keeps "release/01" and "release/1" from comparing equal.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

// The names of refs "refs/<kind>..." of a matching-refs answer, with their shas.
std::vector<std::pair<std::string, std::string>> ref_names(const json::Value& list, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    const auto ref = json::text_member(e, "ref");
    if (!ref || ref->size() < prefix.size() || !ref->starts_with(prefix)) continue;
    std::string sha;
    // An entry without a readable sha is still listed, with an empty one.
    if (const json::Value* object = json::member(e, "object")) sha = json::text_member(*object, "sha").value_or("");
    out.emplace_back(ref->substr(prefix.size()), std::move(sha));
  }
  return out;
}

}  // namespace release

namespace {

using release::natural_less;
using release::plain_path;
using release::ref_names;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Drops all leading v's, so "v1.4.0" and "1.4.0" as the version match the same tags.
std::string_view bare_version(std::string_view version) {
  while (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  return version;
}

// A file name within ".github/workflows/".
bool plain_file(std::string_view name) { return plain_path(name) && name.find('/') == std::string_view::npos; }

constexpr std::string_view kWorkflowsDir = ".github/workflows/";

// The pointer looks into v and lives no longer than it. A value that is not an object gives null,
// as an absent key does.
const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const json::Value& v, const char* key) {
  const json::Value* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Any word but these two counts as no verdict, so later code has just three cases to handle: hold,
// go and none.
std::optional<std::string> verdict_word(const json::Value& v) {
  auto word = text_at(v, "verdict");
  if (word && (*word == "hold" || *word == "go")) return word;
  return std::nullopt;
}

// Always returns a report for the angle. A missing file, unreadable JSON or an unknown verdict
// leaves the verdict empty and both counts at 0, and findings are not counted without a verdict.
AngleReport read_report(std::string angle, const std::optional<std::string>& text) {
  AngleReport a{std::move(angle), std::nullopt, 0, 0};
  if (!text) return a;
  auto v = json::parse(*text);
  if (!v.ok()) return a;
  const json::Value& doc = v.value();
  a.verdict = verdict_word(doc);
  if (!a.verdict) return a;
  const json::Value* findings = member(doc, "findings");
  if (findings == nullptr || !findings->is_array()) return a;
  // The schema decides how a finding is weighed: by its severity word under this schema, by a
  // boolean "blocking" otherwise.
  const bool typed = text_at(doc, "schema") == std::optional<std::string>("qor-stavel/qa-report/1");
  for (const auto& f : *findings) {
    if (!f.is_object()) continue;
    if (typed) {
      const json::Value* fixed = member(f, "fixed_in_branch");
      // A finding already fixed in the branch counts on neither side.
      if (fixed != nullptr && fixed->is_boolean() && fixed->get<bool>()) continue;
      const auto severity = text_at(f, "severity");
      if (!severity) continue;
      // The conditional picks which counter to raise. Any severity other than "blocker" is
      // non-blocking; a finding without a severity was skipped above.
      ++(*severity == "blocker" ? a.blocking : a.non_blocking);
    } else {
      const json::Value* blocking = member(f, "blocking");
      if (blocking == nullptr || !blocking->is_boolean()) continue;
      ++(blocking->get<bool>() ? a.blocking : a.non_blocking);
    }
  }
  return a;
}

}  // namespace

namespace release {

// The tag must end in "v" and the bare version, and that "v" must start the tag or follow a
// separator. For version 1.4.0, "app-v1.4.0" passes because "-" precedes the "v", while "dev1.4.0"
// fails on the "e".
bool is_release_tag(std::string_view tag, std::string_view version) {
  const std::string_view v = bare_version(version);
  // This length check also keeps the subtraction below from wrapping around.
  if (tag.size() < v.size() + 1 || !tag.ends_with(v)) return false;
  const std::size_t at = tag.size() - v.size() - 1;  // the "v"
  if (tag[at] != 'v') return false;
  if (at == 0) return true;
  const char before = tag[at - 1];
  return !(ascii_alnum(before) || before == '.');
}

// Splits at the first "-rc.": "app-v1.4.0-rc.3" gives "app-v1.4.0", which must be the release tag
// of the version, and the number 3. Anything but digits after an optional "+" gives none.
std::optional<std::uint32_t> candidate_number(std::string_view tag, std::string_view version) {
  const std::size_t at = tag.find("-rc.");
  if (at == std::string_view::npos || !is_release_tag(tag.substr(0, at), version)) return std::nullopt;
  std::string_view digits = tag.substr(at + 4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so n stays far below the 64-bit limit however long the digits run.
    // 4294967295 is the largest number accepted.
    if (n > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace release

ReleaseStateFetch::ReleaseStateFetch(std::string repo, std::string version, std::int64_t now_ms,
                                     std::string api_endpoint)
    : endpoint_(std::move(api_endpoint)) {
  s_.repo = std::move(repo);
  s_.version = std::move(version);
  s_.fetched_at = now_ms;
}

// QA files are read from the release branch when there is one, else at the release tag. With
// neither, no ref is sent and GitHub answers from the default branch.
std::string ReleaseStateFetch::qa_path(std::string path) const {
  if (s_.release_branch) return path + "?ref=" + url_encode(*s_.release_branch);
  if (s_.release_tag) return path + "?ref=" + url_encode(*s_.release_tag);
  return path;
}

// The list steps index without a bounds check. They rely on feed entering a step only when its
// list has entries, and on go setting index_ back to 0.
std::optional<std::string> ReleaseStateFetch::path() const {
  const std::string repo = "/repos/" + s_.repo;
  const std::string tag_ref = url_encode(s_.release_tag.value_or(""));
  switch (step_) {
    case Step::ReadTags:
      return repo + "/git/matching-refs/tags/";
    case Step::ReadReleaseBranches:
      return repo + "/git/matching-refs/heads/release/";
    case Step::ReadReleases:
      return repo + "/releases?per_page=100";
    case Step::ReadConfig: {
      // Candidates are sorted by number, so back() is the newest. Without candidates, front() is
      // the release tag, or the release branch if there is no tag; feed does not enter this step
      // with run_refs_ empty.
      const std::string ref = s_.candidates.empty() ? run_refs_.front() : s_.candidates.back().tag;
      return repo + "/contents/.qor-stavel/config.toml?ref=" + url_encode(ref);
    }
    case Step::ReadConsolidations:
      return qa_path(repo + "/contents/.qor-stavel/qa/" + github::encode_ref(s_.candidates[index_].tag) +
                     "/consolidation.json");
    case Step::ReadAngleReports: {
      const auto [c, a] = report_pairs_[index_];
      return qa_path(repo + "/contents/.qor-stavel/qa/" + github::encode_ref(s_.candidates[c].tag) + "/" +
                     url_encode(s_.release_angles[a]) + ".json");
    }
    case Step::ReadRefRuns:
      return repo + "/actions/runs?per_page=30&branch=" + url_encode(run_refs_[index_]);
    case Step::ReadPublishRuns: {
      // Looks for publish runs from the earliest known publication run onwards, or from the
      // publication time when no such run is known. after_refs makes sure that one of the two
      // exists.
      std::int64_t since = s_.published ? s_.published->published_at : 0;
      const auto publication = s_.publication_runs();
      if (!publication.empty())
        since = (*std::min_element(publication.begin(), publication.end(), [](const auto* a, const auto* b) {
                  return a->created_at < b->created_at;
                }))->created_at;
      return repo + "/actions/workflows/" + url_encode(s_.workflows.publish) +
             "/runs?per_page=100&created=" + url_encode(">=" + utc_text(since));
    }
    case Step::ReadPublishFile:
      // The workflow is read at the release tag, so it is the version that belongs to the release.
      // runs_read enters this step only when there is a tag.
      return repo + "/contents/" + std::string(kWorkflowsDir) + url_encode(s_.workflows.publish) + "?ref=" + tag_ref;
    case Step::ReadCalledFiles:
      return repo + "/contents/" + github::encode_ref(called_files_[index_].second) + "?ref=" + tag_ref;
    case Step::ReadJobs:
      return repo + "/actions/runs/" + std::to_string(job_run_ids_[index_]) + "/jobs?per_page=100";
    case Step::Done:
      break;
  }
  return std::nullopt;
}

// Built from the current state alone, so after a failed feed the same call gives the same request
// again.
std::optional<HttpRequest> ReleaseStateFetch::next_request(std::string_view token) const {
  auto p = path();
  if (!p) return std::nullopt;
  return github::api_get(token, *p, endpoint_);
}

std::optional<ReleaseState> ReleaseStateFetch::result() const {
  if (step_ != Step::Done) return std::nullopt;
  return s_;
}

// Publish runs are only searched for when a publication run or a published release gives a start
// time for the search.
void ReleaseStateFetch::after_refs() {
  if (!s_.publication_runs().empty() || s_.published)
    go(Step::ReadPublishRuns);
  else
    runs_read();
}

// Runs come from one answer per ref and perhaps the publish search, so they are put in one order,
// newest first, before jobs_step selects among them. Runs created at the same time keep the order
// they were read in.
void ReleaseStateFetch::runs_read() {
  std::stable_sort(s_.runs.begin(), s_.runs.end(),
                   [](const ReleaseRun& a, const ReleaseRun& b) { return a.created_at > b.created_at; });
  if (s_.release_tag)
    go(Step::ReadPublishFile);
  else
    jobs_step();
}

// Jobs are read only for the gate run of the newest candidate, the publication runs and the
// dispatched runs. Ids are kept, not pointers into s_, and feed uses them to find each run again.
void ReleaseStateFetch::jobs_step() {
  job_run_ids_.clear();
  if (!s_.candidates.empty())
    if (const ReleaseRun* gate = s_.run_of(s_.workflows.gate, s_.candidates.back().tag))
      job_run_ids_.push_back(gate->id);
  for (const ReleaseRun* r : s_.publication_runs()) job_run_ids_.push_back(r->id);
  for (const ReleaseRun* r : s_.dispatched_runs()) job_run_ids_.push_back(r->id);
  go(job_run_ids_.empty() ? Step::Done : Step::ReadJobs);
}

Result<void> ReleaseStateFetch::feed(const HttpResponse& answer) {
  // Lists: a failed answer fails the feed; files: a missing one is no file.
  auto listed = [&]() -> Result<json::Value> { return github::api_json(answer); };
  auto file = [&]() -> std::optional<std::string> {
    // Any status but 200 reads as no file, so a file step moves on where a list step would fail.
    if (answer.status != 200) return std::nullopt;
    return release::file_text(answer.body);
  };
  switch (step_) {
    case Step::ReadTags: {
      json::Value list = json::Value::array();
      // A 404 stands for an empty list here and for the branches below. Other failures return
      // before s_ is touched, so the step can be repeated without adding candidates twice.
      if (answer.status != 404) {
        ORV_ASSIGN(list, listed());
      }
      for (auto& [name, sha] : ref_names(list, "refs/tags/")) {
        // A name that cannot stand in a contents path is no tag git makes.
        if (!plain_path(name)) continue;
        // The candidate test comes first, and a tag that passes neither test is ignored. If
        // several tags qualify as the release tag, the last one in the answer is kept.
        if (const auto rc = release::candidate_number(name, s_.version))
          s_.candidates.push_back(Candidate{name, *rc, sha, std::nullopt, {}});
        else if (release::is_release_tag(name, s_.version))
          s_.release_tag = name;
      }
      // Number order matters later: candidates.back() is used as the newest, and report_pairs_
      // holds positions in this list.
      std::stable_sort(s_.candidates.begin(), s_.candidates.end(),
                       [](const Candidate& a, const Candidate& b) { return a.rc < b.rc; });
      go(Step::ReadReleaseBranches);
      return {};
    }
    case Step::ReadReleaseBranches: {
      json::Value list = json::Value::array();
      if (answer.status != 404) {
        ORV_ASSIGN(list, listed());
      }
      std::vector<std::string> branches;
      // The prefix removed is shorter than the one requested, so names keep their "release/" and
      // can be used as a ref as they are.
      for (auto& [name, sha] : ref_names(list, "refs/heads/")) branches.push_back(std::move(name));
      std::sort(branches.begin(), branches.end(), [](const std::string& a, const std::string& b) {
        return natural_less(a, b);
      });
      s_.release_branch.reset();
      // The last branch in natural order is taken, so release/1.10 wins over release/1.9.
      if (!branches.empty()) s_.release_branch = branches.back();
      go(Step::ReadReleases);
      return {};
    }
    case Step::ReadReleases: {
      ORV_ASSIGN(json::Value list, listed());
      // A release counts as published only if its tag is the release tag; the first such release
      // in the answer is taken.
      s_.published.reset();
      if (s_.release_tag)
        for (GhRelease& r : release::parse_releases(list))
          if (r.tag == *s_.release_tag) {
            s_.published = std::move(r);
            break;
          }
      // The order is candidates, tag, branch; ReadConfig relies on it when it takes the front
      // entry. With no ref at all there is nothing more to read.
      run_refs_.clear();
      for (const Candidate& c : s_.candidates) run_refs_.push_back(c.tag);
      if (s_.release_tag) run_refs_.push_back(*s_.release_tag);
      if (s_.release_branch) run_refs_.push_back(*s_.release_branch);
      go(run_refs_.empty() ? Step::Done : Step::ReadConfig);
      return {};
    }
    case Step::ReadConfig: {
      // Without a config file the workflow names and angles already in s_ stay as they are.
      if (const auto text = file()) {
        s_.workflows = ReleaseWorkflows::from_config(*text);
        // Names from the repository go into request paths: keep only plain ones.
        const ReleaseWorkflows fallback;
        if (!plain_file(s_.workflows.cut)) s_.workflows.cut = fallback.cut;
        if (!plain_file(s_.workflows.gate)) s_.workflows.gate = fallback.gate;
        if (!plain_file(s_.workflows.publish)) s_.workflows.publish = fallback.publish;
        // Angle keys become file names in the report paths, so keys that fail is_key are dropped.
        // The list must be final here, since report_pairs_ stores positions in it.
        s_.release_angles.clear();
        for (std::string& key : release::release_angles(*text))
          if (stavel::is_key(key)) s_.release_angles.push_back(std::move(key));
      }
      go(s_.candidates.empty() ? Step::ReadRefRuns : Step::ReadConsolidations);
      return {};
    }
    case Step::ReadConsolidations: {
      std::optional<std::string> verdict;
      if (const auto text = file())
        if (auto v = json::parse(*text); v.ok()) verdict = verdict_word(v.value());
      // A missing or unreadable consolidation leaves this candidate without a merged verdict and
      // does not stop the fetch.
      s_.candidates[index_].merged_verdict = std::move(verdict);
      if (++index_ < s_.candidates.size()) return {};
      // One request per candidate and angle: 2 candidates and 3 angles give 6 pairs, (0,0), (0,1),
      // (0,2), (1,0) and so on.
      report_pairs_.clear();
      for (std::size_t c = 0; c < s_.candidates.size(); ++c)
        for (std::size_t a = 0; a < s_.release_angles.size(); ++a) report_pairs_.emplace_back(c, a);
      go(report_pairs_.empty() ? Step::ReadRefRuns : Step::ReadAngleReports);
      return {};
    }
    case Step::ReadAngleReports: {
      const auto [c, a] = report_pairs_[index_];
      // A report is added even when its file is missing, so each candidate ends up with one entry
      // per angle, in the order of release_angles.
      s_.candidates[c].angle_reports.push_back(read_report(s_.release_angles[a], file()));
      if (++index_ < report_pairs_.size()) return {};
      go(Step::ReadRefRuns);
      return {};
    }
    case Step::ReadRefRuns: {
      ORV_ASSIGN(json::Value page, listed());
      // Only runs whose head is the requested ref are kept; entries that do not parse are skipped.
      if (const json::Value* list = member(page, "workflow_runs"); list != nullptr && list->is_array())
        for (const auto& e : *list)
          if (auto run = release::parse_run(e); run && run->head == run_refs_[index_]) s_.runs.push_back(std::move(*run));
      if (++index_ < run_refs_.size()) return {};
      after_refs();
      return {};
    }
    case Step::ReadPublishRuns: {
      ORV_ASSIGN(json::Value page, listed());
      // The search by date can return runs already read through their refs; their ids are
      // collected so that those are not added again.
      std::vector<std::uint64_t> known;
      for (const ReleaseRun& r : s_.runs) known.push_back(r.id);
      if (const json::Value* list = member(page, "workflow_runs"); list != nullptr && list->is_array())
        for (const auto& e : *list)
          if (auto run = release::parse_run(e);
              run && std::find(known.begin(), known.end(), run->id) == known.end())
            s_.runs.push_back(std::move(*run));
      runs_read();
      return {};
    }
    case Step::ReadPublishFile: {
      if (const auto text = file()) {
        release_parts::PublishParts parts = release_parts::read_publish(*text);
        s_.expected = std::move(parts.expected);
        // Only the repository's own workflow files are followed.
        called_files_.clear();
        for (auto& called : parts.called)
          if (called.second.starts_with(kWorkflowsDir) && plain_path(called.second))
            called_files_.push_back(std::move(called));
      }
      if (called_files_.empty())
        jobs_step();
      else
        go(Step::ReadCalledFiles);
      return {};
    }
    case Step::ReadCalledFiles: {
      // A called file that cannot be read adds no expected jobs, and the walk goes on to the next
      // one.
      if (const auto text = file()) {
        const auto& [caller, path] = called_files_[index_];
        for (ExpectedJob& job : release_parts::read_called(*text, caller, path)) s_.expected.push_back(std::move(job));
      }
      if (++index_ < called_files_.size()) return {};
      jobs_step();
      return {};
    }
    case Step::ReadJobs: {
      ORV_ASSIGN(json::Value page, listed());
      // The answer belongs to the id at index_. The run is looked up by that id, and its jobs are
      // stored in place.
      const std::uint64_t id = job_run_ids_[index_];
      for (ReleaseRun& r : s_.runs)
        if (r.id == id) {
          r.jobs = release::parse_jobs(member(page, "jobs"));
          break;
        }
      if (++index_ < job_run_ids_.size()) return {};
      go(Step::Done);
      return {};
    }
    // An answer fed after the end is ignored and reported as success.
    case Step::Done:
      break;
  }
  return {};
}

}  // namespace orvane
