// A file mapped for reading in place, kept safe to read when it is cut
// short or written under the mapping.
//
// Reading a file of tens of megabytes into fresh memory costs a fresh
// process more than anything it does with the bytes: every page is
// allocated and zeroed, then copied into. The file's own pages are in the
// page cache already. Two things make a plain mapping unsafe: a page past
// a cut made under it kills the reader (SIGBUS), and a write under it
// changes bytes after they were checked. Here a page past a cut reads as
// zeros and marks the mapping cut, and changed() compares the file as it
// is now with the file as it was mapped, so a reader that asks both once
// it has read everything it keeps knows whether what it read is the file
// it checked.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace orvane::mapped_read {

class Mapping {
 public:
  // `size` bytes of `fd` from its start, read only; null when the system
  // gives no mapping (the caller reads the file instead). The pages are
  // faulted in ahead on the walks' threads.
  static std::unique_ptr<Mapping> of(int fd, std::size_t size);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Whether a page was found cut off (it read as zeros), or the file's
  // length, modification time or identity differ from when it was mapped.
  bool changed() const;

  // The pages in [from, to) let go (read again from the file if asked for).
  void release(std::size_t from, std::size_t to);

 private:
  Mapping() = default;
  int fd_ = -1;
  struct stat st_ {};
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // in the table the SIGBUS handler reads
};

}  // namespace orvane::mapped_read
