// Locks, snoozes and the run history of items: the read side the item
// view and the serving operations use, and the writes that change them
// (store/serving/locks.cpp).
#pragma once

#include "store/store.h"

namespace orvane::locks {

// Locks, snoozes and the run history (read side).
struct RunState {
  std::uint32_t failures = 0;
  std::optional<std::int64_t> last_failure_at;
  std::optional<std::int64_t> third_failure_at;
  std::optional<std::string> last_message;
};

std::optional<Lock> lock_of(const Store& store, std::string_view id, std::int64_t now);

// A lock the caller took; outside session mode any lock of this device.
bool owns_lock(const Store& store, const Caller& caller, const Lock& lock);

std::optional<Snooze> snooze_of(const Store& store, std::string_view id, std::int64_t now);

RunState run_state(const Store& store, std::string_view id, std::int64_t now);

// Takes the item's lock until `until`, replacing any lock it has; gives
// the new token. Only the occurrence its series serves may be locked.
Result<std::string> set_lock(Store& store, std::string_view id, std::int64_t until);

// Clears the lock facts (and hands over the pending run usage).
Result<void> clear_lock(Store& store, std::string_view id);

// Clears the active lock when `token` is its holder or the lock is ours.
Result<void> release_lock(Store& store, std::string_view id, std::optional<std::string_view> token);

Result<void> snooze(Store& store, std::string_view id, std::int64_t until, std::optional<std::string_view> reason);

Result<void> wake(Store& store, std::string_view id);

}  // namespace orvane::locks
