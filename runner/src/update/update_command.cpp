/*
 * Carries out the self-update: it fetches the feed, installs a newer release into its own version
 * folder, points the "current" link at it and waits for the new program to report its version. If
 * no report comes in time, the link goes back and the version is noted in a skip record, so the
 * next run does not try it again. The result record and the skip record in the data folder carry
 * state between runs. The daemon's part meets the updater in two places: its start record is what
 * the wait reads, and the restart watch sees that the link has changed.
 */
#include "update/update_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "common/http.h"
#include "common/terminal_text.h"
#include "log/fs.h"
#include "update/replace.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using std::chrono::steady_clock;

namespace {

// 268435456 bytes are 256 MiB; the whole program is held in memory, as the signature check needs
// all of it.
constexpr std::size_t kFileLimit = 268435456;
constexpr std::size_t kHealthBodyLimit = 1048576;
constexpr auto kHealthRequestLimit = std::chrono::seconds(5);
constexpr auto kRestartLookEvery = std::chrono::seconds(5);

// Wall-clock time since the Unix epoch, because records written by one process are compared in
// another. Waiting within this process uses the steady clock instead.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Writes one record file of the data folder through a ".tmp" sibling.
TextResult<> write_record(const fsys::path& data_dir, const char* name, const UpdateResult& record) {
  std::error_code ec;
  if (!data_dir.empty()) fsys::create_directories(data_dir, ec);  // empty: the current folder
  if (ec) return failure(data_dir.string() + ": " + ec.message());
  auto w = fs::write_atomic((data_dir / name).string(), record.to_text());
  if (!w.ok()) return failure(std::string(name) + ": " + w.error().text());
  return {};
}

// A record that is absent, unreadable or malformed counts as no record, so a damaged file does not
// hold back updates.
std::optional<Skipped> read_skip(const fsys::path& data_dir) {
  auto text = fs::read_file((data_dir / "update-skip.json").string());
  if (!text.ok()) return std::nullopt;
  auto s = json::read_text<Skipped>(text.value());
  if (!s.ok()) return std::nullopt;
  return std::move(s).value();
}

// The last named component of a link's target: the version it points at.
std::string version_of_target(const fsys::path& target) {
  // "versions/0.37.0" gives "0.37.0". With a slash at the end the path's last component is empty,
  // so empty parts are passed over.
  std::string last;
  for (const auto& part : target)
    if (!part.empty() && part != "." && part != "/") last = part.string();
  return utf8_lossy(last);
}

// Points {root}/current at `target`: a new link beside it, renamed over
// the old one, so "current" always names one version or the other.
TextResult<> point_current(const fsys::path& root, const fsys::path& target) {
  fsys::path tmp = root / (".current-" + std::to_string(::getpid()));
  std::error_code ec;
  // A crashed run with the same process id may have left this name behind, and create_symlink
  // fails on an existing one. The error is ignored because create_symlink sets `ec` anew.
  fsys::remove(tmp, ec);
  fsys::create_symlink(target, tmp, ec);
  if (ec) return failure(ec.message());
  // The rename replaces the link itself, not the folder it points at.
  fsys::rename(tmp, root / "current", ec);
  if (ec) {
    std::error_code ignored;
    fsys::remove(tmp, ignored);
    return failure(ec.message());
  }
  return {};
}

bool http_health_reports(const UpdateConfig& config, const std::string& version, steady_clock::duration left) {
  HttpExchange x;
  x.url = config.health_url;
  x.max_body = kHealthBodyLimit;
  auto limit = std::min<steady_clock::duration>(left, kHealthRequestLimit);
  // The timeout lies between 100 ms and 5 s: with 60 s left it is 5 s, with 20 ms left, or none,
  // it is 100 ms. The wait may therefore overrun its deadline slightly.
  x.timeout = std::max(std::chrono::milliseconds(100), std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  auto answer = http_exchange(x);
  return answer.ok() && answer->status >= 200 && answer->status < 300 &&
         health_answer_reports(answer->body, version);
}

// Waits up to the health wait for the new version to report, through the
// health address or the daemon's start record.
bool wait_healthy(const UpdateConfig& config, const std::string& version, std::int64_t swapped_at) {
  // Both sources are asked before the time is checked, so even a health wait of zero gets one
  // look.
  auto deadline = steady_clock::now() + config.health_wait;
  for (;;) {
    if (daemon_reports(config.data_dir, version, swapped_at)) return true;
    auto left = deadline - steady_clock::now();
    if (http_health_reports(config, version, left)) return true;
    // Taken again because the request above may have used up to 5 s.
    left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return false;
    // The sleep is cut to the time left, so one last look follows at the deadline.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, config.health_poll));
  }
}

// Downloads, checks and moves the release into {root}/versions/{version}.
TextResult<> install_release(const UpdateConfig& config, const FeedRelease& release) {
  fsys::path versions = config.install_root / "versions";
  std::error_code ec;
  fsys::create_directories(versions, ec);
  if (ec) return failure(versions.string() + ": " + ec.message());

  // The file stays in memory until its signature and version have been checked; the version's
  // folder is made after that, so a refused file leaves nothing under "versions".
  ORV_ASSIGN(std::string bytes, fetch_file(release.url, kFileLimit));
  ORV_TRY(verify_update_file(bytes, release.signature, config.keys, release.version));
  // The version serves as a folder name. run_update gets here only after decide_version has
  // accepted it as three groups of digits, so it holds no slash and no "..".
  fsys::path dir = versions / release.version;
  fsys::create_directories(dir, ec);
  if (ec) return failure(dir.string() + ": " + ec.message());
  // The file is the program itself.
  return put_in_place(dir / "orvane-runner", bytes, 0755);
}

UpdateResult outcome(UpdateStatus status, std::optional<std::string> version, std::optional<std::string> previous,
                     std::optional<std::string> reason) {
  return UpdateResult{status, std::move(version), std::move(previous), now_ms(), std::move(reason)};
}

// Swaps "current" to the installed version and waits for it to report.
UpdateResult swap_and_check(const UpdateConfig& config, const std::string& version,
                            const std::optional<fsys::path>& old_target, const std::optional<std::string>& previous) {
  const fsys::path& root = config.install_root;
  // Taken before the swap, so a daemon started from the new link has a start time at or after it,
  // while a start record from before the swap is older and does not count.
  std::int64_t swapped_at = now_ms();
  // The target is relative and is resolved from the link's own folder: {root}/current leads to
  // {root}/versions/{version}.
  if (auto s = point_current(root, fsys::path("versions") / version); !s.ok())
    return outcome(UpdateStatus::Failed, version, std::nullopt, "swapping current: " + s.error().text);

  const std::string wait = std::to_string(config.health_wait.count());
  if (wait_healthy(config, version, swapped_at))
    return outcome(UpdateStatus::Ok, version, previous,
                   version + " is current under " + root.string() + " and reported healthy");

  std::string why = version + " did not report healthy at " + config.health_url + " within " + wait + " s";
  std::error_code ec;
  TextResult<> back;
  // With no link before the update, going back means having no "current" at all. Each branch
  // reports its failure through its own variable, so both are tested below.
  if (old_target) back = point_current(root, *old_target);
  else fsys::remove(root / "current", ec);
  if (!back.ok() || ec)
    // "current" still names the unhealthy version: that is no rollback.
    return outcome(UpdateStatus::Failed, version, previous,
                   why + ", and current could not be put back: " + (ec ? ec.message() : back.error().text));
  return outcome(UpdateStatus::RolledBack, version, previous,
                 why + "; current is back on " + (previous ? *previous : std::string("nothing (no version before)")));
}

}  // namespace

TextResult<> write_update_result(const fsys::path& data_dir, const UpdateResult& record) {
  return write_record(data_dir, "update-result.json", record);
}

bool health_answer_reports(std::string_view body, std::string_view version) {
  auto doc = json::parse(utf8_lossy(body));
  if (!doc.ok() || !doc->is_object()) return false;
  auto it = doc->find("version");
  // The comparison is exact: "v0.38.0" or a number does not count as "0.38.0".
  return it != doc->end() && it->is_string() && it->get_ref<const std::string&>() == version;
}

// `at_ms` must be milliseconds since the Unix epoch, because daemon_reports compares it with the
// time of the swap.
TextResult<> write_daemon_health(const fsys::path& data_dir, std::string_view version, std::int64_t at_ms) {
  json::Value v = json::Value::object();
  v["version"] = std::string(version);
  v["started"] = at_ms;
  v["pid"] = static_cast<std::int64_t>(::getpid());
  std::error_code ec;
  if (!data_dir.empty()) fsys::create_directories(data_dir, ec);
  if (ec) return failure(data_dir.string() + ": " + ec.message());
  auto w = fs::write_atomic((data_dir / "daemon-health.json").string(), json::write_pretty(v));
  if (!w.ok()) return failure("daemon-health.json: " + w.error().text());
  return {};
}

bool daemon_reports(const fsys::path& data_dir, std::string_view version, std::int64_t since_ms) {
  auto text = fs::read_file((data_dir / "daemon-health.json").string());
  if (!text.ok()) return false;
  auto doc = json::parse(text.value());
  if (!doc.ok() || !doc->is_object()) return false;
  auto v = doc->find("version");
  auto started = doc->find("started");
  // The version alone is not enough, as the same version may have run before. With `since_ms`
  // 1000, a start at 900 is refused and one at 1000 is taken.
  return v != doc->end() && v->is_string() && v->get_ref<const std::string&>() == version &&
         started != doc->end() && started->is_number_integer() && started->get<std::int64_t>() >= since_ms;
}

TextResult<> run_update(bool check, std::ostream& out) {
  // Settings that cannot be read end the run here, before the data folder is known to the caller,
  // so no result record is written.
  ORV_ASSIGN(UpdateConfig config, update_config());
  return run_update(config, check, out);
}

TextResult<> run_update(const UpdateConfig& config, bool check, std::ostream& out) {
  // Comes before the feed is fetched: without a key no file could verify. This counts as success,
  // unlike a failed update.
  if (config.keys.empty()) {
    UpdateResult r = outcome(
        UpdateStatus::Disabled, config.running_version, std::nullopt,
        "no update public key configured (config/update_public_keys): self-update disabled, nothing installed");
    if (!check) ORV_TRY(write_update_result(config.data_dir, r));
    out << "update: disabled: " << *r.reason << "\n";
    return {};
  }

  UpdateResult r;
  // Reads `r` by reference, so `r` must be set before each call. A check writes no record. Ok and
  // UpToDate return success; RolledBack and Failed return a failure with the reason as its text.
  auto settle = [&]() -> TextResult<> {
    if (!check) ORV_TRY(write_update_result(config.data_dir, r));
    out << "update: " << json::word(r.status);
    if (r.reason) out << ": " << terminal_text(*r.reason);  // may quote the feed
    out << "\n";
    if (r.status == UpdateStatus::Ok || r.status == UpdateStatus::UpToDate) return {};
    return failure(r.reason ? *r.reason : std::string(json::word(r.status)));
  };

  auto release = fetch_latest(config);
  // A failed fetch is turned into a failed decision, so both kinds of feed trouble take the one
  // path below.
  TextResult<VersionDecision> decision = release.ok() ? decide_version(release->version, config.running_version)
                                                      : TextResult<VersionDecision>(release.error());
  if (!decision.ok()) {
    if (check) return decision.error();
    r = outcome(UpdateStatus::Failed, std::nullopt, std::nullopt, decision.error().text);
    return settle();
  }
  const FeedRelease& feed = release.value();
  // This also covers a pre-release and an older version in the feed; the reason tells which it
  // was.
  if (!decision->install) {
    if (check) out << "up to date: " << terminal_text(decision->reason) << "\n";
    r = outcome(UpdateStatus::UpToDate, config.running_version, std::nullopt, decision->reason);
    return settle();
  }
  // A check ends here, before the skip record is read and before anything is downloaded.
  if (check) {
    out << "would update " << config.running_version << " -> " << terminal_text(feed.version) << " ("
        << config.platform_key << "): download " << terminal_text(feed.url) << ", verify the signature against "
        << config.keys.size() << " embedded key(s), install under " << config.install_root.string()
        << ", swap current, wait " << config.health_wait.count() << " s for " << config.health_url << " to report "
        << terminal_text(feed.version) << "\n";
    return {};
  }

  // Just the very same version is held back: after 0.38.0 was rolled back, 0.38.0 is passed over
  // and 0.38.1 is tried. The time and the previous version come from the old record, so the result
  // still tells when the rollback took place.
  if (auto skip = read_skip(config.data_dir); skip && skip->version && *skip->version == feed.version) {
    r = UpdateResult{UpdateStatus::RolledBack, skip->version, skip->previous, skip->at,
                     skip->reason.value_or("") + " (not retried: waiting for a release newer than " + feed.version +
                         ")"};
    return settle();
  }

  std::optional<fsys::path> old_target;
  std::optional<std::string> previous;
  {
    std::error_code ec;
    // Read before anything is installed, and kept as the link's raw target, so a rollback restores
    // exactly what stood there. If there is no link, both values stay empty.
    fsys::path t = fsys::read_symlink(config.install_root / "current", ec);
    if (!ec) {
      old_target = t;
      previous = version_of_target(t);
    }
  }

  // "current" has not been touched yet, so a failure here leaves the installed version in place.
  if (auto installed = install_release(config, feed); !installed.ok()) {
    r = outcome(UpdateStatus::Failed, feed.version, std::nullopt, installed.error().text);
    return settle();
  }
  r = swap_and_check(config, feed.version, old_target, previous);

  // A version that reported healthy makes the old skip record pointless. A Failed result leaves
  // that record as it is, so the same version may be tried again.
  if (r.status == UpdateStatus::Ok) {
    std::error_code ignored;
    fsys::remove(config.data_dir / "update-skip.json", ignored);
  } else if (r.status == UpdateStatus::RolledBack) {
    ORV_TRY(write_record(config.data_dir, "update-skip.json", r));
  }
  return settle();
}

std::optional<RestartWatch> restart_watch() {
  std::error_code ec;
  // The link names the program file this process runs from. Where it cannot be read there is no
  // watch.
  fsys::path exe = fsys::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return restart_watch(install_root(), exe);
}

std::optional<RestartWatch> restart_watch(const fsys::path& root, const fsys::path& executable) {
  std::error_code ec;
  // Both paths are made canonical, or a symbolic link in either, such as "current" itself, would
  // keep them from matching.
  fsys::path canonical_root = fsys::canonical(root, ec);
  if (ec) return std::nullopt;
  fsys::path exe = fsys::canonical(executable, ec);
  if (ec) return std::nullopt;
  fsys::path versions = canonical_root / "versions";
  // Compares whole path components, so a program under "/opt/orvane/versions-old" does not pass
  // for one under "/opt/orvane/versions". A program started from elsewhere gets no watch and is
  // not restarted.
  auto [v, e] = std::mismatch(versions.begin(), versions.end(), exe.begin(), exe.end());
  if (v != versions.end()) return std::nullopt;
  fsys::path link = canonical_root / "current";
  fsys::path target = fsys::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return RestartWatch{link, target, steady_clock::now()};
}

// The link is read at most once in 5 s, so this can be called from a busy loop. The remembered
// target is not updated, so a changed link stays due at each later look until it points back.
bool restart_due(RestartWatch& watch, steady_clock::time_point now) {
  if (now - watch.last_look < kRestartLookEvery) return false;
  watch.last_look = now;
  std::error_code ec;
  fsys::path target = fsys::read_symlink(watch.link, ec);
  // A link that cannot be read is no sign of a new version; the next look comes 5 s later.
  if (ec) return false;
  return target != watch.target;
}

void check_restart(RestartWatch& watch) {
  if (!restart_due(watch, steady_clock::now())) return;
  std::cout.flush();
  std::cerr << "orvane-runner: new version installed, exiting for restart\n";
  std::cerr.flush();
  // std::exit does not run the destructors of local objects up the call stack, so whatever must be
  // finished has to be done before this call.
  std::exit(0);
}

}  // namespace orvane::runner
