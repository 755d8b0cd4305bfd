// What the activity tool files share: their route groups and the "since"
// reader.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/handlers.h"
#include "tools/tool_error.h"

namespace orvane::tools::handlers {

void add_suggestion_routes(Routes& routes);
void add_learning_routes(Routes& routes);

// "since": absent or null is none; a whole number of at least 0 is taken;
// anything else is "“since” is Unix ms".
ToolResult<std::optional<std::int64_t>> since_ms(const json::Value& args);

}  // namespace orvane::tools::handlers
