#include "base/spare_room.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::spare_room {

namespace {

using Clock = std::chrono::steady_clock;

// Smaller room is cheap to take fresh.
constexpr std::size_t kLeast = std::size_t{4} << 20;
constexpr std::size_t kMostRooms = 4;
constexpr std::size_t kMostBytes = std::size_t{192} << 20;

struct Room {
  std::string text;
  Clock::time_point given;
};

struct Kept {
  std::mutex mu;
  std::vector<Room> rooms;  // smallest first
  std::size_t bytes = 0;
  // The thread that lets idle rooms go runs while any room is kept.
  bool sweeping = false;
  std::condition_variable wake;  // only waited on: a room given back is younger than those kept
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: answers may be given back as the process ends
  return *k;
}

// Takes the idle rooms out of `k` (its lock held) into `out`.
void take_idle(Kept& k, Clock::time_point now, std::vector<Room>& out) {
  for (auto it = k.rooms.begin(); it != k.rooms.end();) {
    if (now - it->given >= kIdle) {
      k.bytes -= it->text.capacity();
      out.push_back(std::move(*it));
      it = k.rooms.erase(it);
    } else {
      ++it;
    }
  }
}

void sweep() {
  Kept& k = kept();
  std::unique_lock<std::mutex> hold(k.mu);
  while (!k.rooms.empty()) {
    Clock::time_point oldest = k.rooms.front().given;
    for (const Room& r : k.rooms) oldest = std::min(oldest, r.given);
    k.wake.wait_until(hold, oldest + kIdle);
    std::vector<Room> idle;
    take_idle(k, Clock::now(), idle);
    if (idle.empty()) continue;
    hold.unlock();
    idle.clear();
    return_pages();
    hold.lock();
  }
  k.sweeping = false;
}

}  // namespace

// Freed rooms of the heap's own (below the size it maps apart) stay with
// the process unless the heap is trimmed.
void return_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::string take(std::size_t bytes) {
  if (bytes < kLeast) return {};
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.mu);
  auto fit = std::find_if(k.rooms.begin(), k.rooms.end(), [bytes](const Room& r) { return r.text.capacity() >= bytes; });
  if (fit == k.rooms.end()) return {};
  std::string room = std::move(fit->text);
  k.rooms.erase(fit);
  k.bytes -= room.capacity();
  room.clear();
  return room;
}

void give_back(std::string&& text) {
  const std::size_t cap = text.capacity();
  if (cap < kLeast || cap > kMostBytes) return;
  std::vector<Room> dropped;
  bool start = false;
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> hold(k.mu);
    auto at = std::find_if(k.rooms.begin(), k.rooms.end(), [cap](const Room& r) { return r.text.capacity() > cap; });
    k.rooms.insert(at, Room{std::move(text), Clock::now()});
    k.bytes += cap;
    // Over the cap, the smallest rooms go (freed outside the lock).
    while (k.rooms.size() > kMostRooms || k.bytes > kMostBytes) {
      k.bytes -= k.rooms.front().text.capacity();
      dropped.push_back(std::move(k.rooms.front()));
      k.rooms.erase(k.rooms.begin());
    }
    start = !k.rooms.empty() && !k.sweeping;
    if (start) k.sweeping = true;
  }
  if (!start) return;
  try {
    std::thread(sweep).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the rooms stay until taken, as before.
    Kept& k = kept();
    std::lock_guard<std::mutex> hold(k.mu);
    k.sweeping = false;
  }
}

bool reserve(std::string& out, std::size_t bytes) {
  if (out.capacity() >= bytes) return false;
  std::string room = take(bytes);
  if (room.capacity() < bytes) {
    out.reserve(bytes);
    return false;
  }
  room.append(out);
  out.swap(room);
  return true;
}

std::size_t let_go_idle(Clock::time_point now) {
  Kept& k = kept();
  std::vector<Room> idle;
  std::size_t left = 0;
  {
    std::lock_guard<std::mutex> hold(k.mu);
    take_idle(k, now, idle);
    left = k.bytes;
  }
  if (!idle.empty()) {
    idle.clear();
    return_pages();
  }
  return left;
}

}  // namespace orvane::spare_room
