// Store: the core's one state object. It holds the fact log of every
// device, the clock, the journal that keeps new facts durably and the
// caches of the read model. Every operation of the core is a method of the
// Store; its parts live in the files of this folder. Who a call is made
// for is no part of it: the host owns a Caller (store/caller.h) and binds
// it for its writes; reads that depend on who reads take one.
//
// Writes need exclusive use of the store (the host serialises them). Reads
// may run on a shared store: the index and children caches sit behind
// locks of their own and their snapshots are shared by reference counting,
// and no read looks at the bound caller.
// The store does no input or output itself: it reads through its FactLog and
// appends through its Journal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/clock.h"
#include "store/code.h"
#include "base/error.h"
#include "base/fact.h"
#include "log/ids.h"
#include "log/journal.h"
#include "base/json.h"
#include "log/log.h"
#include "model/enums.h"
#include "model/item.h"
#include "model/participant.h"
#include "model/flags.h"
#include "model/when.h"
#include "base/result.h"
#include "store/caller.h"
#include "store/index.h"
#include "store/listed_item.h"

namespace orvane {

class IndexState;

// One attribute and value of a write.
using Row = std::pair<std::string, json::Value>;
using Rows = std::vector<Row>;

// An occurrence of a recurring item: its start and end in milliseconds,
// and whether it is the one a completion now would complete.
struct Occurrence {
  std::string item;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool current = false;
  bool operator==(const Occurrence&) const = default;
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

  // ------------------------------------------------------------- identity

  const std::string& device_id() const { return device_; }
  const ids::DeviceBits& device_bits() const { return device_bits_; }
  // The caller's author, else "access_point:" + the device id.
  std::string author_of(const Caller& caller) const;

  // ------------------------------------------------------------- the caller

  // The caller the write path serves now; the store's own access point
  // while the host binds none. Only writes and their checks read it.
  const Caller& caller() const { return *caller_; }
  // The bound caller's author_of.
  std::string current_author() const { return author_of(*caller_); }
  // Binds a caller the host owns while it lives; the caller bound before
  // is bound again at its end. Bindings nest.
  class Acting {
   public:
    Acting(Store& store, Caller& caller) : store_(store), outer_(store.caller_) { store.caller_ = &caller; }
    ~Acting() { store_.caller_ = outer_; }
    Acting(const Acting&) = delete;
    Acting& operator=(const Acting&) = delete;

   private:
    Store& store_;
    Caller* outer_;
  };
  [[nodiscard]] Acting acting(Caller& caller) { return Acting(*this, caller); }
  // Runs `op` with the caller bound: the host's call, or one step of a call
  // made as a derived caller (caller().as_author(...)), which shares the
  // locks and run usage of the one it comes from. Nothing is put back but
  // the binding.
  template <class F>
  auto as(Caller caller, F&& op) -> decltype(op()) {
    Acting bound(*this, caller);
    return op();
  }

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
    const bool outer = !pending_;
    if (outer) pending_.emplace();
    struct Undo {
      Store* s;
      bool outer;
      Savepoint at;
      bool keep = false;
      ~Undo() {
        if (keep) return;
        s->undo_to(at);
        if (outer) s->pending_.reset();
      }
    } undo{this, outer, savepoint()};
    auto r = work();
    if (!r.ok()) return r;
    if (outer) ORV_TRY(commit_pending());
    undo.keep = true;
    return r;
  }
  // An operation is open: writes wait for its one append.
  bool in_operation() const { return pending_.has_value(); }
  // The open operation's batch (in_batch); none outside one.
  std::optional<std::string> batch() const { return pending_ ? pending_->batch : std::nullopt; }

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
  // The same two with a given children map (the index build's own).
  std::string status_with(std::string_view entity, const ChildrenMap& children) const;
  StatusGroup status_group_with(std::string_view entity, const ChildrenMap& children) const;
  bool archive_loaded(std::string_view entity) const;
  bool is_archived(std::string_view entity) const;
  // What the archive catalog holds for a ticket; null when it holds nothing.
  const TicketArchive* archived_ticket(std::string_view ticket) const;
  // The keys under `prefix` whose winning value is true, in attribute order.
  std::vector<std::string> members(std::string_view entity, std::string_view prefix) const;
  // Key -> text value of each winning fact under `prefix`.
  std::map<std::string, std::string> keyed_values(std::string_view entity, std::string_view prefix) const;
  // The time of the entity's winning `kind` fact; 0 when none.
  std::int64_t created_at(std::string_view entity) const;

  // ------------------------------------------------------------- contexts (read side)

  // ctx-place, ctx-weather, ctx-work, then the live stored contexts by id.
  std::vector<std::string> context_ids() const;
  // The same over a given snapshot's kind registry.
  std::vector<std::string> context_ids_in(const Index& index) const;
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
  // build_item into a default Item the caller holds, so a listing builds
  // each item where it keeps it (an item is some kilobytes); false when it
  // fails or gives none, and `out` is then left in no useful state.
  // `parts` names the fields to build beyond those always built; the others
  // are left as they are. Without ItemPart::Rest every field built is
  // written whole, so an Item reused for the same parts needs no reset.
  bool build_item_into(std::string_view id, const Index& index, Item& out,
                       ItemParts parts = kAllItemParts) const;
 private:
  bool fill_item(std::string_view id, const Index& index, Item& it, ItemParts parts) const;
 public:
  Result<Item> get_item(std::string_view id) const;
  // Ids of the live items whose full code begins with the code (upper
  // case), in id order. A search of the snapshot's sorted codes.
  std::vector<std::string> items_with_code(std::string_view code) const;


  // ------------------------------------------------------------- item reads

