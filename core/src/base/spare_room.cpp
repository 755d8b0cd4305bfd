#include "base/spare_room.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvane::spare_room {

namespace {

// Smaller room is cheap to take fresh.
constexpr std::size_t kLeast = std::size_t{4} << 20;
constexpr std::size_t kMostRooms = 4;
constexpr std::size_t kMostBytes = std::size_t{192} << 20;

struct Kept {
  std::mutex mu;
  std::vector<std::string> rooms;  // smallest first
  std::size_t bytes = 0;
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: answers may be given back as the process ends
  return *k;
}

}  // namespace

std::string take(std::size_t bytes) {
  if (bytes < kLeast) return {};
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.mu);
  auto fit = std::find_if(k.rooms.begin(), k.rooms.end(), [bytes](const std::string& r) { return r.capacity() >= bytes; });
  if (fit == k.rooms.end()) return {};
  std::string room = std::move(*fit);
  k.rooms.erase(fit);
  k.bytes -= room.capacity();
  room.clear();
  return room;
}

void give_back(std::string&& text) {
  const std::size_t cap = text.capacity();
  if (cap < kLeast || cap > kMostBytes) return;
  std::vector<std::string> dropped;
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> hold(k.mu);
    auto at = std::find_if(k.rooms.begin(), k.rooms.end(), [cap](const std::string& r) { return r.capacity() > cap; });
    k.rooms.insert(at, std::move(text));
    k.bytes += cap;
    // Over the cap, the smallest rooms go (freed outside the lock).
    while (k.rooms.size() > kMostRooms || k.bytes > kMostBytes) {
      k.bytes -= k.rooms.front().capacity();
      dropped.push_back(std::move(k.rooms.front()));
      k.rooms.erase(k.rooms.begin());
    }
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

}  // namespace orvane::spare_room
