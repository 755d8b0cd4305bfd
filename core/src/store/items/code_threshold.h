// "threshold.reached": a barrier that is done when the numeric result of
// another item reaches a threshold. It fetches nothing; it reads the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/items/code.h"

namespace orvane::code::threshold {

// None to fetch when the params read ({item, threshold}); else the error.
Result<std::optional<std::string>, std::string> request(const json::Value& params);

// Met when the watched item's numeric result is at least the threshold;
// the details are {"threshold", "value"}. The answer is not used.
Result<Outcome, std::string> interpret(const json::Value& params, const std::optional<std::string>& answer,
                                       const Store& store, std::string_view item, std::int64_t now);

}  // namespace orvane::code::threshold