  // The completions of the item's series: its own, led by the folded
  // history of earlier items (`series_prior`), with the count of earlier
  // completions folded into that first entry.
  std::pair<std::vector<Completion>, std::uint64_t> series_completions(std::string_view id) const;
  // The occurrence a completion now would complete; none without a rule.
  std::optional<Interval> occurrence_to_complete(std::string_view id) const;
  // Per series key, the one open occurrence served now: among the live,
  // not closed items with a rule, the greatest (occurrence rank, creation
  // time, id).
  std::map<std::string, std::string> served_occurrences() const;
  // An item of no series, or the one its series serves (never an archived
  // one).
  bool served_in_series(std::string_view id, const std::map<std::string, std::string>& served) const;
  // The `due` or `available` value read as a When; none for `result`.
  std::optional<time::When> when_raw(std::string_view id, time::Output output) const;
  // The item's due or available time, following the items and events it
  // refers to (the time files' resolver).
  time::Resolution resolve_time(std::string_view id, time::Output output) const;
  std::optional<Recurrence> recurrence_of(std::string_view id) const;
  // `occurrence` when it is a non-negative integer.
  std::optional<std::uint64_t> occurrence_rank(std::string_view id) const;
  // `occurrence_start` when it is a non-negative integer.
  std::optional<std::int64_t> instance_occurrence_start(std::string_view id) const;
  // The item's own completions (`completion/<occurrence>`), by occurrence.
  std::vector<Completion> completions_of(std::string_view id) const;
  // The item's `list` when it names a live list.
  std::optional<std::string> live_list_of(std::string_view id) const;
  // Neither project nor triage, no live list, no live project.
  bool in_inbox(std::string_view id) const;
  // The winning `web_link/` values that read as links, by attribute.
  std::vector<WebLink> web_links_of(std::string_view id) const;
  // From `executor`; the older {"type": "prompt"} counts as an agent.
  Executor executor_of(std::string_view id) const;
  // The short-id prefix of an item: its own (a project), else its first
  // project's, else "TD".
  std::string prefix_of(std::string_view id) const;
  BlockKind blocked_by_kind(std::string_view item, std::string_view blocker) const;
  // Whether the blocker still holds the item back.
  bool still_blocks(std::string_view item, std::string_view blocker) const;
  std::optional<StepSpec> release_step_of(std::string_view id) const;
  std::optional<FlagState> flag_state(std::string_view id) const;
  // Available: its available time has started, it is not snoozed, and its
  // frequency goal (if any) still wants instances this period.
  bool is_available(std::string_view id, std::int64_t now) const;
  // The greatest ts among the entity's facts; 0 when none.
  std::int64_t updated_at(std::string_view entity) const;

  // Locks, snoozes and the run history (read side).
  struct RunState {
    std::uint32_t failures = 0;
    std::optional<std::int64_t> last_failure_at;
    std::optional<std::int64_t> third_failure_at;
    std::optional<std::string> last_message;
  };
  std::optional<Lock> lock_of(std::string_view id, std::int64_t now) const;
  // A lock the caller took; outside session mode any lock of this device.
  bool owns_lock(const Caller& caller, const Lock& lock) const;
  std::optional<Snooze> snooze_of(std::string_view id, std::int64_t now) const;
  RunState run_state(std::string_view id, std::int64_t now) const;

  // ------------------------------------------------------------- participants

  // The participant record; none for an id that is no participant.
  std::optional<Participant> get_participant(std::string_view id) const;

  // ------------------------------------------------------------- contexts, participants, features, comments, creating items (other files)

  // Contexts and context values (store/contexts.cpp). Errors are
  // InvalidValue on the field each names; nothing is written on a refusal.
  // Value id -> context id of every live value, built-in ones included.
  std::map<std::string, std::string> live_context_values() const;
  // Context id -> the value people share as current, when it still belongs.
  std::map<std::string, std::string> current_context_values() const;
  // The live contexts with their values, as the caller's context reader
  // sees them (its current values).
  std::vector<Context> list_contexts(const Caller& caller) const;
  // The item's context values that are keys of `live`, in byte order.
  std::vector<std::string> item_contexts(std::string_view item, const std::map<std::string, std::string>& live) const;
  Result<void> require_context(std::string_view context) const;
  // The value's context id.
  Result<std::string> require_context_value(std::string_view value) const;
  Result<void> require_value_of(std::string_view context, std::optional<std::string_view> value) const;
  // The name trimmed; "empty name" on `field` when nothing is left.
  static Result<std::string> non_empty(std::string_view name, std::string_view field = "name");
  // One write; a built-in context or value gets its kind (and context) with
  // its first facts.
  Result<void> write_context_entity(std::string_view id, Rows rows);
  Result<std::string> create_context(std::string_view name, std::string_view icon);
  Result<void> rename_context(std::string_view context, std::string_view name);
  Result<void> delete_context(std::string_view context);
  Result<void> set_context_mode(std::string_view context, ContextMode mode);
  Result<std::string> create_context_value(std::string_view context, std::string_view name);
  Result<void> rename_context_value(std::string_view value, std::string_view name);
  Result<void> delete_context_value(std::string_view value);
  // Sets the place of a value as a whole: a blank or absent address clears
  // it, and so does giving neither coordinate.
  Result<void> set_context_value_place(std::string_view value, std::optional<std::string_view> address,
                                       std::optional<double> lat, std::optional<double> lon);
  // People share one current value per context; agents and services keep
  // their own.
  Result<void> set_participant_context(std::string_view participant, std::string_view context,
                                       std::optional<std::string_view> value);
  Result<void> set_current_context(std::string_view context, std::optional<std::string_view> value);

  // Participants and access points (store/participants.cpp, store/main_device.cpp).
  struct AccessPoint {
    std::string id;  // the device id
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> host;
    std::optional<std::uint32_t> slot;
    std::string label;
    std::optional<std::int64_t> last_seen;
    std::uint64_t facts = 0;
    bool this_one = false;
    bool archived = false;
  };
  // get_participant, or InvalidValue on "participant": "{} is not a participant".
  Result<Participant> require_participant(std::string_view id) const;
  // Live participants but the system one, by name then id.
  std::vector<Participant> list_participants() const;
  // Every device with facts in the log or in archives; builds the archive
  // catalog on first use.
  std::vector<AccessPoint> list_access_points();
  // A participant that is not archived and whose type is human.
  bool is_human(std::string_view participant) const;
  // A participant named exactly "qor-stavel" whose type is not human.
  bool is_stavel_bridge(std::string_view participant) const;
  // A participant of type service named exactly "qor-stavel".
  bool is_bridge_service(std::string_view participant) const;
  // Records this process as an access point (store/access_points.cpp):
  // `role`, `host` and `slot`, writing only the values that differ from
  // the winning ones, with `kind` first on a new entity.
  Result<void> declare_access_point(std::string_view role, std::optional<std::string_view> host,
                                    std::optional<std::uint32_t> slot);
  // Writes main_capable on this device's access point unless it is there.
  Result<void> declare_main_capable();
  // The device the "main_device" setting names when it is a candidate,
  // else the capable device that declared first; none without candidates.
  std::optional<AccessPoint> main_device();
  // Writes the "main_device" setting: the device id trimmed, or null.
  Result<void> set_main_device(std::optional<std::string_view> device);

  // Product feature switches (store/features.cpp).
  static const std::vector<std::string_view>& known_features();
  // The winning `feature/<name>` of "settings" is JSON true.
  bool feature_enabled(std::string_view name) const;
  std::vector<struct Feature> features() const;
  Result<void> set_feature(std::string_view name, bool on);
  // Items not deleted, of type bug or ticket, not in the closed group.
  std::uint64_t open_tickets_and_bugs() const;

