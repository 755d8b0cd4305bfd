// The log's storage and the fold of one fact: construction, the chunks the
// facts lie in, the winners' room, the text pool and hash tables, and the
// entity and attribute index each fact is folded into.
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "log/log_internal.h"

namespace orvane {


namespace {
std::atomic<std::uint64_t> g_attrs_stamp{0};
std::uint64_t new_attrs_stamp() { return g_attrs_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

FactLog::FactLog() : attrs_stamp_(new_attrs_stamp()) {}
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
  loose_blocks_ = std::move(o.loose_blocks_);
  loose_runs_ = std::move(o.loose_runs_);
  entity_count_ = std::exchange(o.entity_count_, 0);
  entity_table_ = std::move(o.entity_table_);
  entity_by_sym_ = std::move(o.entity_by_sym_);
  attr_names_ = std::move(o.attr_names_);
  attr_table_ = std::move(o.attr_table_);
  attr_by_sym_ = std::move(o.attr_by_sym_);
  attrs_stamp_ = new_attrs_stamp();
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
  rollbacks_ = std::move(o.rollbacks_);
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

void FactLog::Winners::move_to(Slot* room) {
  if (n_ > 0) std::memcpy(room, p_, n_ * sizeof(Slot));
  release();
  p_ = room;
  cap_ = n_;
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
  auto old = std::move(cells_);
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
  auto old = std::move(cells_);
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
  // Two ways a set: a row reads a dozen attributes, and with one way two
  // of them sharing a set (status and title did) were hashed again at
  // every row.
  std::uint32_t attrs[128];
  // Names the log held no attribute of when its attributes bore `stamp`:
  // most items hold no "available", "snooze" or "list", and those were
  // hashed and looked for at every row.
  struct Absent {
    std::uint64_t stamp = 0;  // no log's
    std::uint32_t size = 0;
    char text[20];
  };
  Absent absent[32];
  LookupMemo() { std::fill(std::begin(attrs), std::end(attrs), 0xffffffffu); }
};
thread_local LookupMemo t_memo;

LookupMemo& memo_for(const void* log) {
  LookupMemo& m = t_memo;
  if (m.log != log) {
    m.log = log;
    m.entity = 0xffffffffu;
    std::fill(std::begin(m.attrs), std::end(m.attrs), 0xffffffffu);
    for (LookupMemo::Absent& a : m.absent) a.stamp = 0;
  }
  return m;
}

// The first of the set's two ways.
std::size_t attr_slot(std::string_view a) {
  return ((a.size() * 31 + static_cast<unsigned char>(a.front()) + static_cast<unsigned char>(a.back()) * 7) & 63) * 2;
}
}  // namespace

const FactLog::Entity* FactLog::find_entity(std::string_view e) const {
  LookupMemo& m = memo_for(this);
  if (m.entity < entity_count_) {
    const Entity& ent = entity(m.entity);
    // Most callers pass a view of the log's own copy: the same text is
    // told by its address before any compare.
    if (ent.id.data() == e.data() && ent.id.size() == e.size()) return &ent;
    // A walk over entity_ids() asks for the next entity with a view of its
    // own id: the same text, found without hashing it.
    if (m.entity + 1 < entity_count_) {
      const Entity& after = entity(m.entity + 1);
      if (after.id.data() == e.data() && after.id.size() == e.size()) {
        ++m.entity;
        return &after;
      }
    }
    if (ent.id == e) return &ent;
  }
  std::uint32_t i = entity_index(e);
  if (i == kNone) return nullptr;
  m.entity = i;
  return &entity(i);
}

FactLog::EntityRef FactLog::find_and_keep(const Sym& e) const {
  const EntityRef ref = find(e);
  if (ref) memo_for(this).entity = ref.i_;
  return ref;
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
  std::uint32_t* set = &m.attrs[attr_slot(a)];
  for (std::size_t way = 0; way < 2; ++way)
    if (set[way] < attr_names_.size() && attr_names_[set[way]] == a) return set[way];
  LookupMemo::Absent& absent = m.absent[(attr_slot(a) / 2) % std::size(m.absent)];
  if (absent.stamp == attrs_stamp_ && absent.size == a.size() && std::memcmp(absent.text, a.data(), a.size()) == 0)
    return kNone;
  const std::uint32_t i = attr_table_.find(hash(a), [&](std::uint32_t k) { return attr_names_[k] == a; });
  if (i != kNone) {
    set[1] = set[0];
    set[0] = i;
  } else if (a.size() <= sizeof absent.text) {
    absent.stamp = attrs_stamp_;
    absent.size = static_cast<std::uint32_t>(a.size());
    std::memcpy(absent.text, a.data(), a.size());
  }
  return i;
}

std::uint32_t FactLog::intern_attr(const Sym& a) {
  if (a.id() < attr_by_sym_.size() && attr_by_sym_[a.id()] != kNone) return attr_by_sym_[a.id()];
  const std::uint32_t i = static_cast<std::uint32_t>(attr_names_.size());
  attr_names_.push_back(a.view());
  attr_table_.insert(a.hash(), i);
  attrs_stamp_ = new_attrs_stamp();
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
    // The text before the entity: a big load reaches the entity here first.
    if (f.v.is_text("ticket")) {
      if (!(ent.seen & kTicketSeen)) {
        ent.seen |= kTicketSeen;
        ticket_seen_.push_back(idx);
      }
    } else if (f.v.is_text("triage") && !(ent.seen & kTriageSeen)) {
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
  loose_blocks_.clear();
  loose_runs_.clear();
  entity_count_ = 0;
  entity_table_.clear();
  entity_by_sym_.clear();
  pool_.clear();
  attr_names_.clear();
  attr_table_.clear();
  attr_by_sym_.clear();
  attrs_stamp_ = new_attrs_stamp();
  sorted_entities_.clear();
  sorted_valid_ = false;
  dependents_.clear();
  ticket_seen_.clear();
  blob_seen_.clear();
  triage_seen_.clear();
}

}  // namespace orvane
