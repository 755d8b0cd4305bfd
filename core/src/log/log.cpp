#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "base/parallel.h"
#include "log/heap_room.h"


namespace orvane {

namespace {
const std::vector<std::string_view> kNoDependents;

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
}  // namespace

FactLog::FactLog() = default;
FactLog::~FactLog() = default;

FactLog::FactLog(FactLog&& o) noexcept { *this = std::move(o); }

FactLog& FactLog::operator=(FactLog&& o) noexcept {
  if (this == &o) return *this;
  chunks_ = std::move(o.chunks_);
  size_ = std::exchange(o.size_, 0);
  next_ = std::move(o.next_);
  pool_ = std::move(o.pool_);
  entity_chunks_ = std::move(o.entity_chunks_);
  slot_blocks_ = std::move(o.slot_blocks_);
  entity_count_ = std::exchange(o.entity_count_, 0);
  entity_table_ = std::move(o.entity_table_);
  entity_by_sym_ = std::move(o.entity_by_sym_);
  attr_names_ = std::move(o.attr_names_);
  attr_table_ = std::move(o.attr_table_);
  attr_by_sym_ = std::move(o.attr_by_sym_);
  sorted_entities_ = std::move(o.sorted_entities_);
  sorted_valid_ = std::exchange(o.sorted_valid_, false);
  dependents_ = std::move(o.dependents_);
  ticket_seen_ = std::move(o.ticket_seen_);
  blob_seen_ = std::move(o.blob_seen_);
  triage_seen_ = std::move(o.triage_seen_);
  loaded_ = std::move(o.loaded_);
  evicted_ = std::move(o.evicted_);
  tops_ = std::move(o.tops_);
  last_ts_ = std::move(o.last_ts_);
  cache_ = {};
  o.cache_ = {};
  adopted_ = std::move(o.adopted_);
  max_ts_ = o.max_ts_;
  version_ = o.version_;
  loading_ = o.loading_;
  catalog_ = std::move(o.catalog_);
  summaries_ = std::move(o.summaries_);
  conflicts_ = std::move(o.conflicts_);
  packed_ = std::move(o.packed_);
  o.clear_indexes();
  return *this;
}

// ------------------------------------------------------------- winners

void FactLog::Winners::reset() {
  release();
  p_ = nullptr;
  n_ = 0;
  cap_ = 0;
  borrowed_ = 0;
}

void FactLog::Winners::insert(const Slot* at, const Slot& s) {
  const std::size_t i = static_cast<std::size_t>(at - p_);
  if (n_ == cap_) grow(n_ + 1);
  std::memmove(p_ + i + 1, p_ + i, (n_ - i) * sizeof(Slot));
  p_[i] = s;
  ++n_;
}

void FactLog::Winners::lend(Slot* room, std::uint32_t cap) {
  release();
  p_ = room;
  n_ = 0;
  cap_ = cap;
  borrowed_ = 1;
}

void FactLog::Winners::grow(std::size_t want) {
  const std::size_t cap = std::max<std::size_t>({want, std::size_t{cap_} * 2, 4});
  Slot* q = new Slot[cap];
  if (n_ > 0) std::memcpy(q, p_, n_ * sizeof(Slot));
  release();
  p_ = q;
  cap_ = static_cast<std::uint32_t>(cap);
  borrowed_ = 0;
}

// ------------------------------------------------------------- pool and table

std::string_view FactLog::Pool::add(std::string_view s) {
  if (blocks_.empty() || cap_ - used_ < s.size()) {
    std::size_t size = std::max<std::size_t>(std::size_t{1} << 16, s.size());
    blocks_.emplace_back(new char[size]);
    used_ = 0;
    cap_ = size;
  }
  char* at = blocks_.back().get() + used_;
  if (!s.empty()) std::memcpy(at, s.data(), s.size());
  used_ += s.size();
  return std::string_view(at, s.size());
}

void FactLog::Pool::clear() {
  blocks_.clear();
  used_ = cap_ = 0;
}

template <class Match>
std::uint32_t FactLog::Table::find(std::uint64_t h, Match match) const {
  if (cells_.empty()) return kNone;
  const std::size_t mask = cells_.size() - 1;
  const std::uint32_t frag = frag_of(h);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Cell c = cells_[i];
    if (c.idx == kNone) return kNone;
    if (c.frag == frag && match(c.idx)) return c.idx;
  }
}

std::uint32_t FactLog::Table::guess(std::uint64_t h) const {
  if (cells_.empty()) return kNone;
  const std::size_t mask = cells_.size() - 1;
  const std::uint32_t frag = frag_of(h);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Cell c = cells_[i];
    if (c.idx == kNone || c.frag == frag) return c.idx;
  }
}

void FactLog::Table::insert(std::uint64_t h, std::uint32_t idx) {
  if ((used_ + 1) * 2 > cells_.size()) grow();
  if (hashes_.size() <= idx) hashes_.resize(static_cast<std::size_t>(idx) + 1);
  hashes_[idx] = h;
  const std::size_t mask = cells_.size() - 1;
  std::size_t i = h & mask;
  while (cells_[i].idx != kNone) i = (i + 1) & mask;
  cells_[i] = Cell{frag_of(h), idx};
  ++used_;
}

template <class HashOf>
void FactLog::Table::insert_all(std::uint32_t n, HashOf hash_of) {
  // The web view has no threads (nor std::atomic_ref): there, and into a
  // table that holds some already, one by one.
#ifndef __EMSCRIPTEN__
  if (used_ == 0) {
    insert_all_in_parts(n, hash_of);
    return;
  }
#endif
  reserve(used_ + n);
  for (std::uint32_t i = 0; i < n; ++i) insert(hash_of(i), i);
}

#ifndef __EMSCRIPTEN__
template <class HashOf>
void FactLog::Table::insert_all_in_parts(std::uint32_t n, HashOf hash_of) {
  std::size_t want = 1024;
  while (want < 2 * std::size_t{n}) want *= 2;
  heap_room::assign_fresh(cells_, want, Cell{0, kNone});
  hashes_.reserve(std::size_t{n} + n / 4 + 1024);  // the next entities' room, untouched till then
  heap_room::assign_fresh(hashes_, n, std::uint64_t{0});
  const std::size_t mask = cells_.size() - 1;
  parallel::for_parts(n, parallel::parts_for(n), [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t idx = b; idx < e; ++idx) {
      const std::uint64_t h = hash_of(idx);
      hashes_[idx] = h;
      const Cell mine{frag_of(h), static_cast<std::uint32_t>(idx)};
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        std::atomic_ref<Cell> cell(cells_[i]);
        Cell cur = cell.load(std::memory_order_relaxed);
        // Taken by another: on to the next cell, as a probe goes.
        if (cur.idx == kNone && cell.compare_exchange_strong(cur, mine, std::memory_order_relaxed)) break;
      }
    }
  });
  used_ = n;
}
#endif