  // Comments and decision requests (store/comments.cpp); each gives the id
  // of the new comment entity.
  Result<std::string> comment(std::string_view item, std::string_view author, std::string_view text);
  Result<std::string> request_decision(std::string_view item, std::string_view author, std::string_view question);
  // A person's bridge marker through an agent or shared key needs an agent
  // or service author.
  Result<void> check_comment_person_proof(std::string_view author, std::string_view text) const;

  // Creating items (store/create.cpp). create_item_with refuses release
  // steps; item_facts checks the fields and lays down the facts of a new
  // item without writing them.
  Result<std::string> create_item_with(ItemType type, const struct BaseFields& fields);
  Result<Rows> item_facts(ItemType type, const struct BaseFields& fields) const;
  Result<Executor> assignee_executor(std::string_view participant) const;
  bool is_live_project(std::string_view id) const;
  Result<void> require_project(std::string_view id) const;
  bool is_live_list(std::string_view id) const;
  Result<void> require_list(std::string_view id) const;
  // A live event (built-in holidays included) or an item.
  Result<void> require_when_target(std::string_view id) const;
  // CodeChild unless the author is the bridge or one side is neither a bug
  // nor a ticket.
  Result<void> code_child_check(ItemType child, ItemType parent) const;
  // The greatest `order/<list>` key among the live items.
  std::optional<std::string> last_order_in(std::string_view list) const;

  // Delivery settings as last sealed by a trusted person (store/delivery_settings.cpp).
  struct StavelSealed {
    std::map<std::string, json::Value> values;  // attribute -> value that counts
    bool sealed = false;
  };
  StavelSealed trusted_stavel_sealed(std::string_view project) const;
  // The prefix of an entity's short ids: a project's own non-empty
  // `prefix`, else that of the first live project it joined that has one,
  // else "TD" (store/projects.cpp).
  std::string short_id_prefix(std::string_view entity) const;
  // The live projects that run the delivery process on a repository, by
  // short-id prefix, then id.
  std::vector<std::string> stavel_projects() const;
  // (project, its `posthog_project` text) of the live projects linked to
  // the flag service, oldest first, then by id.
  std::vector<std::pair<std::string, std::string>> posthog_projects() const;

  // ------------------------------------------------------------- end of the section of the other files

  // ------------------------------------------------------------- time: series, occurrences, goals, events (store/time_*.cpp)

  // The zone of every local date (store/time_zone.cpp): a zone of the
  // platform's database, kept in memory; none means UTC. An unknown name
  // is InvalidValue on "time_zone" and keeps the zone the store had.
  Result<void> set_time_zone(std::string_view name);
  // The zone's database name; none for UTC.
  std::optional<std::string> time_zone_name() const;
  // What the time files read the zone from (store/time_internal.h).
  const struct StoreZone* store_zone() const { return zone_.get(); }

 private:
  std::shared_ptr<const struct StoreZone> zone_;
  // Goal -> its live instances, brought up to date with the log when read
  // (store/time_goals.cpp).
  mutable std::mutex goals_mu_;
  mutable std::shared_ptr<struct GoalIndex> goals_;

 public:
  // Local days in the store's zone (UTC without one). The local midnight
  // of a date; none for a date outside the calendar.
  std::optional<std::int64_t> local_midnight(std::int64_t year, unsigned month, unsigned day) const;
  // The last millisecond of the local day `days` after t's day.
  std::int64_t local_day_end(std::int64_t t, std::uint32_t days) const;
  // The last millisecond of t's local month.
  std::int64_t local_month_end(std::int64_t t) const;

  // Series readers (store/series_reads.cpp). Each answers none for an
  // absent or unreadable attribute.
  // The winning `previous` text: the occurrence before this one.
  std::optional<std::string> previous_occurrence(std::string_view id) const;
  // The winning `instance_of` text (the template of the earlier model).
  std::optional<std::string> template_of(std::string_view id) const;
  // template_of, else the latest `instance_of` fact that holds a text.
  std::optional<std::string> former_template(std::string_view id) const;
  // The first item of the chain the item belongs to, following former
  // templates and `previous` links, each item once.
  std::optional<std::string> series_key(std::string_view id) const;
  // The id of the late-completion log entry of one occurrence; every
  // device derives the same.
  std::string late_log_id(std::string_view id, std::int64_t occurrence) const;

  // A yearly series that follows an event: a holiday (its key and the
  // year its id names) or, without a key, a first-frost event.
  struct EventSeries {
    std::optional<std::string> holiday;
    std::int64_t year = 0;
    std::int64_t offset_ms = 0;  // of the due reference
  };
  // What series_next found: no event series at all, or the next
  // occurrence of one (none when it has ended).
  struct SeriesNext {
    bool is_series = false;
    std::optional<Interval> next;
  };
  // Only for a due-based yearly rule whose due is the result of a holiday
  // or of a live first-frost event.
  std::optional<EventSeries> event_series(std::string_view id, RecurrenceBase base, RecurrenceUnit unit) const;
  // Occurrence i (0, 1, ...) of an event series, `interval` years apart.
  std::optional<Interval> series_occurrence(std::string_view id, std::uint32_t interval, const EventSeries& series,
                                            std::uint64_t i) const;
  // The first occurrence of the event series whose season no completion
  // has reached yet; looks at 500 candidates at most.
  SeriesNext series_next(std::string_view id, const Recurrence& rule, const std::vector<Completion>& completions) const;
  // The occurrence widened to the period of the item's fixed due, when it
  // names one (a season: the one the start falls in).
  Interval fit_period(std::string_view id, std::int64_t start, std::int64_t end) const;
  // The occurrence to complete next of a series with these completions
  // (`extra` earlier ones folded into the first); none when the series has
  // ended or its origin has no date.
  std::optional<Interval> occurrence_with(std::string_view id, const Recurrence& rule,
                                          const std::vector<Completion>& completions, std::uint64_t extra) const;
  // The occurrences of the items within [start, end] (store/occurrences.cpp):
  // item after item, each in time order, fitted to its period. Only live,
  // open, unarchived items with a rule count, those of the system list only
  // `with_system`. An occurrence that starts before now, or before the end
  // of the item's active snooze, is left out unless it is the current one.
  // An event series looks at its first 500 instances; any other series
  // takes at most 200,000 steps and keeps at most 1,000 occurrences.
  std::vector<Occurrence> occurrences_between(const std::vector<std::string>& ids, std::int64_t start,
                                              std::int64_t end, std::int64_t now, bool with_system) const;
  // The same over every live item at the clock's now, the system list left
  // out, ordered by start, then item id.
  std::vector<Occurrence> occurrences_between(std::int64_t start, std::int64_t end) const;

