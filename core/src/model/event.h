// An event that an item can wait for or follow (a stored event, or a built-in
// one such as a holiday or the first frost), as handed out to the tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.h"

namespace orvane {

struct EventEstimate {
  std::int64_t start = 0;
  std::int64_t end = 0;
  double confidence = 0;  // written as null when not finite

  static json::JResult<EventEstimate> read_json(json::In in);
  json::Value to_json() const;
};

struct Event {
  std::string id;
  std::string name;
  json::Value source;                     // as the event holds it
  std::optional<EventEstimate> estimate;  // none when no estimate was reached
  std::optional<std::string> place;
  bool missing = false;

  static json::JResult<Event> read_json(json::In in);
  json::Value to_json() const;
};

}  // namespace orvane
