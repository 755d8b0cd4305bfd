/*
 * Labels the caller's session, reads what was recorded for it, and closes items on its behalf. The
 * label and surface are facts of the entity "session:<id>", while the served starts are looked up
 * under serving::session_key. close_served_item compares the served start with the item's present
 * state, so that a session completes the occurrence it was given and not a later one. The lock
 * goes after a successful close, or when that occurrence turns out to be completed already.
 */
#include "store/serving/sessions.h"

#include "base/text.h"
#include "store/items/closing.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/time/time_resolve.h"
#include "store/items/status.h"

namespace orvane {

Result<void> sessions::label_session(Store& store, std::string_view label) {
  const auto& session = store.caller().session();
  if (!session) return {};
  const std::string entity = "session:" + *session;
  const std::string_view text = trim_white_space(label);
  json::Value value = text.empty() ? json::Value() : json::Value(std::string(text));
  const json::Value* now = reads::value_of(store, entity, "label");
  // A missing label compares as null, so blanking a session that has no label writes nothing.
  if (json::equal(now ? *now : json::Value(), value)) return {};
  Rows rows;
  // The kind goes in with the entity's first facts; later label changes leave it out.
  if (store.log().facts_of(entity).empty()) rows.emplace_back("kind", json::Value("session"));
  rows.emplace_back("label", std::move(value));
  return store.write(entity, std::move(rows));
}

std::optional<std::string> sessions::session_surface(const Store& store, std::string_view session) {
  return reads::str_attr(store, "session:" + std::string(session), "surface");
}

std::optional<std::int64_t> sessions::served_start(const Store& store, const Caller& caller, std::string_view item) {
  const json::Value* v = reads::value_of(store, serving::session_key(store, caller), "served:" + std::string(item));
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("start");
  if (it == v->end()) return std::nullopt;
  // Only a whole number that fits: 1.5 or "15" count as absent.
  return json::as_i64(*it);
}

namespace {

Error not_due() { return Error::invalid_value("occurrence", "the occurrence is not due yet"); }

// The session's own lock goes once its item needs it no longer. The item
// is closed by then, so a release that fails is no failure of the call:
// the lock runs out on its own.
void release_own_lock(Store& store, std::string_view id) {
  // Ownership is checked first, so a lock someone else holds on the item stays.
  if (auto lock = locks::lock_of(store, id, store.now()); lock && locks::owns_lock(store, store.caller(), *lock))
    [[maybe_unused]] auto released = locks::clear_lock(store, id);
}

}  // namespace

Result<void> sessions::close_served_item(Store& store, std::string_view id, status::CloseChoice choice) {
  if (!store.caller().session_mode()) return closing::close_item(store, id, choice);
  ORV_ASSIGN(Item item, store.get_item(id));
  if (status::status_group(store, id) == StatusGroup::Closed) return {};
  const std::optional<std::int64_t> served = served_start(store, store.caller(), id);
  if (item.instance_of) {
    // An instance this session was served may be closed ahead of its due time. Otherwise it is
    // refused while a known due start lies ahead; an unresolved due does not block.
    if (served != series::instance_occurrence_start(store, id)) {
      const time::Resolution due = time_resolve::resolve_time(store, id, time::Output::Due);
      if (due.state == time::Resolution::State::Known && due.start > store.now()) return not_due();
    }
  }
  if (item.recurrence) {
    if (!served) {
      if (item.next_occurrence && store.now() < item.next_occurrence->start) return not_due();
    } else {
      // Must come before the check on next_occurrence: if 1000 was served and completed and the
      // next start is 2000, a repeated call succeeds here instead of being refused as out of date.
      for (const Completion& c : item.completions) {
        if (c.occurrence != *served) continue;
        release_own_lock(store, id);
        return {};
      }
      if (!item.next_occurrence || item.next_occurrence->start != *served)
        return Error::invalid_value("occurrence", "the served occurrence is no longer current");
    }
  }
  // Closing comes first, so a failed close returns with the lock still held.
  ORV_TRY(closing::close_item(store, id, choice));
  release_own_lock(store, id);
  return {};
}

}  // namespace orvane
