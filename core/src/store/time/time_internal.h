// What the store's time files share: integer reads of
// fact values, and the date resolution the occurrence code leans on.
// Private to store/time/*.cpp.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "model/when.h"
#include "time/time_resolver.h"
#include "time/tz.h"

namespace orvane {
class Store;
}

namespace orvane::store::time_detail {

using json::as_i64;

// A non-negative JSON integer.
inline std::optional<std::uint64_t> uint64_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A date a producer wrote (time_resolver.h).
using time::ResultSpan;
using time::parse_result;

// An item's due or available time through the items and events it refers
// to. A recurring item's due moves to its current occurrence; the origin
// is its own due without that step (what its series counts from).
time::Resolution resolve(const Store& s, std::string_view id, time::Output output);
time::Resolution resolve_origin(const Store& s, std::string_view id);

// What the resolver reads from the store: items and live events exist;
// `due` and `available` as stored; a result is an event's estimate, else
// the item's `result`; a recurring item's due moves to its occurrence.
class StoreTimeSource final : public time::TimeSource {
 public:
  explicit StoreTimeSource(const Store& s) : s_(s) {}
  bool exists(std::string_view id) const override;
  std::optional<time::When> when(std::string_view id, time::Output output) const override;
  std::optional<json::Value> result(std::string_view id) const override;
  time::Resolution occurrence(std::string_view id, time::Resolution r) const override;

 private:
  const Store& s_;
};

}  // namespace orvane::store::time_detail
