/*
 * Follows a requested release cut in two halves: LaunchFetch gathers what GitHub shows, and
 * launch_line turns that reading and the store's items into one state. The fetch does no network
 * work itself: the host sends what next_request gives, hands the answer to feed, and repeats until
 * no request is left, then takes result. launch_line also works without a reading, from the items
 * and the clock alone.
 */
#include "store/releases/launch_line.h"

#include <algorithm>

#include "model/json_extra.h"
#include "store/entities.h"
#include "store/reads.h"
#include "store/releases/next_release_fetch.h"

namespace orvane::release {

namespace {

constexpr std::string_view kCutWorkflow = "release-cut.yml";
}  // namespace

json::JResult<LaunchReading> LaunchReading::read_json(json::In in) {
  LaunchReading r;
  ORV_TRY(json::read_struct(in, "LaunchReading",
                            {json::req("repo", r.repo), json::req("requested_at", r.requested_at),
                             json::req("release_branches", r.release_branches), json::opt("run", r.run),
                             json::req("fetched_at", r.fetched_at)}));
  return r;
}

json::Value LaunchReading::to_json() const {
  return json::ObjectWriter()
      .put("repo", repo)
      .put("requested_at", requested_at)
      .put("release_branches", release_branches)
      .put("run", run ? run->to_json() : json::Value(nullptr))
      .put("fetched_at", fetched_at)
      .done();
}

// The stamp is the time given here, so the reading carries one time however late the two answers
// come.
LaunchFetch::LaunchFetch(std::string repo, std::int64_t requested_at, std::int64_t now_ms, std::string api_endpoint)
    : endpoint_(std::move(api_endpoint)) {
  r_.repo = std::move(repo);
  r_.requested_at = requested_at;
  r_.fetched_at = now_ms;
}

std::optional<HttpRequest> LaunchFetch::next_request(std::string_view token) const {
  const std::string repo = "/repos/" + r_.repo;
  switch (step_) {
    case Step::ReadBranches:
      return github::api_get(token, repo + "/git/matching-refs/heads/release/", endpoint_);
    case Step::ReadRuns:
      return github::api_get(token, repo + "/actions/workflows/" + std::string(kCutWorkflow) + "/runs?per_page=20",
                             endpoint_);
    case Step::Done:
      break;
  }
  return std::nullopt;
}

Result<void> LaunchFetch::feed(const HttpResponse& answer) {
  switch (step_) {
    case Step::ReadBranches: {
      // A failed answer returns from here before the step changes, so next_request gives the same
      // request again.
      ORV_ASSIGN(r_.release_branches, release_heads(answer));
      step_ = Step::ReadRuns;
      return {};
    }
    case Step::ReadRuns: {
      // A repository without the workflow answers 404: no run.
      r_.run.reset();
      if (answer.status != 404) {
        ORV_ASSIGN(const json::Value body, github::api_json(answer));
        auto runs = body.is_object() ? body.find("workflow_runs") : body.end();
        if (body.is_object() && runs != body.end() && runs->is_array())
          for (const json::Value& e : *runs) {
            auto run = release::parse_run(e);
            // Runs from before the request belong to an earlier cut and must not decide this
            // launch. The newest of the rest is kept; when two share a time, the one listed first
            // stays.
            if (!run || run->created_at < r_.requested_at) continue;
            if (!r_.run || run->created_at > r_.run->created_at) r_.run = std::move(*run);
          }
      }
      step_ = Step::Done;
      return {};
    }
    case Step::Done:
      break;
  }
  return {};
}

// Nothing is given before both answers are in, so a reading with branches but no look at the runs
// is not taken for a whole one.
std::optional<LaunchReading> LaunchFetch::result() const {
  if (step_ != Step::Done) return std::nullopt;
  return r_;
}

json::JResult<Launch> Launch::read_json(json::In in) {
  Launch l;
  ORV_TRY(json::read_struct(in, "Launch",
                            {json::req("project", l.project), json::req("version", l.version),
                             json::req("requested_at", l.requested_at)}));
  return l;
}

json::Value LaunchLine::to_json() const {
  return json::ObjectWriter()
      .put("state", state)
      .put("version", version)
      .put("branch", branch)
      .put("run_url", run_url)
      .put("failure", failure)
      .done();
}

}  // namespace orvane::release

namespace orvane::launch_lines {

namespace {

// A word of the title that is the version, with or without its "v".
bool names_version(std::string_view title, std::string_view version) {
  // For the title "Release v1.4.0" the words are "Release" and "v1.4.0"; the second loses its "v"
  // and equals "1.4.0". The "v" is dropped from the title's word only, so the version has to come
  // bare. Doubled spaces give empty words, which are passed over.
  std::size_t at = 0;
  while (at < title.size()) {
    const std::size_t end = std::min(title.find_first_of(" \t\n", at), title.size());
    std::string_view word = title.substr(at, end - at);
    if (word.starts_with('v')) word.remove_prefix(1);
    if (!word.empty() && word == version) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// The order of the checks is the rule: a release item wins over a failed run, a failed run over an
// existing branch, and a branch over the time limit.
release::LaunchLine launch_line(const Store& store, const release::Launch& launch,
                                const std::optional<release::LaunchReading>& reading, std::int64_t now) {
  release::LaunchLine line;
  line.version = launch.version;
  for (std::string_view id : store.log().entities_with_prefix("")) {
    if (!entities::is_live_item(store, id) || entities::type_of(store, id) != ItemType::Release) continue;
    const json::Value* on = reads::value_of(store, id, "project/" + launch.project);
    if (on == nullptr || !on->is_boolean() || !on->get<bool>()) continue;
    const auto title = reads::str_attr(store, id, "title");
    if (title && names_version(*title, launch.version)) {
      line.state = "arrived";
      return line;
    }
  }
  if (reading && reading->run) {
    // Set before the state is judged, so the link also shows on a line that ends as branch,
    // launching or no_branch.
    line.run_url = reading->run->url;
    const std::string& s = reading->run->state;
    // These three states let the later checks decide, since even a successful run may not show its
    // branch yet. Any other word counts as a failed cut.
    if (s != "queued" && s != "in_progress" && s != "success") {
      line.state = "failed";
      line.failure = "cut";
      return line;
    }
  }
  if (reading)
    for (const std::string& b : reading->release_branches)
      if (b == "release/" + launch.version || b == "release/v" + launch.version) {
        line.state = "branch";
        line.branch = b;
        return line;
      }
  // The limit itself still waits: 180000 ms after the request the line is launching, at 180001 it
  // has failed. This holds without a reading too.
  if (now - launch.requested_at > release::kLaunchBranchWaitMs) {
    line.state = "failed";
    line.failure = "no_branch";
    return line;
  }
  line.state = "launching";
  return line;
}

}  // namespace orvane::launch_lines
