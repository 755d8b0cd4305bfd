// FactLog: the in-memory form of one store's whole log. Every fact taken in,
// in arrival order, with the indexes every read is answered from: the
// winning fact per (entity, attribute) by Fact::beats alone (so every device
// holding the same facts has the same winners, whatever the arrival order),
// each entity's history, dependents (who points at an entity through an
// "item" fact), which (device, seq) pairs are known and which of those are
// held, and the archive bookkeeping (archive.h).
//
// A plain value: no I/O, no lock, no failure on any well-formed fact. One
// caller at a time (the store serializes access). Positions (indexes into
// the arrival order), references, views and the string_views handed out
// stay valid while facts are only added; evict() and rollback() renumber or
// cut the list, so nobody keeps any of them across those two.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/archive.h"
#include "log/heap_room.h"
#include "base/fact.h"
#include "base/made_in_parts.h"
#include "log/journal.h"
#include "log/ranges.h"

namespace orvane {

// What FactLog::rollback restores.
struct LogCheckpoint {
  std::size_t facts = 0;
  std::int64_t max_ts = 0;
  std::map<std::string, std::uint64_t> tops;
  std::map<std::string, std::int64_t> last_ts;
};

struct DeviceSeen {
  std::string dev;
  std::int64_t latest = 0;  // the device's last ts, or the smallest value
  std::uint64_t rows = 0;
};

// Rows of archive files that the log has not noted, per device.
struct IndexedUnknown {
  RangeMap rows;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
};

// Facts that arrived under a (device, seq) the log already holds with other
// content: the log keeps the first and drops the newcomer, but two devices
// sharing an id is a fault worth a health check.
struct SeqConflicts {
  static constexpr std::size_t kKept = 16;
  std::uint64_t count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> first;  // up to kKept
};

class FoldImage;

class FactLog {
 public:
  // Sequence numbers from 2^52 on are archive re-numberings: never a top.
  static constexpr std::uint64_t kTopLimit = (std::uint64_t{1} << 52) - 1;

  FactLog();
  ~FactLog();
  FactLog(FactLog&&) noexcept;
  FactLog& operator=(FactLog&&) noexcept;
  FactLog(const FactLog&) = delete;
  FactLog& operator=(const FactLog&) = delete;

  // ------------------------------------------------------------- readers

  class FactRange;
  class AttrRange;
  struct AttrFact {
    std::string_view attr;
    const Fact& fact;
  };

  // The winning fact of the pair, or null.
  const Fact* winner(std::string_view e, std::string_view a) const;
  // Every fact of the entity, winners and losers, in arrival order.
  FactRange facts_of(std::string_view e) const;  // An entity found once, or none: the winners of several of its
  // attributes are then read with no look-up of its id. Kept as positions
  // are; one that came in after the look-up is not in a null one.
  class EntityRef {
   public:
    EntityRef() = default;
    explicit operator bool() const { return i_ != kNone; }

   private:
    friend class FactLog;
    explicit EntityRef(std::uint32_t i) : i_(i) {}
    std::uint32_t i_ = kNone;
  };
  // By the interned id: an array look-up, nothing hashed.
  EntityRef find(const Sym& e) const;
  EntityRef find_by_text(std::string_view e) const;
  // find(), and kept (per thread) as the entity the next look-ups by text
  // try first: a row read through a view of `e` then hashes nothing.
  EntityRef find_and_keep(const Sym& e) const;
  // The entity's place in the order the entities came in (kNone for
  // none), the entity left untouched: a walk of many entities in this
  // order reads their records and facts where they lie, one after another.
  std::uint32_t arrival_place(const Sym& e) const { return entity_of(e); }
  // The winner of `a` of a found entity, or null; an interned attribute is
  // found by its number.
  const Fact* winner(EntityRef e, std::string_view a) const;
  const Fact* winner(EntityRef e, const Sym& a) const;
  const Fact* winner(EntityRef e, const char* a) const { return winner(e, std::string_view(a)); }
  AttrRange attrs(EntityRef e) const;
  AttrRange attrs_with_prefix(EntityRef e, std::string_view prefix) const;

