/*
 * Holds facts in fixed-size chunks in the order they are taken in, addressed by position, and
 * answers lookups by entity and attribute through indexes over those positions. Facts enter
 * through apply or adopt, which check the device and sequence number, record them in note and
 * store them through fold; skip records the number alone. loaded_ says which numbers were taken in
 * and evicted_ which of those have no content here, and the readers combine the two. The entity
 * and dependents indexes are keyed by views into the stored facts, so stored facts must not move,
 * and rollback repairs the indexes before it drops facts.
 */
#include "log.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

namespace orvane {

namespace {
// dependents_of returns a reference, so a miss needs an empty list that outlives the call.
const std::vector<std::string_view> kNoDependents;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

FactLog::FactLog() = default;
FactLog::~FactLog() = default;

FactLog::FactLog(FactLog&& o) noexcept { *this = std::move(o); }

FactLog& FactLog::operator=(FactLog&& o) noexcept {
  if (this == &o) return *this;
  // Moving the outer vector hands over the chunk buffers themselves, so the facts stay where they
  // are and the views moved along in entities_ and dependents_ still point at them.
  chunks_ = std::move(o.chunks_);
  size_ = std::exchange(o.size_, 0);
  next_ = std::move(o.next_);
  entities_ = std::move(o.entities_);
  sorted_entities_ = std::move(o.sorted_entities_);
  sorted_valid_ = std::exchange(o.sorted_valid_, false);
  dependents_ = std::move(o.dependents_);
  loaded_ = std::move(o.loaded_);
  evicted_ = std::move(o.evicted_);
  tops_ = std::move(o.tops_);
  last_ts_ = std::move(o.last_ts_);
  // The cache points into loaded_, tops_ and last_ts_, which have just changed owner, so both
  // sides start again without one.
  cache_ = {};
  o.cache_ = {};
  adopted_ = std::move(o.adopted_);
  max_ts_ = o.max_ts_;
  version_ = o.version_;
  loading_ = o.loading_;
  catalog_ = std::move(o.catalog_);
  summaries_ = std::move(o.summaries_);
  conflicts_ = std::move(o.conflicts_);
  return *this;
}

// ------------------------------------------------------------- storage

Fact& FactLog::push(Fact&& f) {
  if ((size_ & kMask) == 0 && (size_ >> kShift) == chunks_.size()) {
    chunks_.emplace_back();
    chunks_.back().reserve(kChunk);  // never grows past this: facts never move
  }
  auto& chunk = chunks_[size_ >> kShift];
  chunk.push_back(std::move(f));
  ++size_;
  next_.push_back(kNone);
  return chunk.back();
}

// Drops facts from the end, then the chunks no longer needed: with two chunks and size_ equal to
// kChunk the second goes, with one fact more it stays. Index entries for the dropped positions
// must already be gone.
void FactLog::truncate(std::size_t n) {
  while (size_ > n) {
    chunks_[(size_ - 1) >> kShift].pop_back();
    --size_;
  }
  while (!chunks_.empty() && (chunks_.size() << kShift) >= size_ + kChunk) chunks_.pop_back();
  next_.resize(size_);
}

// ------------------------------------------------------------- indexes

FactLog::Entity* FactLog::find_entity(std::string_view e) {
  auto it = entities_.find(e);
  return it == entities_.end() ? nullptr : &it->second;
}

const FactLog::Entity* FactLog::find_entity(std::string_view e) const {
  auto it = entities_.find(e);
  return it == entities_.end() ? nullptr : &it->second;
}

// winners holds one position per attribute, sorted by attribute name for binary search. A fact
// that does not beat the present winner changes nothing here and is found only through the
// entity's history.
void FactLog::add_winner(Entity& ent, std::uint32_t p) {
  const Fact& f = at(p);
  auto& w = ent.winners;
  auto it = std::lower_bound(w.begin(), w.end(), f.a,
                             [this](std::uint32_t q, std::string_view a) { return at(q).a < a; });
  if (it != w.end() && at(*it).a == f.a) {
    if (f.beats(at(*it))) *it = p;
  } else {
    w.insert(it, p);
  }
}

// Keeps each entity once per target, in order of arrival. Both views are stored as they are, so
// they must point into facts held in the chunks.
void FactLog::add_dependent(std::string_view target, std::string_view e) {
  auto& list = dependents_[target];
  if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

void FactLog::fold(Fact f) {
  const std::uint32_t p = static_cast<std::uint32_t>(size_);
  // Stored first, because the keys made below must view the stored copy and not the parameter,
  // which ends with this call.
  const Fact& g = push(std::move(f));
  auto [it, fresh] = entities_.try_emplace(std::string_view(g.e));
  Entity& ent = it->second;
  if (fresh && sorted_valid_) {
    auto at_pos = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), it->first);
    sorted_entities_.insert(at_pos, it->first);
  }
  add_winner(ent, p);
  // The history is a linked list through next_: for facts at positions 3 and 7, first is 3,
  // next_[3] is 7, last is 7 and next_[7] stays kNone.
  if (ent.first == kNone) {
    ent.first = p;
  } else {
    next_[ent.last] = p;
  }
  ent.last = p;
  // Recorded whether or not this fact won, so the list can name entities whose current "item"
  // points elsewhere.
  if (g.a == "item" && g.v.is_string()) add_dependent(g.v.get_ref<const std::string&>(), it->first);
}

void FactLog::clear_indexes() {
  entities_.clear();
  sorted_entities_.clear();
  sorted_valid_ = false;
  dependents_.clear();
}

// ------------------------------------------------------------- readers

const Fact* FactLog::winner(std::string_view e, std::string_view a) const {
  const Entity* ent = find_entity(e);
  if (!ent) return nullptr;
  const auto& w = ent->winners;
  auto it = std::lower_bound(w.begin(), w.end(), a,
                             [this](std::uint32_t q, std::string_view x) { return at(q).a < x; });
  if (it == w.end() || at(*it).a != a) return nullptr;
  return &at(*it);
}

FactLog::FactRange FactLog::facts_of(std::string_view e) const {
  const Entity* ent = find_entity(e);
  return FactRange(this, ent ? ent->first : kNone);
}

std::vector<const Fact*> FactLog::FactRange::to_vector() const {
  std::vector<const Fact*> out;
  for (const Fact& f : *this) out.push_back(&f);
  return out;
}

// The range points straight into the entity's winners, so folding a fact of that entity while
// walking it can invalidate the range.
FactLog::AttrRange FactLog::attrs(std::string_view e) const {
  const Entity* ent = find_entity(e);
  if (!ent || ent->winners.empty()) return AttrRange();
  const std::uint32_t* b = ent->winners.data();
  return AttrRange(this, b, b + ent->winners.size());
}

FactLog::AttrRange FactLog::attrs_with_prefix(std::string_view e, std::string_view prefix) const {
  const Entity* ent = find_entity(e);
  if (!ent || ent->winners.empty()) return AttrRange();
  const auto& w = ent->winners;
  auto lo = std::lower_bound(w.begin(), w.end(), prefix,
                             [this](std::uint32_t q, std::string_view x) { return at(q).a < x; });
  auto hi = lo;
  while (hi != w.end() && starts_with(at(*hi).a, prefix)) ++hi;
  const std::uint32_t* base = w.data();
  return AttrRange(this, base + (lo - w.begin()), base + (hi - w.begin()));
}

// The sorted list is built on the first call that needs it, which writes members although the
// method is const. From then on fold and rollback keep it in order, until clear_indexes drops it.
std::vector<std::string_view> FactLog::entities_with_prefix(std::string_view prefix) const {
  if (!sorted_valid_) {
    sorted_entities_.clear();
    sorted_entities_.reserve(entities_.size());
    for (const auto& [k, v] : entities_) sorted_entities_.push_back(k);
    std::sort(sorted_entities_.begin(), sorted_entities_.end());
    sorted_valid_ = true;
  }
  std::vector<std::string_view> out;
  for (auto it = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), prefix);
       it != sorted_entities_.end() && starts_with(*it, prefix); ++it)
    out.push_back(*it);
  return out;
}

