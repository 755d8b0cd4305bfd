// The pure logic of the session relay, shared by the runner's hook and the
// desktop: how a hook event changes a session, the two answers a hook hands
// back to the agent, the cutting of texts for display, the reading of the
// agent's transcript into display lines, and the text form of the relay
// files. No file or process work here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "model/relay.h"

namespace orvane::mirror {

enum class MirrorRole { User, Assistant, Tool, ToolResult };

}  // namespace orvane::mirror

namespace orvane::json {
template <>
struct EnumWords<mirror::MirrorRole> {
  static constexpr std::array<std::string_view, 4> words = {"user", "assistant", "tool", "tool_result"};
};
}  // namespace orvane::json

namespace orvane::mirror {

// One display line of a transcript.
struct MirrorMessage {
  std::string id;  // the line's uuid, ":" and the content block's index
  MirrorRole role = MirrorRole::User;
  std::string text;
  std::optional<std::string> tool;  // the tool's name for a tool line

  json::Value to_json() const;
  bool operator==(const MirrorMessage&) const = default;
};

inline constexpr std::size_t kTitleLimit = 80;
inline constexpr std::size_t kToolDetailLimit = 160;
inline constexpr std::size_t kToolResultLimit = 1500;

// The session after one hook event; an unknown event name changes no state.
MirrorSession apply_hook_event(const std::optional<MirrorSession>& existing, std::string_view event,
                               const json::Value& input, std::int64_t now);

// {"decision": "block", "reason": ...}: the user's reply, trimmed, as the
// agent's next input.
json::Value reply_output(std::string_view text);
// The answer to a permission request; a denial carries its message.
json::Value permission_output(bool allow);

// White-space runs collapsed to one space, the ends dropped; past `limit`
// characters, the first limit - 1 and "…".
std::string cut(std::string_view text, std::size_t limit);

std::vector<MirrorMessage> parse_transcript(std::string_view text);
std::vector<MirrorMessage> parse_line(std::string_view line);

// The session ids the runner's hook accepts: 1 to 100 bytes of ASCII
// letters, digits, "-" and "_", so a folder named by one stays in D/mirror.
bool valid_session_id(std::string_view id);

// The relay files as the runner writes them: two-space indentation, the
// fields in their record order, no line feed after the closing brace.
std::string pretty_text(const MirrorSession& session);
std::string pretty_text(const PermissionAsk& ask);

}  // namespace orvane::mirror
