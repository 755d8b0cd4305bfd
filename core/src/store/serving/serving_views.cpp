// Serving a saved view or a queue with the lock on its first item, and the
// heartbeat, which serves the participant's chosen view or what's next.
#include <map>
#include <string>

#include "store/caller_binding.h"
#include "store/people/agent_keys.h"
#include "store/reads.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/serving/locks.h"
#include "store/people/participants.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/entities.h"

namespace orvane {

namespace {

// One hour in milliseconds: how long the first item stays locked for a participant who is not a
// known human.
constexpr std::int64_t kAgentLockMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Division that rounds down instead of toward zero, for a non-zero b. With b = 86'400'000 and a =
// -1, C++ gives 0 and this gives -1, which keeps a time before the epoch in the day it belongs to.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// The chosen view is stored on the participant and can be deleted later, so it is checked again on
// each read. No result sends heartbeat() to the what's next feed.
std::optional<std::string> serving::heartbeat_view_id(const Store& store, std::string_view participant) {
  // Only agents run a heartbeat.
  if (!entities::is_participant(store, participant) || participants::participant_type(store, participant) != ParticipantType::Agent)
    return std::nullopt;
  auto v = reads::str_view(store, participant, "heartbeat_view");
  if (!v || !entities::is_kind(store, *v, "view") || entities::is_deleted(store, *v)) return std::nullopt;
  return std::string(*v);
}

Result<std::vector<serving::Suggestion>> serving::serve_view(Store& store, const SavedView& view,
                                                             std::string_view participant,
                                                             std::optional<std::string_view> project,
                                                             const WhatsNextOptions& options, bool assigned_only) {
  // Outside an operation the call runs itself again inside atomically(), so that listing the
  // items, checking their locks and setting the new lock belong to one operation.
  if (!store.in_operation())
    return store.atomically(
        [&] { return serving::serve_view(store, view, participant, project, options, assigned_only); });
  if (participants::is_service(store, participant)) return std::vector<Suggestion>{};
  const std::int64_t now_ms = store.now();
  // True for everyone not known to be human, so an id that is no participant gets the agent's item
  // checks and the one-hour lock.
  const bool agent =
      !(entities::is_participant(store, participant) && participants::participant_type(store, participant) == ParticipantType::Human);
  const std::string who(participant);

  std::vector<Suggestion> out;
  if (view.filter.whats_next) {
    WhatsNextOptions look = options;
    // The lock waits until the end of this function: the feed's first item may not be in the view
    // at all.
    look.no_lock = true;
    ORV_ASSIGN(std::vector<Suggestion> feed, serving::whats_next(store, participant, look));
    std::map<std::string, Suggestion> pending;
    for (Suggestion& s : feed) {
      // The id is copied out first because moving s into the map takes s.item.id along with it.
      std::string id = s.item.id;
      pending.emplace(std::move(id), std::move(s));
    }
    const std::vector<Item> items = queues::items_in_queue(store, store.caller().reading_as(who), view, project);
    // The view decides the order and the feed decides what may be served. With a feed of A, B, C
    // and a view listing C, D, A, the result is C, A.
    for (const Item& it : items) {
      auto p = pending.find(it.id);
      if (p == pending.end()) continue;
      Suggestion s = std::move(p->second);
      // Erased once used, so an id listed twice is served once and its moved-from suggestion is
      // not read again.
      pending.erase(p);
      s.reason += " · view " + view.name;
      out.push_back(std::move(s));
    }
  } else {
    // The listing is read as the participant, while the lock check below asks about the store's
    // own caller.
    std::vector<Item> items = queues::items_in_queue(store, store.caller().reading_as(who), view, project);
    const auto served = series::served_occurrences(store);
    for (Item& it : items) {
      if (!series::served_in_series(store, it.id, served)) continue;
      // An item the caller has locked stays in the list, so asking again can serve the same item.
      if (auto lock = locks::lock_of(store, it.id, now_ms); lock && !locks::owns_lock(store, store.caller(), *lock))
        continue;
      // A filter with decision_needed set skips this check, which refuses items with open
      // decisions and so would drop the ones such a view is after.
      if (agent && !view.filter.decision_needed && !views::agent_may_take_queue_item(store, view.filter.refined, it))
        continue;
      // An unassigned item differs from any name and is left out too.
      if (assigned_only && it.assignee != who) continue;
      // The rank counts the entries kept so far, not places in the view: if the first two items
      // are skipped, the third gets rank 1.
      std::string reason = "rank " + std::to_string(out.size() + 1) + " in the queue " + view.name;
      out.push_back(Suggestion{std::move(it), std::move(reason)});
    }
  }

  if (out.empty() || options.no_lock) return out;
  std::int64_t until = now_ms + kAgentLockMs;
  if (!agent) {
    const std::int64_t k = static_cast<std::int64_t>(options.utc_offset_min) * 60'000;
    // The end of the participant's local day, in UTC. With an offset of 120 minutes k is
    // 7'200'000; a now_ms of 169'200'000 is 01:00 local on day 2, and the result is 252'000'000,
    // the next local midnight.
    until = floor_div(now_ms + k, kDayMs) * kDayMs - k + kDayMs;
  }
  ORV_TRY(locks::set_lock(store, out.front().item.id, until));
  // The entry was read before the lock existed, so the item is fetched again to carry the lock and
  // its code.
  ORV_ASSIGN(Item locked, store.get_item(out.front().item.id));
  const std::string code = locked.lock ? locked.lock->code : std::string();
  out.front().item = std::move(locked);
  out.front().reason += " · locked for you (lock " + code + ")";
  return out;
}

Result<std::vector<serving::Suggestion>> serving::queue_next(Store& store, std::string_view queue,
                                                             std::string_view participant,
                                                             std::optional<std::string_view> project,
                                                             const WhatsNextOptions& options) {
  ORV_ASSIGN(const SavedView view, views::queue(store, queue));
  // Passes false for assigned_only, so serve_view does not drop items assigned to someone else on
  // that ground.
  return serving::serve_view(store, view, participant, project, options, false);
}

Result<Heartbeat> serving::heartbeat(Store& store, std::string_view participant, const WhatsNextOptions& options) {
  Heartbeat beat;
  if (auto id = serving::heartbeat_view_id(store, participant)) {
    SavedView v = views::view(store, *id);
    // Runs with the participant as author, so the store.caller() that serve_view uses for lock
    // checks is the participant's and not the outer caller's.
    ORV_ASSIGN(beat.entries, store.as(store.caller().as_author(participant), [&] {
      return serving::serve_view(store, v, participant, std::nullopt, options, options.assigned_only);
    }));
    beat.protocol = v.protocol;
    beat.preset = v.protocol_preset;
    // Moved last, because protocol and preset are copied out of v just above.
    beat.view = std::move(v);
    return beat;
  }
  ORV_ASSIGN(beat.entries, serving::whats_next(store, participant, options));
  // Without a chosen view the protocol comes from the preset named "whats_next"; were there none,
  // protocol and preset would keep their defaults.
  for (const queues::Preset& p : queues::queue_presets()) {
    if (p.name != "whats_next") continue;
    beat.protocol = p.text;
    beat.preset = std::string(p.name);
  }
  return beat;
}

}  // namespace orvane
