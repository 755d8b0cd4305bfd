// Store: the core's one state object. It holds the fact log of every
// device, the clock, the journal that keeps new facts durably, the caches
// of the read model and, opaque here, what each concern keeps beside the
// log. The operations live beside it, one header per concern (the basic
// reads in store/reads.h, store/items/status.h, ...; docs/architecture.md
// says which holds what): free functions taking `Store&` when they write and
// `const Store&` when they only read. Who a call is made for is no part of
// the store: the host owns a Caller (store/caller.h) and binds it for its
// writes (store/caller_binding.h); reads that depend on who reads take one.
//
// Writes need exclusive use of the store (the host serialises them). Reads
// may run on a shared store: the read-model caches sit behind locks of their
// own, their snapshots are shared by reference counting, and no read looks
// at the bound caller. The store does no input or output itself: it reads
// through its FactLog and appends through its Journal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/clock.h"
#include "log/ids.h"
#include "log/journal.h"
#include "base/json.h"
#include "log/log.h"
#include "model/item.h"
#include "base/result.h"
#include "store/caller.h"
#include "store/index.h"
#include "store/listed_item.h"

namespace orvane {

class IndexState;
struct Operation;  // store/operation.h

// One attribute and value of a write.
using Row = std::pair<std::string, json::Value>;
using Rows = std::vector<Row>;

class Store {
 public:
  // Opens a store over everything the journal holds, with the given clock.
  // Fails with the journal's error when it cannot be read.
  static Result<std::unique_ptr<Store>> open(std::string device, std::unique_ptr<Journal> journal,
                                             std::unique_ptr<Clock> clock);
  // How an open fills its (empty) log from the journal; by default
  // load_new_into, so the periodic refresh picks up only what came since.
  using LogLoader = std::function<Result<void>(Journal& journal, FactLog& log)>;
  static Result<std::unique_ptr<Store>> open(std::string device, std::unique_ptr<Journal> journal,
                                             std::unique_ptr<Clock> clock, const LogLoader& load);
  // The same with the system clock (native builds).
  static Result<std::unique_ptr<Store>> open(std::string device, std::unique_ptr<Journal> journal);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ------------------------------------------------------------- identity and the caller

  const std::string& device_id() const { return device_; }
  const ids::DeviceBits& device_bits() const { return device_bits_; }
  // The caller's author, else "access_point:" + the device id.
  std::string author_of(const Caller& caller) const;

  // The caller the write path serves now; the store's own access point
  // while the host binds none. Only writes and their checks read it, and
  // caller_mut() those that change what it holds (its lock tokens and run
  // usage).
  const Caller& caller() const { return *bound_caller(); }
  Caller& caller_mut() { return *bound_caller(); }
  // The bound caller's author_of.
  std::string current_author() const { return author_of(*bound_caller()); }
  // Binds a caller while it lives (store/caller_binding.h).
  class Acting;
  [[nodiscard]] Acting acting(Caller& caller);
  // Runs `op` with the caller bound: the host's call, or one step of a call
  // made as a derived caller (caller().as_author(...)), which shares the
  // locks and run usage of the one it comes from. Nothing is put back but
  // the binding.
  template <class F>
  auto as(Caller caller, F&& op) -> decltype(op());
  // Marks the thread's reads of a store other threads read at the same
  // time (store/shared_read.h).
  class SharedRead;

  // ------------------------------------------------------------- clock and ids

  std::int64_t now() const { return clock_->now_ms(); }
  // The time the next write gets: the larger of now and the log's latest + 1.
  std::int64_t write_time() const;
  // A new entity id at `ts` (or just after the store's last id) with the
  // next counter value and the device bits; never one it made before, even
  // past 4,096 ids in one millisecond.
  std::string new_id_at(std::int64_t ts);
  // The 16-bit counter of the last id made (wrapping).
  std::uint16_t id_counter() const { return minter_.counter(); }
  // The seq of the last fact this store wrote.
  std::uint64_t last_seq() const { return last_seq_; }
  // New facts of this device get numbers above `floor` when it is higher
  // than what the store would use.
  void raise_seq_floor(std::uint64_t floor) { last_seq_ = std::max(last_seq_, floor); }

  // ------------------------------------------------------------- write path

  // One write: every row becomes a fact at the time write_time() gives.
  Result<void> write(std::string_view entity, Rows rows);
  // Every row becomes a fact at `ts`, with consecutive seqs. Appends to the
  // journal first; on failure nothing changes in memory. Inside an
  // operation (atomically) the facts wait for the operation's one append.
  Result<void> write_at(std::string_view entity, Rows rows, std::int64_t ts);
  // One fact through write().
  Result<void> w1(std::string_view entity, std::string_view attr, json::Value value);
  // Runs `work` as one operation: all of its facts stay or none does. Its
  // writes reach the log at once (so its own reads see them) and the
  // journal in one append at the end. When the work fails, throws, or the
  // append fails, the log and last_seq() are put back as they were before.
  // Inside an open operation the work joins it, and a failure undoes only
  // its own part (the caller may go on). Stamps no `bat`.
  template <class F>
  auto atomically(F&& work) -> decltype(work()) {
    begin_step();
    struct Undo {
      Store* s;
      bool keep = false;
      ~Undo() {
        if (!keep) s->undo_step();
      }
    } undo{this};
    auto r = work();
    if (!r.ok()) return r;
    ORV_TRY(end_step());
    undo.keep = true;
    return r;
  }
  // Runs `work` as one batch, also one operation: every fact written inside
  // carries one `bat`. Inside an open batch the work joins it; otherwise the
  // batch is opened here and closed afterwards, also when it fails or throws.
  template <class F>
  auto in_batch(F&& work) -> decltype(work()) {
    return atomically([&]() -> decltype(work()) {
      if (!open_batch()) return work();
      struct Close {
        Store* s;
        ~Close() { s->close_batch(); }
      } close{this};
      return work();
    });
  }
  // An operation is open: writes wait for its one append.
  bool in_operation() const { return operation_ != nullptr; }
  // The open operation's batch (in_batch); none outside one.
  std::optional<std::string> batch() const;

