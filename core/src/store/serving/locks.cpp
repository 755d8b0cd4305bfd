// Locks, snoozes and the run history of items: what the item view and
// the serving operations read, and the writes that take, release and
// snooze.
#include "store/serving/locks.h"

#include <algorithm>

#include "base/text.h"
#include "log/short_id.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace {

using json::as_i64;
}

namespace {

// One step of an item's history as run_state replays it. `ok` and `message` carry meaning for a
// Result and `end` for a Lock; the other kinds leave them at their defaults.
struct RunEvent {
  enum Kind { Result, Lock, Release, Closing };
  RunEvent(Kind k, std::int64_t t) : kind(k), at(t) {}
  Kind kind;
  std::int64_t at;
  bool ok = false;
  std::string message;
  std::int64_t end = 0;  // Lock
};

// What the replay of the events yields: a finished run or a closing. With `reset` true the entry
// ends the failure streak whatever `ok` says, which is how a closing is stored with `ok` false and
// still does not count as a failure.
struct RunResult {
  std::int64_t at;
  bool reset;
  bool ok;
  std::string message;
};

}  // namespace

// Called outside an operation, it wraps itself in atomically and runs again inside, so the lock
// facts and the served occurrence are written together or not at all. It does not look at a lock
// already there: the new holder simply replaces the old one, so a caller that must respect
// another's lock has to ask lock_of first.
Result<std::string> locks::set_lock(Store& store, std::string_view id, std::int64_t until) {
  if (!store.in_operation()) return store.atomically([&] { return locks::set_lock(store, id, until); });
  ORV_TRY(entities::require_item(store, id));
  // Only an item of a series needs the occurrences served, a walk of
  // every live item.
  if (series::series_key(store, id) && !series::served_in_series(store, id, series::served_occurrences(store)))
    return Error::invalid_value("lock", "not the active occurrence of its series: only that one is served");
  const std::string token = "lock:" + store.new_id_at(store.write_time());
  // The three lock facts go out in one write. run_state pairs a `lock_by` with the `lock_until` of
  // the same time and device, so splitting them over two writes could leave a lock without its end
  // in the run history.
  Rows rows;
  rows.emplace_back("lock_by", json::Value(token));
  rows.emplace_back("lock_until", json::Value(until));
  const auto& session_name = store.caller_mut().session_name();
  // Null is written when the caller has no session name; leaving the row out would let the name
  // from an earlier lock show on this one.
  rows.emplace_back("lock_session", session_name ? json::Value(*session_name) : json::Value());
  ORV_TRY(store.write(id, std::move(rows)));

  // The occurrence being served is the one waiting to be completed or, when there is none, the one
  // this item stands for as an instance of a series. An item with neither gets its lock and no
  // served row.
  std::optional<std::int64_t> start;
  if (auto occ = series::occurrence_to_complete(store, id))
    start = occ->start;
  else
    start = series::instance_occurrence_start(store, id);
  if (start) {
    json::Value served = json::Value::object();
    served["start"] = *start;
    // The caller's session entity remembers which occurrence was handed out. The item's id is part
    // of the key, so one session keeps a row for each item it was served, and locking the same
    // item again replaces that item's start.
    Rows session_rows;
    session_rows.emplace_back("kind", json::Value("session"));
    session_rows.emplace_back("served:" + std::string(id), std::move(served));
    ORV_TRY(store.write(serving::serve_entity(store, store.caller_mut()), std::move(session_rows)));
  }
  // Added after the writes, so a write that fails returns before the caller counts the token as
  // its own. owns_lock looks in this set first.
  store.caller_mut().own_lock_tokens().insert(token);
  return token;
}

