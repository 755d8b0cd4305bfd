/*
 * Keeps blobs in a map shared by all copies of a handle and queues the newly put ones for the host
 * to collect. Bytes enter by put, which also queues them, or by load, which does not; drain_new
 * empties the queue but leaves the map alone. The map and the queue have separate locks, and put
 * takes the map's first, then the queue's, an order new code must keep to avoid a deadlock.
 */
#include "cloud/blobs.h"

#include <map>

#include "base/digest.h"

namespace orvane {

struct MemoryBlobs::Shared {
  std::mutex held_lock;
  std::map<std::string, std::string, std::less<>> held;
  std::mutex queue_lock;
  std::vector<std::pair<std::string, std::string>> queue;
};

MemoryBlobs::MemoryBlobs() : s_(std::make_shared<Shared>()) {}

Result<void> MemoryBlobs::put(std::string_view hash, std::string_view bytes) {
  std::lock_guard held(s_->held_lock);
  auto it = s_->held.find(hash);
  // A held blob stays, unless the host loaded it damaged and these bytes
  // are whole: then they take its place and go to the host.
  if (it != s_->held.end() && (blobs::content_hash(it->second) == hash || blobs::content_hash(bytes) != hash))
    return {};
  s_->held.insert_or_assign(std::string(hash), std::string(bytes));
  std::lock_guard queue(s_->queue_lock);
  s_->queue.emplace_back(std::string(hash), std::string(bytes));
  return {};
}

Result<std::optional<std::string>> MemoryBlobs::read(std::string_view hash) {
  std::lock_guard held(s_->held_lock);
  auto it = s_->held.find(hash);
  if (it == s_->held.end()) return std::optional<std::string>();
  // Returns a copy made under the lock, so a later put or load cannot change what the caller
  // reads.
  return std::optional<std::string>(it->second);
}

void MemoryBlobs::load(std::string_view hash, std::string bytes) {
  std::lock_guard held(s_->held_lock);
  s_->held.insert_or_assign(std::string(hash), std::move(bytes));
}

std::vector<std::pair<std::string, std::string>> MemoryBlobs::drain_new() {
  std::lock_guard queue(s_->queue_lock);
  return std::exchange(s_->queue, {});
}

namespace blobs {

std::string content_hash(std::string_view bytes) { return digest::sha256_hex(bytes); }

bool is_reference(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<void> put_checked(Blobs& keeper, std::string_view hash, std::string_view bytes) {
  if (content_hash(bytes) != hash)
    return Error::sync("blob " + std::string(hash) + ": content does not match its hash");
  return keeper.put(hash, bytes);
}

}  // namespace blobs

}  // namespace orvane
