// The records of the session relay: what the hook of a coding agent's
// session keeps in D/mirror/<session id>/ (the session and a pending
// permission question) and what the desktop writes back (a reply to the
// session and the answer to a permission question).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace orvane {

// The state of a relayed session, read as its exact word.
enum class MirrorState { Working, Idle, Waiting, Permission, Ended };

}  // namespace orvane

namespace orvane::json {
template <>
struct EnumWords<MirrorState> {
  static constexpr std::array<std::string_view, 5> words = {"working", "idle", "waiting", "permission", "ended"};
};
}  // namespace orvane::json

namespace orvane {

// session.json. Extra keys are accepted; only the title may be absent.
struct MirrorSession {
  std::string session_id;
  std::string cwd;
  std::string transcript_path;
  std::optional<std::string> title;
  MirrorState state = MirrorState::Idle;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;

  static json::JResult<MirrorSession> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const MirrorSession&) const = default;
};

// permission.json: the question a waiting hook asks the desktop.
struct PermissionAsk {
  std::string id;  // "p" and the Unix milliseconds it was made at
  std::string tool_name;
  json::Value tool_input;
  std::int64_t at = 0;

  static json::JResult<PermissionAsk> read_json(json::In in);
  json::Value to_json() const;
};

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
