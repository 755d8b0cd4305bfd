#include "tools/answers.h"

#include <array>

#include "store/features.h"

namespace orvane::tools {
namespace {

constexpr std::array<std::string_view, 40> kSummaryKeys = {
    "archived",      "assignee",      "available",   "blocked",     "blockers",       "color",
    "created_at",    "custom_script", "estimated_minutes", "executor", "failures_in_a_row", "frequency",
    "goal",          "goal_of",       "id",          "list",        "lock",           "next_run_at",
    "open_decisions", "priority",     "progress",    "projects",    "recurrence",     "refined",
    "refinement_gaps", "relations",   "retry_at",    "short_id",    "smart_next",     "snooze",
    "source",        "source_url",    "status",      "tags",        "title",          "type",
    "updated_at",    "url",           "web_links",   "when"};

}  // namespace

json::Value item_summary(const Item& item) {
  json::Value full = item.to_json();
  json::Value out = json::Value::object();
  for (std::string_view key : kSummaryKeys) {
    auto it = full.find(key);
    // A key the item's form leaves out when empty still shows, as null.
    out[std::string(key)] = it == full.end() ? json::Value() : std::move(*it);
  }
  return out;
}

json::Value item_summaries(const std::vector<Item>& items) {
  json::Value out = json::Value::array();
  for (const Item& it : items) out.push_back(item_summary(it));
  return out;
}

json::Value id_name_row(const std::optional<Participant>& participant) {
  if (!participant) return json::Value();
  return json::Value{{"id", participant->id}, {"name", participant->name}};
}

json::Value item_answer(const Item& item) { return json::Value{{"item", item.to_json()}}; }

json::Value suggestion_summaries(const std::vector<serving::Suggestion>& served, bool no_lock) {
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < served.size(); ++i) {
    const Item& it = served[i].item;
    out.push_back(json::Value{{"item", i == 0 && !no_lock ? it.to_json() : item_summary(it)},
                              {"reason", served[i].reason}});
  }
  return out;
}

json::Value id_name_rows(const std::vector<SavedView>& views) {
  json::Value out = json::Value::array();
  for (const SavedView& v : views) out.push_back(json::Value{{"id", v.id}, {"name", v.name}});
  return out;
}

json::Value with_feature_warning(const Store& store, ItemType type, json::Value answer) {
  if ((type == ItemType::Bug || type == ItemType::Ticket) && !features::feature_enabled(store, "software_development"))
    answer["warning"] = std::string(kFeatureWarning);
  return answer;
}

}  // namespace orvane::tools
