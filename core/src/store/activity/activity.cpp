/*
 * Turns the stored facts of an entity into a list of activity entries, newest first. list_activity
 * collects the facts, and build_activity replays them from oldest to newest, comparing each with
 * the previous value of its attribute to decide whether and how something changed. For items,
 * suggestion and log entries are then merged in. Labelling runs last, over the sorted whole, so
 * that merged entries get their labels in the same way.
 */
#include "store/activity/activity.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "store/people/agent_keys.h"
#include "store/activity/item_logs.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/system.h"

namespace orvane {
namespace {

// Attributes an item keeps for its own workings, not changes anyone made:
// the lock's end and session, what a run cost, list order, series links.
bool bookkeeping(std::string_view attr) {
  static const std::set<std::string_view> kHidden = {"lock_until",       "lock_session", "run_usage",
                                                     "occurrence_start", "instance_of",  "template",
                                                     "occurrence",       "previous",     "series_prior",
                                                     "result"};
  return kHidden.count(attr) > 0 || attr.starts_with("order/");
}

bool is_true(const json::Value& v) { return v.is_boolean() && v.get<bool>(); }

// The order of the tests matters. "completion/..." holds a slash, so it must be caught before the
// keyed test, which would report a true value as Added.
ActivityKind kind_of_change(std::string_view attr, const json::Value* before, const json::Value& now) {
  if (attr == "status") return ActivityKind::StatusChanged;
  // Restoring an item writes a value other than true, which is reported as a plain change.
  if (attr == "deleted") return is_true(now) ? ActivityKind::Deleted : ActivityKind::Changed;
  if (attr.starts_with("completion/")) return ActivityKind::OccurrenceCompleted;
  if (attr == "lock_by")
    return now.is_string() && !now.get_ref<const std::string&>().empty() ? ActivityKind::Locked : ActivityKind::Unlocked;
  // Any value but an object, null included, ends the snooze.
  if (attr == "snooze") return now.is_object() ? ActivityKind::Snoozed : ActivityKind::Woken;
  if (attr == "last_run") return ActivityKind::Ran;
  // A keyed member (tag/, project/, context/, blocked_by/ ...) is added or taken away.
  if (attr.find('/') != std::string_view::npos && (now.is_boolean() || now.is_null()) &&
      (!before || before->is_boolean() || before->is_null()))
    return is_true(now) ? ActivityKind::Added : ActivityKind::Removed;
  return ActivityKind::Changed;
}

}  // namespace

// In Item mode bookkeeping attributes are left out unless `extra` names them; Entity mode shows
// all attributes.
std::vector<ActivityEntry> activity::build_activity(const Store& store, const std::vector<const Fact*>& facts,
                                                    Mode mode, const std::vector<std::string>& extra) {
  std::vector<const Fact*> ordered = facts;
  std::stable_sort(ordered.begin(), ordered.end(), [](const Fact* a, const Fact* b) { return older(*a, *b); });
  // Holds views and pointers into the facts, which must stay alive and unmoved until the loop
  // ends.
  std::map<std::string_view, const json::Value*> last;
  std::vector<ActivityEntry> out;
  bool created = false;
  for (const Fact* f : ordered) {
    const std::string_view attr = f->a.view();
    const bool shown = mode == Mode::Entity || !bookkeeping(attr) ||
                       std::find(extra.begin(), extra.end(), attr) != extra.end();
    auto seen = last.find(attr);
    const json::Value* before = seen == last.end() ? nullptr : seen->second;
    // Done after `before` is taken, or each fact would be compared with itself.
    last[attr] = &f->v.get();
    if (!shown) continue;
    // Skips a fact that repeats the last value, and a first fact that is null. The statuses
    // "open", "open", "done" give two entries: one without an old value, then "open" to "done".
    if (before ? json::equal(*before, f->v) : f->v.is_null()) continue;
    ActivityEntry e;
    if (attr == "kind") {
      // Only the first "kind" fact makes an entry; a later change of kind is dropped.
      if (created) continue;
      created = true;
      e.kind = ActivityKind::Created;
    } else {
      e.kind = kind_of_change(attr, before, f->v);
    }
    e.author = f->by.str();
    e.timestamp = f->ts;
    e.field = std::string(attr);
    // A value set again after being cleared to null has no old value, just like a first one.
    if (before && !before->is_null()) e.old_value = *before;
    e.new_value = f->v;
    e.access_point = "access_point:" + f->dev.str();
    if (f->ses) e.session = f->ses->str();
    if (f->bat) e.batch = f->bat->str();
    e.author_kind = participants::participant_type(store, e.author);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The shortest prefix of the device id, from 8 characters, that no other
// device of the log starts with; the whole id when none is.
std::string device_label(const Store& store, std::string_view device) {
  // Byte offsets of the character ends, so that a prefix cannot cut a multi-byte character in two.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < device.size();) {
    next_scalar(device, i);
    ends.push_back(i);
  }
  // With devices "abcdefgh1" and "abcdefgh2" the first eight characters are shared, so the label
  // grows to nine. An id shorter than eight starts at its full length.
  for (std::size_t n = std::min<std::size_t>(8, ends.size());; ++n) {
    const std::string_view prefix = device.substr(0, n == 0 ? 0 : ends[n - 1]);
    bool shared = false;
    for (const auto& [other, top] : store.log().tops())
      if (other != device && std::string_view(other).starts_with(prefix)) shared = true;
    // The second test ends the loop when another id begins with this whole id.
    if (!shared || n >= ends.size()) return std::string(prefix);
  }
}

}  // namespace

void activity::label_activity(const Store& store, std::vector<ActivityEntry>& entries) {
  std::map<std::string, std::string> point_labels;
  std::map<std::string, std::string> key_names;
  bool keys_read = false;
  for (ActivityEntry& e : entries) {
    // Each access point is worked out once per call, as device_label may scan the devices of the
    // log several times.
    auto [at, fresh] = point_labels.try_emplace(e.access_point);
    if (fresh) {
      // An entry made elsewhere may carry no access point: no device then.
      constexpr std::string_view kPoint = "access_point:";
      const std::string_view point = e.access_point;
      const std::string_view device = point.substr(0, kPoint.size()) == kPoint ? point.substr(kPoint.size()) : point;
      auto name = reads::str_view(store, e.access_point, "name");
      at->second = name && !is_blank(*name) ? std::string(*name) : device_label(store, device);
    }
    e.access_point_label = at->second;
    if (!e.session) continue;
    const std::string session = "session:" + *e.session;
    e.session_label = reads::str_attr(store, session, "label");
    e.surface = reads::str_attr(store, session, "surface");
    e.key = reads::str_attr(store, session, "key");
    if (!e.key) continue;
    // The nodes' keys are read at most once, and only when some entry has a key. A flag is needed
    // because the map can stay empty after reading.
    if (!keys_read) {
      keys_read = true;
      // substr(5) drops "node:". If two nodes list the same key id, emplace keeps the name found
      // first.
      for (std::string_view node : store.log().entities_with_prefix("node:"))
        for (const NodeKey& k : agent_keys::node_state(store, node.substr(5), {}).keys) key_names.emplace(k.id, k.name);
    }
    if (auto k = key_names.find(*e.key); k != key_names.end()) e.key_label = k->second;
  }
}

// An id that is neither the settings nor a job must pass require_item, whose failure is returned.
Result<std::vector<ActivityEntry>> activity::list_activity(const Store& store, std::string_view id) {
  const bool item = !(id == store::system::kSettings || entities::is_kind(store, id, "job"));
  std::vector<std::string> extra;
  if (item) {
    ORV_ASSIGN(ItemType type, entities::require_item(store, id));
    // "result" counts as bookkeeping for other items, but is shown for a release step.
    if (type == ItemType::ReleaseStep) extra.emplace_back("result");
  }
  std::vector<const Fact*> facts;
  for (const Fact& f : store.log().facts_of(id)) facts.push_back(&f);
  std::vector<ActivityEntry> entries = build_activity(store, facts, item ? Mode::Item : Mode::Entity, extra);
  if (item) {
    for (ActivityEntry& e : suggestion_activity(store, id)) entries.push_back(std::move(e));
    for (std::string_view dep : store.log().dependents_of(id)) {
      if (!entities::is_kind(store, dep, "log") || entities::is_deleted(store, dep)) continue;
      // A superseded pointer stays listed: only a log that points here now counts.
      if (reads::str_view(store, dep, "item") != std::optional<std::string_view>(id)) continue;
      if (auto e = log_activity_entry(store, dep)) entries.push_back(std::move(*e));
    }
  }
  // Being stable, the sort leaves entries with equal timestamps in the order they were added: the
  // item's own changes, then suggestions, then logs.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) { return a.timestamp > b.timestamp; });
  label_activity(store, entries);
  return entries;
}

json::Value activity::to_json(const std::vector<ActivityEntry>& entries) {
  json::Value out = json::Value::array();
  for (const ActivityEntry& e : entries) out.push_back(e.to_json());
  return out;
}

}  // namespace orvane
