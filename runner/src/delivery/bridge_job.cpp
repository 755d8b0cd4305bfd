/*
 * Runs a project's doctor or delivery job. A pass loads the repository's configuration from
 * GitHub, lays the store's settings over it and writes both for the program, then answers verdict
 * requests and abandon requests. The hand-off comes first because the abandons need the
 * configuration file it writes. Store reads are short callbacks under the lock whose results are
 * copied out before any GitHub call or program run.
 */
#include "delivery/bridge_job.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "delivery/abandon_requests.h"
#include "delivery/instance_files.h"
#include "delivery/setup_doctor.h"
#include "delivery/verdict_requests.h"
#include "model/stavel.h"
#include "setup/setup_plan.h"
#include "store/delivery/delivery_settings.h"
#include "store/delivery/stavel_config.h"
#include "store/items/projects.h"

namespace orvane::runner::delivery {

namespace qs = qor_stavel;

JobOutcome job_outcome_from_text(std::string_view text) { return {std::string(text), true}; }

TextResult<qs::RepoRef> project_repository_slug(const BridgeContext& ctx) {
  auto slug = qs::parse_repository_slug(ctx.repository);
  // Owner and name go into request paths unencoded: GitHub's name rules only.
  if (slug && qs::is_github_name(slug->first) && qs::is_github_name(slug->second))
    return qs::RepoRef{slug->first, slug->second};
  return failure(ctx.repository + " is not <owner>/<repo>");
}

std::string effective_stavel_version(const BridgeContext& ctx) {
  std::optional<std::string> installed = ctx.installed_version ? ctx.installed_version() : std::nullopt;
  const std::string text = installed.value_or(std::string(kEmbeddedStavelVersion));
  const auto mine = parse_stavel_version(text);
  if (!mine) return text;
  // If the build carried 2.4.0, an installed 2.3.1 would give "2.3.1" and an installed 2.5.0 would
  // give 2.4.0. No installed program counts as the embedded version, which must itself parse
  // because it is dereferenced here.
  return *mine < *parse_stavel_version(kEmbeddedStavelVersion) ? text : std::string(kEmbeddedStavelVersion);
}

TextResult<qs::InstanceOverlay> instance_overlay(JobStore& js, const BridgeContext& ctx, const std::string& version) {
  const bool current = stavel_version_at_least_embedded(version);
  auto text = js.with([&](Store& s) { return stavel_config::stavel_instance_config(s, ctx.project, current); });
  if (!text.ok()) return failure(text.error().message());
  return qs::InstanceOverlay{"Orvane settings of " + ctx.prefix, std::move(text).value()};
}

// Reads the instance settings afresh and appends reviewers in the same lock, so both come from one
// state of the store. Settings that cannot be read for reviewers just add none; only a failure of
// the instance text fails the whole.
TextResult<qs::InstanceOverlay> compose_instance_overlay(JobStore& js, const BridgeContext& ctx,
                                                         const std::string& name,
                                                         const qs::ProcessConfig& config) {
  // Asked before the lock: the program may take its time to answer.
  const std::string version = effective_stavel_version(ctx);
  const bool current = stavel_version_at_least_embedded(version);
  return js.with([&](Store& s) -> TextResult<qs::InstanceOverlay> {
    auto text = stavel_config::stavel_instance_config(s, ctx.project, current);
    if (!text.ok()) return failure(text.error().message());
    std::string out = std::move(text).value();
    auto settings = delivery_settings::stavel_settings(s, ctx.project);
    if (settings.ok()) {
      auto add = [&](std::string_view table, const std::vector<qs::AngleConfig>& angles) {
        for (const qs::AngleConfig& a : angles) {
          // An assignee in the repository's own configuration wins over the settings' reviewer.
          if (a.assignee) continue;
          auto who = settings->release_angle_reviewers.find(a.key);
          if (who == settings->release_angle_reviewers.end()) continue;
          auto login = stavel_config::participant_name(s, who->second);
          if (!login) continue;
          // Each addition is a new element of an array of tables. A release angle "perf" with
          // reviewer dev1 appends a release.angles entry with that key and assignee. The leading
          // newline keeps the header off the previous line.
          out += "\n[[" + std::string(table) + ".angles]]\nkey = " + stavel::toml_str(a.key) +
                 "\nassignee = " + stavel::toml_str(*login) + "\n";
        }
      };
      add("release", config.release.angles);
      add("review", config.review.angles);
    }
    return qs::InstanceOverlay{name, std::move(out)};
  });
}

// Two steps are needed because the angles are known only once the configuration has been loaded:
// the first load finds them, and the composed overlay can then name their reviewers.
Result<qs::LoadedConfig, qs::ConfigLoadError> load_project_config(JobStore& js, const BridgeContext& ctx,
                                                                  RepoReads& client, const qs::RepoRef& repo,
                                                                  const qs::InstanceOverlay& overlay) {
  auto loaded = qs::load_config_from_default_branch(client, repo, overlay);
  if (!loaded.ok()) return loaded;
  auto composed = compose_instance_overlay(js, ctx, overlay.name, loaded->config);
  if (!composed.ok())
    return fail(qs::ConfigLoadError{qs::Unreadable{loaded->source, composed.error().text}});
  // Equal texts mean a second load would get the same overlay, so the first result is kept.
  // Settings changed since the first overlay was made also show up as a difference here.
  if (composed->text == overlay.text) return loaded;
  return qs::load_config_from_default_branch(client, repo, *composed);
}

JobOutcome hand_off_configuration(JobStore& js, const BridgeContext& ctx) {
  auto client = ctx.clients();
  if (!client.ok()) return {client.error().text, false};
  auto repo = project_repository_slug(ctx);
  if (!repo.ok()) return {repo.error().text, false};
  auto overlay = instance_overlay(js, ctx, effective_stavel_version(ctx));
  if (!overlay.ok()) return {overlay.error().text, false};
  auto loaded = load_project_config(js, ctx, **client, *repo, *overlay);
  if (!loaded.ok()) {
    if (const auto* none = std::get_if<qs::NoSuchFile>(&loaded.error())) {
      // Files from an earlier hand-off go too, so the program is not run on a configuration the
      // repository no longer has. Abandon requests then find no config.toml and stay open.
      remove_project_instance(ctx.data_dir, ctx.prefix);
      return {"not set up yet: no " + none->source, true};
    }
    return {qs::display_config_load_error(loaded.error()), false};
  }
  // Counts as a good outcome, as the missing file does: the project is waiting, not failing. The
  // earlier files are removed here as well.
  if (loaded->config.tracker.kind == qs::TrackerKind::Linear) {
    remove_project_instance(ctx.data_dir, ctx.prefix);
    return {"waiting: the repository's tracker is " + std::string(qs::tracker_kind_name(qs::TrackerKind::Linear)),
            true};
  }
  // The file's exact text: the loader gives only what it read from it.
  const std::string path(qs::kConfigPath);
  // Read from the branch the load used, so the text written belongs to the same branch as the
  // settings laid over it.
  auto text = (*client)->read_file(*repo, path, loaded->branch);
  if (!text.ok())
    return {text.error().is_not_found() ? path + ": not found" : path + " could not be read: " + text.error().detail,
            false};
  auto written = write_project_instance(ctx.data_dir, ctx.prefix, ctx.project, *text, loaded->overlay.text);
  if (!written.ok()) return {written.error().text, false};
  return {loaded->source + ": configuration handed to the qor-stavel program (major 2)", true};
}

JobOutcome combine_pass_outcomes(JobOutcome hand_off, std::optional<JobOutcome> verdicts,
                                 std::optional<JobOutcome> abandons) {
  JobOutcome out = std::move(hand_off);
  if (abandons) out = std::move(*abandons);
  // A failure stays the pass's outcome; the answered verdicts stay written.
  if (verdicts && out.ok) out = std::move(*verdicts);
  return out;
}

JobOutcome DeliveryJob::run(JobStore& js, std::chrono::milliseconds) {
  // A copy, so the repository read from the store holds for this run only and ctx_ stays as
  // constructed.
  BridgeContext ctx = ctx_;
  const bool on = js.with([&](Store& s) {
    const auto on_list = projects::stavel_projects(s);
    if (std::find(on_list.begin(), on_list.end(), ctx.project) == on_list.end()) return false;
    // The repository as the settings hold it now.
    auto item = s.get_item(ctx.project);
    ctx.repository = item.ok() ? item->github_repo.value_or("") : "";
    return true;
  });
  if (!on) return job_outcome_from_text(kOffForProject);
  if (mode_ == DeliveryMode::Doctor) return run_setup_and_doctor(ctx, js);
  // The later phases run even if the hand-off failed. Unless it removed them, files of an earlier
  // hand-off are still there, so abandons can be carried out while GitHub cannot be reached.
  JobOutcome hand_off = hand_off_configuration(js, ctx);
  std::optional<JobOutcome> verdicts = answer_verdict_requests(js, ctx.project);
  std::optional<JobOutcome> abandons = carry_out_abandon_requests(js, ctx);
  return combine_pass_outcomes(std::move(hand_off), std::move(verdicts), std::move(abandons));
}

}  // namespace orvane::runner::delivery
