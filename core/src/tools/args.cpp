#include "tools/args.h"

#include <limits>

#include "base/json_read.h"
#include "base/text.h"
#include "model/frequency.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/people/participants.h"
#include "tools/dispatch.h"

namespace orvane::tools {
namespace {

std::string text_or_null(std::string_view key) { return in_quotes(key) + " is text or null"; }

// Absent leaves the field, null clears it, any other value is read as T.
template <class T>
ToolResult<FieldEdit<T>> typed_edit(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v) return FieldEdit<T>{};
  if (v->is_null()) return FieldEdit<T>::clear();
  auto r = json::read<T>(json::In(*v));
  if (!r.ok()) return args_error(r.error());
  return FieldEdit<T>::set(std::move(r).value());
}

}  // namespace

std::string in_quotes(std::string_view key) { return "\u201c" + std::string(key) + "\u201d"; }

const json::Value* arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

ToolResult<std::string> s(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v || !v->is_string()) return bad_args("missing argument " + in_quotes(key));
  return v->get<std::string>();
}

std::optional<std::string> opt_text(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

ToolResult<FieldEdit<std::string>> opt_str(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v) return FieldEdit<std::string>{};
  if (v->is_null()) return FieldEdit<std::string>::clear();
  if (!v->is_string()) return bad_args(text_or_null(key));
  const auto& text = v->get_ref<const std::string&>();
  if (is_blank(text)) return FieldEdit<std::string>::clear();
  return FieldEdit<std::string>::set(text);
}

ToolResult<std::optional<std::int64_t>> opt_ms(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  if (auto ms = json::as_i64(*v)) return std::optional<std::int64_t>(*ms);
  return bad_args(std::string(key) + " is Unix milliseconds");
}

ToolResult<FieldEdit<std::vector<std::string>>> id_list(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  if (!v) return FieldEdit<std::vector<std::string>>{};
  if (v->is_null()) return FieldEdit<std::vector<std::string>>::set({});
  auto r = json::read<std::vector<std::string>>(json::In(*v));
  if (!r.ok()) return args_error(r.error());
  return FieldEdit<std::vector<std::string>>::set(std::move(r).value());
}

ToolResult<std::optional<Executor>> executor_arg(const json::Value& args) {
  const json::Value* v = arg(args, "executor");
  if (!v || v->is_null()) return std::optional<Executor>{};
  if (v->is_string()) {
    const auto& word = v->get_ref<const std::string&>();
    if (word == "human") return std::optional<Executor>(Executor::human());
    if (word == "agent") return std::optional<Executor>(Executor::agent());
  }
  return bad_args(in_quotes("executor") + " is human or agent");
}

ToolResult<status::CloseChoice> close_choice(const json::Value& args) {
  const json::Value* v = arg(args, "close");
  if (!v || !v->is_string()) return status::CloseChoice::Ask;
  const auto& word = v->get_ref<const std::string&>();
  if (word == "ask") return status::CloseChoice::Ask;
  if (word == "anyway") return status::CloseChoice::Anyway;
  if (word == "complete_all") return status::CloseChoice::CompleteAll;
  return bad_args(in_quotes("close") + " is \"anyway\" or \"complete_all\"");
}

ToolResult<std::optional<std::uint32_t>> focus_minutes(const json::Value& args) {
  const json::Value* v = arg(args, "minutes");
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto n = json::as_u64(*v);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max())
    return bad_args(in_quotes("minutes") + " is a whole number of minutes");
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

std::optional<json::Value> opt_json_text(const json::Value& args, std::string_view key) {
  auto text = opt_text(args, key);
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok()) return std::nullopt;
  return std::move(v).value();
}

ToolError args_error(const json::JsonError& e) { return bad_args(e.message); }

