// Recurring instances: the occurrence helpers, and the repair pass that
// turns templates of the older model into chains, carries rule changes
// along chains and merges series that concurrent writers split.
//
// The pass stamps its facts just after the facts it corrects, not at the
// clock's time, so a later change from any device still wins; and it only
// writes what differs, so a log that was repaired once stays unchanged by
// every later pass, on every device.
#include "store/time/series_repair.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "base/text.h"
#include "model/when.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/system.h"
#include "store/time/series.h"
#include "store/time/series_index.h"
#include "store/store.h"
#include "store/time/time_state.h"
#include "time/civil.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

namespace instances {

// Turns templates with instances into chains of items, then evens out rules and merges duplicates.
// ensure_recurring_instances drives the pass: it groups instances by template from the series
// index, runs migrate_template on each group in an atomic step, then calls converge_series_rules
// and merge_split_series in that order. Failures collect in the migration_errors map of the
// store's TimeState, which a new pass clears before it migrates. The helpers in `instances` reword
// values for another item or for display; local_text gives the zone's wall time, or the bare
// number when the instant has no place on the calendar.
std::string local_text(std::int64_t instant, const tz::Zone* zone) {
  const std::optional<std::int64_t> wall = zone ? tz::to_local(zone, instant) : std::optional<std::int64_t>(instant);
  if (!wall) return std::to_string(instant);
  const std::int64_t local = *wall;
  const std::int64_t day = civil::day_of(local);
  if (!civil::in_range(day)) return std::to_string(instant);
  const civil::Date d = civil::civil_from_days(day);
  const std::int64_t r = local - day * civil::kMsPerDay;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld%s", static_cast<long long>(d.year), d.month, d.day,
                static_cast<long long>(r / civil::kMsPerHour), static_cast<long long>(r / civil::kMsPerMinute % 60),
                zone ? "" : " UTC");
  return buf;
}

// Replaces the reference only if it names `from`; any other value comes back unchanged. The object
// is copied first, so its other fields, such as an offset, survive.
json::Value retarget(const json::Value& value, std::string_view from, std::string_view to) {
  if (!value.is_object()) return value;
  auto it = value.find("item");
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>() != from) return value;
  json::Value out = value;
  out["item"] = std::string(to);
  return out;
}

// Ties a fixed availability to the successor's own due, so it moves along with it. A start of 1000
// with an anchor of 4000 becomes an offset of -3000 from that due. Periods, starts after the
// anchor and unreadable values are only retargeted.
json::Value successor_available(std::string_view from, std::string_view to, std::int64_t anchor,
                                const json::Value& value) {
  auto when = json::read<time::When>(json::In(value));
  if (when.ok()) {
    const time::When::Fixed* fixed = when.value().as_fixed();
    if (fixed && !fixed->period && fixed->start <= anchor)
      return time::When::reference(std::string(to), time::Output::Due, fixed->start - anchor).to_json();
  }
  return retarget(value, from, to);
}

}  // namespace instances

