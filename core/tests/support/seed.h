// The seed of a generated test's run: ORVANE_SEED when set, a fresh one
// otherwise; printed either way, so a failing run can be repeated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace orvane {

inline std::uint64_t test_seed() {
  static const std::uint64_t seed = [] {
    const char* env = std::getenv("ORVANE_SEED");
    std::uint64_t s = env ? std::strtoull(env, nullptr, 10) : std::random_device{}();
    std::printf("seed %llu (ORVANE_SEED=%llu repeats the run)\n", static_cast<unsigned long long>(s),
                static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

}  // namespace orvane
