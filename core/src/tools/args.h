// The readers of a tool call's arguments. Each fixes what an absent key, a
// null, a blank text and a value of the wrong kind mean and which message a
// wrong value gets. Arguments that are not an object read as all keys absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/enums.h"
#include "model/participant.h"
#include "model/suggestions.h"
#include "store/items/field_edits.h"
#include "store/items/relations.h"
#include "store/items/status.h"
#include "tools/tool_error.h"

namespace orvane::tools {

// The key between curly quotes, as every argument message writes it.
std::string in_quotes(std::string_view key);

// The value under `key`, or null when the arguments are no object or lack it.
const json::Value* arg(const json::Value& args, std::string_view key);

// Required text, untrimmed; the empty text passes.
ToolResult<std::string> s(const json::Value& args, std::string_view key);
// The text when it is text; none for every other value.
std::optional<std::string> opt_text(const json::Value& args, std::string_view key);
// Absent, cleared (null or blank text) or set to the untrimmed text.
ToolResult<FieldEdit<std::string>> opt_str(const json::Value& args, std::string_view key);
// A JSON integer of the signed 64-bit range; none when absent or null.
ToolResult<std::optional<std::int64_t>> opt_ms(const json::Value& args, std::string_view key);
// Absent, null (the empty list) or a list of texts.
ToolResult<FieldEdit<std::vector<std::string>>> id_list(const json::Value& args, std::string_view key);
// "executor": "human" or "agent"; null counts as absent.
ToolResult<std::optional<Executor>> executor_arg(const json::Value& args);
// "close": ask unless "anyway" or "complete_all".
ToolResult<status::CloseChoice> close_choice(const json::Value& args);
// "minutes": an integer from 0 to 4294967295.
ToolResult<std::optional<std::uint32_t>> focus_minutes(const json::Value& args);
// The text parsed as JSON; none when absent, not text or not JSON.
std::optional<json::Value> opt_json_text(const json::Value& args, std::string_view key);

// A reading error of a typed value, as the agent sees it.
ToolError args_error(const json::JsonError& e);

// The arguments of update_item as the store applies them; refuses "status"
// and "type", which have operations of their own.
ToolResult<ItemUpdate> item_update(const json::Value& args);

// A relation as stored: it always runs from the dependent item.
struct RelationArgs {
  std::string item;
  relations::RelationKind kind = relations::RelationKind::RelatedTo;
  std::string other;
  bool operator==(const RelationArgs&) const = default;
};
// "id", "target" (resolved as an item reference) and "relation"; "child"
// and "blocks" turn the pair around.
ToolResult<RelationArgs> relation_args(const Store& store, const json::Value& args);

// The participant a text argument names; none when absent, not text or no
// participant's id.
std::optional<Participant> opt_participant(const Store& store, const json::Value& args, std::string_view key);

// A suggestion state word; none when absent or not text; an unknown word is
// the parser's refusal.
ToolResult<std::optional<SuggestionState>> opt_suggestion_state(const json::Value& args, std::string_view key);

}  // namespace orvane::tools
