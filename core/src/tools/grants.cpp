/*
 * Holds two constant name tables and answers questions about a granted tool list by exact string
 * search. The default reading grant is the reading table passed through without_release_tools,
 * which asks is_release_tool, so the release table alone decides what is dropped. The remaining
 * rules depend on nothing but their arguments, and one of them edits a finished result in place.
 */
#include "tools/grants.h"

namespace orvane::tools {

namespace {

constexpr std::array<std::string_view, 5> kReleaseTools = {
    "release_state", "cut_release", "launch_patch", "approve_release_step", "abandon_release",
};

// The reading tools with release_state among them, as they were listed
// before the release tools needed a grant of their own.
constexpr std::array<std::string_view, 45> kReadingTools = {
    "whats_next",           "heartbeat",          "name_session",
    "declare_identity",     "finish_pass",        "find_by_web_link",
    "list_events",          "search",             "find_by_short_id",
    "list_activity",        "activity_feed",      "list_suggestions",
    "pending_suggestions",  "suggestion_stats",   "learning_context",
    "list_learning_rules",  "list_learning_feedback", "triage_procedure",
    "list_items",           "list_features",      "plan_procedure",
    "smart_next_procedure", "list_contexts",      "focus_status",
    "list_lists",           "list_views",         "list_queues",
    "queue_protocol",       "queue_items",        "list_statuses",
    "get_item",             "read_attachment",    "show_item",
    "show_items",           "resolve_time",       "list_participants",
    "list_release_notes",   "list_triage_decisions", "code_library",
    "list_calendar_events", "list_folders",       "list_documents",
    "get_document",         "search_documents",   "release_state",
};

// A linear search with exact comparison, so case and order of the list don't matter to the caller
// except that "Get_Item" is not "get_item".
bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

const std::array<std::string_view, 5>& release_tools() { return kReleaseTools; }

bool is_release_tool(std::string_view name) {
  return std::find(kReleaseTools.begin(), kReleaseTools.end(), name) != kReleaseTools.end();
}

// Of the 45 names in the table, release_state is the one the filter removes, which leaves 44.
std::vector<std::string> read_only_tools() {
  return without_release_tools(std::vector<std::string>(kReadingTools.begin(), kReadingTools.end()));
}

// True does not mean that the tool is granted: with a list of just "get_item", "list_items" also
// gives true. The caller must still look the tool up in the list.
bool tool_implied_by_grants(const std::vector<std::string>& granted, std::string_view tool) {
  return tool != "read_attachment" || holds(granted, "get_item");
}

bool grants_suggestion_pair(const std::vector<std::string>& granted) {
  return holds(granted, "suggest_change") && holds(granted, "withdraw_suggestion");
}

void hide_occurrences_without_get_item(const std::optional<std::vector<std::string>>& granted,
                                       std::string_view tool, json::Value& result) {
  // No grant at all means no restriction here, unlike an empty list, which lacks get_item and so
  // loses the occurrences.
  if (!granted || tool != "list_calendar_events" || holds(*granted, "get_item")) return;
  if (result.is_object()) result.erase("occurrences");
}

}  // namespace orvane::tools
