// The model's closed sets of values and their words. Each enumeration is
// written as its word and read back from exactly that word (no trimming, no
// case folding); the words are listed in value order, which is also the
// order of accepted words in error messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"
#include "base/result.h"

namespace orvane {

enum class ItemType : std::uint8_t { Task, Bug, Ticket, Project, Triage, Milestone, Release, Feature, ReleaseStep };
enum class Priority : std::uint8_t { Low, Medium, High, Urgent };
enum class ParticipantType : std::uint8_t { Human, Agent, Service };
enum class KeyKind : std::uint8_t { Agent, Person, Shared };
enum class CommentKind : std::uint8_t { Comment, DecisionRequest };
enum class AlertAnchor : std::uint8_t { Due };
enum class StepKind : std::uint8_t { Angle, Review, Consolidation, ReleaseNote };
enum class RejectReason : std::uint8_t { NotMine, AlreadyCovered, NotATask, Ignore, WillResurface, AlreadyDone };
enum class RefinementGap : std::uint8_t { Description, Goal, AcceptanceCriteria, BusinessRules, ReleaseNote };
enum class DocumentAccess : std::uint8_t { Read, Propose, Write };
enum class PropertyType : std::uint8_t { Text, List, Number, Checkbox, Date, Relation };
enum class StatusGroup : std::uint8_t { Preparation, Active, Validation, Closed };
enum class ActivityKind : std::uint8_t {
  Created,
  Changed,
  StatusChanged,
  Added,
  Removed,
  OccurrenceCompleted,
  Deleted,
  Locked,
  Unlocked,
  Snoozed,
  Woken,
  Ran,
  Suggested,
  SuggestionReplaced,
  SuggestionWithdrawn,
  SuggestionAccepted,
  SuggestionRefused,
  Logged,
};
// Why a person refused a change suggestion.
enum class RefusalMotive : std::uint8_t { NotDoneYet, Partial, WrongTask, AlreadyApplied };
// What a blocking relation holds back.
enum class BlockKind : std::uint8_t { Implementation, Release };

// Who carries out an item; written as {"type": "human"} or {"type": "agent"}.
struct Executor {
  enum class Kind : std::uint8_t { Human, Agent };
  Kind kind = Kind::Human;

  static Executor human() { return {Kind::Human}; }
  static Executor agent() { return {Kind::Agent}; }

  static json::JResult<Executor> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Executor&) const = default;
};

// ------------------------------------------------------------- text parsers

// The item type named by a type word ("release_step" with its underscore;
// "releasestep", the JSON word, is taken too so an item's own "type" can be
// passed back). Fails with UnknownType carrying the text.
Result<ItemType> item_type_from_str(std::string_view text);
// The reason code spelled exactly so; else InvalidValue on "reason_code".
Result<RejectReason> reject_reason_from_str(std::string_view text);
// The type word of paths, tool arguments and `type` facts: "release_step"
// where the JSON word is "releasestep".
std::string_view item_type_text(ItemType t);

Result<Priority> priority_from_str(std::string_view text);
Result<ParticipantType> participant_type_from_str(std::string_view text);
Result<BlockKind> block_kind_from_str(std::string_view text);
Result<RefusalMotive> refusal_motive_from_str(std::string_view text);
// Trims white space first; an unknown kind gives none.
std::optional<KeyKind> key_kind_parse(std::string_view text);

}  // namespace orvane

namespace orvane::json {

template <>
struct EnumWords<ItemType> {
  static constexpr std::array<std::string_view, 9> words = {
      "task", "bug", "ticket", "project", "triage", "milestone", "release", "feature", "releasestep"};
};
// From JSON the text spelling "release_step" is read as well.
template <>
struct Reader<ItemType> {
  static JResult<ItemType> read(In in);
};
template <>
struct EnumWords<Priority> {
  static constexpr std::array<std::string_view, 4> words = {"low", "medium", "high", "urgent"};
};
template <>
struct EnumWords<ParticipantType> {
  static constexpr std::array<std::string_view, 3> words = {"human", "agent", "service"};
};
template <>
struct EnumWords<KeyKind> {
  static constexpr std::array<std::string_view, 3> words = {"agent", "person", "shared"};
};
template <>
struct EnumWords<CommentKind> {
  static constexpr std::array<std::string_view, 2> words = {"comment", "decision_request"};
};
template <>
struct EnumWords<AlertAnchor> {
  static constexpr std::array<std::string_view, 1> words = {"due"};
};
template <>
struct EnumWords<StepKind> {
  static constexpr std::array<std::string_view, 4> words = {"angle", "review", "consolidation", "release_note"};
};
template <>
struct EnumWords<RejectReason> {
  static constexpr std::array<std::string_view, 6> words = {"not_mine", "already_covered", "not_a_task",
                                                            "ignore",   "will_resurface",  "already_done"};
};
template <>
struct EnumWords<RefinementGap> {
  static constexpr std::array<std::string_view, 5> words = {"description", "goal", "acceptance_criteria",
                                                            "business_rules", "release_note"};
};
template <>
struct EnumWords<DocumentAccess> {
  static constexpr std::array<std::string_view, 3> words = {"read", "propose", "write"};
};
template <>
struct EnumWords<PropertyType> {
  static constexpr std::array<std::string_view, 6> words = {"text", "list", "number", "checkbox", "date", "relation"};
};
template <>
struct EnumWords<StatusGroup> {
  static constexpr std::array<std::string_view, 4> words = {"preparation", "active", "validation", "closed"};
};
template <>
struct EnumWords<ActivityKind> {
  static constexpr std::array<std::string_view, 18> words = {
      "created",         "changed",          "status_changed",      "added",
      "removed",         "occurrence_completed", "deleted",         "locked",
      "unlocked",        "snoozed",          "woken",               "ran",
      "suggested",       "suggestion_replaced", "suggestion_withdrawn", "suggestion_accepted",
      "suggestion_refused", "logged"};
};
template <>
struct EnumWords<RefusalMotive> {
  static constexpr std::array<std::string_view, 4> words = {"not_done_yet", "partial", "wrong_task",
                                                            "already_applied"};
};
template <>
struct EnumWords<BlockKind> {
  static constexpr std::array<std::string_view, 2> words = {"implementation", "release"};
};
template <>
struct EnumWords<Executor::Kind> {
  static constexpr std::array<std::string_view, 2> words = {"human", "agent"};
};

}  // namespace orvane::json
