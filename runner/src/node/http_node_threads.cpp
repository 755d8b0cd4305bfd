/*
 * Paces the node's background work and guards what its threads share. Times that must outlive the
 * process are wall-clock milliseconds in the tick file, while waits inside the process use the
 * steady clock. A bridge tick runs the jobs and then marks a change in the SyncSchedule;
 * scheduler_cycle reads that mark under the same lock and decides which sync passes are due. The
 * store is reached through its `with` calls, and the exit on the parent's end goes through one
 * too.
 */
#include "node/http_node_threads.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "common/secrets.h"
#include "common/job_runs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A missing file, broken JSON, a non-object or a non-integer "at_ms" all give none, which
// first_tick_delay takes as a tick due now.
std::optional<std::int64_t> tick_file_at(const fsys::path& data_dir) {
  std::ifstream in(data_dir / kTickFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto v = json::parse(text.str());
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto at = v->find("at_ms");
  if (at == v->end() || !at->is_number_integer()) return std::nullopt;
  return json::as_i64(*at);
}

// A failed write is only logged and the tick goes on; a restart would then reckon from the older
// time still in the file.
void write_tick_file(const fsys::path& data_dir, std::int64_t at_ms, std::ostream& err) {
  if (auto w = write_file_through_tmp(data_dir, kTickFile, json::write(json::Value{{"at_ms", at_ms}})); !w.ok())
    err << "orvane-runner: qor-stavel tick persistence FAILED: " << w.error().text << "\n" << std::flush;
}

}  // namespace

// With a 300 s tick and a file written 100 s ago, elapsed is 100000 and the delay 200000 ms; at
// 300 s or more it is 0.
std::chrono::milliseconds first_tick_delay(const fsys::path& data_dir, std::chrono::seconds tick, std::int64_t now_ms) {
  auto at = tick_file_at(data_dir);
  if (!at) return std::chrono::milliseconds(0);
  std::int64_t elapsed = 0;
  // A difference too large for 64 bits counts as endlessly long ago or, when the file's time is
  // ahead, as no time passed.
  if (__builtin_sub_overflow(now_ms, *at, &elapsed)) elapsed = now_ms > *at ? std::numeric_limits<std::int64_t>::max() : 0;
  if (elapsed < 0) elapsed = 0;
  const std::int64_t period = std::chrono::duration_cast<std::chrono::milliseconds>(tick).count();
  return std::chrono::milliseconds(elapsed >= period ? 0 : period - elapsed);
}

void bridge_tick(StoreHandle& store, const fsys::path& data_dir, const std::function<JobList(const Store&)>& jobs,
                 SyncSchedule& sync, std::int64_t now_ms, std::ostream& err) {
  // Written before the jobs run, so a restart in the middle of them counts from this tick's start
  // instead of repeating it at once.
  write_tick_file(data_dir, now_ms, err);
  store.with([](Store& s) { (void)s.refresh_from_journal(); });
  JobList list = store.with([&](Store& s) { return jobs(s); });
  const auto budget = job_budget();
  for (const auto& job : list) {
    auto runs = run_job_passes(store, std::span<const std::unique_ptr<BridgeJob>>(&job, 1), budget, err);
    record_job_runs(data_dir, runs, err);
  }
  std::lock_guard<std::mutex> hold(sync.lock);
  // An earlier mark is kept: the debounce counts from the oldest change not yet synced, so further
  // changes cannot keep pushing the pass back.
  if (!sync.changed_since) sync.changed_since = Clock::now();
}

void bridge_tick_loop(SharedStore store, fsys::path data_dir, std::chrono::seconds tick,
                      std::function<JobList(const Store&)> jobs, std::shared_ptr<SyncSchedule> sync,
                      std::ostream& err) {
  auto deadline = Clock::now() + first_tick_delay(data_dir, tick, wall_ms());
  for (;;) {
    while (Clock::now() < deadline) std::this_thread::sleep_for(std::min<Clock::duration>(deadline - Clock::now(), std::chrono::seconds(1)));
    // Taken before the work, so the cadence does not drift with it.
    deadline = Clock::now() + tick;
    // If the work outlasts the tick, the deadline has passed on return and the next tick starts at
    // once, but missed ticks do not pile up.
    bridge_tick(*store, data_dir, jobs, *sync, wall_ms(), err);
  }
}

CycleSteps scheduler_cycle(SchedulerState& state, SyncSchedule& sync, Clock::time_point now,
                           const std::optional<std::string>& probe_status, std::chrono::seconds tick,
                           const SyncPass& pass, const std::function<void()>& code_tasks) {
  using std::chrono::seconds;
  // Each condition is read afresh after the pass before it, since a pass resets the schedule: with
  // a change 4 s old and the last pass 31 s ago, the debounce pass also settles the stale check.
  // The lock is released before each pass, which updates the same fields.
  CycleSteps steps;
  auto presence_pass = [&] {
    pass(true);
    state.published_probe_status = probe_status;
  };
  {
    std::unique_lock<std::mutex> hold(sync.lock);
    steps.debounce = sync.changed_since && now - *sync.changed_since >= seconds(3);
  }
  if (steps.debounce) pass(false);
  {
    std::unique_lock<std::mutex> hold(sync.lock);
    steps.requested = sync.pass_wanted;
  }
  if (steps.requested) pass(false);
  {
    std::unique_lock<std::mutex> hold(sync.lock);
    steps.stale = !sync.last_pass || now - *sync.last_pass >= seconds(30);
  }
  if (steps.stale) pass(false);
  // Before the first tick there is nothing to do here, as that tick publishes the status itself.
  if (probe_status && state.last_tick && state.published_probe_status != probe_status) {
    steps.probe_changed = true;
    presence_pass();
  }
  if (state.last_tick && now - *state.last_tick < tick) return steps;
  steps.ticked = true;
  // Set from the cycle's start, so the length of the passes does not stretch the tick.
  state.last_tick = now;
  presence_pass();
  code_tasks();
  pass(false);
  return steps;
}

void journal_refresh_loop(SharedStore store, fsys::path data_dir, std::shared_ptr<SharedAgentKeys> keys,
                          std::shared_ptr<SharedOAuthClients> clients, std::ostream& err) {
  for (;;) {
    auto refreshed = store->with([](Store& s) { return s.refresh_from_journal(); });
    if (refreshed.ok())
      apply_node_requests(*store, data_dir, *keys, *clients, std::nullopt, wall_ms(), err);
    else
      err << "orvane-runner: local journal refresh: " << refreshed.error().message() << "\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

void watch_parent_stdin(SharedStore store) {
  std::thread([store = std::move(store)] {
    char block[8192];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // Ended under the store's lock: the operation under way finishes whole
    // and none starts after.
    store->with([](Store&) {
      std::fflush(nullptr);
      // _Exit runs no destructors, which other running threads could still depend on, and need not
      // flush C streams, hence the fflush before it.
      std::_Exit(0);
    });
  }).detach();
}

}  // namespace orvane::runner
