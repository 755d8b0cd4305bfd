// The item tools: creating an item and reading items.
#include "base/json_read.h"
#include "model/base_fields.h"
#include "store/create.h"
#include "store/field_edits.h"
#include "store/queues.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/handlers.h"

namespace orvane::tools::handlers {
namespace {

// A value kept for a one-field write after creation: null counts as absent.
std::optional<json::Value> kept(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

Answer create_item(Store& store, const json::Value& args) {
  const json::Value* type_arg = arg(args, "type");
  auto type = item_type_from_str(type_arg && type_arg->is_string() ? type_arg->get_ref<const std::string&>() : "task");
  if (!type.ok()) return ToolError::from(type.error());
  ORV_ASSIGN(auto executor, executor_arg(args));
  // The executor's object form differs from the word the tool takes.
  json::Value fields_in = args.is_object() ? args : json::Value::object();
  fields_in.erase("executor");
  auto fields = json::read<BaseFields>(json::In(fields_in));
  if (!fields.ok()) return args_error(fields.error());
  ORV_ASSIGN(fields->title, s(args, "title"));
  fields->executor = executor;
  const std::optional<json::Value> frequency = kept(args, "frequency");
  const std::optional<json::Value> flag = kept(args, "flag");
  // Refused before anything is written.
  if (flag && *type != ItemType::Feature) return bad_args(in_quotes("flag") + " is for a feature");
  // One operation: a frequency or flag the store refuses leaves no item behind.
  auto id = store.atomically([&]() -> Result<std::string> {
    ORV_ASSIGN(std::string made, create::create_item_with(store, *type, *fields));
    if (frequency) ORV_TRY(field_edits::set_field_one(store, made, "frequency", *frequency));
    if (flag) ORV_TRY(field_edits::set_field_one(store, made, "flag", *flag));
    return made;
  });
  if (!id.ok()) return ToolError::from(id.error());
  return with_feature_warning(store, *type, json::Value{{"id", *id}});
}

Answer get_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  json::Value answer = item_answer(*item);
  // No delivery-process view is kept yet.
  answer["stavel"] = nullptr;
  if (item->refined && !*item->refined) {
    const std::vector<SavedView> queues = queues::refinement_queues(store, store.caller(), item->id);
    answer["item"]["refinement_help"] = json::Value{
        {"queues", id_name_rows(queues)},
        {"call", "queue_protocol"},
        {"hint", queues.empty() ? "No queue selects this ticket: list_queues lists the queues, queue_protocol reads "
                                  "one's protocol (it locks nothing)."
                                : "How to complete what refinement_gaps lists: call queue_protocol with one of "
                                  "these queues (it locks nothing)."}};
  }
  return answer;
}

}  // namespace

void add_item_routes(Routes& routes) {
  routes["create_item"] = create_item;
  routes["get_item"] = get_item;
  routes["show_item"] = get_item;
}

}  // namespace orvane::tools::handlers
