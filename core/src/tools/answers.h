// The shapes tool answers share: the item summary, the item answer, rows of
// id and name, and the warning that an item was made where its owner cannot
// see it. Objects are std::maps, so written keys come in byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/pretty_text.h"
#include "model/enums.h"
#include "model/item.h"
#include "model/participant.h"
#include "model/suggestions.h"
#include "store/serving/serving.h"
#include "store/serving/views.h"
#include "store/store.h"

namespace orvane::tools {

// The 40 summary keys of the item's JSON form, nothing else.
json::Value item_summary(const Item& item);
json::Value item_summaries(const std::vector<Item>& items);
// The text json::write gives item_summaries, written without the tree.
void write_item_summaries(std::string& out, const std::vector<Item>& items);
// The text json::write gives item_summary, written from the fields.
void write_item_summary(std::string& out, const Item& item);
// {"item": the full item}.
json::Value item_answer(const Item& item);
// {"item", "reason"} per served suggestion: the first row carries the full
// item (the one the call locked) unless no lock was asked, every other row
// the summary.
json::Value suggestion_summaries(const std::vector<serving::Suggestion>& served, bool no_lock);
// The text json::write gives suggestion_summaries after hide_series_model,
// written without the tree.
void write_suggestion_summaries(std::string& out, const std::vector<serving::Suggestion>& served, bool no_lock);
// The same text from the rows whats_next_written gave, their items
// written as summaries; the rows are used up. With `known`, the stretches
// of `out` whose pretty copy the rows kept (made at `pretty_level`).
void write_written_suggestions(std::string& out, serving::WrittenFeed&& served,
                               pretty_text::Known* known = nullptr, int pretty_level = -1);
// The text json::write gives the records' trees, in their order.
void write_triage_decisions(std::string& out, const std::vector<TriageDecision>& decisions);
// {"id", "name"} per view or queue, in their order.
json::Value id_name_rows(const std::vector<SavedView>& views);
// {"id", "name"} of the participant; null without one.
json::Value id_name_row(const std::optional<Participant>& participant);

inline constexpr std::string_view kFeatureWarning =
    "The Software development feature is off: this item will not be visible to the user. Tell them, or "
    "create a task instead.";
// The answer with "warning" for a bug or ticket while the feature
// "software_development" is off; read at each call, never a refusal.
json::Value with_feature_warning(const Store& store, ItemType type, json::Value answer);

}  // namespace orvane::tools