  // (attribute, winning fact), one per attribute, ascending by attribute.
  AttrRange attrs(std::string_view e) const;
  // The same for the attributes that begin with `prefix`.
  AttrRange attrs_with_prefix(std::string_view e, std::string_view prefix) const;
  // Entity ids that begin with `prefix`, ascending.
  std::vector<std::string_view> entities_with_prefix(std::string_view prefix) const;
  // Every entity id, the same ones as entities_with_prefix(""), in the order
  // the entities came in: for walks over all of them that need no order,
  // and read them far faster in that order.
  std::vector<std::string_view> entity_ids() const;
  // The position of the winner of `a` of every entity that has one, in the
  // order the entities came in.
  std::vector<std::uint32_t> winners_of(std::string_view a) const;
  // The same winners handed to `each(k, fact)` as they are found, the
  // entities cut into `parts` parts side by side, part k on one thread:
  // for a walk that reads each once and needs no list of them.
  void each_winner_of(std::string_view a, std::size_t parts,
                      const std::function<void(std::size_t, const Fact&)>& each) const;
  std::size_t entity_count() const { return entity_count_; }
  // The positions of every fact, winner or not, whose attribute is one of
  // `attrs`, ascending: read from the histories of the entities that hold
  // one, so a rare attribute costs a look at each entity rather than at
  // each fact.
  std::vector<std::uint32_t> positions_of(std::span<const std::string_view> attrs) const;
  // Entities carrying an "item" fact whose value is the text `e`, in order of
  // first appearance; superseded pointers stay listed.
  const std::vector<std::string_view>& dependents_of(std::string_view e) const;
  // Entities that took in a "type" fact of "ticket", and those that took in
  // an "attachment/…" or "avatar" fact, in order of the first such fact:
  // kept as facts arrive, so a sync pass with nothing new need not walk
  // every entity. Superseded facts keep an entity listed; callers read the
  // winners.
  std::vector<std::string_view> ticket_candidates() const { return ids_of(ticket_seen_); }
  std::vector<std::string_view> blob_candidates() const { return ids_of(blob_seen_); }
  // Entities holding a "type" fact of "triage", superseded ones too, in
  // order of the first such fact: exactly those, after a rollback as well,
  // so the triage record need not walk every fact.
  std::vector<std::string_view> triage_candidates() const { return ids_of(triage_seen_); }
  // Noted and not evicted.
  bool in_memory(std::string_view dev, std::uint64_t seq) const;
  // Every number of `ranges` is in memory for the device.
  bool holds_all(std::string_view dev, const RangeSet& ranges) const;
  // Per device noted or named by unloaded archive rows: latest ts and row
  // count; devices without rows left out. Builds the catalog if needed.
  std::vector<DeviceSeen> devices_seen();

  std::size_t size() const { return size_; }
  // The fact at a position (arrival order); pos < size().
  const Fact& at(std::size_t pos) const { return chunks_[pos >> kShift][pos & kMask]; }
  std::uint64_t version() const { return version_; }
  // Whether the log is what it was at `version` with `facts` facts, more
  // appended since: facts taken in, each moving the version by one, and
  // rollbacks of facts taken in after those `facts`. False after any other
  // change (a rollback below them, an eviction, a refold, a load).
  bool appended_since(std::uint64_t version, std::size_t facts) const;
  std::int64_t max_ts() const { return max_ts_; }
  const RangeMap& loaded() const { return loaded_; }
  const RangeMap& evicted() const { return evicted_; }
  const std::map<std::string, std::uint64_t>& tops() const { return tops_; }
  const std::map<std::string, std::int64_t>& last_ts() const { return last_ts_; }
  bool loading() const { return loading_; }
  // A load's end also gives the winners it lent rooms of eight rooms of
  // their own size (fit_lent_winners).
  void set_loading(bool on) {
    if (loading_ && !on) fit_lent_winners();
    loading_ = on;
  }
  const SeqConflicts& seq_conflicts() const { return conflicts_; }

  // ------------------------------------------------------------- taking in

