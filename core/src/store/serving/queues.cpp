// Reading a queue's items without serving them, and the queues that can
// help refine a ticket.
#include "store/serving/queues.h"

#include <algorithm>

#include "store/people/agent_keys.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/listing.h"
#include "store/people/participants.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {
namespace {

// Picks which views refinement_queues puts first, and which it falls back on.
bool for_unrefined(const SavedView& v) { return v.filter.refined == false; }

}  // namespace

std::vector<Item> queues::items_in_queue(const Store& store, const Caller& caller, const SavedView& view,
                                         std::optional<std::string_view> project) {
  // Stays empty without a project, so no project test narrows the listing.
  std::function<bool(std::string_view)> scope;
  if (project) {
    // Holds its own copy of the project id; the store is only referred to, so it must outlive the
    // listing call.
    scope = [&store, p = std::string(*project)](std::string_view id) {
      return listing::project_ancestors(store, id).count(p) > 0;
    };
  }
  return listing::work_items_only(listing::list_items_scoped(store, caller, view.filter, view.sort, scope));
}

Result<std::vector<Item>> queues::queue_items_for_participant(const Store& store, const Caller& caller,
                                                              std::string_view queue,
                                                              std::optional<std::string_view> project,
                                                              std::string_view participant) {
  // Comes before the queue lookup, so a service gets an empty list even for a queue name that does
  // not resolve.
  if (participants::is_service(store, participant)) return std::vector<Item>{};
  ORV_ASSIGN(SavedView view, views::queue(store, queue));
  std::vector<Item> items = queues::items_in_queue(store, caller.reading_as(std::string(participant)), view, project);
  // An id that names no participant counts as an agent; the type is asked only of known
  // participants.
  const bool agent =
      !(entities::is_participant(store, participant) && participants::participant_type(store, participant) == ParticipantType::Human);
  if (agent && !view.filter.decision_needed) {
    items.erase(std::remove_if(
                    items.begin(), items.end(),
                    [&](const Item& it) { return !views::agent_may_take_queue_item(store, view.filter.refined, it); }),
                items.end());
  }
  return items;
}

std::vector<SavedView> queues::refinement_queues(const Store& store, const Caller& caller, std::string_view item) {
  std::vector<SavedView> queues = views::list_queues(store);
  std::vector<SavedView> qualifying;
  // Nobody's contexts or assignments narrow this listing.
  const Caller nobody = caller.as_author("").reading_as(std::nullopt);
  for (const SavedView& q : queues) {
    // The filter is widened on a copy, so the views returned keep their own.
    Filter f = q.filter;
    f.in_context = false;
    f.include_unavailable = true;
    // Each queue is listed in full to look for one id, so the cost grows with the number of
    // queues.
    const std::vector<Item> items = listing::list_items_scoped(store, nobody, f, q.sort, {});
    if (std::any_of(items.begin(), items.end(), [&](const Item& it) { return it.id == item; }))
      qualifying.push_back(q);
  }
  if (!qualifying.empty()) {
    // Stable, so both halves keep the order of list_queues: if A and C are not for unrefined
    // tickets but B and D are, the result is B, D, A, C.
    std::stable_partition(qualifying.begin(), qualifying.end(), for_unrefined);
    return qualifying;
  }
  std::vector<SavedView> out;
  // Qualifying queues were copied, not moved, so the entries here are still whole and can be given
  // away.
  for (SavedView& q : queues)
    if (for_unrefined(q)) out.push_back(std::move(q));
  return out;
}

}  // namespace orvane