template <class Match>
void FactLog::Table::erase(std::uint64_t h, Match match) {
  if (cells_.empty()) return;
  const std::size_t mask = cells_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const Cell& c = cells_[i];
    if (c.idx == kNone) return;
    if (c.frag == frag_of(h) && match(c.idx)) break;
  }
  // Backward shift: pull later cells of the probe run into the gap.
  for (std::size_t j = (i + 1) & mask; cells_[j].idx != kNone; j = (j + 1) & mask) {
    std::size_t home = hashes_[cells_[j].idx] & mask;
    bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      cells_[i] = cells_[j];
      i = j;
    }
  }
  cells_[i].idx = kNone;
  --used_;
}

void FactLog::Table::grow() {
  std::vector<Cell> old = std::move(cells_);
  cells_.assign(old.empty() ? 1024 : old.size() * 2, Cell{0, kNone});
  const std::size_t mask = cells_.size() - 1;
  for (const Cell& c : old) {
    if (c.idx == kNone) continue;
    std::size_t i = hashes_[c.idx] & mask;
    while (cells_[i].idx != kNone) i = (i + 1) & mask;
    cells_[i] = c;
  }
}

void FactLog::Table::reserve(std::size_t n) {
  hashes_.reserve(n);
  std::size_t want = cells_.empty() ? 1024 : cells_.size();
  while (want < 2 * n) want *= 2;
  if (want == cells_.size()) return;
  std::vector<Cell> old = std::move(cells_);
  cells_.assign(want, Cell{0, kNone});
  const std::size_t mask = want - 1;
  for (const Cell& c : old) {
    if (c.idx == kNone) continue;
    std::size_t i = hashes_[c.idx] & mask;
    while (cells_[i].idx != kNone) i = (i + 1) & mask;
    cells_[i] = c;
  }
}

void FactLog::Table::clear() {
  cells_.clear();
  hashes_.clear();
  used_ = 0;
}

// The keyed hash Syms are stored under (keyed, so no input can be made to
// collide on purpose): a fact's entity comes with its hash already made.
std::uint64_t FactLog::hash(std::string_view s) const { return Sym::hash_of(s); }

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

void FactLog::truncate(std::size_t n) {
  while (size_ > n) {
    chunks_[(size_ - 1) >> kShift].pop_back();
    --size_;
  }
  while (!chunks_.empty() && (chunks_.size() << kShift) >= size_ + kChunk) chunks_.pop_back();
  next_.resize(size_);
}

// ------------------------------------------------------------- indexes

std::uint32_t FactLog::entity_index(std::string_view e, std::uint64_t h) const {
  return entity_table_.find(h, [&](std::uint32_t i) {
    const Entity& ent = entity(i);
    return ent.hash == h && ent.id == e;
  });
}

namespace {
// The last entity and the attributes each thread found, tried before the
// tables: building an item reads dozens of attributes of one entity in a
// row. Each entry is checked against the log before use, so no change to
// the log (or another log at the same address) can make it answer wrong.
struct LookupMemo {
  const void* log = nullptr;
  std::uint32_t entity = 0xffffffffu;
  std::uint32_t attrs[64];
  LookupMemo() { std::fill(std::begin(attrs), std::end(attrs), 0xffffffffu); }
};
thread_local LookupMemo t_memo;

LookupMemo& memo_for(const void* log) {
  LookupMemo& m = t_memo;
  if (m.log != log) {
    m.log = log;
    m.entity = 0xffffffffu;
    std::fill(std::begin(m.attrs), std::end(m.attrs), 0xffffffffu);
  }
  return m;
}

std::size_t attr_slot(std::string_view a) {
  return (a.size() * 31 + static_cast<unsigned char>(a.front()) + static_cast<unsigned char>(a.back()) * 7) & 63;
}
}  // namespace

const FactLog::Entity* FactLog::find_entity(std::string_view e) const {
  LookupMemo& m = memo_for(this);
  if (m.entity < entity_count_) {
    const Entity& ent = entity(m.entity);
    if (ent.id == e) return &ent;
    // A walk over entity_ids() asks for the next entity with a view of its
    // own id: the same text, found without hashing it.
    if (m.entity + 1 < entity_count_) {
      const Entity& after = entity(m.entity + 1);
      if (after.id.data() == e.data() && after.id.size() == e.size()) {
        ++m.entity;
        return &after;
      }
    }
  }
  std::uint32_t i = entity_index(e);
  if (i == kNone) return nullptr;
  m.entity = i;
  return &entity(i);
}

std::uint32_t FactLog::add_entity(const Sym& e, std::size_t room) {
  const std::uint32_t idx = entity_count_;
  if ((idx >> kEntityShift) == entity_chunks_.size()) entity_chunks_.emplace_back(new Entity[kEntityChunk]);
  Entity& ent = entity(idx);
  ent.hash = e.hash();
  ent.first = ent.last = kNone;
  ent.winners.clear();
  ent.winners.reserve(room);
  ent.seen = 0;
  ent.id = e;
  ++entity_count_;
  entity_table_.insert(ent.hash, idx);
  if (entity_by_sym_.size() <= e.id()) entity_by_sym_.resize(std::max<std::size_t>(e.id() + 1, entity_by_sym_.size() * 3 / 2), kNone);
  entity_by_sym_[e.id()] = idx;
  if (sorted_valid_) {
    // A few new entities go in place; a flood of them is cheaper sorted again
    // at the next query.
    if (++sorted_inserts_ > 256) {
      sorted_valid_ = false;
    } else {
      auto at_pos = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), ent.id,
                                     [this](std::uint32_t i, std::string_view x) { return entity(i).id < x; });
      sorted_entities_.insert(at_pos, idx);
    }
  }
  return idx;
}

void FactLog::pop_entity() {
  const std::uint32_t idx = entity_count_ - 1;
  Entity& ent = entity(idx);
  entity_table_.erase(ent.hash, [idx](std::uint32_t i) { return i == idx; });
  entity_by_sym_[ent.id.id()] = kNone;
  ent.winners.reset();
  ent.id = {};
  --entity_count_;
}