// Ends the lock by writing null to its three facts; the null `lock_by` is what run_state reads as
// a release. It does not check who holds the lock or whether it still runs: release_lock, snooze
// and report_run settle that with lock_of and owns_lock before they call it.
Result<void> locks::clear_lock(Store& store, std::string_view id) {
  if (!store.in_operation()) return store.atomically([&] { return locks::clear_lock(store, id); });
  // The holder is read before the facts are cleared, because afterwards the token to drop from the
  // caller's set could no longer be found.
  if (auto holder = reads::str_attr(store, id, "lock_by"); holder && !holder->empty())
    store.caller_mut().own_lock_tokens().erase(*holder);
  Rows rows;
  rows.emplace_back("lock_by", json::Value());
  rows.emplace_back("lock_until", json::Value());
  rows.emplace_back("lock_session", json::Value());
  // The pending usage is taken from the caller, not just read, so it is written on the item whose
  // lock ends here. Without any pending usage the item's `run_usage` stays as it was.
  if (auto usage = store.caller_mut().take_pending_run_usage()) rows.emplace_back("run_usage", std::move(*usage));
  return store.write(id, std::move(rows));
}

// An unknown item is an error, but an item without an active lock is a success, so releasing twice
// does no harm. An expired lock counts as none: its facts stay in place and nothing is written. A
// token that matches the holder is enough, even for a caller that owns_lock would turn down.
Result<void> locks::release_lock(Store& store, std::string_view id, std::optional<std::string_view> token) {
  ORV_TRY(store.get_item(id));
  auto lock = locks::lock_of(store, id, store.now());
  if (!lock) return {};
  if ((token && *token == lock->holder) || locks::owns_lock(store, store.caller_mut(), *lock))
    return locks::clear_lock(store, id);
  return Error::invalid_value("lock", "locked by another access point");
}

// Puts the item aside until `until` and gives back the caller's own lock, both in one operation,
// so the item cannot end up snoozed with that lock still held because the second write failed.
Result<void> locks::snooze(Store& store, std::string_view id, std::int64_t until,
                           std::optional<std::string_view> reason) {
  if (!store.in_operation()) return store.atomically([&] { return locks::snooze(store, id, until, reason); });
  ORV_TRY(entities::require_item(store, id));
  // The end must lie strictly after now, the same bound snooze_of uses: with now at 1000, an
  // `until` of 1000 is refused and 1001 is accepted.
  if (until <= store.now()) return Error::invalid_value("until", "a snooze ends in the future");
  json::Value v = json::Value::object();
  v["until"] = until;
  if (reason) {
    // A reason of nothing but white space is left out, so "  " is stored as no reason and "
    // waiting " as "waiting".
    const std::string_view t = trim_white_space(*reason);
    if (!t.empty()) v["reason"] = std::string(t);
  }
  // A chain's snooze holds back the whole series; any other occurrence
  // is put aside alone.
  if (auto occ = series::occurrence_to_complete(store, id); occ && !series::chains(store, id))
    v["occurrence"] = occ->start;
  ORV_TRY(store.w1(id, "snooze", std::move(v)));
  // Only an active lock the caller owns is cleared. Another session's lock outlives the snooze and
  // can still be given back by its holder.
  if (auto lock = locks::lock_of(store, id, store.now()); lock && locks::owns_lock(store, store.caller_mut(), *lock))
    ORV_TRY(locks::clear_lock(store, id));
  return {};
}

// Writes a null snooze, which snooze_of reads as none. When no snooze holds now, because it ended
// or concerned an occurrence that has passed, it succeeds without adding a fact to the log.
Result<void> locks::wake(Store& store, std::string_view id) {
  ORV_TRY(entities::require_item(store, id));
  if (!locks::snooze_of(store, id, store.now())) return {};
  return store.w1(id, "snooze", json::Value());
}

