#include "common/quick_exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__linux__)
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
// Not under ThreadSanitizer: the child of a raw clone() starts there at a
// null address (a crash report for every command that ends so).
#if defined(SYS_pidfd_open) && defined(SYS_close_range) && !defined(__SANITIZE_THREAD__)
#define ORVANE_LEAVE_MEMORY 1
#endif
#endif

namespace orvane::runner {

namespace {

#ifdef ORVANE_LEAVE_MEMORY
// The child runs on this process's memory and its calling thread's
// thread-local storage: raw system calls only, no library state. It ends
// once every thread of the parent has: one still ending would wait on the
// memory's lock while the child frees it. Left out of the sanitizers'
// checks, whose state is the parent thread's.
__attribute__((no_sanitize("address", "undefined"))) int hold_memory(void* parent) {
  const long pidfd = ::syscall(SYS_pidfd_open, reinterpret_cast<long>(parent), 0);
  if (pidfd >= 0) {
    pollfd ended{static_cast<int>(pidfd), POLLIN, 0};
    while (::syscall(SYS_ppoll, &ended, 1, nullptr, nullptr, _NSIG / 8) < 0) {
    }
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

void leave_memory_to_a_child() {
  // Every descriptor let go first, so the child holds none: a pipe reading
  // the output sees its end as this process ends, not once the memory is
  // freed. Locks held through them go as they would at the exit.
  ::syscall(SYS_close_range, 0u, ~0u, 0u);
  constexpr std::size_t kStack = 64 << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  // No signal when it ends: nobody here waits for it.
  (void)::clone(&hold_memory, static_cast<char*>(stack) + kStack, CLONE_VM,
                reinterpret_cast<void*>(static_cast<long>(::getpid())));
}
#endif

}  // namespace

void exit_leaving_memory(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef ORVANE_LEAVE_MEMORY
  leave_memory_to_a_child();
#endif
  std::_Exit(code);
}

}  // namespace orvane::runner