  // Events (store/time_events.cpp).
  // A built-in holiday id, or a stored event (kind "event") not deleted.
  bool is_live_event(std::string_view id) const;
  // The holiday's local day: its opening midnight to one millisecond
  // before the next; none for an unknown key or a date out of reach.
  std::optional<std::pair<std::int64_t, std::int64_t>> holiday_bounds(std::string_view key, std::int64_t year) const;
  // The holiday as an event, dated by holiday_bounds.
  std::optional<struct Event> holiday_event(std::string_view key, std::int64_t year) const;
  // The JSON value that stands for an event's date: a holiday's day, the
  // result of the task a stored event follows, else its stored `estimate`.
  std::optional<json::Value> event_estimate_value(std::string_view id) const;
  // The date a reference to the id's result reads: a live event's
  // estimate, else the item's `result`.
  std::optional<json::Value> result(std::string_view id) const;

  // Frequency goals (store/time_goals.cpp).
  // The goal's `frequency` when it reads and passes its check.
  std::optional<frequency::Frequency> frequency_of(std::string_view id) const;
  // The winning `goal_of` text of an instance.
  std::optional<std::string> goal_of(std::string_view id) const;
  // The entities whose winning `goal_of` names the goal and that are not
  // deleted, in order of creation (their `kind` fact), then id.
  std::vector<std::string> goal_instances(std::string_view goal) const;
  // When an instance counts for its goal: its due, else the time a closed
  // status was set; never for a cancelled one.
  std::optional<std::int64_t> goal_instance_at(std::string_view instance) const;
  // The goal's progress in the period that holds `at`; none when the item
  // is no goal.
  std::optional<frequency::GoalProgress> goal_progress(std::string_view goal, std::int64_t at) const;

  // ------------------------------------------------------------- recurring series: chains, completions and repair
  // (store/series_chain.cpp, store/series_completion.cpp, store/series_repair.cpp)

  // A series' history before an item: how many completions, the latest
  // occurrence start and the latest completion time.
  struct Prior {
    std::uint64_t count = 0;
    std::int64_t occurrence = 0;
    std::int64_t done_at = 0;
    json::Value to_json() const;
  };
  // An open chaining item of a series, as the series repair orders them.
  struct OpenOccurrence {
    std::uint32_t rank = 0;
    std::int64_t created = 0;
    std::string id;
    // Spelled out: the web view's standard library has no <=> on strings.
    bool operator==(const OpenOccurrence&) const = default;
    bool operator<(const OpenOccurrence& o) const {
      if (rank != o.rank) return rank < o.rank;
      if (created != o.created) return created < o.created;
      return id < o.id;
    }
  };
  // How an item is carried out: its prompt, who does it and its script.
  struct Execution {
    std::optional<std::string> prompt;
    Executor executor;
    std::optional<Script> script;
  };

  // The item's successor id: the same on every device that holds its
  // `kind` fact.
  std::string successor_id(std::string_view id) const;
  // The successor when it names the item as `previous` and is not deleted.
  std::optional<std::string> live_successor(std::string_view id) const;
  // The live item a former occurrence or template leads to; none on a cycle.
  std::optional<std::string> migration_active(std::string_view id) const;
  std::optional<std::string> migration_active_seen(std::string_view id, std::set<std::string>& visited) const;
  // The former instance of a template that carries its chain on.
  std::optional<std::string> migrated_head(std::string_view id) const;
  std::optional<std::string> migrated_head_seen(std::string_view id, std::set<std::string>& visited) const;
  // Series key -> its open chaining items, in the order met.
  std::map<std::string, std::vector<OpenOccurrence>> open_occurrences_by_series() const;
  // The `series_prior` that holds a prior record.
  std::optional<Prior> prior_of(std::string_view id) const;
  // The prior record a successor of the item carries.
  std::optional<Prior> prior_after(std::string_view id) const;
  // The history of the listed items, less the active item's own completions.
  std::optional<Prior> migration_prior(const std::vector<std::string>& ids, std::string_view active) const;
  // Writes the survivor's folded `series_prior` when it changes.
  Result<void> fold_prior(const std::vector<std::string>& others, std::string_view survivor);
  // A `rule_from` fact, or a `recurrence` fact written together with a
  // `previous` or `rule_from` fact of the same entity.
  bool is_rule_copy(const Fact& fact) const;
  // The latest `recurrence` fact of the item that is no rule copy.
  const Fact* own_rule_edit(std::string_view id) const;
  Execution execution(std::string_view id) const;
  std::optional<Script> execution_part(std::string_view id) const;

  // Completing occurrences (store/series_completion.cpp), called by set_status.
  // Records the completion of [start, end] and moves the series on.
  Result<void> complete_occurrence(std::string_view id, std::int64_t start, std::int64_t end);
  // NextOccurrenceTouched when the successor was changed or commented.
  Result<void> reopen_allowed(std::string_view id) const;
  // After a completed chain item was reopened: its completion undone, its
  // late entry and its successor withdrawn.
  Result<void> chain_reopened(std::string_view id);

  // The repair pass of recurring series (store/series_repair.cpp): migrates
  // templates of the older model, carries rule changes along chains and
  // merges series split by concurrent writers. Never fails; failed writes
  // go to migration_errors(). Gives the migrated templates.
  std::vector<std::string> ensure_recurring_instances();
  const std::map<std::string, std::string>& migration_errors() const { return migration_errors_; }
  bool migrate_template(std::string_view t, const std::vector<std::pair<std::uint32_t, std::string>>& instances);
  void converge_series_rules();
  void merge_split_series();
  // The entities that can take part in a series (store/series_index.h),
  // brought up to date with the log when read.
  std::shared_ptr<const struct SeriesIndex> series_index() const;

 private:
  std::map<std::string, std::string> migration_errors_;
  mutable std::mutex series_mu_;
  mutable std::shared_ptr<const struct SeriesIndex> series_;

 public:
  // ------------------------------------------------------------- end of the time section

  // ------------------------------------------------------------- listing, lists, groups and ordering keys (store/listing*.cpp)

