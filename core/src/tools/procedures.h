// The two fixed procedures an agent follows in a pass, as the page shows
// them beside the tools that hand them out (tools/activity_learning_calls.cpp).
#pragma once

#include <string_view>

namespace orvane::tools {

std::string_view plan_procedure_text();
std::string_view smart_next_procedure_text();

}  // namespace orvane::tools
