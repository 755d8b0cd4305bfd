// Taking facts in: the (device, seq) bookkeeping and its conflicts, apply()
// one by one, apply_all() with its lookups started ahead, the fold of a big
// batch on several threads, adopt() and skip().
#include "log/log.h"

#include <algorithm>

#include "base/leading_run.h"
#include "base/parallel.h"
#include "log/log_internal.h"

namespace orvane {

using log_detail::prefetch;

namespace {

// Ordering keys made one after another at a list's end begin with runs of
// "z" kilobytes long. A big fold keeps such a string as its run, in the
// form a checkpoint's load leaves it (fact_value.h), so a log folded from
// the journal takes no more room for them than one restored from a
// checkpoint. Other strings stay as they are: copying each into the log's
// blocks cost more time than the room it saved. The web view never packs.
#ifndef __EMSCRIPTEN__
class RunRoom {
 public:
  void pack(FactValue& v) {
    if (v.packed() != nullptr) return;
    const json::Value& j = v.get();
    if (!j.is_string()) return;
    const std::string& s = j.get_ref<const std::string&>();
    if (s.size() < kMinRun || s.size() > UINT32_MAX - 16 || s[0] != s[kMinRun - 1]) return;
    const leading::Run run = leading::run_of(s);
    if (run.length < kMinRun) return;
    const std::string_view rest = std::string_view(s).substr(run.length);
    const std::size_t need = FactValue::packed_size(FactValue::kRunHead + rest.size());
    if (left_ < need) {
      const std::size_t size = std::max<std::size_t>(kBlock, need);
      blocks.emplace_back(new char[size]);
      at_ = blocks.back().get();
      left_ = size;
    }
    v.pack(FactValue::write_run(at_, static_cast<std::uint32_t>(run.length), s[0], rest));
    at_ += need;
    left_ -= need;
  }
  std::vector<std::unique_ptr<char[]>> blocks;

