// The time of an item (its `due` and `available` attributes): a fixed span,
// possibly standing for a calendar period, or the time of another item
// shifted by an offset and widened by a window. Resolving references into
// dates is the time layer's work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/json_read.h"

namespace orvane {

// A calendar period: the week, the month, or one of six two-month seasons.
enum class Period : std::uint8_t { Week, Month, PreSpring, Spring, Summer, Fall, PreWinter, Winter };

namespace time {
// Which time of the producer item a reference follows.
enum class Output : std::uint8_t { Due, Available, Result };
}  // namespace time

}  // namespace orvane

template <>
struct orvane::json::EnumWords<orvane::Period> {
  static constexpr std::array<std::string_view, 8> words = {"week",   "month", "pre_spring", "spring",
                                                            "summer", "fall",  "pre_winter", "winter"};
};
template <>
struct orvane::json::EnumWords<orvane::time::Output> {
  static constexpr std::array<std::string_view, 3> words = {"due", "available", "result"};
};

namespace orvane::time {

// How far a referenced span is widened: earlier before its start, later
// after its end (milliseconds).
struct TimeWindow {
  std::int64_t earlier_ms = 0;
  std::int64_t later_ms = 0;

  static json::JResult<TimeWindow> read_json(json::In in);
  json::Value to_json() const;
};

bool operator==(const TimeWindow& a, const TimeWindow& b);

struct When {
  struct Fixed {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<Period> period;
  };
  struct Reference {
    std::string item;  // the producer
    Output output = Output::Due;
    std::int64_t offset_ms = 0;
    TimeWindow window;
  };

  std::variant<Fixed, Reference> value;

  static When fixed(std::int64_t start, std::int64_t end, std::optional<Period> period = std::nullopt) {
    return When{Fixed{start, end, period}};
  }
  static When reference(std::string item, Output output, std::int64_t offset_ms = 0, TimeWindow window = {}) {
    return When{Reference{std::move(item), output, offset_ms, window}};
  }

  const Fixed* as_fixed() const { return std::get_if<Fixed>(&value); }
  const Reference* as_reference() const { return std::get_if<Reference>(&value); }

  // Tagged by "type" ("fixed" or "reference"), from an object or an array.
  static json::JResult<When> read_json(json::In in);
  // A fixed span writes "period" only when it has one; a reference always
  // writes its offset and window.
  json::Value to_json() const;
};

// What one When resolved to: no such time, a known span with the
// confidence of its estimate (0 to 1), or not yet known and why. Written
// only.
struct Resolution {
  enum class State : std::uint8_t { None, Known, Unknown };
  State state = State::None;
  std::int64_t start = 0;  // Known
  std::int64_t end = 0;    // Known
  double confidence = 0;   // Known
  std::string reason;      // Unknown

  static Resolution none() { return {}; }
  static Resolution known(std::int64_t start, std::int64_t end, double confidence) {
    return {State::Known, start, end, confidence, {}};
  }
  static Resolution unknown(std::string reason) { return {State::Unknown, 0, 0, 0, std::move(reason)}; }

  json::Value to_json() const;
};

bool operator==(const Resolution& a, const Resolution& b);

// An item's two resolved times.
struct ResolvedTime {
  Resolution due;
  Resolution available;

  json::Value to_json() const;
};

bool operator==(const When::Fixed& a, const When::Fixed& b);
bool operator==(const When::Reference& a, const When::Reference& b);
bool operator==(const When& a, const When& b);

}  // namespace orvane::time
