// Focus mode: one focus per store ("focus", seen by every app and device),
// a time-boxed stretch on one domain (a value of the Domain context
// ctx-work) with the short list of items it shows (store/serving/focus.cpp).
//
// "focus" holds `session` (the running focus's id; null once left),
// `domain`, `until` (null: no duration), `started`, and one `shown/<item>`
// per item the list showed, whose value is the focus session's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/item.h"
#include "store/store.h"

namespace orvane::focus {

inline constexpr std::string_view kEntity = "focus";

struct Focus {
  std::string domain;
  std::optional<std::int64_t> until;
  std::optional<std::int64_t> remaining_ms;
  bool finished = false;  // its end has passed
};

struct FocusRow {
  Item item;
  bool fits = true;    // false: it no longer fits in the time left
  bool active = false; // the first open row
  bool done = false;   // closed since it was shown, or an occurrence completed in the focus
  std::optional<std::int64_t> completed_occurrence;
};

// Starts a focus on the domain for `minutes` (none: no duration) and
// shows its list. A value outside ctx-work is InvalidValue on "domain",
// zero minutes InvalidValue on "minutes".
Result<void> enter_focus(Store& store, std::string_view domain, std::optional<std::uint32_t> minutes);
// A new end `minutes` from now, or none; "no focus to extend" without one.
Result<void> extend_focus(Store& store, std::optional<std::uint32_t> minutes);
// Leaves the focus; nothing without one.
Result<void> exit_focus(Store& store);

// The running focus at the store's now; none when there is none.
std::optional<Focus> focus(const Store& store);
// The ids shown in the running focus, in the order they were shown.
std::vector<std::string> focus_shown(const Store& store);
// The rows of the running focus: what it showed, in order, open or done.
std::vector<FocusRow> focus_items(const Store& store);
// Fills the running focus's list with what it has room for and notes the
// new rows as shown; the rows.
Result<std::vector<FocusRow>> refresh_focus(Store& store);

json::Value to_json(const Focus& focus);
json::Value to_json(const FocusRow& row);

}  // namespace orvane::focus
