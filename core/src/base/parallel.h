// Work of one read or walk cut into contiguous parts run on several
// threads: each part writes only its own output, and the caller puts the
// parts together in order, so the result is the same for any number of
// parts. The web view's build has no threads: there every part runs on the
// caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>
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

// The cores worth using, asked once: walks run after every write ask often.
inline std::size_t cores() {
#ifdef __EMSCRIPTEN__
  return 1;
#else
  static const std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return n;
#endif
}

// How many parts `n` entries are cut into: bounded by the cores (and by 8,
// the machine is shared) and by min_part().
inline std::size_t parts_for(std::size_t n) {
  const std::size_t per = min_part().load();
  std::size_t most = cores();
  if (per <= 1) most = std::max<std::size_t>(most, 4);  // tests: several parts even on one core
  return std::clamp<std::size_t>(n / std::max<std::size_t>(per, 1), 1, most);
}

// Parts for `n` entries with at least `min` in each, at most one a core
// (and no more than 8); 1 in the web view.
inline std::size_t parts_for(std::size_t n, std::size_t min) {
  return std::clamp<std::size_t>(n / std::max<std::size_t>(min, 1), 1, cores());
}

// [begin, end) of part `k` of `parts` over `n` entries.
inline std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t k) { return n * k / parts; }

// Runs f(k) for every part k in [0, parts), part 0 on the calling thread
// (and any part no thread could be had for); a failure in any part is
// raised again here, the first in part order, once all have ended.
template <class F>
void run_parts(std::size_t parts, F&& f) {
  if (parts <= 1) {
    if (parts == 1) f(std::size_t{0});
    return;
  }
  std::vector<std::exception_ptr> failed(parts);
  auto run = [&f, &failed](std::size_t k) {
    try {
      f(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
#ifdef __EMSCRIPTEN__
  for (std::size_t k = 0; k < parts; ++k) run(k);
#else
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  std::size_t started = 1;
  try {
    for (; started < parts; ++started) pool.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the rest run here.
  }
  run(0);
  for (std::size_t k = started; k < parts; ++k) run(k);
  for (std::thread& t : pool) t.join();
#endif
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// f(part, begin, end) for the `parts` even runs of [0, n), as run_parts.
template <class F>
void for_parts(std::size_t n, std::size_t parts, F&& f) {
  parts = std::max<std::size_t>(parts, 1);
  run_parts(parts, [&f, n, parts](std::size_t k) { f(k, part_begin(n, parts, k), part_begin(n, parts, k + 1)); });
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
  // Entries often come in order already (a listing in id order): one pass
  // over each part and the entry after it finds that, and leaves them.
  std::vector<char> out_of_order(parts, 0);
  run_parts(parts, [&](std::size_t k) {
    const auto b = v.begin() + static_cast<std::ptrdiff_t>(bounds[k]);
    const auto e = v.begin() + static_cast<std::ptrdiff_t>(std::min(bounds[k + 1] + 1, n));
    out_of_order[k] = std::is_sorted(b, e, less) ? 0 : 1;
  });
  if (std::find(out_of_order.begin(), out_of_order.end(), 1) == out_of_order.end()) return;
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