  // Item listings (store/listing.cpp, store/listing_filter.cpp). SortKey is
  // Sort (model/filter.h); listing.cpp holds the one instantiation. Listing
  // never writes and never fails: an item that cannot be built, or whose due
  // time cannot be resolved where one is needed, is left out.
  // The items that pass the filter and that `scope` accepts, ordered by the
  // sort key (the id breaks every tie) and cut at the filter's limit, as
  // the caller's reader sees them (its contexts, its kind, "me").
  template <class SortKey>
  std::vector<Item> list_items_scoped(const Caller& caller, const struct Filter& filter, SortKey sort,
                                      const std::function<bool(std::string_view)>& scope) const;
  // The same over every id.
  template <class SortKey>
  std::vector<Item> list_items_filtered(const Caller& caller, const struct Filter& filter, SortKey sort) const;
  // The default filter in manual order: the runner's list command and the
  // cloud code.
  std::vector<Item> list_items(const Caller& caller) const;
  // list_items_filtered as rows of the item list: the same items in the
  // same order, each built only as far as the listing and the row need.
  template <class SortKey>
  std::vector<ListedItem> list_rows_filtered(const Caller& caller, const struct Filter& filter, SortKey sort) const;
  std::vector<ListedItem> list_rows(const Caller& caller) const;

  // Small reads of the listing, each over the facts.
  // The item is no project and its status is in the active group past the
  // first active status of its type.
  bool is_in_progress(std::string_view item) const;
  // The item's live list is list-system.
  bool in_system_list(std::string_view item) const;

  // Lists, groups and sidebar keys (store/lists.cpp).
  // Every entity id of the log in id order, then list-system and
  // participant-orvane when the log holds no fact on them.
  std::vector<std::string> entities_with_builtins() const;
  // "zz" for list-system, else a non-empty `order` text.
  std::optional<std::string> order_of(std::string_view id) const;
  // The `group` attribute when it names a live group; none for list-system.
  std::optional<std::string> live_group_of(std::string_view id) const;
  // An open live project in no live list and under no live project.
  bool is_menu_project(std::string_view id) const;
  // The key of a live list, view or menu project; none for list-system.
  std::optional<std::string> entry_key(std::string_view id) const;
  // A key after every valid key of the container's entries (the top level
  // when no group is given). Malformed keys are passed over, so one bad
  // key cannot stop new entries.
  Result<std::string> next_key_in(std::optional<std::string_view> group) const;
  // Live groups by order, then id.
  std::vector<struct ListGroup> list_groups() const;
  // Live lists (list-system included) by order, then id.
  std::vector<struct ItemList> list_lists() const;

  // ------------------------------------------------------------- end of the listing section

  // ------------------------------------------------------------- status changes, closing, field updates, retyping (store/status*.cpp)

  // Every status change of an item goes through set_status: the type's
  // rules (a milestone follows its tickets, a release has its own words, a
  // flagged feature moves one step at a time), then the write or the
  // operation that stands for it (a goal instance, an occurrence), then the
  // side effects in a fixed order. `status` is an id word or a label.
  Result<void> set_status(std::string_view id, std::string_view status);
  // What to do with open work when an item is closed.
  enum class CloseChoice : std::uint8_t { Ask, Anyway, CompleteAll };
  // The type's done status goes through close_item, anything else through
  // set_status.
  Result<void> change_status(std::string_view id, std::string_view status, CloseChoice choice);
  // set_status with the done status of the item's type.
  Result<void> mark_done(std::string_view id);
  // The `flag` text when present and not empty.
  std::optional<std::string> feature_flag(std::string_view id) const;
  // Runs `work` as one batch: every fact written inside carries one `bat`.
  // Inside an open batch the work joins it; otherwise the batch is opened
  // here and closed afterwards, also when the work fails or throws.
  // A batch is also one operation (see atomically).
  template <class F>
  auto in_batch(F&& work) -> decltype(work()) {
    return atomically([&]() -> decltype(work()) {
      if (pending_->batch) return work();
      pending_->batch = new_id_at(write_time());
      struct Close {
        Store* s;
        ~Close() { s->pending_->batch.reset(); }
      } close{this};
      return work();
    });
  }

  // Closing (store/closing.cpp). close_item closes to the type's
  // done status under the closing rule; OpenWork when it refuses.
  Result<void> close_item(std::string_view id, CloseChoice choice);
  Result<OpenWork> open_work(std::string_view id) const;
  // Checks the open boxes and completes the free children, recursively.
  Result<void> complete_open_work(std::string_view id);
  // Ticks or unticks the item's line in its parent's checklist.
  Result<void> sync_parent_line(std::string_view id);
  // Turns an unlinked checklist line into a child item; its id.
  Result<std::string> line_to_item(std::string_view id, std::string_view line, ItemType type);

  // Field edits (store/field_edits.cpp). set_field_one sets one named
  // field from JSON (null clears where the field allows it); update_item
  // checks a whole update, then writes only the fields that changed, in one
  // batch.
  Result<void> set_field_one(std::string_view id, std::string_view field, const json::Value& value);
  Result<void> update_item(std::string_view id, const struct ItemUpdate& update);
  Result<void> move_to_list(std::string_view id, std::optional<std::string_view> list);
  Result<void> assign(std::string_view id, std::optional<std::string_view> participant);
  // The value to store as the item's `frequency` (null removes the goal).
  Result<json::Value> frequency_value(std::string_view id, const json::Value& value) const;
  // [{"project", "posthog"}] for each project of the feature, by id.
  json::Value flag_ask_targets(std::string_view feature) const;
  // Records the request as the feature's `flag_request`, with the flag's
  // key and targets.
  Result<void> request_flag(std::string_view feature, const struct FlagRequest& request);
  bool is_flag_removal_of(std::string_view candidate, std::string_view feature) const;

  // Retyping (store/retype.cpp).
  Result<void> change_type(std::string_view id, ItemType type);

  // ------------------------------------------------------------- end of the status section

  // ------------------------------------------------------------- web links, lookups, queues and views, agent keys and nodes (store/links*.cpp)

  // The records of this section (SavedView, NodeState, NodeRequest) are in
  // store/links.h.

  // Web links (store/web_links.cpp). The links an item shows: the readable
  // `web_link/` values with their pull-request facts, one link per pull
  // request (the smallest id), without the links a removal under the pull
  // request's key hides; by link id. Never fails.
  std::vector<WebLink> grouped_web_links(std::string_view item) const;
  // Adds an http or https address, or an address of our own items, to the
  // item and gives the new link's id. Anything else (other schemes, white
  // space, a bad host part) is InvalidValue on "web_links".
  Result<std::string> add_web_link(std::string_view item, std::string_view address,
                                   std::optional<std::string_view> title);

