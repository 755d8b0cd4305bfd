#include "common/store_open.h"

#include "common/step_checks.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "base/text.h"
#include "cloud/folder_blobs.h"
#include "cloud/folder_copies.h"
#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/env.h"
#include "common/log_line.h"
#include "common/terminal_text.h"
#include "log/file_journal.h"
#include "log/fs.h"
#include "log/log_checkpoint.h"
#include "store/people/access_points.h"
#include "store/clock.h"
#include "store/items/relations.h"
#include "time/tz.h"
#include "store/time/time_zone.h"
#include "store/time/series_repair.h"
#include "store/cloud/keepers.h"
#include "store/releases/release_host.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

std::optional<std::string> time_zone_name() {
  if (auto tz = env_nonempty("TZ")) return tz;
  // Debian names the zone in /etc/timezone; elsewhere /etc/localtime links
  // into the zone database.
  if (auto text = fs::read_file("/etc/timezone"); text.ok()) {
    std::string_view name = trim_white_space(text.value());
    if (auto nl = name.find('\n'); nl != std::string_view::npos) name = trim_white_space(name.substr(0, nl));
    if (!name.empty()) return std::string(name);
  }
  std::error_code ec;
  std::string target = fsys::read_symlink("/etc/localtime", ec).string();
  if (ec) return std::nullopt;
  constexpr std::string_view kDatabase = "zoneinfo/";
  auto at = target.rfind(kDatabase);
  if (at == std::string::npos || at + kDatabase.size() == target.size()) return std::nullopt;
  return target.substr(at + kDatabase.size());
}

namespace {

// An open that had to parse this much of the journal writes the checkpoint
// again, so the next one need not: about 5,000 facts, which cost an open
// some 6 ms on top of the checkpoint (8 MiB cost some 50).
constexpr std::uint64_t kParsedForCheckpoint = std::uint64_t{1} << 20;
// An open that digested as much of files that did not grow (copied over,
// touched, or read by the writer before they settled) writes it again too:
// the next one takes them by their stat, where it would digest them again
// at every open.
constexpr std::uint64_t kUnsettledForCheckpoint = std::uint64_t{1} << 20;

// With ORVANE_OPEN_REPORT set, one line on stderr says how the open went,
// so a benchmark can tell which way each run took.
void tell_open(const checkpoint::LoadReport& r) {
  if (!env_nonempty("ORVANE_OPEN_REPORT")) return;
  std::string how;
  if (!r.used) how = r.ignored.empty() ? "journal (no checkpoint)" : "journal (checkpoint refused: " + r.ignored + ")";
  else if (r.tables)
    how = std::string("checkpoint tables") + (r.released ? " (records given back as decoded)" : "") + ", " +
          std::to_string(r.on_top) + " facts put on top";
  else how = "checkpoint records replayed (" + r.replayed + ")";
  std::cerr << "open: " << how << ", " << r.parsed << " journal bytes parsed";
  if (r.used && !r.receipt.empty()) std::cerr << ", receipt refused: " << r.receipt;
  if (r.used && r.by_receipt > 0) std::cerr << ", " << r.by_receipt << " taken on the receipt";
  if (r.used) std::cerr << ", " << r.digested << " digested";
  std::cerr << "\n";
}

// Set by renew_checkpoint_at_exit(); the folder whose checkpoint waits
// for release_for_exit().
bool g_renew_at_exit = false;
std::optional<fsys::path> g_renew_waiting;

// Reading the zone database walks the system's zone folder, a stat a
// file: done aside while the journal loads.
parallel::Aside<void> read_zones_aside() {
  return parallel::Aside<void>([] { (void)tz::platform(); });
}

// `zones` has ended before the checkpoint's writer is asked for: it forks
// only a process running one thread.
Result<std::unique_ptr<Store>> open_checkpointed(const fsys::path& data_dir, const std::string& device,
                                                 parallel::Aside<void>& zones) {
  auto journal = std::make_unique<FileJournal>((data_dir / "facts").string());
  std::optional<std::string> file = checkpoint_file(data_dir);
  if (!file) return Store::open(device, std::move(journal), system_clock());
  FileJournal& files = *journal;
  checkpoint::LoadReport report;
  auto store = Store::open(device, std::move(journal), system_clock(), [&](Journal&, FactLog& log) -> Result<void> {
    ORV_ASSIGN(report, checkpoint::load(files, *file, log));
    return {};
  });
  if (zones.valid()) zones.wait();
  if (store.ok()) tell_open(report);
  // A replay of the records costs what a fold from scratch does: the next
  // open should find a checkpoint it can take whole.
  const bool replayed = report.used && !report.tables;
  if (store.ok() && (report.parsed >= kParsedForCheckpoint || replayed || report.unsettled >= kUnsettledForCheckpoint)) {
    if (g_renew_at_exit) g_renew_waiting = data_dir;
    else renew_checkpoint_aside(data_dir);
  }
  return store;
}

}  // namespace

