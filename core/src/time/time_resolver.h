// Resolving a time reference (`When`) into a concrete window: following
// the items it refers to, reading the dates producers wrote as results, and
// stopping at cycles. The resolver reads what it needs through a
// TimeSource, so the store and a focus session's planned end share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/when.h"

namespace orvane::time {

// The facts the resolver needs about the ids it meets.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual bool exists(std::string_view id) const = 0;
  // The id's due or available time as stored; none for `result`.
  virtual std::optional<When> when(std::string_view id, Output output) const = 0;
  // The value a producer wrote as its result.
  virtual std::optional<json::Value> result(std::string_view id) const = 0;
  // The due of a recurring item stands for its current occurrence: the
  // known window `r` of the id's due moved there. Unchanged by default.
  virtual Resolution occurrence(std::string_view id, Resolution r) const {
    (void)id;
    return r;
  }
};

// The planned end of a focus session: every id exists and has that one due;
// nothing has an available time or a result.
class FocusEnd final : public TimeSource {
 public:
  explicit FocusEnd(When end) : end_(std::move(end)) {}
  bool exists(std::string_view) const override { return true; }
  std::optional<When> when(std::string_view, Output output) const override {
    if (output == Output::Due) return end_;
    return std::nullopt;
  }
  std::optional<json::Value> result(std::string_view) const override { return std::nullopt; }

 private:
  When end_;
};

// The (id, output) pairs on the path being resolved.
using ResolutionStack = std::vector<std::pair<std::string, Output>>;

// The id's output with the occurrence step on and an empty stack.
Resolution resolve(const TimeSource& source, std::string_view id, Output output);
// The same from a given path. `step` says whether the id's own due moves
// to its current occurrence (the ids it refers to always do). The stack is
// as it was when this returns. A reference back to a pair on the path
// gives "time cycle through {}"; a chain of any length is followed without
// deep recursion.
Resolution resolve_rec(const TimeSource& source, std::string_view id, Output output, ResolutionStack& stack,
                       bool step);

// Whether writing `proposed` as the id's output would close a cycle of
// references. A chain longer than 10,000 links counts as one.
bool would_cycle(const TimeSource& source, std::string_view id, Output output, const When& proposed);

// A date a producer wrote: {"date"} or {"start", "end"} as integers, with
// an optional "confidence" clamped to 0..1 (1 when absent or no number).
struct ResultSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  double confidence = 1;
};
std::optional<ResultSpan> parse_result(const json::Value& v);

}  // namespace orvane::time
