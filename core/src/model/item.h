// The work item as the core hands it out (to tools, item views, the web
// interface and every listing), with the records nested in it. An item's
// JSON form has 79 keys; "release_step" is left out when the item is no
// release step and "step_results" when there are none, every other absent
// value is written as null. The store builds items from facts; the reader
// takes the written form back, for tools that hand an item on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"
#include "model/flags.h"
#include "model/frequency.h"
#include "model/recurrence.h"
#include "model/when.h"

namespace orvane {

// A context value that an item takes from its project, parent or list.
struct InheritedContext {
  std::string value;
  std::string from;

  // Static because it builds a fresh record from JSON, while to_json writes an existing one. The
  // records below follow the same pairing, so a new field has to go into both functions or it is
  // lost when a tool hands the item on.
  static json::JResult<InheritedContext> read_json(json::In in);
  json::Value to_json() const;
  // Defaulted, so it compares the members in order and a field added later takes part without a
  // change here.
  bool operator==(const InheritedContext&) const = default;
};

// Item holds this record by value, not as an optional, so an item without dates still has one,
// with both members absent.
struct ItemWhen {
  std::optional<time::When> due;
  std::optional<time::When> available;

  static json::JResult<ItemWhen> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ItemWhen&) const = default;
};

// One entry of Item::completions. Both numbers start at 0, an ordinary value to the type, so a
// default-built record does not show that it was never filled.
struct Completion {
  std::int64_t occurrence = 0;
  std::int64_t done_at = 0;

  static json::JResult<Completion> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Completion&) const = default;
};

struct Alert {
  AlertAnchor anchor = AlertAnchor::Due;
  // Minutes from the anchor. The field is unsigned, so it carries a distance only and cannot hold
  // a direction; 0 puts the alert on the anchor itself.
  std::uint32_t offset_min = 0;

  static json::JResult<Alert> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Alert&) const = default;
};

// Both sides of every relation, as item ids.
struct Relations {
  // Most relations come as a pair, such as blocked_by and blocks or parent and children, while
  // related_to serves both directions. If A is blocked by B, then B stands in A's blocked_by and A
  // in B's blocks. Nothing in the struct keeps the two items in step. The optional members allow
  // one target at most, so an item has a single parent but many children.
  std::vector<std::string> blocked_by;
  std::vector<std::string> blocked_by_implementation;
  std::vector<std::string> blocks;
  std::vector<std::string> blocks_implementation;
  std::optional<std::string> parent;
  std::vector<std::string> children;
  std::vector<std::string> related_to;
  std::optional<std::string> duplicate_of;
  std::vector<std::string> duplicates;
  std::optional<std::string> merged_into;
  std::vector<std::string> merged_from;

  static json::JResult<Relations> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Relations&) const = default;
};

struct Comment {
  std::string id;
  std::string author;  // participant id
  std::string text;
  std::int64_t timestamp = 0;
  CommentKind kind = CommentKind::Comment;
  std::optional<std::string> resolves;  // the decision request it answers
  // A flag, not a removal: a withdrawn comment can stay in the list with its id and text, so code
  // that shows comments has to look at this.
  bool withdrawn = false;

  static json::JResult<Comment> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Comment&) const = default;
};

// Describes the attached content without holding it; the bytes themselves are not part of the
// item.
struct Attachment {
  std::string id;
  std::string name;
  std::uint64_t size = 0;  // bytes
  std::string mime_type;
  std::string hash;

  static json::JResult<Attachment> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Attachment&) const = default;
};

// The pull-request keys are left out when absent.
struct WebLink {
  std::string id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> pr_status;
  std::optional<std::string> pr_reviews;
  std::optional<std::string> branch_pr;

  static json::JResult<WebLink> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const WebLink&) const = default;
};

// A library script of a code-backed item.
struct Script {
  std::string function;
  json::Value params;  // null when not given

  static json::JResult<Script> read_json(json::In in);
  json::Value to_json() const;
};

// The name lists are not optional: having no names is an empty list, which to_value writes as an
// empty array, not as null. That there is no problem at all is told by the absent optional in
// Item.
struct NoteProblem {
  std::string code;
  std::string message;
  std::vector<std::string> names;
  std::vector<std::string> valid_names;

  static json::JResult<NoteProblem> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const NoteProblem&) const = default;
};

struct EventWait {
  std::string event;
  // Milliseconds, and signed, so the moment can lie on either side of the event.
  std::int64_t offset_ms = 0;
  // Absent means no limit is recorded, which differs from a limit of 0.
  std::optional<std::int64_t> until;
  bool reached = false;

  static json::JResult<EventWait> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const EventWait&) const = default;
};

struct Lock {
  std::string holder;
  std::string code;
  std::string device;
  std::optional<std::string> session;
  std::string by;
  // Plain data: nothing in the record drops the lock once this moment has passed, so code that
  // reads it has to compare it with the current time.
  std::int64_t until = 0;

  static json::JResult<Lock> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Lock&) const = default;
};

// Item::snooze is absent when there is no snooze, so no value of until has to serve as a marker
// for that.
struct Snooze {
  std::int64_t until = 0;
  std::optional<std::string> reason;
  std::string by;
  std::int64_t at = 0;

  static json::JResult<Snooze> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Snooze&) const = default;
};

// What a release step is; "angle" is left out when absent.
struct StepSpec {
  StepKind kind = StepKind::Angle;
  std::optional<std::string> angle;
  std::string candidate;

  static json::JResult<StepSpec> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StepSpec&) const = default;
};

