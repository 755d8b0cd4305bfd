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
#include <new>
#include <utility>
#include <vector>

#include "base/parallel.h"

#if !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::heap_room {

inline void make(std::size_t bytes) {
  constexpr std::size_t kPiece = std::size_t{120} << 10;  // below the mmap threshold
  if (bytes < 2 * kPiece) return;
  std::vector<void*> pieces;
  pieces.reserve(bytes / kPiece + 1);
  for (std::size_t got = 0; got < bytes; got += kPiece) pieces.push_back(std::malloc(kPiece));
  // In the order taken, so they join the arena's top once, at the last.
  for (void* p : pieces) std::free(p);
}

#if !defined(__EMSCRIPTEN__)
// The pages wholly inside [room, room + bytes): [b, e), empty when none.
struct Pages {
  std::uintptr_t page, b, e;
};
inline Pages pages_inside(void* room, std::size_t bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(room);
  return {page, (at + page - 1) & ~(page - 1), (at + bytes) & ~(page - 1)};
}
#endif

// The pages wholly inside fresh room (nothing constructed there yet)
// faulted in by one call, on this thread; where the kernel can't, the
// writes fault them in as before.
inline void populate(void* room, std::size_t bytes) {
#if defined(__EMSCRIPTEN__) || !defined(MADV_POPULATE_WRITE)
  (void)room;
  (void)bytes;
#else
  const Pages in = pages_inside(room, bytes);
  if (in.e > in.b) (void)::madvise(reinterpret_cast<void*>(in.b), in.e - in.b, MADV_POPULATE_WRITE);
#endif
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
  const Pages in = pages_inside(room, bytes);
  const std::uintptr_t page = in.page, b = in.b, e = in.e;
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

// The pages wholly inside room whose contents are done with (nothing left
// in it to destroy), given back before it is freed: a heap keeps a freed
// block's pages in memory until it hands the block out again, and the
// pieces a load's readers filled, freed into their threads' heaps as the
// fold emptied them, stayed there to the load's end (some 7 MiB of a fresh
// open's peak at 100,000 tasks). Its bytes read as zeros after; the heap's
// own words, outside the whole pages, are kept. Below 64 KiB, nothing.
inline void let_go(void* room, std::size_t bytes) {
#if defined(__EMSCRIPTEN__) || !defined(MADV_DONTNEED)
  (void)room;
  (void)bytes;
#else
  if (bytes < (std::size_t{64} << 10)) return;
  const Pages in = pages_inside(room, bytes);
  if (in.e > in.b) (void)::madvise(reinterpret_cast<void*>(in.b), in.e - in.b, MADV_DONTNEED);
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

// Room for a while that goes back to the system the moment it goes: from
// `kOwnPagesFrom` bytes on in pages mapped for it alone, where a heap
// would keep it in memory as a hole below what was taken after it.
// Smaller room, and all of it with no mmap, comes from the heap.
class OwnPages {
 public:
  static constexpr std::size_t kOwnPagesFrom = std::size_t{256} << 10;
  OwnPages() = default;
  explicit OwnPages(std::size_t bytes) : size_(bytes) {
#if !defined(__EMSCRIPTEN__)
    if (bytes >= kOwnPagesFrom) {
      void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        p_ = p;
        mapped_ = true;
        return;
      }
    }
#endif
    p_ = ::operator new(bytes);
  }
  ~OwnPages() { release(); }
  OwnPages(OwnPages&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), size_(std::exchange(o.size_, 0)), mapped_(o.mapped_) {}
  OwnPages& operator=(OwnPages&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      size_ = std::exchange(o.size_, 0);
      mapped_ = o.mapped_;
    }
    return *this;
  }
  OwnPages(const OwnPages&) = delete;
  OwnPages& operator=(const OwnPages&) = delete;
  void* data() const { return p_; }

 private:
  void release() {
    if (!p_) return;
#if !defined(__EMSCRIPTEN__)
    if (mapped_) {
      ::munmap(p_, size_);
      p_ = nullptr;
      return;
    }
#endif
    ::operator delete(p_);
    p_ = nullptr;
  }
  void* p_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// The room freed in every heap given back to the system, but for `keep`
// bytes at the top of the main one. glibc keeps the arena of a thread that
// ended, with all it freed there still in memory, for a thread started
// later: threads that read a journal and are gone leave the pieces they
// read into so (a tenth of an open's peak at a million facts), which the
// steps after the read, on the threads that stay, never reuse. About 2 ms
// for those tens of megabytes. With another allocator it does nothing.
inline void give_back_freed(std::size_t keep) {
#if defined(__GLIBC__)
  (void)::malloc_trim(keep);
#else
  (void)keep;
#endif
}

}  // namespace orvane::heap_room
