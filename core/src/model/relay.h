// The answers that the desktop side of the session relay writes back: a
// reply to the agent's session and the answer to a permission question.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_read.h"

namespace orvane {

struct MirrorReply {
  std::string text;
  std::int64_t at = 0;  // when it was written

  static json::JResult<MirrorReply> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const MirrorReply&) const = default;
};

struct PermissionAnswer {
  std::string id;  // the permission question it answers
  bool allow = false;

  static json::JResult<PermissionAnswer> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const PermissionAnswer&) const = default;
};

}  // namespace orvane
