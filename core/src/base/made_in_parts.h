// An allocator whose default construction does nothing: a large block is
// made by the parts that fill it, each over its own range, instead of by
// one thread up front. Only for entries every part writes before anyone
// reads them.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace orvane {

template <class T>
struct MadeInParts : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = MadeInParts<U>;
  };
  MadeInParts() = default;
  template <class U>
  MadeInParts(const MadeInParts<U>&) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) > 0) ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

}  // namespace orvane