  // New (device, seq): noted and folded, true. Known (held or evicted):
  // dropped, false; a held pair with other content is counted in
  // seq_conflicts(). Archived facts come back only through adopt().
  bool apply(Fact f);
  // apply() on each in order; the fast way in for a big load. `dropped`,
  // when given, gets the places in `facts` of those apply() would refuse,
  // in order. `facts` is left empty with its room, so a reader that fills
  // batch after batch takes no new memory for each.
  void apply_all(std::vector<Fact>&& facts, std::vector<std::size_t>* dropped = nullptr);
  void apply_all(const std::vector<Fact>& facts, std::vector<std::size_t>* dropped = nullptr) {
    std::vector<Fact> copy = facts;
    apply_all(std::move(copy), dropped);
  }
  // apply_all() of the pieces' facts one after the other, taken from the
  // pieces where they lie: no copy into one list. The pieces are left empty.
  // `room` holds the values they have packed (journal.h); the log keeps it
  // when it keeps them so.
  void apply_pieces(std::vector<std::vector<Fact>>& pieces, PackedRoom room = {});
  void apply_pieces(FactPieces& pieces) { apply_pieces(pieces.facts, std::move(pieces.room)); }
  // Not in memory (new or evicted): noted, folded, out of `evicted`, true.
  bool adopt(Fact f);
  // Not yet noted: noted as known but not held, true. The fact is not kept.
  bool skip(const Fact& f);
  // The bookkeeping shared by the three above.
  void note(const Fact& f);
  // Adds to the facts and indexes with no duplicate check.
  void fold(Fact f);

  // ------------------------------------------------------------- removal

  LogCheckpoint checkpoint() const;
  // Undoes the facts taken in since the checkpoint. Entities that existed
  // before it get their winners, history and dependents back as they were.
  void rollback(const LogCheckpoint& cp);
  // Keeps only the facts for which `test` is false; the others stay known
  // (loaded) and become evicted.
  void evict(const std::function<bool(const Fact&)>& test);
  // Evicts the facts whose seq lies in their device's set.
  void evict_rows(const RangeMap& rows);
  // Drops the facts for which `test` is true as if they had never come:
  // they leave the loaded sets too, so they may come again. The count
  // dropped; the log is rebuilt only when there is one.
  std::size_t forget(const std::function<bool(const Fact&)>& test);

  // ------------------------------------------------------------- archive side

  // Adopts a copy; a pair that was not noted before and got adopted is also
  // kept for take_adopted().
  bool adopt_from_summary(const Fact& f);
  // Adopts the summaries' pending facts (when built), then hands over and
  // empties the list of facts summaries brought in.
  std::vector<Fact> take_adopted();
  IndexedUnknown indexed_unknown();
  // Notes the unloaded archive rows as known but not held.
  void note_indexed_rows();
  Catalog build_catalog() const;
  // The positions of every fact of the entities whose id begins with
  // `prefix`, in arrival order.
  std::vector<std::uint32_t> positions_under(std::string_view prefix) const;
  Summaries build_summaries() const;
  // Built once at first use, then kept up to date by apply().
  Catalog& catalog();
  Summaries& summaries();
  bool catalog_built() const { return catalog_ != nullptr; }
  bool summaries_built() const { return summaries_ != nullptr; }

  // The winner of one attribute of an entity: its position and the
  // interned attribute; its time is read from the fact.
  struct Slot {
    std::uint32_t pos;
    std::uint32_t attr;
  };

 private:
  // The checkpoint saves and restores the fold's tables whole.
  friend class FoldImage;