namespace {

using TemplateMap = std::map<std::string, std::vector<std::pair<std::uint32_t, std::string>>>;

// Caps large ranks, since plain truncation would turn 4294967296 into 0 and sort the newest
// instance first.
std::uint32_t rank32(const Store& s, std::string_view id) {
  const std::uint64_t r = series::occurrence_rank(s, id).value_or(0);
  return r > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(r);
}

bool closed(const Store& s, std::string_view id) { return status::status_group(s, id) == StatusGroup::Closed; }

bool open_live(const Store& s, std::string_view id) { return !entities::is_deleted(s, id) && !closed(s, id); }

// No fact gives 0, which leaves the maximum taken in repair_write as it was.
std::int64_t winning_ts(const Store& s, std::string_view e, std::string_view a) {
  const Fact* f = s.log().winner(e, a);
  return f ? f->ts : 0;
}

// The latest fact of any of the entities a decision rests on.
std::int64_t latest_of(const Store& s, const std::vector<std::string>& ids) {
  std::int64_t out = 0;
  for (const std::string& id : ids) out = std::max(out, entities::updated_at(s, id));
  return out;
}

// One write of repair rows, one millisecond after both `basis` and the
// facts the rows replace.
Result<void> repair_write(Store& s, std::string_view e, Rows rows, std::int64_t basis) {
  std::int64_t ts = basis;
  // With a basis of 100 and a replaced fact at 250 the rows are stamped 251. All rows of one write
  // share that stamp.
  for (const Row& r : rows) ts = std::max(ts, winning_ts(s, e, r.first));
  return s.write_at(e, std::move(rows), ts + 1);
}

Result<void> repair_w1(Store& s, std::string_view e, std::string_view a, json::Value v, std::int64_t basis) {
  Rows rows;
  rows.emplace_back(std::string(a), std::move(v));
  return repair_write(s, e, std::move(rows), basis);
}

Result<void> repair_delete(Store& s, std::string_view e, std::int64_t basis) {
  // Succeeds without writing, so deleting twice adds no second fact.
  if (entities::is_deleted(s, e)) return {};
  return repair_w1(s, e, "deleted", json::Value(true), basis);
}

// fold_prior, stamped as a repair.
Result<void> repair_fold(Store& s, const std::vector<std::string>& others, std::string_view survivor,
                         std::int64_t basis) {
  // The survivor is taken out of `others` and appended, so it appears once and comes last.
  std::vector<std::string> list;
  for (const std::string& o : others)
    if (o != survivor) list.push_back(o);
  list.emplace_back(survivor);
  auto p = series::migration_prior(s, list, survivor);
  if (!p) return {};
  json::Value v = p->to_json();
  // An equal value is not written again, which keeps repeated passes from growing the log.
  if (!changes_winner(s.log(), survivor, "series_prior", v)) return {};
  return repair_w1(s, survivor, "series_prior", std::move(v), basis);
}

std::string completion_key(std::int64_t occurrence) { return "completion/" + std::to_string(occurrence); }

// A cleared attribute is stored as null and counts as missing.
bool absent_or_null(const json::Value* v) { return !v || v->is_null(); }

}  // namespace

// ------------------------------------------------------------- the pass

std::vector<std::string> series_repair::ensure_recurring_instances(Store& store) {
  // The pass writes in the name of the program itself.
  Caller system = store.caller().as_author(store::system::kParticipant);
  const Store::Acting as_system = store.acting(system);

  // 1. Templates and the instances that name them.
  // Only entities that ever had an `instance_of` text can name one; the
  // former-instance index lists them without a walk over every entity.
  const std::shared_ptr<const SeriesIndex> index = series_index(store);
  // An entity that has named several templates appears in several index entries; the set visits it
  // once.
  std::set<std::string> named;
  for (const auto& entry : index->former) named.insert(entry.second.begin(), entry.second.end());
  TemplateMap templates;
  for (const std::string& e : named) {
    // Settles on a single template per entity, so an instance that changed its link joins one
    // group only.
    auto t = series::former_template(store, e);
    if (!t || !entities::is_item(store, *t)) continue;
    templates[*t].emplace_back(rank32(store, e), std::string(e));
  }

  // 2. Templates that need nothing.
  for (auto it = templates.begin(); it != templates.end();) {
    const std::string& t = it->first;
    // A deleted template is normally finished. It stays in the work list if an open instance still
    // links to it, or if its instances lead to two or more different active items.
    bool drop = entities::is_deleted(store, t);
    if (drop)
      for (const auto& entry : it->second)
        if (open_live(store, entry.second) && series::template_of(store, entry.second)) drop = false;
    if (drop) {
      // A set, because several instances of one chain can lead to the same active item, and that
      // is not a split.
      std::set<std::string> active;
      for (const auto& entry : it->second)
        if (auto a = series::migration_active(store, entry.second)) active.insert(*a);
      drop = active.size() < 2;
    }
    if (drop) {
      it = templates.erase(it);
      continue;
    }
    // Orders by occurrence rank, then id. migrate_template relies on this when it takes the first
    // entry or the first open instance.
    std::sort(it->second.begin(), it->second.end());
    ++it;
  }

  // 3.
  auto& errors = store.state<TimeState>().migration_errors;
  // Entries from an earlier pass go, so the map describes the latest pass alone.
  errors.clear();
  std::vector<std::string> migrated;
  for (const auto& entry : templates) {
    // Named references: clang 14 lambdas cannot capture structured bindings.
    const std::string& t = entry.first;
    const auto& list = entry.second;
    // Each template's repair stands or goes whole.
    bool moved = false;
    auto r = store.atomically([&]() -> Result<void> {
      moved = series_repair::migrate_template(store, t, list);
      // migrate_template reports failure through the map and not through its result, so the entry
      // is turned into an error here to make the atomic step fail.
      if (auto e = errors.find(t); e != errors.end())
        return Error::journal(e->second);
      return {};
    });
    // Covers a failure of the atomic step itself. A message already recorded by migrate_template
    // is more exact and is kept.
    if (!r.ok() && !errors.count(t)) errors[t] = r.error().message();
    if (r.ok() && moved) migrated.push_back(t);
  }

  // 4. and 5.
  series_repair::converge_series_rules(store);
  series_repair::merge_split_series(store);
  return migrated;
}

