#include "jobs/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/device_slots.h"
#include "common/log_line.h"
#include "common/service_manager.h"
#include "common/store_handle.h"
#include "common/store_open.h"
#include "common/terminal_text.h"
#include "drive/change_watch.h"
#include "drive/presence_record.h"
#include "drive/sync_command.h"
#include "jobs/code_tasks.h"
#include "jobs/jobs.h"
#include "delivery/store_socket.h"
#include "store/people/access_points.h"
#include "update/update_command.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

volatile sig_atomic_t g_stop = 0;
int g_stop_pipe = -1;

void on_stop_signal(int) {
  int saved = errno;
  g_stop = 1;
  if (g_stop_pipe >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe, &c, 1);
  }
  errno = saved;
}

// SIGTERM and SIGINT ask the loop to stop after the step it is in; a wait
// between ticks ends at once.
class StopSignal {
 public:
  StopSignal() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    g_stop = 0;
    g_stop_pipe = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = &on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, &old_term_);
    ::sigaction(SIGINT, &sa, &old_int_);
  }
  ~StopSignal() {
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGINT, &old_int_, nullptr);
    g_stop_pipe = -1;
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool requested() const { return g_stop != 0; }

  // Sleeps up to `d`, less when a stop is asked for.
  void wait(std::chrono::milliseconds d) {
    if (requested() || d <= 0ms) return;
    if (fds_[0] < 0) {
      ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(d.count(), 1000) * 1000));
      return;
    }
    pollfd p{fds_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(d.count(), std::numeric_limits<int>::max())));
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

// The service manager's watchdog: pinged at every step of the loop, and
// the waits are cut so that no two pings are more than half its period
// apart while the loop is idle.
class Watchdog {
 public:
  Watchdog() {
    std::uint64_t usec = 0;
    if (service_watchdog_enabled(&usec) > 0 && usec > 0)
      half_ = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(usec / 2000));
  }
  void ping() const {
    if (half_) service_notify("WATCHDOG=1");
  }
  std::chrono::milliseconds slice() const { return half_ ? std::min<std::chrono::milliseconds>(*half_, 1s) : 1s; }

 private:
  std::optional<std::chrono::milliseconds> half_;
};

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Nothing for no cloud or a pass that moved nothing; a failure on standard
// error; what moved on standard output.
void report_sync_outcome(const PassOutcome& o, std::ostream& out, std::ostream& err) {
  if (o.kind == PassOutcome::Kind::NoCloud) return;
  if (o.kind == PassOutcome::Kind::NotBuilt || o.report.failed) {
    err << cloud_label(o.cloud) << " sync: FAILED: "
        << log_safe(o.kind == PassOutcome::Kind::NotBuilt ? o.message : o.report.message)
        << "\n";
    return;
  }
  const SyncPassReport& r = o.report;
  if (r.facts_pushed || r.facts_pulled || r.attachments_pushed || r.attachments_pulled)
    out << terminal_text(r.line) << "\n";
}

// Journal bytes past the checkpoint that make the tick write it again.
constexpr std::uint64_t kCheckpointGrowth = std::uint64_t{256} << 10;

// Longer waits gain nothing and would overflow the clock's arithmetic.
constexpr std::chrono::seconds kLongestTick = std::chrono::hours(24 * 365 * 50);

}  // namespace

std::optional<std::chrono::seconds> daemon_tick(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::chrono::seconds(300);
  if (args.size() > 2) return std::nullopt;
  std::string_view digits = args[1];
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n > static_cast<std::uint64_t>(kLongestTick.count()) ? n : n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(n, kLongestTick.count())));
}

