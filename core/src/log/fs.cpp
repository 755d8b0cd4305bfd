/*
 * Reads files whole and replaces them by way of a temporary sibling. write_atomic chains the
 * steps: write_synced puts the bytes on disk, then rename_over swaps the name, and that order
 * keeps a crash from leaving the new name on unwritten data. Failures carry the message for errno,
 * and descriptors are closed on those paths too.
 */
#include "log/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/fd_io.h"

namespace orvane::fs {

namespace {

using fdio::open_retry;
using fdio::sys_error;
using fdio::write_all;

Result<std::string> read_fd(int fd) {
  std::string out;
  struct stat st {};
  // The size is only a hint for the reservation: reading goes on until read gives 0, so a file
  // that grows meanwhile or reports length 0 is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", the current folder.
std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::string& path) {
  int fd = open_retry(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sys_error();
  }
  auto r = read_fd(fd);
  ::close(fd);
  if (!r.ok()) return std::move(r).failure();
  return std::optional<std::string>(std::move(r).value());
}

Result<std::string> read_file(const std::string& path) {
  int fd = open_retry(path.c_str(), O_RDONLY);
  if (fd < 0) return sys_error();
  auto r = read_fd(fd);
  ::close(fd);
  return r;
}

Result<void> write_synced(const std::string& path, std::string_view data) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return sys_error();
  auto w = write_all(fd, data);
  if (w.ok() && ::fsync(fd) != 0) w = sys_error();
  // Closed even after a failure, but the first error is the one returned.
  if (::close(fd) != 0 && w.ok()) w = sys_error();
  return w;
}

Result<void> rename_over(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_error();
  // The rename itself survives a power cut only once the folder is flushed;
  // a folder that cannot be opened for that is no reason to fail.
  int dir = open_retry(parent_of(to).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> write_atomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  auto w = write_synced(tmp, data);
  if (!w.ok()) {
    ::unlink(tmp.c_str());
    return w;
  }
  auto r = rename_over(tmp, path);
  // rename_over fails only when the rename itself did, so the temporary file is still there to
  // remove.
  if (!r.ok()) ::unlink(tmp.c_str());
  return r;
}

Result<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys_error();
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace orvane::fs
