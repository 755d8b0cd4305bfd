/*
 * Converts between the store's plain pairs and the records of the time code: completions go in as
 * its own type, the occurrence found comes out as a Span, and a Span can be widened to the period
 * of a due.
 */
#include "store/occurrence.h"

#include "period.h"
#include "recurrence.h"

namespace orvane::store::occurrence {

std::optional<Span> next_after(const Recurrence& rule, Span origin,
                               const std::vector<std::pair<std::int64_t, std::int64_t>>& completions,
                               std::uint64_t extra, const tz::Zone* zone) {
  std::vector<orvane::Completion> list;
  list.reserve(completions.size());
  for (const auto& [occ, done] : completions) list.push_back(orvane::Completion{occ, done});
  auto n = recurrence::next_after(rule, origin.first, origin.second, list, extra, zone);
  if (!n) return std::nullopt;
  return Span{n->start, n->end};
}

Span fit_period(const std::optional<time::When>& due, Span occ, const tz::Zone* zone) {
  if (!due) return occ;
  const auto* fixed = due->as_fixed();
  if (!fixed || !fixed->period) return occ;
  Period p = *fixed->period;
  // Week and Month are kept; for anything else the season is worked out anew, because the one
  // stored in the due need not be the one this occurrence falls in.
  if (p != Period::Week && p != Period::Month) {
    auto date = period::local_date(zone, occ.first);
    if (!date) return occ;
    p = period::season_at(*date);
  }
  auto b = period::bounds(p, occ.first, zone);
  return b ? Span{b->first, b->second} : occ;
}

}  // namespace orvane::store::occurrence
