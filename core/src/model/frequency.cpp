/*
 * Reads, writes, checks and compares a frequency goal's rule, and writes the progress of its
 * period. Reading does not apply the bounds; they are tested only by validate, which a caller has
 * to run on a rule it has read.
 */
#include "model/frequency.h"

namespace orvane::frequency {

json::JResult<Frequency> Frequency::read_json(json::In in) {
  Frequency f;
  ORV_TRY(json::read_struct(in, "Frequency",
                            {json::req("count", f.count), json::req("interval", f.interval), json::req("unit", f.unit),
                             json::def("carry_over", f.carry_over), json::def("anchor", f.anchor)}));
  return f;
}

json::Value Frequency::to_json() const {
  json::Value v = json::Value::object();
  v["count"] = static_cast<std::uint64_t>(count);
  v["interval"] = static_cast<std::uint64_t>(interval);
  v["unit"] = std::string(json::word(unit));
  v["carry_over"] = carry_over;
  // The key is written even without an anchor, so the object has the same five keys every time.
  v["anchor"] = anchor ? json::Value(*anchor) : json::Value(nullptr);
  return v;
}

std::optional<std::string> Frequency::validate() const {
  // The order decides which message is returned, as the first failure ends the checks: count 0
  // with interval 2000 reports the count, not the interval.
  if (count == 0) return std::string("count must be \u2265 1");
  if (interval == 0) return std::string("interval must be \u2265 1");
  if (count > kMaxCount) return "count must be \u2264 " + std::to_string(kMaxCount);
  if (interval > kMaxInterval) return "interval must be \u2264 " + std::to_string(kMaxInterval);
  // The limit itself is accepted, and a rule without an anchor skips this check.
  if (anchor && *anchor > kMaxAnchor) return std::string("anchor out of range");
  return std::nullopt;
}

// Compares the rules as written, not the schedules they give: an absent anchor equals only another
// absent anchor.
bool operator==(const Frequency& a, const Frequency& b) {
  return a.count == b.count && a.interval == b.interval && a.unit == b.unit && a.carry_over == b.carry_over &&
         a.anchor == b.anchor;
}

json::Value GoalProgress::to_json() const {
  json::Value v = json::Value::object();
  v["target"] = static_cast<std::uint64_t>(target);
  v["done"] = static_cast<std::uint64_t>(done);
  v["remaining"] = static_cast<std::uint64_t>(remaining);
  v["period_start"] = period_start;
  v["period_end"] = period_end;
  return v;
}

bool operator==(const GoalProgress& a, const GoalProgress& b) {
  return a.target == b.target && a.done == b.done && a.remaining == b.remaining &&
         a.period_start == b.period_start && a.period_end == b.period_end;
}

}  // namespace orvane::frequency
