// Reads of a store other threads read at the same time (Store::SharedRead
// marks the thread's calls so while it lives): a step that would change
// the store is refused there, and noted, so the host serves the call again
// with the store to itself.
#pragma once

#include "base/error.h"

namespace orvane::shared_read {

// Whether this thread reads a shared store now.
bool active();
// The refusal a step that would change the store answers with, noted.
Error refuse();
// Whether a step was refused since this thread's outermost SharedRead began.
bool refused();

}  // namespace orvane::shared_read
