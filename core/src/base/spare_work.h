// Work done on the workers only while nothing else waits for them: cut in
// items, each done in short steps. A helper that finds tickets queued
// after a step (others' work, not this one's own) puts its item back,
// gives its place to them and comes back behind them, so walks started
// meanwhile get every worker within a step, not once this work is done.
// Whoever waits for it (finish()) takes what is left itself, the helpers
// no longer giving way.
//
// A digest beside a load: run on a third of the workers from start to end,
// it took them from every walk of the load, whose parts then waited on the
// rest; in the gaps between and around those walks it costs them nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace orvane::parallel {

// step(i) takes the next step of item i (0 <= i < n) and tells whether the
// item is done. The steps of one item run one at a time and in order,
// perhaps on different threads (each handed over under a lock); items run
// side by side. A step must not throw.
template <class Step>
class SpareWork {
 public:
  // Starts at once, on at most `helpers` workers.
  SpareWork(std::size_t n, std::size_t helpers, Step step) : s_(std::make_shared<Shared>(n, std::move(step))) {
#ifndef __EMSCRIPTEN__
    const std::size_t tickets = std::min(n, helpers);
    s_->own_queued.store(tickets, std::memory_order_relaxed);
    pool::give(s_, tickets);
#else
    (void)helpers;
#endif
  }
  SpareWork(const SpareWork&) = delete;
  SpareWork& operator=(const SpareWork&) = delete;
  // Stops it: no step runs once this has returned, items not done stay so.
  ~SpareWork() { s_->stop(); }

  // Every item done when it returns; the caller's thread takes the items
  // left.
  void finish() { s_->finish(); }

 private:
  struct Shared final
#ifndef __EMSCRIPTEN__
      : pool::Work,
        std::enable_shared_from_this<Shared>
#endif
  {
    Shared(std::size_t count, Step s) : n(count), step(std::move(s)) {}

#ifndef __EMSCRIPTEN__
    void help() override {
      own_queued.fetch_sub(1, std::memory_order_relaxed);
      run(true);
    }
#endif

    // Takes items and steps through them until none is left to take.
    void run(bool yielding) {
      std::size_t i;
      while (take(i)) {
        for (;;) {
          if (step(i)) {
            release(i, true);
            break;
          }
          if (stopped.load(std::memory_order_relaxed)) {
            release(i, false);
            return;
          }
#ifndef __EMSCRIPTEN__
          if (yielding && !finishing.load(std::memory_order_relaxed) &&
              pool::queued() > own_queued.load(std::memory_order_relaxed)) {
            release(i, false);
            own_queued.fetch_add(1, std::memory_order_relaxed);
            pool::give(this->shared_from_this(), 1);
            return;
          }
#else
          (void)yielding;
#endif
        }
      }
    }

    bool take(std::size_t& i) {
      const std::lock_guard<std::mutex> hold(mu);
      if (stopped.load(std::memory_order_relaxed)) return false;
      if (!back.empty()) {
        i = back.back();
        back.pop_back();
      } else if (next < n) {
        i = next++;
      } else {
        return false;
      }
      ++running;
      return true;
    }

    // Done, or put back for whoever takes it next.
    void release(std::size_t i, bool finished) {
      {
        const std::lock_guard<std::mutex> hold(mu);
        --running;
        if (finished) ++done;
        else back.push_back(i);
      }
      epoch.fetch_add(1, std::memory_order_release);
      epoch.notify_all();
    }

    // Waits until `ready()` holds (looked at under the lock).
    template <class Ready>
    void wait_until(Ready ready) {
      for (;;) {
        const unsigned e = epoch.load(std::memory_order_acquire);
        {
          const std::lock_guard<std::mutex> hold(mu);
          if (ready()) return;
        }
        epoch.wait(e, std::memory_order_acquire);
      }
    }

    void finish() {
      finishing.store(true, std::memory_order_relaxed);
      for (;;) {
        run(false);
        bool all = false;
        // Items others hold are waited for; one put back meanwhile is taken.
        wait_until([&] {
          all = done == n;
          return all || !back.empty();
        });
        if (all) return;
      }
    }

    void stop() {
      stopped.store(true, std::memory_order_relaxed);
      wait_until([&] { return running == 0; });
    }

    const std::size_t n;
    Step step;
    std::mutex mu;
    std::vector<std::size_t> back;  // items begun and put back
    std::size_t next = 0;           // the first item never taken
    std::size_t running = 0;        // items being stepped now
    std::size_t done = 0;
    std::atomic<unsigned> epoch{0};  // moves at every release
    std::atomic<bool> finishing{false}, stopped{false};
    // This work's own tickets in the queue: a helper gives way to others'.
    std::atomic<std::size_t> own_queued{0};
  };

  std::shared_ptr<Shared> s_;
};

}  // namespace orvane::parallel
