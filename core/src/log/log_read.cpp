// The log's readers: winners, histories, attributes, entity ids, positions
// by attribute or prefix, dependents, and which (device, seq) pairs it holds.
#include "log/log.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/parallel.h"
#include "log/log_internal.h"

namespace orvane {


namespace {
// Shared empty list that dependents_of() hands out for an entity without dependents, since it
// returns a reference and needs something that outlives the call.
const std::vector<std::string_view> kNoDependents;
}  // namespace

// ------------------------------------------------------------- readers

const Fact* FactLog::winner(std::string_view e, std::string_view a) const {
  const Entity* ent = find_entity(e);
  if (!ent) return nullptr;
  std::uint32_t attr = attr_index(a);
  if (attr == kNone) return nullptr;
  bool found = false;
  // The flag, not the iterator, says whether the entity has this attribute, so `it` is read only
  // once `found` is true.
  auto it = find_slot(*ent, attr, a, found);
  return found ? &at(it->pos) : nullptr;
}

// An entity the log doesn't know gets a range that starts at kNone, the same mark that ends a
// history chain, so callers see an empty history rather than an error.
FactLog::FactRange FactLog::facts_of(std::string_view e) const {
  const Entity* ent = find_entity(e);
  return FactRange(this, ent ? ent->first : kNone);
}

std::vector<const Fact*> FactLog::FactRange::to_vector() const {
  std::vector<const Fact*> out;
  for (const Fact& f : *this) out.push_back(&f);
  return out;
}

// The range is a pair of raw pointers into the entity's winners: use it up before anything adds,
// clears or refolds winners.
FactLog::AttrRange FactLog::attrs(std::string_view e) const {
  const Entity* ent = find_entity(e);
  if (!ent || ent->winners.empty()) return AttrRange();
  const Slot* b = ent->winners.data();
  return AttrRange(this, b, b + ent->winners.size());
}

// Relies on winners being sorted by attribute name, not by attribute number: names that share a
// prefix then lie side by side, starting at the lower bound. With winners "a", "dep.x", "dep.y",
// "type" and prefix "dep", `lo` stops at "dep.x" and `hi` at "type", so the range holds the middle
// two.
FactLog::AttrRange FactLog::attrs_with_prefix(std::string_view e, std::string_view prefix) const {
  const Entity* ent = find_entity(e);
  if (!ent || ent->winners.empty()) return AttrRange();
  const auto& w = ent->winners;
  auto lo = std::lower_bound(w.begin(), w.end(), prefix,
                             [this](const Slot& s, std::string_view x) { return attr_names_[s.attr] < x; });
  auto hi = lo;
  while (hi != w.end() && attr_names_[hi->attr].starts_with(prefix)) ++hi;
  const Slot* base = w.data();
  return AttrRange(this, base + (lo - w.begin()), base + (hi - w.begin()));
}

std::vector<std::string_view> FactLog::entities_with_prefix(std::string_view prefix) const {
  // Held for the search as well as the build: this is a const reader, yet it may fill
  // sorted_entities_, and two readers at once must not sort or read it half made.
  const std::lock_guard<std::mutex> hold(sorted_mu_);
  if (!sorted_valid_) {
    // The index holds entity numbers ordered by id text. It is built on the first call that finds
    // it invalid and used again until something clears sorted_valid_.
    sorted_entities_.resize(entity_count_);
    for (std::uint32_t i = 0; i < entity_count_; ++i) sorted_entities_[i] = i;
    std::sort(sorted_entities_.begin(), sorted_entities_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return entity(a).id < entity(b).id; });
    sorted_valid_ = true;
    sorted_inserts_ = 0;
  }
  std::vector<std::string_view> out;
  auto it = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), prefix,
                             [this](std::uint32_t i, std::string_view x) { return entity(i).id < x; });
  for (; it != sorted_entities_.end() && entity(*it).id.starts_with(prefix); ++it) out.push_back(entity(*it).id);
  return out;
}

// Ids come in entity number order, which is not sorted by text.
std::vector<std::string_view> FactLog::entity_ids() const {
  std::vector<std::string_view> out;
  out.reserve(entity_count_);
  for (std::uint32_t i = 0; i < entity_count_; ++i) out.push_back(entity(i).id);
  return out;
}

namespace {
// Positions found entity by entity, in parts on threads (`each(i, out)`
// appends entity i's), joined in entity order.
template <class Each>
std::vector<std::uint32_t> gather_by_entity(std::size_t n, Each each) {
  const std::size_t parts = parallel::parts_for(n);
  // Each part fills a vector of its own and stores it in its own element of `found`, so the
  // threads need no lock. Joining by part number then gives a result that doesn't depend on which
  // thread ended first.
  std::vector<std::vector<std::uint32_t>> found(parts);
  parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    std::vector<std::uint32_t> mine;
    for (std::size_t i = b; i < e; ++i) each(static_cast<std::uint32_t>(i), mine);
    found[k] = std::move(mine);
  });
  // Takes over the first part's vector instead of copying it. This reads found[0] unconditionally,
  // so parts_for() has to give at least one part even for an empty log.
  std::vector<std::uint32_t> out = std::move(found[0]);
  for (std::size_t k = 1; k < parts; ++k) out.insert(out.end(), found[k].begin(), found[k].end());
  return out;
}
}  // namespace

// Gives at most one position per entity, in entity order. Unlike positions_of(), the result is not
// sorted by position.
std::vector<std::uint32_t> FactLog::winners_of(std::string_view a) const {
  const std::uint32_t attr = attr_index(a);
  if (attr == kNone) return {};
  return gather_by_entity(entity_count_, [&](std::uint32_t i, std::vector<std::uint32_t>& mine) {
    bool held = false;
    auto it = find_slot(entity(i), attr, a, held);
    if (held) mine.push_back(it->pos);
  });
}