std::uint32_t FactLog::attr_index(std::string_view a) const {
  if (a.empty()) return attr_table_.find(hash(a), [&](std::uint32_t i) { return attr_names_[i] == a; });
  LookupMemo& m = memo_for(this);
  std::uint32_t& slot = m.attrs[attr_slot(a)];
  if (slot < attr_names_.size() && attr_names_[slot] == a) return slot;
  const std::uint32_t i = attr_table_.find(hash(a), [&](std::uint32_t k) { return attr_names_[k] == a; });
  if (i != kNone) slot = i;
  return i;
}

std::uint32_t FactLog::intern_attr(const Sym& a) {
  if (a.id() < attr_by_sym_.size() && attr_by_sym_[a.id()] != kNone) return attr_by_sym_[a.id()];
  const std::uint32_t i = static_cast<std::uint32_t>(attr_names_.size());
  attr_names_.push_back(a.view());
  attr_table_.insert(a.hash(), i);
  if (attr_by_sym_.size() <= a.id()) attr_by_sym_.resize(std::max<std::size_t>(a.id() + 1, attr_by_sym_.size() * 3 / 2), kNone);
  attr_by_sym_[a.id()] = i;
  return i;
}

const FactLog::Slot* FactLog::find_slot(const Entity& ent, std::uint32_t attr, std::string_view name,
                                        bool& found) const {
  const auto& w = ent.winners;
  // Most entities have a handful of attributes: a scan of the ids beats a
  // search by name.
  if (w.size() <= 16) {
    for (auto it = w.begin(); it != w.end(); ++it)
      if (it->attr == attr) {
        found = true;
        return it;
      }
  }
  auto it = std::lower_bound(w.begin(), w.end(), name,
                             [this](const Slot& s, std::string_view x) { return attr_names_[s.attr] < x; });
  found = it != w.end() && it->attr == attr;
  return it;
}

void FactLog::add_winner(Entity& ent, std::uint32_t p) {
  const Fact& f = at(p);
  std::uint32_t attr = intern_attr(f.a);
  bool found = false;
  auto it = find_slot(ent, attr, f.a, found);
  if (!found) {
    ent.winners.insert(it, Slot{p, attr});
    return;
  }
  Slot& s = ent.winners[static_cast<std::size_t>(it - ent.winners.begin())];
  if (f.beats(at(s.pos))) s = Slot{p, attr};
}

void FactLog::add_dependent(std::string_view target, std::string_view e) {
  auto it = dependents_.find(target);
  if (it == dependents_.end()) {
    dependents_.emplace(pool_.add(target), std::vector<std::string_view>{e});
    return;
  }
  auto& list = it->second;
  if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

void FactLog::fold(Fact f) { fold_new(std::move(f)); }

void FactLog::fold_new(Fact&& f) {
  const std::uint32_t p = static_cast<std::uint32_t>(size_);
  const Fact& g = push(std::move(f));
  std::uint32_t idx = entity_of(g.e);
  if (idx == kNone) idx = add_entity(g.e);
  Entity& ent = entity(idx);
  add_winner(ent, p);
  if (ent.first == kNone) {
    ent.first = p;
  } else {
    next_[ent.last] = p;
  }
  ent.last = p;
  static const Sym kItem("item");  // one pointer compare a fact, not a text compare
  if (g.a == kItem && g.v.is_string()) add_dependent(g.v.get_ref<const std::string&>(), ent.id);
  note_seen(g, idx);
}

void FactLog::note_seen(const Fact& f, std::uint32_t idx) {
  static const Sym kType("type");
  static const Sym kAvatar("avatar");
  Entity& ent = entity(idx);
  if (f.a == kType) {
    if (!f.v.is_string()) return;
    const std::string& t = f.v.get_ref<const std::string&>();
    // The text before the entity: a big load reaches the entity here first.
    if (t == "ticket") {
      if (!(ent.seen & kTicketSeen)) {
        ent.seen |= kTicketSeen;
        ticket_seen_.push_back(idx);
      }
    } else if (t == "triage" && !(ent.seen & kTriageSeen)) {
      ent.seen |= kTriageSeen;
      triage_seen_.push_back(idx);
    }
  } else if ((f.a == kAvatar || f.a.starts_with("attachment/")) && !(ent.seen & kBlobSeen)) {
    ent.seen |= kBlobSeen;
    blob_seen_.push_back(idx);
  }
}

std::vector<std::string_view> FactLog::ids_of(const std::vector<std::uint32_t>& list) const {
  std::vector<std::string_view> out;
  out.reserve(list.size());
  for (std::uint32_t i : list) out.push_back(entity(i).id);
  return out;
}

void FactLog::clear_indexes() {
  entity_chunks_.clear();
  slot_blocks_.clear();
  entity_count_ = 0;
  entity_table_.clear();
  entity_by_sym_.clear();
  pool_.clear();
  attr_names_.clear();
  attr_table_.clear();
  attr_by_sym_.clear();
  sorted_entities_.clear();
  sorted_valid_ = false;
  dependents_.clear();
  ticket_seen_.clear();
  blob_seen_.clear();
  triage_seen_.clear();
}

// ------------------------------------------------------------- readers

const Fact* FactLog::winner(std::string_view e, std::string_view a) const {
  const Entity* ent = find_entity(e);
  if (!ent) return nullptr;
  std::uint32_t attr = attr_index(a);
  if (attr == kNone) return nullptr;
  bool found = false;
  auto it = find_slot(*ent, attr, a, found);
  return found ? &at(it->pos) : nullptr;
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

FactLog::AttrRange FactLog::attrs(std::string_view e) const {
  const Entity* ent = find_entity(e);
  if (!ent || ent->winners.empty()) return AttrRange();
  const Slot* b = ent->winners.data();
  return AttrRange(this, b, b + ent->winners.size());
}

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
  if (!sorted_valid_) {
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
  std::vector<std::vector<std::uint32_t>> found(parts);
  parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    std::vector<std::uint32_t> mine;
    for (std::size_t i = b; i < e; ++i) each(static_cast<std::uint32_t>(i), mine);
    found[k] = std::move(mine);
  });
  std::vector<std::uint32_t> out = std::move(found[0]);
  for (std::size_t k = 1; k < parts; ++k) out.insert(out.end(), found[k].begin(), found[k].end());
  return out;
}
}  // namespace

std::vector<std::uint32_t> FactLog::winners_of(std::string_view a) const {
  const std::uint32_t attr = attr_index(a);
  if (attr == kNone) return {};
  return gather_by_entity(entity_count_, [&](std::uint32_t i, std::vector<std::uint32_t>& mine) {
    bool held = false;
    auto it = find_slot(entity(i), attr, a, held);
    if (held) mine.push_back(it->pos);
  });
}