  // Takes in what other writers appended to the journal since the last load.
  Result<void> refresh();
  // The same, counting the facts that changed the log: a fact the log holds
  // already is dropped, one of a ticket that stays archived is only noted as
  // held, and one that a file found cut back no longer holds (and no archive
  // keeps) leaves the log. Then the archive is settled, the series repaired.
  Result<std::size_t> refresh_from_journal();

  // ------------------------------------------------------------- the log

  const FactLog& log() const { return log_; }
  // For the host's folding of facts from elsewhere (sync, archives).
  FactLog& log_mut() { return log_; }
  Journal& journal() { return *journal_; }

  // ------------------------------------------------------------- read model

  std::shared_ptr<const Index> index() const;
  std::shared_ptr<const ChildrenMap> children_index() const;
  // The builder, inside an isolated section: none when it fails or gives none.
  std::optional<Item> build_item(std::string_view id, const Index& index) const;
  // The item built from the facts and the snapshot; none when the id names
  // no live item. May throw on malformed data; build_item catches.
  std::optional<Item> build_item_unguarded(std::string_view id, const Index& index) const;
  // build_item into a default Item the caller holds, so a listing builds each
  // item where it keeps it (an item is some kilobytes); false when it fails
  // or gives none, `out` then in no useful state. `parts` names the fields to
  // build beyond those always built, the others left as they are; without
  // ItemPart::Rest every field built is written whole, so an Item reused for
  // the same parts needs no reset. Its parts that read the clock read `at`
  // when given: a caller building many items for one answer reads one
  // instant for all of them.
  bool build_item_into(std::string_view id, const Index& index, Item& out, ItemParts parts = kAllItemParts,
                       std::optional<std::int64_t> at = std::nullopt) const;
  // At `at` when given, as build_item_into.
  Result<Item> get_item(std::string_view id, std::optional<std::int64_t> at = std::nullopt) const;
  // get_item that also builds a deleted item (its `deleted` then true),
  // for the readers that name deleted items and judge them themselves.
  Result<Item> get_item_even_deleted(std::string_view id) const;

  // ------------------------------------------------------------- the concerns' states

  // Each concern's own state beside the log (CloudSide, TimeState, ...),
  // made with the store and dropped with it. Opaque here: the concern's
  // header defines it and declares its accessor. Their caches sit behind
  // locks of their own, so reads of a shared store may fill them.
  template <class State>
  State& state();
  template <class State>
  const State& state() const;

 private:
  friend class IndexState;
  Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock);

  FactLog log_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Journal> journal_;
  std::string device_;
  // What this device calls as when its host binds none; the caller itself is
  // the host's, so no call leaves anything in the store for the next one.
  Caller own_caller_;
  Caller* bound_caller() const;
#ifdef __EMSCRIPTEN__
  Caller* caller_ = &own_caller_;
#endif
  ids::DeviceBits device_bits_{};
  ids::Minter minter_{ids::DeviceBits{}};
  std::uint64_t last_seq_ = 0;

  // The open outermost operation (store/operation.h); none outside one.
  std::unique_ptr<Operation> operation_;
  // A step opens the operation when none is open; undoing it puts back what
  // it wrote; ending it keeps that, and the outermost step's end appends the
  // operation's facts in one go (the operation closes when that succeeds).
  void begin_step();
  void undo_step();
  Result<void> end_step();
  // Opens a batch in the open operation unless one is open; true if it did.
  bool open_batch();
  void close_batch();

  bool fill_item(std::string_view id, const Index& index, Item& it, ItemParts parts, bool deleted_too = false,
                 std::optional<std::int64_t> at = std::nullopt) const;
  // Read-model caches: each behind its own lock, keyed on the log version.
  mutable std::mutex index_mu_;
  mutable std::unique_ptr<IndexState> index_state_;
  mutable std::uint64_t index_version_ = 0;
  mutable std::shared_ptr<const Index> index_;
  mutable std::mutex children_mu_;
  mutable std::uint64_t children_version_ = 0;
  mutable std::shared_ptr<const ChildrenMap> children_;
  // Every concern's state, one object store.cpp alone sees inside.
  struct Concerns;
  std::unique_ptr<Concerns> concerns_;
};

}  // namespace orvane
