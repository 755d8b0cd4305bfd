/*
 * Collects two descriptors into two strings with a single poll loop, until both have ended or the
 * deadline passes.
 */
#include "common/child_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane::runner {

bool read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Capped at one hour so the value fits an int; a longer wait simply goes round the loop
      // again, with the time left worked out afresh.
      wait_ms = static_cast<int>(std::min<long long>(left, 3600000));
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so remaining data is drained before read
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
      }
    }
  }
  return true;
}

}  // namespace orvane::runner
