// Which periodic jobs exist for one pass, their budget, and the `jobs`
// command. The list is built afresh before every pass, so a project that
// turns an integration on or off is picked up at the next one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_dir.h"
#include "delivery/app_setting.h"
#include "common/failure.h"
#include "common/job_runs.h"
#include "store/store.h"

namespace orvane::runner {

// An integration's secret and optional address, as "sentry.json" and
// "posthog.json" hold them (the secret's key is "token" or "key").
struct FileConfig {
  std::string secret;
  std::optional<std::string> url;
};

// The file's text as a FileConfig; the error is the reader's message with
// every text value of the file shown as "…", so a malformed file never
// copies part of its secret into a job's failure.
Result<FileConfig, std::string> read_file_config(std::string_view text, std::string_view secret_key);

struct Integration {
  std::string_view name;        // "sentry": the name of the job a settings error becomes
  std::string_view secret_var;  // "ORVANE_SENTRY_TOKEN"
  std::string_view url_var;     // "ORVANE_SENTRY_URL"
  std::string_view file;        // "sentry.json"
  std::string_view secret_key;  // "token"
};
extern const Integration kSentry;
extern const Integration kPostHog;

// An integration's settings for one pass: off (no secret anywhere, or a
// blank one, or an unreadable file), on, or a file that does not read.
struct IntegrationSettings {
  std::optional<std::string> secret;  // trimmed, not blank
  std::optional<std::string> url;
  std::optional<std::string> error;   // "{path}: {why} (expected {"token": "…"})"
};
IntegrationSettings integration_settings(const Integration& which, const std::filesystem::path& data_dir,
                                         const EnvLookup& env);

// What the store tells about the projects that jobs are made for, each
// list in the order its jobs run.
struct JobProject {
  std::string id;
  std::string prefix;  // the project's short-id prefix: the job names' suffix
  bool is_item = true;
  std::string linked;  // the Sentry or PostHog project it is linked to
};
struct JobSources {
  std::vector<JobProject> stavel;   // the projects that run the delivery process
  std::vector<JobProject> sentry;   // the projects linked to a Sentry project
  std::vector<JobProject> posthog;  // the projects linked to a PostHog project
};
JobSources job_sources(const Store& store);

// The jobs of one pass, in pass order: the delivery-process doctor and
// bridge of each project that reads as an item, then the releases job of
// each project, then Sentry, then PostHog. A settings file that does not
// read becomes one job ("sentry", "posthog") that fails at every pass.
JobList build_job_list(const JobSources& sources, const std::filesystem::path& data_dir, const EnvLookup& env);
// The same from the store, the data folder and the process's environment.
// The caller holds the store.
JobList build_job_list(const Store& store);


// "ORVANE_JOB_BUDGET_SECONDS" (digits, an optional leading "+"), else 60 s.
std::chrono::milliseconds job_budget(const EnvLookup& env);
std::chrono::milliseconds job_budget();

// `jobs`: runs every job once and records the runs. Fails only when the
// store does not open.
TextResult<> run_jobs_command(std::ostream& out, std::ostream& err);
// `jobs status`: what the kept passes say, one line a job.
void print_jobs_status(const std::filesystem::path& data_dir, std::ostream& out);

}  // namespace orvane::runner