  // Lookups (store/lookups.cpp). Each walks every entity: for single
  // requests, not for loops over items.
  // A legacy id first, then the code after the last "-" against the live
  // items' full codes. A code of fewer than 4 characters names nothing.
  ShortIdLookup find_by_short_id(std::string_view text) const;
  // Live items with a link whose normalised address equals the address's
  // or that names the same pull request, or imported under its issue key;
  // oldest item first.
  std::vector<std::string> find_by_web_link(std::string_view address) const;
  // Live items carrying `legacy_id/<id>` = true (the id already
  // normalised), in id order.
  std::vector<std::string> find_by_legacy_id(std::string_view legacy_id) const;

  // Saved views and queues (store/views.cpp).
  // Read from the entity's facts, whatever its kind.
  struct SavedView view(std::string_view id) const;
  // Views not deleted, by order, then id.
  std::vector<struct SavedView> list_views() const;
  // The same with a protocol.
  std::vector<struct SavedView> list_queues() const;
  // By exact id, else by name (trimmed, lower case), queues before plain
  // views; InvalidValue on "queue" when none.
  Result<struct SavedView> queue(std::string_view id_or_name) const;
  // A participant of type service.
  bool is_service(std::string_view participant) const;
  // False for an item with open decision requests, an unrefined one when
  // the queue does not select unrefined items (`refined` not false), or one
  // assigned to a human.
  bool agent_may_take_queue_item(std::optional<bool> refined, const Item& item) const;
  // SortKey is Sort (model/filter.h); links_views.cpp holds the one
  // instantiation. One write of the view's facts; gives its id.
  template <class SortKey>
  Result<std::string> create_view_in(std::string_view name, const struct Filter& filter, SortKey sort,
                                     std::optional<std::string_view> group);
  // The same with a protocol, which must not be blank.
  template <class SortKey>
  Result<std::string> create_queue_in(std::string_view name, const struct Filter& filter, SortKey sort,
                                      std::optional<std::string_view> group, std::string_view protocol);
  // A blank or absent text writes null: the view stops being a queue.
  Result<void> set_view_protocol(std::string_view view, std::optional<std::string_view> text);
  // The items the view's filter selects in its sort order, under the
  // project when one is given, through the listing as the caller reads
  // it; milestones, releases and features left out.
  std::vector<Item> items_in_queue(const Caller& caller, const struct SavedView& view,
                                   std::optional<std::string_view> project) const;
  // A queue's items as the participant would be served them, without
  // locking: nothing for a service; for anyone but a person only what an
  // agent may take, unless the queue is about decisions. Read with the
  // participant as the caller's context reader.
  Result<std::vector<Item>> queue_items_for_participant(const Caller& caller, std::string_view queue,
                                                        std::optional<std::string_view> project,
                                                        std::string_view participant) const;
  // The queues whose filter (in any context, unavailable items included,
  // read by nobody in particular) selects the item, those for unrefined
  // tickets first; when none does, every queue for unrefined tickets.
  std::vector<struct SavedView> refinement_queues(const Caller& caller, std::string_view item) const;

  // Agent keys and node requests (store/agent_keys.cpp).
  // The keys and enrollment window "node:<node>" publishes; the granted
  // tools are worked out against `catalogue` (the tool names, in order).
  struct NodeState node_state(std::string_view node, const std::vector<std::string>& catalogue) const;
  // None when the entity is not a readable node request.
  std::optional<struct NodeRequest> node_request(std::string_view id, const std::vector<std::string>& catalogue) const;
  // The readable requests addressed to the node, newest first.
  std::vector<struct NodeRequest> node_requests(std::string_view node, const std::vector<std::string>& catalogue) const;
  // Requests reach a node through the shared log, where any device can
  // write: only those of a person of this store, or of this device's own
  // access point, may be carried out.
  bool node_request_trusted(const struct NodeRequest& request) const;
  // The trusted requests of the node that have no `result` fact yet,
  // oldest first: what its runner carries out.
  std::vector<struct NodeRequest> node_requests_to_apply(std::string_view node,
                                                         const std::vector<std::string>& catalogue) const;

  // ------------------------------------------------------------- end of the links section

  // ------------------------------------------------------------- relations and code children (store/relations*.cpp)

  // How one item points at another; the words are in store/relations.h.
  // Ids are taken as given. Every check runs before the first write.
  enum class RelationKind : std::uint8_t { BlockedBy, Parent, RelatedTo, DuplicateOf };
  // add_relation_with with the block kind release.
  Result<void> add_relation(std::string_view item, RelationKind kind, std::string_view other);
  // Cycle for a relation to itself, an ancestor made a child or a blocking
  // loop; CodeChild for a bug or ticket under a bug or ticket. duplicate_of
  // also closes the item.
  Result<void> add_relation_with(std::string_view item, RelationKind kind, std::string_view other, BlockKind block);
  // Writes the false fact (related_to: on both sides); a parent or
  // duplicate_of that names another item is left alone.
  Result<void> remove_relation(std::string_view item, RelationKind kind, std::string_view other);
  // For merging: nothing when the relation holds already or either side is
  // no item; a Cycle or CodeChild refusal writes nothing and succeeds.
  Result<void> copy_relation(std::string_view from, RelationKind kind, std::string_view to, BlockKind block);
  Result<void> add_tag(std::string_view item, std::string_view tag);
  Result<void> add_project(std::string_view item, std::string_view project);
  Result<void> add_item_context(std::string_view item, std::string_view value);
  // The live projects reached through `project/` members; the item itself
  // only through a loop.
  std::set<std::string> project_ancestor_set(std::string_view item) const;
  // `to` is `from` or one of its ancestors through `parent`.
  bool reaches(std::string_view from, std::string_view to) const;
  // A release step stays under a release; moving it between releases needs
  // the bridge or a release person.
  Result<void> refuse_step_parent(std::string_view item, std::optional<std::string_view> parent) const;
  Result<void> refuse_step_removal(std::string_view item) const;

  // Code children (store/code_children.cpp). Repairs bug or ticket
  // children of a bug or ticket: the child leaves, the parent becomes
  // blocked by it and loses the checklist line that linked it. The facts
  // are stamped just after the ones they correct. Gives the pairs done.
  Result<std::uint64_t> detach_code_children();
  // The text without its checklist lines whose links resolve to the item.
  std::string without_lines_linking(std::string_view text, std::string_view item) const;

  // ------------------------------------------------------------- end of the relations section

  // ------------------------------------------------------------- events, calendars and item logs (store/events*.cpp)

