// Work of one read or walk cut into contiguous parts run on several
// threads: each part writes only its own output, and the caller puts the
// parts together in order, so the result is the same for any number of
// parts. The threads are the process's workers, started on first use and
// kept: a thread started for every walk maps a stack each time, taking the
// mapping lock for writing while the others fault pages in. The caller
// takes parts too, so a walk from inside a part (or with every worker
// busy) goes on, on the caller's thread if need be. The web view's build
// has no threads: there every part runs on the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace orvane::parallel {

// What a thread's work carries to the workers that help with it: set on
// the thread that cuts the work, seen on each helper while it runs a part
// (the store's bound callers, so a part reads the caller of the call it
// belongs to whichever thread runs it).
inline const void*& carried() {
  static thread_local const void* p = nullptr;
  return p;
}

// Sets carried() while it lives.
class Carry {
 public:
  explicit Carry(const void* p) : old_(std::exchange(carried(), p)) {}
  ~Carry() { carried() = old_; }
  Carry(const Carry&) = delete;
  Carry& operator=(const Carry&) = delete;

 private:
  const void* old_;
};

#ifndef __EMSCRIPTEN__
namespace pool {

// Work the workers may help with: help() is called once per ticket given,
// on a worker, possibly after the work is done (then it finds nothing to do).
class Work {
 public:
  virtual ~Work() = default;
  virtual void help() = 0;
};

// Hands `tickets` calls of w->help() to the workers, starting workers (up
// to most()) when too few are idle; the workers woken or started for them.
// With none, the tickets wait for a worker: whoever gave them must not
// count on their being taken soon.
std::size_t give(const std::shared_ptr<Work>& w, std::size_t tickets);

// Starts the workers a walk on every core would start, ahead of it, each
// with its heap set up (a thread's first allocation maps its arena): a
// caller about to cut big work into parts starts them meanwhile.
void warm();

// Ends the workers: each takes what is queued first, then all are joined,
// so the process runs no thread of theirs (a fork then copies nothing
// half-held). The next give() starts them again. Not from inside a part.
void stop();

// The workers running now.
std::size_t workers();

// The workers waiting for work now, holding nothing.
std::size_t idle();

// Tickets given and not taken yet: work that waits for a worker. Read
// without the lock, so only a hint.
std::size_t queued();

// The most workers kept: one a core.
std::atomic<std::size_t>& most();

}  // namespace pool

// Lowers pool::most() while it lives (tests): stops the workers first.
class FewWorkers {
 public:
  explicit FewWorkers(std::size_t n) {
    pool::stop();
    old_ = pool::most().exchange(std::max<std::size_t>(n, 1));
  }
  ~FewWorkers() {
    pool::stop();
    pool::most() = old_;
  }
  FewWorkers(const FewWorkers&) = delete;
  FewWorkers& operator=(const FewWorkers&) = delete;

 private:
  std::size_t old_ = 1;
};
#endif

// Fewest entries a part gets: below this, threads cost more than they save.
// Tests lower it so that small stores are cut into many parts too.
inline std::atomic<std::size_t>& min_part() {
  static std::atomic<std::size_t> n{4096};
  return n;
}

// Lowers min_part() while it lives (tests).
class SmallParts {
 public:
  explicit SmallParts(std::size_t n) : old_(min_part().exchange(std::max<std::size_t>(n, 1))) {}
  ~SmallParts() { min_part() = old_; }
  SmallParts(const SmallParts&) = delete;
  SmallParts& operator=(const SmallParts&) = delete;

 private:
  std::size_t old_;
};

// The cores worth using, asked once: walks run after every write ask often.
// Every core, as many as the pool keeps workers: parts are taken by
// whichever thread is free, so a busy machine only runs them later.
inline std::size_t cores() {
#ifdef __EMSCRIPTEN__
  return 1;
#else
  static const std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
  return n;
#endif
}

// How many parts `n` entries are cut into: bounded by the cores and by
// min_part().
inline std::size_t parts_for(std::size_t n) {
  const std::size_t per = min_part().load();
  std::size_t most = cores();
  if (per <= 1) most = std::max<std::size_t>(most, 4);  // tests: several parts even on one core
  return std::clamp<std::size_t>(n / std::max<std::size_t>(per, 1), 1, most);
}

// Parts for `n` entries with at least `min` in each, at most one a core;
// 1 in the web view.
inline std::size_t parts_for(std::size_t n, std::size_t min) {
  return std::clamp<std::size_t>(n / std::max<std::size_t>(min, 1), 1, cores());
}

// Parts for walks whose parts take uneven time (reads at random, a thread
// that starts late): a few a core, so that the threads done first take
// the rest.
inline std::size_t uneven_parts_for(std::size_t n) {
  const std::size_t p = parts_for(n);
  return p > 1 ? std::min(n, p * 4) : 1;
}

// [begin, end) of part `k` of `parts` over `n` entries.
inline std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t k) { return n * k / parts; }

