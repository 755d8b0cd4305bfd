// The store's state and its write path.
#include "store/store.h"

#include <algorithm>
#include <set>

#include "model/contexts.h"
#include "store/activity/search_state.h"
#include "store/caller_binding.h"
#include "store/cloud/archiving.h"
#include "store/shared_read.h"
#include "store/cloud/cloud_side.h"
#include "store/documents/document_state.h"
#include "store/releases/release_host.h"
#include "store/serving/feed_cache.h"
#include "store/index_state.h"
#include "store/operation.h"
#include "store/time/series_repair.h"
#include "store/time/time_state.h"

namespace orvane {

// ------------------------------------------------------------- opening

struct Store::Concerns {
  CloudSide cloud;
  TimeState time;
  DocumentState documents;
  SearchState search;
  ReleaseHost release_host;
  serving::FeedCache feed_cache;
};

Store::Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)),
      journal_(std::move(journal)),
      device_(std::move(device)),
      concerns_(std::make_unique<Concerns>()) {
  device_bits_ = ids::device_bits(device_);
  minter_ = ids::Minter(device_bits_);
}

Store::~Store() = default;

template <>
CloudSide& Store::state<CloudSide>() { return concerns_->cloud; }
template <>
const CloudSide& Store::state<CloudSide>() const { return concerns_->cloud; }
template <>
TimeState& Store::state<TimeState>() { return concerns_->time; }
template <>
const TimeState& Store::state<TimeState>() const { return concerns_->time; }
template <>
DocumentState& Store::state<DocumentState>() { return concerns_->documents; }
template <>
const DocumentState& Store::state<DocumentState>() const { return concerns_->documents; }
template <>
SearchState& Store::state<SearchState>() { return concerns_->search; }
template <>
const SearchState& Store::state<SearchState>() const { return concerns_->search; }
template <>
ReleaseHost& Store::state<ReleaseHost>() { return concerns_->release_host; }
template <>
const ReleaseHost& Store::state<ReleaseHost>() const { return concerns_->release_host; }
template <>
serving::FeedCache& Store::state<serving::FeedCache>() { return concerns_->feed_cache; }
template <>
const serving::FeedCache& Store::state<serving::FeedCache>() const { return concerns_->feed_cache; }

Result<std::unique_ptr<Store>> Store::open(std::string device, std::unique_ptr<Journal> journal,
                                           std::unique_ptr<Clock> clock) {
  // load_new, not load: it marks what it gave, so the periodic refresh
  // only picks up what other writers appended since.
  return open(std::move(device), std::move(journal), std::move(clock), [](Journal& j, FactLog& log) {
    return j.load_new_into_pieces([&log](FactPieces& pieces) { log.apply_pieces(pieces); });
  });
}

Result<std::unique_ptr<Store>> Store::open(std::string device, std::unique_ptr<Journal> journal,
                                           std::unique_ptr<Clock> clock, const LogLoader& load) {
  FactLog log;
  log.set_loading(true);
  auto loaded = load(*journal, log);
  log.set_loading(false);
  if (!loaded.ok()) return std::move(loaded).failure();
  std::unique_ptr<Store> s(new Store(std::move(device), std::move(journal), std::move(clock)));
  s->log_ = std::move(log);
  auto top = s->log_.tops().find(s->device_);
  s->last_seq_ = top == s->log_.tops().end() ? 0 : top->second;
  s->log_.catalog();  // built once, here, so reads never build it
  // Its outcome is kept in migration_errors(); the store opens either way.
  series_repair::ensure_recurring_instances(*s);
  return s;
}

// ------------------------------------------------------------- identity

namespace {
thread_local bool t_shared_read = false;
thread_local bool t_shared_refused = false;
Error shared_write() { return shared_read::refuse(); }
}  // namespace

Store::SharedRead::SharedRead() : outer_(std::exchange(t_shared_read, true)) {
  if (!outer_) t_shared_refused = false;
}
Store::SharedRead::~SharedRead() { t_shared_read = outer_; }

