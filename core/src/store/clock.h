// Clock: where the core reads the time. The core keeps no clock of its own;
// its host hands the store one: the system clock in the programs, the
// browser's in the web view, a fixed one in tests.
#pragma once

#include <cstdint>
#include <memory>

namespace orvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual std::int64_t now_ms() const = 0;
};

// A clock that only moves when told to.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t now_ms() const override { return ms_; }
  void set(std::int64_t ms) { ms_ = ms; }
  void advance(std::int64_t ms) { ms_ += ms; }

 private:
  std::int64_t ms_;
};

// The operating system's wall clock. Native builds only (clock_system.cpp).
std::unique_ptr<Clock> system_clock();

}  // namespace orvane
