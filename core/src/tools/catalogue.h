// The agents' tool catalogue: every tool an agent may call, with its name,
// the description the agent reads and the JSON Schema of its arguments.
//
// Pure and stateless: each call builds a new value that the caller owns and
// may change; nothing is cached or shared, so any number of threads may call
// at once. The texts are compiled in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::tools {

// The host of the example issue address in find_by_web_link's description.
inline constexpr std::string_view kExampleIssueHost = "linear.app";

// The 110 entries in catalogue order: the 103 core tools, then the seven
// document tools. Each is {"description", "inputSchema", "name"}.
json::Value tool_definitions();

// The names of tool_definitions(), in its order.
std::vector<std::string> tool_names();

// The seven document tools' entries, in their order (list_folders first,
// set_folder_access last).
json::Array document_tool_definitions();

}  // namespace orvane::tools
