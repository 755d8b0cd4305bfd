// Runs an agent reports on its items and the learning passes it closes
// (store/serving/passes.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/store.h"

namespace orvane::passes {

// The item's last run {ok, message, occurrence}; a successful run completes
// a recurring item's current occurrence. The caller's lock on the item is
// given back with the run's usage.
Result<void> report_run(Store& store, std::string_view item, bool ok, std::optional<std::string_view> message);

struct LastPass {
  std::int64_t at = 0;
  std::int64_t covered_until = 0;
  bool operator==(const LastPass&) const = default;
};

// Closes the participant's pass of the domain, which read up to
// `covered_until` (never later than now).
Result<LastPass> finish_pass(Store& store, std::string_view participant, std::string_view domain,
                             std::int64_t covered_until);
std::optional<LastPass> last_pass(const Store& store, std::string_view participant, std::string_view domain);

}  // namespace orvane::passes
