// Binding the caller the store's write path serves (Store::caller()): a
// host binds the Caller it owns around its writes.
#pragma once

#include "base/parallel.h"
#include "store/caller.h"
#include "store/store.h"

namespace orvane {

// Binds a caller the host owns while it lives, for the thread that binds
// it and the workers helping with its walks, so readers on other threads
// bind their own; the caller bound before is bound again at its end.
// Bindings nest. The web view has one thread, and a call it ends by
// throwing to the page never runs this end: there the binding is the
// store's own and names the caller, which outlives the call.
class Store::Acting {
 public:
  // One binding, on the stack of the thread that made it.
  struct Binding {
    const Store* store;
    Caller* caller;
    const Binding* outer;
  };
#ifdef __EMSCRIPTEN__
  Acting(Store& store, Caller& caller) : store_(store), outer_(store.caller_) { store.caller_ = &caller; }
  ~Acting() { store_.caller_ = outer_; }
#else
  Acting(Store& store, Caller& caller) : binding_{&store, &caller, static_cast<const Binding*>(parallel::carried())} {
    parallel::carried() = &binding_;
  }
  ~Acting() { parallel::carried() = binding_.outer; }
#endif
  Acting(const Acting&) = delete;
  Acting& operator=(const Acting&) = delete;

 private:
#ifdef __EMSCRIPTEN__
  Store& store_;
  Caller* outer_;
#else
  Binding binding_;
#endif
};

inline Store::Acting Store::acting(Caller& caller) { return Acting(*this, caller); }

template <class F>
auto Store::as(Caller caller, F&& op) -> decltype(op()) {
  Acting bound(*this, caller);
  return op();
}

}  // namespace orvane
