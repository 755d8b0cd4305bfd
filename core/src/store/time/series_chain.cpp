// Chains of recurring items: which items chain, the id of an occurrence's
// successor, the live item a former occurrence or template leads to, and the
// history (`series_prior`) an item inherits from the items before it.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "base/parallel.h"
#include "log/ids.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "store/time/series_index.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_state.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

using json::as_i64;
using store::time_detail::uint64_of;

namespace {

bool is_text(const json::Value* v) { return v && v->is_string(); }

// A value that cannot be read as T becomes none, so callers treat it like an absent one instead of
// failing.
template <class T>
std::optional<T> read_value(const json::Value& v) {
  auto r = json::read<T>(json::In(v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The rank cut to 32 bits for ordering. A missing rank counts as 0, and one too large stays at the
// top: 4294967296 becomes 4294967295, where a plain cast would wrap to 0 and sort it first.
std::uint32_t rank32(const Store& s, std::string_view id) {
  const std::uint64_t r = series::occurrence_rank(s, id).value_or(0);
  return r > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(r);
}

}  // namespace

// prior_of reads these three names back and needs them all, so a renamed key would make stored
// histories unreadable.
json::Value series::Prior::to_json() const {
  json::Value v = json::Value::object();
  v["count"] = count;
  v["occurrence"] = occurrence;
  v["done_at"] = done_at;
  return v;
}

// ------------------------------------------------------------- identity

std::string series::successor_id(const Store& store, std::string_view id) {
  // The id is built from the item's own creation time and id, with neither the clock nor the local
  // device in it. That is why repeated calls name the same entity.
  const std::int64_t ts = entities::created_at(store, id);
  return ids::new_id(static_cast<std::uint64_t>(ts), 1, ids::device_bits("next:" + std::string(id)));
}

std::optional<std::string> series::live_successor(const Store& store, std::string_view id) {
  std::string s = series::successor_id(store, id);
  auto back = series::previous_occurrence(store, s);
  // The id can be computed whether or not such an entity was ever written, so the link back to
  // this item is what proves that the successor exists.
  if (!back || *back != id || entities::is_deleted(store, s)) return std::nullopt;
  return s;
}

// ------------------------------------------------------------- execution

series::Execution series::execution(const Store& store, std::string_view id) {
  Execution out;
  const json::Value* legacy_script = nullptr;
  const json::Value* legacy_prompt = nullptr;
  // The executor comes in two older shapes besides the plain one: type "code" holds the script and
  // type "prompt" holds the prompt. They are set aside here and used further down only when the
  // item has no field of its own for them.
  if (const json::Value* e = reads::value_of(store, id, "executor"); e && !e->is_null()) {
    auto type = e->is_object() ? e->find("type") : e->end();
    const bool typed = e->is_object() && type != e->end() && type->is_string();
    if (typed && *type == "code") {
      legacy_script = e;
    } else if (typed && *type == "prompt") {
      out.executor = Executor::agent();
      legacy_prompt = e;
    } else if (auto x = read_value<Executor>(*e)) {
      // An executor that cannot be read leaves the default one in place.
      out.executor = *x;
    }
  }
  // A text of nothing but white space counts as no prompt; any other text is returned untrimmed.
  auto prompt_text = [](const json::Value& v) -> std::optional<std::string> {
    const std::string& t = v.get_ref<const std::string&>();
    if (t.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
    return t;
  };
  // A `prompt` value that is found settles the matter even when it is blank or no text: the older
  // shape is then not consulted. The script below follows the same rule.
  if (const json::Value* p = reads::value_of(store, id, "prompt")) {
    if (p->is_string()) out.prompt = prompt_text(*p);
  } else if (legacy_prompt) {
    auto m = legacy_prompt->find("prompt");
    if (m != legacy_prompt->end() && m->is_string()) out.prompt = prompt_text(*m);
  }
  if (const json::Value* s = reads::value_of(store, id, "script"))
    out.script = read_value<Script>(*s);
  else if (legacy_script)
    out.script = read_value<Script>(*legacy_script);
  return out;
}

std::optional<Script> series::execution_part(const Store& store, std::string_view id) {
  return series::execution(store, id).script;
}

// ------------------------------------------------------------- live items of a series

std::optional<std::string> series::migration_active_seen(const Store& store, std::string_view x,
                                                         std::set<std::string>& visited) {
  // An item met before ends the walk. Without this, links that form a circle would recurse without
  // end.
  if (!visited.insert(std::string(x)).second) return std::nullopt;
  const bool deleted = entities::is_deleted(store, x);
  if (!deleted && status::status_group(store, x) != StatusGroup::Closed && series::recurrence_of(store, x))
    return std::string(x);
  const std::string s = series::successor_id(store, x);
  // The successor is followed even when it is deleted, which live_successor would not allow,
  // because the chain may go on to a live item behind it.
  if (auto back = series::previous_occurrence(store, s); back && *back == x)
    if (auto r = series::migration_active_seen(store, s, visited)) return r;
  // Only a deleted item is looked up as a template. A closed one that is not deleted leads on
  // through its successor alone.
  if (deleted)
    if (auto h = series::migrated_head(store, x)) return series::migration_active_seen(store, *h, visited);
  return std::nullopt;
}

std::optional<std::string> series::migration_active(const Store& store, std::string_view id) {
  std::set<std::string> visited;
  return series::migration_active_seen(store, id, visited);
}

// Takes in the facts from `processed` to the end of the log. It only ever adds, so it must run on
// an empty index or on a copy whose facts are all still in the log.
void SeriesIndex::add(const FactLog& log) {
  // Interned: a fact's attribute is one of these when it is the same Sym,
  // so the walk compares pointers, not texts.
  static const Sym kInstanceOf("instance_of"), kPrevious("previous"), kRecurrence("recurrence");
  // The facts of those attributes, taken in arrival order: a first build
  // asks the log for them (few entities hold them); the facts appended
  // since are found in parts side by side.
  const std::size_t from = processed, n = log.size() - from;
  // Each part writes to its own list, so the parts need no lock, and reading the lists in part
  // order keeps the arrival order.
  std::vector<std::vector<std::size_t>> found;
  if (from == 0) {
    const std::string_view attrs[] = {kInstanceOf.view(), kPrevious.view(), kRecurrence.view()};
    const std::vector<std::uint32_t> all = log.positions_of(attrs);
    found.emplace_back(all.begin(), all.end());
  } else {
    const std::size_t parts = parallel::parts_for(n);
    found.resize(parts);
    parallel::run_parts(parts, [&](std::size_t k) {
      const std::size_t end = from + parallel::part_begin(n, parts, k + 1);
      for (std::size_t p = from + parallel::part_begin(n, parts, k); p < end; ++p) {
        const Sym& a = log.at(p).a;
        if (a == kInstanceOf || a == kPrevious || a == kRecurrence) found[k].push_back(p);
      }
    });
  }
  processed = log.size();
  for (const auto& part : found) {
    for (std::size_t p : part) {
      const Fact& f = log.at(p);
      if (f.a == kInstanceOf) {
        if (!f.v.is_string()) continue;
        auto& list = former[f.v.get<std::string>()];
        // Lists an instance once per template, in the order first met. It stays listed after a
        // later fact replaces its `instance_of`, so readers must check the current value
        // themselves.
        if (std::find(list.begin(), list.end(), f.e) == list.end()) list.push_back(f.e);
      } else if (f.a == kPrevious) {
        previous.insert(f.e);
      } else {
        // An entity stays here after its rule is removed: this says that it once carried a rule,
        // not that it has one now.
        recurring.insert(f.e);
      }
    }
  }
  version = log.version();
}

std::shared_ptr<const SeriesIndex> series_index(const Store& store) {
  const TimeState& state = store.state<TimeState>();
  const FactLog& log = store.log();
  // The lock is held through the build, so callers that arrive together wait for one index instead
  // of each building their own.
  std::lock_guard<std::mutex> lock(state.series_mu);
  if (state.series && state.series->version == log.version()) return state.series;
  // Facts only appended since, or taken back past what it took in: take in
  // the new ones; anything else (an eviction, a rollback of facts it took
  // in) starts over.
  const bool appended = state.series && log.appended_since(state.series->version, state.series->processed);
  // The new facts go into a copy, because earlier callers may still hold the old index and read it
  // without the lock.
  auto next = appended ? std::make_shared<SeriesIndex>(*state.series) : std::make_shared<SeriesIndex>();
  next->add(log);
  state.series = std::move(next);
  return state.series;
}

std::optional<std::string> series::migrated_head_seen(const Store& store, std::string_view t,
                                                      std::set<std::string>& visited) {
  if (!visited.insert(std::string(t)).second) return std::nullopt;
  const std::shared_ptr<const SeriesIndex> index = series_index(store);
  auto it = index->former.find(t);
  if (it == index->former.end()) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::string>> candidates;
  // An item whose `instance_of` is still a text is a plain instance of the template. Only those
  // that have since dropped the link can carry the chain on.
  for (const std::string& id : it->second)
    if (!is_text(reads::value_of(store, id, "instance_of"))) candidates.emplace_back(rank32(store, id), id);
  std::sort(candidates.begin(), candidates.end());
  // The sort is ascending and the walk goes backwards, so the highest rank comes first and the
  // greater id breaks a tie: (2, a), (3, b), (3, c) are tried as c, b, a.
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
    if (!entities::is_deleted(store, c->second)) return c->second;
    // A deleted candidate may itself have been a template, so its own former instances are
    // searched before the next candidate is tried.
    if (auto r = series::migrated_head_seen(store, c->second, visited)) return r;
  }
  return std::nullopt;
}

std::optional<std::string> series::migrated_head(const Store& store, std::string_view id) {
  std::set<std::string> visited;
  return series::migrated_head_seen(store, id, visited);
}

std::map<std::string, std::vector<series::OpenOccurrence>> series::open_occurrences_by_series(const Store& store) {
  std::map<std::string, std::vector<OpenOccurrence>> out;
  // Only an entity that carried a rule can chain; in id order, as the log's.
  const std::shared_ptr<const SeriesIndex> index = series_index(store);
  for (const std::string& e : index->recurring) {
    // The index holds whatever once had a rule, so each entity is tested again against its present
    // state.
    if (!entities::is_item(store, e) || entities::is_deleted(store, e) || !series::chains(store, e) ||
        status::status_group(store, e) == StatusGroup::Closed || !archiving::archive_loaded(store, e))
      continue;
    auto key = series::series_key(store, e);
    if (!key) continue;
    out[*key].push_back(OpenOccurrence{rank32(store, e), entities::created_at(store, e), std::string(e)});
  }
  return out;
}

// ------------------------------------------------------------- history

std::optional<series::Prior> series::prior_of(const Store& store, std::string_view id) {
  const json::Value* p = reads::value_of(store, id, "series_prior");
  if (!p || !p->is_object()) return std::nullopt;
  auto c = p->find("count");
  auto o = p->find("occurrence");
  auto d = p->find("done_at");
  if (c == p->end() || o == p->end() || d == p->end()) return std::nullopt;
  auto count = uint64_of(*c);
  auto occ = as_i64(*o);
  auto done = as_i64(*d);
  // A record counts only as a whole: one missing or unreadable part, or a count of 0, makes it no
  // record at all.
  if (!count || *count == 0 || !occ || !done) return std::nullopt;
  return Prior{*count, *occ, *done};
}

std::optional<series::Prior> series::prior_after(const Store& store, std::string_view id) {
  auto [list, extra] = series::series_completions(store, id);
  if (list.empty()) return std::nullopt;
  // The list's entries and the folded ones add up: 3 entries with 4 extra give a count of 7.
  Prior p{list.size() + extra, list.front().occurrence, list.front().done_at};
  // The two maxima are taken apart, as the latest occurrence need not be the one completed last.
  for (const Completion& c : list) {
    p.occurrence = std::max(p.occurrence, c.occurrence);
    p.done_at = std::max(p.done_at, c.done_at);
  }
  return p;
}

std::optional<series::Prior> series::migration_prior(const Store& store, const std::vector<std::string>& ids,
                                                     std::string_view active) {
  // Occurrence start to completion time. `emplace` keeps the first entry for a start, so an
  // occurrence completed in two items counts once, with the time of the item listed first.
  std::map<std::int64_t, std::int64_t> m;
  std::vector<std::pair<std::uint64_t, std::int64_t>> priors;
  for (const std::string& id : ids) {
    for (const Completion& c : series::completions_of(store, id)) m.emplace(c.occurrence, c.done_at);
    if (auto p = series::prior_of(store, id)) {
      priors.emplace_back(p->count, p->occurrence);
      m.emplace(p->occurrence, p->done_at);
    }
  }
  std::uint64_t total = m.size();
  for (const auto& [n, o] : priors) {
    // A prior's count covers what lies up to its occurrence, so only later starts are added to it.
    // With starts 10, 20 and 30 and a prior of 5 at 20, one start is later and the total is 6, not
    // the 3 in the map.
    const auto later = static_cast<std::uint64_t>(std::distance(m.upper_bound(o), m.end()));
    total = std::max(total, n + later);
  }
  // The active item still holds its own completions and would count them twice if they stayed in
  // its prior. If it completed 30 in the example above, the total drops to 5 and the latest
  // occurrence to 20.
  for (const Completion& c : series::completions_of(store, active)) {
    auto it = m.find(c.occurrence);
    if (it == m.end()) continue;
    m.erase(it);
    if (total > 0) --total;
  }
  if (m.empty()) return std::nullopt;
  Prior out{total, m.rbegin()->first, m.begin()->second};
  for (const auto& kv : m) out.done_at = std::max(out.done_at, kv.second);
  return out;
}

Result<void> series::fold_prior(Store& store, const std::vector<std::string>& others, std::string_view survivor) {
  std::vector<std::string> list;
  // The survivor goes last and only once, even if the caller lists it too, so for a shared
  // occurrence the other items' completion times win.
  for (const std::string& o : others)
    if (o != survivor) list.push_back(o);
  list.emplace_back(survivor);
  auto p = series::migration_prior(store, list, survivor);
  if (!p) return {};
  json::Value v = p->to_json();
  // Writing only a changed value keeps repeated calls from adding the same fact to the log again.
  if (!changes_winner(store.log(), survivor, "series_prior", v)) return {};
  return store.w1(survivor, "series_prior", std::move(v));
}

// ------------------------------------------------------------- rule edits

bool series::is_rule_copy(const Store& store, const Fact& fact) {
  if (fact.a == "rule_from") return true;
  if (fact.a != "recurrence") return false;
  // The same timestamp and device mark facts as written together, as when a successor gets its
  // rule along with its `previous` link.
  for (const Fact& g : store.log().facts_of(fact.e))
    if ((g.a == "previous" || g.a == "rule_from") && g.ts == fact.ts && g.dev == fact.dev) return true;
  return false;
}

const Fact* series::own_rule_edit(const Store& store, std::string_view id) {
  const Fact* best = nullptr;
  for (const Fact& f : store.log().facts_of(id)) {
    if (f.a != "recurrence" || series::is_rule_copy(store, f)) continue;
    if (!best || f.beats(*best)) best = &f;
  }
  return best;
}

// Decides between the two ways a series runs: a chaining item is closed and followed by a new one,
// any other keeps collecting completions. A script held in an older "code" executor counts as
// well, since execution reads it.
bool series::chains(const Store& store, std::string_view id) {
  if (!series::recurrence_of(store, id)) return false;
  if (auto list = reads::str_view(store, id, "list"); list && *list == "list-system") return false;
  if (reads::str_view(store, id, "custom_script")) return false;
  // Who carries the item out does not matter: an assigned item has an
  // executor. Only a script keeps one item collecting its completions.
  return !series::execution_part(store, id);
}

}  // namespace orvane
