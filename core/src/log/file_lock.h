// The one cross-process lock of every program: a whole-file advisory lock
// (flock) on a lock file, shared or exclusive. The console program and the
// desktop both lock through this helper, so each sees the other's locks;
// POSIX record locks (fcntl) would not be seen by flock holders. The file
// journal also locks its device files through it while it appends.
//
// The lock lives as long as the FileLock object: it ends when the object is
// destroyed or released, or when the process dies. The lock file's content
// is never read or written; it is created when missing, never truncated and
// never deleted.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace orvane {

enum class LockMode { Shared, Exclusive };

class FileLock {
 public:
  // Opens `path` for writing (created when missing) and locks it whole,
  // waiting without limit until the lock is granted. Fails with the Journal
  // kind carrying the system's message.
  static Result<FileLock> acquire(const std::string& path, LockMode mode);

  // The same without waiting: none when another holder keeps a conflicting
  // lock; an error for every other failure (the file cannot be opened ...).
  static Result<std::optional<FileLock>> try_acquire(const std::string& path, LockMode mode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Ends the lock now (closes the file). Idempotent.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane
