#include "base/parallel.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_sanitizer.h"

namespace orvane {
namespace {

// Every i of [0, n) squared into its own slot, each part walking `inner`
// parts of its own (every other one kept off its caller): the sums the same
// for any cut and any number of workers.
std::vector<std::uint64_t> nested_squares(std::size_t outer, std::size_t inner) {
  std::vector<std::uint64_t> out(outer);
  parallel::run_parts(outer, [&](std::size_t k) {
    std::vector<std::uint64_t> part(inner);
    auto one = [&](std::size_t j) {
      parallel::Aside<std::uint64_t> twice([k, j] { return 2 * (k * 1000 + j); });
      part[j] = (k * 1000 + j) * (k * 1000 + j) + twice.get();
    };
    if (k % 2 == 0) parallel::run_parts(inner, one);
    else parallel::each_on_workers(inner, inner, one);
    out[k] = std::accumulate(part.begin(), part.end(), std::uint64_t{0});
  });
  return out;
}

std::vector<std::uint64_t> squares_in_order(std::size_t outer, std::size_t inner) {
  std::vector<std::uint64_t> out(outer);
  for (std::size_t k = 0; k < outer; ++k)
    for (std::size_t j = 0; j < inner; ++j) out[k] += (k * 1000 + j) * (k * 1000 + j) + 2 * (k * 1000 + j);
  return out;
}

// Parts that walk parts of their own end with the same sums however few
// workers there are: with one, every nested walk runs on its caller.
TEST(Parallel, NestedWalksEndAlikeForAnyWorkers) {
  for (std::size_t workers : {1, 2, 64}) {
    parallel::FewWorkers few(workers);
    for (auto [outer, inner] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {2, 9}, {8, 8}, {33, 3}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(outer) + "x" + std::to_string(inner));
      EXPECT_EQ(nested_squares(outer, inner), squares_in_order(outer, inner));
    }
  }
}

// A failure in any part is raised once every part ended, the first in part
// order, wherever it was raised and however deep.
TEST(Parallel, FailuresAreRaisedFirstInPartOrder) {
  struct Case {
    std::size_t parts;
    std::vector<std::size_t> failing;
    bool nested;
    std::string first;
  };
  const std::vector<Case> cases = {
      {2, {1}, false, "1"},
      {8, {6, 2, 5}, false, "2"},
      {8, {7, 0}, false, "0"},
      {8, {3, 4}, true, "3"},
      {33, {32, 31, 30}, true, "30"},
  };
  for (std::size_t workers : {1, 64}) {
    parallel::FewWorkers few(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(workers) + " workers");
      std::vector<std::atomic<int>> ran(c.parts);
      auto fails = [&c](std::size_t k) { return std::find(c.failing.begin(), c.failing.end(), k) != c.failing.end(); };
      try {
        parallel::run_parts(c.parts, [&](std::size_t k) {
          ++ran[k];
          if (!fails(k)) return;
          // Later parts fail sooner, so the first in order is not the first in time.
          std::this_thread::sleep_for(std::chrono::milliseconds(c.parts - k));
          if (!c.nested) throw std::runtime_error(std::to_string(k));
          // Its part 2 fails first in time, its part 1 first in order.
          parallel::run_parts(3, [k](std::size_t j) {
            if (j == 2) throw std::logic_error("later in order");
            if (j != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            throw std::runtime_error(std::to_string(k));
          });
        });
        ADD_FAILURE() << "nothing raised";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.first);
      }
      for (std::size_t k = 0; k < c.parts; ++k) EXPECT_EQ(ran[k].load(), 1) << k;
    }
  }
}

