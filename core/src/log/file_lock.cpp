/*
 * Opens the lock file, asks flock for the lock and on success hands the descriptor to a FileLock,
 * whose release closes it. Each call opens the file anew, so two locks on one path conflict even
 * within one process unless both are shared. Without a lock the descriptor is closed before
 * returning.
 */
#include "log/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

namespace {

Error sys_error() { return Error::journal(std::strerror(errno)); }

Result<int> open_lock_file(const std::string& path) {
  int fd;
  do {
    // Without O_CLOEXEC a program started by exec would keep the descriptor, and with it the lock,
    // after release.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return sys_error();
  return fd;
}

// 0 locked, 1 busy (only without waiting), -1 error (errno set).
int lock_fd(int fd, LockMode mode, bool wait) {
  int op = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return 0;
    if (errno == EINTR) continue;
    if (!wait && errno == EWOULDBLOCK) return 1;
    return -1;
  }
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, LockMode mode) {
  ORV_ASSIGN(int fd, open_lock_file(path));
  if (lock_fd(fd, mode, true) != 0) {
    Error e = sys_error();
    ::close(fd);
    return e;
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::string& path, LockMode mode) {
  ORV_ASSIGN(int fd, open_lock_file(path));
  int r = lock_fd(fd, mode, false);
  if (r == 0) return std::optional<FileLock>(FileLock(fd));
  // Taken before close, which may change errno; when the lock is merely busy it is dropped.
  Error e = sys_error();
  ::close(fd);
  if (r == 1) return std::optional<FileLock>();
  return e;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor ends the flock
    fd_ = -1;
  }
}

}  // namespace orvane
