// The item tools: creating and editing items, and reading them and their
// attachments.
#include <set>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json_read.h"
#include "base/text.h"
#include "cloud/blobs.h"
#include "model/base_fields.h"
#include "store/cloud/archiving.h"
#include "store/items/closing.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/items/field_edits.h"
#include "store/serving/queues.h"
#include "store/items/retype.h"
#include "store/delivery/stavel_view.h"
#include "store/time/series.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/item_routes.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::tools::handlers {
namespace {

// A value kept for a one-field write after creation: null counts as absent.
std::optional<json::Value> kept(const json::Value& args, std::string_view key) {
  // Folding null into absent spares create_item a second write for a field sent as null.
  const json::Value* v = arg(args, key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

// Creates the item from the base fields, then writes frequency and flag as single-field edits on
// the new id. The answer holds that id rather than the whole item.
Answer create_item(Store& store, const json::Value& args) {
  const json::Value* type_arg = arg(args, "type");
  // A missing type, or one that is not a string, becomes "task"; a string that names no type is an
  // error.
  auto type = item_type_from_str(type_arg && type_arg->is_string() ? type_arg->get_ref<const std::string&>() : "task");
  if (!type.ok()) return ToolError::from(type.error());
  ORV_ASSIGN(auto executor, executor_arg(args));
  // The executor's object form differs from the word the tool takes.
  json::Value fields_in = args.is_object() ? args : json::Value::object();
  // Works on a copy so the caller's arguments stay whole. The executor was parsed above by
  // executor_arg and is put back into the fields after the read.
  fields_in.erase("executor");
  auto fields = json::read<BaseFields>(json::In(fields_in));
  if (!fields.ok()) return args_error(fields.error());
  // The title is read again through s, so the argument check for required text applies to it
  // whatever the general read accepted.
  ORV_ASSIGN(fields->title, s(args, "title"));
  fields->executor = executor;
  const std::optional<json::Value> frequency = kept(args, "frequency");
  const std::optional<json::Value> flag = kept(args, "flag");
  // Refused before anything is written.
  if (flag && *type != ItemType::Feature) return bad_args(in_quotes("flag") + " is for a feature");
  // One operation: a frequency or flag the store refuses leaves no item behind.
  auto id = store.atomically([&]() -> Result<std::string> {
    // The item must come first, because both later writes need the id it returns.
    ORV_ASSIGN(std::string made, create::create_item_with(store, *type, *fields));
    if (frequency) ORV_TRY(field_edits::set_field_one(store, made, "frequency", *frequency));
    if (flag) ORV_TRY(field_edits::set_field_one(store, made, "flag", *flag));
    return made;
  });
  if (!id.ok()) return ToolError::from(id.error());
  return with_feature_warning(store, *type, json::Value{{"id", *id}});
}

// Unlike create_item, this has no default: set_type and line_to_item need the word to be given.
ToolResult<ItemType> type_arg(const json::Value& args) {
  ORV_ASSIGN(std::string word, s(args, "type"));
  auto type = item_type_from_str(word);
  if (!type.ok()) return ToolError::from(type.error());
  return *type;
}

// Reads the item back from the store, so an answer given after a write shows what was stored and
// not what was asked for.
Answer item_answer_of(const Store& store, std::string_view id) {
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  return item_answer(*item);
}

// Gathers and checks all arguments first, then writes in one batch, then answers with the item as
// it now stands.
Answer update_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(ItemUpdate update, item_update(args));
  // The flag fields are read before anything is written, so a wrong one
  // leaves the item as it was.
  std::vector<std::pair<std::string, json::Value>> flags;
  // An absent key is left alone, while null or blank text is queued as a null write. For example,
  // {"flag": "  "} queues null for flag, and leaving flag out queues nothing.
  for (std::string_view key : {"flag", "flag_removal"}) {
    const json::Value* v = arg(args, key);
    if (!v) continue;
    if (v->is_null() || (v->is_string() && is_blank(v->get_ref<const std::string&>()))) {
      flags.emplace_back(key, json::Value());
    } else if (!v->is_string()) {
      return bad_args(in_quotes(key) + " is text or null");
    } else if (key == "flag") {
      flags.emplace_back(key, *v);
    } else {
      // flag_removal refers to another entity, so its text is trimmed and resolved to an id; an
      // unknown reference ends the call here, before the batch. The text of flag is passed on
      // untouched.
      ORV_ASSIGN(std::string target, resolve_id(store, trim_white_space(v->get_ref<const std::string&>())));
      flags.emplace_back(key, json::Value(std::move(target)));
    }
  }
  // One batch: a flag the store refuses takes the rest of the update back.
  auto done = store.in_batch([&]() -> Result<void> {
    // The general update runs first and the flag fields follow in the order of the loop above,
    // flag before flag_removal.
    ORV_TRY(field_edits::update_item(store, id, update));
    for (const auto& [key, value] : flags) ORV_TRY(field_edits::set_field_one(store, id, key, value));
    return {};
  });
  if (!done.ok()) return ToolError::from(done.error());
  return item_answer_of(store, id);
}

Answer set_type(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(ItemType type, type_arg(args));
  // The item is fetched only for this type. One that already is a release goes on to change_type,
  // and any other is refused.
  if (type == ItemType::Release) {
    auto item = store.get_item(id);
    if (!item.ok()) return ToolError::from(item.error());
    if (item->type != ItemType::Release)
      return ToolError("invalid_value", "no item becomes a release: QOR-STAVEL opens a release at the cut");
  }
  if (auto r = retype::change_type(store, id, type); !r.ok()) return ToolError::from(r.error());
  ORV_ASSIGN(json::Value answer, item_answer_of(store, id));
  return with_feature_warning(store, type, std::move(answer));
}

// The answer describes the item made from the line, not the item named by id that held it.
Answer line_to_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(ItemType type, type_arg(args));
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string line, s(args, "line"));
  auto made = closing::line_to_item(store, id, line, type);
  if (!made.ok()) return ToolError::from(made.error());
  ORV_ASSIGN(json::Value answer, item_answer_of(store, *made));
  return with_feature_warning(store, type, std::move(answer));
}