namespace {
pid_t g_checkpoint_writer = -1;

// A writer that ended is reaped, so a long-lived process leaves no zombie.
void reap_checkpoint_writer(int options) {
  if (g_checkpoint_writer <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(g_checkpoint_writer, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r != 0) g_checkpoint_writer = -1;
}

// The threads this process runs; none known when that cannot be read.
long threads_running() {
  auto status = fs::read_file("/proc/self/status");
  if (!status.ok()) return 0;
  auto at = status.value().find("\nThreads:");
  return at == std::string::npos ? 0 : std::strtol(status.value().c_str() + at + 9, nullptr, 10);
}

// Whether this process runs one thread: a child forked beside others could
// find a lock one of them held taken for ever. The walks' workers are ended
// for it (the next walk starts them again), unless other threads run too:
// then no child is forked, and a long-lived process keeps its workers.
bool one_thread() {
  const long running = threads_running();
  if (running == 1) return true;
  if (running != static_cast<long>(1 + parallel::pool::workers())) return false;
  parallel::pool::stop();
  return threads_running() == 1;
}

// renew_checkpoint in a child forked from this process, for a program that
// does not answer kCheckpointWriterWord (a test linking the runner's code).
// The same from this process, for programs that do not
// answer kCheckpointWriterWord (tests linking the runner's code).
void fork_checkpoint_writer(const fsys::path& data_dir) {
  // The child tells through this pipe that it let go of the descriptors it
  // inherited: until then it shares the parent's locks (a flock belongs to
  // the open file, which a fork shares), and a slot the parent frees right
  // after would still be held.
  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0) ready[0] = ready[1] = -1;
  const pid_t pid = one_thread() ? ::fork() : -1;
  if (pid != 0 && ready[1] >= 0) ::close(ready[1]);
  if (pid < 0) {
    if (ready[0] >= 0) ::close(ready[0]);
    renew_checkpoint(data_dir, 0, nullptr);  // no child to be had: written here
    return;
  }
  if (pid > 0) {
    g_checkpoint_writer = pid;
    if (ready[0] >= 0) {
      char c;
      while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::close(ready[0]);
    }
    return;
  }
  // The child: none of the parent's descriptors (a lock held through one,
  // as the device slot's, stays the parent's alone), no terminal, no output,
  // and _exit, so no buffered output of the parent is written twice.
  const int keep = ready[1];
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  ::close_range(keep >= 3 ? static_cast<unsigned>(keep + 1) : 3u, ~0u, 0);
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  if (keep >= 0) {
    const char c = 1;
    (void)!::write(keep, &c, 1);
    ::close(keep);
  }
  renew_checkpoint(data_dir, 0, nullptr);
  ::_exit(0);
}

bool g_spawn_self = false;

// A fresh process of this program that writes the folder's checkpoint,
// with none of this one's descriptors (a lock held through one, as the
// device slot's, stays this process's alone), no terminal and no output.
// Started, not forked: a fork copied the page tables of all this process
// holds (milliseconds at a million facts) and had to end the workers
// first. posix_spawn returns once the child runs the program, its
// descriptors closed. None when it cannot be started.
std::optional<pid_t> spawn_checkpoint_writer(const fsys::path& data_dir) {
#ifdef __GLIBC__
  std::error_code ec;
  const std::string self = fsys::read_symlink("/proc/self/exe", ec).string();
  if (ec || self.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t none;
  sigemptyset(&none);
  bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, 0, 1) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, 0, 2) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
            ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK) == 0;
  const std::string dir = data_dir.string();
  std::string word(kCheckpointWriterWord);
  char* argv[] = {const_cast<char*>(self.c_str()), word.data(), const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = -1;
  // The program this process runs, even when a newer one replaced its file.
  if (ok) ok = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ) == 0;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!ok) return std::nullopt;
  return pid;