const std::vector<std::string_view>& FactLog::dependents_of(std::string_view e) const {
  auto it = dependents_.find(e);
  return it == dependents_.end() ? kNoDependents : it->second;
}

bool FactLog::in_memory(std::string_view dev, std::uint64_t seq) const {
  auto l = loaded_.find(std::string(dev));
  if (l == loaded_.end() || !l->second.contains(seq)) return false;
  auto ev = evicted_.find(l->first);
  return ev == evicted_.end() || !ev->second.contains(seq);
}

// Every range must be wholly taken in and have no evicted part. A device without an entry gives
// false even for empty ranges.
bool FactLog::holds_all(std::string_view dev, const RangeSet& ranges) const {
  auto l = loaded_.find(std::string(dev));
  if (l == loaded_.end()) return false;
  auto ev = evicted_.find(l->first);
  for (const auto& [first, last] : ranges) {
    if (!l->second.covers(first, last)) return false;
    if (ev != evicted_.end() && !ev->second.misses(first, last)) return false;
  }
  return true;
}

std::vector<DeviceSeen> FactLog::devices_seen() {
  IndexedUnknown unknown = indexed_unknown();
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [dev, set] : loaded_) counts[dev] += set.count();
  for (const auto& [dev, set] : unknown.rows) counts[dev] += set.count();
  std::vector<DeviceSeen> out;
  for (const auto& [dev, n] : counts) {
    // A device whose facts were all rolled back can keep an empty entry in loaded_; it does not
    // count as seen.
    if (n == 0) continue;
    auto t = last_ts_.find(dev);
    out.push_back({dev, t == last_ts_.end() ? std::numeric_limits<std::int64_t>::min() : t->second, n});
  }
  return out;
}