Answer comment(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string author, s(args, "author"));
  ORV_ASSIGN(std::string text, s(args, "text"));
  auto made = comments::comment(store, id, author, text);
  if (!made.ok()) return ToolError::from(made.error());
  return json::Value{{"comment", *made}};
}

Answer get_item(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  return full_item(store, id);
}

// Splits the references into found items and unresolved ones, each listed once in the order of
// first appearance. Given A, another reference to A, X and X, where X is unknown, items holds A
// and unresolved holds X once.
Answer show_items(Store& store, const json::Value& args) {
  const json::Value* ids = arg(args, "ids");
  const auto not_ids = [] { return bad_args(in_quotes("ids") + " is an array of item ids"); };
  if (!ids || !ids->is_array()) return not_ids();
  // The whole array is checked before any lookup, so one wrong entry refuses the call instead of
  // giving a partial answer.
  for (const json::Value& v : *ids)
    if (!v.is_string()) return not_ids();
  if (ids->empty()) return bad_args(in_quotes("ids") + " names at least one item");
  json::Value items = json::Value::array();
  // Found items are remembered by resolved id, so two references to one item give one row. The
  // missing set below keeps the text as sent, so two spellings of an unknown item are both
  // reported.
  std::set<std::string> added;
  json::Value unresolved = json::Value::array();
  std::set<std::string> missing;
  // One snapshot for every item of the call.
  const std::shared_ptr<const Index> index = store.index();
  for (const json::Value& v : *ids) {
    const std::string& reference = v.get_ref<const std::string&>();
    auto id = resolve_id(store, reference);
    std::optional<Item> item;
    // An item already listed is not built again, which leaves item empty for a repeat just as for
    // a miss; the branch below has to tell the two apart.
    if (id.ok() && !added.count(*id)) item = store.build_item(*id, *index);
    if (item) {
      added.insert(item->id);
      items.push_back(item_summary(*item));
    } else if (!(id.ok() && added.count(*id)) && missing.insert(reference).second) {
      unresolved.push_back(reference);
    }
  }
  return json::Value{{"items", std::move(items)}, {"unresolved", std::move(unresolved)}};
}