  static constexpr std::size_t kShift = 12;
  static constexpr std::size_t kChunk = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kChunk - 1;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // An entity's winners. Most entities' lie in room the log hands out in
  // blocks (a load gives all of them theirs at once), not a heap block
  // each; a list that outgrows its room moves to the heap.
  class Winners {
   public:
    Winners() = default;
    Winners(const Winners&) = delete;
    Winners& operator=(const Winners&) = delete;
    ~Winners() { release(); }
    Slot* begin() { return p_; }
    Slot* end() { return p_ + n_; }
    const Slot* begin() const { return p_; }
    const Slot* end() const { return p_ + n_; }
    const Slot* data() const { return p_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    Slot& operator[](std::size_t i) { return p_[i]; }
    const Slot& back() const { return p_[n_ - 1]; }
    void clear() { n_ = 0; }
    // Empty, and its room given back.
    void reset();
    void reserve(std::size_t n) {
      if (n > cap_) grow(n);
    }
    void push_back(const Slot& s) {
      if (n_ == cap_) grow(n_ + 1);
      p_[n_++] = s;
    }
    void insert(const Slot* at, const Slot& s);
    // Empty, in `cap` slots at `room`, which the log keeps.
    void lend(Slot* room, std::uint32_t cap);
    // Its slots copied to `room`, which the log keeps, and held there
    // with no room to spare.
    void move_to(Slot* room);
    bool borrowed() const { return borrowed_ != 0; }

   private:
    void grow(std::size_t want);
    void release() {
      if (!borrowed_) delete[] p_;
    }
    Slot* p_ = nullptr;
    std::uint32_t n_ = 0;
    std::uint32_t cap_ : 31 = 0;
    std::uint32_t borrowed_ : 1 = 0;
  };

  struct Entity {
    std::uint64_t hash = 0;
    std::uint32_t first = kNone;  // history: a chain through next_
    std::uint32_t last = kNone;
    Sym id;
    std::uint8_t seen = 0;  // kTicketSeen, kBlobSeen, kTriageSeen
    Winners winners;        // ascending by attribute name
  };
  static constexpr std::uint8_t kTicketSeen = 1;
  static constexpr std::uint8_t kBlobSeen = 2;
  static constexpr std::uint8_t kTriageSeen = 4;
  // Entities in chunks that never move, so their ids can be handed out as views.
  static constexpr std::size_t kEntityShift = 10;
  static constexpr std::size_t kEntityChunk = std::size_t{1} << kEntityShift;
  // Where note() writes for one device.
  struct Device {
    Sym sym;  // of `key`, so a run of one device compares one pointer
    const std::string* key = nullptr;
    RangeSet* loaded = nullptr;
    std::uint64_t* top = nullptr;
    std::int64_t* last_ts = nullptr;
  };
  // Texts that never move: dependents' targets.
  class Pool {
   public:
    std::string_view add(std::string_view s);
    void clear();

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t cap_ = 0;
  };
  // Open addressing from a text's hash to an index; the texts live elsewhere.
  // A cell holds the hash's high half, so most misses need no text compare.
  class Table {
   public:
    template <class Match>
    std::uint32_t find(std::uint64_t h, Match match) const;
    void insert(std::uint64_t h, std::uint32_t idx);
    // Into an empty table: indexes 0 .. n - 1, hash_of(i) the hash of i,
    // placed on several threads (each cell claimed with one atomic step).
    // A probe run may hold them in another order than inserts one by one
    // would leave, which no lookup or erase can tell.
    template <class HashOf>
    void insert_all(std::uint32_t n, HashOf hash_of);
    // Indexes first .. first + n - 1 (none of them in yet) into a table
    // that may hold others, on several threads where there are many.
    template <class HashOf>
    void insert_many(std::uint32_t first, std::uint32_t n, HashOf hash_of);
    // Room for `n` indexes in all, so that many inserts never regrow.
    void reserve(std::size_t n);
    template <class Match>
    void erase(std::uint64_t h, Match match);
    void clear();
    // The index of the first candidate a lookup of `h` finds (kNone when
    // none), for prefetching: no text is compared.
    std::uint32_t guess(std::uint64_t h) const;

   private:
    // insert_all() on several threads (not in the web view).
    template <class HashOf>
    void insert_all_in_parts(std::uint32_t n, HashOf hash_of);
    // Takes the first free cell of h's probe run for idx, with one atomic
    // step, beside other threads doing the same.
    void claim(std::size_t mask, std::uint64_t h, std::uint32_t idx);
    struct alignas(8) Cell {  // aligned for one atomic step
      std::uint32_t frag;
      std::uint32_t idx;  // kNone when empty
    };
    static std::uint32_t frag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
    void grow();
    // Left unset as they grow where every entry is written before it is
    // read: a load fills them on its threads, not first on one.
    std::vector<Cell, MadeInParts<Cell>> cells_;
    std::vector<std::uint64_t, MadeInParts<std::uint64_t>> hashes_;  // full hash per index, for growing
    std::size_t used_ = 0;
  };

