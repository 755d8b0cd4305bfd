/*
 * Turns GitHub's job and run JSON into records and applies the rules that filter and label them.
 * parse_run and parse_jobs read each field through text_member, so a missing or mistyped text
 * falls back to a default instead of failing, and both get their state word from run_state.
 * parse_run leaves the jobs of a run empty; they come from a separate list through parse_jobs. The
 * later functions work on finished records: they name a failed job, narrow runs and workflows, and
 * build the doctor rows with the help of step_of.
 */
#include "model/release_state.h"

#include <algorithm>
#include <array>

#include "model/json_extra.h"
#include "model/names.h"
#include "base/text.h"

namespace orvane {

using json::opt;
using json::req;

json::JResult<RunJob> RunJob::read_json(json::In in) {
  RunJob j;
  ORV_TRY(json::read_struct(in, "RunJob",
                            {req("name", j.name), req("state", j.state), opt("url", j.url), req("stavel", j.stavel),
                             opt("started_at", j.started_at), opt("completed_at", j.completed_at),
                             opt("part", j.part)}));
  return j;
}

// part is the one optional field written with put_if; url and the two times use put. read_json
// takes all four as opt.
json::Value RunJob::to_json() const {
  return json::ObjectWriter()
      .put("name", name)
      .put("state", state)
      .put("url", url)
      .put("stavel", stavel)
      .put("started_at", started_at)
      .put("completed_at", completed_at)
      .put_if("part", part)
      .done();
}

// The view points into path, so it must not outlive the run or a change of path.
// ".github/workflows/cut.yml" gives "cut.yml", and a path without a slash is returned whole.
std::string_view ReleaseRun::file() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

json::JResult<ReleaseRun> ReleaseRun::read_json(json::In in) {
  ReleaseRun r;
  ORV_TRY(json::read_struct(
      in, "ReleaseRun",
      {req("id", r.id), req("name", r.name), req("path", r.path), req("head", r.head), json::def("head_sha", r.head_sha),
       req("event", r.event), req("state", r.state), req("url", r.url), req("created_at", r.created_at),
       json::def("updated_at", r.updated_at), req("attempt", r.attempt), req("stavel", r.stavel),
       req("jobs", r.jobs)}));
  return r;
}

json::Value ReleaseRun::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("path", path)
      .put("head", head)
      .put("head_sha", head_sha)
      .put("event", event)
      .put("state", state)
      .put("url", url)
      .put("created_at", created_at)
      .put("updated_at", updated_at)
      .put("attempt", attempt)
      .put("stavel", stavel)
      .put("jobs", jobs)
      .done();
}

namespace {

// The object test comes first so that any JSON value may be passed, such as a stray number inside
// a list. An empty string is still a value, not an absence.
std::optional<std::string> text_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Turns the 0 that ms gives for an unreadable time back into an absent one, so that a job not yet
// started has no start time rather than one in 1970.
std::optional<std::int64_t> positive_ms(const std::optional<std::string>& text) {
  const std::int64_t v = release::ms(text);
  if (v > 0) return v;
  return std::nullopt;
}

}  // namespace

namespace release {

// The conclusion counts only once the status is "completed". A completed job without a conclusion,
// or one with an unlisted status such as "waiting", is "queued". Four conclusions fold into
// "failure", so "timed_out" is found by failing_job_label too; an unlisted one such as "stale"
// becomes "neutral".
std::string run_state(const std::optional<std::string>& status, const std::optional<std::string>& conclusion) {
  if (!status) return "queued";
  if (*status == "in_progress") return "in_progress";
  if (*status != "completed" || !conclusion) return "queued";
  const std::string& c = *conclusion;
  if (c == "success" || c == "cancelled" || c == "skipped") return c;
  if (c == "failure" || c == "timed_out" || c == "action_required" || c == "startup_failure") return "failure";
  return "neutral";
}

std::int64_t ms(const std::optional<std::string>& text) {
  if (!text) return 0;
  return rfc3339_ms(*text).value_or(0);
}

// Each element gives one job, even a malformed one: an element that is not an object becomes a job
// named "?" in state "queued", so the count still matches GitHub's list.
std::vector<RunJob> parse_jobs(const json::Value* list) {
  std::vector<RunJob> out;
  if (list == nullptr || !list->is_array()) return out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    RunJob job;
    job.name = text_member(e, "name").value_or("?");
    job.state = run_state(text_member(e, "status"), text_member(e, "conclusion"));
    job.url = text_member(e, "html_url");
    job.stavel = job.name.find(" / ") != std::string::npos;
    job.started_at = positive_ms(text_member(e, "started_at"));
    job.completed_at = positive_ms(text_member(e, "completed_at"));
    out.push_back(std::move(job));
  }
  return out;
}

