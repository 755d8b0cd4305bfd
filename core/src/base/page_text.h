// Bytes in pages of their own, mapped for them alone: a big text kept for a
// while (a kept answer's written rows) goes back to the system whole once
// dropped and left unused, whichever thread's heap would have kept its
// room. Dropped rooms serve the next texts of about their size until then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvane {

class PageText {
 public:
  PageText() = default;
  // Room for `size` bytes, not yet written.
  explicit PageText(std::size_t size);
  ~PageText();
  PageText(PageText&& other) noexcept;
  PageText& operator=(PageText&& other) noexcept;
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // Its pages were handed to a reader that holds them as they are (a pipe
  // that took them rather than a copy): dropped, the room lets go of them
  // before it serves a later text, so what still holds them reads them
  // unchanged.
  void lend() const noexcept { lent_.store(true, std::memory_order_relaxed); }

  // Readies one room for a next text while nothing waits: a dropped lent
  // room lets go of the pages it lent, a room with no pages of its own gets
  // fresh ones, and each lent room dropped since is matched by a ready room
  // of its size, so the texts written next fault none. False once none is
  // left to ready.
  static bool ready_one();

  // Unmaps the rooms dropped `idle` or longer before `now`; the bytes
  // still kept.
  static std::size_t let_go_idle(std::chrono::steady_clock::time_point now,
                                 std::chrono::steady_clock::duration idle);

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  mutable std::atomic<bool> lent_{false};
};

}  // namespace orvane