 private:
  static constexpr std::size_t kMinRun = 32;
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};
#else
struct RunRoom {
  void pack(FactValue&) {}
  std::vector<std::unique_ptr<char[]>> blocks;
};
#endif

// The parts a batch of n facts is folded in. Below a few thousand facts (a
// refresh, a write) the threads cost more than they save.
std::size_t parts_to_fold(std::size_t n) {
  const std::size_t from = std::min<std::size_t>(std::size_t{1} << 13, 16 * parallel::min_part());
  return n >= from ? parallel::parts_for(n) : 1;
}

}  // namespace

// ------------------------------------------------------------- taking in

FactLog::Device& FactLog::device(const Sym& dev) {
  if (cache_.key && cache_.sym == dev) return cache_;
  auto l = loaded_.try_emplace(dev.str()).first;
  cache_.sym = dev;
  cache_.key = &l->first;
  cache_.loaded = &l->second;
  cache_.top = &tops_.try_emplace(dev, 0).first->second;
  cache_.last_ts = &last_ts_.try_emplace(dev, std::numeric_limits<std::int64_t>::min()).first->second;
  return cache_;
}

void FactLog::note(const Fact& f) {
  Device& d = device(f.dev);
  d.loaded->insert_range(f.seq, f.seq);
  ++version_;
  max_ts_ = std::max(max_ts_, f.ts);
  if (f.seq <= kTopLimit) *d.top = std::max(*d.top, f.seq);
  *d.last_ts = std::max(*d.last_ts, f.ts);
}

void FactLog::check_conflict(const Fact& f) {
  auto ev = evicted_.find(f.dev);
  if (ev != evicted_.end() && ev->second.contains(f.seq)) return;  // not held: nothing to compare
  const Fact* held = nullptr;
  if (const Fact* w = winner(f.e, f.a); w && w->seq == f.seq && w->dev == f.dev) {
    held = w;
  } else {
    for (const Fact& g : facts_of(f.e))
      if (g.seq == f.seq && g.dev == f.dev) {
        held = &g;
        break;
      }
  }
  // Held under another entity, or with other content: two writers share a device id.
  if (held && *held == f) return;
  ++conflicts_.count;
  if (conflicts_.first.size() < SeqConflicts::kKept) conflicts_.first.emplace_back(f.dev, f.seq);
}

bool FactLog::apply(Fact f) {
  Device& d = device(f.dev);
  if (d.loaded->contains(f.seq)) {
    check_conflict(f);
    return false;
  }
  note(f);
  std::vector<Fact> decoded;
  if (f.e.starts_with(kArchivePrefix)) archive_steps(f, decoded);
  fold(std::move(f));
  for (const Fact& g : decoded) adopt_from_summary(g);
  return true;
}

void FactLog::apply_all(std::vector<Fact>&& facts, std::vector<std::size_t>* dropped) {
  struct Emptied {
    std::vector<Fact>& v;
    ~Emptied() { v.clear(); }
  } emptied{facts};
  const std::size_t parts = parts_to_fold(facts.size());
  if (parts > 1) return fold_in_parts(facts.size(), [&facts](std::size_t i) -> Fact& { return facts[i]; }, parts, dropped);
  // The facts of a big load touch entities all over memory: the lookups of
  // the facts ahead are started early, in stages (the entity's Sym, its
  // number, the entity, its winners and history), so their misses overlap.
  constexpr std::size_t kAhead = 4;
  const std::size_t n = facts.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The entity's text, read for the archive prefix, sits out in the
    // interner's blocks with its hash: a miss of its own.
    if (i + 4 * kAhead < n) prefetch(facts[i + 4 * kAhead].e.data() - sizeof(Sym::Header));
    if (i + 3 * kAhead < n) {
      const std::uint32_t id = facts[i + 3 * kAhead].e.id();
      if (id < entity_by_sym_.size()) prefetch(&entity_by_sym_[id]);
    }
    if (i + 2 * kAhead < n) {
      std::uint32_t idx = entity_of(facts[i + 2 * kAhead].e);
      if (idx != kNone) {
        const char* e = reinterpret_cast<const char*>(&entity(idx));
        prefetch(e);
        prefetch(e + sizeof(Entity) - 1);
      }
    }
    if (i + kAhead < n) {
      std::uint32_t idx = entity_of(facts[i + kAhead].e);
      if (idx != kNone) {
        const Entity& ent = entity(idx);
        prefetch(ent.winners.data());
        if (ent.last != kNone) prefetch(&next_[ent.last]);
      }
    }
    Fact& f = facts[i];
    Device& d = device(f.dev);
    if (d.loaded->contains(f.seq)) {
      check_conflict(f);
      if (dropped) dropped->push_back(i);
      continue;
    }
    if (f.e.starts_with(kArchivePrefix)) {
      apply(std::move(f));
      continue;
    }
    note(f);
    fold_new(std::move(f));
  }
}

void FactLog::apply_pieces(std::vector<std::vector<Fact>>& pieces, PackedRoom room) {
  std::size_t n = 0;
  for (const std::vector<Fact>& p : pieces) n += p.size();
  const std::size_t parts = parts_to_fold(n);
  if (parts <= 1) {
    // A few facts: moved in one by one, which unpacks them (the room goes).
    for (std::vector<Fact>& p : pieces) apply_all(std::move(p));
    pieces.clear();
    return;
  }
  // The fold moves the facts with their values as they stand.
  for (auto& b : room)
    if (b) packed_.push_back(std::move(b));
  std::vector<Fact*> at;
  at.reserve(n);
  for (std::vector<Fact>& p : pieces)
    for (Fact& f : p) at.push_back(&f);
  fold_in_parts(n, [&at](std::size_t i) -> Fact& { return *at[i]; }, parts, nullptr);
  // What the fold left of them (moved-from facts) goes on the threads, and
  // their room's pages with it: the readers' heaps would keep them.
  parallel::for_parts(pieces.size(), std::min(parts, pieces.size()), [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      pieces[k].clear();
      heap_room::let_go(pieces[k].data(), pieces[k].capacity() * sizeof(Fact));
      std::vector<Fact>().swap(pieces[k]);
    }
  });
  pieces.clear();
}

