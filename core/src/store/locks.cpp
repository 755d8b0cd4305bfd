// Locks, snoozes and the distribution test: the write side of the
// bookkeeping around handing items out (the read side is snooze.cpp).
#include "store/serving.h"
#include "base/text.h"

namespace orvane {

namespace {

bool is_container_type(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature;
}

}  // namespace

// The entity that set_lock writes its served starts on, named after the caller's session, or after
// this device where the caller has none: callers without a session on one device share one record.
std::string Store::serve_entity(const Caller& caller) const {
  return "session:" + (caller.session() ? *caller.session() : device_);
}

// Decides for snooze whether the whole series is held back: true only for a recurring item outside
// list-system, with neither a custom_script nor an execution part.
bool Store::chains(std::string_view id) const {
  if (!recurrence_of(id)) return false;
  if (auto list = str_view(id, "list"); list && *list == "list-system") return false;
  if (str_view(id, "custom_script")) return false;
  // Who carries the item out does not matter: an assigned item has an
  // executor. Only a script keeps one item collecting its completions.
  return !execution_part(id);
}

// Outside an operation it calls itself again within one, so the lock and the session's served
// record are written together. The token returned is what release_lock accepts from a caller that
// does not own the lock.
Result<std::string> Store::set_lock(std::string_view id, std::int64_t until) {
  if (!in_operation()) return atomically([&] { return set_lock(id, until); });
  ORV_TRY(require_item(id));
  if (!served_in_series(id, served_occurrences()))
    return Error::invalid_value("lock", "not the active occurrence of its series: only that one is served");
  const std::string token = "lock:" + new_id_at(write_time());
  Rows rows;
  rows.emplace_back("lock_by", json::Value(token));
  rows.emplace_back("lock_until", json::Value(until));
  // Without a session name a null is written, so the name from an earlier lock does not stay
  // beside the new token.
  const auto& session_name = caller_->session_name();
  rows.emplace_back("lock_session", session_name ? json::Value(*session_name) : json::Value());
  ORV_TRY(write(id, std::move(rows)));

  std::optional<std::int64_t> start;
  if (auto occ = occurrence_to_complete(id))
    start = occ->start;
  else
    start = instance_occurrence_start(id);
  // An item with neither an occurrence to complete nor an instance start is locked without a
  // served record.
  if (start) {
    json::Value served = json::Value::object();
    served["start"] = *start;
    Rows session_rows;
    session_rows.emplace_back("kind", json::Value("session"));
    session_rows.emplace_back("served:" + std::string(id), std::move(served));
    ORV_TRY(write(serve_entity(*caller_), std::move(session_rows)));
  }
  // Reached only once the writes have succeeded, since ORV_TRY returns early on an error.
  caller_->own_lock_tokens().insert(token);
  return token;
}

// Does not check who holds the lock: release_lock and snooze make that check before they call it.
Result<void> Store::clear_lock(std::string_view id) {
  if (!in_operation()) return atomically([&] { return clear_lock(id); });
  if (auto holder = str_attr(id, "lock_by"); holder && !holder->empty())
    caller_->own_lock_tokens().erase(*holder);
  Rows rows;
  rows.emplace_back("lock_by", json::Value());
  rows.emplace_back("lock_until", json::Value());
  rows.emplace_back("lock_session", json::Value());
  if (auto& usage = caller_->held_->run_usage) {
    rows.emplace_back("run_usage", std::move(*usage));
    // Moving the value out leaves the optional engaged; without the reset the next clear_lock
    // would write a moved-from usage.
    usage.reset();
  }
  return write(id, std::move(rows));
}

Result<void> Store::release_lock(std::string_view id, std::optional<std::string_view> token) {
  ORV_TRY(get_item(id));
  auto lock = lock_of(id, now());
  // Releasing an item that has no lock now succeeds and writes nothing.
  if (!lock) return {};
  if ((token && *token == lock->holder) || owns_lock(*caller_, *lock)) return clear_lock(id);
  return Error::invalid_value("lock", "locked by another access point");
}

Result<void> Store::snooze(std::string_view id, std::int64_t until, std::optional<std::string_view> reason) {
  if (!in_operation()) return atomically([&] { return snooze(id, until, reason); });
  ORV_TRY(require_item(id));
  // With now at 1000, an until of 1000 is refused and 1001 is accepted.
  if (until <= now()) return Error::invalid_value("until", "a snooze ends in the future");
  json::Value v = json::Value::object();
  v["until"] = until;
  if (reason) {
    const std::string_view t = trim_white_space(*reason);
    if (!t.empty()) v["reason"] = std::string(t);
  }
  // A chain's snooze holds back the whole series; any other occurrence
  // is put aside alone.
  if (auto occ = occurrence_to_complete(id); occ && !chains(id)) v["occurrence"] = occ->start;
  ORV_TRY(w1(id, "snooze", std::move(v)));
  // Only the caller's own lock goes with the snooze; one held by another stays.
  if (auto lock = lock_of(id, now()); lock && owns_lock(*caller_, *lock)) ORV_TRY(clear_lock(id));
  return {};
}

Result<void> Store::wake(std::string_view id) {
  ORV_TRY(require_item(id));
  if (!snooze_of(id, now())) return {};
  return w1(id, "snooze", json::Value());
}

bool Store::is_distributable(const Item& item) const { return is_distributable_at(item, now()); }

bool Store::is_distributable_at(const Item& item, std::int64_t now) const {
  if (is_container_type(item.type)) return false;
  if (status_group(item.id) != StatusGroup::Active) return false;
  if (!item.available) return false;
  if (item.template_) return false;
  const bool dated_by_availability = item.when.available.has_value();
  // After a completion the item waits for its next occurrence to start, and is held back if there
  // is none. An availability date turns off both this test and the due test below.
  if (item.recurrence && !item.completions.empty() && !dated_by_availability) {
    if (!item.next_occurrence || item.next_occurrence->start > now) return false;
  }
  // An instance with a non-zero occurrence and a known due start of 2000 is refused at 1500 and
  // passes this test at 2000; one whose due is not known passes too.
  if (!dated_by_availability && item.occurrence && *item.occurrence != 0) {
    const time::Resolution due = resolve_time(item.id, time::Output::Due);
    if (due.state == time::Resolution::State::Known && due.start > now) return false;
  }
  if (item.blocked || !item.open_decisions.empty()) return false;
  if (item.retry_at && now < *item.retry_at) return false;
  return true;
}

}  // namespace orvane
