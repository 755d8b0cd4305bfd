/*
 * Converts one release's records to and from JSON, picks the workflow runs that belong to the
 * release, and decodes two kinds of GitHub answer. The read_json and to_json of a record use the
 * same keys, so a key changed in one must change in the other. The run queries read the stored
 * runs, which must be newest first: run_of and dispatched_runs take the first match as the newest,
 * while publication_runs sorts a list of its own. The pointers they return lead into runs and last
 * only while that vector is left unchanged.
 */
#include "model/release_records.h"

#include <algorithm>

#include "base/base64.h"
#include "base/text.h"
#include "model/json_extra.h"

namespace orvane {

using json::def;
using json::opt;
using json::req;

json::JResult<AngleReport> AngleReport::read_json(json::In in) {
  AngleReport a;
  ORV_TRY(json::read_struct(in, "AngleReport",
                            {req("angle", a.angle), opt("verdict", a.verdict), req("blocking", a.blocking),
                             req("non_blocking", a.non_blocking)}));
  return a;
}

json::Value AngleReport::to_json() const {
  return json::ObjectWriter()
      .put("angle", angle)
      .put("verdict", verdict)
      .put("blocking", blocking)
      .put("non_blocking", non_blocking)
      .done();
}

json::JResult<Candidate> Candidate::read_json(json::In in) {
  Candidate c;
  ORV_TRY(json::read_struct(in, "Candidate",
                            {req("tag", c.tag), req("rc", c.rc), req("sha", c.sha),
                             opt("merged_verdict", c.merged_verdict), def("angle_reports", c.angle_reports)}));
  return c;
}

json::Value Candidate::to_json() const {
  return json::ObjectWriter()
      .put("tag", tag)
      .put("rc", rc)
      .put("sha", sha)
      .put("merged_verdict", merged_verdict)
      .put("angle_reports", angle_reports)
      .done();
}

// Neither sorts nor checks the order of the lists: the JSON must already hold candidates ascending
// by rc and runs newest first, or run_of and dispatched_runs pick the wrong run.
json::JResult<ReleaseState> ReleaseState::read_json(json::In in) {
  ReleaseState s;
  ORV_TRY(json::read_struct(
      in, "ReleaseState",
      {req("repo", s.repo), req("version", s.version), req("candidates", s.candidates),
       opt("release_tag", s.release_tag), opt("published", s.published), opt("release_branch", s.release_branch),
       req("runs", s.runs), def("workflows", s.workflows), def("release_angles", s.release_angles),
       def("expected", s.expected), req("fetched_at", s.fetched_at)}));
  return s;
}

json::Value ReleaseState::to_json() const {
  return json::ObjectWriter()
      .put("repo", repo)
      .put("version", version)
      .put("candidates", candidates)
      .put("release_tag", release_tag)
      .put("published", published)
      .put("release_branch", release_branch)
      .put("runs", runs)
      .put("workflows", workflows)
      .put("release_angles", release_angles)
      .put("expected", expected)
      .put("fetched_at", fetched_at)
      .done();
}

// The workflow is compared with the bare name from file(), so "cut.yml" can match but a path with
// a slash never does. Null when no run matches.
const ReleaseRun* ReleaseState::run_of(std::string_view workflow, std::string_view tag) const {
  for (const ReleaseRun& r : runs)
    if (r.head == tag && r.file() == workflow) return &r;
  return nullptr;
}

std::vector<const ReleaseRun*> ReleaseState::publication_runs() const {
  std::vector<const ReleaseRun*> out;
  if (!release_tag) return out;
  std::vector<const ReleaseRun*> p;
  for (const ReleaseRun& r : runs)
    if (r.file() == workflows.publish) p.push_back(&r);
  // Oldest first, because the steps below open and close a window going forward in time. Runs with
  // the same created_at are ordered by id, the lower first.
  std::stable_sort(p.begin(), p.end(), [](const ReleaseRun* a, const ReleaseRun* b) {
    return a->created_at != b->created_at ? a->created_at < b->created_at : a->id < b->id;
  });
  const std::string& tag = *release_tag;
  std::size_t start = p.size();
  std::string commit;  // the publication's, when it ran on the tag
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i]->head == tag) {
      start = i;
      commit = p[i]->head_sha;
      break;
    }
  // With no publish run on the tag, the window can only open with a dispatch made at or after
  // publication, from a branch outside release/ or from this release's own branch. If a release
  // event comes before such a dispatch, it is for another tag and the dispatches after it are not
  // counted here, so the result is empty.
  if (start == p.size()) {
    if (!published) return out;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const ReleaseRun& r = *p[i];
      if (r.created_at < published->published_at) continue;
      const bool release_run = r.event == "release" && r.head != tag;
      const bool dispatch = r.event == "workflow_dispatch" &&
                            (!r.head.starts_with("release/") || (release_branch && r.head == *release_branch));
      if (release_run || dispatch) {
        start = i;
        break;
      }
    }
    if (start == p.size() || p[start]->event == "release") return out;
  }
  // The window closes at the first release event for another tag. With runs at times 10 (release,
  // v1), 20 (dispatch, main), 30 (release, v2) and 40 (dispatch, main), v1 gets the first two.
  std::size_t end = p.size();
  for (std::size_t i = start; i < p.size(); ++i)
    if (p[i]->event == "release" && p[i]->head != tag) {
      end = i;
      break;
    }
  for (std::size_t i = start; i < end; ++i) {
    const ReleaseRun& r = *p[i];
    // A dispatch from another release/ branch counts only when it ran on the published commit. The
    // empty check is needed because head_sha is empty when GitHub gave none, and two unknown
    // commits would compare equal.
    const bool dispatched =
        r.event == "workflow_dispatch" && (!r.head.starts_with("release/") ||
                                           (release_branch && r.head == *release_branch) ||
                                           (!commit.empty() && r.head_sha == commit));
    if (r.head == tag || dispatched) out.push_back(&r);
  }
  return out;
}

