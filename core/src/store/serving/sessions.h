// Agent sessions: the session entity ("session:<id>") with its label and
// surface, the occurrences served to a session, and closing an item the
// session was served (store/serving/sessions.cpp). The session itself is the
// bound Caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/items/status.h"
#include "store/store.h"

namespace orvane::sessions {

// Labels the bound caller's session: the text trimmed, null when blank;
// writes nothing without a session or when the label is already that.
Result<void> label_session(Store& store, std::string_view label);

// The `surface` text of "session:<id>"; none when it has none.
std::optional<std::string> session_surface(const Store& store, std::string_view session);

// The start of the occurrence served to the caller's session for the
// item: the integer "start" of its `served:<id>` fact; none otherwise.
std::optional<std::int64_t> served_start(const Store& store, const Caller& caller, std::string_view item);

// Closes an item served to the bound caller's session: outside session
// mode exactly closing::close_item. In a session an item closed already,
// or an occurrence completed already, answers success with nothing
// written; an occurrence not due or no longer current is refused on
// "occurrence". After the close the session's own lock is released.
Result<void> close_served_item(Store& store, std::string_view id, status::CloseChoice choice);

}  // namespace orvane::sessions
