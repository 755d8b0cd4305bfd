// Life balance: how the items done over the last seven days spread over the
// lists, against the share a person wants each list to have. The targets
// are facts on the lists, so every device reads the same ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace orvane {
class Store;
}

namespace orvane::balance {

inline constexpr std::int64_t kWindowMs = 7LL * 86'400'000;

// {"from", "to", "done", "lists": [{"id", "name", "color", "done", "share",
// "target", "gap"}], "goals": [...]}: every live list in sidebar order,
// then the items in no list (id null) when some were done. An item counts
// once for each time it was done in the window (closed other than
// cancelled, or an occurrence of a series completed); shares and gaps are
// percentages, target and gap null where no target is set. "goals" are the
// open frequency goals with their progress this period ("target", "done",
// "remaining", "period_start", "period_end", with "id", "short_id",
// "title" and "list"), the period ending soonest first.
json::Value life_balance(const Store& store);

// The share of the done items (0 to 100) the list should take.
Result<void> set_balance_target(Store& store, std::string_view list, double target);

}  // namespace orvane::balance
