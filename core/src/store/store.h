// Store: the core's one state object. It holds the fact log of every
// device, the clock, the journal that keeps new facts durably, the identity
// under which this process writes and the caches of the read model. Every
// operation of the core is a method of the Store; its parts live in the
// files of this folder.
//
// Writes need exclusive use of the store (the host serialises them). Reads
// may run on a shared store: the index and children caches sit behind
// locks of their own and their snapshots are shared by reference counting.
// The store does no input or output itself: it reads through its FactLog and
// appends through its Journal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "error.h"
#include "fact.h"
#include "ids.h"
#include "journal.h"
#include "json.h"
#include "log.h"
#include "model/enums.h"
#include "model/item.h"
#include "model/participant.h"
#include "result.h"
#include "store/index.h"

namespace orvane {

class IndexState;

// One attribute and value of a write.
using Row = std::pair<std::string, json::Value>;
using Rows = std::vector<Row>;

// An occurrence of a recurring item: its start and end in milliseconds.
struct Occurrence {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

namespace store::system {
inline constexpr std::string_view kParticipant = "participant-orvane";
inline constexpr std::string_view kSystemList = "list-system";
inline constexpr std::string_view kSettings = "settings";
// The kind an entity has without facts: "participant" for participant-orvane,
// "list" for list-system; none for any other id.
std::optional<std::string_view> builtin_kind(std::string_view id);
}  // namespace store::system

class Store {
 public:
  // Opens a store over everything the journal holds, with the given clock.
  // Fails with the journal's error when it cannot be read.
  static Result<std::unique_ptr<Store>> open(std::string device, std::unique_ptr<Journal> journal,
                                             std::unique_ptr<Clock> clock);
  // The same with the system clock (native builds).
  static Result<std::unique_ptr<Store>> open(std::string device, std::unique_ptr<Journal> journal);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ------------------------------------------------------------- identity

  const std::string& device_id() const { return device_; }
  const ids::DeviceBits& device_bits() const { return device_bits_; }
  // The configured author, else "access_point:" + the device id.
  std::string current_author() const;
  // Stores the text trimmed of white space; empty means none.
  void set_author(std::string_view text);
  const std::string& author() const { return author_; }
  const std::optional<std::string>& session() const { return session_; }
  void set_session(std::optional<std::string> id) { session_ = std::move(id); }
  const std::optional<std::string>& batch() const { return batch_; }
  void set_batch(std::optional<std::string> id) { batch_ = std::move(id); }
  const std::optional<std::string>& context_reader() const { return context_reader_; }
  void set_context_reader(std::optional<std::string> id) { context_reader_ = std::move(id); }
  std::set<std::string>& own_lock_tokens() { return own_lock_tokens_; }
  const std::set<std::string>& own_lock_tokens() const { return own_lock_tokens_; }

  // ------------------------------------------------------------- clock and ids

  std::int64_t now() const { return clock_->now_ms(); }
  // The time the next write gets: the larger of now and the log's latest + 1.
  std::int64_t write_time() const;
  // Raises the 16-bit write counter (wrapping) and gives its new value.
  std::uint16_t next_counter() { return ++write_counter_; }
  // A new entity id at `ts` with the next counter value and the device bits.
  std::string new_id_at(std::int64_t ts);
  // The seq of the last fact this store wrote.
  std::uint64_t last_seq() const { return last_seq_; }

  // ------------------------------------------------------------- write path

  // One write: every row becomes a fact at the time write_time() gives.
  Result<void> write(std::string_view entity, Rows rows);
  // Every row becomes a fact at `ts`, with consecutive seqs. Appends to the
  // journal first; on failure nothing changes in memory.
  Result<void> write_at(std::string_view entity, Rows rows, std::int64_t ts);
  // One fact through write().
  Result<void> w1(std::string_view entity, std::string_view attr, json::Value value);

  // Takes in what other writers appended to the journal since the last load.
  Result<void> refresh();

  // ------------------------------------------------------------- the log

  const FactLog& log() const { return log_; }
  // For the host's folding of facts from elsewhere (sync, archives).
  FactLog& log_mut() { return log_; }
  Journal& journal() { return *journal_; }

  // ------------------------------------------------------------- attribute reads

