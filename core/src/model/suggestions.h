// Change suggestions of agents and the records that list them: suggestions
// grouped by item, statistics per field, and triage decisions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"
#include "base/result.h"

namespace orvane {

enum class SuggestionState : std::uint8_t { Pending, Accepted, Refused, Withdrawn, Replaced };
// Why the store withdrew a suggestion by itself.
enum class AutoWithdrawal : std::uint8_t { FieldChanged, ItemClosed, ItemDeleted };

// Exact, case-sensitive; another text fails with InvalidValue on "state".
Result<SuggestionState> suggestion_state_parse(std::string_view text);

struct ChangeSuggestion {
  std::string id;
  std::string item;  // the item's id
  std::string short_id;
  std::string title;
  std::string field;  // "merge" for a merge suggestion
  json::Value value;
  std::string reason;
  std::string author;
  std::int64_t suggested_at = 0;
  SuggestionState state = SuggestionState::Pending;
  std::optional<json::Value> current;
  std::optional<std::string> decided_by;
  std::optional<std::int64_t> decided_at;
  std::optional<std::string> decision_reason;
  std::optional<RefusalMotive> motive;
  std::optional<AutoWithdrawal> auto_withdrawal;  // key "auto"
  std::optional<std::string> replaces;
  std::optional<std::string> replaced_by;

  static json::JResult<ChangeSuggestion> read_json(json::In in);
  json::Value to_json() const;
};

struct ItemSuggestions {
  std::string item;
  std::string short_id;
  std::string title;
  ItemType type = ItemType::Task;
  std::string status;
  std::vector<ChangeSuggestion> suggestions;

  static json::JResult<ItemSuggestions> read_json(json::In in);
  json::Value to_json() const;
};

struct SuggestionStats {
  std::string field;
  std::uint32_t total = 0;
  std::uint32_t pending = 0;
  std::uint32_t accepted = 0;
  std::uint32_t refused = 0;
  std::uint32_t withdrawn = 0;
  std::uint32_t replaced = 0;
  std::optional<double> acceptance_rate;  // written as null when not finite
  std::map<std::string, std::uint32_t> motives;

  static json::JResult<SuggestionStats> read_json(json::In in);
  json::Value to_json() const;
};

// The statistics of the suggestions made on `field` (by `author` alone when
// given); none when no suggestion matches, so the field is left out.
std::optional<SuggestionStats> suggestion_stats_for_field(const std::vector<ChangeSuggestion>& suggestions,
                                                          std::string_view field,
                                                          std::optional<std::string_view> author);

struct TriageDecision {
  std::string id;  // the candidate's
  std::string short_id;
  std::string title;
  std::string source;
  std::optional<std::string> source_url;
  std::string outcome;  // "accepted" or "rejected"
  ItemType type = ItemType::Triage;
  std::optional<std::string> reason;
  std::optional<RejectReason> reason_code;
  std::int64_t decided_at = 0;
  std::string decided_by;

  static json::JResult<TriageDecision> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const TriageDecision&) const = default;
};

}  // namespace orvane

namespace orvane::json {
template <>
struct EnumWords<SuggestionState> {
  static constexpr std::array<std::string_view, 5> words = {"pending", "accepted", "refused", "withdrawn",
                                                            "replaced"};
};
template <>
struct EnumWords<AutoWithdrawal> {
  static constexpr std::array<std::string_view, 3> words = {"field_changed", "item_closed", "item_deleted"};
};
}  // namespace orvane::json
