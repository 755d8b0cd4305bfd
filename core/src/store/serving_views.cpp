// Serving a saved view or a queue with the lock on its first item, and the
// heartbeat, which serves the participant's chosen view or what's next.
#include <map>
#include <string>

#include "store/links.h"
#include "store/serving.h"

namespace orvane {

namespace {

// An hour, in milliseconds; a human's lock runs to the end of the local day instead.
constexpr std::int64_t kAgentLockMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Rounds the quotient down, where C++ rounds toward zero; b must not be zero. For a = -5 and b = 2
// the plain quotient is -2 and the result -3. The day arithmetic in serve_view needs this for
// times before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Returns nothing when the stored id no longer names a live view, and heartbeat() then serves
// what's next instead of failing.
std::optional<std::string> Store::heartbeat_view_id(std::string_view participant) const {
  // Only agents run a heartbeat.
  if (!is_participant(participant) || participant_type(participant) != ParticipantType::Agent) return std::nullopt;
  auto v = str_view(participant, "heartbeat_view");
  if (!v || !is_kind(*v, "view") || is_deleted(*v)) return std::nullopt;
  return std::string(*v);
}

Result<std::vector<Store::Suggestion>> Store::serve_view(const SavedView& view, std::string_view participant,
                                                         std::optional<std::string_view> project,
                                                         const WhatsNextOptions& options, bool assigned_only) {
  // The nested call finds itself in an operation and goes on below, so the reads, the lock checks
  // and the lock itself share one operation.
  if (!in_operation()) return atomically([&] { return serve_view(view, participant, project, options, assigned_only); });
  // A service gets an empty list, before anything is read for it or locked.
  if (is_service(participant)) return std::vector<Suggestion>{};
  const std::int64_t now_ms = now();
  // Defined as "not a known human", so an unknown id is treated as an agent.
  const bool agent = !(is_participant(participant) && participant_type(participant) == ParticipantType::Human);
  const std::string who(participant);

  std::vector<Suggestion> out;
  if (view.filter.whats_next) {
    WhatsNextOptions look = options;
    // Asks the feed for no lock, since its first item may fall outside the view; the lock is set
    // below on the first item that is in both.
    look.no_lock = true;
    ORV_ASSIGN(std::vector<Suggestion> feed, whats_next(participant, look));
    std::map<std::string, Suggestion> pending;
    for (Suggestion& s : feed) {
      std::string id = s.item.id;
      pending.emplace(std::move(id), std::move(s));
    }
    const std::vector<Item> items = items_in_queue(caller().reading_as(who), view, project);
    // Walks the view's items, so the result follows the view's order and drops whatever the feed
    // did not offer.
    for (const Item& it : items) {
      auto p = pending.find(it.id);
      if (p == pending.end()) continue;
      Suggestion s = std::move(p->second);
      // Each suggestion is handed out once, even if the view lists its item twice.
      pending.erase(p);
      s.reason += " · view " + view.name;
      out.push_back(std::move(s));
    }
  } else {
    std::vector<Item> items = items_in_queue(caller().reading_as(who), view, project);
    const auto served = served_occurrences();
    for (Item& it : items) {
      if (!served_in_series(it.id, served)) continue;
      // Hides items locked by others but keeps those locked by the caller.
      if (auto lock = lock_of(it.id, now_ms); lock && !owns_lock(caller(), *lock)) continue;
      // With decision_needed set the check is skipped, because it would refuse items that have
      // open decisions.
      if (agent && !view.filter.decision_needed && !agent_may_take_queue_item(view.filter.refined, it)) continue;
      if (assigned_only && it.assignee != who) continue;
      // Built from the number of entries already kept, so ranks have no gaps where items were
      // skipped.
      std::string reason = "rank " + std::to_string(out.size() + 1) + " in the queue " + view.name;
      out.push_back(Suggestion{std::move(it), std::move(reason)});
    }
  }

  if (out.empty() || options.no_lock) return out;
  std::int64_t until = now_ms + kAgentLockMs;
  if (!agent) {
    // The offset is widened to 64 bits before multiplying, and added so that the division below
    // cuts at local midnight.
    const std::int64_t k = static_cast<std::int64_t>(options.utc_offset_min) * 60'000;
    // Start of the local day, moved back to UTC, plus one day. With an offset of -60 minutes k is
    // -3'600'000; a now_ms of 1'800'000 falls on local day -1, and the lock ends at 3'600'000,
    // which is local midnight.
    until = floor_div(now_ms + k, kDayMs) * kDayMs - k + kDayMs;
  }
  ORV_TRY(set_lock(out.front().item.id, until));
  // Read again after locking, so the entry returned shows the lock and the reason can quote its
  // code.
  ORV_ASSIGN(Item locked, get_item(out.front().item.id));
  const std::string code = locked.lock ? locked.lock->code : std::string();
  out.front().item = std::move(locked);
  out.front().reason += " · locked for you (lock " + code + ")";
  return out;
}

Result<std::vector<Store::Suggestion>> Store::queue_next(std::string_view queue, std::string_view participant,
                                                         std::optional<std::string_view> project,
                                                         const WhatsNextOptions& options) {
  // The lookup takes an id or a name and also finds plain views, so a view without a protocol can
  // be served this way.
  ORV_ASSIGN(const SavedView view, this->queue(queue));
  return serve_view(view, participant, project, options, false);
}

Result<Heartbeat> Store::heartbeat(std::string_view participant, const WhatsNextOptions& options) {
  Heartbeat beat;
  if (auto id = heartbeat_view_id(participant)) {
    SavedView v = view(*id);
    // Served with the participant as author, so the locks checked and set inside are judged by
    // that caller.
    ORV_ASSIGN(beat.entries, as(caller().as_author(participant), [&] {
                 return serve_view(v, participant, std::nullopt, options, options.assigned_only);
               }));
    beat.protocol = v.protocol;
    beat.preset = v.protocol_preset;
    // The move empties v, so it follows the two copies above.
    beat.view = std::move(v);
    return beat;
  }
  ORV_ASSIGN(beat.entries, whats_next(participant, options));
  // The what's next feed has no view to take a protocol from, so its text comes from the preset of
  // that name.
  for (const queues::Preset& p : queues::queue_presets()) {
    if (p.name != "whats_next") continue;
    beat.protocol = p.text;
    beat.preset = std::string(p.name);
  }
  return beat;
}

}  // namespace orvane