std::vector<std::uint32_t> FactLog::positions_of(std::span<const std::string_view> attrs) const {
  // An entity holds a fact of an attribute exactly when it has a winner of
  // it, so only the histories of the entities with such a winner are read.
  std::vector<std::uint32_t> wanted;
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
  std::sort(out.begin(), out.end());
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
    if (n == 0) continue;
    auto t = last_ts_.find(dev);
    out.push_back({dev, t == last_ts_.end() ? std::numeric_limits<std::int64_t>::min() : t->second, n});
  }
  return out;
}

// ------------------------------------------------------------- taking in

FactLog::Device& FactLog::device(const Sym& dev) {
  if (cache_.key && cache_.sym == dev) return cache_;
  auto l = loaded_.try_emplace(dev.str()).first;
  cache_.sym = dev;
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
  if (f.seq <= kTopLimit) *d.top = std::max(*d.top, f.seq);
  *d.last_ts = std::max(*d.last_ts, f.ts);
}

void FactLog::check_conflict(const Fact& f) {
  auto ev = evicted_.find(f.dev);
  if (ev != evicted_.end() && ev->second.contains(f.seq)) return;  // not held: nothing to compare
  const Fact* held = nullptr;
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
  if (conflicts_.first.size() < SeqConflicts::kKept) conflicts_.first.emplace_back(f.dev, f.seq);
}

bool FactLog::apply(Fact f) {
  Device& d = device(f.dev);
  if (d.loaded->contains(f.seq)) {
    check_conflict(f);
    return false;
  }
  note(f);
  std::vector<Fact> decoded;
  if (f.e.starts_with(kArchivePrefix)) archive_steps(f, decoded);
  fold(std::move(f));
  for (const Fact& g : decoded) adopt_from_summary(g);
  return true;
}

void FactLog::apply_all(std::vector<Fact>&& facts, std::vector<std::size_t>* dropped) {
  struct Emptied {
    std::vector<Fact>& v;
    ~Emptied() { v.clear(); }
  } emptied{facts};
  // Below a few thousand facts (a refresh, a write) the threads cost more
  // than they save.
  const std::size_t from = std::min<std::size_t>(std::size_t{1} << 13, 16 * parallel::min_part());
  const std::size_t parts = facts.size() >= from ? parallel::parts_for(facts.size()) : 1;
  if (parts > 1) return fold_in_parts(facts, parts, dropped);
  // The facts of a big load touch entities all over memory: the lookups of
  // the facts ahead are started early, in stages (the entity's Sym, its
  // number, the entity, its winners and history), so their misses overlap.
  constexpr std::size_t kAhead = 4;
  const std::size_t n = facts.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The entity's text, read for the archive prefix, sits out in the
    // interner's blocks with its hash: a miss of its own.
    if (i + 4 * kAhead < n) prefetch(facts[i + 4 * kAhead].e.data() - sizeof(Sym::Header));
    if (i + 3 * kAhead < n) {
      const std::uint32_t id = facts[i + 3 * kAhead].e.id();
      if (id < entity_by_sym_.size()) prefetch(&entity_by_sym_[id]);
    }
    if (i + 2 * kAhead < n) {
      std::uint32_t idx = entity_of(facts[i + 2 * kAhead].e);
      if (idx != kNone) {
        const char* e = reinterpret_cast<const char*>(&entity(idx));
        prefetch(e);
        prefetch(e + sizeof(Entity) - 1);
      }
    }
    if (i + kAhead < n) {
      std::uint32_t idx = entity_of(facts[i + kAhead].e);
      if (idx != kNone) {
        const Entity& ent = entity(idx);
        prefetch(ent.winners.data());
        if (ent.last != kNone) prefetch(&next_[ent.last]);
      }
    }
    Fact& f = facts[i];
    Device& d = device(f.dev);
    if (d.loaded->contains(f.seq)) {
      check_conflict(f);
      if (dropped) dropped->push_back(i);
      continue;
    }
    if (f.e.starts_with(kArchivePrefix)) {
      apply(std::move(f));
      continue;
    }
    note(f);
    fold_new(std::move(f));
  }
}

// The entities numbered from `e0` on, set up on `parts` threads: entry q
// gets id_of(q). Their numbers are in entity_by_sym_ already; the table by
// text is filled on this thread.
template <class IdOf>
void FactLog::add_entities(std::uint32_t e0, std::size_t count, IdOf id_of, std::size_t parts) {
  if (count == 0) return;
  while (((e0 + count - 1) >> kEntityShift) >= entity_chunks_.size())
    entity_chunks_.emplace_back(new Entity[kEntityChunk]);
  parallel::for_parts(count, parts, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t q = b; q < e; ++q) {
      const Sym& id = id_of(q);
      Entity& ent = entity(e0 + static_cast<std::uint32_t>(q));
      ent.hash = id.hash();
      ent.first = ent.last = kNone;
      ent.winners.clear();
      ent.winners.reserve(4);
      ent.seen = 0;
      ent.id = id;
    }
  });
  entity_count_ = e0 + static_cast<std::uint32_t>(count);
  entity_table_.reserve(entity_count_);
  for (std::uint32_t idx = e0; idx < entity_count_; ++idx) {
    if (idx + 8 < entity_count_) prefetch(&entity(idx + 8));
    entity_table_.insert(entity(idx).hash, idx);
  }
  if (sorted_valid_) {
    // As add_entity keeps it: a few in place, a flood sorted at the next query.
    for (std::uint32_t idx = e0; idx < entity_count_ && sorted_valid_; ++idx) {
      if (++sorted_inserts_ > 256) {
        sorted_valid_ = false;
        break;
      }
      auto at_pos = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), entity(idx).id,
                                     [this](std::uint32_t i, std::string_view x) { return entity(i).id < x; });
      sorted_entities_.insert(at_pos, idx);
    }
  }
}