  std::uint64_t hash(std::string_view s) const;
  Fact& push(Fact&& f);
  void truncate(std::size_t n);
  Entity& entity(std::uint32_t i) { return entity_chunks_[i >> kEntityShift][i & (kEntityChunk - 1)]; }
  const Entity& entity(std::uint32_t i) const {
    return entity_chunks_[i >> kEntityShift][i & (kEntityChunk - 1)];
  }
  std::uint32_t entity_index(std::string_view e, std::uint64_t h) const;
  std::uint32_t entity_index(std::string_view e) const { return entity_index(e, hash(e)); }
  // `room`: the winners it is expected to have.
  std::uint32_t add_entity(const Sym& e, std::size_t room = 4);
  // The entity of an interned id, or kNone: a plain array look-up.
  std::uint32_t entity_of(const Sym& e) const {
    return e.id() < entity_by_sym_.size() ? entity_by_sym_[e.id()] : kNone;
  }
  // add_entity for `count` entities numbered from e0 on (already in
  // entity_by_sym_), id_of(q) giving the q-th one's id.
  template <class IdOf>
  void add_entities(std::uint32_t e0, std::size_t count, IdOf id_of, std::size_t parts);
  void pop_entity();
  void fold_new(Fact&& f);
  const Entity* find_entity(std::string_view e) const;
  std::uint32_t attr_index(std::string_view a) const;
  std::uint32_t intern_attr(const Sym& a);
  // The slot of the attribute in the entity's winners, or where it goes.
  const Slot* find_slot(const Entity& ent, std::uint32_t attr, std::string_view name, bool& found) const;
  void add_winner(Entity& ent, std::uint32_t p);
  // add_winner with the attribute interned and the time given.
  void place_winner(Entity& ent, std::uint32_t p, std::uint32_t attr, std::int64_t ts);
  // apply_all for a batch worth cutting in `parts`; the same tables.
  // The facts are fact_at(0) to fact_at(n - 1).
  template <class FactAt>
  void fold_in_parts(std::size_t n, FactAt fact_at, std::size_t parts, std::vector<std::size_t>* dropped);
  // Facts placed from position `base` on, not linked yet: each one's
  // entity, attribute and time.
  struct Run {
    std::size_t base = 0;
    std::vector<std::uint32_t> ents, attrs;
    std::vector<std::int64_t> times;
    // Facts (from `base`) of each part's entities, in order: lists[t * parts + k]
    // for part k, the runs t one after the other.
    std::size_t parts = 1;
    std::vector<std::vector<std::uint32_t>> lists;
  };
  // The winners and history chains of part k's entities in the run.
  void link_part(const Run& r, std::size_t k);
  void add_dependent(std::string_view target, std::string_view e);
  void note_seen(const Fact& f, std::uint32_t idx);
  std::vector<std::string_view> ids_of(const std::vector<std::uint32_t>& list) const;
  Device& device(const Sym& dev);
  void check_conflict(const Fact& f);
  void archive_steps(const Fact& f, std::vector<Fact>& decoded);
  void clear_indexes();
  // Folds the facts anew, keeping those `keep` says to.
  void refold(const std::function<bool(const Fact&)>& keep);

  // Facts in chunks that never move, so references to them stay valid.
  std::vector<std::vector<Fact>> chunks_;
  std::size_t size_ = 0;
  // Grown without being filled: a load writes every slot itself, on the
  // threads that link the chains.
  std::vector<std::uint32_t, MadeInParts<std::uint32_t>> next_;  // history chain, one slot per fact

