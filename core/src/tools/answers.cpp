#include "tools/answers.h"

#include "model/json_extra.h"
#include "store/features.h"

namespace orvane::tools {

json::Value item_summary(const Item& it) {
  // Each key written as the item's full form writes it, straight from the
  // field: a listing of thousands of items never builds their whole form.
  // The keys come in byte order, so each goes in at the map's end.
  json::Value out = json::Value::object();
  auto& keys = out.get_ref<json::Value::object_t&>();
  auto put = [&keys](std::string_view key, const auto& field) {
    keys.emplace_hint(keys.end(), std::string(key), json::to_value(field));
  };
  put("archived", it.archived);
  put("assignee", it.assignee);
  put("available", it.available);
  put("blocked", it.blocked);
  put("blockers", it.blockers);
  put("color", it.color);
  put("created_at", it.created_at);
  put("custom_script", it.custom_script);
  put("estimated_minutes", it.estimated_minutes);
  put("executor", it.executor);
  put("failures_in_a_row", it.failures_in_a_row);
  put("frequency", it.frequency);
  put("goal", it.goal);
  put("goal_of", it.goal_of);
  put("id", it.id);
  put("list", it.list);
  put("lock", it.lock);
  put("next_run_at", it.next_run_at);
  put("open_decisions", it.open_decisions);
  put("priority", it.priority);
  put("progress", it.progress);
  put("projects", it.projects);
  put("recurrence", it.recurrence);
  put("refined", it.refined);
  put("refinement_gaps", it.refinement_gaps);
  put("relations", it.relations);
  put("retry_at", it.retry_at);
  put("short_id", it.short_id);
  put("smart_next", it.smart_next);
  put("snooze", it.snooze);
  put("source", it.source);
  put("source_url", it.source_url);
  put("status", it.status);
  put("tags", it.tags);
  put("title", it.title);
  put("type", it.type);
  put("updated_at", it.updated_at);
  put("url", it.url);
  put("web_links", it.web_links);
  put("when", it.when);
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