// The fold of a big batch, most of it on several threads. First, on the
// threads, what the step in order needs of each fact's texts (a miss each,
// out in the interner's blocks): its entity's Sym number and whether it is
// an archive entity, an "item" pointer or feeds a candidate list. Then on
// the calling thread, in arrival order: the (device, seq) check and its
// bookkeeping, the attribute and the entity's number (new entities numbered
// in order of first appearance, set up afterwards on the threads). Then on
// the threads again: the facts moved to their places, and their winners
// and history chains, each part over its own entities: both depend only on
// one entity's facts in arrival order, so the tables are the ones folding
// fact by fact makes. The dependents and candidates follow in order, then
// the conflicts of pairs already held: they read the held fact, which must
// be linked first, and a pair is held by one fact only. A fact of an
// archive entity takes its own steps, which read the log; what came before
// it is settled first.
void FactLog::fold_in_parts(std::vector<Fact>& facts, std::size_t parts, std::vector<std::size_t>* dropped) {
  static const Sym kItem("item");
  static const Sym kType("type");
  static const Sym kAvatar("avatar");
  constexpr std::uint8_t kArchiveFact = 1, kPointer = 2, kFeedsSeen = 4;
  const std::size_t n = facts.size();
  std::vector<std::uint32_t> e_ids(n);
  std::vector<std::uint8_t> kinds(n);
  std::vector<std::uint32_t> tops(parts, 0);
  parallel::for_parts(n, parts, [&](std::size_t part, std::size_t b, std::size_t e) {
    std::uint32_t top = 0;
    for (std::size_t i = b; i < e; ++i) {
      const Fact& f = facts[i];
      e_ids[i] = f.e.id();
      top = std::max(top, e_ids[i]);
      std::uint8_t k = 0;
      if (f.e.starts_with(kArchivePrefix)) k |= kArchiveFact;
      if (f.a == kItem && f.v.is_string()) k |= kPointer;
      if (f.a == kType || f.a == kAvatar || f.a.starts_with("attachment/")) k |= kFeedsSeen;
      kinds[i] = k;
    }
    tops[part] = top;
  });
  const std::uint32_t top = n == 0 ? 0 : *std::max_element(tops.begin(), tops.end());
  if (entity_by_sym_.size() <= top)
    entity_by_sym_.resize(std::max<std::size_t>(std::size_t{top} + 1, entity_by_sym_.size() * 3 / 2), kNone);

  // The facts kept since the last settling: where they are in `facts`, and
  // their entities and attributes; the new entities' first facts.
  Run r;
  std::vector<std::uint32_t> kept, fresh, marked, dups;
  kept.reserve(n);
  r.ents.reserve(n);
  r.attrs.reserve(n);
  auto settle = [&] {
    const std::size_t k = kept.size();
    if (k > 0) {
      const std::size_t base = size_;
      add_entities(entity_count_, fresh.size(), [&](std::size_t q) -> const Sym& { return facts[kept[fresh[q]]].e; },
                   parts);
      // Room taken here, so the threads below only fill it.
      next_.resize(base + k, kNone);
      const std::size_t c0 = base >> kShift, c1 = (base + k - 1) >> kShift;
      while (chunks_.size() <= c1) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
      }
      r.base = base;
      r.times.resize(k);
      // Entities go to the parts in runs, so no two threads write beside
      // each other; runs of one when tests cut small logs into parts. Part
      // t lists the facts of each entity part in its own range of facts,
      // in order, and moves the facts of its own range of chunks.
      const std::size_t run = std::clamp<std::size_t>(parallel::min_part(), 1, 64);
      const std::size_t chunks = c1 - c0 + 1;
      r.parts = parts;
      r.lists.assign(parts * parts, {});
      parallel::run_parts(parts, [&](std::size_t t) {
        std::vector<std::uint32_t>* lists = &r.lists[t * parts];
        const std::size_t jb = parallel::part_begin(k, parts, t), je = parallel::part_begin(k, parts, t + 1);
        for (std::size_t j = jb; j < je; ++j) lists[(r.ents[j] / run) % parts].push_back(static_cast<std::uint32_t>(j));
        const std::size_t cb = c0 + parallel::part_begin(chunks, parts, t), ce = c0 + parallel::part_begin(chunks, parts, t + 1);
        for (std::size_t c = cb; c < ce; ++c) {
          std::vector<Fact>& chunk = chunks_[c];
          const std::size_t from = std::max(base, c << kShift), to = std::min(base + k, (c + 1) << kShift);
          for (std::size_t p = from; p < to; ++p) {
            Fact& f = facts[kept[p - base]];
            r.times[p - base] = f.ts;
            chunk.push_back(std::move(f));
          }
        }
      });
      size_ = base + k;
      parallel::run_parts(parts, [&](std::size_t p) { link_part(r, p); });
      for (std::uint32_t j : marked) {
        const Fact& g = at(base + j);
        const std::uint32_t idx = r.ents[j];
        const std::uint8_t kind = kinds[kept[j]];
        if (kind & kPointer) add_dependent(g.v.get_ref<const std::string&>(), entity(idx).id);
        if (kind & kFeedsSeen) note_seen(g, idx);
      }
    }
    for (std::uint32_t d : dups) check_conflict(facts[d]);
    if (dropped) dropped->insert(dropped->end(), dups.begin(), dups.end());
    kept.clear();
    fresh.clear();
    marked.clear();
    dups.clear();
    r.ents.clear();
    r.attrs.clear();
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 16 < n) {
      const char* ahead = reinterpret_cast<const char*>(&facts[i + 16]);
      prefetch(ahead);
      prefetch(ahead + sizeof(Fact) - 1);
      prefetch(&entity_by_sym_[e_ids[i + 16]]);
    }
    Fact& f = facts[i];
    Device& d = device(f.dev);
    if (d.loaded->contains(f.seq)) {
      dups.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    if (kinds[i] & kArchiveFact) {
      settle();
      apply(std::move(f));
      continue;
    }
    note(f);
    const std::uint32_t j = static_cast<std::uint32_t>(kept.size());
    if (kinds[i] & (kPointer | kFeedsSeen)) marked.push_back(j);
    std::uint32_t& idx = entity_by_sym_[e_ids[i]];
    if (idx == kNone) {
      // Numbered now, set up when settled: nothing reads it before.
      idx = entity_count_ + static_cast<std::uint32_t>(fresh.size());
      fresh.push_back(j);
    }
    kept.push_back(static_cast<std::uint32_t>(i));
    r.ents.push_back(idx);
    r.attrs.push_back(intern_attr(f.a));
  }
  settle();
}

