// When the jobs thread's next sync pass is due: shared between the HTTP
// node's request handler, which marks changes and asks for passes, and the
// passes themselves.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace orvane::runner {

struct SyncSchedule {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_pass;
  std::optional<std::chrono::steady_clock::time_point> changed_since;
  bool pass_wanted = false;
};

}  // namespace orvane::runner