  Pool pool_;
  std::vector<std::unique_ptr<Entity[]>> entity_chunks_;
  std::vector<std::unique_ptr<Slot[]>> slot_blocks_;  // the room Winners::lend hands out
  // Rooms of eight slots add_entities lent to the entities numbered in
  // these runs (first, count) during a load, until fit_lent_winners.
  // In pages of their own: they go back to the system when they go.
  std::vector<heap_room::OwnPages> loose_blocks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> loose_runs_;
  void fit_lent_winners();
  std::uint32_t entity_count_ = 0;
  Table entity_table_;                      // for look-ups by text
  std::vector<std::uint32_t> entity_by_sym_;  // Sym id -> entity, kNone when none
  std::vector<std::string_view> attr_names_;  // views of Syms
  Table attr_table_;
  std::vector<std::uint32_t> attr_by_sym_;  // Sym id -> attribute, kNone when none
  // Made afresh (unique in the process) whenever the attributes change: a
  // reader's memo of names the log holds no attribute of is checked
  // against it.
  std::uint64_t attrs_stamp_ = 0;
  // Sorted by the first read that asks for it: readers of a shared log may
  // ask at once, so the sort and its look-ups hold sorted_mu_ (as do the
  // first builds of the catalog and summaries). Writes have the log to
  // themselves and keep it in place without the lock.
  mutable std::mutex sorted_mu_;
  mutable std::vector<std::uint32_t> sorted_entities_;  // by id, kept once first asked for
  mutable bool sorted_valid_ = false;
  mutable std::uint32_t sorted_inserts_ = 0;  // kept in place since the last sort
  std::unordered_map<std::string_view, std::vector<std::string_view>> dependents_;  // views into the pool
  std::vector<std::uint32_t> ticket_seen_;  // entities, see ticket_candidates()
  std::vector<std::uint32_t> blob_seen_;
  std::vector<std::uint32_t> triage_seen_;  // entities, see triage_candidates()

  RangeMap loaded_;
  RangeMap evicted_;
  std::map<std::string, std::uint64_t> tops_;
  std::map<std::string, std::int64_t> last_ts_;
  Device cache_;  // the last device noted: facts come in runs of one device

  std::vector<Fact> adopted_;
  std::int64_t max_ts_ = 0;
  std::uint64_t version_ = 0;
  // The last rollbacks: the version each left, how many facts it took
  // back and how many it kept.
  struct RolledBack {
    std::uint64_t version = 0;
    std::size_t removed = 0;
    std::size_t kept = 0;
  };
  std::vector<RolledBack> rollbacks_;
  bool loading_ = false;
  std::unique_ptr<Catalog> catalog_;
  std::unique_ptr<Summaries> summaries_;
  SeqConflicts conflicts_;
  // The bytes of values still packed (fact_value.h), as a checkpoint's
  // load left them: they live as long as the log.
  std::vector<std::unique_ptr<char[]>> packed_;

 public:
  class FactRange {
   public:
    class iterator {
     public:
      using value_type = Fact;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const FactLog* log, std::uint32_t p) : log_(log), p_(p) {}
      const Fact& operator*() const { return log_->at(p_); }
      const Fact* operator->() const { return &log_->at(p_); }
      iterator& operator++() {
        p_ = log_->next_[p_];
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++*this;
        return t;
      }
      std::uint32_t position() const { return p_; }
      bool operator==(const iterator& o) const { return p_ == o.p_; }
      bool operator!=(const iterator& o) const { return p_ != o.p_; }

     private:
      const FactLog* log_ = nullptr;
      std::uint32_t p_ = kNone;
    };
    FactRange(const FactLog* log, std::uint32_t first) : log_(log), first_(first) {}
    iterator begin() const { return iterator(log_, first_); }
    iterator end() const { return iterator(log_, kNone); }
    bool empty() const { return first_ == kNone; }
    std::vector<const Fact*> to_vector() const;

   private:
    const FactLog* log_;
    std::uint32_t first_;
  };

  class AttrRange {
   public:
    class iterator {
     public:
      using value_type = AttrFact;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const FactLog* log, const Slot* p) : log_(log), p_(p) {}
      AttrFact operator*() const {
        const Fact& f = log_->at(p_->pos);
        return AttrFact{f.a, f};
      }
      iterator& operator++() {
        ++p_;
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++p_;
        return t;
      }
      bool operator==(const iterator& o) const { return p_ == o.p_; }
      bool operator!=(const iterator& o) const { return p_ != o.p_; }

