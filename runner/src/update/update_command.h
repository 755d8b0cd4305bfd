// The `update` command: installs the newest signed release under the
// install root ({root}/versions/{version}/orvane-runner), points
// {root}/current at it, waits for the new version to report healthy and
// rolls back when it does not. The outcome is kept in the data folder
// ("update-result.json"; "update-skip.json" names a version that failed
// its health check and is not tried again).
//
// Long-running processes never update themselves: they keep a restart
// watch on {root}/current and end (exit code 0) when another version has
// become current, so that the service manager starts the new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/records.h"
#include "update/update.h"

namespace orvane::runner {

// The whole command: update_config(), then the run below.
TextResult<> run_update(bool check, std::ostream& out);
// One run with the given settings. Prints the check line or the summary
// line ("update: {status}[: {reason}]"); a status other than "ok" and
// "up_to_date" is returned as the failure (its reason).
TextResult<> run_update(const UpdateConfig& config, bool check, std::ostream& out);

// Writes "update-result.json" in the data folder (created when missing).
// Failures: "{folder}: {why}" or "update-result.json: {why}".
TextResult<> write_update_result(const std::filesystem::path& data_dir, const UpdateResult& record);

// The health a new version reports. The health route of the HTTP server
// answers a JSON object whose "version" is the running version; a machine
// that runs only `daemon` has no listener, so the daemon records its start
// in "daemon-health.json" of the data folder instead, and the update's
// health step accepts either.
bool health_answer_reports(std::string_view body, std::string_view version);
// Records that this program (of `version`) started its daemon at `at_ms`.
TextResult<> write_daemon_health(const std::filesystem::path& data_dir, std::string_view version,
                                 std::int64_t at_ms);
// Whether "daemon-health.json" says that `version` started at or after
// `since_ms`.
bool daemon_reports(const std::filesystem::path& data_dir, std::string_view version, std::int64_t since_ms);

struct RestartWatch {
  std::filesystem::path link;    // {canonical root}/current
  std::filesystem::path target;  // what it named when the watch was made
  std::chrono::steady_clock::time_point last_look;
};

// A watch of the install root, or none when the running program does not
// run from {root}/versions (a build folder, say) or "current" is no link.
std::optional<RestartWatch> restart_watch();
std::optional<RestartWatch> restart_watch(const std::filesystem::path& root, const std::filesystem::path& executable);

// Looks at the link at most once every 5 seconds; true when it names
// another target than the kept one. Failures to read it count as no change.
bool restart_due(RestartWatch& watch, std::chrono::steady_clock::time_point now);
// restart_due, and when it is: prints the restart notice and ends the
// process with exit code 0.
void check_restart(RestartWatch& watch);

}  // namespace orvane::runner
