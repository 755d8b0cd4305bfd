// Taking a downloaded fact batch into the store.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace orvane::sync {

// Every line that reads as a fact, in file order, through
// remote::apply_remote: how many were new, or its error.
Result<std::size_t> ingest_batch(Store& store, std::string_view text);

}  // namespace orvane::sync