std::vector<const ReleaseRun*> ReleaseState::dispatched_runs() const {
  std::vector<const ReleaseRun*> out;
  if (!release_tag) return out;
  for (const ReleaseRun& r : runs) {
    // The event is not tested: whatever started it, a run on the tag counts.
    if (r.head != *release_tag) continue;
    const std::string_view file = r.file();
    if (file == workflows.gate || file == workflows.cut || file == workflows.publish) continue;
    // Repeats are found by whole path, while the three configured workflows above are left out by
    // file name alone.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ReleaseRun* o) { return o->path == r.path; });
    if (!seen) out.push_back(&r);
  }
  return out;
}

namespace release {

std::optional<std::string> file_text(std::string_view body) {
  auto v = json::parse(body);
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  const auto it = v.value().find("content");
  if (it == v.value().end() || !it->is_string()) return std::nullopt;
  const std::string& content = it->get_ref<const std::string&>();
  std::string packed;
  packed.reserve(content.size());
  // GitHub breaks the base64 text into lines, so white space goes before the strict decoding.
  // next_scalar moves i past one whole character, and its bytes from at to i are kept or dropped
  // together.
  for (std::size_t i = 0; i < content.size();) {
    const std::size_t at = i;
    const char32_t c = next_scalar(content, i);
    if (!is_white_space(c)) packed.append(content, at, i - at);
  }
  auto bytes = base64::decode_strict(packed);
  // A binary file can decode well; this check keeps its bytes from being returned as text.
  if (!bytes.ok() || !valid_utf8(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

std::vector<GhRelease> parse_releases(const json::Value& list) {
  std::vector<GhRelease> out;
  if (!list.is_array()) return out;
  for (const auto& e : list)
    if (auto r = GhRelease::from_github(e)) out.push_back(std::move(*r));
  // Releases with equal published_at keep the order of the GitHub list.
  std::stable_sort(out.begin(), out.end(),
                   [](const GhRelease& a, const GhRelease& b) { return a.published_at > b.published_at; });
  return out;
}

}  // namespace release

std::vector<RunJob> unskipped_jobs(const std::vector<const ReleaseRun*>& runs) {
  std::vector<RunJob> out;
  // The jobs are copied, so the result does not depend on the runs staying alive. The pointers
  // must not be null.
  for (const ReleaseRun* r : runs)
    for (const RunJob& j : r->jobs)
      if (j.state != "skipped") out.push_back(j);
  return out;
}

}  // namespace orvane
