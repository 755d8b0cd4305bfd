#include "log/mapped_read.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/parallel.h"

namespace orvane::mapped_read {

namespace {

// The mappings the SIGBUS handler may mend: read from a signal handler,
// so plain atomics, a few slots, taken and given back under a mutex.
struct Span {
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> cut{false};
};
constexpr int kSpans = 16;
Span g_spans[kSpans];
std::mutex g_spans_mu;
std::uintptr_t g_page = 4096;
struct sigaction g_before {};

// A page of ours past a cut: replaced by a page of zeros, the mapping
// marked cut, and the read goes on. Anything else goes as it would have:
// the handler before is put back and the fault happens again under it.
void on_bus(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Span& s : g_spans) {
    const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
    if (b == 0 || at < b || at >= s.end.load(std::memory_order_acquire)) continue;
    void* page = reinterpret_cast<void*>(at & ~(g_page - 1));
    if (::mmap(page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      s.cut.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  ::sigaction(SIGBUS, &g_before, nullptr);
}

bool handler_installed() {
  static const bool installed = [] {
    g_page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &g_before) == 0;
  }();
  return installed;
}

// A write or a cut moves the modification time; the change time moves
// with an unlink too, which leaves the bytes as they were.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::unique_ptr<Mapping> Mapping::of(int fd, std::size_t size) {
  if (size == 0 || !handler_installed()) return nullptr;
  std::unique_ptr<Mapping> m(new Mapping());
  if (::fstat(fd, &m->st_) != 0 || static_cast<std::uint64_t>(m->st_.st_size) != size) return nullptr;
  {
    const std::lock_guard<std::mutex> hold(g_spans_mu);
    for (int i = 0; i < kSpans && m->slot_ < 0; ++i)
      if (g_spans[i].begin.load(std::memory_order_relaxed) == 0) m->slot_ = i;
    if (m->slot_ < 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      m->slot_ = -1;
      return nullptr;
    }
    m->data_ = static_cast<const char*>(p);
    m->size_ = size;
    Span& s = g_spans[m->slot_];
    s.cut.store(false, std::memory_order_relaxed);
    s.end.store(reinterpret_cast<std::uintptr_t>(p) + size, std::memory_order_release);
    s.begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
  }
  m->fd_ = ::dup(fd);
#ifdef MADV_POPULATE_READ
  // Faulted in by one call a block, on the walks' threads, where a fault a
  // page as the readers come to them would cost most of the reading.
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  const std::size_t blocks = (size + kBlock - 1) / kBlock;
  parallel::run_parts(std::min(blocks, parallel::cores()), [&](std::size_t k) {
    const std::size_t parts = std::min(blocks, parallel::cores());
    for (std::size_t b = parallel::part_begin(blocks, parts, k); b < parallel::part_begin(blocks, parts, k + 1); ++b) {
      const std::size_t n = std::min(kBlock, size - b * kBlock);
      (void)::madvise(const_cast<char*>(m->data_) + b * kBlock, n, MADV_POPULATE_READ);
    }
  });
#endif
  return m;
}

Mapping::~Mapping() {
  if (slot_ >= 0) {
    const std::lock_guard<std::mutex> hold(g_spans_mu);
    g_spans[slot_].begin.store(0, std::memory_order_release);
    g_spans[slot_].end.store(0, std::memory_order_release);
  }
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

bool Mapping::changed() const {
  if (g_spans[slot_].cut.load(std::memory_order_acquire)) return true;
  struct stat now {};
  return fd_ < 0 || ::fstat(fd_, &now) != 0 || !same_file(st_, now);
}

void Mapping::release(std::size_t from, std::size_t to) {
  from = (from + g_page - 1) & ~(g_page - 1);
  to = std::min(to, size_) & ~(g_page - 1);
  if (from < to) (void)::madvise(const_cast<char*>(data_) + from, to - from, MADV_DONTNEED);
}

}  // namespace orvane::mapped_read
