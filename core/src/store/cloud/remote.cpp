#include "store/cloud/remote.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "store/cloud/archiving.h"
#include "store/cloud/cloud_side.h"

namespace orvane::remote {

Result<std::size_t> apply_remote(Store& store, std::vector<Fact> facts) {
  archiving::load_archive_index(store);
  ORV_TRY(archiving::publish_numbered_again(store, facts));
  std::vector<Fact> fresh;
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (Fact& f : facts) {
    if (range_map_contains(store.log().loaded(), f.dev.view(), f.seq)) {
      // A pair already held: the log keeps its own fact and, when the
      // newcomer's content differs (two writers share a device id), counts
      // it as a sequence conflict.
      store.log_mut().apply(std::move(f));
      continue;
    }
    if (!seen.emplace(f.dev.str(), f.seq).second) continue;
    fresh.push_back(std::move(f));
  }
  if (fresh.empty()) return std::size_t{0};
  // Only this device's rows say whether another process writes under its
  // id. Another device's rows may come below rows of it already held (a
  // batch listed late, a file retried): checking those would refuse them
  // for ever. Both go in one journal operation, so a failure leaves
  // neither in the journal nor in the log.
  ORV_TRY(store.journal().append_from_peers(fresh, store.device_id()));
  const std::size_t n = fresh.size();
  for (Fact& f : fresh) store.log_mut().apply(std::move(f));
  return n;
}

}  // namespace orvane::remote

namespace orvane {

// Positions of every fact of this device in the log, by (seq, position);
// for the log as it was at `version` with `size` facts.
struct OwnRows {
  std::uint64_t version = 0;
  std::size_t size = 0;
  std::vector<std::uint32_t> rows;
};

}  // namespace orvane

namespace orvane::remote {

namespace {

// Own rows asked for are mostly recent: a short walk from the newest fact
// finds them. Past this many facts the table below answers instead.
constexpr std::size_t kShortWalk = 4096;

// A pass that reads archive files asks for old own rows once per file: one
// walk over the log per change of it, not one per question.
std::shared_ptr<const OwnRows> own_rows(const Store& store) {
  const CloudSide& cloud = store.state<CloudSide>();
  const FactLog& log = store.log();
  std::lock_guard<std::mutex> hold(cloud.own_rows_mu);
  if (cloud.own_rows && cloud.own_rows->version == log.version() && cloud.own_rows->size == log.size())
    return cloud.own_rows;
  auto next = std::make_shared<OwnRows>();
  next->version = log.version();
  next->size = log.size();
  const std::string& own = store.device_id();
  for (std::size_t p = 0; p < log.size(); ++p)
    if (log.at(p).dev == own) next->rows.push_back(static_cast<std::uint32_t>(p));
  std::sort(next->rows.begin(), next->rows.end(), [&log](std::uint32_t a, std::uint32_t b) {
    return std::make_pair(log.at(a).seq, a) < std::make_pair(log.at(b).seq, b);
  });
  cloud.own_rows = next;
  return next;
}

// The highest number in first..last; of equal numbers the newest fact.
std::optional<Fact> from_table(const Store& store, std::uint64_t first, std::uint64_t last) {
  const FactLog& log = store.log();
  const auto table = own_rows(store);
  auto it = std::upper_bound(table->rows.begin(), table->rows.end(), last,
                             [&log](std::uint64_t seq, std::uint32_t p) { return seq < log.at(p).seq; });
  if (it == table->rows.begin() || log.at(*std::prev(it)).seq < first) return std::nullopt;
  return log.at(*std::prev(it));
}

}  // namespace

std::optional<Fact> own_top_row(const Store& store, std::uint64_t first, std::uint64_t last) {
  if (last < first) return std::nullopt;
  const FactLog& log = store.log();
  const std::string& own = store.device_id();
  const Fact* best = nullptr;
  std::size_t walked = 0;
  for (std::size_t p = log.size(); p-- > 0;) {
    if (++walked > kShortWalk) return from_table(store, first, last);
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
