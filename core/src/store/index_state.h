// IndexState: what the store keeps between two snapshots so that the next
// one is made from the facts that arrived since, not from the whole log.
// Owned by the store and used only under its index lock.
#pragma once

#include <cstdint>
#include <memory>

#include "store/index.h"

namespace orvane {

class Store;

class IndexState {
 public:
  explicit IndexState(const Store& store);
  ~IndexState();
  IndexState(const IndexState&) = delete;
  IndexState& operator=(const IndexState&) = delete;

  // The snapshot for the log as it is now.
  std::shared_ptr<const Index> snapshot();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