// The entities numbered from `e0` on, set up on `parts` threads: entry q
// gets id_of(q). Their numbers are in entity_by_sym_ already; the table by
// text is filled on this thread.
template <class IdOf>
void FactLog::add_entities(std::uint32_t e0, std::size_t count, IdOf id_of, std::size_t parts) {
  if (count == 0) return;
  while (((e0 + count - 1) >> kEntityShift) >= entity_chunks_.size())
    entity_chunks_.emplace_back(new Entity[kEntityChunk]);
  // A flood of entities (a load) gets its winners' room in one block, eight
  // each (an item has six or so), not two heap blocks each as lists grow.
  constexpr std::uint32_t kLent = 8;
  Slot* room = nullptr;
  if (count >= 64) {
    if (!loading_) {
      slot_blocks_.emplace_back(new Slot[count * kLent]);
      room = slot_blocks_.back().get();
    } else {
      room = static_cast<Slot*>(loose_blocks_.emplace_back(count * kLent * sizeof(Slot)).data());
      if (!loose_runs_.empty() && loose_runs_.back().first + loose_runs_.back().second == e0)
        loose_runs_.back().second += static_cast<std::uint32_t>(count);
      else
        loose_runs_.emplace_back(e0, static_cast<std::uint32_t>(count));
    }
  }
  parallel::for_parts(count, parts, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t q = b; q < e; ++q) {
      const Sym& id = id_of(q);
      Entity& ent = entity(e0 + static_cast<std::uint32_t>(q));
      ent.hash = id.hash();
      ent.first = ent.last = kNone;
      if (room) {
        ent.winners.lend(room + q * kLent, kLent);
      } else {
        ent.winners.clear();
        ent.winners.reserve(4);
      }
      ent.seen = 0;
      ent.id = id;
    }
  });
  entity_count_ = e0 + static_cast<std::uint32_t>(count);
  entity_table_.insert_many(e0, static_cast<std::uint32_t>(count),
                            [this](std::uint32_t idx) { return entity(idx).hash; });
  if (sorted_valid_) {
    // As add_entity keeps it: a few in place, a flood sorted at the next query.
    for (std::uint32_t idx = e0; idx < entity_count_ && sorted_valid_; ++idx) {
      if (++sorted_inserts_ > 256) {
        sorted_valid_ = false;
        break;
      }
      auto at_pos = std::lower_bound(sorted_entities_.begin(), sorted_entities_.end(), entity(idx).id,
                                     [this](std::uint32_t i, std::string_view x) { return entity(i).id < x; });
      sorted_entities_.insert(at_pos, idx);
    }
  }
}

// The fold of a big batch, most of it on several threads. First, on the
// threads, what the step in order needs of each fact's texts (a miss each,
// out in the interner's blocks): its entity's Sym number and whether it is
// an archive entity, an "item" pointer or feeds a candidate list. Then on
// the calling thread, in arrival order: the (device, seq) check and its
// bookkeeping, the attribute and the entity's number (new entities numbered
// in order of first appearance, set up afterwards on the threads). Then on
// the threads again: the facts moved to their places, and their winners
// and history chains, each part over its own entities: both depend only on
// one entity's facts in arrival order, so the tables are the ones folding
// fact by fact makes. The dependents and candidates follow in order, then
// the conflicts of pairs already held: they read the held fact, which must
// be linked first, and a pair is held by one fact only. A fact of an
// archive entity takes its own steps, which read the log; what came before
// it is settled first.

