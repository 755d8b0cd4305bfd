// What the store keeps of time beside the facts: its zone, the goal and
// series indexes (each behind its lock, brought up to date with the log
// when read, so a read of a shared store may fill them), the host's
// calendar readers and the repair pass's errors. The store holds one, made
// when it opens (Store::state<TimeState>()); only store/time/*.cpp look inside.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/store.h"

namespace orvane {

namespace tz {
class Zone;
}
struct GoalIndex;      // store/time/goals.cpp
struct SeriesIndex;    // store/time/series_index.h
struct CalendarState;  // store/time/calendars.cpp

struct TimeState {
  // A zone of the platform's database, which outlives the store; null
  // means UTC.
  const tz::Zone* zone = nullptr;
  mutable std::mutex goals_mu;
  mutable std::shared_ptr<GoalIndex> goals;
  mutable std::mutex series_mu;
  mutable std::shared_ptr<const SeriesIndex> series;
  std::shared_ptr<CalendarState> calendars;
  // The failed writes of the series repair pass, by template (or pass).
  std::map<std::string, std::string> migration_errors;
};

template <>
TimeState& Store::state<TimeState>();
template <>
const TimeState& Store::state<TimeState>() const;

}  // namespace orvane
