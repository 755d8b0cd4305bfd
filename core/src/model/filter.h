// The item-list filter and the small enumerations of list and query
// parameters. A filter is a parameter record: written, it holds only the keys
// that are set, so a written filter reads back to an equal one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"

namespace orvane {

enum class DueWindow : std::uint8_t { Overdue, Today, Next7, ThisMonth };
enum class AssigneeKind : std::uint8_t { Me, Agents, Nobody };
enum class ListDepth : std::uint8_t { FirstLevel, Items, Tree };
enum class ViewLayout : std::uint8_t { List, Board };
enum class StateFilter : std::uint8_t { Open, InProgress, Done };
enum class Sort : std::uint8_t { Order, Priority, Due, Title, Next, FromRight, SmartNext, DueDesc, Board };

struct Filter {
  std::optional<ItemType> type;
  std::vector<ItemType> types;
  std::optional<std::string> status;
  std::vector<std::string> statuses;
  std::optional<std::string> project;
  std::vector<std::string> projects;
  std::optional<std::string> tag;
  std::optional<std::string> parent;
  std::optional<std::string> assignee;
  std::optional<AssigneeKind> assignee_kind;
  std::optional<std::string> list;
  std::vector<std::string> lists;
  ListDepth depth = ListDepth::FirstLevel;
  ViewLayout layout = ViewLayout::List;
  bool inbox = false;
  std::optional<Priority> priority;
  std::optional<Priority> priority_at_least;
  std::vector<Priority> priorities;
  std::optional<StateFilter> state;
  std::optional<DueWindow> due_window;
  bool no_due = false;
  std::optional<std::int64_t> due_start;
  std::optional<std::int64_t> due_end;
  bool in_context = false;
  bool include_unavailable = false;
  bool include_archived = false;
  bool decision_needed = false;
  std::vector<std::string> without_tags;
  bool snoozed = false;
  bool custom_script = false;
  std::optional<bool> refined;  // none: no condition; false: not refined yet
  std::optional<std::uint32_t> limit;
  bool whats_next = false;
  bool personal = false;
  bool release_steps = false;

  // The built-in system list is asked for: by a custom-script filter, or
  // by naming "list-system" as its list or among its lists.
  bool asks_for_system() const {
    return custom_script || (list && *list == "list-system") ||
           std::find(lists.begin(), lists.end(), "list-system") != lists.end();
  }

  // Object (35 keys, others skipped) or array in field order; every field
  // may be left out.
  static json::JResult<Filter> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Filter&) const = default;
};

}  // namespace orvane

namespace orvane::json {

template <>
struct EnumWords<DueWindow> {
  static constexpr std::array<std::string_view, 4> words = {"overdue", "today", "next7", "this_month"};
};
template <>
struct EnumWords<AssigneeKind> {
  static constexpr std::array<std::string_view, 3> words = {"me", "agents", "nobody"};
};
template <>
struct EnumWords<ListDepth> {
  static constexpr std::array<std::string_view, 3> words = {"first_level", "items", "tree"};
};
template <>
struct EnumWords<ViewLayout> {
  static constexpr std::array<std::string_view, 2> words = {"list", "board"};
};
template <>
struct EnumWords<StateFilter> {
  static constexpr std::array<std::string_view, 3> words = {"open", "in_progress", "done"};
};
template <>
struct EnumWords<Sort> {
  static constexpr std::array<std::string_view, 9> words = {"order", "priority", "due",      "title", "next",
                                                            "from_right", "smart_next", "due_desc", "board"};
};

}  // namespace orvane::json
