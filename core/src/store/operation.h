// Operation: the write path's bookkeeping of the open outermost operation
// of Store::atomically. Only the store's write path uses it; the store
// holds it through a pointer while an operation is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fact.h"
#include "base/result.h"
#include "log/log.h"
#include "store/caller.h"

namespace orvane {

struct Operation {
  // Where one step of the operation (one atomically() inside it) started:
  // the log, the store's last seq, the bound caller's lock tokens and run
  // usage (what set_lock and clear_lock change before they write), and how
  // many facts it had.
  struct Savepoint {
    LogCheckpoint log;
    std::uint64_t last_seq = 0;
    std::shared_ptr<Caller::Held> held;
    Caller::Held was;
    std::size_t facts = 0;
  };
  // Facts written one after the other: `count` of them from place `at` in
  // the log, numbered from `seq` on (the numbers tell them should the log
  // have moved them). The log holds the facts, so no second copy waits
  // for the append, and a big operation is a few runs.
  struct Run {
    std::size_t at;
    std::uint64_t seq;
    std::size_t count;
  };

  // Where its facts went in the log, in the order written, and the batch
  // in_batch opened in it. A batch groups the facts of one operation
  // whoever they are written for, so it lives here and not in the caller.
  std::vector<Run> runs;
  std::size_t facts = 0;  // in all runs
  std::optional<std::string> batch;
  // The steps open now, the innermost last (steps nest on the stack).
  std::vector<Savepoint> steps;

  void add(std::size_t at, std::uint64_t seq);
  void cut_to(std::size_t facts);
  // The operation's facts as `log` holds them (written by `device`), for
  // its one append.
  Result<std::vector<const Fact*>> facts_in(const FactLog& log, const std::string& device) const;
};

}  // namespace orvane
