// Agents' change and merge suggestions and what people decide on them
// (store/activity/suggestions.cpp). A suggestion is an entity of kind
// "change_suggestion" with its item, field, value, reason and author; its
// decision is one "outcome" object (state, by, at and what the state
// needs), written once. Applying an accepted change is the tool layer's:
// it goes through the same tools a person's change takes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/activity.h"
#include "model/suggestions.h"
#include "store/store.h"

namespace orvane::suggestions {

// The fields an agent may suggest a change of.
inline constexpr std::array<std::string_view, 21> kFields = {
    "status",    "type",   "title",    "description", "due",         "available",     "priority",
    "estimated_minutes", "list", "projects", "tags", "contexts", "assignee", "executor",
    "recurrence", "prompt", "custom_script", "source", "source_url", "legacy_ids", "prefix"};

// A new suggestion on one field of a live item, by an agent, with a
// reason; a pending one on the same field is marked replaced.
Result<std::string> suggest_change(Store& store, std::string_view item, std::string_view participant,
                                   std::string_view field, const json::Value& value,
                                   std::optional<std::string_view> reason);
// A merge of `merged` into `keep` (field "merge", value {keep, merged});
// a pending one on the same pair, either way round, is marked replaced.
Result<std::string> suggest_merge(Store& store, std::string_view keep, std::string_view merged,
                                  std::string_view participant, std::optional<std::string_view> reason);
// An agent takes back a pending suggestion, saying why.
Result<void> withdraw_suggestion(Store& store, std::string_view id, std::string_view participant,
                                 std::optional<std::string_view> reason);
// The pending suggestion a person may accept, marked accepted; the caller
// applies it in the same operation.
Result<ChangeSuggestion> mark_accepted(Store& store, std::string_view id, std::string_view participant);
// A person refuses it; no motive counts as not_done_yet.
Result<void> refuse_suggestion(Store& store, std::string_view id, std::string_view participant,
                               std::optional<RefusalMotive> motive, std::optional<std::string_view> reason);
// A person turns a pending merge suggestion around: the absorbed item
// survives instead.
Result<void> swap_merge_suggestion(Store& store, std::string_view id, std::string_view participant);

Result<ChangeSuggestion> get_suggestion(const Store& store, std::string_view id);

struct Query {
  std::optional<std::string> item;
  std::optional<std::string> field;
  std::optional<SuggestionState> state;
  std::optional<std::string> author;
  // Made or decided at or after it.
  std::optional<std::int64_t> since;
};
// Oldest first (by the time made, then the id).
std::vector<ChangeSuggestion> list_suggestions(const Store& store, const Query& query);
// Items with pending suggestions, the one with the oldest pending first.
std::vector<ItemSuggestions> pending_suggestions(const Store& store);
// One row per field suggested, in the order of kFields, "merge" last.
std::vector<SuggestionStats> suggestion_stats(const Store& store, std::optional<std::string_view> author);

// What withdraws suggestions by itself, called inside the operation that
// changed the item: the pending suggestions whose field's value differs
// from `before` (the item's JSON form when the operation began) are
// withdrawn as field_changed; all of them as item_closed once the item is
// closed, as item_deleted once it is deleted.
Result<void> withdraw_changed(Store& store, std::string_view item, const json::Value& before);
// Whether the item has a pending suggestion: what makes `before` worth
// building.
bool has_pending(const Store& store, std::string_view item);

// The item's suggestion events as activity entries, oldest first.
std::vector<ActivityEntry> suggestion_activity(const Store& store, std::string_view item);

}  // namespace orvane::suggestions
