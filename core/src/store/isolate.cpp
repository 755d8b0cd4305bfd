#include "store/isolate.h"

#include <iostream>

namespace orvane::isolate {
namespace {
thread_local std::uint32_t DEPTH = 0;

struct Raise {
  Raise() { ++DEPTH; }
  ~Raise() {
    if (DEPTH > 0) --DEPTH;
  }
};
}  // namespace

std::uint32_t depth() { return DEPTH; }

bool isolated(const std::function<std::string()>& label, const std::function<void()>& work) {
  std::string message;
  try {
    Raise r;
    work();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    if (message.empty()) message = "(no message)";
  } catch (...) {
    message = "(no message)";
  }
  // One write for the whole line: items built on several threads may
  // report at once.
  std::cerr << ("orvane: " + label() + " panicked and was skipped: " + message + "\n") << std::flush;
  return false;
}

}  // namespace orvane::isolate
