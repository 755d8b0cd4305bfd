// The delivery process's two jobs of a project: the doctor (set-up and
// doctor records) and the delivery pass, which hands the repository's
// configuration to the pinned qor-stavel program, then answers the
// project's verdict and abandon requests. The store lock is taken only
// around store calls, never across GitHub or a run of the program.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "config/load.h"
#include "delivery/github_reads.h"
#include "delivery/pinned_program.h"
#include "github/repo_ref.h"
#include "common/job_runs.h"

namespace orvane::runner::delivery {

// The version the installed program answers; none when there is none.
using VersionProbe = std::function<std::optional<std::string>()>;

// What the jobs of one project share.
struct BridgeContext {
  std::string project;     // the project's id
  std::string prefix;      // its short-id prefix: the jobs' suffix and its folders' name
  std::string repository;  // "<owner>/<repo>" as the settings hold it, empty when none
  std::filesystem::path data_dir;
  std::optional<std::string> app_slug;  // QOR_STAVEL_APP_SLUG, non-blank only
  ClientFactory clients;
  ProgramRunner program;
  VersionProbe installed_version;
};

inline constexpr std::string_view kOffForProject = "QOR-STAVEL is off for this project";

JobOutcome job_outcome_from_text(std::string_view text);

// The context's repository as owner and name, or "{} is not <owner>/<repo>"
// with the text as entered.
TextResult<qor_stavel::RepoRef> project_repository_slug(const BridgeContext& ctx);

// The lower of the installed program's version and the one this build
// carries; an unreadable installed version as it is.
std::string effective_stavel_version(const BridgeContext& ctx);

// The instance settings the bridge lays over the repository's
// configuration, for a program of `version`; asked under the store lock.
TextResult<qor_stavel::InstanceOverlay> instance_overlay(JobStore& js, const BridgeContext& ctx,
                                                         const std::string& version);

// The overlay with the settings' reviewers of the configuration's angles
// that name none themselves.
TextResult<qor_stavel::InstanceOverlay> compose_instance_overlay(JobStore& js, const BridgeContext& ctx,
                                                                 const std::string& name,
                                                                 const qor_stavel::ProcessConfig& config);

// The repository's configuration at its default branch, loaded again with
// the composed overlay when that differs from `overlay`.
Result<qor_stavel::LoadedConfig, qor_stavel::ConfigLoadError> load_project_config(
    JobStore& js, const BridgeContext& ctx, RepoReads& client, const qor_stavel::RepoRef& repo,
    const qor_stavel::InstanceOverlay& overlay);

// The configuration hand-off of a delivery pass.
JobOutcome hand_off_configuration(JobStore& js, const BridgeContext& ctx);

// The pass's outcome from its three phases' outcomes.
JobOutcome combine_pass_outcomes(JobOutcome hand_off, std::optional<JobOutcome> verdicts,
                                 std::optional<JobOutcome> abandons);

enum class DeliveryMode { Doctor, Pass };

class DeliveryJob final : public BridgeJob {
 public:
  DeliveryJob(std::string name, DeliveryMode mode, BridgeContext ctx)
      : name_(std::move(name)), mode_(mode), ctx_(std::move(ctx)) {}
  std::string name() const override { return name_; }
  JobOutcome run(JobStore& store, std::chrono::milliseconds budget) override;

 private:
  std::string name_;
  DeliveryMode mode_;
  BridgeContext ctx_;
};

}  // namespace orvane::runner::delivery
