// Removal: rollback to a checkpoint, eviction and forgetting (the log
// folded again without the facts).
#include "log/log.h"

#include <algorithm>
#include <unordered_set>

#include "log/log_internal.h"

namespace orvane {


// ------------------------------------------------------------- removal

LogCheckpoint FactLog::checkpoint() const { return LogCheckpoint{size_, max_ts_, tops_, last_ts_}; }

bool FactLog::appended_since(std::uint64_t version, std::size_t facts) const {
  if (size_ < facts || version_ < version) return false;
  // Every move of the version since is a fact taken in or a rollback: one
  // left out leaves the sum short.
  std::uint64_t moves = size_ - facts;
  for (const RolledBack& r : rollbacks_) {
    if (r.version <= version) continue;
    if (r.kept < facts) return false;
    moves += 1 + r.removed;
  }
  return version_ - version == moves;
}

void FactLog::rollback(const LogCheckpoint& cp) {
  ++version_;
  const std::size_t n = std::min(cp.facts, size_);
  // A few are enough: a reader a few rollbacks behind folds again.
  constexpr std::size_t kRollbacksKept = 16;
  if (rollbacks_.size() == kRollbacksKept) rollbacks_.erase(rollbacks_.begin());
  rollbacks_.push_back(RolledBack{version_, size_ - n, n});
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

}  // namespace orvane