template <class FactAt>
void FactLog::fold_in_parts(std::size_t n, FactAt fact_at, std::size_t parts, std::vector<std::size_t>* dropped) {
  static const Sym kItem("item");
  static const Sym kType("type");
  static const Sym kAvatar("avatar");
  constexpr std::uint8_t kArchiveFact = 1, kPointer = 2, kFeedsSeen = 4;
  std::vector<std::uint32_t> e_ids(n);
  std::vector<std::uint8_t> kinds(n);
  std::vector<std::uint32_t> tops(parts, 0);
  parallel::for_parts(n, parts, [&](std::size_t part, std::size_t b, std::size_t e) {
    std::uint32_t top = 0;
    for (std::size_t i = b; i < e; ++i) {
      const Fact& f = fact_at(i);
      e_ids[i] = f.e.id();
      top = std::max(top, e_ids[i]);
      std::uint8_t k = 0;
      if (f.e.starts_with(kArchivePrefix)) k |= kArchiveFact;
      if (f.a == kItem && f.v.is_string()) k |= kPointer;
      // Only the types note_seen() lists: most entities' "type" is not one.
      if (f.a == kType ? f.v.is_text("ticket") || f.v.is_text("triage")
                       : f.a == kAvatar || f.a.starts_with("attachment/"))
        k |= kFeedsSeen;
      kinds[i] = k;
    }
    tops[part] = top;
  });
  const std::uint32_t top = n == 0 ? 0 : *std::max_element(tops.begin(), tops.end());
  if (entity_by_sym_.size() <= top)
    entity_by_sym_.resize(std::max<std::size_t>(std::size_t{top} + 1, entity_by_sym_.size() * 3 / 2), kNone);

  // The facts kept since the last settling: where they are in `facts`, and
  // their entities and attributes; the new entities' first facts.
  Run r;
  std::vector<std::uint32_t> kept, fresh, marked, dups;
  kept.reserve(n);
  r.ents.reserve(n);
  r.attrs.reserve(n);
  auto settle = [&] {
    const std::size_t k = kept.size();
    if (k > 0) {
      const std::size_t base = size_;
      add_entities(entity_count_, fresh.size(), [&](std::size_t q) -> const Sym& { return fact_at(kept[fresh[q]]).e; },
                   parts);
      // Room taken here, so the threads below only fill it.
      next_.resize(base + k, kNone);
      const std::size_t c0 = base >> kShift, c1 = (base + k - 1) >> kShift;
      while (chunks_.size() <= c1) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
      }
      r.base = base;
      r.times.resize(k);
      // Entities go to the parts in runs, so no two threads write beside
      // each other; runs of one when tests cut small logs into parts. Part
      // t lists the facts of each entity part in its own range of facts,
      // in order, and moves the facts of its own range of chunks.
      const std::size_t run = std::clamp<std::size_t>(parallel::min_part(), 1, 64);
      const std::size_t chunks = c1 - c0 + 1;
      r.parts = parts;
      r.lists.assign(parts * parts, {});
      std::vector<RunRoom> rooms(parts);
      parallel::run_parts(parts, [&](std::size_t t) {
        std::vector<std::uint32_t>* lists = &r.lists[t * parts];
        const std::size_t jb = parallel::part_begin(k, parts, t), je = parallel::part_begin(k, parts, t + 1);
        for (std::size_t j = jb; j < je; ++j) lists[(r.ents[j] / run) % parts].push_back(static_cast<std::uint32_t>(j));
        const std::size_t cb = c0 + parallel::part_begin(chunks, parts, t), ce = c0 + parallel::part_begin(chunks, parts, t + 1);
        for (std::size_t c = cb; c < ce; ++c) {
          std::vector<Fact>& chunk = chunks_[c];
          const std::size_t from = std::max(base, c << kShift), to = std::min(base + k, (c + 1) << kShift);
          for (std::size_t p = from; p < to; ++p) {
            Fact& f = fact_at(kept[p - base]);
            r.times[p - base] = f.ts;
            relocate(chunk.emplace_back(), f);
            rooms[t].pack(chunk.back().v);
          }
        }
      });
      for (RunRoom& room : rooms)
        for (auto& b : room.blocks) packed_.push_back(std::move(b));
      size_ = base + k;
      parallel::run_parts(parts, [&](std::size_t p) { link_part(r, p); });
      for (std::uint32_t j : marked) {
        const Fact& g = at(base + j);
        const std::uint32_t idx = r.ents[j];
        const std::uint8_t kind = kinds[kept[j]];
        if (kind & kPointer) add_dependent(*g.v.view(), entity(idx).id);
        if (kind & kFeedsSeen) note_seen(g, idx);
      }
    }
    for (std::uint32_t d : dups) check_conflict(fact_at(d));
    if (dropped) dropped->insert(dropped->end(), dups.begin(), dups.end());
    kept.clear();
    fresh.clear();
    marked.clear();
    dups.clear();
    r.ents.clear();
    r.attrs.clear();
  };
  // A file read in order gives runs of one device's facts numbered one
  // after another, past all the log holds of it: such a run is checked at
  // its first fact and noted once, at its end, before anything reads the
  // device's numbers again.
  struct SeqRun {
    Sym dev;
    std::uint64_t first = 0, length = 0;
    std::int64_t ts = 0;
  } run;
  auto end_run = [&] {
    if (run.length == 0) return;
    Device& d = device(run.dev);
    const std::uint64_t last = run.first + run.length - 1;
    d.loaded->insert_range(run.first, last);
    version_ += run.length;
    max_ts_ = std::max(max_ts_, run.ts);
    if (run.first <= kTopLimit) *d.top = std::max(*d.top, std::min(last, kTopLimit));
    *d.last_ts = std::max(*d.last_ts, run.ts);
    run.length = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 16 < n) {
      const char* ahead = reinterpret_cast<const char*>(&fact_at(i + 16));
      prefetch(ahead);
      prefetch(ahead + sizeof(Fact) - 1);
      prefetch(&entity_by_sym_[e_ids[i + 16]]);
    }
    Fact& f = fact_at(i);
    if (run.length > 0 && f.seq == run.first + run.length && f.seq > run.first && f.dev == run.dev &&
        !(kinds[i] & kArchiveFact)) {
      ++run.length;
      run.ts = std::max(run.ts, f.ts);
    } else {
      end_run();
      Device& d = device(f.dev);
      if (d.loaded->contains(f.seq)) {
        dups.push_back(static_cast<std::uint32_t>(i));
        continue;
      }
      if (kinds[i] & kArchiveFact) {
        settle();
        apply(std::move(f));
        continue;
      }
      if (d.loaded->empty() || f.seq > std::prev(d.loaded->end())->second) {
        run = SeqRun{f.dev, f.seq, 1, f.ts};
      } else {
        note(f);
      }
    }
    const std::uint32_t j = static_cast<std::uint32_t>(kept.size());
    if (kinds[i] & (kPointer | kFeedsSeen)) marked.push_back(j);
    std::uint32_t& idx = entity_by_sym_[e_ids[i]];
    if (idx == kNone) {
      // Numbered now, set up when settled: nothing reads it before.
      idx = entity_count_ + static_cast<std::uint32_t>(fresh.size());
      fresh.push_back(j);
    }
    kept.push_back(static_cast<std::uint32_t>(i));
    r.ents.push_back(idx);
    r.attrs.push_back(intern_attr(f.a));
  }
  end_run();
  settle();
}

