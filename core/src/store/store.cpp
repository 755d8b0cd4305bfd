// The store's state, its write path and the attribute reads every other
// part of the store rests on.
#include "store/store.h"

#include <algorithm>

#include "store/index_state.h"
#include "text.h"

namespace orvane {

namespace store::system {
std::optional<std::string_view> builtin_kind(std::string_view id) {
  if (id == kParticipant) return std::string_view("participant");
  if (id == kSystemList) return std::string_view("list");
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

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// ------------------------------------------------------------- opening

Store::Store(std::string device, std::unique_ptr<Journal> journal, std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)), journal_(std::move(journal)), device_(std::move(device)) {
  device_bits_ = ids::device_bits(device_);
}

Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::open(std::string device, std::unique_ptr<Journal> journal,
                                           std::unique_ptr<Clock> clock) {
  FactLog log;
  log.set_loading(true);
  // load_new, not load: it marks what it gave, so the periodic refresh
  // only picks up what other writers appended since.
  auto loaded = journal->load_new_into([&log](std::vector<Fact>& batch) {
    for (Fact& f : batch) log.apply(std::move(f));
  });
  log.set_loading(false);
  if (!loaded.ok()) return std::move(loaded).failure();
  std::unique_ptr<Store> s(new Store(std::move(device), std::move(journal), std::move(clock)));
  s->log_ = std::move(log);
  auto top = s->log_.tops().find(s->device_);
  s->last_seq_ = top == s->log_.tops().end() ? 0 : top->second;
  return s;
}

// ------------------------------------------------------------- identity

std::string Store::current_author() const {
  if (!author_.empty()) return author_;
  return "access_point:" + device_;
}

void Store::set_author(std::string_view text) { author_ = std::string(trim_white_space(text)); }

std::int64_t Store::write_time() const { return std::max(clock_->now_ms(), log_.max_ts() + 1); }

std::string Store::new_id_at(std::int64_t ts) {
  return ids::new_id(static_cast<std::uint64_t>(ts), next_counter(), device_bits_);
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
    f.ses = session_;
    f.bat = batch_;
    facts.push_back(std::move(f));
  }
  if (facts.empty()) return {};
  ORV_TRY(journal_->append(facts));
  last_seq_ = base;
  for (Fact& f : facts) log_.apply(std::move(f));
  return {};
}

Result<void> Store::refresh() {
  return journal_->load_new_into([this](std::vector<Fact>& batch) {
    for (Fact& f : batch) log_.apply(std::move(f));
  });
}

// ------------------------------------------------------------- attribute reads

const json::Value* Store::value_of(std::string_view entity, std::string_view attr) const {
  const Fact* f = log_.winner(entity, attr);
  return f ? &f->v : nullptr;
}

std::optional<std::string_view> Store::str_view(std::string_view entity, std::string_view attr) const {
  const Fact* f = log_.winner(entity, attr);
  if (!f || !f->v.is_string()) return std::nullopt;
  return std::string_view(f->v.get_ref<const std::string&>());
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
    if (!starts_with(af.attr, prefix)) break;
    if (af.fact.v.is_boolean() && af.fact.v.get<bool>()) out.emplace_back(af.attr.substr(prefix.size()));
  }
  return out;
}

std::map<std::string, std::string> Store::keyed_values(std::string_view entity, std::string_view prefix) const {
  std::map<std::string, std::string> out;
  for (const auto& af : log_.attrs_with_prefix(entity, prefix)) {
    if (!starts_with(af.attr, prefix)) break;
    if (af.fact.v.is_string()) out[std::string(af.attr.substr(prefix.size()))] = af.fact.v.get<std::string>();
  }
  return out;
}

std::int64_t Store::created_at(std::string_view entity) const {
  const Fact* f = log_.winner(entity, "kind");
  return f ? f->ts : 0;
}

}  // namespace orvane