// "key_kind" is left out when absent.
struct StepResultWrite {
  json::Value value;
  std::string author;
  ParticipantType author_kind = ParticipantType::Human;
  std::optional<KeyKind> key_kind;
  std::int64_t at = 0;

  static json::JResult<StepResultWrite> read_json(json::In in);
  json::Value to_json() const;
};

// An agent's smart-next score of an item.
struct SmartScore {
  // An 8-bit unsigned number, so it holds 0 to 255. to_value treats it as an integer and not as a
  // character: 65 is written as the number 65, not as "A".
  std::uint8_t score = 0;
  std::string reason;
  std::int64_t at = 0;
  std::string by;  // participant id

  static json::JResult<SmartScore> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const SmartScore&) const = default;
};

// A default-built interval has start and end both 0. An unknown interval is shown by leaving the
// optional around it absent, as next_occurrence does.
struct Interval {
  std::int64_t start = 0;
  std::int64_t end = 0;

  static json::JResult<Interval> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Interval&) const = default;
};

// Both counts start at 0, so a share such as closed / total needs a check for total == 0 first.
// They are unsigned: a subtraction that would go below zero wraps to a huge number.
struct Progress {
  std::uint32_t closed = 0;
  std::uint32_t total = 0;

  static json::JResult<Progress> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Progress&) const = default;
};

// Infinity and NaN in position both end as null in the JSON form, so a reader cannot tell which of
// them it was.
struct Hill {
  std::uint32_t created = 0;
  std::uint32_t open = 0;
  double position = 0;  // written as null when not finite
  bool climbing = false;

  static json::JResult<Hill> read_json(json::In in);
  json::Value to_json() const;
};

// A self-contained snapshot: its members are values, and other items appear only as ids, so
// following a relation takes a lookup elsewhere. It has no equality operator, and a defaulted one
// would not work as things stand, because Script, StepResultWrite and Hill declare none.
struct Item {
  std::string id;
  ItemType type = ItemType::Task;
  std::string title;
  std::string description;
  // An item sits in one list at most but can be in several projects.
  std::optional<std::string> list;
  std::vector<std::string> projects;
  std::vector<std::string> tags;
  std::vector<std::string> contexts;
  // Kept apart from contexts, so the item's own values can be told from those it takes over; code
  // that wants both has to read both.
  std::vector<InheritedContext> inherited_contexts;
  std::vector<std::string> outside_context;
  std::optional<std::string> assignee;
  std::string status;
  std::optional<Priority> priority;
  ItemWhen when;
  std::optional<Recurrence> recurrence;
  std::vector<Completion> completions;
  std::vector<Alert> alerts;
  // One key per scope, so an item can stand at different places in different orderings. to_value
  // writes the map as an object with the scopes as its keys.
  std::map<std::string, std::string> order;  // ordering scope -> fractional key
  Relations relations;
  std::vector<Comment> comments;
  std::vector<std::string> open_decisions;
  std::vector<Attachment> attachments;
  std::vector<WebLink> web_links;
  std::vector<std::string> legacy_ids;
  bool deleted = false;
  bool archived = false;
  bool archive_loaded = false;
  // Absent means no estimate, which is not the same as an estimate of 0 minutes.
  std::optional<std::uint32_t> estimated_minutes;
  Executor executor;
  std::optional<std::string> prompt;
  std::optional<Script> script;
  std::optional<std::string> custom_script;
  std::optional<std::string> instance_of;
  std::optional<std::uint32_t> occurrence;
  // The trailing underscore is needed because template is a C++ keyword.
  bool template_ = false;  // key "template"
  std::optional<frequency::Frequency> frequency;
  std::optional<frequency::GoalProgress> goal;
  std::optional<std::string> goal_of;
  // to_value turns both an absent result and a present JSON null into null, so the difference
  // exists only in memory.
  std::optional<json::Value> result;
  std::optional<json::Value> last_run;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::int64_t> next_run_at;
  // Has three states: absent, false and true. Testing the optional itself asks only whether a
  // value is present, so a present false passes such a test; read the value to learn the answer.
  std::optional<bool> refined;
  std::optional<SmartScore> smart_next;
  std::vector<RefinementGap> refinement_gaps;
  std::optional<NoteProblem> refinement_note_problem;
  std::vector<EventWait> waiting_for;
  std::uint32_t failures_in_a_row = 0;
  std::optional<std::int64_t> retry_at;
  std::optional<Lock> lock;
  std::optional<Snooze> snooze;
  bool inbox = false;
  bool urgent_hidden = false;
  std::string short_id;
  // Stored text that does not follow later changes: after a new title it still has the old slug
  // until it is built again.
  std::string url;
  bool from_weather = false;
  std::optional<std::string> color;
  std::optional<std::string> prefix;
  std::optional<std::string> github_repo;
  std::optional<std::string> sentry_project;
  std::optional<std::string> flag;
  std::optional<std::string> flag_removal;
  std::optional<StepSpec> release_step;
  std::vector<StepResultWrite> step_results;
  std::optional<std::string> posthog_project;
  std::optional<FlagState> flag_state;
  std::optional<FlagRequest> flag_request;
  // Separate from blockers, and nothing in the struct ties the two together, so code that changes
  // one has to consider the other.
  bool blocked = false;
  std::vector<std::string> blockers;
  bool available = false;
  std::optional<Interval> next_occurrence;
  std::optional<Progress> progress;
  std::optional<Hill> hill;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  std::optional<std::string> triage_reason;
  std::optional<RejectReason> triage_reason_code;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static json::JResult<Item> read_json(json::In in);
  json::Value to_json() const;
};

}  // namespace orvane
