/*
 * Keeps the outcome of sync passes under one mutex and copies it, with the caller's values and the
 * saved update result, into a presence record. Passes report through succeeded or failed, and
 * check reads the state back, so a record shows the passes that ended before it was built.
 */
#include "drive/presence_record.h"

#include "common/build_settings.h"
#include "log/fs.h"

namespace orvane::runner {

void SyncHealth::succeeded(std::int64_t now) {
  std::lock_guard g(lock_);
  last_success_ = now;
  // Success clears the failure, but failed leaves last_success_ alone, so a record can show a
  // failure beside the time of an earlier success.
  failure_.reset();
}

void SyncHealth::failed(std::string_view kind) {
  std::lock_guard g(lock_);
  failure_ = std::string(kind);
}

SyncCheck SyncHealth::check(std::int64_t now) {
  std::lock_guard g(lock_);
  if (!start_) start_ = now;
  SyncCheck c;
  c.state = HostState::Running;
  c.last_success_at = last_success_;
  c.expected_since = *start_;
  c.failure = failure_;
  return c;
}

Presence runner_presence(std::string_view device, std::int64_t now, std::string_view role,
                         const std::optional<std::string>& host, const std::optional<ProbeResult>& probe,
                         const std::filesystem::path& data_dir, SyncHealth& health) {
  Presence p;
  p.device = std::string(device);
  p.at = now;
  p.version = std::string(runner_version());
  p.role = std::string(role);
  p.host = host;
  if (role == "mcp" && probe) {
    SelfProbe sp;
    sp.status = probe->status == "alive" ? ProbeStatus::Alive : ProbeStatus::Down;
    sp.at = probe->at;
    sp.reason = probe->reason;
    sp.since = probe->since;
    p.checks.self_probe = sp;
  }
  // A file that is missing or does not parse leaves the update check unset; the record is built
  // all the same.
  auto text = fs::read_file_if_exists((data_dir / "update-result.json").string());
  if (text.ok() && text.value()) {
    auto update = orvane::UpdateResult::from_json(*text.value());
    if (update.ok()) p.checks.update = std::move(update).value();
  }
  p.checks.sync = health.check(now);
  return p;
}

}  // namespace orvane::runner