// ------------------------------------------------------------- taking in

FactLog::Device& FactLog::device(const std::string& dev) {
  if (cache_.key && *cache_.key == dev) return cache_;
  auto l = loaded_.try_emplace(dev).first;
  cache_.key = &l->first;
  cache_.loaded = &l->second;
  cache_.top = &tops_.try_emplace(dev, 0).first->second;
  cache_.last_ts = &last_ts_.try_emplace(dev, std::numeric_limits<std::int64_t>::min()).first->second;
  return cache_;
}

void FactLog::note(const Fact& f) {
  Device& d = device(f.dev);
  d.loaded->insert_range(f.seq, f.seq);
  ++version_;
  max_ts_ = std::max(max_ts_, f.ts);
  // A number above kTopLimit is recorded as loaded but leaves the device's top as it was.
  if (f.seq <= kTopLimit) *d.top = std::max(*d.top, f.seq);
  *d.last_ts = std::max(*d.last_ts, f.ts);
}

void FactLog::check_conflict(const Fact& f) {
  auto ev = evicted_.find(f.dev);
  if (ev != evicted_.end() && ev->second.contains(f.seq)) return;  // not held: nothing to compare
  const Fact* held = nullptr;
  // The winner is tried first because it costs a binary search, while the loop below may walk the
  // whole history of the entity.
  if (const Fact* w = winner(f.e, f.a); w && w->seq == f.seq && w->dev == f.dev) {
    held = w;
  } else {
    for (const Fact& g : facts_of(f.e))
      if (g.seq == f.seq && g.dev == f.dev) {
        held = &g;
        break;
      }
  }
  // Held under another entity, or with other content: two writers share a device id.
  if (held && *held == f) return;
  ++conflicts_.count;
  // Only the first kKept pairs are listed; the count above goes on.
  if (conflicts_.first.size() < SeqConflicts::kKept) conflicts_.first.emplace_back(f.dev, f.seq);
}

// A number already in loaded_ is refused even if its content was evicted; adopt is the way to
// bring that content back.
bool FactLog::apply(Fact f) {
  Device& d = device(f.dev);
  if (d.loaded->contains(f.seq)) {
    check_conflict(f);
    return false;
  }
  note(f);
  std::vector<Fact> decoded;
  // The steps are decoded before the fold moves f away, and adopted only after the archive fact
  // itself is stored.
  if (starts_with(f.e, kArchivePrefix)) archive_steps(f, decoded);
  fold(std::move(f));
  for (const Fact& g : decoded) adopt_from_summary(g);
  return true;
}

void FactLog::apply_all(std::vector<Fact> facts) {
  for (Fact& f : facts) apply(std::move(f));
}

// Unlike apply, this accepts a number whose content is not held and clears its evicted mark. The
// fact goes to the end of the log, so an entity's history follows arrival and not sequence
// numbers.
bool FactLog::adopt(Fact f) {
  if (in_memory(f.dev, f.seq)) {
    check_conflict(f);
    return false;
  }
  note(f);
  auto ev = evicted_.find(f.dev);
  if (ev != evicted_.end()) ev->second.remove(f.seq);
  fold(std::move(f));
  return true;
}

// Marks the number as both loaded and evicted without storing the fact: apply will then refuse it,
// while adopt can still supply it.
bool FactLog::skip(const Fact& f) {
  Device& d = device(f.dev);
  if (d.loaded->contains(f.seq)) return false;
  note(f);
  evicted_[f.dev].insert(f.seq);
  return true;
}

