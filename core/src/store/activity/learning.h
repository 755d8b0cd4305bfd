// What the store learns about how a user wants agents' work done, per
// domain ("smart_next": scoring; "suggestions": triage): learning rules,
// people's feedback on scores, a consolidation task per domain and each
// participant's last pass (store/activity/learning.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/store.h"

namespace orvane::learning {

enum class RuleStatus : std::uint8_t { Approved, Inferred, Refused };
// Exact; another text is InvalidValue on "status".
Result<RuleStatus> rule_status_parse(std::string_view text);
std::string_view rule_status_word(RuleStatus status);

struct LearningRule {
  std::string id;
  std::string domain;
  std::string text;
  RuleStatus status = RuleStatus::Inferred;
  std::string author;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string updated_by;
  json::Value to_json() const;
};

// "smart_next" or "suggestions"; else InvalidValue on "domain".
Result<void> check_domain(std::string_view domain);

// An agent's rule is inferred, a person's approved. At most 500
// characters; refused when its words equal a live rule's, or a refused
// one's when an agent writes it.
Result<std::string> add_learning_rule(Store& store, std::string_view domain, std::string_view text,
                                      std::string_view author);
// An agent adjusts only an inferred rule.
Result<void> update_learning_rule(Store& store, std::string_view rule, std::string_view text,
                                  std::string_view author);
// Only a person approves or refuses; nobody sets inferred by hand.
Result<void> decide_learning_rule(Store& store, std::string_view rule, RuleStatus status, std::string_view author);
// An agent deletes only an inferred rule.
Result<void> delete_learning_rule(Store& store, std::string_view rule, std::string_view author);
Result<LearningRule> get_learning_rule(const Store& store, std::string_view rule);
// Approved, then inferred, then refused; oldest first inside each.
std::vector<LearningRule> list_learning_rules(const Store& store, std::optional<std::string_view> domain);

// A person's judgement of an agent's work: on a score (approved, too_high,
// too_low, disagree) or, from the priority questions, that `item` comes
// before `other` (preferred).
enum class FeedbackVerdict : std::uint8_t { Approved, TooHigh, TooLow, Disagree, Preferred };
Result<FeedbackVerdict> feedback_verdict_parse(std::string_view text);
// A judgement of the item's current smart score; the score's reason is
// kept with it.
Result<std::string> give_score_feedback(Store& store, std::string_view item, FeedbackVerdict verdict,
                                        std::optional<std::string_view> reason, std::string_view by);
// The person's answer to a priority question: `item` before `other`.
Result<std::string> answer_priority_question(Store& store, std::string_view item, std::string_view other,
                                             std::string_view by);
// The starting wizard's questions, at most five: which of two neighbours in
// the agents' smart scores (highest first) comes first. Open scored items
// only, each in one question, pairs answered already (either way) left
// out. Rows {item: {id, short_id, title}, other: {id, short_id, title}}.
std::vector<json::Value> priority_questions(const Store& store);
// Whether a priority question has been answered.
bool priority_wizard_answered(const Store& store);
// Rows {id, domain, verdict, item, short_id, title, other, other_title,
// score_reason, reason, by, at}, oldest first.
std::vector<json::Value> list_learning_feedback(const Store& store, std::optional<std::string_view> domain,
                                                std::optional<std::int64_t> since);
// The feedback rows of one item.
std::vector<json::Value> score_feedback(const Store& store, std::string_view item);

// The consolidation task of a domain.
inline constexpr std::string_view kConsolidationPrefix = "orvane-ai-consolidation-";
struct Consolidation {
  json::Value state;                   // {domain, task, short_id, last_at, due_at, due, prompt}
  std::optional<std::int64_t> since;   // the task's latest completion
};
// Reads only.
Result<Consolidation> consolidation(const Store& store, std::string_view domain);
// Creates (or opens again) the task, as participant-orvane, when one is due.
Result<Consolidation> ensure_consolidation(Store& store, std::string_view domain);
// Closes the task; refused while none is due.
Result<Consolidation> finish_consolidation(Store& store, std::string_view domain);

// The participant's "last_pass/<domain>" as {at, covered_until}; null
// when it has none.
json::Value last_pass(const Store& store, std::string_view participant, std::string_view domain);

}  // namespace orvane::learning
