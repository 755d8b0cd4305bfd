/*
 * Turns archive facts into two lookups, one from rows to owning tickets and one of winning summary
 * rows, and keeps the log's own bookkeeping in step with them. Both are built at first use by a
 * pass over the log's facts; after that archive_steps feeds further facts into those that exist.
 * Facts decoded from summaries enter through adopt_from_summary, and take_adopted hands out the
 * new ones. note_indexed_rows marks rows that only the catalog knows as both loaded and evicted.
 */
#include "log/archive.h"

#include <algorithm>
#include <limits>

#include "log/log.h"

namespace orvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A range that starts here or above raises no device's top, neither in archive_steps nor in
// note_indexed_rows.
constexpr std::uint64_t kTwo52 = std::uint64_t{1} << 52;

bool is_unsigned(const json::Value& v) { return json::kind_of(v) == json::Kind::Unsigned; }
// Call it only once is_unsigned has passed: a negative number would wrap, -1 becoming 2^64 - 1.
std::uint64_t as_u64(const json::Value& v) {
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
}
using json::as_i64;

const json::Value* member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A file fact's latest activity: "late" as sealing writes it, "latest" as
// older entries have it.
const json::Value* latest_of(const json::Value& v) {
  if (const json::Value* l = member(v, "late")) return l;
  return member(v, "latest");
}

