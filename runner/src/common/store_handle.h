// The store handle: a process's one Store behind one mutex, shared by
// reference counting between the threads and jobs that use it. Take the
// lock for one store call (or a short run of them) and never across a
// sleep, an HTTP exchange or a whole job pass.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "store/store.h"

namespace orvane::runner {

class StoreHandle {
 public:
  explicit StoreHandle(std::unique_ptr<Store> store) : store_(std::move(store)) {}
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  // Calls f(Store&) with the lock held and gives back what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> hold(mu_);
    return std::forward<F>(f)(*store_);
  }

  // Hands the store back once no thread uses the handle any more.
  std::unique_ptr<Store> take() {
    std::lock_guard<std::mutex> hold(mu_);
    return std::move(store_);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Store> store_;
};

using SharedStore = std::shared_ptr<StoreHandle>;

}  // namespace orvane::runner
