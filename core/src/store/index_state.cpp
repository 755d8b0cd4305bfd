#include "store/index_state.h"

#include "store/store.h"

namespace orvane {

struct IndexState::Impl {
  explicit Impl(const Store& s) : store(s) {}
  const Store& store;
};

IndexState::IndexState(const Store& store) : impl_(std::make_unique<Impl>(store)) {}
IndexState::~IndexState() = default;

}  // namespace orvane
