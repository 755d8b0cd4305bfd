// The release abandons people ask for: each open request of a project is
// checked (age, author, release) and carried out by the pinned program's
// "release abandon", as the requester. The store is never held while the
// program runs.
#pragma once

#include <optional>

#include "delivery/bridge_job.h"

namespace orvane::runner::delivery {

inline constexpr std::int64_t kAbandonMaxAgeMs = 30 * 60 * 1000;

// None when the project has no open request.
std::optional<JobOutcome> carry_out_abandon_requests(JobStore& js, const BridgeContext& ctx);

}  // namespace orvane::runner::delivery
