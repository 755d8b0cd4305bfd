// What a status change hands on to the operations of recurring items, goals
// and features. Kept behind one small interface so the status code reads
// the same whichever file carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "model/frequency.h"
#include "model/when.h"
#include "base/result.h"

namespace orvane {
class Store;
struct Interval;
}  // namespace orvane

namespace orvane::store::neighbours {

// The item's goal frequency: `frequency` when it reads and passes its check.
std::optional<frequency::Frequency> frequency_of(const Store& s, std::string_view id);
// A new instance of the goal (a child task with `goal_of`), done at once
// when `done`; its id.
Result<std::string> new_goal_instance(Store& s, std::string_view goal, const std::optional<time::When>& due,
                                      bool done);
// Records the completion of the occurrence and moves the series on.
Result<void> complete_occurrence(Store& s, std::string_view id, const Interval& occurrence);
// Before a completed chain item is reopened.
Result<void> reopen_allowed(Store& s, std::string_view id);
// After a completed chain item was reopened.
Result<void> chain_reopened(Store& s, std::string_view id);
// Passes when the feature may be set to done.
Result<void> feature_flag_removed(const Store& s, std::string_view feature);
// After a feature's new status was written.
Result<void> feature_status_changed(Store& s, std::string_view feature, std::string_view previous,
                                    std::string_view now);

// The result of a release step, given through the field editor.
Result<void> give_step_result(Store& s, std::string_view step, const json::Value& result);

}  // namespace orvane::store::neighbours
