#include "base/page_text.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// Freed rooms kept for the next texts of about their size: fresh pages
// cost each their fault and zeroing, which took longer than writing the
// rows into them. Let go once kept unused for a while.
struct Room {
  char* data;
  std::size_t capacity;
  Clock::time_point freed;
  bool matched = false;  // readied for a lent room dropped since
};
constexpr std::size_t kMostKept = std::size_t{128} << 20;
constexpr std::size_t kMostWanted = 4096;
// Rooms go by whole 64 KiB, so that texts of about one size share them.
constexpr std::size_t kRoomStep = std::size_t{64} << 10;

struct Rooms {
  // Room for as many rooms as the cap lets both lists hold, and for as
  // many wanted sizes as are noted: a text dropped (in a destructor) then
  // never has to allocate.
  Rooms() {
    kept.reserve(kMostKept / kRoomStep);
    lent.reserve(kMostKept / kRoomStep);
    wanted.reserve(kMostWanted);
  }
  std::mutex mu;
  std::vector<Room> kept;
  // Rooms dropped after they were lent: their pages still ours to let go
  // of before they serve again.
  std::vector<Room> lent;
  std::size_t bytes = 0;  // of both
  // The sizes of the lent rooms dropped since the last readying.
  std::vector<std::size_t> wanted;
};

// The smallest of `rooms` that holds `capacity` bytes, if not over twice
// that.
std::vector<Room>::iterator best_fit(std::vector<Room>& rooms, std::size_t capacity, bool unmatched = false) {
  auto best = rooms.end();
  for (auto it = rooms.begin(); it != rooms.end(); ++it)
    if (it->capacity >= capacity && it->capacity <= 2 * capacity && (!unmatched || !it->matched) &&
        (best == rooms.end() || it->capacity < best->capacity))
      best = it;
  return best;
}

Rooms& rooms() {
  static Rooms* r = new Rooms;  // never destroyed: texts may be dropped as the process ends
  return *r;
}

char* map_room(std::size_t capacity) {
#if defined(__linux__)
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
#else
  return new char[capacity];
#endif
}

void unmap_room(char* data, std::size_t capacity) {
#if defined(__linux__)
  (void)::munmap(data, capacity);
#else
  (void)capacity;
  delete[] data;
#endif
}

// The room's pages let go, its addresses kept: false where that can't be
// done, and the room must not be used again.
bool drop_pages(char* data, std::size_t capacity) {
#if defined(__linux__)
  return ::madvise(data, capacity, MADV_DONTNEED) == 0;
#else
  (void)data;
  (void)capacity;
  return false;
#endif
}

// Fresh pages put in the room ahead of its writing; false where the
// system can't or won't (short of memory), and no room is readied again.
std::atomic<bool> can_fill{true};
bool fill_pages(char* data, std::size_t capacity) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (!can_fill.load(std::memory_order_relaxed)) return false;
  if (::madvise(data, capacity, MADV_POPULATE_WRITE) == 0) return true;
  can_fill.store(false, std::memory_order_relaxed);
  return false;
#else
  (void)data;
  (void)capacity;
  return false;
#endif
}

std::size_t capacity_for(std::size_t size) { return (size + kRoomStep - 1) / kRoomStep * kRoomStep; }

}  // namespace

PageText::PageText(std::size_t size) : size_(size) {
  if (size == 0) return;
  capacity_ = capacity_for(size);
  Rooms& r = rooms();
  bool lent = false;
  {
    std::lock_guard<std::mutex> hold(r.mu);
    std::vector<Room>* from = &r.kept;
    auto best = best_fit(r.kept, capacity_);
    if (best == r.kept.end()) {
      from = &r.lent;
      best = best_fit(r.lent, capacity_);
    }
    if (best != from->end()) {
      data_ = best->data;
      capacity_ = best->capacity;
      r.bytes -= best->capacity;
      lent = from == &r.lent;
      from->erase(best);
    }
  }
  if (data_) {
    if (!lent || drop_pages(data_, capacity_)) return;
    unmap_room(data_, capacity_);
    capacity_ = capacity_for(size);
  }
  data_ = map_room(capacity_);
}

PageText::~PageText() { release(); }

PageText::PageText(PageText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      lent_(other.lent_.exchange(false, std::memory_order_relaxed)) {}

PageText& PageText::operator=(PageText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    lent_.store(other.lent_.exchange(false, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

void PageText::release() {
  if (!data_) return;
  Rooms& r = rooms();
  // A lent room's pages stay with whatever holds them: the room lets go of
  // them and keeps its addresses, which fresh pages fill before it is
  // written again (when idle, or when taken). Unmapping it and mapping
  // another took the address space's lock for writing, twice a run,
  // against every thread faulting pages in.
  const bool lent = lent_.exchange(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(r.mu);
    // A lent run written anew is one the next answer may write anew too: a
    // room of its size is readied for it. Up to as many as a big answer
    // has, as a session never idle readies none.
    if (lent && r.wanted.size() < kMostWanted) r.wanted.push_back(capacity_);
    if (r.bytes + capacity_ <= kMostKept) {
      (lent ? r.lent : r.kept).push_back({data_, capacity_, Clock::now()});
      r.bytes += capacity_;
      data_ = nullptr;
    }
  }
  if (data_) unmap_room(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool PageText::ready_one() {
  Rooms& r = rooms();
  Room room{};
  bool was_lent = false;
  {
    std::lock_guard<std::mutex> hold(r.mu);
    if (!r.lent.empty()) {
      room = r.lent.back();
      r.lent.pop_back();
      was_lent = true;
    } else if (!can_fill.load(std::memory_order_relaxed)) {
      r.wanted.clear();
      return false;
    } else {
      // A ready room for each lent room dropped since, of its size; one
      // mapped anew where none is left, as far as the rooms kept may go.
      for (;;) {
        if (r.wanted.empty()) {
          for (Room& k : r.kept) k.matched = false;
          return false;
        }
        const std::size_t capacity = r.wanted.back();
        r.wanted.pop_back();
        if (auto fit = best_fit(r.kept, capacity, true); fit != r.kept.end()) {
          fit->matched = true;
          continue;
        }
        if (r.bytes + capacity > kMostKept) continue;
        r.bytes += capacity;
        room = {nullptr, capacity, Clock::now(), true};
        break;
      }
    }
  }
  if (!room.data) {
    try {
      room.data = map_room(room.capacity);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> hold(r.mu);
      r.bytes -= room.capacity;
      return false;
    }
  }
  if (was_lent && !drop_pages(room.data, room.capacity)) {
    unmap_room(room.data, room.capacity);
    std::lock_guard<std::mutex> hold(r.mu);
    r.bytes -= room.capacity;
    return true;
  }
  const bool filled = fill_pages(room.data, room.capacity);
  std::lock_guard<std::mutex> hold(r.mu);
  r.kept.push_back(room);  // if unfilled, its text faults its pages in
  return was_lent || filled;
}

std::size_t PageText::let_go_idle(Clock::time_point now, std::chrono::steady_clock::duration idle) {
  std::vector<Room> gone;
  std::size_t left = 0;
  {
    Rooms& r = rooms();
    std::lock_guard<std::mutex> hold(r.mu);
    for (std::vector<Room>* list : {&r.kept, &r.lent})
      for (auto it = list->begin(); it != list->end();) {
        if (now - it->freed >= idle) {
          r.bytes -= it->capacity;
          gone.push_back(*it);
          it = list->erase(it);
        } else {
          ++it;
        }
      }
    left = r.bytes;
  }
  for (const Room& room : gone) unmap_room(room.data, room.capacity);
  return left;
}

}  // namespace orvane
