/*
 * Takes a project's open abandon requests through one pass: the store gives the unanswered rows,
 * each row is checked under the lock, and the program is then run with the lock released. Refusals
 * and the program's own answers alike are recorded on the request, which closes it. When the
 * program cannot be run or exits with an unexpected code, the pass ends with nothing recorded, so
 * that request stays open and the next pass takes it up again. Requests answered earlier in the
 * same pass keep their results.
 */
#include "delivery/abandon_requests.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/text.h"
#include "delivery/instance_files.h"
#include "model/release_marker.h"
#include "store/delivery/delivery_settings.h"
#include "store/delivery/markers.h"
#include "store/items/lookups.h"
#include "store/items/status.h"
#include "store/releases/release_requests.h"

namespace orvane::runner::delivery {

namespace {

namespace rr = release_requests;

std::string trimmed(const std::string& text) { return std::string(trim_white_space(text)); }

// Goes through the log's winning "kind" facts, keeps the entities that are abandon requests and
// reads each as a row. A row that already has a result is left out, so an answered request is not
// carried out twice.
std::vector<AbandonRequestRow> open_requests(const Store& s, const std::string& project) {
  std::vector<AbandonRequestRow> out;
  for (const std::uint32_t pos : s.log().winners_of("kind")) {
    const Fact& f = s.log().at(pos);
    if (!f.v.is_string() || f.v.get_ref<const std::string&>() != "release_abandon_request") continue;
    auto row = rr::release_abandon_request(s, f.e);
    if (row && row->project == project && !row->result) out.push_back(std::move(*row));
  }
  // Oldest first, with the id settling equal times so that the order is the same on every pass: b
  // at 1000, a at 1000 and c at 900 come out as c, a, b.
  std::sort(out.begin(), out.end(),
            [](const AbandonRequestRow& a, const AbandonRequestRow& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
  return out;
}

// What the checks under the lock found for one request.
struct Checked {
  std::optional<std::string> refusal;  // the answer, when it is refused
  std::optional<std::string> version;  // the version in flight, "v"s dropped
};

// Runs entirely on one view of the store. The tests go from age to author to release, and the
// first that fails gives the answer, so an expired request is called expired whoever wrote it.
Checked check_request(const Store& s, const AbandonRequestRow& r, const std::string& project) {
  Checked c;
  auto item = s.get_item(r.release);
  const bool is_release = item.ok() && item->type == ItemType::Release;
  if (is_release) {
    // The marker counts only as the bridge wrote it.
    const bool bridge_wrote = store::bridge_wrote_description(s, r.release);
    // A description the bridge did not write is replaced by an empty text here, so a version typed
    // in by hand is not passed on to the program.
    if (auto v = release::release_marker("", bridge_wrote ? item->description : "")) {
      std::string_view version = *v;
      while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
      c.version = std::string(version);
    }
  }
  // The limit itself still passes: an age of 1800000 ms goes on, 1800001 ms is refused.
  if (s.now() - r.at > kAbandonMaxAgeMs) {
    c.refusal = "expired: asked more than 30 minutes ago and never carried out; ask again";
    return c;
  }
  // Stays false when the settings cannot be read, so the request is then refused rather than let
  // through.
  bool allowed = false;
  if (auto settings = delivery_settings::stavel_settings(s, project); settings.ok()) {
    const auto names = settings->owner_names();
    allowed = std::find(names.begin(), names.end(), r.by) != names.end() ||
              (settings->coordinator && *settings->coordinator == r.by);
  }
  if (!allowed) {
    c.refusal = "refused: the request's author is neither the project's owner nor its release coordinator";
    return c;
  }
  const std::string status = is_release ? status::status_of(s, r.release) : "";
  // The is_release test comes first because item may hold no value; the later terms read it only
  // once it is known to be a release. A release that is deployed or deploying is refused even if
  // its status group is not Closed.
  const bool open = is_release && std::find(item->projects.begin(), item->projects.end(), project) != item->projects.end() &&
                    status::status_group(s, r.release) != StatusGroup::Closed && status != "deployed" && status != "deploying";
  if (!open) c.refusal = "refused: " + r.release + " is not an open release of this project";
  return c;
}

// The request's release as the program's status would name it.
std::string release_name(const Store& s, const std::string& release) {
  auto item = s.get_item(release);
  return item.ok() && !item->short_id.empty() ? item->short_id : release;
}

// Which cycle the program has in flight, read from its status: the
// refusal when it is not the request's release.
std::optional<std::string> status_refusal(JobStore& js, const PinnedProgramRun& run, const AbandonRequestRow& r) {
  // Output that is not a JSON object is no error here: control falls to the end, where the
  // program's error text becomes the refusal.
  auto parsed = json::parse(trimmed(run.stdout_text));
  if (parsed.ok() && parsed->is_object()) {
    const json::Value& doc = *parsed;
    auto release = doc.find("release");
    if (release != doc.end() && release->is_string()) {
      const std::string named = release->get<std::string>();
      // Takes the lock again just for this lookup, since the program has finished. The named
      // release matches either as a short id that leads to the request's release or as that
      // release's id itself.
      return js.with([&](Store& s) -> std::optional<std::string> {
        const ShortIdLookup found = lookups::find_by_short_id(s, named);
        const auto* hit = std::get_if<ShortIdLookup::Found>(&found.v);
        if ((hit && hit->id == r.release) || named == r.release) return std::nullopt;
        return "refused: the cycle in flight is the one of " + named + ", not " + release_name(s, r.release) +
               "; nothing was abandoned";
      });
    }
    auto in_flight = doc.find("in_flight");
    // Only an explicit false counts as no cycle. A missing or non-boolean in_flight falls through
    // to the error text below.
    if (in_flight != doc.end() && in_flight->is_boolean() && !in_flight->get<bool>()) {
      auto closed = doc.find("closed_with");
      const std::string how = closed != doc.end() && closed->is_string() ? closed->get<std::string>() : "?";
      return "refused: no cycle in flight (the last one closed with " + how + ")";
    }
  }
  const std::string err = trimmed(run.stderr_text);
  return err.empty() ? "refused: the program's release status names no cycle in flight" : "refused: " + err;
}

}  // namespace

// The requests are copied out under the lock and handled one at a time. Each recorded answer joins
// the pass's text, and the outcome is ok only if every request was carried out.
std::optional<JobOutcome> carry_out_abandon_requests(JobStore& js, const BridgeContext& ctx) {
  const std::vector<AbandonRequestRow> requests = js.with([&](Store& s) { return open_requests(s, ctx.project); });
  if (requests.empty()) return std::nullopt;
  auto config = project_config_path(ctx.data_dir, ctx.prefix);
  std::error_code ec;
  // The program reads its configuration from this file, so without it no request is touched and
  // all of them stay open. The error_code overload keeps a file system error from throwing.
  if (!config.ok() || !std::filesystem::is_regular_file(*config, ec))
    return JobOutcome{"abandon: the program's files of this project are not written", false};
  const std::string file = config->string();

  std::vector<std::string> answers;
  bool all_ok = true;
  for (const AbandonRequestRow& r : requests) {
    // Checked per request and just before the program is run, because earlier requests in this
    // loop may have taken a while and the store may have changed meanwhile.
    const Checked checked = js.with([&](Store& s) { return check_request(s, r, ctx.project); });
    bool ok = false;
    std::string message;
    if (checked.refusal) {
      message = *checked.refusal;
    } else {
      std::vector<std::string> args{"release", "abandon", "--file", file};
      std::optional<std::string> refusal;
      // With a version, the program is told which one to abandon. Without one, its status is asked
      // first, so that a cycle belonging to another release is not abandoned by mistake.
      if (!checked.version) {
        auto status = ctx.program({"release", "status", "--json", "--file", file}, {});
        if (!status.ok()) return JobOutcome{"abandon: " + status.error().text, false};
        // Exit code 1 is accepted like 0 because status_refusal can still make an answer from its
        // output or error text.
        if (status->exit_code != 0 && status->exit_code != 1)
          return JobOutcome{"abandon: qor-stavel release status: " + trimmed(status->stderr_text), false};
        refusal = status_refusal(js, *status, r);
      } else {
        args.push_back("--version");
        args.push_back(*checked.version);
      }
      if (refusal) {
        message = std::move(*refusal);
      } else {
        // The program runs with USER set to the request's author, not to the runner's own user.
        auto run = ctx.program(args, {{"USER", r.by}});
        if (!run.ok()) return JobOutcome{"abandon: " + run.error().text, false};
        if (run->exit_code == 0) {
          ok = true;
          message = trimmed(run->stdout_text);
        } else if (run->exit_code == 1) {
          // Exit code 1 is the program's refusal and is recorded as the request's answer; any
          // other non-zero code ends the pass unrecorded.
          message = trimmed(run->stderr_text);
        } else {
          return JobOutcome{"abandon: qor-stavel release abandon: " + trimmed(run->stderr_text), false};
        }
      }
    }
    auto recorded = js.with([&](Store& s) { return rr::record_abandon_result(s, r.id, RequestResult{ok, message, {}}); });
    if (!recorded.ok()) return JobOutcome{"record abandon result: " + recorded.error().message(), false};
    answers.push_back(std::move(message));
    all_ok = all_ok && ok;
  }
  std::string joined;
  // Two answers "done" and "refused: x" become "done; refused: x".
  for (const std::string& a : answers) joined += (joined.empty() ? "" : "; ") + a;
  return JobOutcome{std::move(joined), all_ok};
}

}  // namespace orvane::runner::delivery
