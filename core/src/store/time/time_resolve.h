// Reading an item's due and available times, following the items and
// events they refer to (store/time/time_resolve.cpp).
#pragma once

#include "store/store.h"

namespace orvane::time_resolve {

// The `due` or `available` value read as a When; none for `result`.
std::optional<time::When> when_raw(const Store& store, std::string_view id, time::Output output);

// The item's due or available time, following the items and events it
// refers to (the time files' resolver).
time::Resolution resolve_time(const Store& store, std::string_view id, time::Output output);

}  // namespace orvane::time_resolve
