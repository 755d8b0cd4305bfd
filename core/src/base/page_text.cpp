#include "base/page_text.h"

#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvane {

PageText::PageText(std::size_t size) : size_(size) {
  if (size == 0) return;
#if defined(__linux__)
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
#else
  data_ = new char[size];
#endif
}

PageText::~PageText() { release(); }

PageText::PageText(PageText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageText& PageText::operator=(PageText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageText::release() {
  if (!data_) return;
#if defined(__linux__)
  (void)::munmap(data_, size_);
#else
  delete[] data_;
#endif
  data_ = nullptr;
  size_ = 0;
}

}  // namespace orvane
