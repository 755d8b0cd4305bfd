// The desktop's hold on the data folder's "sync.lock", taken for the web
// interface around each cloud pass with the same whole-file lock the
// runner takes, never waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "log/file_lock.h"

namespace orvane::desktop {

class Lock {
 public:
  explicit Lock(std::filesystem::path data) : data_dir_(std::move(data)) {}

  // A new token while this program holds the file lock, or none: another
  // process holds it, this program already holds it (a second pass must
  // not run beside the first), or the file cannot be locked at all (a
  // pass then would not exclude the runner's).
  std::optional<std::uint64_t> acquire();
  // Gives the file lock back when `token` is the current hold's; any other
  // token changes nothing.
  void release(std::uint64_t token);

 private:
  std::mutex lock_;
  const std::filesystem::path data_dir_;
  std::uint64_t counter_ = 0;
  std::uint64_t token_ = 0;
  std::optional<FileLock> hold_;
};

}  // namespace orvane::desktop
