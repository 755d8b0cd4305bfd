/*
 * Records what an agent reports: the outcome of a run on an item, and how far a participant's pass
 * over a domain has read. A reported run is stored as the item's `last_run` fact, which
 * locks::run_state later turns into the failure streak, and then completes the occurrence and
 * gives back the caller's lock where that applies. A finished pass is stored on the participant
 * under one key per domain, so last_pass gives the latest one. Both writes first check that their
 * item or participant exists.
 */
#include "store/serving/passes.h"

#include "base/json.h"
#include "store/items/closing.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/people/participants.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

// The run, the completion and the release of the lock go in one batch. An error in any step is
// returned from the batch at once, and the later steps do not run.
Result<void> passes::report_run(Store& store, std::string_view item, bool ok,
                                std::optional<std::string_view> message) {
  ORV_TRY(entities::require_item(store, item));
  // Read before anything is written: completing the occurrence below changes which one the series
  // waits on, and the run must name the one it was made for.
  const std::optional<Interval> occurrence = series::occurrence_to_complete(store, item);
  return store.in_batch([&]() -> Result<void> {
    json::Value run = json::Value::object();
    run["ok"] = ok;
    // Null stands for no message; run_state accepts only a string and counts such a failure with
    // an empty text.
    run["message"] = message ? json::Value(std::string(*message)) : json::Value();
    if (occurrence) run["occurrence"] = occurrence->start;
    ORV_TRY(store.w1(item, "last_run", std::move(run)));
    // A failed run leaves the occurrence open so that it can be tried again. A successful run on
    // an item with no occurrence to complete is only recorded, and closing that item is left to
    // another call.
    if (ok && occurrence) ORV_TRY(closing::close_item(store, item, status::CloseChoice::Anyway));
    // The lock is looked up afresh after the close, so one that is already gone is not cleared
    // again. A lock that belongs to someone else stays, though the run is still recorded.
    if (auto lock = locks::lock_of(store, item, store.now()); lock && locks::owns_lock(store, store.caller(), *lock))
      ORV_TRY(locks::clear_lock(store, item));
    return {};
  });
}

// `covered_until` may equal now but not pass it, since a later reader would otherwise take a
// stretch of time as read before it happened. The participant is checked before the time, so an
// unknown one is reported first.
Result<passes::LastPass> passes::finish_pass(Store& store, std::string_view participant, std::string_view domain,
                                             std::int64_t covered_until) {
  ORV_TRY(participants::require_participant(store, participant));
  const std::int64_t now = store.now();
  if (covered_until > now)
    return store::invalid("covered_until",
                          "in the future: pass the `now` that learning_context gave at the start of the pass");
  // One write time serves both as the stored `at` and as the time of the write itself, so the
  // value and its fact agree, and the returned pass is what last_pass reads back.
  const std::int64_t at = store.write_time();
  LastPass pass{at, covered_until};
  Rows rows;
  rows.emplace_back("last_pass/" + std::string(domain), json::Value{{"at", at}, {"covered_until", covered_until}});
  ORV_TRY(store.write_at(participant, std::move(rows), at));
  return pass;
}

// Gives none for a domain without a pass, and also for a stored value that is not an object or
// lacks one of its two times. A missing key reads as null and fails the number check, so a
// half-filled pass is never returned with a zero in it.
std::optional<passes::LastPass> passes::last_pass(const Store& store, std::string_view participant,
                                                  std::string_view domain) {
  const json::Value* v = reads::value_of(store, participant, "last_pass/" + std::string(domain));
  if (!v || !v->is_object()) return std::nullopt;
  auto at = json::as_i64(v->value("at", json::Value()));
  auto until = json::as_i64(v->value("covered_until", json::Value()));
  if (!at || !until) return std::nullopt;
  return LastPass{*at, *until};
}

}  // namespace orvane
