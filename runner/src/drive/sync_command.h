// The runner's cloud sync pass: which cloud is connected, the folder's
// sync lock, the engine built from the token file and its saved state,
// driven to its end, its state and refreshed tokens written back, and the
// one-line report. `sync` and the daemon's ticks run it over a store they
// hold; the HTTP node's jobs thread runs the step over a shared store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "auth/node_requests.h"
#include "cloud/presence.h"
#include "common/failure.h"
#include "common/store_handle.h"
#include "drive/presence_record.h"
#include "drive/sync_schedule.h"
#include "drive/token_files.h"
#include "log/file_lock.h"
#include "store/store.h"
#include "sync/cloud_sync.h"

namespace orvane::runner {

struct SyncPassReport {
  bool failed = false;
  std::string message;  // when failed
  std::string line;
  std::uint64_t facts_pushed = 0, facts_pulled = 0, attachments_pushed = 0, attachments_pulled = 0;
  std::uint64_t files_to_retry = 0;
  bool full_listing = false;
};

struct PassOutcome {
  enum class Kind : std::uint8_t { NoCloud, NotBuilt, Ran } kind = Kind::NoCloud;
  CloudKind cloud = CloudKind::Dropbox;
  std::string message;  // NotBuilt
  SyncPassReport report;  // Ran
};

extern const std::string_view kNoCloudConnected;

// Milliseconds between passes, set by the command before its loops start;
// a failed pass dates its next attempt this far ahead.
void set_pass_interval(std::int64_t ms);
std::int64_t pass_interval();

// The process's sync health, which presence records report.
SyncHealth& process_sync_health();

struct ConnectedCloud {
  CloudKind kind;
  cloud::Tokens tokens;
};
// Google Drive first, then Dropbox; the first token file that reads.
std::optional<ConnectedCloud> find_connected_cloud(const std::filesystem::path& data);

struct LockBusy {};
struct LockUnavailable {
  std::string why;
};
using SyncLock = std::variant<FileLock, LockBusy, LockUnavailable>;
// "sync.lock" of the folder, never waited for.
SyncLock take_sync_lock(const std::filesystem::path& data);

TextResult<std::unique_ptr<sync::CloudSync>> open_cloud_sync(CloudKind kind, const cloud::Tokens& tokens,
                                                             std::int64_t now);

std::filesystem::path cloud_state_path(const std::filesystem::path& data, CloudKind kind, std::string_view device);
std::optional<std::string> read_cloud_state(const std::filesystem::path& data, CloudKind kind,
                                            std::string_view device);
// Through "<name>.json.tmp"; a failure is a warning on `err`.
void save_cloud_state(const std::filesystem::path& data, CloudKind kind, std::string_view device,
                      const std::string& text, std::ostream& err);

// The failure record as one sentence; no token or query in it.
std::string sync_failure_text(const sync::SyncFailure& f);

// One pass over a store the caller holds. `presence` is attached when given.
PassOutcome run_sync_pass(Store& store, const std::filesystem::path& data, std::optional<Presence> presence,
                          std::ostream& err);

// The latest self-probe result.
struct ProbeSlot {
  std::mutex lock;
  std::optional<ProbeResult> latest;
};

// What the node-request step after the pass needs, handed through; the
// public address is none on the local serving thread.
struct NodeContext {
  SharedAgentKeys& keys;
  SharedOAuthClients& clients;
  std::optional<std::string> public_address;
};

// One pass over the shared store, its lock held only while the engine
// plans or takes an answer, then the store's pending node requests. At its
// start it clears the schedule's marks and dates its last pass; node
// requests that wrote something ask for another pass. Prints its outcome
// on `err` when something moved or failed.
void run_jobs_sync_step(StoreHandle& store, const std::filesystem::path& data, ProbeSlot& probe,
                        SyncSchedule& schedule, NodeContext node, bool with_presence, std::ostream& err);

}  // namespace orvane::runner
