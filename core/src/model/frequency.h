// A frequency goal's rule ("three times a week"), stored in the goal's
// `frequency` attribute, and the progress shown for its current period.
// Counting the periods is the time layer's (frequency.h there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_read.h"
#include "model/recurrence.h"

namespace orvane::frequency {

inline constexpr std::uint32_t kMaxCount = 1000;
inline constexpr std::uint32_t kMaxInterval = 1000;
// 2200-01-01T00:00:00Z
inline constexpr std::int64_t kMaxAnchor = 7258118400000;

struct Frequency {
  std::uint32_t count = 1;     // times per period
  std::uint32_t interval = 1;  // length of a period, in units
  RecurrenceUnit unit = RecurrenceUnit::Week;
  bool carry_over = false;     // what the previous period missed is added
  std::optional<std::int64_t> anchor;  // start of the first period

  // Object, or array [count, interval, unit, carry_over, anchor] whose last
  // two elements may be left off.
  static json::JResult<Frequency> read_json(json::In in);
  // Every key; "anchor" is null without one.
  json::Value to_json() const;

  // None when within bounds, else the first failed check's message:
  // "count must be ≥ 1", "interval must be ≥ 1", "count must be ≤ 1000",
  // "interval must be ≤ 1000", "anchor out of range".
  std::optional<std::string> validate() const;
};

bool operator==(const Frequency& a, const Frequency& b);

// Written only. period_end is inclusive.
struct GoalProgress {
  std::uint32_t target = 0;
  std::uint32_t done = 0;
  std::uint32_t remaining = 0;
  std::int64_t period_start = 0;
  std::int64_t period_end = 0;

  json::Value to_json() const;
};

bool operator==(const GoalProgress& a, const GoalProgress& b);

}  // namespace orvane::frequency