const std::map<std::string, std::string>& series_repair::migration_errors(const Store& store) {
  return store.state<TimeState>().migration_errors;
}

// True means that a branch ran to its end, not that facts were written. False covers both nothing
// to do and failure; only the latter leaves an entry in migration_errors.
bool series_repair::migrate_template(Store& store, std::string_view t,
                                     const std::vector<std::pair<std::uint32_t, std::string>>& instances) {
  // Without the loaded archive the history is incomplete, so the template is left as it is, with
  // no error recorded.
  if (!archiving::archive_loaded(store, t)) return false;
  const std::string tid(t);
  auto fail = [&](const Error& e) {
    store.state<TimeState>().migration_errors[tid] = e.message();
    return false;
  };

  const std::vector<Completion> done = series::completions_of(store, t);
  // The head is looked up only for a deleted template. It then joins the entries, so it takes part
  // in the handover of completions.
  const std::optional<std::string> h = entities::is_deleted(store, t) ? series::migrated_head(store, t) : std::nullopt;
  auto entries = instances;
  if (h) {
    entries.emplace_back(rank32(store, *h), *h);
    std::sort(entries.begin(), entries.end());
  }
  std::vector<std::string> involved{tid};
  for (const auto& e : entries) involved.push_back(e.second);
  const std::optional<std::string> a = h ? series::migration_active(store, *h) : std::nullopt;
  if (a) involved.push_back(*a);
  // Taken once, before the first write; computed later, it would include the stamps of this
  // repair's own facts.
  const std::int64_t basis = latest_of(store, involved);

  // Completions on closed instances, then those no instance stands for.
  for (const auto& entry : entries) {
    const std::string& x = entry.second;
    auto s = series::instance_occurrence_start(store, x);
    if (!s || !closed(store, x)) continue;
    const std::string k = completion_key(*s);
    const json::Value* tv = reads::value_of(store, t, k);
    // Copies the template's completion only where the instance has none of its own.
    if (absent_or_null(tv) || !absent_or_null(reads::value_of(store, x, k))) continue;
    if (auto r = repair_w1(store, x, k, *tv, basis); !r.ok()) return fail(r.error());
  }
  if (!entries.empty()) {
    // The entries are sorted, so this is the one with the lowest rank; it takes over completions
    // whose start matches no entry.
    const std::string& first = entries.front().second;
    for (const Completion& c : done) {
      const bool matched = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        auto s = series::instance_occurrence_start(store, e.second);
        return s && *s == c.occurrence;
      });
      if (matched) continue;
      const std::string k = completion_key(c.occurrence);
      if (!absent_or_null(reads::value_of(store, first, k))) continue;
      // Built from the parsed completion, so only done_at is carried, whereas the copy above takes
      // the whole value.
      json::Value v = json::Value::object();
      v["done_at"] = c.done_at;
      if (auto r = repair_w1(store, first, k, std::move(v), basis); !r.ok()) return fail(r.error());
    }
  }

  // Migrated before, and its chain lives on: fold into the live item.
  if (h && a) {
    // Gathers the instances, the active items they lead to, the template, its head and the live
    // item, so that the prior covers each of these branches.
    std::vector<std::string> ids;
    for (const auto& i : instances) ids.push_back(i.second);
    for (const auto& i : instances)
      if (auto b = series::migration_active(store, i.second)) ids.push_back(*b);
    ids.push_back(tid);
    ids.push_back(*h);
    ids.push_back(*a);
    if (auto p = series::migration_prior(store, ids, *a)) {
      json::Value v = p->to_json();
      if (changes_winner(store.log(), *a, "series_prior", v))
        if (auto r = repair_w1(store, *a, "series_prior", std::move(v), basis); !r.ok()) return fail(r.error());
    }
    for (const auto& i : instances) {
      // Follows the instance to the active item of its chain, or takes the instance itself if
      // there is none. Whatever is open besides the live item is deleted.
      const std::string b = series::migration_active(store, i.second).value_or(i.second);
      if (b == *a || !open_live(store, b)) continue;
      if (auto r = repair_delete(store, b, basis); !r.ok()) return fail(r.error());
    }
    return true;
  }

  // The surviving instance.
  const std::pair<std::uint32_t, std::string>* survivor = nullptr;
  // The first open instance in rank order survives.
  for (const auto& i : instances)
    if (open_live(store, i.second)) {
      survivor = &i;
      break;
    }
  if (!survivor) {
    // With no open instance, a template that is still open is left alone and only a closed one is
    // deleted.
    if (!closed(store, t)) return false;
    // Only when it is not deleted yet: a pass that wrote it anyway would
    // append one more fact on every intake of new facts.
    if (auto r = repair_delete(store, t, basis); !r.ok()) return fail(r.error());
    return true;
  }
  const std::string& l = survivor->second;

  // The survivor's changes are collected and written together, so they share one stamp.
  Rows rows;
  for (const char* attr : {"recurrence", "due", "available"}) {
    const Fact* src = store.log().winner(t, attr);
    // If a head exists, the fact that beats the other is the source, so an edit made on either
    // side is respected.
    if (h)
      if (const Fact* hf = store.log().winner(*h, attr); hf && (!src || hf->beats(*src))) src = hf;
    if (!src || src->v.is_null()) continue;
    // src->e is the entity the fact came from, template or head. A value that refers to that
    // entity itself now refers to the survivor.
    rows.emplace_back(attr, instances::retarget(src->v, src->e, l));
  }
  for (const char* attr : {"description", "prompt"}) {
    const json::Value* lv = reads::value_of(store, l, attr);
    // Text is filled in only where the survivor's is missing or blank, so wording entered on the
    // instance stays.
    const bool empty = absent_or_null(lv) || (lv->is_string() && is_blank(lv->get_ref<const std::string&>()));
    const json::Value* tv = reads::value_of(store, t, attr);
    if (empty && !absent_or_null(tv)) rows.emplace_back(attr, *tv);
  }
  for (const auto& af : store.log().attrs_with_prefix(t, "alert/")) {
    if (af.attr.substr(0, 6) != "alert/") break;
    // Only alerts that are switched on are handed over.
    if (af.fact.v.is_boolean() && af.fact.v.get<bool>()) rows.emplace_back(std::string(af.attr), json::Value(true));
  }
  if (auto p = series::prior_after(store, h ? std::string_view(*h) : t))
    rows.emplace_back("series_prior", p->to_json());
  // Null clears the link, so template_of finds nothing, while former_template still sees the old
  // fact and the series key is kept.
  rows.emplace_back("instance_of", json::Value());
  // Rows that would not change the current value are dropped, so a later pass finds nothing to
  // write.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const Row& r) { return !changes_winner(store.log(), l, r.first, r.second); }),
             rows.end());
  if (!rows.empty())
    if (auto r = repair_write(store, l, std::move(rows), basis); !r.ok()) return fail(r.error());
  if (auto r = repair_delete(store, t, basis); !r.ok()) return fail(r.error());
  // Closed instances are skipped and stay as history; just the other open ones go.
  for (const auto& i : instances) {
    if (i.second == l || !open_live(store, i.second)) continue;
    if (auto r = repair_delete(store, i.second, basis); !r.ok()) return fail(r.error());
  }
  return true;
}

