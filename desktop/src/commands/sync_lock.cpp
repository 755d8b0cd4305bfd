/*
 * Pairs one file lock with a numbered token under a mutex, so a late release from an earlier
 * holder cannot drop a newer hold.
 */
#include "commands/sync_lock.h"

namespace orvane::desktop {

std::optional<std::uint64_t> Lock::acquire() {
  std::lock_guard<std::mutex> hold(lock_);
  const std::uint64_t t = ++counter_;
  if (hold_) return std::nullopt;
  auto taken = FileLock::try_acquire((data_dir_ / "sync.lock").string(), LockMode::Exclusive);
  if (!taken.ok() || !taken.value()) return std::nullopt;
  hold_ = std::move(*taken.value());
  token_ = t;
  return t;
}

void Lock::release(std::uint64_t token) {
  std::lock_guard<std::mutex> hold(lock_);
  // With hold 3 current, release(1) does nothing.
  if (hold_ && token == token_) hold_.reset();
}

}  // namespace orvane::desktop
