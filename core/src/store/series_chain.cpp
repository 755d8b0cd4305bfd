// Chains of recurring items: which items chain, the id of an occurrence's
// successor, the live item a former occurrence or template leads to, and the
// history (`series_prior`) an item inherits from the items before it.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "log/ids.h"
#include "store/series_index.h"
#include "store/store.h"
#include "store/time_internal.h"

namespace orvane {

using json::as_i64;
using store::time_detail::uint64_of;

namespace {

bool is_text(const json::Value* v) { return v && v->is_string(); }

// Gives no value when the JSON does not fit T, so callers keep their default instead of failing.
template <class T>
std::optional<T> read_value(const json::Value& v) {
  auto r = json::read<T>(json::In(v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// An item without a rank counts as 0, and a rank beyond 32 bits is held at the maximum rather than
// wrapping round to a low one, which would upset the sorting by rank.
std::uint32_t rank32(const Store& s, std::string_view id) {
  const std::uint64_t r = s.occurrence_rank(id).value_or(0);
  return r > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(r);
}

}  // namespace

json::Value Store::Prior::to_json() const {
  json::Value v = json::Value::object();
  v["count"] = count;
  v["occurrence"] = occurrence;
  v["done_at"] = done_at;
  return v;
}

// ------------------------------------------------------------- identity

std::string Store::successor_id(std::string_view id) const {
  // Only the item's id and creation time go in, never the current time, so the id can be worked
  // out again whenever the successor is looked for.
  const std::int64_t ts = created_at(id);
  return ids::new_id(static_cast<std::uint64_t>(ts), 1, ids::device_bits("next:" + std::string(id)));
}

// The derived id alone proves nothing, as it can be computed for an item that has no successor.
// The entity must also link back to `id` through its "previous" value and must not be deleted.
std::optional<std::string> Store::live_successor(std::string_view id) const {
  std::string s = successor_id(id);
  auto back = previous_occurrence(s);
  if (!back || *back != id || is_deleted(s)) return std::nullopt;
  return s;
}

// ------------------------------------------------------------- execution

Store::Execution Store::execution(std::string_view id) const {
  // Reads the separate "prompt" and "script" values first and falls back to an older form, in
  // which the "executor" object itself carried the prompt or the script. An executor that cannot
  // be read leaves the default in place.
  Execution out;
  const json::Value* legacy_script = nullptr;
  const json::Value* legacy_prompt = nullptr;
  if (const json::Value* e = value_of(id, "executor"); e && !e->is_null()) {
    auto type = e->is_object() ? e->find("type") : e->end();
    const bool typed = e->is_object() && type != e->end() && type->is_string();
    if (typed && *type == "code") {
      // The object is kept as a source for the script only; out.executor stays at its default.
      legacy_script = e;
    } else if (typed && *type == "prompt") {
      out.executor = Executor::agent();
      legacy_prompt = e;
    } else if (auto x = read_value<Executor>(*e)) {
      out.executor = *x;
    }
  }
  auto prompt_text = [](const json::Value& v) -> std::optional<std::string> {
    const std::string& t = v.get_ref<const std::string&>();
    // A prompt of nothing but white space counts as no prompt; otherwise the text is returned
    // untrimmed.
    if (t.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
    return t;
  };
  // Any stored "prompt" value, even a null or a blank one, shuts out the older form, so a prompt
  // that was cleared does not come back from the executor object.
  if (const json::Value* p = value_of(id, "prompt")) {
    if (p->is_string()) out.prompt = prompt_text(*p);
  } else if (legacy_prompt) {
    auto m = legacy_prompt->find("prompt");
    if (m != legacy_prompt->end() && m->is_string()) out.prompt = prompt_text(*m);
  }
  if (const json::Value* s = value_of(id, "script"))
    out.script = read_value<Script>(*s);
  else if (legacy_script)
    out.script = read_value<Script>(*legacy_script);
  return out;
}

std::optional<Script> Store::execution_part(std::string_view id) const { return execution(id).script; }

// ------------------------------------------------------------- live items of a series

std::optional<std::string> Store::migration_active_seen(std::string_view x, std::set<std::string>& visited) const {
  // Links between items come from synced facts and may form a loop; an item met twice ends that
  // path.
  if (!visited.insert(std::string(x)).second) return std::nullopt;
  const bool deleted = is_deleted(x);
  // The walk stops at the first item that is live, not closed and still has a rule. Everything
  // else is passed through, closed and deleted items included.
  if (!deleted && status_group(x) != StatusGroup::Closed && recurrence_of(x)) return std::string(x);
  const std::string s = successor_id(x);
  if (auto back = previous_occurrence(s); back && *back == x)
    if (auto r = migration_active_seen(s, visited)) return r;
  // Only a deleted item is followed as a former template, and only after its own chain of
  // successors has led nowhere.
  if (deleted)
    if (auto h = migrated_head(x)) return migration_active_seen(*h, visited);
  return std::nullopt;
}

std::optional<std::string> Store::migration_active(std::string_view id) const {
  std::set<std::string> visited;
  return migration_active_seen(id, visited);
}

// Takes in the facts from `processed` onwards. Entries are only ever added, so an entity stays
// listed after its link or rule was cleared; readers must check the current value themselves.
void SeriesIndex::add(const FactLog& log) {
  for (; processed < log.size(); ++processed) {
    const Fact& f = log.at(processed);
    if (f.a == "instance_of") {
      if (!f.v.is_string()) continue;
      auto& list = former[f.v.get<std::string>()];
      // An entity may name the same template in several facts but is listed once.
      if (std::find(list.begin(), list.end(), f.e) == list.end()) list.push_back(f.e);
    } else if (f.a == "previous") {
      previous.insert(f.e);
    } else if (f.a == "recurrence") {
      recurring.insert(f.e);
    }
  }
  version = log.version();
}

std::shared_ptr<const SeriesIndex> Store::series_index() const {
  std::lock_guard<std::mutex> lock(series_mu_);
  // The version has to match, not just the size, since the log can change without growing.
  if (series_ && series_->version == log_.version()) return series_;
  // Facts only appended since: take in the new ones; anything else (an
  // eviction, a rollback) starts over.
  const bool appended = series_ && log_.size() >= series_->processed &&
                        log_.version() - series_->version == log_.size() - series_->processed;
  // Extends a copy, because callers may still hold the previous index through their shared
  // pointer. If the size went from 100 to 103 and the version from 10 to 13, both grew by 3 and
  // only three facts are read; if the version grew by 4, the index is rebuilt from the first fact.
  auto next = appended ? std::make_shared<SeriesIndex>(*series_) : std::make_shared<SeriesIndex>();
  next->add(log_);
  series_ = std::move(next);
  return series_;
}

// Finds the item that stands for the series of a former template: the live one with the highest
// rank among those that once named it. Equal ranks are settled by the greater id, so the choice
// does not depend on the order of the facts.
std::optional<std::string> Store::migrated_head_seen(std::string_view t, std::set<std::string>& visited) const {
  if (!visited.insert(std::string(t)).second) return std::nullopt;
  const std::shared_ptr<const SeriesIndex> index = series_index();
  auto it = index->former.find(t);
  if (it == index->former.end()) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::string>> candidates;
  // Items that still carry a text link are ordinary instances of the template and are left out;
  // only those whose link was cleared qualify.
  for (const std::string& id : it->second)
    if (!is_text(value_of(id, "instance_of"))) candidates.emplace_back(rank32(*this, id), id);
  std::sort(candidates.begin(), candidates.end());
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
    if (!is_deleted(c->second)) return c->second;
    // A deleted candidate may itself have been a template, so its own followers are tried before
    // the next lower rank.
    if (auto r = migrated_head_seen(c->second, visited)) return r;
  }
  return std::nullopt;
}

std::optional<std::string> Store::migrated_head(std::string_view id) const {
  std::set<std::string> visited;
  return migrated_head_seen(id, visited);
}

std::map<std::string, std::vector<Store::OpenOccurrence>> Store::open_occurrences_by_series() const {
  std::map<std::string, std::vector<OpenOccurrence>> out;
  // Only an entity that carried a rule can chain; in id order, as the log's.
  const std::shared_ptr<const SeriesIndex> index = series_index();
  for (const std::string& e : index->recurring) {
    // The index remembers past rules too, so each entity is tested again for what it is now.
    if (!is_item(e) || is_deleted(e) || !chains(e) || status_group(e) == StatusGroup::Closed || !archive_loaded(e))
      continue;
    auto key = series_key(e);
    if (!key) continue;
    out[*key].push_back(OpenOccurrence{rank32(*this, e), created_at(e), std::string(e)});
  }
  return out;
}

// ------------------------------------------------------------- history

std::optional<Store::Prior> Store::prior_of(std::string_view id) const {
  const json::Value* p = value_of(id, "series_prior");
  if (!p || !p->is_object()) return std::nullopt;
  auto c = p->find("count");
  auto o = p->find("occurrence");
  auto d = p->find("done_at");
  if (c == p->end() || o == p->end() || d == p->end()) return std::nullopt;
  auto count = uint64_of(*c);
  auto occ = as_i64(*o);
  auto done = as_i64(*d);
  // A partly readable record counts as none, and so does a count of 0, which would claim a history
  // without any completion.
  if (!count || *count == 0 || !occ || !done) return std::nullopt;
  return Prior{*count, *occ, *done};
}

std::optional<Store::Prior> Store::prior_after(std::string_view id) const {
  auto [list, extra] = series_completions(id);
  if (list.empty()) return std::nullopt;
  // `extra` adds the completions that the list does not hold: 3 listed and 5 extra give a count of
  // 8.
  Prior p{list.size() + extra, list.front().occurrence, list.front().done_at};
  for (const Completion& c : list) {
    p.occurrence = std::max(p.occurrence, c.occurrence);
    p.done_at = std::max(p.done_at, c.done_at);
  }
  return p;
}

// Merges the completions and inherited histories of `ids` into one record, leaving out what
// `active` holds as completions of its own. Occurrences are the map's keys, so one completed on
// two items counts once, with the done_at met first.
std::optional<Store::Prior> Store::migration_prior(const std::vector<std::string>& ids, std::string_view active) const {
  std::map<std::int64_t, std::int64_t> m;
  std::vector<std::pair<std::uint64_t, std::int64_t>> priors;
  for (const std::string& id : ids) {
    for (const Completion& c : completions_of(id)) m.emplace(c.occurrence, c.done_at);
    if (auto p = prior_of(id)) {
      priors.emplace_back(p->count, p->occurrence);
      m.emplace(p->occurrence, p->done_at);
    }
  }
  std::uint64_t total = m.size();
  for (const auto& [n, o] : priors) {
    // A prior of n completions up to occurrence o, plus the known ones after o, is a lower bound
    // for the total. With occurrences 10, 20 and 30 known and a prior of 5 at 10, that is 5 + 2 =
    // 7, more than the 3 in the map. Taking the largest bound, not the sum, keeps overlapping
    // histories from being counted twice.
    const auto later = static_cast<std::uint64_t>(std::distance(m.upper_bound(o), m.end()));
    total = std::max(total, n + later);
  }
  for (const Completion& c : completions_of(active)) {
    auto it = m.find(c.occurrence);
    if (it == m.end()) continue;
    // The active item counts its own completions itself. If it completed 30 in the example above,
    // the record becomes 6 completions with 20 as the last occurrence.
    m.erase(it);
    if (total > 0) --total;
  }
  if (m.empty()) return std::nullopt;
  Prior out{total, m.rbegin()->first, m.begin()->second};
  for (const auto& kv : m) out.done_at = std::max(out.done_at, kv.second);
  return out;
}

Result<void> Store::fold_prior(const std::vector<std::string>& others, std::string_view survivor) {
  std::vector<std::string> list;
  for (const std::string& o : others)
    if (o != survivor) list.push_back(o);
  // The survivor's own prior must take part, or the write below would replace it and lose its
  // count. Folding the same items again does not raise the total.
  list.emplace_back(survivor);
  auto p = migration_prior(list, survivor);
  if (!p) return {};
  json::Value v = p->to_json();
  // Skips the write when it would not change the winning value, so a repeated fold adds no fact.
  if (!changes_winner(log_, survivor, "series_prior", v)) return {};
  return w1(survivor, "series_prior", std::move(v));
}

// ------------------------------------------------------------- rule edits

bool Store::is_rule_copy(const Fact& fact) const {
  if (fact.a == "rule_from") return true;
  if (fact.a != "recurrence") return false;
  // A rule written together with a "previous" or "rule_from" link, at the same time and on the
  // same device, was carried over from another item. A rule written later on the same item is an
  // edit of its own.
  for (const Fact& g : log_.facts_of(fact.e))
    if ((g.a == "previous" || g.a == "rule_from") && g.ts == fact.ts && g.dev == fact.dev) return true;
  return false;
}

// The strongest rule fact that was set on the item itself, or null if all its rules were copied.
// It may differ from the log's winner, which can be a copy.
const Fact* Store::own_rule_edit(std::string_view id) const {
  const Fact* best = nullptr;
  for (const Fact& f : log_.facts_of(id)) {
    if (f.a != "recurrence" || is_rule_copy(f)) continue;
    if (!best || f.beats(*best)) best = &f;
  }
  return best;
}

}  // namespace orvane