// ------------------------------------------------------------- removal

LogCheckpoint FactLog::checkpoint() const { return LogCheckpoint{size_, max_ts_, tops_, last_ts_}; }

void FactLog::rollback(const LogCheckpoint& cp) {
  // The version goes up here too and is not set back, so a reader comparing versions notices the
  // removal.
  ++version_;
  const std::size_t n = std::min(cp.facts, size_);
  // Everything is repaired while the removed facts still exist: the index
  // keys are views into them.
  std::vector<std::string> touched;
  std::vector<std::pair<std::string, std::string>> pointers;  // (target, entity) of removed "item" facts
  {
    std::unordered_set<std::string_view> seen;
    for (std::size_t p = n; p < size_; ++p) {
      const Fact& f = at(p);
      // Forgetting the number lets apply take the same fact in again later.
      if (auto l = loaded_.find(f.dev); l != loaded_.end()) l->second.remove(f.seq);
      if (seen.insert(f.e).second) touched.push_back(f.e);
      if (f.a == "item" && f.v.is_string()) pointers.emplace_back(f.v.get_ref<const std::string&>(), f.e);
    }
  }
  // This runs before the entity loop, while the histories are still uncut, which is why the walk
  // below stops at n by itself.
  for (const auto& [target, e] : pointers) {
    auto d = dependents_.find(target);
    if (d == dependents_.end()) continue;
    // Still pointing there through a fact before the checkpoint?
    bool still = false;
    if (const Entity* ent = find_entity(e))
      for (std::uint32_t p = ent->first; p != kNone && p < n && !still; p = next_[p]) {
        const Fact& g = at(p);
        still = g.a == "item" && g.v.is_string() && g.v.get_ref<const std::string&>() == target;
      }
    if (still) continue;
    auto& list = d->second;
    list.erase(std::remove(list.begin(), list.end(), std::string_view(e)), list.end());
    if (list.empty()) dependents_.erase(d);
  }
  for (const std::string& e : touched) {
    auto it = entities_.find(e);
    if (it == entities_.end()) continue;
    Entity& ent = it->second;
    // Positions in a history only ascend, so a first position at or past n means that no older
    // fact exists.
    if (ent.first >= n) {  // new since the checkpoint: goes whole
      if (sorted_valid_) {
        auto s = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), std::string_view(e));
        if (s != sorted_entities_.end() && *s == e) sorted_entities_.erase(s);
      }
      entities_.erase(it);
      continue;
    }
    // Existing: cut its history at the checkpoint and fold its winners again.
    std::uint32_t p = ent.first, last = p;
    std::vector<std::uint32_t> history;
    while (p != kNone && p < n) {
      history.push_back(p);
      last = p;
      p = next_[p];
    }
    next_[last] = kNone;
    ent.last = last;
    // A removed winner may have displaced an older fact that only the history still knows. With n
    // at 10 and a history of 3, 7, 12, the list ends at 7 and the winners are chosen again from 3
    // and 7.
    ent.winners.clear();
    for (std::uint32_t q : history) add_winner(ent, q);
  }
  truncate(n);
  max_ts_ = cp.max_ts;
  tops_ = cp.tops;
  last_ts_ = cp.last_ts;
  cache_ = {};
}

// Rebuilds storage and indexes from the facts that stay, in their old order. Positions shift, so
// fact pointers, ranges and checkpoints taken earlier no longer fit. Only fold is used, so
// loaded_, the tops and the timestamps keep covering the evicted facts.
void FactLog::evict(const std::function<bool(const Fact&)>& test) {
  std::vector<std::vector<Fact>> old = std::move(chunks_);
  chunks_.clear();
  size_ = 0;
  next_.clear();
  clear_indexes();
  for (auto& chunk : old) {
    for (Fact& f : chunk) {
      if (test(f)) {
        evicted_[f.dev].insert(f.seq);
      } else {
        fold(std::move(f));
      }
    }
    std::vector<Fact>().swap(chunk);  // frees the chunk as soon as it is walked
  }
  ++version_;
}

void FactLog::evict_rows(const RangeMap& rows) {
  evict([&rows](const Fact& f) {
    auto it = rows.find(f.dev);
    return it != rows.end() && it->second.contains(f.seq);
  });
}

}  // namespace orvane
