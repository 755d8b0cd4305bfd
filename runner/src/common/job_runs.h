// The runner's periodic jobs, one pass at a time, and the record of their
// passes: "job-runs.json" in the data folder keeps the last 50 passes of
// every job. The file belongs to this runner alone and is never synced.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "common/store_handle.h"
#include "store/caller_binding.h"

namespace orvane::runner {

inline constexpr std::size_t kKeptJobRuns = 50;

// What one pass reports.
struct JobOutcome {
  std::string message;
  bool ok = false;
};

// The store as a job sees it during its pass, and the caller the pass
// writes as: a copy of the host's, which the job may change for its own
// writes (another author). Each hold of the lock binds it and nothing
// else, so what a job sets never reaches the other users of the shared
// store (a request served between two holds of the job) nor the next job.
class JobStore {
 public:
  JobStore(StoreHandle& handle, Caller caller) : handle_(handle), caller_(std::move(caller)) {}
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  Caller& caller() { return caller_; }

  // Calls f(Store&) under the store lock, with the pass's caller bound.
  template <class F>
  decltype(auto) with(F&& f) {
    return handle_.with([&](Store& store) -> decltype(auto) {
      const Store::Acting bound = store.acting(caller_);
      return std::forward<F>(f)(store);
    });
  }

 private:
  StoreHandle& handle_;
  Caller caller_;
};

// One periodic job. name() gives the same text on every call. run() may
// take the store lock as often as it needs, may overrun the budget (it is
// compared afterwards, nothing is interrupted) and may throw: the pass
// runner contains that to this job.
class BridgeJob {
 public:
  virtual ~BridgeJob() = default;
  virtual std::string name() const = 0;
  virtual JobOutcome run(JobStore& store, std::chrono::milliseconds budget) = 0;
};

using JobList = std::vector<std::unique_ptr<BridgeJob>>;

// One pass; the fields in the order of the file's keys.
struct JobRun {
  std::string job;
  bool ok = false;
  std::string message;
  std::int64_t started = 0;      // store-clock ms since the Unix epoch
  std::int64_t duration_ms = 0;  // store-clock ms from `started` to the end

  static json::JResult<JobRun> read_json(json::In in);
};

// Job name -> its runs, newest first.
using JobRunMap = std::map<std::string, std::vector<JobRun>>;

// Runs the jobs one after another on this thread and gives one record per
// job, in order, each pass as a copy of the host's caller (by default the
// device's own). The store lock is held only around each pass (to note the
// start, then to time the end). A pass that throws is printed to `err` and
// recorded as failed; a pass longer than the budget is recorded as failed
// with the over-budget text.
std::vector<JobRun> run_job_passes(StoreHandle& store, std::span<const std::unique_ptr<BridgeJob>> jobs,
                                   std::chrono::milliseconds budget, std::ostream& err,
                                   const Caller& host = Caller{});

// Prints each run to `err` and keeps them in "job-runs.json" (atomically,
// through a ".tmp" sibling). Failures are printed; the runs are then lost.
// Calls of one process apply one after the other.
void record_job_runs(const std::filesystem::path& data_dir, const std::vector<JobRun>& runs, std::ostream& err);

// The file's content; empty when it is missing, unreadable or not of this
// shape.
JobRunMap read_job_runs(const std::filesystem::path& data_dir);

// The text "job-runs.json" holds for the map: two spaces of indentation,
// run keys in field order.
std::string job_runs_text(const JobRunMap& runs);

// Adds the job's runs under "runs" (and, when there are any, the "note"
// that explains them) to an activity answer object.
void add_job_runs_to_answer(const std::filesystem::path& data_dir, std::string_view job, json::Value& answer);

}  // namespace orvane::runner