#else
  (void)data_dir;
  return std::nullopt;
#endif
}
}  // namespace

void renew_checkpoint_aside(const fsys::path& data_dir) {
  reap_checkpoint_writer(WNOHANG);
  if (g_checkpoint_writer > 0) return;  // one writer at a time is enough
  if (!g_spawn_self) return fork_checkpoint_writer(data_dir);
  if (std::optional<pid_t> pid = spawn_checkpoint_writer(data_dir)) {
    g_checkpoint_writer = *pid;
    return;
  }
  renew_checkpoint(data_dir, 0, nullptr);  // no child to be had: written here
}

void start_checkpoint_writer_as_this_program() { g_spawn_self = true; }

int run_checkpoint_writer(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != kCheckpointWriterWord) return 2;
  renew_checkpoint(args[1], 0, nullptr);
  return 0;
}

bool wait_for_checkpoint_writer() {
  const bool started = g_checkpoint_writer > 0;
  reap_checkpoint_writer(0);
  return started;
}

std::optional<std::string> checkpoint_file(const fsys::path& data_dir) {
  std::optional<fsys::path> cache = cache_dir();
  if (!cache) return std::nullopt;
  return checkpoint::file_for(cache->string(), (data_dir / "facts").string());
}

void renew_checkpoint(const fsys::path& data_dir, std::uint64_t min_bytes, std::ostream* err) {
  std::optional<std::string> file = checkpoint_file(data_dir);
  if (!file) return;
  const std::string facts = (data_dir / "facts").string();
  if (min_bytes > 0 && checkpoint::uncovered_bytes(facts, *file) < min_bytes) return;
  auto written = checkpoint::write(facts, *file);
  if (!written.ok() && err) *err << "orvane-runner: checkpoint not written: " << written.error().message() << "\n";
}

#ifdef __GLIBC__
WideHeapGrowth::WideHeapGrowth() { ::mallopt(M_TOP_PAD, 64 << 20); }
WideHeapGrowth::~WideHeapGrowth() { ::mallopt(M_TOP_PAD, 128 << 10); }  // malloc's own
#else
WideHeapGrowth::WideHeapGrowth() = default;
WideHeapGrowth::~WideHeapGrowth() = default;
#endif

