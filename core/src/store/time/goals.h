// Frequency goals and their instances (store/time/goals.cpp).
#pragma once

#include "store/store.h"

namespace orvane::goals {

// The goal's `frequency` when it reads and passes its check.
std::optional<frequency::Frequency> frequency_of(const Store& store, std::string_view id);

// The winning `goal_of` text of an instance.
std::optional<std::string> goal_of(const Store& store, std::string_view id);

// The entities whose winning `goal_of` names the goal and that are not
// deleted, in order of creation (their `kind` fact), then id.
std::vector<std::string> goal_instances(const Store& store, std::string_view goal);

// When an instance counts for its goal: its due, else the time a closed
// status was set; never for a cancelled one.
std::optional<std::int64_t> goal_instance_at(const Store& store, std::string_view instance);

// The goal's progress in the period that holds `at`; none when the item
// is no goal.
std::optional<frequency::GoalProgress> goal_progress(const Store& store, std::string_view goal, std::int64_t at);

// A new instance of the frequency goal: a child task with `goal_of`,
// placed at `due` when one is given, done at once when `done`; its id.
// InvalidValue on "goal" for an item that is no goal or is deleted.
Result<std::string> new_goal_instance(Store& store, std::string_view goal, const std::optional<time::When>& due,
                                      bool done);

}  // namespace orvane::goals
