// Reads of a store other threads read at the same time (Store::SharedRead
// marks the thread's calls so while it lives): a step that would change
// the store is refused there, and noted, so the host serves the call again
// with the store to itself.
#pragma once

#include "base/error.h"
#include "store/store.h"

namespace orvane {

// Marks the thread's calls, while it lives, as reads of a store other
// threads read at the same time: a write or a refresh made from them is
// refused rather than racing with the other readers.
class Store::SharedRead {
 public:
  SharedRead();
  ~SharedRead();
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;

 private:
  bool outer_;
};

namespace shared_read {

// Whether this thread reads a shared store now.
bool active();
// The refusal a step that would change the store answers with, noted.
Error refuse();
// Whether a step was refused since this thread's outermost SharedRead began.
bool refused();

}  // namespace shared_read
}  // namespace orvane
