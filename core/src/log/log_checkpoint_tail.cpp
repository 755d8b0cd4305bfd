// Whether appended facts may go on top of a checkpoint's tables: what they
// share with the covered facts a journal load would take in after them is
// gathered first, then those facts are looked through on a few threads.
#include "log/log_checkpoint_tail.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <unordered_map>

#include "base/parallel.h"

namespace orvane::checkpoint {

namespace {

// Decides whether facts can be added after a checkpoint's without changing what a full load in
// journal order would give. A first pass over the appended facts notes, per entity, device,
// pointer target and candidate list, the lowest covered position that would have come after them.
// A second pass, split over threads, looks through the covered facts from the lowest such position
// on and refuses if one shares any of these at or past its noted position. Empty text means they
// may go on top.
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// The candidate lists a fact may put its entity on (see FactLog::note_seen).
enum Seen : std::size_t { kTicket, kTriage, kBlob, kSeenKinds };
// kSeenKinds stands for "on no list"; a type fact with any other text gets it as well.
std::size_t seen_kind(const Fact& f) {
  static const Sym kType("type"), kAvatar("avatar");
  if (f.a == kType) {
    if (f.v.is_text("ticket")) return kTicket;
    if (f.v.is_text("triage")) return kTriage;
    return kSeenKinds;
  }
  return f.a == kAvatar || f.a.starts_with("attachment/") ? kBlob : kSeenKinds;
}

// Per key, the first covered position that must not share it.
template <class Key>
void lower(std::unordered_map<Key, std::uint32_t>& m, const Key& k, std::uint32_t at) {
  auto [it, fresh] = m.try_emplace(k, at);
  if (!fresh) it->second = std::min(it->second, at);
}
template <class Map, class Key>
bool reaches(const Map& m, const Key& k, std::uint32_t p) {
  auto it = m.find(k);
  return it != m.end() && p >= it->second;
}

}  // namespace

// `follow` runs parallel to `facts`: follow[i] is the first covered position that a load would
// place after facts[i]. Say the log holds 1000 facts and an appended one follows at 700: a covered
// fact of its entity at 820 refuses it, one at 650 does not.
std::string on_top_refused(const FactLog& log, std::span<const Fact> facts, std::span<const std::uint32_t> follow) {
  static const Sym kItem("item"), kInstanceOf("instance_of");
  const std::uint32_t n = static_cast<std::uint32_t>(log.size());
  std::unordered_map<std::uint32_t, std::uint32_t> ents, devs;  // Sym ids
  std::unordered_map<std::string, std::uint32_t> items, instances;  // pointer targets
  std::array<std::uint32_t, kSeenKinds> seen;
  // Positions stay below n, so a list no appended fact touches is never reached.
  seen.fill(kNever);
  std::set<std::pair<std::uint32_t, std::uint64_t>> pairs;
  std::uint32_t from = n;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const Fact& f = facts[i];
    const std::uint32_t at = follow[i];
    // No covered fact comes after this one, so its order is already right and it adds nothing to
    // look for.
    if (at >= n) continue;
    if (f.e.starts_with(kArchivePrefix)) return "an archive fact was appended before other files' facts";
    if (range_map_contains(log.loaded(), f.dev.view(), f.seq) || !pairs.emplace(f.dev.id(), f.seq).second)
      return "an appended fact repeats a device's number";
    lower(ents, f.e.id(), at);
    lower(devs, f.dev.id(), at);
    if (f.a == kItem || f.a == kInstanceOf)
      if (auto v = f.v.view()) lower(f.a == kItem ? items : instances, std::string(*v), at);
    if (const std::size_t k = seen_kind(f); k < kSeenKinds) seen[k] = std::min(seen[k], at);
    from = std::min(from, at);
  }
  // Nothing goes before a covered fact, so the log need not be looked through.
  if (from == n) return {};

  enum Why : int { kNone, kHistory, kDevice, kPointer, kCandidate };
  std::atomic<int> why{kNone};
  const std::size_t count = n - from;
  parallel::for_parts(count, parallel::parts_for(count), [&](std::size_t, std::size_t b, std::size_t e) {
    // The relaxed read only lets the other threads stop early; missing a fresh value costs a few
    // more facts looked at, not a wrong answer.
    for (std::size_t q = b; q < e && why.load(std::memory_order_relaxed) == kNone; ++q) {
      const std::uint32_t p = from + static_cast<std::uint32_t>(q);
      const Fact& f = log.at(p);
      int found = kNone;
      if (reaches(ents, f.e.id(), p)) found = kHistory;
      else if (reaches(devs, f.dev.id(), p)) found = kDevice;
      else if ((f.a == kItem && !items.empty()) || (f.a == kInstanceOf && !instances.empty())) {
        if (auto v = f.v.view()) {
          const std::string target(*v);
          if (reaches(f.a == kItem ? items : instances, target, p)) found = kPointer;
        }
      } else if (const std::size_t k = seen_kind(f); k < kSeenKinds && p >= seen[k]) {
        found = kCandidate;
      }
      if (found != kNone) {
        int none = kNone;
        // Only the first reason stored is kept. Where several apply, the one reported may differ
        // between runs, but whether there is a refusal does not.
        why.compare_exchange_strong(none, found);
      }
    }
  });
  switch (why.load()) {
    case kHistory: return "an appended fact's entity has facts in a later file";
    case kDevice: return "an appended fact's device has facts in a later file";
    case kPointer: return "an appended fact points where facts of a later file point";
    case kCandidate: return "an appended fact lists its entity as later files' facts do";
    default: return {};
  }
}

}  // namespace orvane::checkpoint