TextResult<> run_daemon(std::chrono::seconds tick, std::ostream& out, std::ostream& err) {
  set_pass_interval(static_cast<std::int64_t>(std::min<std::chrono::seconds::rep>(tick.count(), INT64_MAX / 1000)) * 1000);
  fsys::path data = data_dir();
  ORV_ASSIGN(RunnerContext ctx, open_runner_store(data, "runner"));
  // This device keeps the folder in sync unattended: it may serve as the
  // main device.
  if (auto m = access_points::declare_main_capable(*ctx.store); !m.ok()) {
    std::string why = m.error().message();
    ctx.release();
    return failure(std::move(why));
  }
  err << "orvane-runner: daemon, tick every " << tick.count() << " s, device " << ctx.slot.device_id << "\n";
  err << "orvane-runner: " << version_line() << "; daemon jobs: "
      << (app_id_configured() ? "QOR-STAVEL for each project that turned it on" : "none (no QOR_STAVEL_APP_ID)")
      << "\n";
  err.flush();

  StoreHandle store(std::move(ctx.store));
  HttpCodeHost code_host;
  std::optional<RestartWatch> watch = restart_watch();
  StopSignal stop;
  Watchdog watchdog;
  // Without a listener of its own, this is how an update sees that the
  // new version came up.
  if (auto h = write_daemon_health(data, runner_version(), wall_ms()); !h.ok())
    err << "orvane-runner: " << h.error().text << "\n";
  service_notify("READY=1");

  while (!stop.requested()) {
    JobList jobs;
    store.with([&](Store& s) {
      [[maybe_unused]] auto refreshed = s.refresh();  // a failing refresh is retried next tick
      const std::int64_t now = s.now();
      Presence presence =
          runner_presence(s.device_id(), now, "runner", host_name(), std::nullopt, data, process_sync_health());
      report_sync_outcome(run_sync_pass(s, data, std::move(presence), err), out, err);
      print_code_task_reports(run_due_code_tasks(s, code_host), out);
      jobs = build_job_list(s);
    });
    watchdog.ping();

    // One job at a time, so the watchdog hears from the loop between jobs.
    std::chrono::milliseconds budget = job_budget();
    std::vector<JobRun> runs;
    // The qor-stavel program the passes run reaches the store through it.
    auto store_socket = jobs.empty() ? nullptr : serve_store_socket(store, data, err);
    for (const auto& job : jobs) {
      if (stop.requested()) break;
      auto one = run_job_passes(store, std::span(&job, 1), budget, err);
      runs.insert(runs.end(), one.begin(), one.end());
      watchdog.ping();
    }
    store_socket.reset();
    record_job_runs(data, runs, err);

    if (!stop.requested())
      store.with([&](Store& s) { report_sync_outcome(run_sync_pass(s, data, std::nullopt, err), out, err); });
    // Off the store and the journal lock: nobody waits for it.
    if (!stop.requested()) renew_checkpoint(data, kCheckpointGrowth, &err);
    out.flush();
    err.flush();
    watchdog.ping();

    // Between ticks Dropbox's long poll ends the wait as soon as another
    // device changes the folder; otherwise the wait is slept out.
    const std::string device = store.with([](Store& s) { return s.device_id(); });
    auto deadline = steady_clock::now() + tick;
    auto sleep = [&](std::chrono::milliseconds d) {
      auto until = steady_clock::now() + d;
      while (!stop.requested()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now());
        if (left <= 0ms) break;
        stop.wait(std::min(left, watchdog.slice()));
        watchdog.ping();
      }
    };
    while (!stop.requested() && steady_clock::now() < deadline) {
      WatchResult w = dropbox_long_poll(data, device, [&](std::chrono::seconds s) { sleep(s); });
      watchdog.ping();
      bool changed = false;
      if (std::holds_alternative<NoWatch>(w)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        sleep(std::min<std::chrono::milliseconds>(left, 1s));
      } else if (auto* e = std::get_if<WatchError>(&w)) {
        err << "orvane-runner: Dropbox change watch paused: " << log_safe(e->text) << "\n";
        err.flush();
        sleep(15s);
      } else {
        changed = std::get<bool>(w);
      }
      if (watch) check_restart(*watch);
      if (changed) break;
    }
  }

  service_notify("STOPPING=1");
  err << "orvane-runner: daemon stopped\n";
  ctx.store = store.take();
  ctx.release();
  return {};
}

}  // namespace orvane::runner