std::optional<ReleaseRun> parse_run(const json::Value& e) {
  if (!e.is_object()) return std::nullopt;
  const auto id = e.find("id");
  // A negative, fractional or text id is refused. The signed case is tested apart because a JSON
  // value built in code can hold a non-negative number as a signed integer.
  if (id == e.end() || !(id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0)))
    return std::nullopt;
  ReleaseRun r;
  r.id = id->get<std::uint64_t>();
  r.name = text_member(e, "name").value_or("");
  r.path = text_member(e, "path").value_or("");
  r.head = text_member(e, "head_branch").value_or("");
  r.head_sha = text_member(e, "head_sha").value_or("");
  r.event = text_member(e, "event").value_or("");
  r.url = text_member(e, "html_url").value_or("");
  r.state = run_state(text_member(e, "status"), text_member(e, "conclusion"));
  r.created_at = ms(text_member(e, "created_at"));
  r.updated_at = ms(text_member(e, "updated_at"));
  // A missing, negative or non-integer attempt leaves the default of 1. A larger number keeps its
  // low 32 bits, so 4294967298 is stored as 2.
  if (const auto a = e.find("run_attempt"); a != e.end() && a->is_number_integer() &&
                                             (a->is_number_unsigned() || a->get<std::int64_t>() >= 0))
    r.attempt = static_cast<std::uint32_t>(a->get<std::uint64_t>() & 0xffffffffu);
  // GitHub gives these paths with the repository in front and a ref behind, as in
  // "o/r/.github/workflows/stavel-x.yml@main", so the text is searched for inside the path and not
  // compared with the whole.
  if (const auto refs = e.find("referenced_workflows"); refs != e.end() && refs->is_array())
    for (const auto& w : *refs)
      if (auto p = text_member(w, "path"); p && p->find("/.github/workflows/stavel-") != std::string::npos)
        r.stavel = true;
  return r;
}

}  // namespace release

namespace stavel {

// The prefixes end in a space, so a word must follow: "caller x" belongs to SetupPr, while
// "callers" falls through to Doctor. A new kind of check lands in Doctor until it is listed here.
StepKey step_of(std::string_view name) {
  constexpr std::array<std::string_view, 6> kSetupNames = {"method checks",    "method version",
                                                           "method texts",     "embedded version",
                                                           "gate-workflow callers", ".qor-stavel/config.toml"};
  constexpr std::array<std::string_view, 4> kSetupPrefixes = {"workflow ", "caller ", "version file ", "angle "};
  if (name == "repository" || name == "github-app") return StepKey::App;
  if (name.starts_with("ruleset ")) return StepKey::Rulesets;
  if (std::find(kSetupNames.begin(), kSetupNames.end(), name) != kSetupNames.end()) return StepKey::SetupPr;
  for (std::string_view p : kSetupPrefixes)
    if (name.starts_with(p)) return StepKey::SetupPr;
  return StepKey::Doctor;
}

}  // namespace stavel

std::optional<std::string> failing_job_label(const std::vector<RunJob>& jobs) {
  for (const auto& job : jobs) {
    if (job.state != "failure") continue;
    // The last separator is used, so nested calls shorten fully: "gate / build / linux" gives
    // "linux". The 3 is the length of " / ".
    const auto cut = job.name.rfind(" / ");
    return cut == std::string::npos ? job.name : job.name.substr(cut + 3);
  }
  return std::nullopt;
}

void runs_named(std::vector<ReleaseRun>& runs, const std::vector<std::string>& branches, std::size_t position) {
  // A position off the list names no branch: nothing is kept rather than
  // reading past the end.
  if (position >= branches.size()) {
    runs.clear();
    return;
  }
  const std::string& branch = branches[position];
  // The kept runs stay in their order, so a list that was newest first remains so.
  std::erase_if(runs, [&](const ReleaseRun& r) { return r.head != branch; });
}

std::vector<WorkflowEntry> other_workflows(const std::vector<WorkflowEntry>& entries, std::string_view name,
                                           std::string_view cut_file, std::string_view release_file,
                                           std::string_view publish_file) {
  std::vector<WorkflowEntry> out;
  for (const WorkflowEntry* e : entries_named(entries, name, [](const WorkflowEntry& w) { return w.name; })) {
    const auto slash = e->path.rfind('/');
    const std::string_view file =
        slash == std::string::npos ? std::string_view(e->path) : std::string_view(e->path).substr(slash + 1);
    if (file == cut_file || file == release_file || file == publish_file) continue;
    // The first entry of a path wins. Two files with the same name in different directories are
    // both kept, since the whole path is compared.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const WorkflowEntry& o) { return o.path == e->path; });
    if (!seen) out.push_back(*e);
  }
  return out;
}

std::vector<StavelCheckView> doctor_check_views(const std::vector<StavelCheck>& checks, StepKey filter,
                                                std::string_view repository, std::string_view branch,
                                                std::string_view host_base) {
  std::vector<StavelCheckView> out;
  for (const auto& c : checks) {
    if (c.state == CheckState::Ok) continue;
    // Only the Doctor filter narrows by step. With any other filter, the checks of every step that
    // are not Ok come through, so the caller must not expect rows of that step alone.
    if (filter == StepKey::Doctor && stavel::step_of(c.name) != StepKey::Doctor) continue;
    StavelCheckView v;
    v.name = c.name;
    v.state = c.state;
    v.detail = c.detail;
    if (c.fix) {
      v.gesture = c.fix->gesture;
      // A fix without a page still gives its gesture, but no link. The parts are joined as they
      // are: repository "o/r", branch "main" and page "a.yml" add "/o/r/blob/main/a.yml" to
      // host_base, which must therefore come without a trailing slash.
      if (!c.fix->page.empty()) {
        std::string url(host_base);
        url += '/';
        url += repository;
        url += "/blob/";
        url += branch;
        url += '/';
        url += c.fix->page;
        v.url = std::move(url);
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace orvane
