/*
 * Climbs an item's chain of parents to tell whether it belongs to an open release, then joins that
 * answer with due date and priority in one ranking key. Both functions only read the store.
 */
#include "store/releases/in_flight.h"

#include <set>
#include <string>

#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::store::releases {

bool in_release_in_progress(const Store& s, std::string_view id) {
  auto parent_of = [&s](std::string_view e) -> std::optional<std::string> {
    auto p = reads::str_view(s, e, "parent");
    if (!p || p->empty() || !entities::is_item(s, *p) || entities::is_deleted(s, *p)) return std::nullopt;
    return std::string(*p);
  };
  // Most items have no parent: nothing to walk.
  if (!parent_of(id)) return false;
  std::set<std::string> seen;
  std::string current(id);
  for (;;) {
    if (!seen.insert(current).second) return false;
    auto parent = parent_of(current);
    if (!parent) return false;
    // The first pair holds the item itself, so a milestone directly under an open release counts.
    // A closed release does not end the climb.
    if (entities::type_of(s, current) == ItemType::Milestone && entities::type_of(s, *parent) == ItemType::Release &&
        status::status_group(s, *parent) != StatusGroup::Closed)
      return true;
    current = std::move(*parent);
  }
}

RankKey rank_key_at(const Store& store, const Item& item, std::optional<std::int64_t> due, std::int64_t now,
                    std::int64_t horizon) {
  RankKey k;
  if (due) {
    // With now 100 and horizon 200, a due of 99 is overdue, 100 and 200 are due soon, and 201 is
    // neither.
    k.due = k.due_again = *due;
    k.overdue = *due < now;
    k.due_soon = !k.overdue && *due <= horizon;
  }
  k.in_release = in_release_in_progress(store, item.id);
  k.urgent = item.priority == Priority::Urgent;
  k.priority = static_cast<std::uint8_t>(item.priority.value_or(Priority::Medium));
  return k;
}

}  // namespace orvane::store::releases
