// What an entity is and when, read from its winning facts: its kind,
// whether it is deleted, an item's type, the keys of a family of
// attributes, the times of its first and last fact. Beside the basic
// reads of one attribute (store/reads.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/enums.h"
#include "store/store.h"

namespace orvane::entities {

// The winning `kind`, else the kind of a built-in id (store::system).
std::optional<std::string> kind_of(const Store& store, std::string_view entity);
bool is_kind(const Store& store, std::string_view entity, std::string_view kind);
inline bool is_item(const Store& store, std::string_view entity) { return is_kind(store, entity, "item"); }
inline bool is_participant(const Store& store, std::string_view entity) {
  return is_kind(store, entity, "participant");
}
// The winning `deleted` is JSON true.
bool is_deleted(const Store& store, std::string_view entity);
// An item entity that is not deleted.
inline bool is_live_item(const Store& store, std::string_view entity) {
  return is_item(store, entity) && !is_deleted(store, entity);
}
// The winning `type` when it names an item type; Task otherwise.
ItemType type_of(const Store& store, std::string_view entity);
// The type of an item entity; ItemNotFound for any other id.
Result<ItemType> require_item(const Store& store, std::string_view entity);

// The keys under `prefix` whose winning value is true, in attribute order.
std::vector<std::string> members(const Store& store, std::string_view entity, std::string_view prefix);
// Key -> text value of each winning fact under `prefix`.
std::map<std::string, std::string> keyed_values(const Store& store, std::string_view entity, std::string_view prefix);
// Every text the entity's `attr` ever held, superseded facts too, in
// arrival order (a text held twice is given twice).
std::vector<std::string_view> texts_ever(const Store& store, std::string_view entity, std::string_view attr);
// The entity of each fact of `attr`, superseded facts too, found by the
// attribute: none is looked at when no fact has it.
std::vector<std::string_view> holders_ever(const Store& store, std::string_view attr);
// The time of the entity's winning `kind` fact; 0 when none.
std::int64_t created_at(const Store& store, std::string_view entity);
// The greatest ts among the entity's facts; 0 when none.
std::int64_t updated_at(const Store& store, std::string_view entity);

}  // namespace orvane::entities
