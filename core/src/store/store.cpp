// The store's state, its write path and the attribute reads every other
// part of the store rests on.
#include "store/store.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "cloud/archive_files.h"
#include "model/changelog.h"
#include "model/contexts.h"
#include "store/activity/search_state.h"
#include "store/cloud/archiving.h"
#include "store/shared_read.h"
#include "store/cloud/cloud_side.h"
#include "store/documents/document_state.h"
#include "store/items/checklist.h"
#include "store/index_state.h"
#include "store/time/series_repair.h"
#include "store/time/time_state.h"
#include "store/statuses.h"

namespace orvane {

namespace store::system {
std::optional<std::string_view> builtin_kind(std::string_view id) {
  if (id == kParticipant) return std::string_view("participant");
  if (id == kSystemList) return std::string_view("list");
  if (builtin_context(id)) return std::string_view("context");
  if (builtin_context_value(id)) return std::string_view("context_value");
  return std::nullopt;
}
}  // namespace store::system

namespace {

template <class E>
std::optional<E> word_of(std::string_view text) {
  const auto& words = json::EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------- opening

Store::Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)),
      journal_(std::move(journal)),
      device_(std::move(device)),
      cloud_(std::make_unique<CloudSide>()),
      time_(std::make_unique<TimeState>()),
      documents_(std::make_unique<DocumentState>()),
      search_(std::make_unique<SearchState>()) {
  device_bits_ = ids::device_bits(device_);
  minter_ = ids::Minter(device_bits_);
}

void Store::with_blobs(std::shared_ptr<Blobs> blobs) { cloud_->blobs = std::move(blobs); }

void Store::with_archive_copies(std::shared_ptr<ArchiveCopies> copies) { cloud_->copies = std::move(copies); }

Blobs& Store::blobs() const { return *cloud_->blobs; }

ArchiveCopies& Store::archive_copies() const { return *cloud_->copies; }

Result<void> Store::put_blob(std::string_view hash, std::string_view bytes) {
  return blobs::put_checked(*cloud_->blobs, hash, bytes);
}

Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::open(std::string device, std::unique_ptr<Journal> journal,
                                           std::unique_ptr<Clock> clock) {
  // load_new, not load: it marks what it gave, so the periodic refresh
  // only picks up what other writers appended since.
  return open(std::move(device), std::move(journal), std::move(clock), [](Journal& j, FactLog& log) {
    return j.load_new_into([&log](std::vector<Fact>& batch) { log.apply_all(std::move(batch)); });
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
  for (auto* b = static_cast<const Binding*>(parallel::carried()); b; b = b->outer)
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
    if (!archive_loaded(entity)) return Error::archive_not_loaded(std::string(entity));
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
  if (pending_) {
    last_seq_ = base;
    for (Fact& f : facts) {
      // A number above the device's top is never one the log refuses.
      const std::size_t at = log_.size();
      const std::uint64_t seq = f.seq;
      if (log_.apply(std::move(f))) pending_->add(at, seq);
    }
    return {};
  }
  ORV_TRY(journal_->append(facts));
  last_seq_ = base;
  for (Fact& f : facts) log_.apply(std::move(f));
  return {};
}

Store::Savepoint Store::savepoint() const {
  const Caller& bound = *bound_caller();
  return Savepoint{log_.checkpoint(), last_seq_, bound.held_, *bound.held_, pending_->facts};
}

void Store::undo_to(Savepoint& at) {
  // Nothing to take back when nothing was written: the caches stay valid.
  if (pending_->facts > at.facts) {
    log_.rollback(at.log);
    last_seq_ = at.last_seq;
    pending_->cut_to(at.facts);
  }
  *at.held = std::move(at.was);
}

void Store::Pending::add(std::size_t at, std::uint64_t seq) {
  ++facts;
  if (!runs.empty()) {
    Run& last = runs.back();
    if (last.at + last.count == at && last.seq + last.count == seq) {
      ++last.count;
      return;
    }
  }
  runs.push_back(Run{at, seq, 1});
}

void Store::Pending::cut_to(std::size_t n) {
  while (facts > n) {
    Run& last = runs.back();
    const std::size_t drop = std::min(last.count, facts - n);
    last.count -= drop;
    facts -= drop;
    if (last.count == 0) runs.pop_back();
  }
}

Result<std::vector<const Fact*>> Store::pending_facts() const {
  const Sym dev(device_);
  std::vector<const Fact*> out;
  out.reserve(pending_->facts);
  bool moved = false;
  for (const Pending::Run& r : pending_->runs) {
    for (std::size_t k = 0; k < r.count && !moved; ++k) {
      const Fact* f = r.at + k < log_.size() ? &log_.at(r.at + k) : nullptr;
      moved = !f || f->seq != r.seq + k || f->dev != dev;
      out.push_back(f);
    }
  }
  if (!moved) return out;
  // The log was folded anew since (an eviction): each fact found by its number.
  std::map<std::uint64_t, const Fact*> by_seq;
  for (const Pending::Run& r : pending_->runs)
    for (std::size_t k = 0; k < r.count; ++k) by_seq.emplace(r.seq + k, nullptr);
  for (std::size_t p = 0; p < log_.size(); ++p) {
    const Fact& f = log_.at(p);
    if (f.dev != dev) continue;
    if (auto it = by_seq.find(f.seq); it != by_seq.end()) it->second = &f;
  }
  out.clear();
  for (const Pending::Run& r : pending_->runs) {
    for (std::size_t k = 0; k < r.count; ++k) {
      const Fact* f = by_seq.at(r.seq + k);
      if (!f) return Error::journal("a fact of the operation left memory before it was written");
      out.push_back(f);
    }
  }
  return out;
}

Result<void> Store::commit_pending() {
  if (pending_->facts > 0) {
    ORV_ASSIGN(std::vector<const Fact*> facts, pending_facts());
    ORV_TRY(journal_->append_refs(facts));
  }
  pending_.reset();
  return {};
}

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
    if (range_map_contains(log_.loaded(), f.dev.view(), f.seq)) continue;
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

Result<void> Store::set_release_notes(std::string document, std::string version) {
  ORV_TRY(changelog::releases_up_to(document, version));
  release_notes_.emplace(std::move(document), std::move(version));
  return {};
}

// ------------------------------------------------------------- attribute reads

const json::Value* Store::value_of(std::string_view entity, std::string_view attr) const {
  const Fact* f = log_.winner(entity, attr);
  return f ? &f->v.get() : nullptr;
}

std::optional<std::string_view> Store::str_view(std::string_view entity, std::string_view attr) const {
  const Fact* f = log_.winner(entity, attr);
  if (!f) return std::nullopt;
  return f->v.view();
}

std::optional<std::string> Store::str_attr(std::string_view entity, std::string_view attr) const {
  if (auto v = str_view(entity, attr)) return std::string(*v);
  return std::nullopt;
}

std::optional<std::string> Store::kind_of(std::string_view entity) const {
  if (auto k = str_view(entity, "kind")) return std::string(*k);
  if (auto b = store::system::builtin_kind(entity)) return std::string(*b);
  return std::nullopt;
}

bool Store::is_kind(std::string_view entity, std::string_view kind) const {
  if (const Fact* f = log_.winner(entity, "kind")) {
    if (f->v.is_string()) return f->v.get_ref<const std::string&>() == kind;
  }
  auto b = store::system::builtin_kind(entity);
  return b && *b == kind;
}

bool Store::is_deleted(std::string_view entity) const {
  const Fact* f = log_.winner(entity, "deleted");
  return f && f->v.is_boolean() && f->v.get<bool>();
}

ItemType Store::type_of(std::string_view entity) const {
  if (auto t = str_view(entity, "type")) {
    auto r = item_type_from_str(*t);
    if (r.ok()) return *r;
  }
  return ItemType::Task;
}

Result<ItemType> Store::require_item(std::string_view entity) const {
  if (!is_item(entity)) return Error::item_not_found(std::string(entity));
  return type_of(entity);
}

ParticipantType Store::participant_type(std::string_view entity) const {
  if (auto t = str_view(entity, "type"))
    if (auto p = word_of<ParticipantType>(*t)) return *p;
  return entity == store::system::kParticipant ? ParticipantType::Agent : ParticipantType::Human;
}

std::optional<ParticipantType> Store::stored_participant_type(std::string_view entity) const {
  if (!is_participant(entity)) return std::nullopt;
  if (entity == store::system::kParticipant) return ParticipantType::Agent;
  if (auto t = str_view(entity, "type")) return word_of<ParticipantType>(*t);
  return std::nullopt;
}

bool Store::is_person(std::string_view entity) const {
  return is_participant(entity) && participant_type(entity) == ParticipantType::Human;
}

std::vector<std::string> Store::members(std::string_view entity, std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& af : log_.attrs_with_prefix(entity, prefix)) {
    if (!af.attr.starts_with(prefix)) break;
    if (af.fact.v.is_boolean() && af.fact.v.get<bool>()) out.emplace_back(af.attr.substr(prefix.size()));
  }
  return out;
}

std::map<std::string, std::string> Store::keyed_values(std::string_view entity, std::string_view prefix) const {
  std::map<std::string, std::string> out;
  for (const auto& af : log_.attrs_with_prefix(entity, prefix)) {
    if (!af.attr.starts_with(prefix)) break;
    if (af.fact.v.is_string()) out[std::string(af.attr.substr(prefix.size()))] = af.fact.v.get<std::string>();
  }
  return out;
}

std::int64_t Store::created_at(std::string_view entity) const {
  const Fact* f = log_.winner(entity, "kind");
  return f ? f->ts : 0;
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

// ------------------------------------------------------------- status

namespace {

// A milestone's status follows its work; the path guards against parent
// cycles among milestones, which would otherwise never end.
struct StatusReader {
  const Store& store;
  const ChildrenMap& children;
  std::vector<std::string_view> path;

  std::string status(std::string_view e) {
    const ItemType t = store.type_of(e);
    auto stored = store.str_view(e, "status");
    if (t != ItemType::Milestone) {
      if (stored && statuses::find(t, *stored)) return std::string(*stored);
      return std::string(statuses::default_status(t));
    }
    if (stored && *stored == "cancel") return "cancel";
    if (std::find(path.begin(), path.end(), e) != path.end()) return "open";
    path.push_back(e);
    std::uint32_t closed = 0, total = 0;
    count_description(e, closed, total);
    for (const std::string& child : children.of(e)) {
      ++total;
      if (group(child) == StatusGroup::Closed) ++closed;
    }
    path.pop_back();
    return total > 0 && closed == total ? "delivered" : "open";
  }

  StatusGroup group(std::string_view e) {
    const ItemType t = store.type_of(e);
    if (const auto* s = statuses::find(t, status(e))) return s->group;
    return statuses::table(t).front().group;
  }

  void count_description(std::string_view e, std::uint32_t& closed, std::uint32_t& total) const {
    auto d = store.str_view(e, "description");
    if (!d) return;
    bool fenced = false;
    for (std::string_view line : text_lines(*d)) {
      if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~") {
        fenced = !fenced;
        continue;
      }
      if (fenced) continue;
      auto c = checklist::checkbox(line);
      if (!c || !checklist::linked_codes(c->text).empty()) continue;
      ++total;
      if (c->checked) ++closed;
    }
  }
};

}  // namespace

std::string Store::status_of(std::string_view entity) const {
  if (type_of(entity) != ItemType::Milestone) return StatusReader{*this, ChildrenMap::none(), {}}.status(entity);
  auto children = children_index();
  return StatusReader{*this, *children, {}}.status(entity);
}

StatusGroup Store::status_group(std::string_view entity) const {
  if (type_of(entity) != ItemType::Milestone) return StatusReader{*this, ChildrenMap::none(), {}}.group(entity);
  auto children = children_index();
  return StatusReader{*this, *children, {}}.group(entity);
}

std::string Store::status_with(std::string_view entity, const ChildrenMap& children) const {
  return StatusReader{*this, children, {}}.status(entity);
}

StatusGroup Store::status_group_with(std::string_view entity, const ChildrenMap& children) const {
  return StatusReader{*this, children, {}}.group(entity);
}

// ------------------------------------------------------------- archive state

const Catalog& Store::catalog() const {
  // Built when the store opens; FactLog::apply keeps it current.
  return const_cast<FactLog&>(log_).catalog();
}

const TicketArchive* Store::archived_ticket(std::string_view ticket) const {
  const Catalog& cat = catalog();
  auto it = cat.tickets.find(std::string(ticket));
  return it == cat.tickets.end() ? nullptr : &it->second;
}

bool Store::archive_loaded(std::string_view entity) const {
  const Catalog& cat = catalog();
  auto it = cat.tickets.find(std::string(entity));
  if (it == cat.tickets.end()) return true;
  for (const auto& [dev, ranges] : it->second.rows)
    if (!log_.holds_all(dev, ranges)) return false;
  return true;
}

bool Store::is_archived(std::string_view entity) const {
  const Fact* archiving = log_.winner(entity, "archived");
  if (!archiving) return false;
  bool automatic = archiving->v.is_object() && archiving->v.contains("saw");
  RangeMap saw;
  if (automatic) {
    saw = archive::auto_saw(archiving->v).value_or(RangeMap{});
    const Fact* latest_bool = nullptr;
    for (const Fact& f : log_.facts_of(entity))
      if (f.a == "archived" && f.v.is_boolean() && (!latest_bool || !latest_bool->beats(f))) latest_bool = &f;
    if (latest_bool && latest_bool->v.get<bool>() && !archive::saw_row(saw, *latest_bool)) {
      archiving = latest_bool;
      automatic = false;
    }
  }
  if (!archive::says_archived(archiving->v) || !is_item(entity)) return false;

  const Catalog& cat = catalog();
  auto ticket = cat.tickets.find(std::string(entity));
  if (ticket != cat.tickets.end() && ticket->second.latest > archiving->ts) return false;

  // The ticket's rows: its own facts, its comments' and logs' facts, and the
  // comments the catalog lists for it.
  std::vector<std::string_view> owners{entity};
  for (std::string_view d : log_.dependents_of(entity)) {
    auto k = str_view(d, "kind");
    if (k && (*k == "comment" || *k == "log") && std::find(owners.begin(), owners.end(), d) == owners.end())
      owners.push_back(d);
  }
  if (ticket != cat.tickets.end())
    for (const std::string& c : ticket->second.comments)
      if (std::find(owners.begin(), owners.end(), std::string_view(c)) == owners.end()) owners.push_back(c);

  for (std::string_view owner : owners) {
    for (const Fact& f : log_.facts_of(owner)) {
      const bool own_archived = owner == entity && f.a == "archived";
      if (!own_archived && f.beats(*archiving)) return false;
      if (automatic && !archive::saw_row(saw, f)) {
        const bool excused = own_archived && !(f.v.is_boolean() && !f.v.get<bool>());
        if (!excused) return false;
      }
    }
  }
  if (automatic && ticket != cat.tickets.end()) {
    // The ticket's own archiving rows sealed in its files (the marker
    // among them) are no activity the marker missed.
    for (const auto& [dev, ranges] : ticket->second.rows) {
      RangeSet unseen = ranges;
      if (auto s = saw.find(dev); s != saw.end()) unseen = unseen.without(s->second);
      if (auto a = ticket->second.archivings.find(dev); a != ticket->second.archivings.end())
        unseen = unseen.without(a->second);
      if (!unseen.empty()) return false;
    }
  }
  return true;
}

std::optional<std::string> Store::last_order_in(std::string_view list) const {
  // Kept beside the index and brought up to date from the new facts, so
  // many creates in one process do not each walk every item.
  std::lock_guard<std::mutex> lock(index_mu_);
  if (!index_state_) index_state_ = std::make_unique<IndexState>(*this);
  return index_state_->last_order_in(list);
}

}  // namespace orvane
