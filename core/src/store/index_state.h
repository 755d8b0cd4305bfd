// IndexState: what the store keeps between two snapshots so that the next
// one is made from the facts that arrived since, not from the whole log.
// Owned by the store and used only under its index lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  // Whether a snapshot was made: from then on each one folds only what
  // arrived since.
  bool built() const;
  // The children map a first snapshot holds, read from the log alone.
  static ChildrenMap children_of(const Store& store);
  // The greatest valid `order/<list>` key of the live items, if any. Kept
  // per list and brought up to date from the facts appended since the last
  // call, so asking before every create costs no walk over every item.
  std::optional<std::string> last_order_in(std::string_view list);
  // The same for the store's own state, under its index lock.
  static std::optional<std::string> last_order_in(const Store& store, std::string_view list);

 private:
  struct Impl;
  struct OrderTop {
    std::size_t processed = 0;
    std::uint64_t version = 0;
    std::optional<std::string> key;
    std::string entity;  // whose key it is
  };
  std::unique_ptr<Impl> impl_;
  std::map<std::string, OrderTop, std::less<>> order_tops_;
};

}  // namespace orvane