// read_attachment returns no file past 20 MiB.
constexpr std::uint64_t kReadLimit = 20971520;

Answer read_attachment(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  // The call matters for its effect on an archived item: full_item opens the archive, and the
  // get_item after it then builds the item with that content. Reversing the two could leave
  // archived attachments out of the search.
  ORV_ASSIGN(json::Value full, full_item(store, id));
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  ORV_ASSIGN(std::string wanted_text, s(args, "attachment"));
  const std::string wanted(trim_white_space(wanted_text));
  // Points into item->attachments, so item has to stay alive and unchanged until the answer is
  // built.
  const Attachment* found = nullptr;
  // An id match wins over a name, so an attachment whose name equals another's id can't hide that
  // other one.
  for (const Attachment& a : item->attachments)
    if (a.id == wanted) found = &a;
  if (!found) {
    // Names may repeat, so matches are counted before one is accepted: two attachments named
    // "log.txt" give 2 and a refusal, while one gives 1 and is used.
    std::size_t named = 0;
    for (const Attachment& a : item->attachments)
      if (a.name == wanted) {
        if (!found) found = &a;
        ++named;
      }
    if (named == 0)
      return ToolError("attachment_not_found", "no attachment " + in_quotes(wanted) + " on " + item->id +
                                                   ": get_item lists its attachments");
    if (named > 1)
      return bad_args(std::to_string(named) + " attachments of " + item->id + " are named " + in_quotes(wanted) +
                      ": name one by its id");
  }
  const Attachment& a = *found;
  // The recorded size decides before any byte is read.
  if (a.size > kReadLimit)
    return ToolError("too_large", "attachment " + in_quotes(a.name) + " is " + std::to_string(a.size) +
                                      " bytes, past the " + std::to_string(kReadLimit) + " bytes read_attachment returns");
  // Content is looked up by hash, with two kinds of miss: an error from the read itself, and an
  // empty value when the blob is not held here.
  auto bytes = keepers::blobs(store).read(a.hash);
  if (!bytes.ok()) return ToolError::from(bytes.error());
  if (!*bytes)
    return ToolError("blob_missing", "the content of " + in_quotes(a.name) +
                                         " is not on this device yet: it arrives with the next sync");
  const std::string& content = **bytes;
  // The earlier check trusted the recorded size; this one measures the bytes actually read, which
  // may differ from the record.
  if (content.size() > kReadLimit)
    return ToolError("too_large", "the content of " + in_quotes(a.name) + " is " + std::to_string(content.size()) +
                                      " bytes, past the " + std::to_string(kReadLimit) +
                                      " bytes read_attachment returns");
  // Comparing the SHA-256 with the recorded hash keeps damaged or swapped content from being
  // returned under this attachment's name.
  if (digest::sha256_hex(content) != a.hash)
    return ToolError("blob_mismatch",
                     "the content of " + in_quotes(a.name) + " does not match its hash " + a.hash + ": not returned");
  // Base64 makes the text a third longer: a file at the limit of 20971520 bytes becomes 27962028
  // characters.
  return json::Value{{"item", item->id},
                     {"attachment", a.to_json()},
                     {"encoding", "base64"},
                     {"content", base64::encode(content)}};
}

