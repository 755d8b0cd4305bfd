// Release steps: their description, who may finish one and how its
// result is given (store/releases/release_steps.cpp).
#pragma once

#include "store/store.h"

namespace orvane::release_steps {

std::optional<StepSpec> release_step_of(const Store& store, std::string_view id);

// Finishes a release step with its result. The assignee gives it, else
// the holder of its lock (who becomes the assignee); a consolidation may
// also be given by a release person. Every check runs before the write.
Result<void> give_step_result(Store& store, std::string_view step, const json::Value& result);

// The participant is a person, acting without an agent or shared key,
// who owns the step's release or owns or coordinates one of its projects.
bool owns_step_release(const Store& store, std::string_view step, std::string_view participant);

}  // namespace orvane::release_steps
