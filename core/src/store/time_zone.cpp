/*
 * Answers a null zone, meaning UTC, for every store.
 */
#include "store/store.h"
#include "store/time_internal.h"

namespace orvane::store::time_detail {

const tz::Zone* zone_of(const Store&) { return nullptr; }

}  // namespace orvane::store::time_detail
