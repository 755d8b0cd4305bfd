// A whole update of an item's ordinary fields, as the update tool and the
// acceptance of a change suggestion pass it to Store::update_item. Status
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