bool shared_read::active() { return t_shared_read; }
Error shared_read::refuse() {
  t_shared_refused = true;
  return Error::journal("a read of the shared store may not write");
}
bool shared_read::refused() { return t_shared_refused; }

Caller* Store::bound_caller() const {
#ifdef __EMSCRIPTEN__
  return caller_;
#else
  for (auto* b = static_cast<const Acting::Binding*>(parallel::carried()); b; b = b->outer)
    if (b->store == this) return b->caller;
  return const_cast<Caller*>(&own_caller_);
#endif
}

std::string Store::author_of(const Caller& caller) const {
  if (!caller.author().empty()) return caller.author();
  return "access_point:" + device_;
}

std::int64_t Store::write_time() const { return std::max(clock_->now_ms(), log_.max_ts() + 1); }

std::string Store::new_id_at(std::int64_t ts) {
  return minter_.next(static_cast<std::uint64_t>(ts));
}

// ------------------------------------------------------------- write path

Result<void> Store::write(std::string_view entity, Rows rows) {
  return write_at(entity, std::move(rows), write_time());
}

Result<void> Store::w1(std::string_view entity, std::string_view attr, json::Value value) {
  Rows rows;
  rows.emplace_back(std::string(attr), std::move(value));
  return write(entity, std::move(rows));
}

Result<void> Store::write_at(std::string_view entity, Rows rows, std::int64_t ts) {
  // Only the first description row is looked at: it is the one that would
  // overwrite a body the device has not loaded.
  if (t_shared_read) return shared_write();
  for (const Row& r : rows) {
    if (r.first != "description") continue;
    if (!archiving::archive_loaded(*this, entity)) return Error::archive_not_loaded(std::string(entity));
    break;
  }
  std::uint64_t base = last_seq_;
  if (auto top = log_.tops().find(device_); top != log_.tops().end()) base = std::max(base, top->second);
  const std::string by = current_author();
  std::vector<Fact> facts;
  facts.reserve(rows.size());
  for (Row& r : rows) {
    Fact f;
    f.seq = ++base;
    f.dev = device_;
    f.ts = ts;
    f.e = std::string(entity);
    f.a = std::move(r.first);
    f.v = std::move(r.second);
    f.by = by;
    f.ses = bound_caller()->session();
    f.bat = batch();
    facts.push_back(std::move(f));
  }
  if (facts.empty()) return {};
  if (operation_) {
    last_seq_ = base;
    for (Fact& f : facts) {
      // A number above the device's top is never one the log refuses.
      const std::size_t at = log_.size();
      const std::uint64_t seq = f.seq;
      if (log_.apply(std::move(f))) operation_->add(at, seq);
    }
    return {};
  }
  ORV_TRY(journal_->append(facts));
  last_seq_ = base;
  for (Fact& f : facts) log_.apply(std::move(f));
  return {};
}

std::optional<std::string> Store::batch() const { return operation_ ? operation_->batch : std::nullopt; }

void Store::begin_step() {
  if (!operation_) operation_ = std::make_unique<Operation>();
  const Caller& bound = *bound_caller();
  operation_->steps.push_back(
      Operation::Savepoint{log_.checkpoint(), last_seq_, bound.held_, *bound.held_, operation_->facts});
}

void Store::undo_step() {
  Operation::Savepoint& at = operation_->steps.back();
  // Nothing to take back when nothing was written: the caches stay valid.
  if (operation_->facts > at.facts) {
    log_.rollback(at.log);
    last_seq_ = at.last_seq;
    operation_->cut_to(at.facts);
  }
  *at.held = std::move(at.was);
  operation_->steps.pop_back();
  if (operation_->steps.empty()) operation_.reset();
}

Result<void> Store::end_step() {
  if (operation_->steps.size() > 1) {
    operation_->steps.pop_back();
    return {};
  }
  if (operation_->facts > 0) {
    ORV_ASSIGN(std::vector<const Fact*> facts, operation_->facts_in(log_, device_));
    ORV_TRY(journal_->append_refs(facts));
  }
  operation_.reset();
  return {};
}

