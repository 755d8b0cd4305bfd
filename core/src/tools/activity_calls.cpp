// The tool calls of the activity feed, search, suggestions and learning.
#include "tools/activity_calls.h"

#include "store/activity/activity.h"
#include "store/activity/feed.h"
#include "store/activity/search.h"
#include "tools/answers.h"
#include "tools/args.h"

namespace orvane::tools::handlers {
namespace {

constexpr std::size_t kSearchResults = 50;

constexpr std::string_view kJobNote =
    "A daemon job's passes are not synced: they stay on the runner that runs the job (the box), in its local state "
    "and its journal (`orvane-runner jobs status` there, or this tool through that runner's MCP). `activity` only "
    "holds the passes synced before that change; what a pass did to items is on those items.";

// Answers with two separate arrays: matching lists by id and name, and item summaries in the order
// the search gave its hits.
Answer search(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string query, s(args, "query"));
  const search::Results found = search::search(store, query);
  const auto index = store.index();
  json::Value results = json::Value::array();
  for (const search::Hit& hit : found.items) {
    // Counts rows built, not hits read, so a hit whose item cannot be built does not use up one of
    // the 50 places.
    if (results.size() == kSearchResults) break;
    std::optional<Item> item = store.build_item(hit.id, *index);
    if (!item) continue;
    json::Value row = item_summary(*item);
    // Null rather than an empty value when the hit names nothing that matched.
    row["matched"] = hit.matched.empty() ? json::Value() : json::Value(hit.matched);
    results.push_back(std::move(row));
  }
  json::Value lists = json::Value::array();
  for (const search::ListHit& l : found.lists) lists.push_back(json::Value{{"id", l.id}, {"name", l.name}});
  return json::Value{{"lists", std::move(lists)}, {"results", std::move(results)}};
}

Answer list_activity(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  auto entries = activity::list_activity(store, id);
  // Matches only at the start of the id. The note goes with every job answer, including one that
  // has entries; for other ids an error is passed on.
  if (id.rfind("job:", 0) == 0) {
    // A job that never ran here has no history, which is no error.
    json::Value list = entries.ok() ? activity::to_json(*entries) : json::Value::array();
    return json::Value{{"activity", std::move(list)}, {"note", std::string(kJobNote)}};
  }
  if (!entries.ok()) return ToolError::from(entries.error());
  return json::Value{{"activity", activity::to_json(*entries)}};
}

Answer activity_feed(Store& store, const json::Value& args) {
  // The key's presence is what counts, not its value: `mark_read: false` is refused too.
  for (const char* key : {"app", "mark_read", "hide_mine"})
    if (arg(args, key)) return bad_args("app, mark_read and hide_mine are the apps' Home feed, not the MCP's");
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto page = feed::activity_feed(store, participant, args);
  if (!page.ok()) return ToolError::from(page.error());
  return std::move(*page);
}

}  // namespace

// The outer result carries a bad argument, the inner optional an absent one, so callers can tell
// "no lower limit given" from an error.
ToolResult<std::optional<std::int64_t>> since_ms(const json::Value& args) {
  const json::Value* v = arg(args, "since");
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    // An unsigned value can exceed the signed range: 9223372036854775808 would turn negative in
    // the conversion below, so it is refused. So are -1 and 1.5, which fail the test above.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t{INT64_MAX})
      return bad_args(in_quotes("since") + " is Unix ms");
    return std::optional<std::int64_t>{v->get<std::int64_t>()};
  }
  return bad_args(in_quotes("since") + " is Unix ms");
}

// Also adds the suggestion and learning groups, so one call registers all three.
void add_activity_routes(Routes& routes) {
  routes["search"] = search;
  routes["list_activity"] = list_activity;
  routes["activity_feed"] = activity_feed;
  add_suggestion_routes(routes);
  add_learning_routes(routes);
}

}  // namespace orvane::tools::handlers
