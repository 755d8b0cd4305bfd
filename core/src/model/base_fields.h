// The fields of a new item, as the creating tool and the web interface pass
// them. Only reading is checked here; which fields a type allows and their
// defaults are item creation's rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"
#include "model/recurrence.h"
#include "model/when.h"

namespace orvane {

struct BaseFields {
  std::optional<std::string> prefix;
  std::string title;  // null refused; an empty title is the creator's to judge
  std::optional<std::string> list;
  std::optional<std::string> description;
  std::optional<Priority> priority;
  std::vector<std::string> projects;
  std::vector<std::string> tags;
  std::vector<std::string> contexts;
  std::optional<std::string> assignee;
  std::optional<std::string> parent;
  std::optional<time::When> due;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  std::optional<std::uint32_t> estimated_minutes;
  std::vector<std::string> legacy_ids;
  std::optional<Recurrence> recurrence;
  std::optional<time::When> available;
  std::optional<std::string> prompt;
  std::optional<std::string> custom_script;
  std::optional<Executor> executor;  // the object form only

  // Object (20 keys, others skipped) or array in field order; every field
  // may be left out.
  static json::JResult<BaseFields> read_json(json::In in);
  // Only the keys that are set.
  json::Value to_json() const;
  bool operator==(const BaseFields&) const = default;
};

}  // namespace orvane
