// Work of one read cut into contiguous parts run on several threads: each
// part writes only its own output, and the caller puts the parts together
// in order, so the result is the same for any number of parts. The web
// view's build has no threads: there every part runs on the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <vector>
#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace orvane::parallel {

// Fewest entries a part gets: below this, threads cost more than they save.
// Tests lower it so that small stores are cut into many parts too.
inline std::atomic<std::size_t>& min_part() {
  static std::atomic<std::size_t> n{4096};
  return n;
}

// Lowers min_part() while it lives (tests).
class SmallParts {
 public:
  explicit SmallParts(std::size_t n) : old_(min_part().exchange(std::max<std::size_t>(n, 1))) {}
  ~SmallParts() { min_part() = old_; }
  SmallParts(const SmallParts&) = delete;
  SmallParts& operator=(const SmallParts&) = delete;

 private:
  std::size_t old_;
};

// How many parts `n` entries are cut into: bounded by the cores (and by 8,
// the machine is shared) and by min_part().
inline std::size_t parts_for(std::size_t n) {
  const std::size_t per = min_part().load();
  std::size_t most = 8;
#ifndef __EMSCRIPTEN__
  most = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
#else
  most = 1;
#endif
  if (per <= 1) most = std::max<std::size_t>(most, 4);  // tests: several parts even on one core
  return std::clamp<std::size_t>(n / std::max<std::size_t>(per, 1), 1, most);
}

// [begin, end) of part `k` of `parts` over `n` entries.
inline std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t k) { return n * k / parts; }

// Runs f(k) for every part k in [0, parts), part 0 on the calling thread;
// a failure in any part is raised again here once all have ended.
template <class F>
void run_parts(std::size_t parts, F&& f) {
  if (parts <= 1) {
    if (parts == 1) f(std::size_t{0});
    return;
  }
#ifdef __EMSCRIPTEN__
  for (std::size_t k = 0; k < parts; ++k) f(k);
#else
  std::vector<std::exception_ptr> failed(parts);
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k)
    pool.emplace_back([&f, &failed, k] {
      try {
        f(k);
      } catch (...) {
        failed[k] = std::current_exception();
      }
    });
  try {
    f(std::size_t{0});
  } catch (...) {
    failed[0] = std::current_exception();
  }
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
#endif
}

// Sorts `v` as std::sort does, for orders in which no two entries are
// equivalent (so any sort gives the same sequence): the parts sorted on
// their threads, then merged in pairs.
template <class T, class Less>
void sort(std::vector<T>& v, Less less) {
  const std::size_t n = v.size();
  const std::size_t parts = parts_for(n);
  if (parts <= 1) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t k = 0; k <= parts; ++k) bounds[k] = part_begin(n, parts, k);
  run_parts(parts, [&](std::size_t k) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(bounds[k]), v.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
              less);
  });
  std::vector<T> buf(n);
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
    run_parts(pairs, [&](std::size_t p) {
      const std::size_t lo = bounds[std::min(parts, 2 * width * p)];
      const std::size_t mid = bounds[std::min(parts, 2 * width * p + width)];
      const std::size_t hi = bounds[std::min(parts, 2 * width * (p + 1))];
      std::merge(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(mid),
                 v.begin() + static_cast<std::ptrdiff_t>(mid), v.begin() + static_cast<std::ptrdiff_t>(hi),
                 buf.begin() + static_cast<std::ptrdiff_t>(lo), less);
    });
    v.swap(buf);
  }
}

}  // namespace orvane::parallel
