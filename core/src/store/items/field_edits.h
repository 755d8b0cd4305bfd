// A whole update of an item's ordinary fields, as the update tool and the
// acceptance of a change suggestion pass it to field_edits::update_item. Status
// and type are not part of it: they have operations of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/frequency.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/store.h"

namespace orvane {

// One entry of an update: absent (leave the field), cleared or set.
template <class T>
struct FieldEdit {
  bool given = false;
  std::optional<T> value;  // none while given: cleared

  static FieldEdit set(T v) { return {true, std::move(v)}; }
  static FieldEdit clear() { return {true, std::nullopt}; }
  bool cleared() const { return given && !value; }
  bool is_set() const { return given && value.has_value(); }
};

struct ItemUpdate {
  FieldEdit<std::string> title;  // cannot be cleared
  FieldEdit<std::string> description;
  FieldEdit<std::string> list;
  FieldEdit<std::vector<std::string>> projects;
  FieldEdit<std::vector<std::string>> tags;
  FieldEdit<std::vector<std::string>> contexts;
  FieldEdit<std::vector<std::string>> legacy_ids;
  FieldEdit<std::string> assignee;
  FieldEdit<Executor> executor;  // set or absent
  FieldEdit<Priority> priority;
  FieldEdit<time::When> due;
  FieldEdit<time::When> available;
  FieldEdit<Recurrence> recurrence;
  FieldEdit<frequency::Frequency> frequency;
  FieldEdit<std::uint32_t> estimated_minutes;
  FieldEdit<std::string> prompt;
  FieldEdit<std::string> custom_script;
  FieldEdit<std::string> source;
  FieldEdit<std::string> source_url;
  FieldEdit<std::string> prefix;
};

}  // namespace orvane

namespace orvane {
struct ItemUpdate;
}  // namespace orvane

namespace orvane::field_edits {

// Field edits (store/items/field_edits.cpp). set_field_one sets one named
// field from JSON (null clears where the field allows it); update_item
// checks a whole update, then writes only the fields that changed, in one
// batch.
Result<void> set_field_one(Store& store, std::string_view id, std::string_view field, const json::Value& value);

Result<void> update_item(Store& store, std::string_view id, const ItemUpdate& update);
// update_item's checks of each value on its own, with its errors: those
// that hold whatever the item's other fields and type are. Nothing is
// written.
Result<void> check_update(const Store& store, std::string_view id, const ItemUpdate& update);

Result<void> move_to_list(Store& store, std::string_view id, std::optional<std::string_view> list);

Result<void> assign(Store& store, std::string_view id, std::optional<std::string_view> participant);

// Marks the item deleted; its facts stay in the log. A release step is
// deleted only by those relations::refuse_step_removal lets.
Result<void> delete_item(Store& store, std::string_view id);

// The value to store as the item's `frequency` (null removes the goal).
Result<json::Value> frequency_value(const Store& store, std::string_view id, const json::Value& value);

}  // namespace orvane::field_edits
