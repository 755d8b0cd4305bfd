/*
 * Gives an item its place by hand in a container, as a fractional key stored on the item under
 * `order/<container>`. reorder reads the neighbours' keys through key_in and writes one new key
 * between them, so the neighbours stay unchanged. An item can hold a separate key for each
 * container it stands in.
 */
#include "store/items/manual_order.h"

#include "log/fractional.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/index_state.h"

namespace orvane {

std::optional<std::string> manual_order::key_in(const Store& store, std::string_view item,
                                                std::string_view container) {
  auto key = reads::str_view(store, item, "order/" + std::string(container));
  if (!key || key->empty()) return std::nullopt;
  return std::string(*key);
}

std::optional<std::string> manual_order::last_order_in(const Store& store, std::string_view list) {
  return IndexState::last_order_in(store, list);
}

Result<std::string> manual_order::reorder(Store& store, std::string_view item, std::string_view container,
                                          std::optional<std::string_view> after,
                                          std::optional<std::string_view> before) {
  ORV_TRY(entities::require_item(store, item));
  const bool live_list = entities::is_kind(store, container, "list") && !entities::is_deleted(store, container);
  // Only an item of type Project can be a container; a live task is refused.
  const bool live_project =
      entities::is_item(store, container) && !entities::is_deleted(store, container) && entities::type_of(store, container) == ItemType::Project;
  if (container != "inbox" && container != "board" && !live_list && !live_project)
    return store::invalid("container",
                          std::string(container) + " is neither a list, a project, the Inbox view nor a board");
  // Each bound is open when its neighbour is not named or has no key here.
  std::string lower, upper;
  bool has_lower = false, has_upper = false;
  if (after) {
    ORV_TRY(entities::require_item(store, *after));
    if (auto k = manual_order::key_in(store, *after, container)) lower = std::move(*k), has_lower = true;
  }
  if (before) {
    ORV_TRY(entities::require_item(store, *before));
    if (auto k = manual_order::key_in(store, *before, container)) upper = std::move(*k), has_upper = true;
  }
  // Equal or reversed keys leave no room between them, so the lower bound wins. With "m" after and
  // "c" before, the new key is only required to follow "m".
  if (has_lower && has_upper && !(lower < upper)) has_upper = false;
  ORV_ASSIGN(std::string key,
             fractional::key_between(has_lower ? std::optional<std::string_view>(lower) : std::nullopt,
                                     has_upper ? std::optional<std::string_view>(upper) : std::nullopt));
  // This is the only write, so an error in any check above leaves the old place as it was.
  ORV_TRY(store.w1(item, "order/" + std::string(container), json::Value(key)));
  return key;
}

}  // namespace orvane
