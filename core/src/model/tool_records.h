// Small records of tool arguments and answers: the activity-feed cursor, a
// device node's answer, a release-ticket reference and the error answer of
// an agent tool.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace orvane {

// Where a participant stands in the activity feed; the feed decides what it
// holds.
struct Cursor {
  std::uint8_t version = 0;
  std::map<std::string, std::uint64_t> seen;
  std::optional<std::int64_t> since;

  static json::JResult<Cursor> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Cursor&) const = default;
};

// A device node's answer to a request of the agent-key operations. Members
// other than "ok", "message" and "key_id" are skipped.
struct NodeResult {
  bool ok = false;
  std::string message;
  std::optional<std::string> key_id;

  static json::JResult<NodeResult> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const NodeResult&) const = default;
};

struct ReleaseTicketRef {
  std::string ticket;
  std::string internal;

  static json::JResult<ReleaseTicketRef> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ReleaseTicketRef&) const = default;
};

// The error answer of an agent tool: a fixed code ("bad_args" ...) and a
// message.
struct ToolError {
  std::string code;
  std::string message;

  ToolError() = default;
  ToolError(std::string_view c, std::string_view m) : code(c), message(m) {}
  ToolError(std::string_view c, std::string&& m) : code(c), message(std::move(m)) {}

  static json::JResult<ToolError> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ToolError&) const = default;
};

}  // namespace orvane
