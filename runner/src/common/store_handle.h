// The store handle: a process's one Store behind one lock, shared by
// reference counting between the threads and jobs that use it. Take the
// lock for one store call (or a short run of them) and never across a
// sleep, an HTTP exchange or a whole job pass. Writes (with) have the store
// to themselves; reads (read) share it with other reads. A writer waiting
// lets no new reader in, so a steady stream of reads never holds it off.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "store/store.h"

namespace orvane::runner {

class StoreHandle {
 public:
  explicit StoreHandle(std::unique_ptr<Store> store) : store_(std::move(store)) {}
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  // Calls f(Store&) with the store to itself and gives back what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::unique_lock<std::mutex> turn(turn_);
    std::unique_lock<std::shared_mutex> hold(mu_);
    const Held held(this, turn, hold);
    return std::forward<F>(f)(*store_);
  }

  // Whether this thread is inside with() on this handle.
  bool held_here() const {
    for (const Held* h = innermost_; h; h = h->outer)
      if (h->handle == this) return true;
    return false;
  }

  // From inside with(): runs f with the store let go, so other threads are
  // served while f waits on the network, then takes it back. What f does
  // to the store goes through with() again.
  template <class F>
  void let_go(F&& f) {
    const Held* h = innermost_;
    while (h && h->handle != this) h = h->outer;
    if (!h) return std::forward<F>(f)();
    h->hold.unlock();
    h->turn.unlock();
    struct Retake {
      const Held* h;
      ~Retake() {
        h->turn.lock();
        h->hold.lock();
      }
    } retake{h};
    std::forward<F>(f)();
  }

  // Calls f(Store&) beside other readers: f must only read (a write or a
  // refresh it tries is refused, Store::SharedRead) and bind its own caller.
  template <class F>
  decltype(auto) read(F&& f) {
    { std::lock_guard<std::mutex> turn(turn_); }
    std::shared_lock<std::shared_mutex> hold(mu_);
    const Store::SharedRead reading;
    return std::forward<F>(f)(*store_);
  }

  // Hands the store back once no thread uses the handle any more.
  std::unique_ptr<Store> take() {
    std::lock_guard<std::mutex> turn(turn_);
    std::unique_lock<std::shared_mutex> hold(mu_);
    return std::move(store_);
  }

 private:
  // This thread's holds of with(), innermost first.
  struct Held {
    Held(StoreHandle* h, std::unique_lock<std::mutex>& t, std::unique_lock<std::shared_mutex>& m)
        : handle(h), turn(t), hold(m), outer(innermost_) {
      innermost_ = this;
    }
    ~Held() { innermost_ = outer; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    StoreHandle* handle;
    std::unique_lock<std::mutex>& turn;
    std::unique_lock<std::shared_mutex>& hold;
    const Held* outer;
  };
  static inline thread_local const Held* innermost_ = nullptr;

  std::mutex turn_;  // held by a writer from its wait to its end
  std::shared_mutex mu_;
  std::unique_ptr<Store> store_;
};

using SharedStore = std::shared_ptr<StoreHandle>;

}  // namespace orvane::runner