bool Store::open_batch() {
  if (operation_->batch) return false;
  operation_->batch = new_id_at(write_time());
  return true;
}

void Store::close_batch() { operation_->batch.reset(); }

Result<void> Store::refresh() {
  ORV_TRY(refresh_from_journal());
  return {};
}

Result<std::size_t> Store::refresh_from_journal() {
  if (t_shared_read) return shared_write();
  std::vector<Fact> fresh;
  ORV_TRY(journal_->load_new_into([&](std::vector<Fact>& batch) {
    if (fresh.empty()) {
      fresh = std::move(batch);
      return;
    }
    for (Fact& f : batch) fresh.push_back(std::move(f));
  }));
  archiving::load_archive_index(*this);
  // The devices whose file was found cut back, and what it holds of them.
  std::set<std::string_view> cut;
  RangeMap still;
  if (journal_->any_cut_back()) {
    for (const auto& [dev, seqs] : log_.loaded())
      if (journal_->cut_back(dev)) cut.insert(dev);
    for (const Fact& f : fresh)
      if (journal_->cut_back(f.dev.view())) still[f.dev.str()].insert(f.seq);
  }
  std::size_t changed = 0;
  for (Fact& f : fresh) {
    if (range_map_contains(log_.loaded(), f.dev.view(), f.seq)) {
      // Another process may have read it back into the journal.
      archiving::note_in_journal(*this, f.dev.view(), f.seq);
      continue;
    }
    if (archiving::stays_archived(*this, f.dev.view(), f.seq)) {
      if (log_.skip(f)) ++changed;
      continue;
    }
    if (log_.apply(std::move(f))) ++changed;
  }
  if (!cut.empty()) {
    // What such a file no longer holds, and no archive keeps, was taken in
    // from an append undone since: it goes, as it would at the next open.
    RangeMap gone;
    const Catalog& catalog = log_.catalog();
    for (std::size_t p = 0; p < log_.size(); ++p) {
      const Fact& f = log_.at(p);
      if (!cut.count(f.dev.view()) || range_map_contains(still, f.dev.view(), f.seq)) continue;
      if (!catalog.owner(f.dev.view(), f.seq)) gone[f.dev.str()].insert(f.seq);
    }
    if (!gone.empty())
      changed += log_.forget([&gone](const Fact& f) { return range_map_contains(gone, f.dev.view(), f.seq); });
  }
  if (changed > 0) {
    archiving::settle_archive(*this);
    // Other writers may have split a series or changed a rule.
    series_repair::ensure_recurring_instances(*this);
  }
  return changed;
}

// ------------------------------------------------------------- read model

std::shared_ptr<const Index> Store::index() const {
  std::lock_guard<std::mutex> lock(index_mu_);
  if (index_ && index_version_ == log_.version()) return index_;
  if (!index_state_) index_state_ = std::make_unique<IndexState>(*this);
  index_ = index_state_->snapshot();
  index_version_ = log_.version();
  return index_;
}

std::shared_ptr<const ChildrenMap> Store::children_index() const {
  std::lock_guard<std::mutex> lock(children_mu_);
  if (children_ && children_version_ == log_.version()) return children_;
  bool first = !children_;
  if (first) {
    std::lock_guard<std::mutex> index_lock(index_mu_);
    first = !index_state_ || !index_state_->built();
  }
  if (first) {
    // Asked before any index (an open's repair pass asks first): the map
    // alone is read from the log. Later asks keep it up to date through
    // the index, which folds only what changed.
    children_ = std::make_shared<const ChildrenMap>(IndexState::children_of(*this));
  } else {
    // The index keeps the children map up to date with every fact it folds.
    children_ = index()->children_ptr();
  }
  children_version_ = log_.version();
  return children_;
}

}  // namespace orvane
