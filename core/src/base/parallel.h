// A long walk cut in contiguous parts that run side by side on a few
// threads (one in the web view's build, which has none). Callers that
// merge the parts' results in part order get what one pass in order gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::parallel {

// Parts for `n` items, each at least `min_part` long, at most 8.
inline std::size_t parts_for(std::size_t n, std::size_t min_part) {
#if defined(__EMSCRIPTEN__)
  (void)n;
  (void)min_part;
  return 1;
#else
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return std::clamp<std::size_t>(n / std::max<std::size_t>(min_part, 1), 1, cores);
#endif
}

// f(part, begin, end) for the `parts` even runs of [0, n), the first on the
// calling thread. f must not throw.
template <class F>
void for_parts(std::size_t n, std::size_t parts, F f) {
  parts = std::max<std::size_t>(parts, 1);
  auto range = [n, parts](std::size_t k) { return std::make_pair(n * k / parts, n * (k + 1) / parts); };
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k)
    pool.emplace_back([&f, &range, k] {
      const auto [b, e] = range(k);
      f(k, b, e);
    });
  const auto [b, e] = range(0);
  f(std::size_t{0}, b, e);
  for (auto& t : pool) t.join();
}

}  // namespace orvane::parallel