void FactLog::link_part(const Run& r, std::size_t k) {
  // The entities come in no order: their records, winners and history
  // tails are asked for a few facts ahead, so the misses overlap. Only
  // this part touches its entities, so reading them early is safe.
  constexpr std::size_t kAhead = 8;
  for (std::size_t t = 0; t * r.parts < r.lists.size(); ++t) {
    const std::vector<std::uint32_t>& list = r.lists[t * r.parts + k];
    const std::size_t n = list.size();
    for (std::size_t q = 0; q < n; ++q) {
      if (q + 2 * kAhead < n) {
        const char* e = reinterpret_cast<const char*>(&entity(r.ents[list[q + 2 * kAhead]]));
        prefetch(e);
        prefetch(e + sizeof(Entity) - 1);
      }
      if (q + kAhead < n) {
        const Entity& ahead = entity(r.ents[list[q + kAhead]]);
        prefetch(ahead.winners.data());
        if (ahead.last != kNone) prefetch(&next_[ahead.last]);
      }
      // The winner a fact may replace: its time is read from the fact.
      if (q + kAhead / 2 < n) {
        const std::uint32_t j = list[q + kAhead / 2];
        const Entity& ahead = entity(r.ents[j]);
        if (ahead.winners.size() <= 16)
          for (const Slot& s : ahead.winners)
            if (s.attr == r.attrs[j]) {
              prefetch(&at(s.pos));
              break;
            }
      }
      const std::uint32_t j = list[q];
      const std::uint32_t idx = r.ents[j];
      const std::uint32_t p = static_cast<std::uint32_t>(r.base + j);
      Entity& ent = entity(idx);
      place_winner(ent, p, r.attrs[j], r.times[j]);
      if (ent.first == kNone) {
        ent.first = p;
      } else {
        next_[ent.last] = p;
      }
      ent.last = p;
    }
  }
}