void FactLog::link_part(const Run& r, std::size_t k) {
  // The entities come in no order: their records, winners and history
  // tails are asked for a few facts ahead, so the misses overlap. Only
  // this part touches its entities, so reading them early is safe.
  constexpr std::size_t kAhead = 8;
  for (std::size_t t = 0; t * r.parts < r.lists.size(); ++t) {
    const std::vector<std::uint32_t>& list = r.lists[t * r.parts + k];
    const std::size_t n = list.size();
    for (std::size_t q = 0; q < n; ++q) {
      if (q + 2 * kAhead < n) {
        const char* e = reinterpret_cast<const char*>(&entity(r.ents[list[q + 2 * kAhead]]));
        prefetch(e);
        prefetch(e + sizeof(Entity) - 1);
      }
      if (q + kAhead < n) {
        const Entity& ahead = entity(r.ents[list[q + kAhead]]);
        prefetch(ahead.winners.data());
        if (ahead.last != kNone) prefetch(&next_[ahead.last]);
      }
      // The winner a fact may replace: its time is read from the fact.
      if (q + kAhead / 2 < n) {
        const std::uint32_t j = list[q + kAhead / 2];
        const Entity& ahead = entity(r.ents[j]);
        if (ahead.winners.size() <= 16)
          for (const Slot& s : ahead.winners)
            if (s.attr == r.attrs[j]) {
              prefetch(&at(s.pos));
              break;
            }
      }
      const std::uint32_t j = list[q];
      const std::uint32_t idx = r.ents[j];
      const std::uint32_t p = static_cast<std::uint32_t>(r.base + j);
      Entity& ent = entity(idx);
      place_winner(ent, p, r.attrs[j], r.times[j]);
      if (ent.first == kNone) {
        ent.first = p;
      } else {
        next_[ent.last] = p;
      }
      ent.last = p;
    }
  }
}

void FactLog::place_winner(Entity& ent, std::uint32_t p, std::uint32_t attr, std::int64_t ts) {
  bool found = false;
  auto it = find_slot(ent, attr, attr_names_[attr], found);
  if (!found) {
    ent.winners.insert(it, Slot{p, attr});
    return;
  }
  Slot& s = ent.winners[static_cast<std::size_t>(it - ent.winners.begin())];
  const Fact& held = at(s.pos);
  if (ts > held.ts || (ts == held.ts && at(p).beats(held))) s = Slot{p, attr};
}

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
  ++version_;
  const std::size_t n = std::min(cp.facts, size_);
  std::vector<std::uint32_t> touched;  // existing entities that got facts since
  std::vector<std::pair<std::string, std::uint32_t>> pointers;  // (target, entity) of removed "item" facts
  bool archive_facts = false;
  {
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t p = n; p < size_; ++p) {
      const Fact& f = at(p);
      if (auto l = loaded_.find(f.dev); l != loaded_.end()) {
        l->second.remove(f.seq);
        // A device first seen since the checkpoint leaves no empty entry.
        if (l->second.empty()) loaded_.erase(l);
      }
      archive_facts = archive_facts || f.e.starts_with(kArchivePrefix);
      std::uint32_t idx = entity_of(f.e);
      if (seen.insert(idx).second && entity(idx).first < n) touched.push_back(idx);
      if (f.a == "item" && f.v.is_string()) pointers.emplace_back(f.v.get_ref<const std::string&>(), idx);
    }
  }
  // Dependents: undo only what the removed facts added.
  for (const auto& [target, idx] : pointers) {
    auto d = dependents_.find(target);
    if (d == dependents_.end()) continue;
    bool still = false;
    for (std::uint32_t p = entity(idx).first; p != kNone && p < n && !still; p = next_[p]) {
      const Fact& g = at(p);
      still = g.a == "item" && g.v.is_text(target);
    }
    if (still) continue;
    auto& list = d->second;
    list.erase(std::remove(list.begin(), list.end(), entity(idx).id), list.end());
    if (list.empty()) dependents_.erase(d);
  }
  // Entities that existed before: cut their history at the checkpoint and
  // fold their winners again, so a preview never wipes what was there.
  // The triage list is exact: an entity whose only triage-type facts are
  // removed leaves it.
  bool untriaged = false;
  for (std::uint32_t idx : touched) {
    Entity& ent = entity(idx);
    std::uint32_t last = ent.first;
    ent.winners.clear();
    bool triage = false;
    for (std::uint32_t p = ent.first; p != kNone && p < n; p = next_[p]) {
      add_winner(ent, p);
      last = p;
      const Fact& g = at(p);
      triage = triage || (g.a == "type" && g.v.is_text("triage"));
    }
    next_[last] = kNone;
    ent.last = last;
    if ((ent.seen & kTriageSeen) && !triage) {
      ent.seen &= static_cast<std::uint8_t>(~kTriageSeen);
      untriaged = true;
    }
  }
  if (untriaged) std::erase_if(triage_seen_, [this](std::uint32_t i) { return !(entity(i).seen & kTriageSeen); });
  // Entities made since are the tail of the list: they go whole.
  bool dropped = false;
  while (entity_count_ > 0 && entity(entity_count_ - 1).first >= n) {
    pop_entity();
    dropped = true;
  }
  if (dropped) {
    const std::uint32_t count = entity_count_;
    auto gone = [count](std::uint32_t i) { return i >= count; };
    if (sorted_valid_) std::erase_if(sorted_entities_, gone);
    std::erase_if(ticket_seen_, gone);
    std::erase_if(blob_seen_, gone);
    std::erase_if(triage_seen_, gone);
  }
  truncate(n);
  max_ts_ = cp.max_ts;
  tops_ = cp.tops;
  last_ts_ = cp.last_ts;
  cache_ = {};
  // The archive bookkeeping only grows with apply(): built anew when some
  // of what it took in is gone.
  if (archive_facts) {
    if (catalog_) catalog_ = std::make_unique<Catalog>(build_catalog());
    if (summaries_) summaries_ = std::make_unique<Summaries>(build_summaries());
  }
}

void FactLog::refold(const std::function<bool(const Fact&)>& keep) {
  std::vector<std::vector<Fact>> old = std::move(chunks_);
  chunks_.clear();
  size_ = 0;
  next_.clear();
  clear_indexes();
  for (auto& chunk : old) {
    for (Fact& f : chunk)
      if (keep(f)) fold(std::move(f));
    std::vector<Fact>().swap(chunk);  // frees the chunk as soon as it is walked
  }
  ++version_;
}

void FactLog::evict(const std::function<bool(const Fact&)>& test) {
  refold([&](const Fact& f) {
    if (!test(f)) return true;
    evicted_[f.dev].insert(f.seq);
    return false;
  });
}

std::size_t FactLog::forget(const std::function<bool(const Fact&)>& test) {
  std::size_t count = 0;
  for (std::size_t p = 0; p < size_; ++p) count += test(at(p));
  if (count == 0) return 0;
  cache_ = {};  // it may point into a loaded set that goes
  bool archive_facts = false;
  refold([&](const Fact& f) {
    if (!test(f)) return true;
    if (auto l = loaded_.find(f.dev); l != loaded_.end()) {
      l->second.remove(f.seq);
      if (l->second.empty()) loaded_.erase(l);
    }
    archive_facts = archive_facts || f.e.starts_with(kArchivePrefix);
    return false;
  });
  if (archive_facts) {
    if (catalog_) catalog_ = std::make_unique<Catalog>(build_catalog());
    if (summaries_) summaries_ = std::make_unique<Summaries>(build_summaries());
  }
  return count;
}

