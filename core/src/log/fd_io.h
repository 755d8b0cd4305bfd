// Small POSIX file-descriptor helpers shared by the native file code: a
// closing handle, and open/pread/write loops that retry on EINTR and do
// short transfers in full. Failures are the core's Journal errors carrying
// the system's message.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace orvane::fdio {

inline Error sys_error() { return Error::journal(std::strerror(errno)); }
// The same, naming the file or folder it is about.
inline Error sys_error(std::string_view path) {
  const int e = errno;
  return Error::journal(std::string(path) + ": " + std::strerror(e));
}
// An error of an operation on `path`, named by it.
inline Error about(std::string_view path, const Error& e) {
  return Error::journal(std::string(path) + ": " + e.text());
}

// Owns a descriptor; -1 is none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, reporting a failure of the close itself.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

inline int open_retry(const char* path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
inline int open_retry(const std::string& path, int flags, mode_t mode = 0644) {
  return open_retry(path.c_str(), flags, mode);
}

// Reads up to n bytes at off; fewer only at the end of the file.
inline Result<std::size_t> pread_full(int fd, char* out, std::size_t n, std::uint64_t off) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

inline Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace orvane::fdio