std::optional<RangeMap> read_range_map(const json::Value* v) {
  if (!v) return std::nullopt;
  auto r = json::read<RangeMap>(json::In(*v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace

// ------------------------------------------------------------- catalog

void Catalog::note(const Fact& f) {
  if (!f.e.starts_with(kArchivePrefix)) return;
  std::string ticket = f.e.substr(kArchivePrefix.size());
  if (f.a == "summary") {
    // A ticket with only a summary still gets an entry; one already filled by file facts stays as
    // it is.
    tickets.try_emplace(ticket);
    return;
  }
  if (!f.a.starts_with("file/") || !f.v.is_object()) return;
  std::optional<RangeMap> rows = read_range_map(member(f.v, "rows"));
  // Without readable rows the whole fact is dropped, its comments and latest time too.
  if (!rows) return;

  for (const auto& [dev, set] : *rows) {
    auto& intervals = owners[dev];
    for (const auto& [first0, last0] : set) {
      // The range grows over the ticket's own neighbours, then is cut around other tickets'
      // intervals. With A on 1-5 and B on 8-9, noting 4-12 for A erases 1-5, grows to 1-12 and
      // leaves A on 1-7 and 10-12.
      std::uint64_t first = first0, last = last0;
      // Intervals that start at or before `last` and reach `first` or end
      // just before it. Disjoint and ordered, so their ends ascend too.
      std::vector<std::map<std::uint64_t, Owned>::iterator> looked;
      for (auto it = intervals.upper_bound(last); it != intervals.begin();) {
        --it;
        // Adding one to the highest number would wrap to 0 and end the walk too early.
        std::uint64_t end_plus = it->second.last == kMax ? kMax : it->second.last + 1;
        if (end_plus < first0) break;
        looked.push_back(it);
      }
      std::reverse(looked.begin(), looked.end());
      std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
      for (auto it : looked) {
        if (it->second.ticket == ticket) {
          first = std::min(first, it->first);
          last = std::max(last, it->second.last);
          intervals.erase(it);
        } else if (it->second.last >= first0) {
          holes.emplace_back(it->first, it->second.last);
        }
      }
      // The stretches of the grown range that the holes leave free.
      std::uint64_t cursor = first;
      bool passed = false;
      for (const auto& [hs, he] : holes) {
        if (hs > cursor) intervals.emplace(cursor, Owned{hs - 1, ticket});
        if (he == kMax) {
          // Nothing is left after such a hole, and he + 1 would wrap to 0.
          passed = true;
          break;
        }
        cursor = std::max(cursor, he + 1);
      }
      if (!passed && cursor <= last) intervals.emplace(cursor, Owned{last, ticket});
    }
  }

  TicketArchive& t = tickets[ticket];
  for (const auto& [dev, set] : *rows) t.rows[dev].union_with(set);
  std::string path = archive::file_path(ticket, std::string_view(f.a).substr(5));
  describers[path].emplace(f.dev, f.seq);
  if (auto arch = read_range_map(member(f.v, "archivings")))
    for (const auto& [dev, set] : *arch) t.archivings[dev].union_with(set);
  if (const json::Value* l = latest_of(f.v))
    if (auto latest = as_i64(*l)) t.latest = std::max(t.latest, *latest);
  if (const json::Value* c = member(f.v, "comments"); c && c->is_array())
    for (const auto& x : *c)
      if (x.is_string()) t.comments.insert(x.get<std::string>());
  // Replaces what an earlier description gave for this path, whereas t.rows only grows. It comes
  // last because it moves the rows away.
  file_rows[path] = std::move(*rows);
}

const std::string* Catalog::owner(std::string_view dev, std::uint64_t seq) const {
  auto d = owners.find(std::string(dev));
  if (d == owners.end()) return nullptr;
  // The one candidate is the last interval starting at or before seq. With 1-7 and 10-12, seq 8
  // steps back to 1-7 and, being past 7, has no owner. The pointer returned is into owners, where
  // a later note can erase the interval.
  auto it = d->second.upper_bound(seq);
  if (it == d->second.begin()) return nullptr;
  --it;
  return seq <= it->second.last ? &it->second.ticket : nullptr;
}

// ------------------------------------------------------------- summaries

namespace {
// Compares ts, then dev, then seq, so the winner does not depend on the order of arrival. An equal
// triple is not later.
bool later(const Fact& f, const SummaryRow& r) {
  if (f.ts != r.ts) return f.ts > r.ts;
  int c = f.dev.compare(r.dev);
  if (c != 0) return c > 0;
  return f.seq > r.seq;
}
}  // namespace

void Summaries::note(std::string_view ticket, const std::vector<Fact>& decoded) {
  // Rows gather over calls: a key missing from a newer summary keeps its earlier winner.
  auto& rows = by_ticket[std::string(ticket)];
  for (const Fact& f : decoded) {
    auto [it, fresh] = rows.try_emplace(archive::summary_key(f));
    if (fresh || later(f, it->second)) it->second = SummaryRow{f.ts, f.dev, f.seq};
  }
}

bool Summaries::keeps(std::string_view ticket, std::int64_t ts, std::string_view dev, std::uint64_t seq) const {
  auto t = by_ticket.find(std::string(ticket));
  if (t == by_ticket.end()) return false;
  for (const auto& [key, row] : t->second)
    if (row.ts == ts && row.seq == seq && row.dev == dev) return true;
  return false;
}

bool Summaries::keeps_row(const Fact& f) const { return keeps(f.e, f.ts, f.dev, f.seq); }

namespace archive {

std::string file_path(std::string_view ticket, std::string_view name) {
  std::string p = "archive/";
  p.append(ticket).append("/").append(name).append(".jsonl");
  return p;
}

std::vector<Fact> decode_summary(std::string_view ticket, const json::Value& value) {
  std::vector<Fact> out;
  if (!value.is_object()) return out;
  std::vector<const std::string*> names;
  if (const json::Value* n = member(value, "names"); n && n->is_array())
    for (const auto& x : *n)
      if (x.is_string()) names.push_back(&x.get_ref<const std::string&>());
  const json::Value* rows = member(value, "rows");
  if (!rows || !rows->is_array()) return out;
  for (const auto& row : *rows) {
    // A row holds attribute, value, ts, dev index, seq, by index, then optionally ses and bat.
    // With names "a" and "b", the row "type", "triage", 1700, 0, 42, 1 becomes seq 42 of dev "a",
    // by "b".
    if (!row.is_array() || row.size() < 6) continue;
    if (!is_unsigned(row[3]) || !is_unsigned(row[4]) || !is_unsigned(row[5])) continue;
    std::uint64_t dev = as_u64(row[3]), by = as_u64(row[5]);
    if (dev >= names.size() || by >= names.size()) continue;
    auto ts = as_i64(row[2]);
    if (!ts || !row[0].is_string()) continue;
    Fact f;
    f.seq = as_u64(row[4]);
    f.dev = *names[dev];
    f.ts = *ts;
    f.e = std::string(ticket);
    f.a = row[0].get<std::string>();
    f.v = row[1];
    f.by = *names[by];
    if (row.size() > 6 && row[6].is_string()) f.ses = row[6].get<std::string>();
    if (row.size() > 7 && row[7].is_string()) f.bat = row[7].get<std::string>();
    out.push_back(std::move(f));
  }
  return out;
}

bool was_candidate(const Fact& f) {
  return f.a == "type" && f.v.is_text("triage");
}

bool is_by_hand(const Fact& f) { return f.a == "archived" && f.v.is_boolean(); }

// The two special cases get keys of their own, so a ticket's latest "triage" row is kept beside
// its latest row of another type.
std::string summary_key(const Fact& f) {
  if (was_candidate(f)) return "type=triage";
  if (is_by_hand(f)) return "archived=by hand";
  return f.a;
}

}  // namespace archive

// ------------------------------------------------------------- the log's archive side

void FactLog::archive_steps(const Fact& f, std::vector<Fact>& decoded) {
  // f must belong to an archive entity: the substr calls below throw on an entity shorter than the
  // prefix. With neither a catalog nor loading, a file fact needs no step here, since the first
  // catalog() call reads it from the log.
  if (catalog_) {
    catalog_->note(f);
  } else if (loading_ && f.a.starts_with("file/") && f.v.is_object()) {
    // While loading, file facts only raise the tops and the latest time;
    // the catalog is built from them later, at its first use.
    if (const json::Value* rows = member(f.v, "rows"); rows && rows->is_object()) {
      for (const auto& [dev, list] : rows->items()) {
        if (!list.is_array()) continue;
        std::optional<std::uint64_t> top;
        for (const auto& pair : list) {
          if (!pair.is_array() || pair.size() < 2) continue;
          if (!is_unsigned(pair[0]) || as_u64(pair[0]) >= kTwo52 || !is_unsigned(pair[1])) continue;
          std::uint64_t cand = std::min(as_u64(pair[1]), kTopLimit);
          top = std::max(top.value_or(0), cand);
        }
        // Pairs 1-40 and 50-60 give 60, unless kTopLimit is lower. A list without a usable pair
        // creates no entry for the device.
        if (top) {
          auto& t = tops_.try_emplace(dev, 0).first->second;
          t = std::max(t, *top);
        }
      }
    }
    if (const json::Value* l = latest_of(f.v))
      if (auto latest = as_i64(*l)) max_ts_ = std::max(max_ts_, *latest);
  }
  // Summaries met while loading are not decoded here; build_summaries does that at first use.
  if (f.a == "summary" && !loading_) {
    decoded = archive::decode_summary(std::string_view(f.e).substr(kArchivePrefix.size()), f.v);
    if (summaries_) summaries_->note(std::string_view(f.e).substr(kArchivePrefix.size()), decoded);
  }
}

bool FactLog::adopt_from_summary(const Fact& f) {
  bool was_loaded = false;
  // Looked up before adopt runs, so the answer describes the state before it. A row already loaded
  // may be taken but is not listed in adopted_.
  if (auto l = loaded_.find(f.dev); l != loaded_.end()) was_loaded = l->second.contains(f.seq);
  bool took = adopt(f);
  if (took && !was_loaded) adopted_.push_back(f);
  return took;
}

std::vector<Fact> FactLog::take_adopted() {
  if (summaries_) {
    // The list is moved out so the loop does not walk one the summaries still hold. Adopting adds
    // to adopted_, so this must precede taking that list.
    std::vector<Fact> pending = std::move(summaries_->pending);
    summaries_->pending.clear();
    for (const Fact& f : pending) adopt_from_summary(f);
  }
  std::vector<Fact> out = std::move(adopted_);
  adopted_.clear();
  return out;
}

Catalog FactLog::build_catalog() const {
  // The archive's facts are those of its entities, noted in arrival order.
  Catalog c;
  for (std::uint32_t p : positions_under(kArchivePrefix)) c.note(at(p));
  return c;
}

Summaries FactLog::build_summaries() const {
  Summaries s;
  for (std::size_t p = 0; p < size_; ++p) {
    const Fact& f = at(p);
    if (!f.e.starts_with(kArchivePrefix) || f.a != "summary") continue;
    std::string_view ticket = std::string_view(f.e).substr(kArchivePrefix.size());
    std::vector<Fact> decoded = archive::decode_summary(ticket, f.v);
    // Must run before the loop below moves facts out of decoded.
    s.note(ticket, decoded);
    for (Fact& g : decoded)
      if (!in_memory(g.dev, g.seq)) s.pending.push_back(std::move(g));
  }
  return s;
}

// Readers of a shared log may be the first to ask for either at once.
Catalog& FactLog::catalog() {
  // The build runs under the lock, so concurrent first callers share one catalog. std::mutex does
  // not nest: nothing build_catalog calls may come back through catalog() or summaries().
  const std::lock_guard<std::mutex> hold(sorted_mu_);
  if (!catalog_) catalog_ = std::make_unique<Catalog>(build_catalog());
  return *catalog_;
}

Summaries& FactLog::summaries() {
  const std::lock_guard<std::mutex> hold(sorted_mu_);
  if (!summaries_) summaries_ = std::make_unique<Summaries>(build_summaries());
  return *summaries_;
}

IndexedUnknown FactLog::indexed_unknown() {
  const Catalog& c = catalog();
  IndexedUnknown out;
  // Tickets may share rows, so they are merged per device before the loaded ones are taken off:
  // archived 1-10 with 1-4 loaded leaves 5-10. The latest time covers every ticket, even one whose
  // rows are all loaded.
  RangeMap all;
  for (const auto& [ticket, t] : c.tickets) {
    out.latest = std::max(out.latest, t.latest);
    for (const auto& [dev, set] : t.rows) all[dev].union_with(set);
  }
  for (auto& [dev, set] : all) {
    auto l = loaded_.find(dev);
    RangeSet unknown = l == loaded_.end() ? std::move(set) : set.without(l->second);
    if (!unknown.empty()) out.rows.emplace(dev, std::move(unknown));
  }
  return out;
}

void FactLog::note_indexed_rows() {
  IndexedUnknown unknown = indexed_unknown();
  for (const auto& [dev, rows] : unknown.rows) {
    // Once these rows are in loaded_, a second call no longer finds them unknown.
    loaded_[dev].union_with(rows);
    evicted_[dev].union_with(rows);
    if (auto top = rows.max_below(kTwo52)) {
      auto& t = tops_.try_emplace(dev, 0).first->second;
      t = std::max(t, *top);
    }
  }
  if (!unknown.rows.empty()) max_ts_ = std::max(max_ts_, unknown.latest);
  cache_ = {};
}

}  // namespace orvane
