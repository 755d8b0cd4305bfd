// Instances of frequency goals: each time a goal is done, or planned, it
// gets a child task of its own that its progress counts.
#include "model/base_fields.h"
#include "store/statuses.h"
#include "store/store.h"

namespace orvane {

Result<std::string> Store::new_goal_instance(std::string_view goal, const std::optional<time::When>& due, bool done) {
  if (!in_operation()) return atomically([&] { return new_goal_instance(goal, due, done); });
  if (!frequency_of(goal) || is_deleted(goal)) return store::invalid("goal", "not a frequency goal");
  ORV_ASSIGN(const Item g, get_item(goal));
  BaseFields f;
  f.title = g.title;
  f.list = g.list;
  f.projects = g.projects;
  f.tags = g.tags;
  f.contexts = g.contexts;
  f.assignee = g.assignee;
  f.parent = std::string(goal);
  f.due = due;
  f.estimated_minutes = g.estimated_minutes;
  f.executor = g.executor;
  f.priority = g.priority;
  ORV_ASSIGN(Rows rows, item_facts(g.type, f));
  rows.emplace_back("goal_of", json::Value(std::string(goal)));
  const std::string id = new_id_at(write_time());
  ORV_TRY(in_batch([&]() { return write(id, std::move(rows)); }));
  // Counted: done from its first facts on.
  if (done) ORV_TRY(w1(id, "status", json::Value(std::string(statuses::done_status(g.type)))));
  return id;
}

}  // namespace orvane
