#include "store/remote.h"

#include <set>
#include <utility>

#include "store/archiving.h"

namespace orvane::remote {

Result<std::size_t> apply_remote(Store& store, std::vector<Fact> facts) {
  archiving::load_archive_index(store);
  ORV_TRY(archiving::publish_numbered_again(store, facts));
  std::vector<Fact> fresh;
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (Fact& f : facts) {
    if (range_map_contains(store.log().loaded(), f.dev.view(), f.seq)) continue;
    if (!seen.emplace(f.dev.str(), f.seq).second) continue;
    fresh.push_back(std::move(f));
  }
  if (fresh.empty()) return std::size_t{0};
  // Only this device's rows say whether another process writes under its
  // id. Another device's rows may come below rows of it already held (a
  // batch listed late, a file retried): checking those would refuse them
  // for ever.
  std::vector<Fact> own, others;
  for (Fact& f : fresh) (f.dev == store.device_id() ? own : others).push_back(std::move(f));
  const std::size_t n = own.size() + others.size();
  if (!own.empty()) {
    ORV_TRY(store.journal().append(own));
    for (Fact& f : own) store.log_mut().apply(std::move(f));
  }
  if (!others.empty()) {
    ORV_TRY(store.journal().append_taken_back(others));
    for (Fact& f : others) store.log_mut().apply(std::move(f));
  }
  return n;
}

// A scan from the newest fact back: own rows asked for are mostly recent.
std::optional<Fact> own_top_row(const Store& store, std::uint64_t first, std::uint64_t last) {
  if (last < first) return std::nullopt;
  const FactLog& log = store.log();
  const std::string& own = store.device_id();
  const Fact* best = nullptr;
  for (std::size_t p = log.size(); p-- > 0;) {
    const Fact& f = log.at(p);
    if (f.seq < first || f.seq > last || f.dev != own) continue;
    if (!best || f.seq > best->seq) best = &f;
    if (best->seq == last) break;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<Fact> own_row(const Store& store, std::uint64_t seq) { return own_top_row(store, seq, seq); }

}  // namespace orvane::remote
