/*
 * Passes the store's recurrence steps on to the time layer, turning plain pairs into that layer's
 * own types and its answer back into a pair. It keeps no state.
 */
#include "store/time/time_steps.h"

#include "time/recurrence.h"

namespace orvane::store::time_steps {

std::optional<std::int64_t> shift(std::uint32_t interval, RecurrenceUnit unit, std::int64_t from, std::int64_t k,
                                  const tz::Zone* zone) {
  return recurrence::shift(interval, unit, from, k, zone);
}

std::optional<Span> next_after(const Recurrence& rule, Span origin, const std::vector<Done>& completions,
                               std::uint64_t extra, const tz::Zone* zone) {
  // Completions are rebuilt in the given order, occurrence first, then done_at; extra passes
  // through unchanged.
  std::vector<orvane::Completion> list;
  list.reserve(completions.size());
  for (const auto& [occurrence, done_at] : completions) list.push_back(orvane::Completion{occurrence, done_at});
  auto n = recurrence::next_after(rule, origin.first, origin.second, list, extra, zone);
  if (!n) return std::nullopt;
  return Span{n->start, n->end};
}

}  // namespace orvane::store::time_steps