  // The winning value when it is a text.
  std::optional<std::string> str_attr(std::string_view entity, std::string_view attr) const;
  // The same without a copy; valid while the log only grows.
  std::optional<std::string_view> str_view(std::string_view entity, std::string_view attr) const;
  // The winning value, or null when the pair has no fact.
  const json::Value* value_of(std::string_view entity, std::string_view attr) const;
  std::optional<std::string> kind_of(std::string_view entity) const;
  bool is_kind(std::string_view entity, std::string_view kind) const;
  bool is_item(std::string_view entity) const { return is_kind(entity, "item"); }
  bool is_participant(std::string_view entity) const { return is_kind(entity, "participant"); }
  // The winning `deleted` is JSON true.
  bool is_deleted(std::string_view entity) const;
  // An item entity that is not deleted.
  bool is_live_item(std::string_view entity) const { return is_item(entity) && !is_deleted(entity); }
  ItemType type_of(std::string_view entity) const;
  Result<ItemType> require_item(std::string_view entity) const;
  std::string status_of(std::string_view entity) const;
  StatusGroup status_group(std::string_view entity) const;
  ParticipantType participant_type(std::string_view entity) const;
  std::optional<ParticipantType> stored_participant_type(std::string_view entity) const;
  bool is_person(std::string_view entity) const;
  bool archive_loaded(std::string_view entity) const;
  bool is_archived(std::string_view entity) const;
  // The keys under `prefix` whose winning value is true, in attribute order.
  std::vector<std::string> members(std::string_view entity, std::string_view prefix) const;
  // Key -> text value of each winning fact under `prefix`.
  std::map<std::string, std::string> keyed_values(std::string_view entity, std::string_view prefix) const;
  // The time of the entity's winning `kind` fact; 0 when none.
  std::int64_t created_at(std::string_view entity) const;

  // ------------------------------------------------------------- contexts (read side)

  // ctx-place, ctx-weather, ctx-work, then the live stored contexts by id.
  std::vector<std::string> context_ids() const;
  // Built-in, or of kind "context" and not deleted.
  bool is_live_context(std::string_view id) const;
  // The context a value belongs to, when the value is live.
  std::optional<std::string> context_of_value(std::string_view value) const;

  // ------------------------------------------------------------- read model

  std::shared_ptr<const Index> index() const;
  std::shared_ptr<const ChildrenMap> children_index() const;
  // The builder, inside an isolated section: none when it fails or gives none.
  std::optional<Item> build_item(std::string_view id, const Index& index) const;
  // The item built from the facts and the snapshot; none when the id names
  // no live item. May throw on malformed data; build_item catches.
  std::optional<Item> build_item_unguarded(std::string_view id, const Index& index) const;
  Result<Item> get_item(std::string_view id) const;
  // Ids of the live items whose full code begins with the normalised code.
  std::vector<std::string> items_with_code(std::string_view code) const;

  // ------------------------------------------------------------- participants

  std::optional<Participant> get_participant(std::string_view id) const;

  // ------------------------------------------------------------- contexts, participants, features, comments, creating items (other files)

  // ------------------------------------------------------------- end of the section of the other files

  // ------------------------------------------------------------- time: series, occurrences, goals, events (store/time_*.cpp)

  // ------------------------------------------------------------- end of the time section

  // ------------------------------------------------------------- listing, lists, groups and ordering keys (store/listing*.cpp)

  // ------------------------------------------------------------- end of the listing section

 private:
  Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock);

  FactLog log_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Journal> journal_;
  std::string device_;
  std::string author_;
  std::optional<std::string> session_;
  std::optional<std::string> batch_;
  std::optional<std::string> context_reader_;
  std::set<std::string> own_lock_tokens_;
  ids::DeviceBits device_bits_{};
  std::uint16_t write_counter_ = 0;
  std::uint64_t last_seq_ = 0;

  // Read-model caches: each behind its own lock, keyed on the log version.
  mutable std::mutex index_mu_;
  mutable std::unique_ptr<IndexState> index_state_;
  mutable std::uint64_t index_version_ = 0;
  mutable std::shared_ptr<const Index> index_;
  mutable std::mutex children_mu_;
  mutable std::uint64_t children_version_ = 0;
  mutable std::shared_ptr<const ChildrenMap> children_;
};

}  // namespace orvane
