#include "base/spare_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Each item's steps, as they ran.
struct Record {
  std::vector<std::vector<std::size_t>> steps;
  std::vector<std::size_t> needed;
  std::mutex mu;  // the steps of one item never overlap; this checks it
  std::vector<int> inside;
};

TEST(SpareWork, EveryItemsStepsRunOnceAndInOrderBesideOtherWalks) {
  for (std::size_t workers : {1, 2, 4}) {
    for (std::size_t helpers : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << helpers << " helpers");
      parallel::FewWorkers few(workers);
      Record r;
      const std::size_t n = 37;
      r.steps.resize(n);
      r.inside.assign(n, 0);
      for (std::size_t i = 0; i < n; ++i) r.needed.push_back(1 + (i * 7) % 23);
      std::atomic<bool> overlapped{false};
      auto step = [&](std::size_t i) {
        {
          const std::lock_guard<std::mutex> hold(r.mu);
          if (r.inside[i]++ != 0) overlapped = true;
        }
        std::this_thread::sleep_for(20us);
        const std::lock_guard<std::mutex> hold(r.mu);
        --r.inside[i];
        r.steps[i].push_back(r.steps[i].size());
        return r.steps[i].size() == r.needed[i];
      };
      parallel::SpareWork<decltype(step)> work(n, helpers, step);
      // Walks meanwhile: the helpers give way to them between steps.
      for (int round = 0; round < 5; ++round) {
        std::atomic<int> parts{0};
        parallel::each(16, 16, [&](std::size_t) {
          std::this_thread::sleep_for(50us);
          ++parts;
        });
        EXPECT_EQ(parts.load(), 16);
      }
      work.finish();
      EXPECT_FALSE(overlapped.load());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(r.steps[i].size(), r.needed[i]) << "item " << i;
        for (std::size_t k = 0; k < r.steps[i].size(); ++k) EXPECT_EQ(r.steps[i][k], k);
      }
    }
  }
}

TEST(SpareWork, AWalkStartedMeanwhileGetsTheWorkersWithinAStep) {
  // Two workers, both helping with long work: the second part of a walk
  // started meanwhile runs on a worker, which gave way to it, while the
  // caller runs the first; the spare work is far from done.
  parallel::FewWorkers few(2);
  std::atomic<std::size_t> taken{0};
  auto step = [&](std::size_t) {
    std::this_thread::sleep_for(200us);
    return ++taken % 1000 == 0;
  };
  {
    parallel::SpareWork<decltype(step)> work(8, 2, step);
    while (taken.load() < 4) std::this_thread::sleep_for(100us);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran(2);
    parallel::each(2, 2, [&](std::size_t k) {
      ran[k] = std::this_thread::get_id();
      if (k == 0) std::this_thread::sleep_for(30ms);
    });
    EXPECT_EQ(ran[0], caller);
    EXPECT_NE(ran[1], caller);
    EXPECT_LT(taken.load(), 8000u);
  }  // stopped here, most of it undone
  const std::size_t at_stop = taken.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(taken.load(), at_stop) << "a step ran after the work was stopped";
}

TEST(SpareWork, WhoFinishesTakesWhatNoWorkerCould) {
  // The only worker held by other work: the caller does every step.
  parallel::FewWorkers few(1);
  std::atomic<bool> release{false};
  parallel::Aside<void> hold([&] {
    while (!release.load()) std::this_thread::sleep_for(100us);
  });
  while (parallel::pool::idle() != 0) std::this_thread::sleep_for(100us);
  std::vector<std::size_t> steps(5, 0);
  std::vector<std::thread::id> by(5);
  auto step = [&](std::size_t i) {
    by[i] = std::this_thread::get_id();
    return ++steps[i] == 3;
  };
  parallel::SpareWork<decltype(step)> work(steps.size(), 4, step);
  work.finish();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i], 3u);
    EXPECT_EQ(by[i], std::this_thread::get_id());
  }
  release = true;
  hold.wait();
}

}  // namespace
}  // namespace orvane