// For an occurrence of a recurring chain, whether it holds the series:
// {"state": "active"}, or "archived" / "deleted" with the live occurrence
// (none once the series is over); nothing for an item of no chain.
std::optional<json::Value> series_view(const Store& store, std::string_view id) {
  // Walks forward from the item to the first live occurrence. If A and B are closed and C is open
  // with a recurrence, A gives "archived" with C as the active occurrence, and C gives "active".
  if (!series::chains(store, id)) return std::nullopt;
  // An occurrence holds the series only if it meets all three conditions: not deleted, not closed,
  // and still carrying a recurrence.
  const auto live = [&](std::string_view e) {
    return !entities::is_deleted(store, e) && status::status_group(store, e) != StatusGroup::Closed &&
           series::recurrence_of(store, e).has_value();
  };
  std::string at(id);
  // Stops the walk should the links ever lead back to an occurrence already visited.
  std::set<std::string> walked;
  std::optional<std::string> found;
  while (walked.insert(at).second) {
    if (live(at)) {
      found = at;
      break;
    }
    // successor_id gives a candidate, which counts only if its own previous occurrence is the
    // current one. A deleted successor also ends the walk, with nothing found.
    std::string next = series::successor_id(store, at);
    if (series::previous_occurrence(store, next) != at || entities::is_deleted(store, next)) break;
    at = std::move(next);
  }
  if (found && *found == id) return json::Value{{"state", "active"}};
  // "archived" here means any occurrence that is neither live nor deleted, such as a closed one;
  // the item's archive flag is not consulted. active_occurrence stays null if none was found or it
  // can't be read.
  json::Value view{{"state", entities::is_deleted(store, id) ? "deleted" : "archived"}, {"active_occurrence", nullptr}};
  if (found)
    if (auto occurrence = store.get_item(*found); occurrence.ok())
      view["active_occurrence"] = json::Value{{"id", occurrence->id}, {"short_id", occurrence->short_id}};
  return view;
}

}  // namespace

// Builds the detailed answer behind get_item and show_item, and read_attachment goes through it
// too, so a failure added here would also stop attachments from being read.
Answer full_item(Store& store, std::string_view reference) {
  auto first = store.get_item(reference);
  if (!first.ok()) return ToolError::from(first.error());
  // An archived ticket is answered whole: its archive is read in first,
  // and the item built again with it.
  auto item = std::move(first);
  // Skipped when the archive is loaded already. Otherwise the item is fetched anew, since the copy
  // in hand was built without the archive.
  if (item->archived && !item->archive_loaded) {
    if (auto opened = archiving::open_archived(store, item->id); !opened.ok()) return ToolError::from(opened.error());
    item = store.get_item(item->id);
    if (!item.ok()) return ToolError::from(item.error());
  }
  json::Value answer = item_answer(*item);
  if (auto view = series_view(store, item->id)) answer["item"]["series"] = std::move(*view);
  // Set for every type so the key is always present; a project replaces the null below.
  answer["stavel"] = nullptr;
  if (item->type == ItemType::Project) {
    auto view = stavel_view::stavel(store, item->id);
    if (!view.ok()) return ToolError::from(view.error());
    answer["stavel"] = view->serialize();
  }
  // Two tests, because refined may have no value: help is added only when it is present and false.
  if (item->refined && !*item->refined) {
    // The queues are chosen for the store's caller, so two callers may get different help for the
    // same item. An empty list changes the hint, not the shape.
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

// Keys are string views, so a name must outlive the table, as these literals do. Assigning a name
// twice would silently replace the earlier handler, so names must stay unique across the groups
// added at the end.
void add_item_routes(Routes& routes) {
  routes["create_item"] = create_item;
  routes["update_item"] = update_item;
  routes["set_type"] = set_type;
  routes["line_to_item"] = line_to_item;
  routes["comment"] = comment;
  routes["get_item"] = get_item;
  routes["show_item"] = get_item;
  routes["show_items"] = show_items;
  routes["read_attachment"] = read_attachment;
  add_item_life_routes(routes);
  add_item_time_routes(routes);
  add_item_focus_routes(routes);
}

}  // namespace orvane::tools::handlers