// Reads the lock as it stands at `now`, from the facts alone; nothing has to clear a lock when its
// time runs out. A missing or empty holder, or an end that is missing or not a number, means no
// lock.
std::optional<Lock> locks::lock_of(const Store& store, std::string_view id, std::int64_t now) {
  const Fact* by = store.log().winner(id, "lock_by");
  if (!by || !by->v.is_string() || by->v.get_ref<const std::string&>().empty()) return std::nullopt;
  const json::Value* until = reads::value_of(store, id, "lock_until");
  if (!until) return std::nullopt;
  auto end = as_i64(*until);
  // The end itself is outside the lock: one until 1000 holds at 999 and is gone at 1000. run_state
  // counts it as expired from that same moment.
  if (!end || !(now < *end)) return std::nullopt;
  Lock l;
  l.holder = by->v.get<std::string>();
  l.code = short_id::min_code(l.holder);
  // The device is the one that wrote `lock_by`, and owns_lock compares it with the store's own
  // device.
  l.device = by->dev;
  l.session = reads::str_attr(store, id, "lock_session");
  l.by = by->by;
  l.until = *end;
  return l;
}

// A token the caller took settles it in either mode. In session mode nothing else does, so two
// sessions on one device cannot release each other's locks; outside it, sharing the device is
// enough.
bool locks::owns_lock(const Store& store, const Caller& caller, const Lock& lock) {
  if (caller.own_lock_tokens().count(lock.holder)) return true;
  if (caller.session_mode()) return false;
  return lock.device == store.device_id();
}

// Gives the snooze that holds at `now`. A snooze tied to an occurrence ends with it, even before
// its time: if the occurrence starting at 500 was snoozed until 2000 and the series now waits on
// the one starting at 900, the result is none. A snooze without an occurrence depends on its time
// alone.
std::optional<Snooze> locks::snooze_of(const Store& store, std::string_view id, std::int64_t now) {
  const Fact* f = store.log().winner(id, "snooze");
  if (!f || !f->v.is_object()) return std::nullopt;
  const json::Value& v = f->v;
  auto u = v.find("until");
  if (u == v.end()) return std::nullopt;
  auto until = as_i64(*u);
  if (!until || !(now < *until)) return std::nullopt;
  if (auto o = v.find("occurrence"); o != v.end()) {
    if (auto occ = as_i64(*o)) {
      auto current = series::occurrence_to_complete(store, id);
      if (!current || current->start != *occ) return std::nullopt;
    }
  }
  Snooze s;
  s.until = *until;
  if (auto r = v.find("reason"); r != v.end() && r->is_string() && !is_blank(r->get_ref<const std::string&>()))
    s.reason = r->get<std::string>();
  s.by = f->by;
  s.at = f->ts;
  return s;
}

