// Changing an item's type. Triage candidates and release steps have ways
// of their own and never change type here.
#include "store/items/retype.h"

#include "store/items/create.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/delivery/markers.h"
#include "store/store.h"
#include "store/activity/suggestions.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

namespace {

bool is_code_type(ItemType t) { return t == ItemType::Bug || t == ItemType::Ticket; }

// A ticket or a bug never sits inside a ticket or a bug.
Result<void> check_code_children(const Store& s, std::string_view id, ItemType to) {
  // A task, project or other type skips both checks below, since the rule only binds when the new
  // type is itself a ticket or a bug.
  if (!is_code_type(to)) return {};
  auto parent = reads::str_attr(s, id, "parent");
  // Looking upwards, the item is the child and takes the new type. A parent that is empty, deleted
  // or not an item does not count, and a bridge item is exempt from the rule on this side.
  if (parent && !parent->empty() && entities::is_item(s, *parent) && !entities::is_deleted(s, *parent) && !store::is_bridge_item(s, id))
    ORV_TRY(create::code_child_check(s, to, entities::type_of(s, *parent)));
  const auto children = s.children_index();
  // Looking downwards, the roles swap: each child keeps its own type and the item is tested as a
  // parent of type `to`. The first child that does not fit ends the loop with its error, and
  // bridge children are passed over.
  for (const std::string& child : children->of(id))
    if (!store::is_bridge_item(s, child)) ORV_TRY(create::code_child_check(s, entities::type_of(s, child), to));
  return {};
}

}  // namespace

Result<void> retype::check_code_type(const Store& store, std::string_view id, ItemType type) {
  return check_code_children(store, id, type);
}

Result<void> retype::check_change(const Store& store, std::string_view id, ItemType to) {
  ORV_ASSIGN(const ItemType from, entities::require_item(store, id));
  // An unchanged type succeeds before the refusals below, so asking for triage on a triage
  // candidate is no error.
  if (to == from) return {};
  if (to == ItemType::Triage || from == ItemType::Triage)
    return store::invalid("type", "a triage candidate is accepted or rejected, its type is not changed directly");
  if (to == ItemType::ReleaseStep || from == ItemType::ReleaseStep)
    return store::invalid("type", "a release step is created as one under its release, and stays one");
  return check_code_children(store, id, to);
}

Result<void> retype::change_type(Store& store, std::string_view id, ItemType to) {
  ORV_ASSIGN(const ItemType from, entities::require_item(store, id));
  if (to == from) return {};
  ORV_TRY(retype::check_change(store, id, to));

  Rows rows;
  rows.emplace_back("type", json::Value(std::string(item_type_text(to))));
  // The present status is looked up among the statuses of the new type. A failed lookup is not an
  // error here, it only means the status cannot be kept.
  auto kept = statuses::resolve(to, status::status_of(store, id));
  const statuses::StatusDef* keeps = kept.ok() ? *kept : nullptr;
  // An item that becomes a feature never arrives closed: even a closed status that features also
  // have gives way to the initial one.
  if (!keeps || (to == ItemType::Feature && keeps->group == StatusGroup::Closed))
    rows.emplace_back("status", json::Value(std::string(statuses::initial_status(to))));
  if (from == ItemType::Feature) {
    // The flag attributes belong to features alone, so each one that holds a value is cleared with
    // a null row. Those already null or never set get no row.
    for (const char* attr : {"flag", "flag_removal", "flag_state", "flag_deleted", "flag_created", "flag_request"}) {
      const json::Value* v = reads::value_of(store, id, attr);
      if (v && !v->is_null()) rows.emplace_back(attr, json::Value());
    }
  }
  // Read ahead of the write, because status_of would answer for the new type afterwards and the
  // suggestions could not be compared with the old state.
  json::Value before{{"type", std::string(item_type_text(from))}, {"status", status::status_of(store, id)}};
  return store.atomically([&]() -> Result<void> {
    ORV_TRY(store.write(id, std::move(rows)));
    return suggestions::withdraw_changed(store, id, before);
  });
}

}  // namespace orvane
