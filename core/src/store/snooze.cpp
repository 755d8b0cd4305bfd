// Locks, snoozes and the run history of items, as the item view and the
// serving operations read them.
#include <algorithm>

#include "log/short_id.h"
#include "store/statuses.h"
#include "store/store.h"
#include "base/text.h"

namespace orvane {
namespace {

using json::as_i64;

}  // namespace

// Reads the winning lock facts and answers a lock only while it holds. An empty or non-string
// lock_by, a missing or unreadable lock_until, or an end already reached all give none. With
// lock_until 1000 the lock holds at 999 and is over at 1000, the same boundary at which run_state
// counts it as expired.
std::optional<Lock> Store::lock_of(std::string_view id, std::int64_t now) const {
  const Fact* by = log_.winner(id, "lock_by");
  if (!by || !by->v.is_string() || by->v.get_ref<const std::string&>().empty()) return std::nullopt;
  const json::Value* until = value_of(id, "lock_until");
  if (!until) return std::nullopt;
  auto end = as_i64(*until);
  if (!end || !(now < *end)) return std::nullopt;
  Lock l;
  l.holder = by->v.get<std::string>();
  l.code = short_id::min_code(l.holder);
  l.device = by->dev;
  l.session = str_attr(id, "lock_session");
  l.by = by->by;
  l.until = *end;
  return l;
}

// A held token is enough in any mode. Without one, a session-mode caller never owns the lock, even
// one taken on this device; other callers own a lock whose lock_by fact this device wrote.
bool Store::owns_lock(const Caller& caller, const Lock& lock) const {
  if (caller.own_lock_tokens().count(lock.holder)) return true;
  if (caller.session_mode()) return false;
  return lock.device == device_;
}

std::optional<Snooze> Store::snooze_of(std::string_view id, std::int64_t now) const {
  const Fact* f = log_.winner(id, "snooze");
  if (!f || !f->v.is_object()) return std::nullopt;
  const json::Value& v = f->v;
  auto u = v.find("until");
  if (u == v.end()) return std::nullopt;
  auto until = as_i64(*u);
  if (!until || !(now < *until)) return std::nullopt;
  // A snooze tied to an occurrence ends before its time once that occurrence is no longer the one
  // to complete. If as_i64 cannot read the occurrence, the snooze counts as not tied.
  if (auto o = v.find("occurrence"); o != v.end()) {
    if (auto occ = as_i64(*o)) {
      auto current = occurrence_to_complete(id);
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

namespace {

struct RunEvent {
  enum Kind { Result, Lock, Release, Closing };
  RunEvent(Kind k, std::int64_t t) : kind(k), at(t) {}
  Kind kind;
  std::int64_t at;
  bool ok = false;
  std::string message;
  std::int64_t end = 0;  // Lock
};

struct RunResult {
  std::int64_t at;
  bool reset;
  bool ok;
  std::string message;
};

}  // namespace

// Replays all the item's facts, not just the winners, as events in time order, turns them into
// results and counts the failures since the last success or closing. At now 500, a lock taken at
// 100 until 200 with nothing after it gives one failure at 200. With a result at 250 only that
// result counts, since it closes the lock before its expiry is noted.
Store::RunState Store::run_state(std::string_view id, std::int64_t now) const {
  RunState out;
  if (!log_.winner(id, "last_run") && !log_.winner(id, "lock_by")) return out;
  const ItemType type = type_of(id);
  std::vector<const Fact*> facts = log_.facts_of(id).to_vector();
  std::vector<RunEvent> events;
  for (const Fact* f : facts) {
    const json::Value& v = f->v;
    if (f->a == "last_run") {
      if (!v.is_object()) continue;
      RunEvent e{RunEvent::Result, f->ts};
      auto ok = v.find("ok");
      // Only a boolean true is a success; a missing or mistyped ok counts as a failure.
      e.ok = ok != v.end() && ok->is_boolean() && ok->get<bool>();
      auto m = v.find("message");
      if (m != v.end() && m->is_string()) e.message = m->get<std::string>();
      events.push_back(std::move(e));
    } else if (f->a == "lock_by") {
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
        // The three lock facts share their time and device.
        for (const Fact* g : facts) {
          // Pairs the lock with the end written alongside it, since the winning lock_until may
          // belong to a later lock. Without a pair no event is made.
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
      // Setting a snooze closes the open lock without a failure, as a release does; clearing one
      // has no effect here.
      if (v.is_object()) events.push_back(RunEvent{RunEvent::Release, f->ts});
    } else if (f->a == "status") {
      if (!v.is_string()) continue;
      auto s = statuses::resolve(type, v.get_ref<const std::string&>());
      if (s.ok() && (*s)->group == StatusGroup::Closed) events.push_back(RunEvent{RunEvent::Closing, f->ts});
    } else if (f->a.compare(0, 11, "completion/") == 0 && !v.is_null()) {
      events.push_back(RunEvent{RunEvent::Closing, f->ts});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const RunEvent& a, const RunEvent& b) { return a.at < b.at; });

  static const std::string kExpired = "the lock expired without a result";
  std::vector<RunResult> results;
  bool open = false;  // a lock is open, ending at open_end
  std::int64_t open_end = 0;
  for (const RunEvent& e : events) {
    switch (e.kind) {
      case RunEvent::Result:
        results.push_back({e.at, false, e.ok, e.message});
        open = false;
        break;
      case RunEvent::Release: open = false; break;
      case RunEvent::Closing:
        results.push_back({e.at, true, false, {}});
        open = false;
        break;
      case RunEvent::Lock:
        // The earlier lock ran out only if the new one starts at or after its end. Taking a lock
        // until 200 again at 150 just moves the end, with no failure.
        if (open && open_end <= now && e.at >= open_end) results.push_back({open_end, false, false, kExpired});
        open = true;
        open_end = e.end;
        break;
    }
  }
  if (open && open_end <= now) results.push_back({open_end, false, false, kExpired});
  std::stable_sort(results.begin(), results.end(), [](const RunResult& a, const RunResult& b) { return a.at < b.at; });

  for (const RunResult& r : results) {
    if (!r.reset && !r.ok) {
      ++out.failures;
      out.last_failure_at = r.at;
      out.last_message = r.message;
      // Set at exactly the third failure in a row, so a fourth leaves it alone; a success or
      // closing clears it with the count.
      if (out.failures == 3) out.third_failure_at = r.at;
    } else {
      out = RunState{};
    }
  }
  return out;
}

}  // namespace orvane