// Rebuilds the current failure streak from the item's facts: they are put in one order, turned
// into events, the events into results, and the results counted. Nothing is stored, so a new kind
// of fact that starts, ends or resets a run has to be added to the loop below to be seen.
locks::RunState locks::run_state(const Store& store, std::string_view id, std::int64_t now) {
  RunState out;
  // A failure comes from a reported run or from a lock that ran out. Without a fact of either kind
  // the streak is empty, and the item's facts need not be gathered and sorted.
  if (!store.log().winner(id, "last_run") && !store.log().winner(id, "lock_by")) return out;
  const ItemType type = entities::type_of(store, id);
  std::vector<const Fact*> facts = store.log().facts_of(id).to_vector();
  // Facts of one time from several devices are in the order sync brought
  // them, which differs from store to store: among them the device and its
  // sequence decide, so every store reads one run state from the same facts.
  auto before = [](const Fact* a, const Fact* b) {
    if (a->ts != b->ts) return a->ts < b->ts;
    if (a->dev != b->dev) return a->dev.view() < b->dev.view();
    return a->seq < b->seq;
  };
  if (!std::is_sorted(facts.begin(), facts.end(), before)) std::sort(facts.begin(), facts.end(), before);
  std::vector<RunEvent> events;
  for (const Fact* f : facts) {
    const json::Value& v = f->v;
    if (f->a == "last_run") {
      if (!v.is_object()) continue;
      RunEvent e{RunEvent::Result, f->ts};
      auto ok = v.find("ok");
      // Anything but a boolean true is a failed run, including a missing `ok`.
      e.ok = ok != v.end() && ok->is_boolean() && ok->get<bool>();
      auto m = v.find("message");
      if (m != v.end() && m->is_string()) e.message = m->get<std::string>();
      events.push_back(std::move(e));
    } else if (f->a == "lock_by") {
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
        // The three lock facts share their time and device.
        for (const Fact* g : facts) {
          if (g->a != "lock_until" || g->dev != f->dev || g->ts != f->ts) continue;
          if (auto end = as_i64(g->v)) {
            RunEvent e{RunEvent::Lock, f->ts};
            e.end = *end;
            events.push_back(std::move(e));
          }
          break;
        }
      } else {
        events.push_back(RunEvent{RunEvent::Release, f->ts});
      }
    } else if (f->a == "snooze") {
      // Snoozing ends the run without a result, so the lock open at that time cannot turn into an
      // expiry. The null written by wake adds no event.
      if (v.is_object()) events.push_back(RunEvent{RunEvent::Release, f->ts});
    } else if (f->a == "status") {
      if (!v.is_string()) continue;
      // Status names are resolved for the item's type. One that does not resolve is passed over,
      // and so is one outside the Closed group.
      auto s = statuses::resolve(type, v.get_ref<const std::string&>());
      if (s.ok() && (*s)->group == StatusGroup::Closed) events.push_back(RunEvent{RunEvent::Closing, f->ts});
    } else if (f->a.compare(0, 11, "completion/") == 0 && !v.is_null()) {
      events.push_back(RunEvent{RunEvent::Closing, f->ts});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const RunEvent& a, const RunEvent& b) { return a.at < b.at; });

  static const std::string kExpired = "the lock expired without a result";
  std::vector<RunResult> results;
  // Walks the events with at most one lock open. A lock from 100 to 160 with a result at 130 gives
  // that result alone, and so does a late result at 180, which stands in for the expiry. With a
  // release at 130 it gives nothing.
  bool open = false;  // a lock is open, ending at open_end
  std::int64_t open_end = 0;
  for (const RunEvent& e : events) {
    switch (e.kind) {
      case RunEvent::Result:
        results.push_back({e.at, false, e.ok, e.message});
        open = false;
        break;
      case RunEvent::Release:
        open = false;
        break;
      case RunEvent::Closing:
        results.push_back({e.at, true, false, {}});
        open = false;
        break;
      case RunEvent::Lock:
        // A new lock shows that the previous one ran out only if it was taken at or after that
        // end. With a lock from 100 to 160, one taken at 200 adds a failure dated 160, while one
        // taken at 150 replaces it and adds none.
        if (open && open_end <= now && e.at >= open_end) results.push_back({open_end, false, false, kExpired});
        open = true;
        open_end = e.end;
        break;
    }
  }
  // The last lock has no later event to reveal its expiry, so it is measured against `now`. While
  // it still runs it adds nothing.
  if (open && open_end <= now) results.push_back({open_end, false, false, kExpired});
  // An expiry is dated by the lock's end and not by the event that revealed it, so it can belong
  // before results already in the list. The streak below depends on time order.
  std::stable_sort(results.begin(), results.end(), [](const RunResult& a, const RunResult& b) { return a.at < b.at; });

  for (const RunResult& r : results) {
    // Counts the failures since the last success or closing. Failures at 10, 20, 30 and 40 give 4,
    // with the third at 30 and the last at 40; a success at 50 then clears every field.
    // `third_failure_at` is set when the count reaches 3 and stays put for later failures. A
    // failure reported without a message gives an empty `last_message`, not none.
    if (!r.reset && !r.ok) {
      ++out.failures;
      out.last_failure_at = r.at;
      out.last_message = r.message;
      if (out.failures == 3) out.third_failure_at = r.at;
    } else {
      out = RunState{};
    }
  }
  return out;
}

}  // namespace orvane
