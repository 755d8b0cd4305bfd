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
};
constexpr std::size_t kMostKept = std::size_t{128} << 20;

struct Rooms {
  std::mutex mu;
  std::vector<Room> kept;
  std::size_t bytes = 0;
};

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

// Rooms go by whole 64 KiB, so that texts of about one size share them.
std::size_t capacity_for(std::size_t size) {
  constexpr std::size_t kStep = std::size_t{64} << 10;
  return (size + kStep - 1) / kStep * kStep;
}

}  // namespace

PageText::PageText(std::size_t size) : size_(size) {
  if (size == 0) return;
  capacity_ = capacity_for(size);
  {
    Rooms& r = rooms();
    std::lock_guard<std::mutex> hold(r.mu);
    // The smallest kept room that holds it, if not over twice its size.
    auto best = r.kept.end();
    for (auto it = r.kept.begin(); it != r.kept.end(); ++it)
      if (it->capacity >= capacity_ && it->capacity <= 2 * capacity_ &&
          (best == r.kept.end() || it->capacity < best->capacity))
        best = it;
    if (best != r.kept.end()) {
      data_ = best->data;
      capacity_ = best->capacity;
      r.bytes -= best->capacity;
      r.kept.erase(best);
      return;
    }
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
  if (!lent_.exchange(false, std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> hold(r.mu);
    if (r.bytes + capacity_ <= kMostKept) {
      r.kept.push_back({data_, capacity_, Clock::now()});
      r.bytes += capacity_;
      data_ = nullptr;
    }
  }
  if (data_) unmap_room(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

std::size_t PageText::let_go_idle(Clock::time_point now, std::chrono::steady_clock::duration idle) {
  std::vector<Room> gone;
  std::size_t left = 0;
  {
    Rooms& r = rooms();
    std::lock_guard<std::mutex> hold(r.mu);
    for (auto it = r.kept.begin(); it != r.kept.end();) {
      if (now - it->freed >= idle) {
        r.bytes -= it->capacity;
        gone.push_back(*it);
        it = r.kept.erase(it);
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
