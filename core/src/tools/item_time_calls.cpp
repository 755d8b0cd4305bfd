// The item tools of goals and time: placing a goal's next instance and
// telling when an item is due and available.
#include "base/json_read.h"
#include "model/when.h"
#include "store/time/goals.h"
#include "store/time/time_resolve.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/item_routes.h"
#include "store/entities.h"

namespace orvane::tools::handlers {
namespace {

// A missing or unreadable `due` ends the call before new_goal_instance runs, so bad input creates
// nothing. The goal is read only after that write, so the answer pairs the new instance's id with
// the goal as it stands once the instance exists.
Answer plan_goal(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const json::Value* due_arg = arg(args, "due");
  if (!due_arg) return bad_args(in_quotes("due") + " is required");
  auto due = json::read<time::When>(json::In(*due_arg));
  if (!due.ok()) return args_error(due.error());
  auto made = goals::new_goal_instance(store, id, std::optional<time::When>(*due), false);
  if (!made.ok()) return ToolError::from(made.error());
  auto goal = store.get_item(id);
  if (!goal.ok()) return ToolError::from(goal.error());
  return json::Value{{"id", *made}, {"goal", goal->to_json()}};
}

// require_item comes first, so an id it refuses returns as a tool error before anything is
// resolved. The due and available outputs are then resolved separately for the same id and
// answered together under `time`.
Answer resolve_time(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  if (auto r = entities::require_item(store, id); !r.ok()) return ToolError::from(r.error());
  time::ResolvedTime t{time_resolve::resolve_time(store, id, time::Output::Due),
                       time_resolve::resolve_time(store, id, time::Output::Available)};
  return json::Value{{"time", t.to_json()}};
}

}  // namespace

void add_item_time_routes(Routes& routes) {
  routes["plan_goal"] = plan_goal;
  routes["resolve_time"] = resolve_time;
}

}  // namespace orvane::tools::handlers