// `each` is called from several threads at once, so it must not write to shared state unguarded.
// It gets the part number k so that a caller can keep one result per part and join them
// afterwards. Within a part, facts come in entity order.
void FactLog::each_winner_of(std::string_view a, std::size_t parts,
                             const std::function<void(std::size_t, const Fact&)>& each) const {
  const std::uint32_t attr = attr_index(a);
  if (attr == kNone) return;
  parallel::for_parts(entity_count_, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      bool held = false;
      auto it = find_slot(entity(static_cast<std::uint32_t>(i)), attr, a, held);
      if (held) each(k, at(it->pos));
    }
  });
}

std::vector<std::uint32_t> FactLog::positions_of(std::span<const std::string_view> attrs) const {
  // An entity holds a fact of an attribute exactly when it has a winner of
  // it, so only the histories of the entities with such a winner are read.
  std::vector<std::uint32_t> wanted;
  // Names no fact uses are dropped here. A name given twice does no harm: the any_of below tests
  // each fact once, so its position is still added once.
  for (std::string_view a : attrs)
    if (const std::uint32_t i = attr_index(a); i != kNone) wanted.push_back(i);
  if (wanted.empty()) return {};  // no fact names any of them
  auto is_wanted = [&wanted](std::uint32_t attr) {
    return std::find(wanted.begin(), wanted.end(), attr) != wanted.end();
  };
  std::vector<std::uint32_t> out = gather_by_entity(entity_count_, [&](std::uint32_t i, std::vector<std::uint32_t>& mine) {
    const Entity& ent = entity(i);
    if (std::none_of(ent.winners.begin(), ent.winners.end(), [&](const Slot& s) { return is_wanted(s.attr); }))
      return;
    // Attribute names are views of Syms: one text is one pointer.
    for (std::uint32_t p = ent.first; p != kNone; p = next_[p]) {
      const char* a = at(p).a.data();
      if (std::any_of(wanted.begin(), wanted.end(), [&](std::uint32_t w) { return attr_names_[w].data() == a; }))
        mine.push_back(p);
    }
  });
  // Gathering goes entity by entity, so positions of different entities are out of log order until
  // sorted. If entity 0 has facts 0 and 5 and entity 1 has fact 2, the join gives 0, 5, 2 and the
  // sort 0, 2, 5.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> FactLog::positions_under(std::string_view prefix) const {
  // The entities (a few facts each) are looked through, not every fact.
  std::vector<std::uint32_t> out = gather_by_entity(entity_count_, [&](std::uint32_t i, std::vector<std::uint32_t>& mine) {
    const Entity& ent = entity(i);
    if (!ent.id.starts_with(prefix)) return;
    for (std::uint32_t p = ent.first; p != kNone; p = next_[p]) mine.push_back(p);
  });
  // Back from entity order to log order, as in positions_of().
  std::sort(out.begin(), out.end());
  return out;
}

// The reference leads into dependents_ itself: a rollback may erase the entry, so don't keep it
// across changes to the log.
const std::vector<std::string_view>& FactLog::dependents_of(std::string_view e) const {
  auto it = dependents_.find(e);
  return it == dependents_.end() ? kNoDependents : it->second;
}

bool FactLog::in_memory(std::string_view dev, std::uint64_t seq) const {
  auto l = loaded_.find(std::string(dev));
  if (l == loaded_.end() || !l->second.contains(seq)) return false;
  // Being in loaded_ is not enough: evict() drops facts from memory and enters their seqs in
  // evicted_, which is therefore asked too.
  auto ev = evicted_.find(l->first);
  return ev == evicted_.end() || !ev->second.contains(seq);
}

// A device never loaded gives false even for empty `ranges`, while a loaded one gives true for
// them.
bool FactLog::holds_all(std::string_view dev, const RangeSet& ranges) const {
  auto l = loaded_.find(std::string(dev));
  if (l == loaded_.end()) return false;
  auto ev = evicted_.find(l->first);
  for (const auto& [first, last] : ranges) {
    // Each range must lie within one loaded run and touch no evicted number. With 1-9 loaded and 4
    // evicted, 1-3 passes and 3-5 fails.
    if (!l->second.covers(first, last)) return false;
    if (ev != evicted_.end() && !ev->second.misses(first, last)) return false;
  }
  return true;
}

std::vector<DeviceSeen> FactLog::devices_seen() {
  IndexedUnknown unknown = indexed_unknown();
  // An ordered map, so that devices come out sorted by name and one found in both sources gets a
  // single entry with the counts added.
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [dev, set] : loaded_) counts[dev] += set.count();
  for (const auto& [dev, set] : unknown.rows) counts[dev] += set.count();
  std::vector<DeviceSeen> out;
  for (const auto& [dev, n] : counts) {
    if (n == 0) continue;
    auto t = last_ts_.find(dev);
    // A device without a recorded time gets the lowest int64, which sorts before any real time.
    out.push_back({dev, t == last_ts_.end() ? std::numeric_limits<std::int64_t>::min() : t->second, n});
  }
  return out;
}

// True also when the pair has no winner yet. Only the value is compared, so a fact with an equal
// value but another device or time counts as no change.
bool changes_winner(const FactLog& log, std::string_view e, std::string_view a, const json::Value& v) {
  const Fact* f = log.winner(e, a);
  return !f || !json::equal(f->v, v);
}

}  // namespace orvane