ToolResult<ItemUpdate> item_update(const json::Value& args) {
  for (std::string_view key : {"status", "type"})
    if (arg(args, key))
      return bad_args("update_item never changes " + in_quotes(key) +
                      ": use set_status / mark_done, or accept the candidate in the app");
  ItemUpdate u;
  if (const json::Value* v = arg(args, "title")) {
    if (!v->is_string()) return bad_args(in_quotes("title") + " is text");
    u.title = FieldEdit<std::string>::set(v->get<std::string>());
  }
  if (const json::Value* v = arg(args, "priority")) {
    if (v->is_null() || (v->is_string() && is_blank(v->get_ref<const std::string&>()))) {
      u.priority = FieldEdit<Priority>::clear();
    } else if (v->is_string()) {
      auto p = priority_from_str(v->get_ref<const std::string&>());
      if (!p.ok()) return ToolError::from(p.error());
      u.priority = FieldEdit<Priority>::set(*p);
    } else {
      return bad_args(text_or_null("priority"));
    }
  }
  ORV_ASSIGN(u.due, typed_edit<time::When>(args, "due"));
  ORV_ASSIGN(u.recurrence, typed_edit<Recurrence>(args, "recurrence"));
  ORV_ASSIGN(u.frequency, typed_edit<frequency::Frequency>(args, "frequency"));
  ORV_ASSIGN(u.available, typed_edit<time::When>(args, "available"));
  if (const json::Value* v = arg(args, "estimated_minutes")) {
    if (v->is_null()) {
      u.estimated_minutes = FieldEdit<std::uint32_t>::clear();
    } else {
      auto n = json::as_u64(*v);
      if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        return bad_args(in_quotes("estimated_minutes") + " is whole minutes or null");
      u.estimated_minutes = FieldEdit<std::uint32_t>::set(static_cast<std::uint32_t>(*n));
    }
  }
  ORV_ASSIGN(u.description, opt_str(args, "description"));
  ORV_ASSIGN(u.list, opt_str(args, "list"));
  ORV_ASSIGN(u.projects, id_list(args, "projects"));
  ORV_ASSIGN(u.tags, id_list(args, "tags"));
  ORV_ASSIGN(u.contexts, id_list(args, "contexts"));
  ORV_ASSIGN(u.assignee, opt_str(args, "assignee"));
  ORV_ASSIGN(u.prompt, opt_str(args, "prompt"));
  ORV_ASSIGN(u.custom_script, opt_str(args, "custom_script"));
  ORV_ASSIGN(auto executor, executor_arg(args));
  if (executor) u.executor = FieldEdit<Executor>::set(*executor);
  ORV_ASSIGN(u.source, opt_str(args, "source"));
  ORV_ASSIGN(u.source_url, opt_str(args, "source_url"));
  ORV_ASSIGN(u.legacy_ids, id_list(args, "legacy_ids"));
  ORV_ASSIGN(u.prefix, opt_str(args, "prefix"));
  return u;
}

ToolResult<RelationArgs> relation_args(const Store& store, const json::Value& args) {
  using relations::RelationKind;
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string target_ref, s(args, "target"));
  ORV_ASSIGN(std::string target, resolve_id(store, target_ref));
  ORV_ASSIGN(std::string relation, s(args, "relation"));
  if (relation == "child") return RelationArgs{target, RelationKind::Parent, id};
  if (relation == "blocks") return RelationArgs{target, RelationKind::BlockedBy, id};
  auto kind = json::from_word<RelationKind>(relation);
  if (!kind)
    return bad_args(in_quotes("relation") + " is blocked_by, blocks, parent, child, related_to or duplicate_of, not " +
                    in_quotes(relation));
  return RelationArgs{id, *kind, target};
}

std::optional<Participant> opt_participant(const Store& store, const json::Value& args, std::string_view key) {
  auto id = opt_text(args, key);
  if (!id) return std::nullopt;
  return participants::get_participant(store, *id);
}

ToolResult<std::optional<SuggestionState>> opt_suggestion_state(const json::Value& args, std::string_view key) {
  auto word = opt_text(args, key);
  if (!word) return std::optional<SuggestionState>{};
  auto parsed = suggestion_state_parse(*word);
  if (!parsed.ok()) return ToolError::from(parsed.error());
  return std::optional<SuggestionState>{*parsed};
}

}  // namespace orvane::tools
