// The fixed tool sets and the rules over a granted tool list that agent
// keys, OAuth clients and the tool-call gate share.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::tools {

// The tools only an explicit grant opens, in this order: release_state,
// cut_release, launch_patch, approve_release_step, abandon_release.
const std::array<std::string_view, 5>& release_tools();

// Exact comparison: a name that differs in case is not a release tool.
bool is_release_tool(std::string_view name);

// The names of `names` that are not release tools, in their order. A default
// grant is built through it, so it never holds a release tool.
template <class Name>
std::vector<Name> without_release_tools(const std::vector<Name>& names) {
  std::vector<Name> kept;
  kept.reserve(names.size());
  std::copy_if(names.begin(), names.end(), std::back_inserter(kept),
               [](const Name& n) { return !is_release_tool(n); });
  return kept;
}

// The reading tools a connection enrolled for a participant starts with: 44
// names, in their fixed order (whats_next first, search_documents last).
std::vector<std::string> read_only_tools();

// Whether a granted list lets `tool` be called: read_attachment needs
// get_item in the list; every other tool is not held back by this rule.
bool tool_implied_by_grants(const std::vector<std::string>& granted, std::string_view tool);

// Whether the list holds both suggest_change and withdraw_suggestion.
bool grants_suggestion_pair(const std::vector<std::string>& granted);

// A connection with a grant that lacks get_item does not see the occurrences
// of recurring tasks in list_calendar_events: removes "occurrences" from such
// a result. Leaves every other result, and any result without a grant, alone.
void hide_occurrences_without_get_item(const std::optional<std::vector<std::string>>& granted,
                                       std::string_view tool, json::Value& result);

}  // namespace orvane::tools