void series_repair::converge_series_rules(Store& store) {
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> triples;
  const std::shared_ptr<const SeriesIndex> index = series_index(store);
  for (const std::string& b : index->previous) {
    auto a = series::previous_occurrence(store, b);
    // A pair counts only if b is the very successor derived from a, b is not deleted, a is closed
    // and both archives are loaded.
    if (!a || series::successor_id(store, *a) != b || entities::is_deleted(store, b) || !closed(store, *a) ||
        !archiving::archive_loaded(store, b) || !archiving::archive_loaded(store, *a))
      continue;
    triples.emplace_back(rank32(store, b), std::string(b), *a);
  }
  // Lower ranks go first, so a rule travels the whole chain in one pass: rank 2 takes it from rank
  // 1 before rank 3 reads rank 2.
  std::sort(triples.begin(), triples.end());
  for (const auto& [rank, b, a] : triples) {
    const Fact* rule = store.log().winner(a, "recurrence");
    if (!rule || rule->v.is_null()) continue;
    const Fact* ob = series::own_rule_edit(store, b);
    const Fact* oa = series::own_rule_edit(store, a);
    // An edit made on b itself stands unless an edit on a beats it; otherwise b takes a's current
    // rule.
    const json::Value target = ob && (!oa || ob->beats(*oa)) ? ob->v : rule->v;
    if (!changes_winner(store.log(), b, "recurrence", target)) continue;
    Rows rows;
    rows.emplace_back("recurrence", target);
    rows.emplace_back("rule_from", json::Value(a));
    // The basis is the time of the rule being carried, not b's latest change, so unrelated edits
    // on b do not push the stamp forward.
    if (auto r = repair_write(store, b, std::move(rows), rule->ts); !r.ok()) {
      store.state<TimeState>().migration_errors["series rules"] = r.error().message();
      // The first failure ends the step; pairs already written keep their rules.
      return;
    }
  }
}

void series_repair::merge_split_series(Store& store) {
  for (auto& [key, group] : series::open_occurrences_by_series(store)) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    // After the sort the greatest entry is last, and it survives; the others are folded into it.
    const std::string survivor = group.back().id;
    std::vector<std::string> others;
    for (std::size_t i = 0; i + 1 < group.size(); ++i) others.push_back(group[i].id);
    std::vector<std::string> involved = others;
    involved.push_back(survivor);
    const std::int64_t basis = latest_of(store, involved);
    auto r = store.atomically([&]() -> Result<void> {
      // Folding comes before deleting, so the prior is worked out while the others still stand.
      // The atomic step keeps a failed fold from leaving deletions behind.
      ORV_TRY(repair_fold(store, others, survivor, basis));
      for (const std::string& o : others) ORV_TRY(repair_delete(store, o, basis));
      return {};
    });
    if (!r.ok()) {
      store.state<TimeState>().migration_errors["split series"] = r.error().message();
      return;
    }
  }
}

}  // namespace orvane
