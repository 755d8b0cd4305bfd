// Room in this thread's heap ahead of a burst of small allocations.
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
#include <cstdlib>
#include <vector>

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

}  // namespace orvane::heap_room
