// The threads that run beside the HTTP node's request loop: the local
// node's journal refresh, the delivery tick with its tick file, the jobs
// thread's sync scheduler, and the watch on a parent's standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "jobs/jobs.h"
#include "node/http_node.h"

namespace orvane::runner {

inline constexpr std::string_view kTickFile = "qor-stavel-last-tick.json";

// How long after start the first delivery tick comes: what is left of the
// tick since the "at_ms" of the tick file, none left (or no readable file)
// ticks at once, a time in the future waits the whole tick.
std::chrono::milliseconds first_tick_delay(const std::filesystem::path& data_dir, std::chrono::seconds tick,
                                           std::int64_t now_ms);

// One delivery tick: the tick file {"at_ms":…} through its ".tmp" sibling,
// the journal taken in, each job of `jobs` run and recorded in
// "job-runs.json" before the next, then the changes marked for the sync.
void bridge_tick(StoreHandle& store, const std::filesystem::path& data_dir,
                 const std::function<JobList(const Store&)>& jobs, SyncSchedule& sync, std::int64_t now_ms,
                 std::ostream& err);
// Ticks forever, the first after first_tick_delay.
[[noreturn]] void bridge_tick_loop(SharedStore store, std::filesystem::path data_dir, std::chrono::seconds tick,
                                   std::function<JobList(const Store&)> jobs, std::shared_ptr<SyncSchedule> sync,
                                   std::ostream& err);

// One sync pass of the jobs thread; `with_presence` publishes this node's
// presence record. The pass clears `changed_since` and `pass_wanted` and
// sets `last_pass` when it starts.
using SyncPass = std::function<void(bool with_presence)>;

// What the scheduler keeps from cycle to cycle.
struct SchedulerState {
  std::optional<std::chrono::steady_clock::time_point> last_tick;
  std::optional<std::string> published_probe_status;  // set by a presence pass
};

// What one cycle did, in order, for the log and the tests.
struct CycleSteps {
  bool debounce = false, requested = false, stale = false, probe_changed = false, ticked = false;
};

// One cycle of the scheduler at `now`: a pass for changes 3 s old, one
// asked for by a tool call, one when the last began 30 s ago or more, one
// with presence when the probe's word changed since it was published
// (after the first tick only), and at each tick a presence pass, the due
// code tasks (`code_tasks`) and a pass for their results.
CycleSteps scheduler_cycle(SchedulerState& state, SyncSchedule& sync, std::chrono::steady_clock::time_point now,
                           const std::optional<std::string>& probe_status, std::chrono::seconds tick,
                           const SyncPass& pass, const std::function<void()>& code_tasks);

// The journal refresh of serve-local, every 2 s: then the key requests
// people recorded for this node.
[[noreturn]] void journal_refresh_loop(SharedStore store, std::filesystem::path data_dir,
                                       std::shared_ptr<SharedAgentKeys> keys,
                                       std::shared_ptr<SharedOAuthClients> clients, std::ostream& err);

// Starts the thread that reads and drops standard input; at its end (or a
// read error) the process ends with exit code 0, so the node stops with the
// parent that started it. The exit waits for the store's lock: a write
// under way finishes whole and none starts after.
void watch_parent_stdin(SharedStore store);

}  // namespace orvane::runner

namespace orvane::runner {

// A UUID in any of its usual texts (hyphenated, 32 digits, in braces, with
// "urn:uuid:"), as its lower-case hyphenated form.
TextResult<std::string> parse_uuid_text(std::string_view text);

// The "--tick" of `serve`: the value after the first "--tick" in whole
// seconds, an optional "+" before them; 300 when it is absent, last or not
// such a number; none for 0, which would tick back to back. At most 50
// years.
std::optional<std::chrono::seconds> serve_tick(const std::vector<std::string>& args);

// The settings of `serve`: the value after the first "--public", "--local"
// (else "--bind") and the tick above (a failure when it is none), an option
// without a value counting as absent; the public URL without trailing "/",
// and the redirect patterns of the variable (none when it lists none) or
// the default ones.
struct ServeSettings {
  std::string public_address = "127.0.0.1:8092";
  std::string local_address = "127.0.0.1:8091";
  std::chrono::seconds tick{300};
  PublicConfig config;
};
TextResult<ServeSettings> serve_settings(const std::vector<std::string>& args, const std::optional<std::string>& public_url,
                                         const char* redirect_allowlist);

// `serve-local [--local <loopback-address> | --parent-stdin]`.
TextResult<> run_serve_local(const std::vector<std::string>& args, std::ostream& err);
// `serve [--public addr] [--local addr | --bind addr] [--tick s]`, with
// ORVANE_MCP_PUBLIC_URL. `gate` judges the public listener's sources and
// `extra` are the threads the public node adds (the self-probe).
TextResult<> run_serve(const std::vector<std::string>& args, std::shared_ptr<SourceGate> gate,
                       std::function<json::Value()> last_probe, std::vector<std::function<void()>> extra,
                       std::ostream& err);

}  // namespace orvane::runner
