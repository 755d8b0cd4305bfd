// The public-path self-probe: from this machine, ask the public address
// for its health route, pinned to the address public DNS gives for it, and
// expect this node's own refusal (the "X-Orvane: refused" marker).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::runner {

struct ProbeRecord {
  std::int64_t at_ms = 0;  // when the deciding check started
  std::string url;         // the health address checked
  std::string status;      // "alive" or "down"
  std::optional<std::string> reason;         // absent for "alive"
  std::optional<std::int64_t> down_since_ms;  // start of the outage, while down

  bool operator==(const ProbeRecord&) const = default;
};

struct ProbeSettings {
  // A resolver answering "application/dns-json" GETs (ORVANE_DOH_URL).
  std::string doh_url;

  static ProbeSettings from_env();
};

// The public address without trailing "/", followed by "/health".
std::string probe_health_url(std::string_view public_url);
// The text after "://" (or all of it) up to the first "/" or ":".
std::string public_host(std::string_view public_url);
// The port a request to the address goes to: its own, else the scheme's.
std::string public_port(std::string_view public_url);

// The verdict on curl's header dump (status of the last "HTTP/" block and
// the marker); `curl_err` fills the reason when there is no answer.
struct ProbeVerdict {
  std::string status;
  std::optional<std::string> reason;
  bool operator==(const ProbeVerdict&) const = default;
};
ProbeVerdict judge_probe_answer(std::string_view health_url, std::string_view curl_out, std::string_view curl_err);

// One check (attempt 0, 1 or 2); never fails: every problem is "down".
// A down verdict of attempt 0 or 1 says on `err` that it tries again.
ProbeRecord check_public_path(std::string_view public_url, int attempt, const ProbeSettings& settings,
                              std::ostream& err);

// null without a record; else the record with keys in ascending order.
json::Value probe_record_value(const std::optional<ProbeRecord>& record);
// "self-probe.json": pretty, keys in the record's own order.
std::string probe_file_text(const ProbeRecord& record);

// The last record of the self-probe, shared with /health and the passes.
class ProbeState {
 public:
  std::optional<ProbeRecord> get() const;
  void set(ProbeRecord record);

 private:
  mutable std::mutex lock_;
  std::optional<ProbeRecord> record_;
};

using ProbeCheck = std::function<ProbeRecord(int attempt)>;
using ProbeSleep = std::function<void(std::chrono::seconds)>;

// One cycle: up to three checks 30 s apart until one is alive, the outage
// start kept from the previous record, a line on `err`, "self-probe.json"
// written (temporary sibling, then rename) and the shared record replaced.
ProbeRecord run_probe_cycle(const ProbeCheck& check, const ProbeSleep& sleep, const std::filesystem::path& data_dir,
                            ProbeState& state, std::ostream& err);

// Whether `serve` probes this address: not for a host "example" or one
// ending in ".example" (documentation names, which no public DNS has).
bool self_probe_wanted(std::string_view public_url);

// The self-probe thread's body: after 5 s, a cycle every 300 s; never returns.
[[noreturn]] void self_probe_loop(std::string public_url, std::filesystem::path data_dir, ProbeState& state,
                                  ProbeSettings settings, std::ostream& err);

}  // namespace orvane::runner