namespace detail {

// One walk's parts, taken in turn by the caller and the workers that help.
// Shared with the tickets, which may come after the walk ended: they then
// only find no part left, and never touch the caller's function.
class Walk final
#ifndef __EMSCRIPTEN__
    : public pool::Work
#endif
{
 public:
  template <class F>
  Walk(std::size_t n, F& f, std::size_t first = 1)
      : n_(n),
        call_([](const void* fn, std::size_t i) { (*static_cast<F*>(const_cast<void*>(fn)))(i); }),
        fn_(std::addressof(f)),
        carried_(carried()),
        failed_(n),
        next_(first) {}

  void help()
#ifndef __EMSCRIPTEN__
      override
#endif
  {
    const Carry carry(carried_);
    for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < n_;) run(i);
  }
  void run(std::size_t i) {
    try {
      call_(fn_, i);
    } catch (...) {
      failed_[i] = std::current_exception();
    }
#ifdef __EMSCRIPTEN__
    done_.fetch_add(1, std::memory_order_relaxed);
#else
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) done_.notify_all();
#endif
  }
  // Waits for the parts others took, then raises the first failure.
  void end() {
#ifndef __EMSCRIPTEN__
    for (std::size_t d; (d = done_.load(std::memory_order_acquire)) != n_;) done_.wait(d, std::memory_order_acquire);
#endif
    for (const std::exception_ptr& e : failed_)
      if (e) std::rethrow_exception(e);
  }

 private:
  const std::size_t n_;
  void (*const call_)(const void*, std::size_t);
  const void* const fn_;
  const void* const carried_;
  std::vector<std::exception_ptr> failed_;
  std::atomic<std::size_t> next_;  // those before `first` are the caller's
  std::atomic<std::size_t> done_{0};
};

}  // namespace detail

// Runs f(i) for every i in [0, n) on the caller's thread and at most
// `threads` - 1 workers, each taking the next i when done with one: i = 0
// first on the caller's. A failure in any is raised again here, the first
// in order of i, once all have ended.
template <class F>
void each(std::size_t n, std::size_t threads, F&& f) {
  if (n == 0) return;
  if (n == 1) {
    f(std::size_t{0});
    return;
  }
  auto walk = std::make_shared<detail::Walk>(n, f);
#ifndef __EMSCRIPTEN__
  if (threads > 1) pool::give(walk, std::min(threads, n) - 1);
#else
  (void)threads;
#endif
  walk->run(0);
  walk->help();
  walk->end();
}

// As each(), but the caller only waits while the workers take them, and
// takes them itself only when no worker could be had: for loops whose
// caller should stay out (the main thread's heap grows and shrinks by brk,
// under the mapping lock the other threads' page faults wait on).
template <class F>
void each_on_workers(std::size_t n, std::size_t threads, F&& f) {
#ifndef __EMSCRIPTEN__
  if (n > 1 && threads > 1) {
    auto walk = std::make_shared<detail::Walk>(n, f, 0);
    if (pool::give(walk, std::min(threads, n)) == 0) walk->help();
    walk->end();
    return;
  }
#endif
  each(n, threads, f);
}

// Runs f(k) for every part k in [0, parts), part 0 on the calling thread,
// each other on a worker or, when none is free, the caller's; a failure in
// any part is raised again here, the first in part order, once all have
// ended.
template <class F>
void run_parts(std::size_t parts, F&& f) {
  each(parts, parts, f);
}

// f() run aside, on a worker, while the caller goes on; get() gives its
// result (or raises what it raised), wait() waits for it. One no worker
// took by then is run by the one who waits; one nobody waits for is not
// run at all, or waited for when it runs, as it is dropped.
template <class T>
class Aside {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  class Job
#ifndef __EMSCRIPTEN__
      : public pool::Work
#endif
  {
   public:
    virtual ~Job() = default;
    void help()
#ifndef __EMSCRIPTEN__
        override
#endif
    {
      if (!take()) return;
      const Carry carry(carried_);
      run();
    }
    // Runs it here unless someone took it, then waits till it ended.
    void finish() {
      if (take()) run();
#ifndef __EMSCRIPTEN__
      for (int s; (s = state_.load(std::memory_order_acquire)) != kDone;) state_.wait(s, std::memory_order_acquire);
#endif
    }
    // Leaves it unrun unless someone took it, then waits till it ended.
    void drop() {
      if (take()) {
        forget();
        state_.store(kDone, std::memory_order_release);
        return;
      }
      finish();
    }
    Value result() {
      if (error_) std::rethrow_exception(error_);
      return std::move(*value_);
    }

   protected:
    virtual Value call() = 0;
    virtual void forget() = 0;

   private:
    static constexpr int kWaiting = 0, kTaken = 1, kDone = 2;
    bool take() {
      int expected = kWaiting;
      return state_.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel);
    }
    void run() {
      try {
        value_.emplace(call());
      } catch (...) {
        error_ = std::current_exception();
      }
      forget();
      state_.store(kDone, std::memory_order_release);
#ifndef __EMSCRIPTEN__
      state_.notify_all();
#endif
    }
    std::atomic<int> state_{kWaiting};
    const void* const carried_ = carried();
    std::optional<Value> value_;
    std::exception_ptr error_;
  };

  template <class F>
  class Of final : public Job {
   public:
    explicit Of(F f) : f_(std::move(f)) {}

   private:
    Value call() override {
      if constexpr (std::is_void_v<T>) {
        (*f_)();
        return {};
      } else {
        return (*f_)();
      }
    }
    void forget() override { f_.reset(); }
    std::optional<F> f_;
  };

 public:
  Aside() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Aside>)
  explicit Aside(F f) {
    auto job = std::make_shared<Of<F>>(std::move(f));
    job_ = job;
#ifndef __EMSCRIPTEN__
    pool::give(job, 1);
#endif
  }
  Aside(Aside&& o) noexcept : job_(std::move(o.job_)) {}
  Aside& operator=(Aside&& o) noexcept {
    if (this != &o) {
      drop();
      job_ = std::move(o.job_);
    }
    return *this;
  }
  ~Aside() { drop(); }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  bool valid() const { return job_ != nullptr; }
  void wait() const { job_->finish(); }
  T get() {
    std::shared_ptr<Job> job = std::move(job_);
    job->finish();
    if constexpr (std::is_void_v<T>) job->result();
    else return job->result();
  }

 private:
  void drop() {
    if (job_) job_->drop();
    job_.reset();
  }
  std::shared_ptr<Job> job_;
};

