#include "base/spare_room.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "base/page_text.h"

namespace orvane::spare_room {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string room_of(std::size_t bytes, char fill) {
  std::string s;
  s.reserve(bytes);
  s.assign(100, fill);
  return s;
}

// How many kept rooms hold `bytes`, all taken.
std::size_t take_all(std::size_t bytes) {
  std::size_t n = 0;
  while (take(bytes).capacity() >= bytes) ++n;
  return n;
}

// Rooms given back come out emptied, the smallest that fits first; small
// ones are not kept, nor more than a few or past the cap; a reserve keeps
// the text it had.
TEST(SpareRoom, KeepsBigRoomsAndGivesTheSmallestThatFits) {
  take_all(4 * kMiB);
  give_back(room_of(kMiB, 'a'));
  EXPECT_EQ(take_all(kMiB / 2), 0u);
  EXPECT_EQ(take_all(4 * kMiB), 0u);
  EXPECT_LT(take(8 * kMiB).capacity(), 8 * kMiB);

  give_back(room_of(32 * kMiB, 'b'));
  give_back(room_of(8 * kMiB, 'c'));
  std::string first = take(6 * kMiB);
  EXPECT_TRUE(first.empty());
  EXPECT_GE(first.capacity(), 8 * kMiB);
  EXPECT_LT(first.capacity(), 32 * kMiB);
  EXPECT_GE(take(6 * kMiB).capacity(), 32 * kMiB);
  EXPECT_LT(take(6 * kMiB).capacity(), 6 * kMiB);

  for (int i = 0; i < 6; ++i) give_back(room_of(8 * kMiB, 'd'));
  EXPECT_EQ(take_all(8 * kMiB), 4u);
  give_back(room_of(120 * kMiB, 'e'));
  give_back(room_of(100 * kMiB, 'f'));
  EXPECT_EQ(take_all(90 * kMiB), 1u);
  give_back(room_of(400 * kMiB, 'g'));
  EXPECT_EQ(take_all(90 * kMiB), 0u);

  std::string out = "abc";
  EXPECT_FALSE(reserve(out, 16));
  EXPECT_EQ(out, "abc");
  give_back(room_of(8 * kMiB, 'x'));
  EXPECT_TRUE(reserve(out, 6 * kMiB));
  EXPECT_EQ(out, "abc");
  EXPECT_GE(out.capacity(), 8 * kMiB);
  EXPECT_FALSE(reserve(out, 20 * kMiB));
  EXPECT_EQ(out, "abc");
  EXPECT_GE(out.capacity(), 20 * kMiB);
}

// A room kept untaken for a while goes back; one given back since stays,
// and is what a later answer takes.
TEST(SpareRoom, LetsGoOfRoomsKeptUntakenForAWhile) {
  take_all(4 * kMiB);
  give_back(room_of(8 * kMiB, 'a'));
  const auto given = std::chrono::steady_clock::now();
  EXPECT_GE(let_go_idle(given), 8 * kMiB);
  while (std::chrono::steady_clock::now() == given) {
  }
  give_back(room_of(16 * kMiB, 'b'));
  const std::size_t left = let_go_idle(given + kIdle);
  EXPECT_GE(left, 16 * kMiB);
  EXPECT_LT(left, 24 * kMiB);
  EXPECT_EQ(take_all(10 * kMiB), 1u);
  give_back(room_of(16 * kMiB, 'c'));
  EXPECT_EQ(let_go_idle(std::chrono::steady_clock::now() + kIdle), 0u);
  EXPECT_EQ(take_all(4 * kMiB), 0u);
}

}  // namespace
}  // namespace orvane::spare_room

namespace orvane {
namespace {

// A dropped page text's room serves the next one of about its size, never
// one much smaller, and goes back to the system once unused a while.
TEST(PageTextRooms, DroppedRoomsServeTextsOfAboutTheirSizeUntilIdle) {
  using std::chrono::seconds;
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  (void)PageText::let_go_idle(later, seconds(0));
  const char* room = nullptr;
  {
    PageText a(300'000);
    std::memset(a.data(), 'a', a.size());
    room = a.data();
  }
  {
    PageText small(1000);  // far smaller: a room of its own
    EXPECT_NE(small.data(), room);
  }
  {
    PageText b(280'000);
    EXPECT_EQ(b.data(), room);
    EXPECT_EQ(b.size(), 280'000u);
    EXPECT_EQ(b.view().size(), 280'000u);
  }
  EXPECT_GT(PageText::let_go_idle(std::chrono::steady_clock::now(), seconds(10)), 0u);
  EXPECT_EQ(PageText::let_go_idle(later, seconds(10)), 0u);
  PageText moved(5000);
  PageText to = std::move(moved);
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(to.size(), 5000u);
}

#if defined(__linux__)
// A pipe that took a text's pages holds them, not a copy: the room may
// serve the next text, made ready while idle or not, only with pages of
// its own, and the pipe still reads what was lent.
TEST(PageTextRooms, ARoomLentToAPipeReadsTheSameAfterItWasDropped) {
  for (const bool readied : {false, true}) {
    SCOPED_TRACE(readied ? "readied while idle" : "taken as it was dropped");
    (void)PageText::let_go_idle(std::chrono::steady_clock::time_point::max(), std::chrono::seconds(0));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 0);
    const char* room = nullptr;
    {
      PageText a(300'000);
      std::memset(a.data(), 'a', a.size());
      room = a.data();
      a.lend();
      std::size_t left = a.size();
      while (left > 0) {
        iovec part{a.data() + (a.size() - left), left};
        const ssize_t k = ::vmsplice(ends[1], &part, 1, 0);
        ASSERT_GT(k, 0);
        left -= static_cast<std::size_t>(k);
      }
    }
    if (readied) {
      EXPECT_TRUE(PageText::ready_one());
      while (PageText::ready_one()) {
      }
    }
    std::vector<PageText> next;
    for (int i = 0; i < 4; ++i) {
      next.emplace_back(300'000);
      std::memset(next.back().data(), 'b', next.back().size());
    }
    EXPECT_EQ(next.front().data(), room);  // the lent room serves again
    std::string read(300'000, '\0');
    std::size_t got = 0;
    while (got < read.size()) {
      const ssize_t k = ::read(ends[0], read.data() + got, read.size() - got);
      ASSERT_GT(k, 0);
      got += static_cast<std::size_t>(k);
    }
    EXPECT_EQ(read.find_first_not_of('a'), std::string::npos);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}
#endif

}  // namespace
}  // namespace orvane
