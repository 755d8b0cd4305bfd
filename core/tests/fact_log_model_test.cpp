// The fact log against a plain model of its fold, on generated logs: several
// devices, conflicting writes to one attribute at equal times, deletions and
// retractions, pointers between items, replayed and clashing (device, seq)
// pairs, archive summaries that bring facts back, evictions, skips and
// rolled-back operations; and the same through real journal files with torn
// and damaged lines and removed facts. The model keeps every fact in one list
// and answers each question by scanning it, so it shares no index with the
// log. Every case is seeded; a failure names its seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "base/parallel.h"
#include "log/archive.h"
#include "log/file_journal.h"
#include "log/log.h"
#include "support/ok.h"

namespace orvane {
namespace {

using DevSeq = std::pair<std::string, std::uint64_t>;

// ------------------------------------------------------------- the model

struct ModelLog {
  std::vector<Fact> held;  // arrival order
  std::map<std::string, std::set<std::uint64_t>> loaded, evicted;
  std::map<std::string, std::uint64_t> tops;
  std::map<std::string, std::int64_t> last_ts;
  std::int64_t max_ts = 0;
  std::uint64_t conflicts = 0;
  std::vector<DevSeq> first_conflicts;
  std::vector<Fact> adopted;
  bool loading = false;

  bool is_loaded(const Fact& f) const {
    auto l = loaded.find(f.dev);
    return l != loaded.end() && l->second.count(f.seq);
  }
  bool is_evicted(const std::string& dev, std::uint64_t seq) const {
    auto e = evicted.find(dev);
    return e != evicted.end() && e->second.count(seq);
  }
  bool in_memory(const std::string& dev, std::uint64_t seq) const {
    auto l = loaded.find(dev);
    return l != loaded.end() && l->second.count(seq) && !is_evicted(dev, seq);
  }
  void note(const Fact& f) {
    loaded[f.dev].insert(f.seq);
    max_ts = std::max(max_ts, f.ts);
    auto& top = tops.try_emplace(f.dev, 0).first->second;
    if (f.seq <= FactLog::kTopLimit) top = std::max(top, f.seq);
    auto& last = last_ts.try_emplace(f.dev, std::numeric_limits<std::int64_t>::min()).first->second;
    last = std::max(last, f.ts);
  }
  void conflict(const Fact& f) {
    if (is_evicted(f.dev, f.seq)) return;
    for (const Fact& g : held)
      if (g.dev == f.dev && g.seq == f.seq && g == f) return;
    ++conflicts;
    if (first_conflicts.size() < SeqConflicts::kKept) first_conflicts.emplace_back(f.dev, f.seq);
  }
  bool apply(const Fact& f) {
    if (is_loaded(f)) {
      conflict(f);
      return false;
    }
    note(f);
    held.push_back(f);
    if (f.e.starts_with(kArchivePrefix) && f.a == "summary" && !loading)
      for (const Fact& g : archive::decode_summary(f.e.substr(kArchivePrefix.size()), f.v)) {
        const bool was = is_loaded(g);
        if (adopt(g) && !was) adopted.push_back(g);
      }
    return true;
  }
  bool adopt(const Fact& f) {
    if (in_memory(f.dev, f.seq)) {
      conflict(f);
      return false;
    }
    note(f);
    evicted[f.dev].erase(f.seq);
    held.push_back(f);
    return true;
  }
  bool skip(const Fact& f) {
    if (is_loaded(f)) return false;
    note(f);
    evicted[f.dev].insert(f.seq);
    return true;
  }
  void evict(const std::set<DevSeq>& rows) {
    std::vector<Fact> kept;
    for (Fact& f : held) {
      if (rows.count({f.dev.str(), f.seq}))
        evicted[f.dev].insert(f.seq);
      else
        kept.push_back(std::move(f));
    }
    held = std::move(kept);
  }
  struct Mark {
    std::size_t facts;
    std::int64_t max_ts;
    std::map<std::string, std::uint64_t> tops;
    std::map<std::string, std::int64_t> last_ts;
  };
  Mark mark() const { return {held.size(), max_ts, tops, last_ts}; }
  void rollback(const Mark& m) {
    for (std::size_t p = m.facts; p < held.size(); ++p) {
      auto l = loaded.find(held[p].dev);
      l->second.erase(held[p].seq);
      if (l->second.empty()) loaded.erase(l);
    }
    held.resize(m.facts);
    max_ts = m.max_ts;
    tops = m.tops;
    last_ts = m.last_ts;
  }

