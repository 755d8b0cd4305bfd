// One change in the history of an item, as handed out alone: who changed
// what, when, from which value to which, and through which access point,
// session and surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "model/enums.h"

namespace orvane {

struct ActivityEntry {
  std::string author;
  std::int64_t timestamp = 0;
  std::string field;
  std::optional<json::Value> old_value;  // none for a first value
  json::Value new_value;
  ActivityKind kind = ActivityKind::Changed;
  std::string access_point;
  std::string access_point_label;
  std::optional<std::string> session;
  std::optional<std::string> session_label;
  std::optional<std::string> surface;
  std::optional<std::string> key;
  std::optional<std::string> key_label;
  ParticipantType author_kind = ParticipantType::Human;
  std::optional<std::string> batch;

  static json::JResult<ActivityEntry> read_json(json::In in);
  json::Value to_json() const;
};

}  // namespace orvane
