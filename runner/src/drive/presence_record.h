// The presence record the runner publishes for its passes, and the
// process-wide health of its sync loop that the record carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/presence.h"

namespace orvane::runner {

// One per process, shared by the threads that run passes.
class SyncHealth {
 public:
  // A pass ended without failure, or was skipped because another process
  // of the data folder holds the sync lock.
  void succeeded(std::int64_t now);
  // A pass ended with a recorded failure of this kind ("rate_limited",
  // "unauthorized", "network", "server", "no_response").
  void failed(std::string_view kind);
  // The "sync" check of a record built at `now`: running, with the last
  // success and failure; the first call fixes "expected_since".
  SyncCheck check(std::int64_t now);

 private:
  std::mutex lock_;
  std::optional<std::int64_t> last_success_;
  std::optional<std::string> failure_;
  std::optional<std::int64_t> start_;
};

// The latest result of the runner's probe of its own public endpoint.
struct ProbeResult {
  std::string status;  // the probe's own word; only "alive" counts as alive
  std::int64_t at = 0;
  std::optional<std::string> reason;
  std::optional<std::int64_t> since;  // start of the down spell
};

// The record of one pass: role "mcp" (the HTTP server modes' jobs thread,
// with the probe's result when there is one) or "runner" (a daemon tick,
// never a probe); "update" from the data folder's "update-result.json"
// when it reads.
Presence runner_presence(std::string_view device, std::int64_t now, std::string_view role,
                         const std::optional<std::string>& host, const std::optional<ProbeResult>& probe,
                         const std::filesystem::path& data_dir, SyncHealth& health);

}  // namespace orvane::runner