     private:
      const FactLog* log_ = nullptr;
      const Slot* p_ = nullptr;
    };
    AttrRange() = default;
    AttrRange(const FactLog* log, const Slot* b, const Slot* e) : log_(log), b_(b), e_(e) {}
    iterator begin() const { return iterator(log_, b_); }
    iterator end() const { return iterator(log_, e_); }
    bool empty() const { return b_ == e_; }
    std::size_t size() const { return static_cast<std::size_t>(e_ - b_); }

   private:
    const FactLog* log_ = nullptr;
    const Slot* b_ = nullptr;
    const Slot* e_ = nullptr;
  };
};

// Whether writing `v` to (e, a) would change what the log says: true when
// the pair has no winner or its value differs by JSON equality (1 and 1.0
// differ; a stored null equals a given null).
bool changes_winner(const FactLog& log, std::string_view e, std::string_view a, const json::Value& v);

}  // namespace orvane

namespace orvane {

// The fold's tables, taken out and put back whole: a checkpoint stores what
// a fold of its facts made, so a load need not make it again. Putting back
// checks every number it is given; false leaves the log to be thrown away.
class FoldImage {
 public:
  using Slot = FactLog::Slot;

  // Whether the tables below are all of the log's state: a fold made while
  // loading has built no archive side and adopted nothing.
  static bool whole(const FactLog& l) {
    return l.loading_ && !l.catalog_ && !l.summaries_ && l.adopted_.empty() && l.size_ < FactLog::kNone;
  }
  static std::uint32_t entity_count(const FactLog& l) { return l.entity_count_; }
  // The entity's winners as positions, ascending by attribute.
  static const FactLog::Winners& winners(const FactLog& l, std::uint32_t i) { return l.entity(i).winners; }

  // The chunks for n facts (the log empty): chunk c holds positions from
  // c * chunk_size(). Whoever fills one first reserves its chunk_size()
  // facts, on the thread (and so in the heap) that fills it: facts never move.
  static void reserve(FactLog& l, std::size_t n);
  static constexpr std::size_t chunk_size() { return FactLog::kChunk; }
  static std::vector<Fact>& chunk(FactLog& l, std::size_t c) { return l.chunks_[c]; }
  // An entity's history: its first position, then each one's next (kNone
  // after the last).
  static std::uint32_t history_first(const FactLog& l, std::uint32_t i) { return l.entity(i).first; }
  static std::uint32_t history_next(const FactLog& l, std::uint32_t p) { return l.next_[p]; }
  static constexpr std::uint32_t kNone = FactLog::kNone;

  // Once every chunk is full (the last up to n): entities in order of
  // arrival, attributes and dependents, as folding the facts in order makes
  // them, each entity's winners (`counts` per entity in order of arrival,
  // their positions in `slots`) and its history (`hist_counts` positions
  // each, ascending, in `hist`). `e_num` and `a_num` give each position's
  // entity and attribute as numbers into `syms`, so the facts themselves
  // are read rarely.
  static bool link(FactLog& l, std::size_t n, const std::vector<Sym>& syms, const std::uint32_t* e_num,
                   const std::uint32_t* a_num, std::span<const std::uint32_t> counts,
                   std::span<const std::uint32_t> slots, std::span<const std::uint32_t> hist_counts,
                   std::span<const std::uint32_t> hist);
  // Keeps the room the facts' packed values lie in.
  static void keep_packed(FactLog& l, std::vector<std::unique_ptr<char[]>> blocks) {
    for (auto& b : blocks)
      if (b) l.packed_.push_back(std::move(b));
  }
  static void set_state(FactLog& l, RangeMap loaded, RangeMap evicted, std::map<std::string, std::uint64_t> tops,
                        std::map<std::string, std::int64_t> last_ts, SeqConflicts conflicts, std::int64_t max_ts,
                        std::uint64_t version);
};

}  // namespace orvane
