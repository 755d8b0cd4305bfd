// The item tools of status and life: closing and other statuses, snoozes,
// deletion and the archive.
#include <set>

#include "store/cloud/archiving.h"
#include "store/items/field_edits.h"
#include "store/serving/locks.h"
#include "store/serving/sessions.h"
#include "store/items/status.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/item_routes.h"

namespace orvane::tools::handlers {
namespace {

// Shared ending of the status tools. The write runs while the arguments are evaluated, so the item
// read here already reflects it; a refused write gives its error and no item.
Answer after(const Store& store, const Result<void>& done, std::string_view id) {
  if (!done.ok()) return ToolError::from(done.error());
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  return item_answer(*item);
}

Answer set_status(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string word, s(args, "status"));
  ORV_ASSIGN(status::CloseChoice choice, close_choice(args));
  return after(store, status::change_status(store, id, word, choice), id);
}

// Goes through sessions with the close choice and takes no status word, whereas set_status hands
// the caller's word to change_status.
Answer mark_done(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(status::CloseChoice choice, close_choice(args));
  return after(store, sessions::close_served_item(store, id, choice), id);
}

Answer snooze(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const json::Value* until_arg = arg(args, "until");
  // A missing until and one that as_i64 can't read both end as an empty value, so a single check
  // refuses them.
  const std::optional<std::int64_t> until = until_arg ? json::as_i64(*until_arg) : std::nullopt;
  if (!until) return bad_args(in_quotes("until") + " is a Unix ms instant");
  const std::optional<std::string> reason = opt_text(args, "reason");
  // why is a view into reason, so reason must stay a named local that lives until the snooze call
  // returns.
  std::optional<std::string_view> why;
  if (reason) why = *reason;
  return after(store, locks::snooze(store, id, *until, why), id);
}

Answer wake(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  return after(store, locks::wake(store, id), id);
}

Answer delete_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  if (auto r = field_edits::delete_item(store, id); !r.ok()) return ToolError::from(r.error());
  // The answer is a short receipt with the id as the caller sent it, since after would have to
  // read back an item just deleted.
  return json::Value{{"id", id}, {"deleted", true}};
}

Answer archive_items(Store& store, const json::Value& args) {
  const json::Value* ids = arg(args, "ids");
  const auto not_ids = [] { return bad_args(in_quotes("ids") + " is a list of ids"); };
  if (!ids || !ids->is_array() || ids->empty()) return not_ids();
  std::vector<std::string> resolved;
  // Every reference is resolved and read before anything is archived, so one unknown id refuses
  // the call with no item changed.
  for (const json::Value& v : *ids) {
    if (!v.is_string()) return not_ids();
    ORV_ASSIGN(std::string id, resolve_id(store, v.get_ref<const std::string&>()));
    auto item = store.get_item(id);
    if (!item.ok()) return ToolError::from(item.error());
    resolved.push_back(item->id);
  }
  // What this call archives: each id once, not archived before.
  json::Value archived = json::Value::array();
  std::set<std::string> seen;
  // Must run before the archiving call, after which is_archived could no longer tell new from old.
  // For A, A and B with B archived earlier, the answer lists A once, though the store call still
  // receives all three.
  for (const std::string& id : resolved)
    if (seen.insert(id).second && !archiving::is_archived(store, id)) archived.push_back(id);
  if (auto r = archiving::archive_items(store, resolved); !r.ok()) return ToolError::from(r.error());
  return json::Value{{"archived", std::move(archived)}};
}

Answer restore_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string reference, s(args, "id"));
  // Reading the item first turns the reference into the item's own id, which the restore and the
  // final answer both use.
  auto item = store.get_item(reference);
  if (!item.ok()) return ToolError::from(item.error());
  return after(store, archiving::restore_item(store, item->id), item->id);
}

}  // namespace

// The names here are what callers send, so renaming a function is harmless but changing a string
// removes that tool's route.
void add_item_life_routes(Routes& routes) {
  routes["set_status"] = set_status;
  routes["mark_done"] = mark_done;
  routes["snooze"] = snooze;
  routes["wake"] = wake;
  routes["delete_item"] = delete_item;
  routes["archive_items"] = archive_items;
  routes["restore_item"] = restore_item;
}

}  // namespace orvane::tools::handlers