// A job aside gives its result or raises what it raised; one no worker is
// free for runs on the one who waits, so waiting never hangs on a busy pool.
TEST(Parallel, AsideRunsOnAWorkerOrOnWhoWaits) {
  parallel::FewWorkers few(1);
  parallel::Aside<int> answer([] { return 42; });
  EXPECT_EQ(answer.get(), 42);
  EXPECT_FALSE(answer.valid());
  parallel::Aside<void> failing([] { throw std::runtime_error("aside"); });
  EXPECT_THROW(failing.get(), std::runtime_error);

  // The one worker held: what is given next waits for the caller.
  std::atomic<bool> holding{false}, release{false};
  parallel::Aside<void> hold([&] {
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  const std::thread::id caller = std::this_thread::get_id();
  parallel::Aside<std::thread::id> where([] { return std::this_thread::get_id(); });
  EXPECT_EQ(where.get(), caller);
  std::vector<std::size_t> parts(5, 0);
  parallel::run_parts(5, [&](std::size_t k) { parts[k] = std::this_thread::get_id() == caller ? k + 1 : 0; });
  EXPECT_EQ(parts, (std::vector<std::size_t>{1, 2, 3, 4, 5}));

  // One dropped before anyone took it is not run.
  bool ran = false;
  { parallel::Aside<void> dropped([&ran] { ran = true; }); }
  release = true;
  hold.get();
  parallel::run_parts(4, [](std::size_t) {});  // the worker takes the dropped one's ticket, if it can
  parallel::pool::stop();
  EXPECT_FALSE(ran);
}

// A loop kept off its caller runs on the workers, and on the caller only
// when no worker could be had.
TEST(Parallel, LoopsKeptOffTheCallerRunThereOnlyWithoutWorkers) {
  parallel::FewWorkers few(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> on_caller(64, -1);
  auto note = [&](std::size_t i) { on_caller[i] = std::this_thread::get_id() == caller ? 1 : 0; };
  parallel::each_on_workers(on_caller.size(), 4, note);
  EXPECT_EQ(on_caller, std::vector<int>(on_caller.size(), 0));

  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  auto hold = [&] {
    ++holding;
    while (!release) std::this_thread::yield();
  };
  parallel::Aside<void> first(hold), second(hold);
  while (holding < 2) std::this_thread::yield();
  parallel::each_on_workers(on_caller.size(), 4, note);
  EXPECT_EQ(on_caller, std::vector<int>(on_caller.size(), 1));
  release = true;
  first.get();
  second.get();
}

// Stopped, the pool runs no thread; the next walk starts workers again.
TEST(Parallel, StoppedWorkersStartAgainOnUse) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(nested_squares(8, 4), squares_in_order(8, 4));
    EXPECT_GT(parallel::pool::workers(), 0u);
    // A job is taken by a worker without anyone waiting for it.
    std::atomic<bool> ran{false};
    parallel::Aside<void> job([&ran] { ran = true; });
    while (!ran) std::this_thread::yield();
    parallel::pool::stop();
    EXPECT_EQ(parallel::pool::workers(), 0u);
  }
}

// Warmed, the pool gets a worker a core but one, started by its first
// worker (the caller starts one), idle and ready; warmed again, no more.
TEST(Parallel, WarmingStartsAWorkerACoreButOne) {
  parallel::FewWorkers few(6);
  parallel::pool::warm();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((parallel::pool::workers() < 5 || parallel::pool::idle() < 5) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(parallel::pool::workers(), 5u);
  EXPECT_EQ(parallel::pool::idle(), 5u);
  parallel::pool::warm();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(parallel::pool::workers(), 5u);
  EXPECT_EQ(nested_squares(8, 4), squares_in_order(8, 4));
}

// Threads of their own walking at once, each walk nested, all end right.
TEST(Parallel, SeveralCallersWalkAtOnce) {
  parallel::FewWorkers few(3);
  std::vector<std::thread> callers;
  std::vector<int> right(6, 0);
  for (std::size_t c = 0; c < right.size(); ++c)
    callers.emplace_back([&right, c] {
      for (int round = 0; round < 40; ++round) right[c] += nested_squares(3 + c, 5) == squares_in_order(3 + c, 5);
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(right, std::vector<int>(right.size(), 40));
}

// The child of a fork made while workers run gets a pool of its own: the
// parent's workers are not there, and the child's walks get workers.
TEST(Parallel, AForkedChildGetsWorkersOfItsOwn) {
  if (kThreadSanitizer) GTEST_SKIP() << "forks a process running threads";
  EXPECT_EQ(nested_squares(8, 4), squares_in_order(8, 4));
  ASSERT_GT(parallel::pool::workers(), 0u);
  // Forked once every worker waits: one still letting go of its last job
  // could hold the allocator's lock, which the child would then wait on
  // for ever (the store forks only with no worker at all).
  while (parallel::pool::idle() != parallel::pool::workers()) std::this_thread::yield();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a child that hangs fails the test
    if (parallel::pool::workers() != 0) ::_exit(2);
    std::atomic<bool> ran{false};
    parallel::Aside<void> job([&ran] { ran = true; });
    while (!ran) std::this_thread::yield();
    ::_exit(nested_squares(8, 4) == squares_in_order(8, 4) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane
