// The suggestion tools: agents suggest and withdraw, people accept and
// refuse. An accepted change goes through the tool a person would use for
// it, so it is checked and written exactly as theirs would be.
#include <algorithm>

#include "base/text.h"
#include "store/items/merge.h"
#include "store/activity/suggestions.h"
#include "tools/activity_calls.h"
#include "tools/answers.h"
#include "tools/args.h"
#include "tools/handlers.h"
#include "store/entities.h"

namespace orvane::tools::handlers {
namespace {

Answer suggestion_answer(const Store& store, std::string_view id) {
  auto s = suggestions::get_suggestion(store, id);
  if (!s.ok()) return ToolError::from(s.error());
  return json::Value{{"suggestion", s->to_json()}};
}

Answer suggest_change(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string field, s(args, "field"));
  const json::Value* given = arg(args, "value");
  if (!given) return bad_args("missing argument " + in_quotes("value"));
  json::Value value = *given;
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  const std::optional<std::string> reason = opt_text(args, "reason");
  // Times and minutes may come as JSON text.
  if ((field == "due" || field == "available" || field == "estimated_minutes") && value.is_string())
    if (auto parsed = json::parse(value.get_ref<const std::string&>()); parsed.ok()) value = std::move(*parsed);
  auto made = suggestions::suggest_change(store, id, participant, field, value, reason);
  if (!made.ok()) return ToolError::from(made.error());
  return suggestion_answer(store, *made);
}

Answer suggest_merge(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string keep_ref, s(args, "keep"));
  ORV_ASSIGN(std::string keep, resolve_id(store, keep_ref));
  ORV_ASSIGN(std::string merged_ref, s(args, "merged"));
  ORV_ASSIGN(std::string merged, resolve_id(store, merged_ref));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto made = suggestions::suggest_merge(store, keep, merged, participant, opt_text(args, "reason"));
  if (!made.ok()) return ToolError::from(made.error());
  return suggestion_answer(store, *made);
}

Answer withdraw_suggestion(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "suggestion"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto done = suggestions::withdraw_suggestion(store, id, participant, opt_text(args, "reason"));
  if (!done.ok()) return ToolError::from(done.error());
  return suggestion_answer(store, id);
}

// The change as the person's own tool call: set_type, set_status or
// update_item with the one field.
ToolResult<void> apply(Store& store, const ChangeSuggestion& s, std::string_view participant,
                       status::CloseChoice close) {
  if (s.field == "merge") {
    const auto keep = s.value.find("keep"), merged = s.value.find("merged");
    if (keep == s.value.end() || merged == s.value.end() || !keep->is_string() || !merged->is_string())
      return ToolError::from(store::invalid("suggestion", "a merge names the item kept and the item merged"));
    if (auto r = merge::merge_items(store, keep->get<std::string>(), merged->get<std::string>()); !r.ok())
      return ToolError::from(r.error());
    return {};
  }
  json::Value args{{"id", s.item}, {"participant", std::string(participant)}};
  std::string_view tool = "update_item";
  if (s.field == "status") {
    tool = "set_status";
    args["status"] = s.value;
    if (close == status::CloseChoice::Anyway) args["close"] = "anyway";
    if (close == status::CloseChoice::CompleteAll) args["close"] = "complete_all";
  } else if (s.field == "type") {
    tool = "set_type";
    args["type"] = s.value;
  } else {
    args[s.field] = s.value;
  }
  auto r = dispatch_verb(store, tool, args);
  if (!r.ok()) return r.error();
  return {};
}

// Marks the suggestion accepted and applies it, in one operation: a
// refused change leaves the suggestion pending.
ToolResult<void> accept_one(Store& store, std::string_view id, std::string_view participant,
                            status::CloseChoice close) {
  std::optional<ToolError> refused;
  auto done = store.atomically([&]() -> Result<void> {
    auto s = suggestions::mark_accepted(store, id, participant);
    if (!s.ok()) return s.error();
    if (auto r = apply(store, *s, participant, close); !r.ok()) {
      refused = r.error();
      return store::invalid("suggestion", refused->message);
    }
    return {};
  });
  if (refused) return *refused;
  if (!done.ok()) return ToolError::from(done.error());
  return {};
}

Answer accept_suggestion(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "suggestion"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  ORV_ASSIGN(status::CloseChoice close, close_choice(args));
  ORV_TRY(accept_one(store, id, participant, close));
  auto sug = suggestions::get_suggestion(store, id);
  if (!sug.ok()) return ToolError::from(sug.error());
  auto item = store.get_item(sug->item);
  if (!item.ok()) return ToolError::from(item.error());
  return json::Value{{"item", item->to_json()}, {"suggestion", sug->to_json()}};
}

Answer accept_all_suggestions(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  ORV_ASSIGN(status::CloseChoice close, close_choice(args));
  if (auto known = entities::require_item(store, id); !known.ok()) return ToolError::from(known.error());
  suggestions::Query q;
  q.item = id;
  q.state = SuggestionState::Pending;
  std::vector<ChangeSuggestion> pending;
  for (ChangeSuggestion& sug : suggestions::list_suggestions(store, q))
    if (sug.item == id) pending.push_back(std::move(sug));
  // The type first (the status words depend on it), the status last.
  auto rank = [](const ChangeSuggestion& x) { return x.field == "type" ? 0 : x.field == "status" ? 2 : 1; };
  std::stable_sort(pending.begin(), pending.end(),
                   [&](const ChangeSuggestion& a, const ChangeSuggestion& b) { return rank(a) < rank(b); });
  json::Value accepted = json::Value::array();
  for (const ChangeSuggestion& sug : pending) {
    ORV_TRY(accept_one(store, sug.id, participant, close));
    accepted.push_back(sug.id);
  }
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  return json::Value{{"accepted", std::move(accepted)}, {"item", item->to_json()}};
}

Answer refuse_suggestion(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "suggestion"));
  std::optional<RefusalMotive> motive;
  if (const json::Value* m = arg(args, "motive"); m && !m->is_null()) {
    if (!m->is_string()) return bad_args(in_quotes("motive") + " is text");
    const std::string_view word = trim_white_space(m->get_ref<const std::string&>());
    if (!word.empty()) {
      auto parsed = refusal_motive_from_str(word);
      if (!parsed.ok()) return ToolError::from(parsed.error());
      motive = *parsed;
    }
  }
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto done = suggestions::refuse_suggestion(store, id, participant, motive, opt_text(args, "reason"));
  if (!done.ok()) return ToolError::from(done.error());
  return suggestion_answer(store, id);
}

Answer list_suggestions(Store& store, const json::Value& args) {
  suggestions::Query q;
  q.item = opt_text(args, "id");
  q.field = opt_text(args, "field");
  ORV_ASSIGN(q.state, opt_suggestion_state(args, "state"));
  q.author = opt_text(args, "author");
  ORV_ASSIGN(q.since, since_ms(args));
  json::Value out = json::Value::array();
  for (const ChangeSuggestion& sug : suggestions::list_suggestions(store, q)) out.push_back(sug.to_json());
  return json::Value{{"suggestions", std::move(out)}};
}

Answer pending_suggestions(Store& store, const json::Value&) {
  json::Value out = json::Value::array();
  for (const ItemSuggestions& group : suggestions::pending_suggestions(store)) out.push_back(group.to_json());
  return json::Value{{"items", std::move(out)}};
}

Answer suggestion_stats(Store& store, const json::Value& args) {
  const std::optional<std::string> author = opt_text(args, "author");
  std::optional<std::string_view> who;
  if (author) who = *author;
  json::Value out = json::Value::array();
  for (const SuggestionStats& st : suggestions::suggestion_stats(store, who)) out.push_back(st.to_json());
  return json::Value{{"fields", std::move(out)}};
}

}  // namespace

void add_suggestion_routes(Routes& routes) {
  routes["suggest_change"] = suggest_change;
  routes["suggest_merge"] = suggest_merge;
  routes["withdraw_suggestion"] = withdraw_suggestion;
  routes["accept_suggestion"] = accept_suggestion;
  routes["accept_all_suggestions"] = accept_all_suggestions;
  routes["refuse_suggestion"] = refuse_suggestion;
  routes["list_suggestions"] = list_suggestions;
  routes["pending_suggestions"] = pending_suggestions;
  routes["suggestion_stats"] = suggestion_stats;
}

}  // namespace orvane::tools::handlers
