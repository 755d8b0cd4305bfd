// What the fact log's own files (log.cpp, log_read.cpp, log_apply.cpp,
// log_remove.cpp, log_fold_image.cpp) share: small helpers of the hot
// paths, kept inline, and the table fill the fold's image uses. Nothing
// else includes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/parallel.h"
#include "log/heap_room.h"
#include "log/log.h"

namespace orvane::log_detail {

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace orvane::log_detail

namespace orvane {

template <class HashOf>
void FactLog::Table::insert_all(std::uint32_t n, HashOf hash_of) {
  // The web view has no threads (nor std::atomic_ref): there, and into a
  // table that holds some already, one by one.
#ifndef __EMSCRIPTEN__
  if (used_ == 0) {
    insert_all_in_parts(n, hash_of);
    return;
  }
#endif
  reserve(used_ + n);
  for (std::uint32_t i = 0; i < n; ++i) insert(hash_of(i), i);
}

#ifndef __EMSCRIPTEN__
inline void FactLog::Table::claim(std::size_t mask, std::uint64_t h, std::uint32_t idx) {
  const Cell mine{frag_of(h), idx};
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    std::atomic_ref<Cell> cell(cells_[i]);
    Cell cur = cell.load(std::memory_order_relaxed);
    // Taken by another: on to the next cell, as a probe goes.
    if (cur.idx == kNone && cell.compare_exchange_strong(cur, mine, std::memory_order_relaxed)) return;
  }
}
#endif

template <class HashOf>
void FactLog::Table::insert_many(std::uint32_t first, std::uint32_t n, HashOf hash_of) {
  if (n == 0) return;
  reserve(used_ + n);
#ifndef __EMSCRIPTEN__
  const std::size_t parts = parallel::parts_for(n);
  if (parts > 1) {
    if (hashes_.size() < std::size_t{first} + n) hashes_.resize(std::size_t{first} + n);
    // Cells only go from empty to taken meanwhile, so every index still
    // lies on its probe run from its home cell, as one by one leaves it.
    const std::size_t mask = cells_.size() - 1;
    parallel::for_parts(n, parts, [&](std::size_t, std::size_t b, std::size_t e) {
      for (std::size_t q = b; q < e; ++q) {
        const std::uint32_t idx = first + static_cast<std::uint32_t>(q);
        const std::uint64_t h = hash_of(idx);
        hashes_[idx] = h;
        claim(mask, h, idx);
      }
    });
    used_ += n;
    return;
  }
#endif
  for (std::uint32_t q = 0; q < n; ++q) insert(hash_of(first + q), first + q);
}

#ifndef __EMSCRIPTEN__
template <class HashOf>
void FactLog::Table::insert_all_in_parts(std::uint32_t n, HashOf hash_of) {
  std::size_t want = 1024;
  while (want < 2 * std::size_t{n}) want *= 2;
  // Both made by the parts: the cells emptied, then each index's hash and
  // cell written by the part that places it.
  cells_.clear();
  cells_.resize(want);
  hashes_.clear();
  hashes_.reserve(std::size_t{n} + n / 4 + 1024);  // the next entities' room, untouched till then
  hashes_.resize(n);
  parallel::for_parts(want, parallel::parts_for(want), [&](std::size_t, std::size_t b, std::size_t e) {
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(b), cells_.begin() + static_cast<std::ptrdiff_t>(e),
              Cell{0, kNone});
  });
  const std::size_t mask = cells_.size() - 1;
  parallel::for_parts(n, parallel::parts_for(n), [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t idx = b; idx < e; ++idx) {
      const std::uint64_t h = hash_of(idx);
      hashes_[idx] = h;
      claim(mask, h, static_cast<std::uint32_t>(idx));
    }
  });
  used_ = n;
}
#endif

}  // namespace orvane
