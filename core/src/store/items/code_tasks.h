// Code tasks: items whose script the host runs, when they are due and
// how a run is recorded (store/items/code_tasks.cpp).
#pragma once

#include "store/items/code.h"
#include "store/store.h"

namespace orvane::code_tasks {

// The item's `script` read as a function and its params; InvalidValue on
// "script" ("{} is not a code task") when it has none.
Result<Script> code_of(const Store& store, std::string_view id);

// The run the host can carry out for the item now, due or not; an error
// when the item is missing or its function is not in the catalogue.
Result<code::CodeTask> prepare_code_task(const Store& store, std::string_view id);

// Whether the task's turn has come at `now`, from its last run and, for a
// recurring item, its current occurrence.
bool code_task_is_due(const Store& store, std::string_view id, std::int64_t now);

// Its function reads the weather; false when the script does not read.
bool code_task_needs_weather(const Store& store, std::string_view id);

// The code tasks due now, prepared, in the default listing's order; those
// that read the weather, or cannot be prepared, are left out. Never fails.
std::vector<code::CodeTask> due_code_tasks(const Store& store);

// Records one run as participant-orvane: prepares the task again, turns
// what the host fetched (none, an answer or an error) into the outcome,
// completes the item or its occurrence when the outcome says so and
// writes `last_run`. An error only when nothing could be recorded.
Result<code::RunReport> finish_code_task(Store& store, std::string_view id,
                                         const std::optional<code::Fetched>& fetched);

}  // namespace orvane::code_tasks
