/*
 * Answers yes or no about one entity, fact, row or path at a time, against the store, the log or a
 * table the caller passes in. The fact-file tests split a path such as facts/dev/1-9.jsonl into
 * device and row range, and a path that does not parse fails them without an error.
 * quiet_closed_tickets takes one cut-off from quiet_since and applies quiet_closed_ticket to each
 * live entry with it. Nothing is kept between calls.
 */
#include "store/cloud/pass_checks.h"

#include <algorithm>
#include <limits>

#include "store/reads.h"
#include "store/store.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"

namespace orvane::passes {
namespace {

using View = std::string_view;

constexpr std::int64_t kQuietMs = 2'592'000'000;  // 30 days
constexpr View kFacts = "facts/";

bool is_note(const Store& s, View id) {
  auto k = reads::str_view(s, id, "kind");
  return k && (*k == "comment" || *k == "log");
}

// The device of "facts/<device>/<rest>", with the rest; none for another path.
std::optional<std::pair<View, View>> fact_file(View path) {
  // A path shorter than the prefix gives a shorter view here, which compares unequal, so no length
  // check is needed.
  if (path.substr(0, kFacts.size()) != kFacts) return std::nullopt;
  const View tail = path.substr(kFacts.size());
  const std::size_t slash = tail.find('/');
  if (slash == View::npos) return std::nullopt;
  return std::make_pair(tail.substr(0, slash), tail.substr(slash + 1));
}

std::optional<std::uint64_t> decimal(View t) {
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n * 10 + d cannot wrap. With n = 1844674407370955161, a last
    // digit of 5 gives the 64-bit maximum and passes, while 6 lowers the bound by one and is
    // refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// "<first>-<last>.jsonl"
std::optional<std::pair<std::uint64_t, std::uint64_t>> seq_range(View name) {
  constexpr View kExt = ".jsonl";
  if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return std::nullopt;
  name.remove_suffix(kExt.size());
  // Splits at the first dash: 5-9 gives 5 and 9, while 5-9-12 leaves 9-12 as the second part,
  // which decimal refuses.
  const std::size_t dash = name.find('-');
  if (dash == View::npos) return std::nullopt;
  auto first = decimal(name.substr(0, dash));
  auto last = decimal(name.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

}  // namespace

bool not_own_note(const Store& s, View entity, View id) {
  // An id that does not depend on the entity at all reaches the final return and passes.
  for (View d : s.log().dependents_of(entity))
    if (d == id) return !is_note(s, id);
  return true;
}

bool held_for_device(const FactLog& log, const Fact& f, View device) {
  return f.dev == device && log.in_memory(f.dev, f.seq);
}

bool archive_not_loaded(const Store& s, View entity, const std::set<std::string, std::less<>>& taken) {
  if (archiving::is_archived(s, entity) && taken.find(entity) == taken.end()) return false;
  return !archiving::archive_loaded(s, entity);
}

bool device_holds_seq(const std::pair<std::string, RangeMap>& named, View device, std::uint64_t seq) {
  return range_map_contains(named.second, device, seq);
}

bool range_still_held(const Store& s, View entity, const RangeMap& ranges) {
  if (!archiving::is_archived(s, entity)) return false;
  const RangeMap& loaded = s.log().loaded();
  const RangeMap& evicted = s.log().evicted();
  for (const auto& [dev, set] : ranges) {
    auto l = loaded.find(dev);
    if (l == loaded.end()) continue;
    auto e = evicted.find(dev);
    // Loaded rows less the evicted ones are what the log still holds. Loaded 1-100 with 1-90
    // evicted leaves 91-100, so a range 85-95 passes on its last five numbers.
    const RangeSet held = e == evicted.end() ? l->second : l->second.without(e->second);
    for (const auto& [first, last] : set)
      if (!held.misses(first, last)) return true;
  }
  return false;
}

bool path_in_folder(View path, cloud::Folder::Kind wanted) { return cloud::Folder::of(path) == wanted; }

bool path_in_folder_not_done(View path, cloud::Folder::Kind wanted, const PathFlags& done) {
  if (!path_in_folder(path, wanted)) return false;
  auto it = done.find(path);
  // A path the table does not know fails, unlike in path_in_folder_not_covered, where a missing
  // entry passes.
  return it != done.end() && !it->second;
}

bool path_in_folder_not_covered(View path, cloud::Folder::Kind wanted,
                                const std::map<std::string, RangeSet, std::less<>>& ranges, const RangeSet* held) {
  if (!path_in_folder(path, wanted)) return false;
  auto it = ranges.find(path);
  if (it == ranges.end()) return true;
  for (const auto& [first, last] : it->second)
    if (!held || !held->covers(first, last)) return true;
  return false;
}

bool fact_file_of_new_device(View path, const std::set<std::string, std::less<>>& devices) {
  auto f = fact_file(path);
  return f && devices.find(f->first) == devices.end();
}

bool fact_file_not_covered(View path, const RangeMap& sets) {
  auto f = fact_file(path);
  if (!f) return false;
  auto range = seq_range(f->second);
  if (!range) return false;
  auto set = sets.find(std::string(f->first));
  return set == sets.end() || !set->second.covers(range->first, range->second);
}

bool entry_flag_not_set(View path, const PathFlags& table) {
  auto it = table.find(path);
  return it != table.end() && !it->second;
}

bool archived_entity(const Store& s, View id) { return archiving::is_archived(s, id); }

bool quiet_closed_ticket(const Store& s, const IndexedItem& entry, std::int64_t since) {
  if (entry.group != StatusGroup::Closed || entities::type_of(s, entry.id) != ItemType::Ticket) return false;
  const FactLog& log = s.log();
  std::vector<View> owners{entry.id};
  // Comments and log entries count towards the ticket's activity; other dependents do not. The
  // search keeps an owner from being listed twice, as the catalog below may name a comment the log
  // also links.
  for (View d : log.dependents_of(entry.id))
    if (is_note(s, d) && std::find(owners.begin(), owners.end(), d) == owners.end()) owners.push_back(d);
  if (const TicketArchive* t = archiving::archived_ticket(s, entry.id))
    for (const std::string& c : t->comments)
      if (std::find(owners.begin(), owners.end(), View(c)) == owners.end()) owners.push_back(c);
  // A fact stamped exactly at `since` still counts as quiet; one later fact on any owner is enough
  // to fail the ticket.
  for (View owner : owners)
    for (const Fact& f : log.facts_of(owner))
      if (f.ts > since) return false;
  return true;
}

std::int64_t quiet_since(std::int64_t now) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Subtracting first could overflow a signed number, which is undefined, so the bound is tested
  // by adding to the minimum. A time of 3000000000 gives 408000000.
  return now < kMin + kQuietMs ? kMin : now - kQuietMs;
}

std::vector<std::string> quiet_closed_tickets(const Store& s, const Index& index, std::int64_t now) {
  const std::int64_t since = quiet_since(now);
  std::vector<std::string> out;
  for (const IndexedItem& e : index.live())
    if (quiet_closed_ticket(s, e, since)) out.push_back(e.id);
  return out;
}

}  // namespace orvane::passes
