// What the delivery-process bridge reads of the store: the phase of a ticket
// inside its release, and a release item following the release's status.
#include <string>

#include "store/statuses.h"
#include "store/store.h"

namespace orvane {

std::string_view Store::ticket_release_phase(std::string_view item) const {
  if (status_group(item) == StatusGroup::Closed) return "done";
  const std::string s = status_of(item);
  if (s == "to_deploy" || s == "post_deploy") return "done";
  if (s == "in_progress" || s == "in_review") return "running";
  return "waiting";
}

Result<bool> Store::follow_release_status(std::string_view item, std::string_view status) {
  ORV_ASSIGN(const ItemType type, require_item(item));
  if (type != ItemType::Release || status_group(item) == StatusGroup::Closed) return false;
  ORV_ASSIGN(const Item built, get_item(item));
  if (built.status == status) return false;
  ORV_ASSIGN(const statuses::StatusDef* def, statuses::resolve(type, status));
  // A release is closed by its own steps, never by following.
  if (def->group == StatusGroup::Closed) return false;
  ORV_TRY(set_status(item, status));
  return true;
}

}  // namespace orvane
