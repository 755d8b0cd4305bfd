// Work over a range cut into consecutive chunks, spread over a few
// threads. Each chunk writes only its own slots, so the outcome is that
// of one pass in order, whatever thread ran which chunk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <vector>

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace orvane::chunks {

// How many chunks `n` entries make with at least `min_chunk` in each, at
// most one a core (and no more than 8): 1 in the web view, which has no
// threads.
inline std::size_t chunk_count(std::size_t n, std::size_t min_chunk) {
#ifdef __EMSCRIPTEN__
  (void)n;
  (void)min_chunk;
  return 1;
#else
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return std::clamp<std::size_t>(n / std::max<std::size_t>(min_chunk, 1), 1, cores);
#endif
}

// Calls work(chunk, begin, end) for each of `count` chunks of [0, n), the
// first on the calling thread. The exception of the first chunk that
// threw, in chunk order, is thrown again here once all are done.
inline void for_chunks(std::size_t n, std::size_t count,
                       const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  count = std::max<std::size_t>(1, std::min(count, n));
  auto bounds = [n, count](std::size_t c) { return n / count * c + std::min(c, n % count); };
  std::vector<std::exception_ptr> failed(count);
  auto run = [&](std::size_t c) {
    try {
      work(c, bounds(c), bounds(c + 1));
    } catch (...) {
      failed[c] = std::current_exception();
    }
  };
#ifdef __EMSCRIPTEN__
  for (std::size_t c = 0; c < count; ++c) run(c);
#else
  std::vector<std::thread> helpers;
  helpers.reserve(count - 1);
  std::size_t started = 1;
  try {
    for (; started < count; ++started) helpers.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the rest run here.
  }
  run(0);
  for (std::size_t c = started; c < count; ++c) run(c);
  for (std::thread& t : helpers) t.join();
#endif
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace orvane::chunks