  // Stored events and waits (store/events.cpp). The id must name a live event.
  Result<void> require_event(std::string_view id) const;
  // A holiday carries its own date and is refused; else require_event.
  Result<void> require_own_event(std::string_view id) const;
  Result<struct Event> get_event(std::string_view id) const;
  Result<std::string> create_event(std::string_view name, json::Value source, std::optional<std::string_view> place);
  Result<void> set_event_estimate(std::string_view id, std::int64_t a, std::int64_t b, double confidence);
  // Stored live events and this year's (or next year's) holidays, by date.
  std::vector<struct Event> list_orvane_events() const;
  Result<void> wait_for_event(std::string_view item, std::string_view event, std::int64_t offset_ms);
  Result<void> stop_waiting_for_event(std::string_view item, std::string_view event);
  // The item's waits on live events, by attribute; `reached` against now().
  std::vector<struct EventWait> event_waits(std::string_view item) const;
  // Some wait of the item has not been reached yet.
  bool waiting_on_event(std::string_view item) const;

  // A calendar reader the host registers; read live on every listing.
  class CalendarSource {
   public:
    virtual ~CalendarSource() = default;
    virtual std::vector<struct ExternalCalendar> calendars() const = 0;
    virtual std::vector<struct ExternalEvent> events(std::int64_t start, std::int64_t end) const = 0;
  };

  // Calendars (store/calendars.cpp).
  void add_calendar_source(std::shared_ptr<const CalendarSource> source);
  std::vector<struct ExternalCalendar> list_calendars() const;
  std::vector<struct ExternalEvent> list_events(std::int64_t start, std::int64_t end) const;
  std::optional<struct ExternalEvent> find_external(std::string_view calendar, std::string_view event) const;
  bool calendar_active(std::string_view source, std::string_view id) const;
  Result<void> set_calendar_active(std::string_view source, std::string_view id, bool active);
  Result<std::string> ensure_calendar_event(std::string_view calendar, std::string_view event);
  Result<std::string> follow_calendar_event(std::string_view calendar, std::string_view event, std::string_view title,
                                            std::int64_t start, std::int64_t end);
  Result<void> follow_one(std::string_view id);
  Result<void> follow_calendar_events();
  Result<void> set_calendar_snapshot(std::string key, std::vector<struct ExternalCalendar> calendars,
                                     std::vector<struct ExternalEvent> events);
  Result<void> set_calendar_account_snapshot(std::string_view source, std::string_view account,
                                             std::vector<struct ExternalCalendar> calendars,
                                             std::vector<struct ExternalEvent> events);
  void clear_calendar_account(std::string_view source, std::string_view account);
  void clear_calendar_snapshot(std::string_view source);

  // The assistant calendar: one checked 14-day reading, kept as one fact.
  Result<void> replace_assistant_calendar(std::int64_t start, std::int64_t end, std::vector<struct ExternalEvent> events);
  std::optional<struct AssistantCalendarSnapshot> assistant_calendar_snapshot() const;

  // Item logs (store/item_logs.cpp): an entry of its own that points to the item.
  Result<std::string> write_log(std::string_view item, std::string_view author, std::string_view text);

 private:
  // The registered sources and the host's account readings; not part of
  // the log (store/calendars.cpp).
  std::shared_ptr<struct CalendarState> calendar_state_;

 public:
  // ------------------------------------------------------------- end of the events section

  // ------------------------------------------------------------- locks, runs and what's next (store/serve*.cpp)

  // Takes the item's lock until `until`, replacing any lock it has; gives
  // the new token. Only the occurrence its series serves may be locked.
  Result<std::string> set_lock(std::string_view id, std::int64_t until);
  // Clears the lock facts (and hands over the pending run usage).
  Result<void> clear_lock(std::string_view id);
  // Clears the active lock when `token` is its holder or the lock is ours.
  Result<void> release_lock(std::string_view id, std::optional<std::string_view> token);
  Result<void> snooze(std::string_view id, std::int64_t until, std::optional<std::string_view> reason);
  Result<void> wake(std::string_view id);
  // May the built item be handed out now (at the clock's time, or `now`).
  bool is_distributable(const Item& item) const;
  bool is_distributable_at(const Item& item, std::int64_t now) const;
  // "session:" + the caller's session id, else + the access point id.
  std::string serve_entity(const Caller& caller) const;
  // A recurring item outside the system list with no custom script and no
  // script (store/series_chain.cpp reads the script).
  bool chains(std::string_view id) const;

  struct WhatsNextOptions {
    std::optional<std::uint32_t> available_minutes;
    std::int32_t utc_offset_min = 0;
    bool no_lock = false;
    bool budget_tight = false;
    bool assigned_only = false;
    // Release steps stay in the feed's listing: only for the listing's
    // what's-next mode read by a reader that is no person.
    bool release_steps = false;
  };
  struct Suggestion {
    Item item;
    std::string reason;
  };
  // The serving feed for the participant; locks the first item unless
  // `no_lock`. Opens decision requests on work that keeps failing first.
  Result<std::vector<Suggestion>> whats_next(std::string_view participant, const WhatsNextOptions& options);
  // The feed with its reasons alone, as the caller reads it: no
  // escalation, no lock, nothing written (the listing's what's-next mode).
  std::vector<Suggestion> serving_feed(const Caller& caller, std::string_view participant,
                                       const WhatsNextOptions& options, std::int64_t now) const;
  // A decision request on the third failure in a row, once; whether one
  // was opened.
  Result<bool> escalate_failures(std::string_view item);
  // ------------------------------------------------------------- end of the serving section

  // ------------------------------------------------------------- code tasks (store/code_tasks.cpp)

  // The item's `script` read as a function and its params; InvalidValue on
  // "script" ("{} is not a code task") when it has none.
  Result<Script> code_of(std::string_view id) const;
  // The run the host can carry out for the item now, due or not; an error
  // when the item is missing or its function is not in the catalogue.
  Result<code::CodeTask> prepare_code_task(std::string_view id) const;
  // Whether the task's turn has come at `now`, from its last run and, for a
  // recurring item, its current occurrence.
  bool code_task_is_due(std::string_view id, std::int64_t now) const;
  // Its function reads the weather; false when the script does not read.
  bool code_task_needs_weather(std::string_view id) const;
  // The code tasks due now, prepared, in the default listing's order; those
  // that read the weather, or cannot be prepared, are left out. Never fails.
  std::vector<code::CodeTask> due_code_tasks() const;
  // Records one run as participant-orvane: prepares the task again, turns
  // what the host fetched (none, an answer or an error) into the outcome,
  // completes the item or its occurrence when the outcome says so and
  // writes `last_run`. An error only when nothing could be recorded.
  Result<code::RunReport> finish_code_task(std::string_view id, const std::optional<code::Fetched>& fetched);