void FactLog::evict_rows(const RangeMap& rows) {
  evict([&rows](const Fact& f) {
    auto it = rows.find(f.dev);
    return it != rows.end() && it->second.contains(f.seq);
  });
}

bool changes_winner(const FactLog& log, std::string_view e, std::string_view a, const json::Value& v) {
  const Fact* f = log.winner(e, a);
  return !f || !json::equal(f->v, v);
}

// ------------------------------------------------------------- the fold's tables

void FoldImage::reserve(FactLog& l, std::size_t n) {
  l.chunks_.clear();
  l.chunks_.resize((n + FactLog::kChunk - 1) >> FactLog::kShift);
}

bool FoldImage::link(FactLog& l, std::size_t n, const std::vector<Sym>& syms, const std::uint32_t* e_num,
                     const std::uint32_t* a_num, std::span<const std::uint32_t> counts,
                     std::span<const std::uint32_t> slots, std::span<const std::uint32_t> hist_counts,
                     std::span<const std::uint32_t> hist) {
  constexpr std::uint32_t kNone = FactLog::kNone;
  if (l.size_ != 0 || l.entity_count_ != 0 || n >= kNone) return false;
  const std::size_t chunks = l.chunks_.size();
  if (chunks != (n + FactLog::kChunk - 1) >> FactLog::kShift) return false;
  for (std::size_t c = 0; c < chunks; ++c)
    if (l.chunks_[c].size() != (c + 1 < chunks ? FactLog::kChunk : n - (c << FactLog::kShift))) return false;
  l.size_ = n;
  // Room past the end too, untouched until used: the lines appended since
  // the checkpoint come next, and a vector full to its end would copy all
  // of it to fresh memory at the first.
  l.next_.clear();
  l.next_.reserve(n + std::max<std::size_t>(n / 4, FactLog::kChunk));
  l.next_.resize(n);  // each slot written below
  static const Sym kItem("item");
  constexpr std::uint8_t kIsItem = 1, kIsSeen = 2, kIsType = 4;
  // Cut into parts of consecutive positions, each on its own thread; every
  // step that depends on arrival order takes the parts' results in part
  // order, so the image is the one a single pass makes.
  const std::size_t nsyms = syms.size();
  // Their parts read the log at random and take uneven time: a few a core,
  // taken by whichever thread is free.
  const std::size_t parts = parallel::uneven_parts_for(std::max(n, nsyms));
  // A symbol number's Sym: one text listed under two numbers stays one
  // entity.
  const std::size_t ids = Sym::count();
  auto sid = [&syms](std::uint32_t k) { return syms[k].id(); };
  std::atomic<bool> bad{false};
  // Where each entity's entries start in a table of counts per entity
  // (the last: where they end).
  auto starts_of = [](std::span<const std::uint32_t> count) {
    std::vector<std::uint64_t> at;
    heap_room::assign_fresh(at, count.size() + 1, std::uint64_t{0});
    for (std::size_t i = 0; i < count.size(); ++i) at[i + 1] = at[i] + count[i];
    return at;
  };
  // A table by Sym id sized for every symbol, with room past its end, as
  // next_ has, for the texts the appended lines bring.
  auto size_by_sym = [ids, kNone](std::vector<std::uint32_t>& table) {
    if (table.empty()) {
      table.reserve(ids + ids / 2 + 1024);
      heap_room::assign_fresh(table, ids, kNone);
    } else if (table.size() < ids) {
      table.resize(ids, kNone);
    }
  };
  // Each entity's history, entities in order of arrival: its positions
  // ascending, each of its own text, the first positions ascending, no
  // text twice. With the counts adding up to n, every position is then in
  // exactly one history, its own entity's.
  const std::size_t entities = counts.size();
  if (hist_counts.size() != entities || hist.size() != n || entities >= kNone) return false;
  const std::vector<std::uint64_t> hist_from = starts_of(hist_counts);
  if (hist_from[entities] != n) return false;
  l.entity_chunks_.resize((entities + FactLog::kEntityChunk - 1) >> FactLog::kEntityShift);
  parallel::for_parts(l.entity_chunks_.size(), std::min(parts, l.entity_chunks_.size()),
                      [&](std::size_t, std::size_t b, std::size_t e) {
                        for (std::size_t c = b; c < e; ++c) l.entity_chunks_[c].reset(new FactLog::Entity[FactLog::kEntityChunk]);
                      });
  l.entity_count_ = static_cast<std::uint32_t>(entities);
  size_by_sym(l.entity_by_sym_);
  // Each entity's facts lie anywhere in the log: those of the entity two
  // ahead are asked for while this one is linked.
  constexpr std::size_t kAhead = 2;
  // The symbol number of each entity's first fact.
  std::vector<std::uint32_t, MadeInParts<std::uint32_t>> ent_num(entities);
  parallel::for_parts(entities, parts, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (i + kAhead < e) {
        for (std::uint64_t j = hist_from[i + kAhead], end = hist_from[i + kAhead + 1]; j < end; ++j) {
          const std::uint32_t p = hist[j];
          if (p < n) {
            prefetch(e_num + p);
            prefetch(&l.next_[p]);
          }
        }
      }
      const std::uint64_t from = hist_from[i], to = hist_from[i + 1];
      if (from == to) {
        bad = true;
        return;
      }
      const std::uint32_t first = hist[from];
      if (first >= n || e_num[first] >= nsyms || a_num[first] >= nsyms || (i > 0 && hist[hist_from[i - 1]] >= first)) {
        bad = true;
        return;
      }
      const std::uint32_t en = e_num[first];
      const std::uint32_t s = sid(en);
      if (s >= ids) {
        bad = true;
        return;
      }
      ent_num[i] = en;
      const Fact& g = l.at(first);
      if (!(g.e == syms[en]) || !(g.a == syms[a_num[first]])) {
        bad = true;
        return;
      }
      // One entity a text: the first to claim it (the web build's library
      // has no atomic_ref).
      std::uint32_t expected = kNone;
      if (!__atomic_compare_exchange_n(&l.entity_by_sym_[s], &expected, static_cast<std::uint32_t>(i), false,
                                       __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        bad = true;
        return;
      }
      std::uint32_t prev = first;
      for (std::uint64_t j = from + 1; j < to; ++j) {
        const std::uint32_t p = hist[j];
        // (A text listed under two numbers is one entity.)
        if (p >= n || p <= prev || (e_num[p] != en && (e_num[p] >= nsyms || sid(e_num[p]) != s))) {
          bad = true;
          return;
        }
        l.next_[prev] = p;
        prev = p;
      }
      l.next_[prev] = kNone;
      FactLog::Entity& ent = l.entity(static_cast<std::uint32_t>(i));
      ent.hash = g.e.hash();
      ent.id = g.e;
      ent.first = first;
      ent.last = prev;
    }
  });
  if (bad) return false;
  auto entity_at = [&](std::size_t p) { return l.entity_by_sym_[sid(e_num[p])]; };
  // The attributes in order of first sight, per part of consecutive
  // positions.
  const std::size_t seen_words = (nsyms + 63) / 64;
  std::vector<std::vector<std::uint32_t>> part_attrs(parts);
  parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    std::vector<std::uint64_t> seen(seen_words, 0);
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t an = a_num[p];
      if (an >= nsyms) {
        bad = true;
        return;
      }
      const std::uint64_t bit = std::uint64_t{1} << (an & 63);
      if (!(seen[an >> 6] & bit)) {
        seen[an >> 6] |= bit;
        part_attrs[k].push_back(an);
      }
    }
  });
  if (bad) return false;
  // The table by text, filled on several threads.
  l.entity_table_.insert_all(entities, [&l](std::size_t i) { return l.entity(static_cast<std::uint32_t>(i)).hash; });
  // Attributes interned in order of first sight, as the fold does, and
  // whether the dependents or note_seen() look at their facts; only the
  // numbers some fact names as its attribute are set, and only those read.
  std::unique_ptr<std::uint32_t[]> attr_of(new std::uint32_t[nsyms]);
  std::unique_ptr<std::uint8_t[]> kind(new std::uint8_t[nsyms]);
  std::unique_ptr<std::uint64_t[]> named(new std::uint64_t[seen_words]());
  // Sized once for every symbol, not grown by half at each new one.
  size_by_sym(l.attr_by_sym_);
  bool any_kind = false;
  for (const auto& list : part_attrs)
    for (std::uint32_t an : list) {
      const std::uint64_t bit = std::uint64_t{1} << (an & 63);
      if (named[an >> 6] & bit) continue;
      named[an >> 6] |= bit;
      const Sym& s = syms[an];
      attr_of[an] = l.intern_attr(s);
      const bool type = s == "type";
      kind[an] = static_cast<std::uint8_t>((s == kItem ? kIsItem : 0) | (type ? kIsType : 0) |
                                           (type || s == "avatar" || s.starts_with("attachment/") ? kIsSeen : 0));
      any_kind = any_kind || kind[an] != 0;
    }
  // The facts the dependents and note_seen() may take, per part.
  std::vector<std::vector<std::uint32_t>> part_marked(any_kind ? parts : 0);
  if (any_kind) {
    parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
      for (std::size_t p = b; p < e; ++p) {
        const std::uint32_t an = a_num[p];
        if (!kind[an]) continue;
        const Fact& g = l.at(p);
        // A "type" other than these two leaves note_seen() nothing to do.
        if ((kind[an] & kIsItem) ? g.v.is_string()
                                 : !(kind[an] & kIsType) || g.v.is_text("ticket") || g.v.is_text("triage"))
          part_marked[k].push_back(static_cast<std::uint32_t>(p));
      }
    });
  }
  // Dependents and the candidate lists: in arrival order.
  for (const auto& list : part_marked)
    for (std::uint32_t p : list) {
      const Fact& g = l.at(p);
      const std::uint32_t idx = entity_at(p);
      if (kind[a_num[p]] & kIsItem) {
        if (g.v.is_string()) l.add_dependent(g.v.get_ref<const std::string&>(), l.entity(idx).id);
      }
      if (kind[a_num[p]] & kIsSeen) l.note_seen(g, idx);
    }
  // Attributes ranked by name, so the winners' order is checked without texts.
  std::vector<std::uint32_t> by_name(l.attr_names_.size()), rank(l.attr_names_.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&l](std::uint32_t x, std::uint32_t y) { return l.attr_names_[x] < l.attr_names_[y]; });
  for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

  // Where each entity's winners start in `slots`.
  const std::vector<std::uint64_t> from = starts_of(counts);
  if (from[entities] != slots.size() || slots.size() >= (std::size_t{1} << 31)) return false;
  // One block of room a part, taken on its thread (from the heap the
  // decoding there left room in), each entity's as its winners lie in `slots`.
  std::vector<std::unique_ptr<Slot[]>> rooms(parts);
  parallel::for_parts(entities, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    if (b == e) return;
    rooms[k].reset(new Slot[std::max<std::uint64_t>(1, from[e] - from[b])]);
    Slot* const block = rooms[k].get() - from[b];
    for (std::size_t i = b; i < e; ++i) {
      if (i + kAhead < e) {
        for (std::uint64_t j = from[i + kAhead], end = from[i + kAhead + 1]; j < end; ++j) {
          const std::uint32_t p = slots[j];
          if (p < n) {
            prefetch(e_num + p);
            prefetch(a_num + p);
          }
        }
      }
      FactLog::Entity& ent = l.entity(static_cast<std::uint32_t>(i));
      ent.winners.lend(block + from[i], counts[i]);
      const std::uint32_t en = ent_num[i];
      for (std::uint64_t j = from[i]; j < from[i + 1]; ++j) {
        const std::uint32_t p = slots[j];
        // The fact is the entity's, one winner an attribute, ascending by name.
        if (p >= n || (e_num[p] != en && entity_at(p) != i)) {
          bad = true;
          return;
        }
        const std::uint32_t attr = attr_of[a_num[p]];
        if (!ent.winners.empty() && !(rank[ent.winners.back().attr] < rank[attr])) {
          bad = true;
          return;
        }
        ent.winners.push_back(Slot{p, attr});
      }
    }
  });
  for (auto& r : rooms)
    if (r) l.slot_blocks_.push_back(std::move(r));
  return !bad;
}

void FoldImage::set_state(FactLog& l, RangeMap loaded, RangeMap evicted, std::map<std::string, std::uint64_t> tops,
                          std::map<std::string, std::int64_t> last_ts, SeqConflicts conflicts, std::int64_t max_ts,
                          std::uint64_t version) {
  l.loaded_ = std::move(loaded);
  l.evicted_ = std::move(evicted);
  l.tops_ = std::move(tops);
  l.last_ts_ = std::move(last_ts);
  l.conflicts_ = std::move(conflicts);
  l.max_ts_ = max_ts;
  l.version_ = version;
  l.cache_ = {};
}

}  // namespace orvane
