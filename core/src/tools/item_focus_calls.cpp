// The focus tools: entering, lengthening, leaving and reading Focus mode;
// each answers the focus status.
#include "store/serving/focus.h"
#include "tools/args.h"
#include "tools/item_routes.h"

namespace orvane::tools::handlers {
namespace {

// With no focus running, focus is null while items is still filled from focus_items, so callers
// can rely on both keys.
json::Value focus_status(const Store& store) {
  json::Value rows = json::Value::array();
  for (const focus::FocusRow& r : focus::focus_items(store)) rows.push_back(focus::to_json(r));
  const auto f = focus::focus(store);
  return json::Value{{"focus", f ? focus::to_json(*f) : json::Value()}, {"items", std::move(rows)}};
}

// The focus change is evaluated as an argument, so it has finished before the status is read and
// the answer shows its effect.
Answer status_after(const Store& store, const Result<void>& done) {
  if (!done.ok()) return ToolError::from(done.error());
  return focus_status(store);
}

// Both arguments are read before the store is touched, so a bad one changes nothing.
Answer enter_focus(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string domain, s(args, "domain"));
  ORV_ASSIGN(auto minutes, focus_minutes(args));
  return status_after(store, focus::enter_focus(store, domain, minutes));
}

Answer extend_focus(Store& store, const json::Value& args) {
  ORV_ASSIGN(auto minutes, focus_minutes(args));
  return status_after(store, focus::extend_focus(store, minutes));
}

Answer exit_focus(Store& store, const json::Value&) { return status_after(store, focus::exit_focus(store)); }

Answer read_focus(Store& store, const json::Value&) { return focus_status(store); }

}  // namespace

// The "focus_status" route leads to read_focus, because the helper of that name lacks the
// arguments parameter a Handler needs.
void add_item_focus_routes(Routes& routes) {
  routes["enter_focus"] = enter_focus;
  routes["extend_focus"] = extend_focus;
  routes["exit_focus"] = exit_focus;
  routes["focus_status"] = read_focus;
}

}  // namespace orvane::tools::handlers