  // The readers, each a scan of the list.
  const Fact* winner(std::string_view e, std::string_view a) const {
    const Fact* w = nullptr;
    for (const Fact& f : held)
      if (f.e == e && f.a == a && (!w || f.beats(*w))) w = &f;
    return w;
  }
  std::vector<const Fact*> history(std::string_view e) const {
    std::vector<const Fact*> out;
    for (const Fact& f : held)
      if (f.e == e) out.push_back(&f);
    return out;
  }
  std::set<std::string> entities() const {
    std::set<std::string> out;
    for (const Fact& f : held) out.insert(f.e.str());
    return out;
  }
  std::set<std::string> attrs(std::string_view e) const {
    std::set<std::string> out;
    for (const Fact& f : held)
      if (f.e == e) out.insert(f.a.str());
    return out;
  }
  std::vector<std::string> dependents(std::string_view target) const {
    std::vector<std::string> out;
    for (const Fact& f : held)
      if (f.a == "item" && f.v.is_string() && f.v.get_ref<const std::string&>() == target &&
          std::find(out.begin(), out.end(), f.e.str()) == out.end())
        out.push_back(f.e.str());
    return out;
  }
  Catalog catalog() const {
    Catalog c;
    for (const Fact& f : held) c.note(f);
    return c;
  }
};

// ------------------------------------------------------------- comparing

std::string show(const Fact* f) { return f ? write_fact(*f) : std::string("none"); }

std::set<std::uint64_t> seqs_of(const RangeSet& set) {
  std::set<std::uint64_t> out;
  for (const auto& [first, last] : set)
    for (std::uint64_t s = first; s <= last; ++s) out.insert(s);
  return out;
}

// Device -> numbers, without devices whose set is empty.
std::map<std::string, std::set<std::uint64_t>> flat(const RangeMap& m) {
  std::map<std::string, std::set<std::uint64_t>> out;
  for (const auto& [dev, set] : m)
    if (auto s = seqs_of(set); !s.empty()) out[dev] = std::move(s);
  return out;
}
std::map<std::string, std::set<std::uint64_t>> flat(const std::map<std::string, std::set<std::uint64_t>>& m) {
  std::map<std::string, std::set<std::uint64_t>> out;
  for (const auto& [dev, set] : m)
    if (!set.empty()) out[dev] = set;
  return out;
}

std::string show(const Catalog& c) {
  std::string out;
  for (const auto& [t, a] : c.tickets) {
    out += "ticket " + t + " latest " + std::to_string(a.latest) + ":";
    for (const auto& [dev, set] : a.rows)
      for (const auto& [f, l] : set) out += " " + dev + "/" + std::to_string(f) + "-" + std::to_string(l);
    out += "\n";
  }
  for (const auto& [dev, m] : c.owners)
    for (const auto& [first, o] : m)
      out += "owner " + dev + " " + std::to_string(first) + "-" + std::to_string(o.last) + " " + o.ticket + "\n";
  for (const auto& [path, d] : c.describers)
    for (const auto& [dev, seq] : d) out += "describer " + path + " " + dev + "/" + std::to_string(seq) + "\n";
  for (const auto& [path, rows] : c.file_rows)
    for (const auto& [dev, set] : rows)
      for (const auto& [f, l] : set)
        out += "file " + path + " " + dev + "/" + std::to_string(f) + "-" + std::to_string(l) + "\n";
  return out;
}

// Everything the log answers, against the model. `probes` adds pairs that
// may be unknown to both.
void expect_same(const FactLog& log, const ModelLog& m, const std::vector<Fact>& probes) {
  for (std::size_t p = 0; p < std::min(log.size(), m.held.size()); ++p)
    ASSERT_EQ(log.at(p), m.held[p]) << "at " << p << ": " << show(&log.at(p)) << " vs " << show(&m.held[p]);
  ASSERT_EQ(log.size(), m.held.size());
  const std::set<std::string> entities = m.entities();
  {
    auto all = log.entities_with_prefix("");
    ASSERT_EQ(std::vector<std::string>(all.begin(), all.end()),
              std::vector<std::string>(entities.begin(), entities.end()));
    for (std::string prefix : {"item-1", "archive:", "item-", "zz"}) {
      std::vector<std::string> want;
      for (const auto& e : entities)
        if (e.starts_with(prefix)) want.push_back(e);
      auto got = log.entities_with_prefix(prefix);
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want) << prefix;
    }
  }
  for (const std::string& e : entities) {
    // History in arrival order.
    std::vector<const Fact*> got = log.facts_of(e).to_vector();
    std::vector<const Fact*> want = m.history(e);
    ASSERT_EQ(got.size(), want.size()) << e;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(*got[i], *want[i]) << e << " #" << i;
    // One winner per attribute, ascending by name, each the model's.
    std::set<std::string> attrs = m.attrs(e);
    std::vector<std::string> names;
    for (auto af : log.attrs(e)) {
      names.emplace_back(af.attr);
      const Fact* w = m.winner(e, af.attr);
      ASSERT_TRUE(w && af.fact == *w) << e << " " << af.attr << ": " << show(&af.fact) << " vs " << show(w);
      EXPECT_EQ(af.attr, af.fact.a);
    }
    ASSERT_EQ(names, std::vector<std::string>(attrs.begin(), attrs.end())) << e;
    for (const std::string& a : attrs) {
      const Fact* got_w = log.winner(e, a);
      const Fact* want_w = m.winner(e, a);
      ASSERT_TRUE(got_w && *got_w == *want_w) << e << " " << a << ": " << show(got_w) << " vs " << show(want_w);
    }
    for (std::string prefix : {"order/", "t", "tag/", "zz"}) {
      std::vector<std::string> want, got;
      for (const auto& a : attrs)
        if (a.starts_with(prefix)) want.push_back(a);
      for (auto af : log.attrs_with_prefix(e, prefix)) got.emplace_back(af.attr);
      EXPECT_EQ(got, want) << e << " " << prefix;
    }
    EXPECT_EQ(log.winner(e, "never-written"), nullptr);
    const auto& deps = log.dependents_of(e);
    EXPECT_EQ(std::vector<std::string>(deps.begin(), deps.end()), m.dependents(e)) << e;
  }
  // Every fact of the attributes asked, superseded ones too, in arrival
  // order across entities.
  for (std::vector<std::string_view> attrs : std::vector<std::vector<std::string_view>>{
           {"title"}, {"order/inbox", "tag/a"}, {"item", "never-written"}, {"never-written"}}) {
    std::vector<std::uint32_t> want;
    for (std::size_t p = 0; p < m.held.size(); ++p)
      if (std::find(attrs.begin(), attrs.end(), m.held[p].a.view()) != attrs.end())
        want.push_back(static_cast<std::uint32_t>(p));
    EXPECT_EQ(log.positions_of(attrs), want) << attrs.front();
  }
  for (const Fact& f : probes) {
    EXPECT_EQ(show(log.winner(f.e, f.a)), show(m.winner(f.e, f.a))) << f.e << " " << f.a;
    EXPECT_EQ(log.in_memory(f.dev, f.seq), m.in_memory(f.dev, f.seq)) << f.dev << "/" << f.seq;
    EXPECT_EQ(log.facts_of(f.e).empty(), m.history(f.e).empty()) << f.e;
  }
  EXPECT_EQ(log.seq_conflicts().count, m.conflicts);
  EXPECT_EQ(log.seq_conflicts().first, m.first_conflicts);
  EXPECT_EQ(flat(log.loaded()), flat(m.loaded));
  EXPECT_EQ(flat(log.evicted()), flat(m.evicted));
  EXPECT_EQ(log.tops(), m.tops);
  EXPECT_EQ(log.last_ts(), m.last_ts);
  EXPECT_EQ(log.max_ts(), m.max_ts);
}

// ------------------------------------------------------------- generating

// Facts as several devices write them: a handful of items and attributes so
// that writes meet, times from a narrow band so that they tie, values of
// every kind (null retracts, "deleted" deletes, "item" points at an item).
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }
  bool chance(int percent) { return pick(100) < static_cast<std::uint64_t>(percent); }

  const std::vector<std::string>& devices() const { return devs_; }

  Fact fresh() {
    Fact f;
    f.dev = devs_[pick(devs_.size())];
    f.seq = ++seqs_[f.dev.str()];
    if (chance(3)) f.seq = (std::uint64_t{1} << 52) + pick(1000);  // an archive renumbering
    f.ts = 1000 + static_cast<std::int64_t>(pick(12));
    f.e = "item-" + std::to_string(pick(14));
    static const char* attrs[] = {"title", "status", "deleted", "item", "order/inbox", "order/x", "tag/a", "tags"};
    f.a = attrs[pick(std::size(attrs))];
    f.v = value(f.a);
    f.by = chance(80) ? "access_point:" + f.dev : "participant-x";
    if (chance(20)) f.ses = "ses-" + std::to_string(pick(3));
    if (chance(10)) f.bat = "bat-" + std::to_string(pick(3));
    made_.push_back(f);
    return f;
  }

  // A fact already made, again (a replay), or its pair with other content.
  Fact again(bool same) {
    if (made_.empty()) return fresh();
    Fact f = made_[pick(made_.size())];
    if (!same) {
      if (chance(50))
        f.v = value(f.a);
      else
        f.ts += 1;
      if (chance(30)) f.e = "item-" + std::to_string(pick(14));
    }
    return f;
  }

  // A summary of a ticket: some facts of one item, numbered as they were in
  // the journal (made earlier, so often evicted) or anew.
  Fact summary() {
    const std::string item = "item-" + std::to_string(pick(14));
    json::Value names = json::Value::array();
    for (const auto& d : devs_) names.push_back(d);
    names.push_back("access_point:a");
    json::Value rows = json::Value::array();
    const std::uint64_t n = 1 + pick(4);
    for (std::uint64_t i = 0; i < n; ++i) {
      Fact g = chance(50) && !made_.empty() ? made_[pick(made_.size())] : fresh();
      const std::size_t dev = static_cast<std::size_t>(
          std::find(devs_.begin(), devs_.end(), g.dev.str()) - devs_.begin());
      json::Value row = json::Value::array({g.a.str(), g.v, g.ts, dev, g.seq, devs_.size()});
      if (chance(30)) row.push_back("ses-s");
      rows.push_back(std::move(row));
    }
    if (chance(10)) rows.push_back(json::Value::array({"title", "bad row"}));
    Fact f = fresh();
    f.e = "archive:" + item;
    f.a = "summary";
    f.v = json::Value{{"names", names}, {"rows", rows}};
    return f;
  }

  // A description of an archive file of a ticket.
  Fact file() {
    Fact f = fresh();
    f.e = "archive:item-" + std::to_string(pick(14));
    f.a = "file/" + std::to_string(pick(3)) + ".zip";
    json::Value rows = json::Value::object();
    for (int k = 0; k < 2; ++k) {
      std::uint64_t first = 1 + pick(30);
      rows[devs_[pick(devs_.size())]] = json::Value::array({json::Value::array({first, first + pick(5)})});
    }
    f.v = json::Value{{"rows", rows}, {"latest", 1000 + static_cast<std::int64_t>(pick(20))}};
    return f;
  }

  const std::vector<Fact>& made() const { return made_; }

 private:
  json::Value value(const Sym& a) {
    if (a == "deleted") return chance(50);
    if (a == "item") return chance(85) ? json::Value("item-" + std::to_string(pick(14))) : json::Value(7);
    switch (pick(8)) {
      case 0: return nullptr;
      case 1: return static_cast<int>(pick(5));
      case 2: return 1.5;
      case 3: return json::Value{{"k", static_cast<int>(pick(3))}};
      case 4: return json::Value::array({1, "x"});
      case 5: {
        // Ordering keys made at a list's end: a run of one byte, around the
        // length from which a fold keeps it as its run, then a short rest,
        // some of it written with escapes.
        static const char* kRests[] = {"", "1", "y", "zz9", "\u00e9", "\"\\\n\x01"};
        const std::size_t n = 30 + pick(4) + (chance(50) ? pick(3000) : 0);
        return std::string(n, chance(80) ? 'z' : '0') + kRests[pick(std::size(kRests))];
      }
      default: return "v" + std::to_string(pick(6));
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> devs_{"dev-a", "dev-b", "dev-b2", "d.c"};
  std::map<std::string, std::uint64_t> seqs_;
  std::vector<Fact> made_;
};

// Archived: some held rows of items leave the model's memory; the rows, for
// the log to evict too.
RangeMap archive_some(Gen& g, ModelLog& m) {
  std::set<DevSeq> rows;
  RangeMap ranges;
  for (const Fact& f : m.held)
    if (!f.e.starts_with(kArchivePrefix) && g.chance(15)) {
      rows.insert({f.dev.str(), f.seq});
      ranges[f.dev.str()].insert(f.seq);
    }
  m.evict(rows);
  return ranges;
}

std::uint64_t base_seed() {
  if (const char* s = std::getenv("ORVANE_MODEL_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// ------------------------------------------------------------- in memory

// Random steps on the log and the model side by side, compared after each
// few. Half the seeds build the catalog first, so it is kept up to date
// step by step; the other half build it at the end.
TEST(FactLogModel, StepsAgreeWithTheModel) {
  const std::uint64_t base = base_seed();
  for (std::uint64_t round = 0; round < 40; ++round) {
    const std::uint64_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVANE_MODEL_SEED=" + std::to_string(base) + ")");
    Gen g(seed);
    FactLog log;
    ModelLog m;
    const bool catalog_first = seed % 2 == 0;
    if (catalog_first) log.catalog();
    std::vector<Fact> probes;
    for (int step = 0; step < 120; ++step) {
      const std::uint64_t what = g.pick(100);
      if (what < 40) {
        Fact f = g.chance(10) ? g.again(g.chance(50)) : g.fresh();
        probes.push_back(f);
        ASSERT_EQ(log.apply(f), m.apply(f));
      } else if (what < 55) {
        std::vector<Fact> batch;
        for (std::uint64_t i = 0, n = 1 + g.pick(30); i < n; ++i)
          batch.push_back(g.chance(8) ? g.again(g.chance(50)) : g.fresh());
        for (const Fact& f : batch) m.apply(f);
        probes.insert(probes.end(), batch.begin(), batch.end());
        log.apply_all(batch);
      } else if (what < 62) {
        Fact f = g.chance(70) ? g.summary() : g.file();
        ASSERT_EQ(log.apply(f), m.apply(f));
      } else if (what < 70 && !m.held.empty()) {
        log.evict_rows(archive_some(g, m));
      } else if (what < 78 && !g.made().empty()) {
        // Taken back from an archive file, or known only by number.
        Fact f = g.made()[g.pick(g.made().size())];
        if (g.chance(70)) {
          ASSERT_EQ(log.adopt(f), m.adopt(f));
        } else {
          ASSERT_EQ(log.skip(f), m.skip(f));
        }
        probes.push_back(f);
      } else if (what < 86) {
        // An operation undone: what it took in goes, conflicts stay counted.
        LogCheckpoint cp = log.checkpoint();
        ModelLog::Mark mk = m.mark();
        for (std::uint64_t i = 0, n = g.pick(6); i < n; ++i) {
          Fact f = g.chance(15) ? g.summary() : (g.chance(10) ? g.again(false) : g.fresh());
          probes.push_back(f);
          ASSERT_EQ(log.apply(f), m.apply(f));
        }
        if (g.chance(50)) expect_same(log, m, probes);
        log.rollback(cp);
        m.rollback(mk);
      } else {
        std::vector<Fact> got = log.take_adopted();
        std::vector<Fact> want = std::move(m.adopted);
        m.adopted.clear();
        ASSERT_EQ(got, want);
      }
      if (step % 10 == 9) {
        expect_same(log, m, probes);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    expect_same(log, m, probes);
    EXPECT_EQ(show(log.catalog()), show(m.catalog()));
    if (::testing::Test::HasFailure()) return;
  }
}

// Everything the log holds, in its own orders: facts by position, entities
// in order of arrival with their histories (as positions), winners and
// dependents, the candidate lists, the bookkeeping.
std::string dump(const FactLog& log) {
  std::string out;
  for (std::size_t p = 0; p < log.size(); ++p) out += write_fact(log.at(p)) + "\n";
  std::map<const Fact*, std::size_t> pos;
  for (std::size_t p = 0; p < log.size(); ++p) pos[&log.at(p)] = p;
  for (std::string_view e : log.entity_ids()) {
    out += std::string(e) + ":";
    for (const Fact& f : log.facts_of(e)) out += " " + std::to_string(pos[&f]);
    out += " |";
    for (auto af : log.attrs(e)) out += " " + std::string(af.attr) + "=" + std::to_string(pos[&af.fact]);
    out += " |";
    for (std::string_view d : log.dependents_of(e)) out += " " + std::string(d);
    out += "\n";
  }
  for (const auto& list : {log.ticket_candidates(), log.blob_candidates(), log.triage_candidates()}) {
    for (std::string_view e : list) out += std::string(e) + " ";
    out += "\n";
  }
  for (const auto& [dev, seq] : log.seq_conflicts().first) out += "conflict " + dev + "/" + std::to_string(seq) + "\n";
  out += "conflicts " + std::to_string(log.seq_conflicts().count) + " version " + std::to_string(log.version()) +
         " max_ts " + std::to_string(log.max_ts()) + "\n";
  for (const auto& [dev, set] : flat(log.loaded())) out += "loaded " + dev + " " + std::to_string(set.size()) + "\n";
  for (const auto& [dev, set] : flat(log.evicted())) out += "evicted " + dev + " " + std::to_string(set.size()) + "\n";
  for (const auto& [dev, top] : log.tops()) out += "top " + dev + " " + std::to_string(top) + "\n";
  for (const auto& [dev, ts] : log.last_ts()) out += "last " + dev + " " + std::to_string(ts) + "\n";
  return out;
}

// Big batches folded in parts on several threads against the same batches
// fact by fact on one: the same log down to its orders, and the model's.
// Between batches, facts are archived and taken back; the batches hold
// replays, pairs with other content, equal times, retractions, summaries
// and archive files, and the facts that feed the candidate lists.
TEST(FactLogModel, FoldInPartsIsTheFoldOnOneThread) {
  const std::uint64_t base = base_seed();
  for (std::uint64_t round = 0; round < 10; ++round) {
    const std::uint64_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVANE_MODEL_SEED=" + std::to_string(base) + ")");
    Gen g(seed);
    FactLog one, parts, pieces;
    ModelLog m;
    std::vector<Fact> probes;
    for (int step = 0; step < 12; ++step) {
      std::vector<Fact> batch;
      // The last batch in pieces as big as a reader's, whose room the
      // fold gives back as it empties them.
      const bool big = step == 11;
      const std::uint64_t n = big ? 2600 + g.pick(400) : 16 + g.pick(400);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t what = g.pick(100);
        Fact f = what < 8 ? g.again(g.chance(50)) : what < 11 ? g.summary() : what < 13 ? g.file() : g.fresh();
        if (what >= 13 && g.chance(10)) {
          static const char* kinds[][2] = {{"type", "ticket"}, {"type", "triage"}, {"type", "task"},
                                           {"attachment/a.png", "h1"}, {"avatar", "h2"}};
          const auto& k = kinds[g.pick(std::size(kinds))];
          f.a = k[0];
          f.v = k[1];
        }
        batch.push_back(std::move(f));
      }
      for (const Fact& f : batch) m.apply(f);
      probes.insert(probes.end(), batch.begin(), batch.end());
      {
        parallel::SmallParts whole(std::numeric_limits<std::size_t>::max());
        one.apply_all(batch);
      }
      {
        parallel::SmallParts small(1);
        parts.apply_all(batch);
      }
      {
        // The same batch as the pieces a reader hands over, some empty.
        std::vector<std::vector<Fact>> cut(1);
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (big ? i > 0 && i % 1300 == 0 : g.chance(3)) cut.emplace_back();
          cut.back().push_back(batch[i]);
        }
        if (g.chance(20)) cut.emplace_back();
        parallel::SmallParts small(big || g.chance(50) ? 1 : std::numeric_limits<std::size_t>::max());
        pieces.apply_pieces(cut);
        EXPECT_TRUE(cut.empty());
      }
      if (g.chance(40) && !m.held.empty()) {
        const RangeMap ranges = archive_some(g, m);
        one.evict_rows(ranges);
        parts.evict_rows(ranges);
        pieces.evict_rows(ranges);
      }
      for (int k = 0; k < 3 && !g.made().empty(); ++k) {
        Fact f = g.made()[g.pick(g.made().size())];
        ASSERT_EQ(one.adopt(f), m.adopt(f));
        parts.adopt(f);
        pieces.adopt(f);
      }
      ASSERT_EQ(dump(parts), dump(one)) << "step " << step;
      ASSERT_EQ(dump(pieces), dump(one)) << "step " << step;
    }
    expect_same(parts, m, probes);
    EXPECT_EQ(show(parts.catalog()), show(one.catalog()));
    EXPECT_EQ(show(parts.catalog()), show(m.catalog()));
    EXPECT_EQ(show(pieces.catalog()), show(one.catalog()));
    const std::vector<Fact> adopted = one.take_adopted();
    EXPECT_EQ(parts.take_adopted(), adopted);
    EXPECT_EQ(pieces.take_adopted(), adopted);
    if (::testing::Test::HasFailure()) return;
  }
}

// A load lends the entities it meets in a batch rooms of eight winners
// and, at its end, moves the winners still there to rooms of their size:
// entities of one to a dozen attributes (some outgrow their room), met
// again in later batches, in two loads with writes after each, folded so
// against the same facts fact by fact on one thread.
TEST(FactLogModel, WinnersLentAtALoadMoveToRoomsOfTheirSize) {
  std::mt19937_64 rng(base_seed());
  auto pick = [&rng](std::uint64_t n) { return rng() % n; };
  static const char* attrs[] = {"title", "status", "order/inbox", "tags", "due", "kind", "note",
                                "order/x", "tag/a", "tag/b", "tag/c", "tag/d"};
  std::uint64_t seq = 0;
  auto fact = [&](std::size_t item, std::size_t attr) {
    Fact f;
    f.dev = pick(3) == 0 ? "dev-b" : "dev-a";
    f.seq = ++seq;
    f.ts = 1000 + static_cast<std::int64_t>(pick(20));
    f.e = "item-" + std::to_string(item);
    f.a = attrs[attr];
    f.v = pick(4) == 0 ? json::Value(static_cast<std::int64_t>(pick(9))) : json::Value("v" + std::to_string(pick(5)));
    f.by = "access_point:" + f.dev.str();
    return f;
  };
  FactLog loaded, one;
  std::size_t items = 0;
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    // Each item's facts spread over the batches, new items in each; the
    // first load's rooms big enough to be pages of their own.
    std::vector<std::vector<Fact>> batches(4);
    const std::size_t first = items;
    items += load == 0 ? 6000 : 700;
    for (std::size_t item = first; item < items; ++item) {
      const std::size_t width = 1 + pick(std::size(attrs));
      for (std::size_t k = 0; k < width; ++k) {
        const std::size_t n = 1 + pick(3);  // the attribute written again
        for (std::size_t i = 0; i < n; ++i) batches[pick(batches.size())].push_back(fact(item, k));
      }
    }
    for (std::vector<Fact>& b : batches) std::shuffle(b.begin(), b.end(), rng);
    loaded.set_loading(true);
    one.set_loading(true);
    for (const std::vector<Fact>& b : batches) {
      std::vector<std::vector<Fact>> cut(1);
      for (const Fact& f : b) {
        if (pick(200) == 0) cut.emplace_back();
        cut.back().push_back(f);
      }
      {
        parallel::SmallParts small(1);
        loaded.apply_pieces(cut);
      }
      parallel::SmallParts whole(std::numeric_limits<std::size_t>::max());
      for (const Fact& f : b) one.apply(f);
    }
    loaded.set_loading(false);
    one.set_loading(false);
    ASSERT_EQ(dump(loaded), dump(one));
    // Writes after the load: new attributes grow the rooms that fit.
    std::vector<Fact> later;
    for (int i = 0; i < 300; ++i) later.push_back(fact(pick(items), pick(std::size(attrs))));
    for (const Fact& f : later) {
      loaded.apply(f);
      one.apply(f);
    }
    ASSERT_EQ(dump(loaded), dump(one));
    for (std::size_t item = 0; item < items; item += 97) {
      const std::string e = "item-" + std::to_string(item);
      for (const char* a : attrs) {
        const Fact* x = loaded.winner(e, a);
        const Fact* y = one.winner(e, a);
        ASSERT_EQ(x != nullptr, y != nullptr) << e << " " << a;
        if (x) {
          EXPECT_EQ(*x, *y) << e << " " << a;
        }
      }
    }
  }
}

// Runs of one device's numbers one after another, as a file read in order
// gives them, are checked and noted once a run: the numbers, tops, last
// times and version come out as fact by fact, at the edges too.
TEST(FactLogModel, RunsOfNumbersAreNotedAsFactByFact) {
  constexpr std::uint64_t kTop = FactLog::kTopLimit, kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::uint64_t>> held, batch;  // (device, seq)
  };
  auto span = [](const char* dev, std::uint64_t a, std::uint64_t b) {
    std::vector<std::pair<const char*, std::uint64_t>> v;
    for (std::uint64_t s = a;; ++s) {
      v.emplace_back(dev, s);
      if (s == b) break;
    }
    return v;
  };
  auto cat = [](std::vector<std::vector<std::pair<const char*, std::uint64_t>>> parts) {
    std::vector<std::pair<const char*, std::uint64_t>> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<Case> cases = {
      {"a run, a number inside it again, the run going on", {}, cat({span("d1", 1, 40), {{"d1", 5}}, span("d1", 41, 60)})},
      {"two devices' runs taking turns", span("d2", 1, 3),
       cat({span("d1", 1, 10), span("d2", 4, 12), span("d1", 11, 20), span("d2", 2, 6), span("d2", 13, 15)})},
      {"a gap filled below what is held, then past it", cat({span("d1", 1, 10), span("d1", 20, 30)}),
       cat({span("d1", 11, 19), span("d1", 31, 50), span("d1", 25, 35)})},
      {"across the top limit", {}, span("d1", kTop - 3, kTop + 3)},
      {"up to the largest number, then from 0", {}, cat({span("d1", kMax - 3, kMax), span("d1", 0, 4)})},
      {"one device's numbers going down", {}, {{"d1", 9}, {"d1", 8}, {"d1", 7}, {"d1", 10}, {"d1", 11}, {"d1", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t ts = 1000;
    auto fact = [&](const char* dev, std::uint64_t seq) {
      Fact f;
      f.dev = dev;
      f.seq = seq;
      f.ts = (ts += 7) % 50;  // times not in order
      f.e = "item-" + std::to_string(seq % 13);
      f.a = "title";
      f.v = std::string(dev) + " " + std::to_string(seq);
      f.by = "p";
      return f;
    };
    std::vector<Fact> held, batch;
    for (auto [dev, seq] : c.held) held.push_back(fact(dev, seq));
    // Another device's run first, so that even a short case makes a batch
    // folded in parts.
    for (auto [dev, seq] : span("d9", 1, 20)) batch.push_back(fact(dev, seq));
    for (auto [dev, seq] : c.batch) batch.push_back(fact(dev, seq));
    FactLog one, parts;
    for (const Fact& f : held) {
      one.apply(f);
      parts.apply(f);
    }
    for (const Fact& f : batch) one.apply(f);
    {
      parallel::SmallParts small(1);
      parts.apply_all(batch);
    }
    EXPECT_EQ(parts.loaded(), one.loaded());
    EXPECT_EQ(parts.tops(), one.tops());
    EXPECT_EQ(parts.last_ts(), one.last_ts());
    EXPECT_EQ(parts.version(), one.version());
    EXPECT_EQ(parts.max_ts(), one.max_ts());
    EXPECT_EQ(parts.size(), one.size());
    for (std::size_t p = 0; p < one.size() && p < parts.size(); ++p) EXPECT_EQ(write_fact(parts.at(p)), write_fact(one.at(p)));
  }
}

// ------------------------------------------------------------- from the journal

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvane-model-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Device files as writers leave them: lines of facts with, between them,
// damaged lines (not JSON, a fact missing a field, a wrong type) and at the
// end of some files a line cut short. Then some facts are removed as an
// archiving does. The log folded from the files must be the model folded
// from exactly the facts whose lines are whole and still there, file by file
// in name order.
TEST(FactLogModel, JournalFoldAgreesWithTheModel) {
  const std::uint64_t base = base_seed();
  for (std::uint64_t round = 0; round < 12; ++round) {
    const std::uint64_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVANE_MODEL_SEED=" + std::to_string(base) + ")");
    Gen g(seed);
    TempDir dir;
    std::map<std::string, std::vector<Fact>> per_file;  // file name -> facts in line order
    std::map<std::string, std::string> text;
    auto line_of = [](const Fact& f) {
      std::string s;
      write_fact_to(s, f);
      return s;
    };
    for (int i = 0; i < 400; ++i) {
      Fact f = g.chance(6) ? g.again(g.chance(50)) : (g.chance(3) ? g.summary() : g.fresh());
      const std::string name = FileJournal::file_name(f.dev);
      text[name] += line_of(f) + "\n";
      per_file[name].push_back(f);
      if (g.chance(4)) {
        static const char* bad[] = {"not json",
                                    "{\"seq\":1,\"dev\":\"dev-a\"}",
                                    "{\"seq\":\"x\",\"dev\":\"dev-a\",\"ts\":1,\"e\":\"item-1\",\"a\":\"t\",\"v\":1}",
                                    "",
                                    "[1,2,3]",
                                    "{\"seq\":5,\"dev\":\"dev-a\",\"ts\":1,\"e\":\"item-1\",\"a\":\"t\",\"v\":1,"};
        text[name] += std::string(bad[g.pick(std::size(bad))]) + "\n";
      }
    }
    for (auto& [name, t] : text) {
      if (g.chance(40)) {
        std::string torn = line_of(g.fresh());
        t += torn.substr(0, 1 + g.pick(torn.size() - 2));
      }
      std::ofstream(dir.path + "/" + name, std::ios::binary) << t;
    }
    // Removed, as an archiving removes the rows it moved out.
    std::vector<Fact> gone;
    for (auto& [name, list] : per_file)
      for (const Fact& f : list)
        if (g.chance(10)) gone.push_back(f);
    {
      FileJournal j(dir.path);
      auto r = j.remove(gone);
      ASSERT_TRUE(r.ok()) << r.error().message();
      ASSERT_TRUE(r.value().skipped.empty());
    }
    // Of two facts of one pair the removal takes the later.
    std::map<DevSeq, Fact> removed;
    for (const Fact& f : gone) removed.insert_or_assign(DevSeq{f.dev.str(), f.seq}, f);
    ModelLog m;
    m.loading = true;
    for (const auto& [name, list] : per_file)
      for (const Fact& f : list)
        if (auto r = removed.find({f.dev.str(), f.seq}); r == removed.end() || !(r->second == f)) m.apply(f);
    m.loading = false;

    FileJournal j(dir.path);
    FactLog log;
    log.set_loading(true);
    auto r = j.load_new_into([&log](std::vector<Fact>& batch) { log.apply_all(std::move(batch)); });
    log.set_loading(false);
    ASSERT_OK(r);
    // The same lines gathered and folded as one batch, in parts.
    std::vector<Fact> all;
    ASSERT_OK(FileJournal(dir.path).load_new_into([&all](std::vector<Fact>& batch) {
      std::move(batch.begin(), batch.end(), std::back_inserter(all));
    }));
    FactLog folded;
    folded.set_loading(true);
    {
      parallel::SmallParts small(1);
      folded.apply_all(std::move(all));
    }
    folded.set_loading(false);
    EXPECT_EQ(dump(folded), dump(log));
    // Read in small pieces on threads and handed over in small batches,
    // each folded in parts as it comes, the reader refilling the room the
    // fold left.
    FactLog batched;
    {
      parallel::SmallParts small(1);
      FileJournal small_reads(dir.path);
      small_reads.set_reading(4, 97, 24);
      batched.set_loading(true);
      ASSERT_OK(small_reads.load_new_into([&batched](std::vector<Fact>& batch) { batched.apply_all(std::move(batch)); }));
      batched.set_loading(false);
    }
    EXPECT_EQ(dump(batched), dump(log));
    // The same small reads handed over as the pieces they were read in.
    FactLog in_pieces;
    {
      parallel::SmallParts small(1);
      FileJournal small_reads(dir.path);
      small_reads.set_reading(4, 97, 24);
      in_pieces.set_loading(true);
      ASSERT_OK(small_reads.load_new_into_pieces(
          [&in_pieces](FactPieces& cut) { in_pieces.apply_pieces(cut); }));
      in_pieces.set_loading(false);
    }
    EXPECT_EQ(dump(in_pieces), dump(log));
    std::vector<Fact> probes = g.made();
    expect_same(log, m, probes);
    EXPECT_EQ(show(log.catalog()), show(m.catalog()));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace orvane