// f(part, begin, end) for the `parts` even runs of [0, n), as run_parts.
template <class F>
void for_parts(std::size_t n, std::size_t parts, F&& f) {
  parts = std::max<std::size_t>(parts, 1);
  run_parts(parts, [&f, n, parts](std::size_t k) { f(k, part_begin(n, parts, k), part_begin(n, parts, k + 1)); });
}

// Where each part's entries of each bucket go, the buckets one after
// another and the parts in order within a bucket: counts[k * parts + b]
// is part k's count of bucket b; gives the first place of each (same
// layout) and sets bucket_at to where each bucket begins (parts + 1).
inline std::vector<std::size_t> bucket_places(const std::vector<std::size_t>& counts, std::size_t parts,
                                              std::vector<std::size_t>& bucket_at) {
  bucket_at.assign(parts + 1, 0);
  std::vector<std::size_t> at(parts * parts);
  std::size_t sum = 0;
  for (std::size_t b = 0; b < parts; ++b) {
    bucket_at[b] = sum;
    for (std::size_t k = 0; k < parts; ++k) {
      at[k * parts + b] = sum;
      sum += counts[k * parts + b];
    }
  }
  bucket_at[parts] = sum;
  return at;
}

// Merges the sorted runs of `v` that begin at bounds[k] (the last bound
// its end) into one sorted sequence, runs merged in pairs on the threads.
template <class T, class Less>
void merge_runs(std::vector<T>& v, const std::vector<std::size_t>& bounds, Less less) {
  const std::size_t parts = bounds.size() - 1;
  std::vector<T> buf(v.size());
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
    run_parts(pairs, [&](std::size_t p) {
      const std::size_t lo = bounds[std::min(parts, 2 * width * p)];
      const std::size_t mid = bounds[std::min(parts, 2 * width * p + width)];
      const std::size_t hi = bounds[std::min(parts, 2 * width * (p + 1))];
      std::merge(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(mid),
                 v.begin() + static_cast<std::ptrdiff_t>(mid), v.begin() + static_cast<std::ptrdiff_t>(hi),
                 buf.begin() + static_cast<std::ptrdiff_t>(lo), less);
    });
    v.swap(buf);
  }
}

// Sorts `v` as std::sort does, for orders in which no two entries are
// equivalent (so any sort gives the same sequence): the parts sorted on
// their threads, then merged in pairs.
template <class T, class Less>
void sort(std::vector<T>& v, Less less) {
  const std::size_t n = v.size();
  const std::size_t parts = parts_for(n);
  if (parts <= 1) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t k = 0; k <= parts; ++k) bounds[k] = part_begin(n, parts, k);
  // Entries often come in order already (a listing in id order): one pass
  // over each part and the entry after it finds that, and leaves them.
  std::vector<char> out_of_order(parts, 0);
  run_parts(parts, [&](std::size_t k) {
    const auto b = v.begin() + static_cast<std::ptrdiff_t>(bounds[k]);
    const auto e = v.begin() + static_cast<std::ptrdiff_t>(std::min(bounds[k + 1] + 1, n));
    out_of_order[k] = std::is_sorted(b, e, less) ? 0 : 1;
  });
  if (std::find(out_of_order.begin(), out_of_order.end(), 1) == out_of_order.end()) return;
  run_parts(parts, [&](std::size_t k) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(bounds[k]), v.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
              less);
  });
  merge_runs(v, bounds, less);
}

}  // namespace orvane::parallel
