// Taking back one completion of an item's occurrence: the page un-completes
// an occurrence it shows as kept (store/time/completion_removal.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "store/store.h"

namespace orvane::series {

// The completion of the occurrence that starts at `occurrence` is written
// null, so the reader skips it, and the late-log entry made with it is
// deleted. An occurrence never completed writes nothing; an unknown item is
// the store's not-found error.
Result<void> remove_completion(Store& store, std::string_view id, std::int64_t occurrence);

}  // namespace orvane::series
