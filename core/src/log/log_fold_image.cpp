// The fold's tables put back whole from a checkpoint (FoldImage), each
// number checked on the way in.
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/parallel.h"
#include "log/heap_room.h"
#include "log/log_internal.h"

namespace orvane {

using log_detail::prefetch;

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
