// Room in this thread's heap ahead of a burst of small allocations, and
// fresh room faulted in ahead of its writes.
//
// glibc grows a thread's own arena only as far as each allocation needs,
// one mprotect a page or so, and every such call takes the process's
// mapping lock, stalling the page faults of every other thread. Threads
// that decode facts side by side (strings by the hundred thousand) spent
// more time waiting on that lock than decoding. Taking the room in a few
// large pieces and freeing them leaves it writable (the arena keeps its
// protection when it gives the pages back), so the burst that follows
// takes it without a call, and nothing stays in memory. With another
// allocator this is a few mallocs and frees, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/parallel.h"

#if !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>

extern "C" char end;  // the linker's: where the program's data ends (the main heap lies past it)
#endif

namespace orvane::heap_room {

// Huge pages in the threads' own heaps while they fill megabytes of them
// with small blocks kept for the process (a checkpoint's values): one
// fault and one page-table entry for 2 MiB instead of 512, fewer misses of
// the address cache when the blocks are read at random, and far less for
// the kernel to take apart at exit. Each thread marks its arena (the
// 64 MiB glibc reserves for it at an aligned address) before its burst and
// notes where its heap's top came to after; once the bursts are done the
// arenas past those tops are given back to small pages, so what is made
// there later (and may be freed and sparse) takes no more than it uses.
// The main arena (between the program's data and the break) is left as it
// is. Only flags on the mapping: where the kernel gives no huge pages
// nothing changes.
class HugePages {
 public:
  HugePages() = default;
  HugePages(const HugePages&) = delete;
  HugePages& operator=(const HugePages&) = delete;
  ~HugePages() {
#if !defined(__EMSCRIPTEN__)
    for (const Arena& a : arenas_) {
      const std::uintptr_t from = (a.top + kHuge - 1) & ~(kHuge - 1);
      if (from < a.base + kArena) ::madvise(reinterpret_cast<void*>(from), a.base + kArena - from, MADV_NOHUGEPAGE);
    }
#endif
  }

  // From the thread about to fill its heap.
  void mark() {
#if !defined(__EMSCRIPTEN__)
    const std::uintptr_t top = heap_top();
    if (!top) return;
    const std::uintptr_t base = top & ~(kArena - 1);
    std::lock_guard<std::mutex> g(mu_);
    for (const Arena& a : arenas_)
      if (a.base == base) return;
    arenas_.push_back(Arena{base, top});
    ::madvise(reinterpret_cast<void*>(base), kArena, MADV_HUGEPAGE);
#endif
  }
  // From the same thread once it filled it.
  void filled() {
#if !defined(__EMSCRIPTEN__)
    const std::uintptr_t top = heap_top();
    const std::uintptr_t base = top & ~(kArena - 1);
    std::lock_guard<std::mutex> g(mu_);
    for (Arena& a : arenas_)
      if (a.base == base) a.top = std::max(a.top, top);
#endif
  }

 private:
  static constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  static constexpr std::uintptr_t kArena = std::uintptr_t{64} << 20;
  struct Arena {
    std::uintptr_t base, top;
  };
#if !defined(__EMSCRIPTEN__)
  // Where this thread's next small block goes, or 0 in the main arena.
  static std::uintptr_t heap_top() {
    void* probe = std::malloc(64);
    if (!probe) return 0;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    const std::uintptr_t brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (at >= reinterpret_cast<std::uintptr_t>(&end) && at < brk) return 0;
    return at;
  }
#endif
  std::mutex mu_;
  std::vector<Arena> arenas_;
};

inline void make(std::size_t bytes) {
  constexpr std::size_t kPiece = std::size_t{120} << 10;  // below the mmap threshold
  if (bytes < 2 * kPiece) return;
  std::vector<void*> pieces;
  pieces.reserve(bytes / kPiece + 1);
  for (std::size_t got = 0; got < bytes; got += kPiece) pieces.push_back(std::malloc(kPiece));
  // In the order taken, so they join the arena's top once, at the last.
  for (void* p : pieces) std::free(p);
}

// Fresh room of megabytes (nothing constructed there yet) faulted in on
// threads before it is first written: faulted in by one thread as it
// writes, its page faults took longer than the writing itself. Only the
// pages wholly inside are touched, at least `min_pages` a thread; below
// that, or with no threads, the writes fault them in as before.
inline void fault_in(void* room, std::size_t bytes, std::size_t min_pages = 512) {
#if defined(__EMSCRIPTEN__)
  (void)room;
  (void)bytes;
  (void)min_pages;
#else
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(room) + page - 1) & ~(page - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~(page - 1);
  if (e <= b) return;
  const std::size_t pages = (e - b) / page;
  const std::size_t parts = parallel::parts_for(pages, min_pages);
  if (parts <= 1) return;
  parallel::run_parts(parts, [&](std::size_t k) {
    auto* from = reinterpret_cast<unsigned char*>(b + parallel::part_begin(pages, parts, k) * page);
    auto* to = reinterpret_cast<unsigned char*>(b + parallel::part_begin(pages, parts, k + 1) * page);
#ifdef MADV_POPULATE_WRITE
    if (::madvise(from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0) return;
#endif
    for (unsigned char* q = from; q < to; q += page) *q = 0;  // nothing is there yet
  });
#endif
}

// v = n copies of `value` in fresh room whose pages are faulted in on
// threads first (fault_in), for the megabytes a single thread fills.
template <class T>
void assign_fresh(std::vector<T>& v, std::size_t n, const T& value) {
  v.clear();
  v.reserve(n);
  fault_in(v.data(), n * sizeof(T), 64);
  v.assign(n, value);
}

}  // namespace orvane::heap_room