  // ------------------------------------------------------------- end of the code tasks section

  // ------------------------------------------------------------- merging, smart scores, serving views, bridge reads
  // (store/merge.cpp, store/smart_scores.cpp, store/serving_views.cpp, store/bridge_reads.cpp)

  // "_Merged from {short id} — {title}_": what the kept item's description
  // records of a duplicate.
  static std::string merge_note(std::string_view short_id, std::string_view title);
  // Reads only: both must be live items of a type that merges, distinct,
  // not parent and child, and the duplicate not merged already.
  Result<void> check_mergeable(std::string_view kept, std::string_view duplicate) const;
  // The kept item absorbs the duplicate, in one batch; the duplicate ends
  // closed with `merged_into`. Running it again adds nothing twice.
  Result<void> merge_items(std::string_view kept, std::string_view duplicate);

  // An agent's score of the item's current occurrence; the same score again
  // writes nothing.
  Result<void> set_smart_score(std::string_view item, std::uint32_t score, std::string_view reason);
  // The score in force: none once the occurrence it was given for is done.
  std::optional<SmartScore> smart_score(std::string_view item) const;

  // The participant's `heartbeat_view` when it names a live view.
  std::optional<std::string> heartbeat_view_id(std::string_view participant) const;
  // The view's items as the participant is served them, the first one
  // locked unless `no_lock`; nothing for a service.
  Result<std::vector<Suggestion>> serve_view(const struct SavedView& view, std::string_view participant,
                                             std::optional<std::string_view> project,
                                             const WhatsNextOptions& options, bool assigned_only);
  Result<std::vector<Suggestion>> queue_next(std::string_view queue, std::string_view participant,
                                             std::optional<std::string_view> project,
                                             const WhatsNextOptions& options);
  // The chosen heartbeat view served as the participant, else what's next
  // with the whats_next preset (the record is in store/serving.h).
  Result<struct Heartbeat> heartbeat(std::string_view participant, const WhatsNextOptions& options);

  // "done", "running" or "waiting": where a ticket stands in its release.
  std::string_view ticket_release_phase(std::string_view item) const;
  // Moves an open release to the status, never closing one; whether it moved.
  Result<bool> follow_release_status(std::string_view item, std::string_view status);
  // The open releases of the project that carry a version (release marker
  // or title), oldest first: (release id, version).
  std::vector<std::pair<std::string, std::string>> open_releases_of(std::string_view project) const;
  // The live projects whose `sentry_project` reads as a Sentry project, by
  // creation (records in store/bridge_reads.h).
  std::vector<struct SentryLinkedProject> sentry_linked_projects() const;
  // Every item, deleted too, whose source url or first readable web link is
  // a Sentry issue of the organization (or of none named), by creation.
  std::vector<struct SentryIssueItem> sentry_issue_items(std::optional<std::string_view> organization) const;

  // ------------------------------------------------------------- end of the merging, scores and serving section

  // ------------------------------------------------------------- goal instances, release steps, small reads (store/goals.cpp, store/release_steps.cpp, store/small_ops.cpp)

  // A new instance of the frequency goal: a child task with `goal_of`,
  // placed at `due` when one is given, done at once when `done`; its id.
  // InvalidValue on "goal" for an item that is no goal or is deleted.
  Result<std::string> new_goal_instance(std::string_view goal, const std::optional<time::When>& due, bool done);

  // What the host checks a report or a verdict with: the problems of the
  // result given to a step of that description, empty when it is fine.
  using StepChecker = std::function<std::vector<std::string>(const StepSpec&, const json::Value&)>;
  // Installed by a host that knows the delivery process's formats; without
  // one, angle, review and consolidation results are refused.
  void set_step_checker(StepChecker checker) { step_checker_ = std::move(checker); }
  // Finishes a release step with its result. The assignee gives it, else
  // the holder of its lock (who becomes the assignee); a consolidation may
  // also be given by a release person. Every check runs before the write.
  Result<void> give_step_result(std::string_view step, const json::Value& result);
  // The participant is a person, acting without an agent or shared key,
  // who owns the step's release or owns or coordinates one of its projects.
  bool owns_step_release(std::string_view step, std::string_view participant) const;

  // The key of the caller's session entity, where locks and served
  // occurrences are noted.
  std::string session_key(const Caller& caller) const { return serve_entity(caller); }
  // The caller's reader (the context reader, else the author) is a
  // person; false for an agent, a service or an unknown id.
  bool reader_is_human(const Caller& caller) const;
  // The id whose items a board shows: the project, the only project, the
  // list, the only list, else "inbox" or "board".
  std::string board_container(const struct Filter& filter) const;
  // The items of the filter under the project (an empty id keeps the
  // filter's own), as the caller reads them; milestones, releases and
  // features left out.
  std::vector<Item> project_work_items(const Caller& caller, const struct Filter& filter,
                                       std::string_view project) const;
  // Marks one asked flag change done (`flag_request_done/<key>`), or, when
  // not done, withdraws the request and every mark it had.
  Result<void> record_flag_request_done(std::string_view flag_item, std::string_view key, json::Value value,
                                        bool done);

 private:
  StepChecker step_checker_;

 public:
  // ------------------------------------------------------------- end of the goal instances section

 private:
  friend class IndexState;
  const Catalog& catalog() const;
  Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock);

  FactLog log_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Journal> journal_;
  std::string device_;
  // What this device calls as when its host binds no caller; the caller
  // itself is the host's, so no call leaves anything in the store for the
  // next one.
  Caller own_caller_;
  Caller* caller_ = &own_caller_;
  ids::DeviceBits device_bits_{};
  std::uint16_t write_counter_ = 0;
  std::uint64_t last_seq_ = 0;

  // Where an operation of atomically() started: the log, last_seq_, the
  // bound caller's lock tokens and run usage (what set_lock and clear_lock
  // change before they write), and how many facts it had.
  struct Savepoint {
    LogCheckpoint log;
    std::uint64_t last_seq = 0;
    std::shared_ptr<Caller::Held> held;
    Caller::Held was;
    std::size_t facts = 0;
  };
  // The open outermost operation: its facts in the order written, and the
  // batch in_batch opened in it. A batch groups the facts of one operation
  // whoever they are written for, so it lives here and not in the caller.
  struct Pending {
    std::vector<Fact> facts;
    std::optional<std::string> batch;
  };
  std::optional<Pending> pending_;
  Savepoint savepoint() const;
  void undo_to(Savepoint& at);
  // One append of the facts; the operation closes when it succeeds.
  Result<void> commit_pending();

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
