// The repetition rule of a recurring item, as stored in its `recurrence`
// attribute and given by tools: every `interval` units, following the
// calendar of the first due date or the last completion, until an end.
// Stepping through occurrences is the time layer's (recurrence.h there).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_read.h"

namespace orvane {

// Also the unit of a frequency goal's period.
enum class RecurrenceUnit : std::uint8_t { Minute, Hour, Day, Week, Month, Year };

// Due: occurrences follow the calendar of the first due date.
// Completion: the next occurrence is the last completion plus the interval.
enum class RecurrenceBase : std::uint8_t { Due, Completion };

}  // namespace orvane

template <>
struct orvane::json::EnumWords<orvane::RecurrenceUnit> {
  static constexpr std::array<std::string_view, 6> words = {"minute", "hour", "day", "week", "month", "year"};
};
template <>
struct orvane::json::EnumWords<orvane::RecurrenceBase> {
  static constexpr std::array<std::string_view, 2> words = {"due", "completion"};
};

namespace orvane {

// When a series stops: never, after `n` occurrences in all, or with no
// occurrence after the instant `date` (inclusive).
struct RecurrenceEnd {
  enum class Type : std::uint8_t { Never, AfterN, Until };
  Type type = Type::Never;
  std::uint32_t n = 0;     // AfterN only
  std::int64_t date = 0;   // Until only

  static RecurrenceEnd never() { return {}; }
  static RecurrenceEnd after_n(std::uint32_t n) { return {Type::AfterN, n, 0}; }
  static RecurrenceEnd until(std::int64_t date) { return {Type::Until, 0, date}; }

  static json::JResult<RecurrenceEnd> read_json(json::In in);
  json::Value to_json() const;
};

bool operator==(const RecurrenceEnd& a, const RecurrenceEnd& b);

struct Recurrence {
  std::uint32_t interval = 1;
  RecurrenceUnit unit = RecurrenceUnit::Day;
  RecurrenceBase base = RecurrenceBase::Due;
  RecurrenceEnd end;

  // Object or array [interval, unit, base, end]; a missing end is never.
  static json::JResult<Recurrence> read_json(json::In in);
  // All four keys, the end included.
  json::Value to_json() const;

  // The checks every write path makes after reading: none when valid, else
  // "interval must be ≥ 1" or "end after 0 occurrences" (interval first).
  std::optional<std::string> validate() const;

  // A stored rule as the readers of items see it: none when the value does
  // not read, and none for an interval of 0, which no write path lets
  // through and which would make every occurrence the same instant.
  static std::optional<Recurrence> from_stored(const json::Value& value);
};

bool operator==(const Recurrence& a, const Recurrence& b);

}  // namespace orvane
