/*
 * Turns item ids into group numbers by building a comparable rank for each and numbering the
 * distinct ranks in order. One clock reading and one "due soon" horizon serve the whole call, so
 * its ranks compare fairly.
 */
#include "store/serving/rank_groups.h"

#include <algorithm>
#include <tuple>

#include "store/releases/in_flight.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"

namespace orvane {

using rank_groups::Rank;

Rank rank_groups::rank_of(const RankKey& k) {
  // False sorts before true, so flags are negated to put flagged rows first. Due time precedes
  // priority only among due-soon rows: due at 100 beats due at 200 whatever their priorities.
  // Elsewhere that slot is 0 and priority decides.
  return {!k.in_release, !k.urgent, !k.overdue, !k.due_soon, k.due_soon ? k.due : 0, -int(k.priority), k.due};
}

Rank rank_groups::due_soon_by(const Rank& r, std::optional<std::int64_t> due, std::int64_t soon_end) {
  Rank out = r;
  // Slot 2 holds "not overdue", so an overdue row is never made due soon.
  const bool soon = due && std::get<2>(r) && *due <= soon_end;
  std::get<3>(out) = !soon;
  std::get<4>(out) = soon ? *due : 0;
  return out;
}

Result<std::vector<std::uint32_t>> rank_groups::rank_groups(const Store& store, const std::vector<std::string>& ids) {
  const std::int64_t now = store.now();
  // The listing's horizon of "due soon": the end of the local day after tomorrow.
  const std::int64_t soon_end = time_zone::local_day_end(store, now, 2);
  std::vector<Rank> ranks;
  ranks.reserve(ids.size());
  for (const std::string& id : ids) {
    ORV_ASSIGN(const Item item, store.get_item(id));
    const time::Resolution due = time_resolve::resolve_time(store, item.id, time::Output::Due);
    const std::optional<std::int64_t> at =
        due.state == time::Resolution::State::Known ? std::optional<std::int64_t>(due.start) : std::nullopt;
    ranks.push_back(rank_groups::rank_of(store::releases::rank_key_at(store, item, at, now, soon_end)));
  }
  // Ranks B, A, B give distinct A, B and so groups 1, 0, 1.
  std::vector<Rank> distinct = ranks;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::uint32_t> out;
  out.reserve(ranks.size());
  for (const Rank& r : ranks)
    out.push_back(static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), r) - distinct.begin()));
  return out;
}

}  // namespace orvane
