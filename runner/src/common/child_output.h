// Both outputs of a child process read to their ends at once, so neither
// fills its pipe while the other is read.
#pragma once

#include <string>

namespace orvane::runner {

// Reads `out_fd` and `err_fd` until both are at their end (or fail); the
// descriptors stay open, closing them is the caller's.
void read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err);

}  // namespace orvane::runner
