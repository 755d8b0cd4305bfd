/*
 * Brings the status of a project's open releases into line with GitHub in one pass. The run copies
 * the list of releases out of the store, reads each from GitHub between store accesses, then
 * returns to the store to compute the view and move the item. A failure is noted for its release
 * and the loop goes on with the next one. The outcome joins changes and failures into one text and
 * counts as a success only if no failure was noted.
 */
#include "delivery/release_status_job.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "delivery/bridge_job.h"
#include "model/release_fetch.h"
#include "store/caller_binding.h"
#include "store/delivery/bridge_reads.h"
#include "store/items/projects.h"
#include "store/items/status.h"
#include "store/people/participants.h"
#include "store/releases/release_view_build.h"

namespace orvane::runner::delivery {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view by) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(by)) + p;
  return out;
}

}  // namespace

JobOutcome ReleaseStatusJob::run(JobStore& js, std::chrono::milliseconds) {
  struct Read {
    bool on = false;
    std::string repo;
    std::vector<std::pair<std::string, std::string>> releases;  // (id, version)
  };
  // Copies what the loop needs, so that no store access stays open during the GitHub requests.
  Read read = js.with([&](Store& s) {
    Read r;
    const auto on = projects::stavel_projects(s);
    r.on = std::find(on.begin(), on.end(), project_) != on.end();
    if (!r.on) return r;
    auto item = s.get_item(project_);
    r.repo = item.ok() ? item->github_repo.value_or("") : "";
    r.releases = bridge_reads::open_releases_of(s, project_);
    return r;
  });
  if (!read.on) return job_outcome_from_text(kOffForProject);
  if (read.releases.empty()) return job_outcome_from_text("no open release");

  std::vector<std::string> changes, failures;
  for (const auto& [id, version] : read.releases) {
    // Asked for per release, so that after a 401 made the token forgotten the next release does
    // not go on with the same variable.
    auto token = access_.token(read.repo);
    if (!token.ok()) {
      failures.push_back(version + ": " + token.error().text);
      continue;
    }
    const std::int64_t now = js.with([](Store& s) { return s.now(); });
    ReleaseStateFetch fetch(read.repo, version, now, access_.api_base);
    std::optional<std::string> failed;
    // Counted per release: a release with much to read leaves the others theirs.
    for (std::size_t sent = 0; sent < kMaxReadsPerRelease && !failed; ++sent) {
      auto request = fetch.next_request(*token);
      if (!request) break;
      auto answer = access_.send(*request);
      if (!answer.ok()) {
        failed = answer.error().text;
        break;
      }
      // The 401 answer is still fed to the reader, which decides whether this reading fails.
      if (answer->status == 401) access_.forget_token(read.repo);
      if (auto fed = fetch.feed(*answer); !fed.ok()) failed = fed.error().message();
    }
    if (failed) {
      failures.push_back(version + ": " + *failed);
      continue;
    }
    const std::optional<ReleaseState> state = fetch.result();
    // A reader that still has a request stopped at the limit. Its state may be partial, and a
    // status must not be moved on that.
    if (!state || fetch.next_request(*token)) {
      failures.push_back(read.repo + " " + version + ": the reading did not finish");
      continue;
    }
    js.with([&](Store& s) {
      auto view = release_views::release_view(s, id, *state);
      if (!view.ok()) {
        failures.push_back(version + ": " + view.error().message());
        return;
      }
      // Leaves before the service participant is looked up or made, so an unchanged release causes
      // no write.
      if (view->status == status::status_of(s, id)) return;
      auto service = participants::ensure_service_participant(s, ParticipantType::Service, "qor-stavel");
      if (!service.ok()) {
        failures.push_back(version + ": " + service.error().message());
        return;
      }
      Caller as = s.caller().as_author(*service);
      // A named variable, so that the binding lasts until the status write below is done.
      const Store::Acting bound = s.acting(as);
      auto moved = bridge_reads::follow_release_status(s, id, view->status);
      if (!moved.ok())
        failures.push_back(version + ": " + moved.error().message());
      else if (*moved)
        changes.push_back(version + " \xe2\x86\x92 " + view->status);
    });
  }
  std::string text = changes.empty() ? "no step changed" : joined(changes, ", ");
  // One change and one failure read "1.4.0 → Published; 1.5.0: …" and count as a failed run,
  // though the change stays made.
  if (!failures.empty()) return {text + "; " + joined(failures, "; "), false};
  return {std::move(text), true};
}

}  // namespace orvane::runner::delivery