TextResult<std::unique_ptr<Store>> open_store(const fsys::path& data_dir, const std::string& device,
                                              bool index_first) {
  for (const char* sub : {"facts", "blobs", "archive"}) {
    std::error_code ec;
    fsys::create_directories(data_dir / sub, ec);
    if (ec) return failure(Error::journal((data_dir / sub).string() + ": " + ec.message()).message());
  }
  // The open cuts its work into parts on every core: their threads start
  // meanwhile.
  parallel::pool::warm();
  const std::optional<std::string> zone = time_zone_name();
  parallel::Aside<void> zones = zone ? read_zones_aside() : parallel::Aside<void>();
  auto store = open_checkpointed(data_dir, device, zones);
  // The journal names the file or folder of what failed; an error that
  // names none is given the folder.
  if (!store.ok() && store.error().kind() == ErrorKind::Journal &&
      !store.error().text().starts_with((data_dir / "facts").string()))
    return failure(Error::journal((data_dir / "facts").string() + ": " + store.error().text()).message());
  if (!store.ok()) return failure(store.error().message());
  // Skipped lines are facts this device cannot read: the user hears of it.
  if (const auto* files = dynamic_cast<const FileJournal*>(&store.value()->journal()))
    for (const auto& [file, count] : files->skipped_lines())
      std::cerr << "orvane-runner: " << terminal_text(file) << ": skipped " << count
                << " line(s) that do not read as facts\n";
  keepers::with_blobs(*store.value(), std::make_shared<FolderBlobs>((data_dir / "blobs").string()));
  keepers::with_archive_copies(*store.value(), std::make_shared<FolderCopies>((data_dir / "archive").string()));
  // A zone the database does not know leaves the store on its default.
  if (zone) {
    [[maybe_unused]] auto known = time_zone::set_time_zone(*store.value(), *zone);
  }
  if (auto notes = release_host::set_release_notes(*store.value(), std::string(builtin_release_notes()),
                                                    std::string(runner_version()));
      !notes.ok())
    return failure(notes.error().message());
  // A series the repair pass could not write is told once, at opening.
  for (const auto& [series, why] : series_repair::migration_errors(*store.value()))
    std::cerr << "orvane-runner: recurring series " << log_safe(series) << " not repaired: " << log_safe(why) << "\n";
  if (index_first) (void)store.value()->index();
  // Repairs what older writers left; a store that cannot be repaired still
  // opens.
  if (auto repaired = relations::detach_code_children(*store.value()); !repaired.ok())
    std::cerr << "code children cleanup failed: " << terminal_text(repaired.error().message()) << "\n";
  return std::move(store).value();
}

void renew_checkpoint_at_exit() { g_renew_at_exit = true; }

void RunnerContext::release_for_exit() {
  // Never destroyed, and reachable from a global, so leak checkers stay
  // quiet about it.
  static auto* kept = new std::vector<std::unique_ptr<Store>>();
  slot.lock.release();
  if (store) kept->push_back(std::move(store));
  if (g_renew_waiting) {
    const fsys::path folder = std::move(*g_renew_waiting);
    g_renew_waiting.reset();
    renew_checkpoint_aside(folder);
  }
}

TextResult<RunnerContext> open_device_store(const fsys::path& data_dir, bool index_first) {
  ORV_ASSIGN(DeviceSlot slot, claim_device_slot(data_dir));
  ORV_ASSIGN(std::unique_ptr<Store> store, open_store(data_dir, slot.device_id, index_first));  // `slot` unlocks on failure
  return RunnerContext{std::move(store), std::move(slot)};
}

TextResult<RunnerContext> open_device_store(bool index_first) { return open_device_store(data_dir(), index_first); }

TextResult<RunnerContext> open_runner_store(const fsys::path& data_dir, std::string_view role) {
  // The host's name is asked for while the store opens.
  HostNameLookup host_lookup;
  ORV_ASSIGN(RunnerContext ctx, open_device_store(data_dir));
  // QA reports and verdicts are checked in the delivery process's formats.
  release_host::set_step_checker(*ctx.store, delivery::check_step_result);
  const std::optional<std::string> host = host_lookup.take();
  auto declared = access_points::declare_access_point(
      *ctx.store, role, host ? std::optional<std::string_view>(*host) : std::nullopt, ctx.slot.number);
  if (!declared.ok()) {
    std::string why = declared.error().message();
    ctx.release();
    return failure(std::move(why));
  }
  return ctx;
}

TextResult<RunnerContext> open_runner_store(std::string_view role) { return open_runner_store(data_dir(), role); }

}  // namespace orvane::runner