// Rooms of eight slots let a load's entities take their first facts with
// no heap block each, but an item has six winners or so: at a million
// facts a fifth of that room (some 2.5 MB) stays empty for good. At the
// load's end the winners still in them move to one block of their own
// size, as a checkpoint's load lays them out, and the rooms go back to
// the system (a hole of some 10 MB in the heap otherwise, which what the
// open takes next did not fill). A list that grew out of its room has a
// heap block of its own already.
void FactLog::fit_lent_winners() {
  if (loose_runs_.empty()) {
    loose_blocks_.clear();
    return;
  }
  // The q-th entity of the runs, in order.
  std::size_t n = 0;
  std::vector<std::size_t> starts;  // where each run begins among them
  starts.reserve(loose_runs_.size());
  for (const auto& run : loose_runs_) {
    starts.push_back(n);
    n += run.second;
  }
  auto entity_at = [&](std::size_t q) -> Entity& {
    const std::size_t r = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), q) - starts.begin()) - 1;
    return entity(loose_runs_[r].first + static_cast<std::uint32_t>(q - starts[r]));
  };
  const std::size_t parts = std::max<std::size_t>(1, parts_to_fold(n));
  std::vector<std::size_t> from(parts + 1, 0);
  parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    std::size_t slots = 0;
    for (std::size_t q = b; q < e; ++q) {
      const Entity& ent = entity_at(q);
      if (ent.winners.borrowed()) slots += ent.winners.size();
    }
    from[k + 1] = slots;
  });
  for (std::size_t k = 0; k < parts; ++k) from[k + 1] += from[k];
  std::unique_ptr<Slot[]> block(new Slot[std::max<std::size_t>(1, from[parts])]);
  parallel::for_parts(n, parts, [&](std::size_t k, std::size_t b, std::size_t e) {
    Slot* at = block.get() + from[k];
    for (std::size_t q = b; q < e; ++q) {
      Winners& w = entity_at(q).winners;
      if (!w.borrowed()) continue;
      const std::size_t size = w.size();
      w.move_to(at);
      at += size;
    }
  });
  slot_blocks_.push_back(std::move(block));
  loose_blocks_.clear();
  loose_runs_.clear();
}

void FactLog::place_winner(Entity& ent, std::uint32_t p, std::uint32_t attr, std::int64_t ts) {
  bool found = false;
  auto it = find_slot(ent, attr, attr_names_[attr], found);
  if (!found) {
    ent.winners.insert(it, Slot{p, attr});
    return;
  }
  Slot& s = ent.winners[static_cast<std::size_t>(it - ent.winners.begin())];
  const Fact& held = at(s.pos);
  if (ts > held.ts || (ts == held.ts && at(p).beats(held))) s = Slot{p, attr};
}

bool FactLog::adopt(Fact f) {
  if (in_memory(f.dev, f.seq)) {
    check_conflict(f);
    return false;
  }
  note(f);
  auto ev = evicted_.find(f.dev);
  if (ev != evicted_.end()) ev->second.remove(f.seq);
  fold(std::move(f));
  return true;
}

bool FactLog::skip(const Fact& f) {
  Device& d = device(f.dev);
  if (d.loaded->contains(f.seq)) return false;
  note(f);
  evicted_[f.dev].insert(f.seq);
  return true;
}

}  // namespace orvane
