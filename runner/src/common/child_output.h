// Both outputs of a child process read to their ends at once, so neither
// fills its pipe while the other is read.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvane::runner {

// Reads `out_fd` and `err_fd` until both are at their end (or fail); the
// descriptors stay open, closing them is the caller's. False when the
// deadline came first.
bool read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace orvane::runner
